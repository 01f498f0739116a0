// libFuzzer target for the webcast readers; see run.sh.
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::live::fuzz::runOne(data, size);
  return 0;
}
