// libFuzzer target for the Range reader; see run.sh.
#include "range_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::server::fuzz::runRange(data, size);
  return 0;
}
