// The decoder writes each event's JSON itself; the bytes must be those the
// value-building decoder it replaced gave once serialised with util::toJson
// (reference_decoder.cpp), with the same keys for the intake: those the
// intake and the picture map once read back from the value included.
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/gunzip.h"
#include "live/webcast.h"
#include "live_test_support.h"
#include "reference_decoder.h"
#include "util/util.h"

namespace peldra::live {
namespace {

using test::blockField;

constexpr std::string_view methods[] = {
    "WebcastChatMessage",      "WebcastGiftMessage",        "WebcastLikeMessage",
    "WebcastMemberMessage",    "WebcastSocialMessage",      "WebcastSubNotifyMessage",
    "WebcastRoomUserSeqMessage", "WebcastControlMessage",   "WebcastLinkMicBattle",
    "WebcastLinkMicArmies",    "WebcastLinkMicBattleTaskMessage", "WebcastLinkmicBattleTaskMessage"};

std::vector<std::string> allFixtures() {
  std::vector<std::string> out;
  for (auto const& e : std::filesystem::directory_iterator(LIVE_FIXTURE_DIR))
    if (e.path().extension() == ".bin" && e.path().stem() != "sim_frames")
      out.push_back(test::fixture(e.path().stem().string()));
  return out;
}

// Compares both decoders on one message; true when it gave an event.
bool sameAsReference(std::string const& message) {
  auto const got = decode(message);
  auto const want = test::referenceDecode(asBytes(message));
  EXPECT_EQ(got.has_value(), want.has_value()) << testing::PrintToString(message);
  if (!got || !want) return false;
  EXPECT_EQ(got->json, util::toJson(want->event)) << testing::PrintToString(message);
  EXPECT_EQ(got->keys, test::keysReadFromValue(*want)) << got->json;
  return true;
}

TEST(DirectJson, EveryFixtureUnderEveryMethodAsTheValuePathWritesIt) {
  std::size_t events = 0, inputs = 0;
  for (std::string const& f : allFixtures()) {
    // The fixture itself (mostly whole messages), and its bytes as the payload
    // of each kind, which takes every reader through shapes it was not made for.
    std::vector<std::string> messages{f};
    for (std::string_view m : methods) {
      messages.push_back(blockField(1, m) + blockField(2, f));
      messages.push_back(blockField(1, m) + test::varintField(3, 99) + blockField(2, f));
    }
    for (std::string const& m : messages) {
      ++inputs;
      events += sameAsReference(m);
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(events, 100u) << "of " << inputs;
}

// Random damage to the fixtures: cut, flipped and inserted bytes reach texts
// with quotes, control characters and broken UTF-8, and fields of odd types.
TEST(DirectJson, DamagedFixturesAsTheValuePathWritesThem) {
  std::vector<std::string> const fixtures = allFixtures();
  std::mt19937 rng(23);
  std::string const specials = std::string("\"\\\n\t\x01\x1f\x7f\xc3\xa9\xff\xe2\x82", 13) + std::string(1, '\0');
  std::size_t events = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string m = fixtures[rng() % fixtures.size()];
    if (m.empty()) continue;
    for (unsigned n = 1 + rng() % 4; n > 0; --n) {
      std::size_t const at = rng() % m.size();
      switch (rng() % 3) {
        case 0: m[at] = specials[rng() % specials.size()]; break;
        case 1: m[at] = static_cast<char>(rng()); break;
        default: m.insert(at, 1, specials[rng() % specials.size()]);
      }
    }
    events += sameAsReference(m);
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(events, 1000u);
}

// Hours of a room as the simulator plays it, through the batch decoder: the
// same events in the same order, each byte for byte, with the same keys.
TEST(DirectJson, ALongSimulatorRunAsTheValuePathWritesIt) {
  std::string const frames = test::fixture("sim_frames");
  FrameDecoder decoder;
  Gunzip gunzip;
  std::size_t total = 0, messagesSeen = 0;
  std::set<std::string> types;
  FieldCursor cursor(asBytes(frames));
  for (Field f; cursor.next(f);) {
    auto const frame = readPushFrame(f.data);
    ASSERT_TRUE(frame);
    std::vector<test::ReferenceMessage> want;
    Bytes payload = frame->payload;
    if (payload.size() > 2 && payload[0] == 0x1F && payload[1] == 0x8B) {
      auto const inflated = gunzip.inflate(payload, maxPayloadBytes);
      ASSERT_TRUE(inflated);
      payload = *inflated;
    }
    FieldCursor batch(payload);
    for (Field m; batch.next(m);) {
      ++messagesSeen;
      if (auto r = test::referenceDecode(m.data, true)) want.push_back(std::move(*r));
    }
    std::size_t i = 0;
    ASSERT_EQ(decoder.decodePayload(frame->payload,
                                    [&](std::string_view json, MessageKeys const& keys) {
                                      EXPECT_LT(i, want.size());
                                      if (i >= want.size()) return false;
                                      EXPECT_EQ(json, util::toJson(want[i].event));
                                      EXPECT_EQ(keys, test::keysReadFromValue(want[i])) << json;
                                      types.insert(std::string(want[i].event.at("type").as_string()));
                                      ++i;
                                      return true;
                                    }),
              FrameOutcome::done);
    ASSERT_EQ(i, want.size());
    total += i;
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(total, 20000u) << "of " << messagesSeen << " messages";
  EXPECT_EQ(types, (std::set<std::string>{"battle", "battleScore", "chat", "follow", "gift", "join", "like", "share",
                                          "subscribe", "viewers"}));
}

}  // namespace
}  // namespace peldra::live
