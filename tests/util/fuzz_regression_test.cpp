// Inputs kept for the command-body fuzz target, replayed through it.
#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::util {
namespace {

TEST(FuzzRegressions, CommandBodiesRunCleanly) {
  EXPECT_GT(test::replayKeptInputs(FUZZ_REGRESSION_DIR "/json", fuzz::runOne), 0u);
}

}  // namespace
}  // namespace peldra::util
