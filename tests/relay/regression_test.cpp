// Replays the fuzz seeds and every input that once broke the IRC line
// readers through the fuzz body (tests/relay/fuzz/run.sh adds them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_body.h"

namespace peldra::relay {
namespace {

TEST(IrcRegressions, EveryKeptInputPasses) {
  int replayed = 0;
  for (char const* dir : {RELAY_SEED_DIR, RELAY_REGRESSION_DIR}) {
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string const bytes{std::istreambuf_iterator<char>(in), {}};
      SCOPED_TRACE(entry.path().string());
      fuzz::runOne(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 5);  // the seeds at least
}

}  // namespace
}  // namespace peldra::relay
