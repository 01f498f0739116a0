// The login module's commands: tiktokLoginStart, tiktokLoginStatus,
// tiktokLoginCancel, tiktokLoginDisconnect. Each answers with the status.
#include <boost/json.hpp>

#include "commands/table.h"
#include "login/core.h"

namespace peldra::login {

void registerModule(commands::Registry const& r, LoginState& state) {
  // Read once, at start-up: without both variables the feature stays off.
  state.core = std::make_shared<LoginCore>(loginConfigFrom(state.environment), r.context.shell, state.clock);
  LoginCore* core = state.core.get();  // the state outlives the table
  r.commands.add("tiktokLoginStart", [core](json::value const& arg) -> Result<json::value> { return core->start(arg); });
  r.commands.add("tiktokLoginStatus", [core](json::value const&) -> Result<json::value> { return core->status(); });
  r.commands.add("tiktokLoginCancel", [core](json::value const&) -> Result<json::value> { return core->cancel(); });
  r.commands.add("tiktokLoginDisconnect",
                 [core](json::value const&) -> Result<json::value> { return core->disconnect(); });
}

}  // namespace peldra::login
