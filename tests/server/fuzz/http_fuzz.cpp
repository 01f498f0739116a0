// libFuzzer target for request heads and bodies as the server reads them; see run.sh.
#include "http_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  peldra::server::fuzz::runOne(data, size);
  return 0;
}
