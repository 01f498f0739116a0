// libFuzzer target for the room lookup reply; see tests/fuzz.sh.
#include "reply_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::live::fuzz::runRoom(data, size);
  return 0;
}
