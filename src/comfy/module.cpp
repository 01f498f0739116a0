#include "comfy/comfy.h"

#include "commands/table.h"

namespace peldra::comfy {

void registerModule(commands::Registry const& /*r*/, ComfyState& /*state*/) {}

}  // namespace peldra::comfy
