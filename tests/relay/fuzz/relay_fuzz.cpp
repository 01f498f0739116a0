// libFuzzer target for the relay's IRC line readers; see run.sh.
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::relay::fuzz::runOne(data, size);
  return 0;
}
