#include <gtest/gtest.h>

#include <thread>

#include "server/subscription.h"
#include "server_fixture.h"

namespace peldra::server::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view streamOpening =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n: ok\n\n";

// ---- The hub alone ------------------------------------------------------------------

TEST(EventHubTest, FullChannelsAreDropped) {
  for (auto const& [capacity, name] : {std::pair<std::size_t, char const*>{20, "overlay"}, {512, "studio"}}) {
    SCOPED_TRACE(name);
    EventHub hub(capacity);
    auto reader = hub.subscribe();  // never reads
    ASSERT_TRUE(reader);
    for (std::size_t i = 0; i < capacity; ++i) hub.publish(json::value(i));
    EXPECT_EQ(hub.subscriberCount(), 1u);
    hub.publish(json::value("one too many"));
    EXPECT_EQ(hub.subscriberCount(), 0u);
  }
}

TEST(EventHubTest, SixteenSubscribersAtMost) {
  EventHub hub(20);
  std::vector<std::shared_ptr<Subscription>> subs;
  for (std::size_t i = 0; i < EventHub::maxSubscribers; ++i) {
    subs.push_back(hub.subscribe());
    ASSERT_TRUE(subs.back());
  }
  EXPECT_FALSE(hub.subscribe());
  EXPECT_EQ(hub.subscriberCount(), 16u);
}

TEST(EventHubTest, LiveEventsOfOtherSessionsReachNobody) {
  EventHub hub(512);
  gifts::GiftImageMap images;
  std::atomic<std::uint64_t> current{2};
  auto sub = hub.subscribe();
  ASSERT_TRUE(sub);
  std::string_view const gift = R"({"giftId":5655,"type":"gift"})";
  publishLiveEvent(hub, current, images, 1, gift, GiftPicture{5655, "https://p16.tiktokcdn.com/a"});
  EXPECT_EQ(images.get(5655), std::nullopt);
  EXPECT_TRUE(sub->takeAll().empty());
  publishLiveEvent(hub, current, images, 2, gift, GiftPicture{5655, "https://p16.tiktokcdn.com/b"});
  EXPECT_EQ(images.get(5655), "https://p16.tiktokcdn.com/b");
  EXPECT_EQ(sub->takeAll().size(), 1u);
}

// The studio frame is written around the event's own JSON: byte for byte
// what serialising {"event": event, "session": n} as one value gives.
TEST(EventHubTest, LiveEventFramesMatchTheWholeValue) {
  std::vector<std::pair<std::uint64_t, json::value>> const cases{
      {1, json::object{{"type", "chat"}, {"text", "Salut, ce faci? \"citat\" \\ /"}, {"user", json::object{{"z", 1}, {"a", 2}}}}},
      {18446744073709551615ull, json::object{{"type", "gift"}, {"giftId", 5655}, {"diamondCount", -3}, {"x", 1.5}}},
      {42, json::object{{"text", "Привет \u0001 \u2028 😀"}, {"list", json::array{1, "b", nullptr, true}}}},
      {7, json::value(nullptr)},
      {0, json::object{}},
  };
  for (auto const& [session, event] : cases) {
    SCOPED_TRACE(util::toJson(event));
    EXPECT_EQ(*liveEventFrame(session, util::toJson(event)),
              *makeFrame(json::object{{"session", session}, {"event", event}}));
  }
}

// A batch reaches each subscriber with one notification, in order; one that
// does not fit queues what fits and is dropped, as single publishes would.
TEST(EventHubTest, BatchesWakeEachSubscriberOnce) {
  EventHub hub(20);
  std::atomic<int> wakes{0};
  auto sub = hub.subscribe([&] { ++wakes; });
  ASSERT_TRUE(sub);
  std::vector<Frame> batch;
  for (int i = 0; i < 15; ++i) batch.push_back(makeFrame(json::value(i)));
  hub.publish(batch);
  EXPECT_EQ(wakes.load(), 1);
  auto frames = sub->takeAll();
  ASSERT_EQ(frames.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(*frames[i], "data: " + std::to_string(i) + "\n\n");

  // 15 + 15 frames into a channel of 20.
  hub.publish(batch);
  hub.publish(batch);
  EXPECT_EQ(wakes.load(), 3);  // the second batch found frames waiting; the drop tells the reader
  EXPECT_EQ(hub.subscriberCount(), 0u);
  EXPECT_TRUE(sub->dropped());
  EXPECT_EQ(sub->takeAll().size(), 20u);
}

// Streams take their frames inside the notification, on the publisher's
// thread: it comes with neither the hub's lock nor the channel's held.
TEST(EventHubTest, ReadersAreToldWithNoLockHeld) {
  EventHub hub(20);
  std::shared_ptr<Subscription> sub;
  std::vector<std::string> got;
  std::size_t countSeen = 0;
  sub = hub.subscribe([&] {
    countSeen = hub.subscriberCount();
    for (auto const& f : sub->takeAll()) got.push_back(*f);
  });
  ASSERT_TRUE(sub);
  hub.publish(json::value(1));
  std::vector<Frame> const batch{makeFrame(json::value(2)), makeFrame(json::value(3))};
  hub.publish(batch);
  EXPECT_EQ(got, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}));
  EXPECT_EQ(countSeen, 1u);
}

