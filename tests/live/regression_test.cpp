// Inputs that once broke a reader (found by the fuzz target) replayed through it.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::live {
namespace {

TEST(FuzzRegressions, EveryKeptInputRunsCleanly) {
  auto const n = peldra::test::replayKeptInputs(LIVE_REGRESSION_DIR, [](std::uint8_t const* data, std::size_t size) {
    EXPECT_EQ(test::mismatchWithReference({reinterpret_cast<char const*>(data), size}), "");
    fuzz::runOne(data, size);
  });
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace peldra::live
