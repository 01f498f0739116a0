#include "obs/obs.h"

#include "commands/table.h"

namespace peldra::obs {

void registerModule(commands::Registry const& /*r*/, ObsState& /*state*/) {}

}  // namespace peldra::obs
