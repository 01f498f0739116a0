#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "live/webcast.h"
#include "live_test_support.h"
#include "util/util.h"

namespace peldra::live {
namespace {

using test::fixture;

std::string gzipped(std::string const& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string batchOf(std::vector<std::string> const& messages) {
  std::string b;
  for (auto const& m : messages) b += test::blockField(1, m);
  return b;
}

// Every event of a payload, serialised, with the outcome.
struct Decoded {
  FrameOutcome outcome;
  std::vector<std::string> events;
};
Decoded decodeAll(FrameDecoder& d, std::string const& payload) {
  Decoded out;
  out.outcome = d.decodePayload(asBytes(payload), [&](std::string_view e, MessageKeys const&) {
    out.events.emplace_back(e);
    return true;
  });
  return out;
}

std::string eventOf(std::string const& fixtureName) { return *decodeMessage(fixture(fixtureName)); }

TEST(PushFrame, ReadsOnlyProtobufMessageFrames) {
  std::string const gz = fixture("frame_gzip");
  auto const f = readPushFrame(asBytes(gz));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->logId, 77u);
  ASSERT_GT(f->payload.size(), 3u);
  EXPECT_EQ(f->payload[0], 0x1F);

  std::string const plain = fixture("frame_no_ack");
  auto const g = readPushFrame(asBytes(plain));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->logId, 0u);
  EXPECT_EQ(asText(g->payload), fixture("batch_plain"));

