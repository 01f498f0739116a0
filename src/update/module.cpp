#include "commands/table.h"
#include "platform/platform.h"
#include "update/update.h"

namespace peldra::update {

void registerModule(commands::Registry const& r, UpdateState& state) {
  commands::Context& context = r.context;
  if (auto self = platform::executablePath()) state.program = *self;
  state.testRun = context.testProfile;
  // The same path as closing the window.
  state.endApplication = [&context] { context.shell.post(platform::WindowEvent::close); };
  r.commands.add("checkUpdate",
                 [&context, &state](json::value const& arg) { return checkUpdate(context.shell, state, arg); });
  r.commands.add("installUpdate", [&state](json::value const& arg) { return installUpdate(state, arg); });
}

}  // namespace peldra::update
