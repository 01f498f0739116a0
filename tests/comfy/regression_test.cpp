// Replays the fuzz seeds and every input that once broke the comfy readers
// through the fuzz body (tests/comfy/fuzz/run.sh adds them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_body.h"

namespace peldra::comfy {
namespace {

TEST(ComfyRegressions, EveryKeptInputPasses) {
  int replayed = 0;
  for (char const* dir : {COMFY_SEED_DIR, COMFY_REGRESSION_DIR}) {
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string const bytes{std::istreambuf_iterator<char>(in), {}};
      SCOPED_TRACE(entry.path().string());
      fuzz::runOne(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 4);  // the seeds at least
}

}  // namespace
}  // namespace peldra::comfy
