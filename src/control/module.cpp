// The control module's commands and routes: the deck relay's answers, the
// remote deck, the Stream Deck plugin's endpoint and installer check, the
// event bridge and the overlay reports.
#include "commands/table.h"
#include "control/control.h"

namespace peldra::control {

void registerModule(commands::Registry const& r, ControlState& state) {
  commands::Context& c = r.context;
  auto deps = [&c, &state] { return ControlDeps{c.studioHub, state.deckGeneration, state, c.baseUrl}; };

  r.commands.add("bridge", [deps](json::value const& arg) -> Result<json::value> { return bridge(deps(), arg); });
  r.commands.add("renewBridge", [deps](json::value const&) -> Result<json::value> { return renewBridge(deps()); });
  r.commands.add("deckAck",
                 [&state](json::value const& arg) -> Result<json::value> { return deckAck(state.pending, arg); });
  r.commands.add("deckStore", [&c](json::value const& arg) {
    return deckStore(deckStoreContext(c.paths.executableDir, c.testProfile), arg);
  });
  r.commands.add("remoteStart", [deps](json::value const& arg) { return remoteStart(deps(), arg); });
  // Moves the deck generation on and wakes the session, so its listener closes at once.
  r.commands.add("remoteStop", [deps](json::value const&) -> Result<json::value> { return remoteStop(deps()); });

  r.routes.deck = [deps](server::Exchange& ex) { serveDeck(deps(), ex); };
  r.routes.bridgeKey = [&state] { return currentBridgeKey(state); };
  r.routes.bridge = [deps](server::Exchange& ex) { serveBridge(deps(), ex); };
  r.routes.report = [deps](server::Exchange& ex, server::Report report) { serveReport(deps(), ex, report); };
}

}  // namespace peldra::control
