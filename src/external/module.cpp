// The external module's commands: light, actionOutput, spotifyStatus, spotifyOpen.
#include <boost/json.hpp>

#include "commands/table.h"
#include "external/external.h"

namespace peldra::external {

// The handlers keep references to `state` and to the context, so both must outlive the command
// table.
void registerModule(commands::Registry const& r, ExternalState& state) {
  commands::Context& c = r.context;
  r.commands.add("light", [&state](json::value const& arg) -> Result<json::value> {
    // Held until `light` returns, so a running pulse turns away a probe as well as another pulse.
    auto lock = state.light.tryTake();
    if (!lock.owns_lock()) return std::unexpected(Error(status::BUSY));
    return light(arg);
  });
  r.commands.add("actionOutput", [](json::value const& arg) { return actionOutput(arg); });
  r.commands.add("spotifyStatus",
                 [&c](json::value const&) -> Result<json::value> { return spotifyStatus(c.shell); });
  r.commands.add("spotifyOpen", [&c](json::value const& arg) { return spotifyOpen(c.shell, arg); });
}

}  // namespace peldra::external
