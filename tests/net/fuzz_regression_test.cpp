// Inputs kept for the resolve override fuzz target, replayed through it.
#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::net {
namespace {

TEST(FuzzRegressions, OverrideListsRunCleanly) {
  EXPECT_GT(test::replayKeptInputs(FUZZ_REGRESSION_DIR "/resolve", fuzz::runOne), 0u);
}

}  // namespace
}  // namespace peldra::net
