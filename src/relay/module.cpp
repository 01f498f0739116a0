// The relay's command: `twitch` joins a channel's chat or stops the relay.
#include "commands/table.h"
#include "relay/relay.h"
#include "server/server.h"
#include "util/status.h"

namespace peldra::relay {

namespace {

Result<json::value> twitch(RelayState& state, json::value const& arg) {
  auto const* text = arg.if_string();
  if (!text) return std::unexpected(Error(status::TWITCH_CHANNEL));
  // One atomic add: of two racing commands only the later stays current.
  if (text->empty()) return json::value(state.epoch.fetch_add(1) + 1);
  auto channel = twitchChannel(*text);
  if (!channel) return std::unexpected(Error(status::TWITCH_CHANNEL));
  std::uint64_t const epoch = state.epoch.fetch_add(1) + 1;
  if (state.start) {
    if (auto started = state.start(*channel, epoch); !started) return std::unexpected(started.error());
  }
  return json::value(epoch);
}

}  // namespace

void registerModule(commands::Registry const& r, RelayState& state) {
  commands::Context& c = r.context;
  if (!state.start) {
    state.start = [&c, &state](std::string const& channel, std::uint64_t epoch) {
      return startRelay(RelayDeps{state.epoch, [&c](json::value const& v) { c.studioHub.publish(v); }}, channel,
                        epoch);
    };
  }
  r.commands.add("twitch", [&state](json::value const& arg) { return twitch(state, arg); });
}

}  // namespace peldra::relay
