#include "eleven/eleven.h"

#include "commands/table.h"

namespace peldra::eleven {

void registerModule(commands::Registry const& /*r*/, ElevenState& /*state*/) {}

}  // namespace peldra::eleven
