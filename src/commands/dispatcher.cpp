#include "commands/commands.h"

#include <span>

#include "app/state.h"
#include "commands/core_commands.h"

namespace peldra::commands {
namespace {

struct Entry {
  std::string_view name;
  Command run;  // nullptr: the feature has not landed yet; answers null like an unknown name
};

// Every command the studio page may send. Modules plug their handler in here.
constexpr Entry commandTable[] = {
    // configuration, clipboard, exports, overlay state
    {"init", init},
    {"save", save},
    {"copy", copy},
    {"export", exportCsv},
    {"png", png},
    {"publish", publish},
    // media library
    {"import", importMedia},
    {"deleteMedia", deleteMedia},
    // TikTok LIVE
    {"connect", connect},
    {"disconnect", disconnect},
    {"reconnect", reconnect},
    {"catalog", catalog},
    // Twitch chat
    {"twitch", twitch},
    // outside integrations
    {"light", light},
    {"actionOutput", nullptr},
    {"spotifyOpen", nullptr},
    {"spotifyStatus", spotifyStatus},
    // control surface
    {"bridge", bridge},
    {"renewBridge", renewBridge},
    {"deckAck", deckAck},
    {"deckStore", deckStore},
    {"remoteStart", remoteStart},
    {"remoteStop", remoteStop},
    // voice alerts
    {"elevenConnect", nullptr},
    {"elevenStatus", nullptr},
    {"elevenSpeak", nullptr},
    {"elevenClose", nullptr},
    // generated video
    {"generate", nullptr},
    {"comfyCheck", nullptr},
    {"output", nullptr},
    // updates
    {"checkUpdate", checkUpdate},
    {"installUpdate", installUpdate},
    // TikTok account
    {"tiktokLoginStart", nullptr},
    {"tiktokLoginStatus", nullptr},
    {"tiktokLoginCancel", nullptr},
    {"tiktokLoginDisconnect", nullptr},
};

constexpr std::size_t minNameLength = 3;
constexpr std::size_t maxNameLength = 21;

constexpr bool namesFit() {
  for (auto const& e : commandTable)
    if (e.name.size() < minNameLength || e.name.size() > maxNameLength) return false;
  return true;
}
static_assert(namesFit(), "a command name outside the accepted lengths could never be reached");

Command find(std::string_view name) {
  if (name.size() < minNameLength || name.size() > maxNameLength) return nullptr;
  for (auto const& e : commandTable)
    if (e.name.size() == name.size() && e.name == name) return e.run;
  return nullptr;
}

}  // namespace

Result<json::value> dispatch(app::AppState& state, std::string_view name, json::value const& arg) {
  Command run = find(name);
  if (!run) return json::value(nullptr);
  return run(state, arg);
}

}  // namespace peldra::commands
