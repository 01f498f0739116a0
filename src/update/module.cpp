#include "update/update.h"

#include "commands/table.h"

namespace peldra::update {

void registerModule(commands::Registry const& /*r*/, UpdateState& /*state*/) {}

}  // namespace peldra::update
