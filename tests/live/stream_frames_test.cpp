// What a studio stream receives for webcast push frames, wired as the live
// module wires a session: the decoder's bytes through the ledger into a
// LiveBatch. Each frame must be byte for byte what the value path gave: the
// value-building decoder's event, through a ledger of its own, serialised as
// {"event": event, "session": n}; the gift pictures and totals the same.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/gunzip.h"
#include "live/live.h"
#include "live_test_support.h"
#include "reference_decoder.h"
#include "server/server.h"
#include "server/subscription.h"
#include "util/util.h"

namespace peldra::live {
namespace {

constexpr std::uint64_t session = 7;

struct Studio {
  server::EventHub hub{100'000};
  gifts::GiftImageMap images;
  std::atomic<std::uint64_t> current{session};
  std::atomic<int> wakes{0};
  std::shared_ptr<server::Subscription> stream = hub.subscribe([this] { ++wakes; });
};

// The events of one push frame's payload as the value path made them.
std::vector<test::ReferenceMessage> referenceEvents(Bytes payload, Gunzip& gunzip) {
  if (payload.size() > 2 && payload[0] == 0x1F && payload[1] == 0x8B) {
    auto const inflated = gunzip.inflate(payload, maxPayloadBytes);
    if (!inflated) return {};
    payload = *inflated;
  }
  std::vector<test::ReferenceMessage> out;
  FieldCursor batch(payload);
  for (Field m; batch.next(m);)
    if (m.number == 1 && m.wire == wire::block)
      if (auto r = test::referenceDecode(m.data, true)) out.push_back(std::move(*r));
  return out;
}

void expectSameFramesAsTheValuePath(std::vector<std::string> const& pushFrames) {
  Studio now;
  ASSERT_TRUE(now.stream);

  // The bytes path, as the module wires it.
  server::LiveBatch batch(now.hub, now.current, now.images);
  std::map<std::uint64_t, std::string> pictures;  // as the value path recorded them
  std::set<std::uint64_t> named;                  // gift ids the bytes path saw
  PublishFn const publish = [&](std::uint64_t g, std::string_view event, MessageKeys const& keys) {
    if (keys.kind == MessageKind::gift) named.insert(keys.giftId);
    batch.add(g, event, giftPicture(keys));
  };
  FrameDecoder decoder;
  EventLedger ledger, referenceLedger;
  Gunzip gunzip;
  std::size_t frames = 0, events = 0;
  for (std::string const& bytes : pushFrames) {
    auto const frame = readPushFrame(asBytes(bytes));
    ASSERT_TRUE(frame);
    int const wakesBefore = now.wakes.load();
    batch.hold();
    (void)decoder.process(frame->payload, ledger, session, publish);
    batch.release();
    std::vector<server::Frame> got = now.stream->takeAll();

    // The value path: the old decoder's values, their keys as read back from them.
    std::vector<std::string> want;
    for (auto const& r : referenceEvents(frame->payload, gunzip)) {
      bool const ended = referenceLedger.intake(
          session, test::keysReadFromValue(r), util::toJson(r.event),
          [&](std::uint64_t, std::string_view, MessageKeys const& keys) {
            if (keys.kind == MessageKind::gift) pictures[keys.giftId] = std::string(keys.giftImageUrl);
            want.push_back(*server::makeFrame(json::object{{"event", r.event}, {"session", session}}));
          });
      if (ended) break;
    }
    ASSERT_EQ(got.size(), want.size()) << "push frame " << frames;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(*got[i], want[i]) << "push frame " << frames;
    // One push frame, one wake-up at most.
    EXPECT_LE(now.wakes.load() - wakesBefore, 1);
    ++frames;
    events += got.size();
  }
  EXPECT_EQ(ledger.totals().gifts, referenceLedger.totals().gifts);
  EXPECT_EQ(ledger.totals().coins, referenceLedger.totals().coins);
  for (auto const& [id, url] : pictures) EXPECT_EQ(now.images.get(id), url) << id;
  for (std::uint64_t id : named) EXPECT_TRUE(pictures.contains(id)) << id;
  EXPECT_GT(events, 0u);
}

std::string pushFrame(std::string const& payload) {
  return test::blockField(6, "pb") + test::blockField(7, "msg") + test::blockField(8, payload);
}

// The fixtures in one push frame: gifts with and without pictures, repeats,
// texts to escape, and a stream end that cuts the frame short.
TEST(StreamFrames, FixtureFramesAreTheValuePathsBytes) {
  std::string payload;
  for (char const* name : {"chat_full", "gift_streak_end", "gift_plain", "like", "history", "join", "chat_full",
                           "viewers", "battle", "armies_update", "task_offer", "subscribe", "social_key_follow",
                           "gift_streak_end", "gift_common_id", "unknown_method", "control_3", "like"})
    payload += test::blockField(1, test::fixture(name));
  expectSameFramesAsTheValuePath({pushFrame(payload)});
}

// The simulator's long run, frame by frame.
TEST(StreamFrames, SimulatorFramesAreTheValuePathsBytes) {
  std::string const all = test::fixture("sim_frames");
  std::vector<std::string> frames;
  FieldCursor cursor(asBytes(all));
  for (Field f; cursor.next(f);) frames.emplace_back(asText(f.data));
  ASSERT_GT(frames.size(), 100u);
  expectSameFramesAsTheValuePath(frames);
}

}  // namespace
}  // namespace peldra::live