TEST(EventHubTest, LiveBatchHoldsAFramesEventsUntilReleased) {
  EventHub hub(512);
  gifts::GiftImageMap images;
  std::atomic<std::uint64_t> current{2};
  std::atomic<int> wakes{0};
  auto sub = hub.subscribe([&] { ++wakes; });
  LiveBatch batch(hub, current, images);

  batch.hold();
  batch.add(2, R"({"giftId":5655,"giftImageUrl":"https://p16.tiktokcdn.com/g","type":"gift"})",
            GiftPicture{5655, "https://p16.tiktokcdn.com/g"});
  batch.add(1, R"({"text":"stale","type":"chat"})", GiftPicture{77, "https://p16.tiktokcdn.com/stale"});
  batch.add(2, R"({"type":"like"})");
  // Pictures are known before any stream sees the event; nothing is sent yet.
  EXPECT_EQ(images.get(5655), "https://p16.tiktokcdn.com/g");
  EXPECT_EQ(images.get(77), std::nullopt);
  EXPECT_TRUE(sub->takeAll().empty());
  batch.release();
  EXPECT_EQ(wakes.load(), 1);
  auto frames = sub->takeAll();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(*frames[0],
            R"(data: {"event":{"giftId":5655,"giftImageUrl":"https://p16.tiktokcdn.com/g","type":"gift"},"session":2})"
            "\n\n");
  EXPECT_EQ(*frames[1], "data: {\"event\":{\"type\":\"like\"},\"session\":2}\n\n");

  // Not held (status records between frames): at once.
  batch.add(2, R"({"type":"status"})");
  EXPECT_EQ(sub->takeAll().size(), 1u);
}

// ---- Streams over sockets -----------------------------------------------------------

class EventStreamTest : public ServerTest {};

TEST_F(EventStreamTest, OpeningIsExact) {
  start();
  for (auto const& key : {studioKey, overlayToken}) {
    auto s = openStream(key);
    ASSERT_TRUE(s.opening());
    EXPECT_EQ(*s.opening(), streamOpening);
  }
}

TEST_F(EventStreamTest, StickyFrameFirst) {
  start();
  overlayHub.publish(json::object{{"scene", "old"}}, true);
  overlayHub.publish(json::object{{"scene", "new"}, {"a", 1}}, true);
  auto s = openStream(overlayToken);
  ASSERT_TRUE(s.open());
  auto first = s.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "data: {\"a\":1,\"scene\":\"new\"}\n\n");
  // Studio streams do not see the overlay's value.
  auto studio = openStream(studioKey);
  ASSERT_TRUE(studio.open());
  studioHub.publish(json::object{{"k", "studio"}});
  EXPECT_EQ(studio.nextData(), R"({"k":"studio"})");
}

// Frames published one by one and in batches (as a push frame's events are)
// reach all 16 streams in order.
TEST_F(EventStreamTest, FramesInOrderToEveryStream) {
  start();
  std::vector<std::unique_ptr<SseReader>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<SseReader>(port, host, path(studioKey, "events")));
    ASSERT_TRUE(streams.back()->open());
  }
  ASSERT_TRUE(waitFor([&] { return studioHub.subscriberCount() == 16; }));
  for (int i = 0; i < 100; ++i) studioHub.publish(json::object{{"n", i}});
  for (int i = 100; i < 400; i += 30) {
    std::vector<Frame> batch;
    for (int j = i; j < i + 30; ++j) batch.push_back(makeFrame(json::object{{"n", j}}));
    studioHub.publish(batch);
  }
  for (auto& s : streams)
    for (int i = 0; i < 400; ++i) ASSERT_EQ(s->nextData(), "{\"n\":" + std::to_string(i) + "}");
}

