// Replays the fuzz seeds and every input that once broke the comfy readers
// through the fuzz body (tests/comfy/fuzz/run.sh adds them).
#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::comfy {
namespace {

TEST(ComfyRegressions, EveryKeptInputPasses) {
  EXPECT_GE(peldra::test::replayKeptInputs({COMFY_SEED_DIR, COMFY_REGRESSION_DIR}, fuzz::runOne), 4u);  // the seeds at least
}

}  // namespace
}  // namespace peldra::comfy