  for (char const* name : {"frame_hb", "frame_json", "frame_no_type"})
    EXPECT_FALSE(readPushFrame(asBytes(fixture(name))).has_value()) << name;
  EXPECT_FALSE(readPushFrame({}).has_value());
}

TEST(PushFrame, FramesWeSendAreWhatProtobufWrites) {
  EXPECT_EQ(enterRoomFrame(7123456789012345678u), fixture("enter_room"));
  EXPECT_EQ(heartbeatFrame(7123456789012345678u), fixture("heartbeat"));
  EXPECT_EQ(ackFrame(77), fixture("ack"));
}

TEST(FrameDecoder, EventsOfABatchInOrderSkippingHistory) {
  std::vector<std::string> const expected = {eventOf("chat_full"), eventOf("gift_streak_end"), eventOf("viewers")};
  FrameDecoder d;
  std::string const gz = fixture("frame_gzip");
  auto const fromGzip = decodeAll(d, std::string(asText(readPushFrame(asBytes(gz))->payload)));
  EXPECT_EQ(fromGzip.outcome, FrameOutcome::done);
  EXPECT_EQ(fromGzip.events, expected);
  auto const fromPlain = decodeAll(d, fixture("batch_plain"));
  EXPECT_EQ(fromPlain.outcome, FrameOutcome::done);
  EXPECT_EQ(fromPlain.events, expected);
  // A broken field ends the batch; the messages before it stand.
  auto const cut = decodeAll(d, fixture("batch_plain") + "\x0a\x7f" + fixture("like"));
  EXPECT_EQ(cut.events, expected);
  EXPECT_EQ(decodeAll(d, "").events.size(), 0u);
}

TEST(FrameDecoder, BrokenGzipDropsTheFrame) {
  FrameDecoder d;
  std::string const good = gzipped(fixture("batch_plain"));
  std::string smaller = good, larger = good;
  smaller[smaller.size() - 4] = static_cast<char>(smaller[smaller.size() - 4] - 1);  // the size field lies
  larger[larger.size() - 4] = static_cast<char>(larger[larger.size() - 4] + 1);
  for (auto const& payload : {fixture("payload_gzip_corrupt"), fixture("payload_gzip_cut"), smaller, larger,
                              std::string("\x1f\x8b\x08", 3), std::string("\x1f\x8b\x08\x00", 4)}) {
    auto const r = decodeAll(d, payload);
    EXPECT_EQ(r.outcome, FrameOutcome::dropped);
    EXPECT_TRUE(r.events.empty());
  }
  // The decoder is fine afterwards.
  EXPECT_EQ(decodeAll(d, good).events.size(), 3u);
  // Only 1F 8B 08 marks gzip; anything else is a batch as it is.
  EXPECT_EQ(decodeAll(d, std::string("\x1f\x8b", 2)).outcome, FrameOutcome::done);
}

TEST(FrameDecoder, AtMost5000MessagesAFrame) {
  FrameDecoder d;
  for (std::string const& payload : {fixture("batch_5001_likes"), gzipped(fixture("batch_5001_likes"))}) {
    auto const r = decodeAll(d, payload);
    ASSERT_EQ(r.events.size(), maxBatchMessages);
    EXPECT_NE(r.events.back().find(R"("msgId":"5000")"), std::string::npos);
  }
  // History messages count toward the 5000.
  std::vector<std::string> messages(4999, fixture("history"));
  messages.push_back(fixture("like"));
  messages.push_back(fixture("join"));
  EXPECT_EQ(decodeAll(d, batchOf(messages)).events, std::vector<std::string>{eventOf("like")});
}

TEST(FrameDecoder, InflatedPayloadsStopAt8MiB) {
  FrameDecoder d;
  // like, filler, join: join's last byte is the 8,388,608th, then the 8,388,609th.
  EXPECT_EQ(decodeAll(d, fixture("payload_gzip_at_cap")).events,
            (std::vector<std::string>{eventOf("like"), eventOf("join")}));
  EXPECT_EQ(decodeAll(d, fixture("payload_gzip_over_cap")).events, (std::vector<std::string>{eventOf("like")}));
  // Far more than the cap: what lies beyond is never inflated, even if broken.
  std::string big = test::blockField(1, fixture("like")) + test::blockField(15, std::string(9 << 20, '\0'));
  std::string gz = gzipped(big);
  gz[gz.size() - 20] ^= 0x40;  // near the end of the stream
  auto const r = decodeAll(d, gz);
  EXPECT_EQ(r.outcome, FrameOutcome::done);
  EXPECT_EQ(r.events, (std::vector<std::string>{eventOf("like")}));
}

// The session's view: frames in, published events out.
std::vector<std::string> publishedFrom(std::vector<std::string> const& payloads, FrameOutcome* last = nullptr) {
  FrameDecoder d;
  EventLedger ledger;
  std::vector<std::string> out;
  PublishFn const publish = [&](std::uint64_t generation, std::string_view e, MessageKeys const&) {
    EXPECT_EQ(generation, 9u);
    out.emplace_back(e);  // as the hub sends it
  };
  for (auto const& p : payloads) {
    FrameOutcome const o = d.process(asBytes(p), ledger, 9, publish);
    if (last) *last = o;
    if (o == FrameOutcome::ended) break;
  }
  return out;
}

TEST(FrameDecoder, TheSameEventsHoweverMessagesAreSplitIntoFrames) {
  std::vector<std::string> messages;
  for (char const* name : {"chat_full", "gift_streak_end", "like", "history", "join", "chat_full", "viewers",
                           "battle", "gift_plain", "gift_plain", "armies_update", "task_offer", "subscribe",
                           "social_key_follow", "like", "unknown_method", "gift_streak_end"})
    messages.push_back(fixture(name));
  auto const whole = publishedFrom({batchOf(messages)});
  // chat_full, like and gift_streak_end come twice with the same message id.
  EXPECT_EQ(whole.size(), 11u);

  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < messages.size();) {
      std::size_t const n = std::min<std::size_t>(rng() % 5, messages.size() - i);
      std::string batch = batchOf({messages.begin() + static_cast<long>(i), messages.begin() + static_cast<long>(i + n)});
      frames.push_back(rng() % 2 ? gzipped(batch) : batch);
      i += n;
    }
    ASSERT_EQ(publishedFrom(frames), whole) << "round " << round;
  }
}

TEST(FrameDecoder, AStreamEndStopsTheBatch) {
  FrameOutcome last{};
  auto const out = publishedFrom({batchOf({fixture("like"), fixture("control_2")}),
                                  batchOf({fixture("join"), fixture("control_3"), fixture("chat_full")}),
                                  batchOf({fixture("subscribe")})},
                                 &last);
  EXPECT_EQ(last, FrameOutcome::ended);
  EXPECT_EQ(out, (std::vector<std::string>{eventOf("like"), eventOf("join")}));
}

}  // namespace
}  // namespace peldra::live
