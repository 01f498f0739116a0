#include "login/login.h"

#include "commands/table.h"

namespace peldra::login {

void registerModule(commands::Registry const& /*r*/, LoginState& /*state*/) {}

}  // namespace peldra::login
