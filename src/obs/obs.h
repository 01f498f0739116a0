// OBS control over obs-websocket: scenes and sources driven by alerts, and
// overlays added to OBS as browser sources.
#pragma once

#include <memory>

#include "obs/client.h"

namespace peldra::commands {
struct Registry;
}

namespace peldra::obs {

// The key of the password in the desktop's secret store, per OBS address.
[[nodiscard]] std::string secretKey(Address const& address);

// The name the program gives the browser source of an overlay view.
[[nodiscard]] std::string overlaySourceName(std::string_view view);

struct ObsState {
  // The one connection to OBS; it locks itself. Tests may shorten its clocks
  // before registerModule.
  ClientTimings timings{};
  std::unique_ptr<Client> client;
};

// obsConnect, obsStatus, obsDisconnect, obsRun.
void registerModule(commands::Registry const& r, ObsState& state);

}  // namespace peldra::obs