// Publishers on several threads at once, frame by frame and in batches, with
// frames large enough to fill the send buffers now and then: every stream
// gets every frame whole, each publisher's in its own order.
TEST_F(EventStreamTest, ConcurrentPublishersNeitherMixNorLoseFrames) {
  start();
  constexpr int streamCount = 3, publishers = 4, perPublisher = 120;  // 480 frames: no channel overflows
  std::vector<std::unique_ptr<SseReader>> streams;
  for (int i = 0; i < streamCount; ++i) {
    streams.push_back(std::make_unique<SseReader>(port, host, path(studioKey, "events")));
    ASSERT_TRUE(streams.back()->open());
  }
  ASSERT_TRUE(waitFor([&] { return studioHub.subscriberCount() == streamCount; }));
  std::string const payload(16 * 1024, 'p');
  auto frame = [&](int publisher, int n) { return json::object{{"t", publisher}, {"n", n}, {"p", payload}}; };

  std::vector<std::string> faults(streamCount);
  std::vector<std::thread> readers;
  for (int r = 0; r < streamCount; ++r)
    readers.emplace_back([&, r] {
      std::vector<int> next(publishers, 0);
      for (int got = 0; got < publishers * perPublisher; ++got) {
        auto data = streams[r]->nextData();
        if (!data) return void(faults[r] = "ended after " + std::to_string(got));
        auto const v = util::parseJson(*data);
        auto const* t = v && v->is_object() ? v->as_object().if_contains("t") : nullptr;
        if (!t || !t->is_int64() || t->as_int64() < 0 || t->as_int64() >= publishers)
          return void(faults[r] = "not one whole frame: " + data->substr(0, 80));
        auto const k = static_cast<int>(t->as_int64());
        if (*data != util::toJson(frame(k, next[k])))
          return void(faults[r] = "publisher " + std::to_string(k) + " frame " + std::to_string(next[k]) +
                                  ", got " + data->substr(0, 80));
        ++next[k];
      }
    });
  std::vector<std::thread> writers;
  for (int t = 0; t < publishers; ++t)
    writers.emplace_back([&, t] {
      for (int n = 0; n < perPublisher;) {
        if (n % 3 == 0) {
          studioHub.publish(frame(t, n++));
          continue;
        }
        std::vector<Frame> batch{makeFrame(frame(t, n)), makeFrame(frame(t, n + 1))};
        studioHub.publish(batch);
        n += 2;
      }
    });
  for (auto& w : writers) w.join();
  for (auto& r : readers) r.join();
  for (int r = 0; r < streamCount; ++r) EXPECT_EQ(faults[r], "") << "stream " << r;
  EXPECT_EQ(studioHub.subscriberCount(), static_cast<std::size_t>(streamCount));
}

TEST_F(EventStreamTest, SeventeenthStreamIsRefused) {
  start();
  std::vector<std::unique_ptr<SseReader>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<SseReader>(port, host, path(studioKey, "events")));
    ASSERT_TRUE(streams.back()->open());
  }
  auto extra = openStream(studioKey);
  EXPECT_EQ(extra.status(), 503);
  // The overlay hub is separate.
  auto overlay = openStream(overlayToken);
  EXPECT_TRUE(overlay.open());

  streams.erase(streams.begin());
  studioHub.publish(json::object{{"tick", 1}});
  ASSERT_TRUE(handlersReach(16));
  auto again = openStream(studioKey);
  EXPECT_TRUE(again.open());
}

TEST_F(EventStreamTest, KeepCommentsWhenQuiet) {
  start(quickLimits(), [](RouterConfig& c) { c.keepInterval = 100ms; });
  auto s = openStream(studioKey);
  ASSERT_TRUE(s.open());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.next(2s), ": keep\n\n");
  studioHub.publish(json::value(1));
  // The frame comes next (a keep comment may have been on its way).
  auto block = s.next();
  if (block == ": keep\n\n") block = s.next();
  EXPECT_EQ(block, "data: 1\n\n");
}

