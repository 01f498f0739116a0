// The steps of start-up, each on its own so tests can run them on real folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/state.h"
#include "platform/platform.h"
#include "server/server.h"
#include "util/util.h"

namespace peldra::app {

inline constexpr std::string_view instanceLockName = "PELDRA.Native.02";
inline constexpr std::string_view dataFolderName = "PELDRA Studio";
// The folder an older release kept its data in, beside ours.
inline constexpr std::string_view legacyFolderName = "PELDRA";
inline constexpr std::string_view loopback = "127.0.0.1";
inline constexpr std::uint16_t firstPort = 17961;
inline constexpr unsigned portCount = 21;  // 17961..17981
// Ports below this are privileged; the inspector never takes one.
inline constexpr std::uint16_t minInspectorPort = 1025;

struct Arguments {
  bool applyUpdate = false;  // "--apply-update" as the first argument
  bool testProfile = false;  // "--test-profile" anywhere
};
// args: argv without the program name.
[[nodiscard]] Arguments parseArguments(std::span<char const* const> args);

// PELDRA_TEST_PORT: decimal 1025..65535, optional leading '+'.
[[nodiscard]] std::optional<std::uint16_t> parseInspectorPort(char const* value);

// Where the data lives: <roaming>/PELDRA Studio, or a fresh temporary folder
// for a test profile.
[[nodiscard]] Result<fs::path> dataRootFor(bool testProfile);

// media, gifts and WebView, with parents, in that order.
[[nodiscard]] Result<void> createDataFolders(AppPaths const& paths);

// True when studio.json cannot be queried (normally: it does not exist).
[[nodiscard]] bool studioJsonMissing(AppPaths const& paths);

// Brings settings over from the older folder: the media files that config.media
// names (only valid media ids; copy failures ignored) and the whole legacy
// document with its token cleared, written as the new studio.json. A legacy
// document without an object `config` is left behind.
[[nodiscard]] Result<void> migrateLegacy(fs::path const& legacyRoot, AppPaths const& paths);

// studio.json's `token` when it parses as a UUID (any usual form), re-rendered
// lower-case hyphenated; otherwise a fresh one.
[[nodiscard]] std::string overlayTokenFrom(json::value const& studio);

// Reads the overlay token and creates studio.json when it is missing. An
// existing file is never rewritten here: a replaced token waits for `save`.
[[nodiscard]] Result<std::string> loadOverlayToken(AppPaths const& paths);

// The first port of first..first+count-1 that binds; error "Local port".
[[nodiscard]] Result<server::Listener> listenOnFirstFreePort(std::string const& address, std::uint16_t first,
                                                             unsigned count);

[[nodiscard]] std::string deckUrl(commands::Context const& context);
// streamdeck.json: {"url": "<baseUrl>/<deckKey>/deck"}.
[[nodiscard]] Result<void> writeStreamdeckJson(commands::Context const& context);
// catalog.json (null when unreadable) into the live module's catalogue.
void loadCatalog(AppState& state);

// Every module's commands and routes, registered once (src/app/modules.cpp).
void registerModules(commands::Registry const& r, AppState& state);

// The router wired to the state: the core's routes, and the command table and
// module routes that registerModules fills. Routes of modules still to come
// stay empty.
[[nodiscard]] server::RouterConfig routerConfigFor(std::shared_ptr<AppState> const& state);

// The one line a test-profile run prints once the server listens.
[[nodiscard]] std::string testProfileLine(commands::Context const& context);

[[nodiscard]] platform::WindowSpec windowSpecFor(commands::Context const& context,
                                                 std::optional<std::uint16_t> inspectorPort);

}  // namespace peldra::app
