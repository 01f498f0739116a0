// The commands that belong to the core, and the helpers they share with tests.
#pragma once

#include <array>
#include <chrono>
#include <span>
#include <string_view>

#include "util/util.h"

namespace peldra::app {
struct AppState;
}
namespace peldra::platform {
class Shell;
}

namespace peldra::commands {

using Command = Result<json::value> (*)(app::AppState&, json::value const&);

// The overlay views a broadcasting program can load.
inline constexpr std::array<std::string_view, 9> overlayViews = {
    "all", "top", "pk", "goal", "game", "alerts", "battle", "mascot", "audience"};

// The clipboard can be held by another program for a moment.
inline constexpr int clipboardAttempts = 11;
inline constexpr std::chrono::milliseconds clipboardRetryDelay{5};

// TikTok user names: bytes, after trimming and dropping leading '@'.
inline constexpr std::size_t minUserNameBytes = 2;
inline constexpr std::size_t maxUserNameBytes = 24;
inline constexpr std::string_view userNameError = "Scrie numele TikTok, fără link sau spații.";

// The reply of `installUpdate` must reach the page before the window goes.
inline constexpr std::chrono::milliseconds exitDelay{250};

// The user name `connect` accepts, or nullopt.
[[nodiscard]] std::optional<std::string> tiktokUserName(json::value const& arg);

// Posts WindowEvent::close from a thread of its own after `delay`.
void closeWindowAfter(platform::Shell& shell, std::chrono::milliseconds delay = exitDelay);

// Writes bytes to a path the user chose, replacing the file; the error is the
// system's text.
[[nodiscard]] Result<void> writeUserFile(std::filesystem::path const& file, std::span<char const> bytes);

// Core commands.
Result<json::value> init(app::AppState&, json::value const&);
Result<json::value> save(app::AppState&, json::value const&);
Result<json::value> copy(app::AppState&, json::value const&);
Result<json::value> exportCsv(app::AppState&, json::value const&);
Result<json::value> png(app::AppState&, json::value const&);
Result<json::value> publish(app::AppState&, json::value const&);
Result<json::value> importMedia(app::AppState&, json::value const&);
Result<json::value> deleteMedia(app::AppState&, json::value const&);
Result<json::value> connect(app::AppState&, json::value const&);
Result<json::value> disconnect(app::AppState&, json::value const&);
Result<json::value> catalog(app::AppState&, json::value const&);
Result<json::value> reconnect(app::AppState&, json::value const&);
Result<json::value> twitch(app::AppState&, json::value const&);
Result<json::value> light(app::AppState&, json::value const&);
Result<json::value> spotifyStatus(app::AppState&, json::value const&);
Result<json::value> remoteStart(app::AppState&, json::value const&);
Result<json::value> remoteStop(app::AppState&, json::value const&);
Result<json::value> deckAck(app::AppState&, json::value const&);
Result<json::value> deckStore(app::AppState&, json::value const&);
Result<json::value> bridge(app::AppState&, json::value const&);
Result<json::value> renewBridge(app::AppState&, json::value const&);
Result<json::value> checkUpdate(app::AppState&, json::value const&);
Result<json::value> installUpdate(app::AppState&, json::value const&);

}  // namespace peldra::commands
