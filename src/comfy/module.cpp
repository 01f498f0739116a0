// The comfy module's commands: comfyCheck, generate, output.
#include <boost/json.hpp>

#include "comfy/comfy.h"
#include "commands/table.h"

namespace peldra::comfy {

void registerModule(commands::Registry const& r, ComfyState& state) {
  r.commands.add("comfyCheck", [&state](json::value const& arg) { return comfyCheck(arg, state.deadlines); });
  r.commands.add("generate", [&state](json::value const& arg) { return generate(arg, state.deadlines); });
  fs::path const media = r.context.paths.media;
  r.commands.add("output", [&state, media](json::value const& arg) {
    return output(arg, media, limits::videoBytes, state.deadlines);
  });
}

}  // namespace peldra::comfy
