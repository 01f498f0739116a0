// Inputs kept for the room lookup and gift list fuzz targets, replayed through them.
#include <gtest/gtest.h>

#include "fuzz/reply_fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::live {
namespace {

TEST(FuzzRegressions, RoomLookupRepliesRunCleanly) {
  EXPECT_GT(test::replayKeptInputs(LIVE_REGRESSION_DIR "/room", fuzz::runRoom), 0u);
}

TEST(FuzzRegressions, GiftListRepliesRunCleanly) {
  EXPECT_GT(test::replayKeptInputs(LIVE_REGRESSION_DIR "/gifts", fuzz::runGifts), 0u);
}

}  // namespace
}  // namespace peldra::live
