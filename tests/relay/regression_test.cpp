// Replays the fuzz seeds and every input that once broke the IRC line
// readers through the fuzz body (tests/relay/fuzz/run.sh adds them).
#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::relay {
namespace {

TEST(IrcRegressions, EveryKeptInputPasses) {
  EXPECT_GE(peldra::test::replayKeptInputs({RELAY_SEED_DIR, RELAY_REGRESSION_DIR}, fuzz::runOne), 5u);  // the seeds at least
}

}  // namespace
}  // namespace peldra::relay
