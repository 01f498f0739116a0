// Every kept fuzz input and seed through the fuzz body, on every run.
#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::obs {
namespace {

TEST(ObsReaderRegression, KeptInputsKeepTheirPromises) {
  EXPECT_GT(peldra::test::replayKeptInputs(OBS_SEED_DIR, fuzz::runOne), 0u);
  (void)peldra::test::replayKeptInputs(OBS_REGRESSION_DIR, fuzz::runOne);
}

}  // namespace
}  // namespace peldra::obs
