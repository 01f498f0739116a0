// libFuzzer target for the gift list reply; see tests/fuzz.sh.
#include "reply_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::live::fuzz::runGifts(data, size);
  return 0;
}
