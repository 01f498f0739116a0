// obs-websocket 5's answer to a password challenge.
#pragma once

#include <string>
#include <string_view>

namespace peldra::obs {

// base64(sha256(base64(sha256(password + salt)) + challenge)), as the Identify
// message carries it.
[[nodiscard]] std::string authenticationString(std::string_view password, std::string_view salt,
                                               std::string_view challenge);

}  // namespace peldra::obs