TEST_F(EventStreamTest, OverlayStreamCount) {
  start();
  EXPECT_EQ(overlayStreams.load(), 0u);
  {
    auto a = openStream(overlayToken);
    auto b = openStream(overlayToken);
    auto studio = openStream(studioKey);
    ASSERT_TRUE(a.open() && b.open() && studio.open());
    EXPECT_TRUE(waitFor([&] { return overlayStreams.load() == 2; }));
    // HEAD answers the stream's head and holds nothing open.
    auto head = exchange(get(path(overlayToken, "events"), {}, "HEAD"), true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(overlayStreams.load(), 2u);
  }
  // A peer that hangs up ends its stream at once, without waiting for a publish.
  EXPECT_TRUE(waitFor([&] { return overlayStreams.load() == 0; }, 2s));
  EXPECT_TRUE(handlersReach(0, 2s));
}

TEST_F(EventStreamTest, StaleLiveEventsReachNobody) {
  start();
  auto s = openStream(studioKey);
  ASSERT_TRUE(s.open());
  liveSession = 3;
  publishLiveEvent(studioHub, liveSession, giftImages, 2, R"({"text":"late","type":"chat"})");
  publishLiveEvent(studioHub, liveSession, giftImages, 3, R"({"text":"now","type":"chat"})");
  EXPECT_EQ(s.nextData(), R"({"event":{"text":"now","type":"chat"},"session":3})");
}

// A reader that stopped reading: its channel fills, the hub drops it, and
// the write deadline ends its handler, so the slot comes back.
TEST_F(EventStreamTest, SlowOverlayStreamIsDropped) {
  auto limits = quickLimits();
  limits.ioDeadline = 300ms;
  start(limits);
  auto slow = openStream(overlayToken);
  ASSERT_TRUE(slow.open());
  slow.client().setReceiveBuffer(4096);
  auto fast = openStream(overlayToken);
  ASSERT_TRUE(fast.open());
  ASSERT_TRUE(waitFor([&] { return overlayHub.subscriberCount() == 2; }));

  std::string const payload(256 * 1024, 'x');
  int published = 0;
  while (overlayHub.subscriberCount() == 2 && published < 400) {
    overlayHub.publish(json::object{{"n", published}, {"p", payload}}, true);
    ++published;
    // The fast reader keeps up.
    ASSERT_TRUE(fast.nextData()) << published;
  }
  EXPECT_EQ(overlayHub.subscriberCount(), 1u);
  EXPECT_GE(published, 21);
  EXPECT_TRUE(waitFor([&] { return overlayStreams.load() == 1; }, 3s));
  EXPECT_TRUE(handlersReach(1, 3s));
}

// A dropped stream still writes what was queued before the drop, then ends.
TEST_F(EventStreamTest, DroppedStreamDeliversItsBacklog) {
  start();
  auto s = openStream(overlayToken);
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(waitFor([&] { return overlayHub.subscriberCount() == 1; }));
  std::string const payload(64 * 1024, 'y');
  int published = 0;
  while (overlayHub.subscriberCount() == 1 && published < 2000) {
    overlayHub.publish(json::object{{"n", published}, {"p", payload}});
    ++published;
  }
  ASSERT_EQ(overlayHub.subscriberCount(), 0u);
  // The last publish found the channel full; every earlier frame arrives.
  for (int i = 0; i < published - 1; ++i) {
    auto data = s.nextData();
    ASSERT_TRUE(data) << i;
    ASSERT_TRUE(data->starts_with("{\"n\":" + std::to_string(i) + ",")) << i;
  }
  EXPECT_TRUE(s.client().waitClosed());
}

// A studio stream that fell far behind catches up in order (long backlogs
// leave in one copied write).
TEST_F(EventStreamTest, LongBacklogArrivesInOrder) {
  start();
  auto s = openStream(studioKey);
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(waitFor([&] { return studioHub.subscriberCount() == 1; }));
  std::string const payload(64 * 1024, 'z');
  for (int i = 0; i < 300; ++i) studioHub.publish(json::object{{"n", i}, {"p", payload}});
  EXPECT_EQ(studioHub.subscriberCount(), 1u);
  for (int i = 0; i < 300; ++i) {
    auto data = s.nextData();
    ASSERT_TRUE(data) << i;
    ASSERT_TRUE(data->starts_with("{\"n\":" + std::to_string(i) + ",")) << i;
  }
}

TEST_F(EventStreamTest, ServerStopsWithStreamsOpen) {
  start();
  std::vector<std::unique_ptr<SseReader>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<SseReader>(port, host, path(overlayToken, "events")));
    ASSERT_TRUE(streams.back()->open());
  }
  server.reset();
  for (auto& s : streams) EXPECT_TRUE(s->client().waitClosed(2s));
}

}  // namespace
}  // namespace peldra::server::test
