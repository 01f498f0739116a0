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
}

}  // namespace peldra::app
