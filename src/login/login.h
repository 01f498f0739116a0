// TikTok sign-in: the authorization in the default browser, the loopback
// callback and the broker exchange.
#pragma once

namespace peldra::commands {
struct Registry;
}

namespace peldra::login {

struct LoginState {};

void registerModule(commands::Registry const& r, LoginState& state);

}  // namespace peldra::login
