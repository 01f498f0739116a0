// The system's text for an error number, as the fatal message box and the
// page show it.
#pragma once

#include <string>

namespace peldra::platform {

[[nodiscard]] std::string errorText(int code);
// The text of the calling thread's last system error.
[[nodiscard]] std::string lastErrorText();

}  // namespace peldra::platform
