// The comfy module's commands: comfyCheck, generate, output.
#include <boost/json.hpp>

#include "comfy/comfy.h"
#include "commands/table.h"

namespace peldra::comfy {

void registerModule(commands::Registry const& r, ComfyState& /*state*/) {
  r.commands.add("comfyCheck", [](json::value const& arg) { return comfyCheck(arg); });
  r.commands.add("generate", [](json::value const& arg) { return generate(arg); });
  fs::path const media = r.context.paths.media;
  r.commands.add("output", [media](json::value const& arg) { return output(arg, media); });
}

}  // namespace peldra::comfy
