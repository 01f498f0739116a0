// POST /<deckKey>/deck: a key press of the Stream Deck plugin. The router has
// already checked the key, the method and the missing Origin; here the body is
// checked and the action relayed to the studio page, whose answer decides the
// reply.

#include <algorithm>

#include "control/control.h"
#include "util/fields.h"

namespace peldra::control {

namespace {

// Counts the plugin reports about itself, passed on for the page to show.
constexpr std::uint64_t maxPluginKeys = 256;
constexpr std::uint64_t maxPluginDevices = 64;

// The DeckCommand (without id) for a valid body; nullopt otherwise.
std::optional<json::object> pluginCommand(json::value const& body) {
  auto const* o = body.if_object();
  if (!o) return std::nullopt;
  auto action = util::stringField(*o, "action");
  if (!action || !isDeckAction(*action, Remote::plugin)) return std::nullopt;
  json::object command;
  command["deck"] = *action;
  command["keys"] = util::clampedField(*o, "keys", maxPluginKeys);
  command["devices"] = util::clampedField(*o, "devices", maxPluginDevices);
  return command;
}

}  // namespace

void serveDeck(ControlDeps const& deps, server::Exchange& ex) {
  auto body = readJsonBody(ex, maxPluginBody);
  if (!body) return ex.replyNull(400);
  auto command = pluginCommand(*body);
  if (!command) return ex.replyNull(400);
  std::string const action(command->at("deck").get_string());

  auto answer = deckRelay(deps.studioHub, deps.state.pending, std::move(*command), pluginWait);
  if (!answer) return ex.replyJson(503, false);
  if (answer->is_null() || (answer->is_bool() && !answer->get_bool())) return ex.replyJson(400, false);
  if (answer->is_bool()) {
    if (action != "status") publishAcceptedInput(deps.studioHub, "plugin", action);
    return ex.replyJson(200, true);
  }
  // The plugin reads the page's answer as it is (for `status`, the show state).
  ex.replyJson(200, *answer);
}

}  // namespace peldra::control
