// libFuzzer target for command bodies through the JSON reader; see tests/fuzz.sh.
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::util::fuzz::runOne(data, size);
  return 0;
}
