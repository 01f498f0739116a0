// libFuzzer target for the obs-websocket message reader; see run.sh.
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::obs::fuzz::runOne(data, size);
  return 0;
}
