// Every subsystem's registration, in one place: a new subsystem adds its state
// to AppState (app/state.h) and one line here.
#include "app/startup.h"

namespace peldra::app {

void registerModules(commands::Registry const& r, AppState& state) {
  commands::registerModule(r, state.core);
  live::registerModule(r, state.live);
  control::registerModule(r, state.control);
  relay::registerModule(r, state.relay);
  external::registerModule(r, state.external);
  eleven::registerModule(r, state.eleven);
  comfy::registerModule(r, state.comfy);
  login::registerModule(r, state.login);
  update::registerModule(r, state.update);
  obs::registerModule(r, state.obs);
}

}  // namespace peldra::app
