// libFuzzer target for the phone deck's requests; see tests/fuzz.sh.
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::control::fuzz::runPhone(data, size);
  return 0;
}
