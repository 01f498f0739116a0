// libFuzzer target for the sign-in's readers (tests/login/fuzz/run.sh).
#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::login::fuzz::runOne(data, size);
  return 0;
}
