// Inputs kept for the bridge and phone deck fuzz targets, replayed through them.
#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::control {
namespace {

TEST(FuzzRegressions, BridgeBodiesRunCleanly) {
  EXPECT_GT(test::replayKeptInputs(FUZZ_REGRESSION_DIR "/bridge", fuzz::runBridge), 0u);
}

TEST(FuzzRegressions, PhoneDeckBodiesRunCleanly) {
  EXPECT_GT(test::replayKeptInputs(FUZZ_REGRESSION_DIR "/phone", fuzz::runPhone), 0u);
}

}  // namespace
}  // namespace peldra::control
