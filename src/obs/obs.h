// OBS control over obs-websocket: scenes and sources driven by alerts, and
// overlays added to OBS as browser sources.
#pragma once

namespace peldra::commands {
struct Registry;
}

namespace peldra::obs {

struct ObsState {};

void registerModule(commands::Registry const& r, ObsState& state);

}  // namespace peldra::obs
