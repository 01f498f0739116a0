// libFuzzer target for the event bridge's events; see tests/fuzz.sh.
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::control::fuzz::runBridge(data, size);
  return 0;
}
