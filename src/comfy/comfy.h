// Generated clips: ComfyUI workflows run from the studio, and the finished
// video fetched into the media library.
#pragma once

namespace peldra::commands {
struct Registry;
}

namespace peldra::comfy {

struct ComfyState {};

void registerModule(commands::Registry const& r, ComfyState& state);

}  // namespace peldra::comfy
