// The module contract: the IPC command table and what a module's
// registration adds to. Each subsystem folder exports
//
//   void registerModule(commands::Registry const& r, <Its>State& state);
//
// beside its state type; start-up calls every one of them once, before the
// server starts, and hands the table and the routes to the router.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "commands/context.h"
#include "server/server.h"
#include "util/util.h"

namespace peldra::commands {

// Every command the studio page may send, grouped by the subsystem that
// answers it. A name whose subsystem has not landed answers 200 `null`, like
// an unknown name.
inline constexpr std::array<std::string_view, 41> commandNames = {
    // configuration, clipboard, exports, overlay state, media library (core)
    "init", "save", "copy", "export", "png", "publish", "import", "deleteMedia",
    "cutMedia",
    // TikTok LIVE (live)
    "connect", "disconnect", "reconnect", "catalog",
    // Twitch chat (relay)
    "twitch",
    // outside integrations (external)
    "light", "actionOutput", "spotifyOpen", "spotifyStatus",
    // control surface (control)
    "bridge", "renewBridge", "deckAck", "deckStore", "remoteStart", "remoteStop",
    // voice alerts (eleven)
    "elevenConnect", "elevenStatus", "elevenSpeak", "elevenClose",
    // generated video (comfy)
    "generate", "comfyCheck", "output",
    // updates (update)
    "checkUpdate", "installUpdate",
    // TikTok account (login)
    "tiktokLoginStart", "tiktokLoginStatus", "tiktokLoginCancel", "tiktokLoginDisconnect",
    // OBS control (obs)
    "obsConnect", "obsStatus", "obsDisconnect", "obsRun",
};

// Names are matched by length first; outside these bounds a name is unknown.
inline constexpr std::size_t minNameLength = 3;
inline constexpr std::size_t maxNameLength = 21;

consteval bool namesFit() {
  for (auto name : commandNames)
    if (name.size() < minNameLength || name.size() > maxNameLength) return false;
  return true;
}
static_assert(namesFit(), "a command name outside the accepted lengths could never be reached");

namespace detail {
// Never defined: reached only while compiling a name that is not in the table,
// where calling it stops the build.
void notACommandName();
}  // namespace detail

// A name of commandNames, checked while compiling.
class CommandName {
 public:
  consteval CommandName(char const* text) : index_(indexOf(text)) {}  // NOLINT: implicit on purpose
  [[nodiscard]] constexpr std::size_t index() const { return index_; }

 private:
  static consteval std::size_t indexOf(std::string_view text) {
    for (std::size_t i = 0; i < commandNames.size(); ++i)
      if (commandNames[i] == text) return i;
    detail::notACommandName();
    return 0;
  }
  std::size_t index_;
};

// One command's work, on the request's own thread.
using Handler = std::function<Result<json::value>(json::value const& arg)>;

class CommandTable {
 public:
  // Gives the name its handler, replacing any earlier one.
  void add(CommandName name, Handler handler);
  // Runs the named command. An unknown name, or one without a handler yet,
  // answers null.
  [[nodiscard]] Result<json::value> dispatch(std::string_view name, json::value const& arg) const;
  // Whether the name has a handler.
  [[nodiscard]] bool handles(std::string_view name) const;

 private:
  [[nodiscard]] Handler const* find(std::string_view name) const;
  std::array<Handler, commandNames.size()> handlers_;
};

// What one module's registration reaches: the shared context, the command
// table and the local server's routes (RouterConfig's module handlers: deck,
// bridge, report, speech, giftImage). Everything it registers may keep
// references to the context and to the module's own state: both live until
// the process ends.
struct Registry {
  Context& context;
  CommandTable& commands;
  server::RouterConfig& routes;
};

}  // namespace peldra::commands
