// libFuzzer target for the resolve override list; see tests/fuzz.sh.
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::net::fuzz::runOne(data, size);
  return 0;
}
