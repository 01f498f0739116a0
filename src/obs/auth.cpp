#include "obs/auth.h"

#include "util/util.h"

namespace peldra::obs {

std::string authenticationString(std::string_view password, std::string_view salt, std::string_view challenge) {
  std::string secret = util::base64Encode(util::sha256(std::string(password) + std::string(salt)));
  return util::base64Encode(util::sha256(secret + std::string(challenge)));
}

}  // namespace peldra::obs
