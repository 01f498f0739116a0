#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random.h"

namespace peldra::platform {

void systemRandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ssize_t const got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
}

}  // namespace peldra::platform
