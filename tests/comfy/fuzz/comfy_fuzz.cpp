// libFuzzer target for the comfy readers (tests/comfy/fuzz/run.sh).
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::comfy::fuzz::runOne(data, size);
  return 0;
}
