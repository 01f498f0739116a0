// Inputs that once broke a reader (found by the fuzz target) replayed through it.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"

namespace peldra::live {
namespace {

TEST(FuzzRegressions, EveryKeptInputRunsCleanly) {
  std::size_t n = 0;
  for (auto const& entry : std::filesystem::directory_iterator(LIVE_REGRESSION_DIR)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(test::mismatchWithReference(bytes), "");
    fuzz::runOne(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace peldra::live
