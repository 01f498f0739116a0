#include <cerrno>
#include <system_error>

#include "platform/errors.h"

namespace peldra::platform {

std::string errorText(int code) { return std::system_category().message(code); }

std::string lastErrorText() { return errorText(errno); }

}  // namespace peldra::platform
