#include <deque>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "live/webcast.h"
#include "live/window.h"
#include "live_test_support.h"

namespace peldra::live {
namespace {

using test::blockField;
using test::fixture;
using test::parsed;
using test::varintField;

// What the decoder hands over with an event: an id and, for gifts, the streak key.
MessageKeys withId(std::uint64_t id) { return {.messageId = id}; }
MessageKeys giftKeys(std::uint64_t id, std::uint64_t group, std::uint64_t user, std::uint64_t gift) {
  return {.messageId = id, .kind = MessageKind::gift, .giftGroup = group, .giftUser = user, .giftId = gift};
}
MessageKeys const giftOnly{.kind = MessageKind::gift};

// A fixture through the decoder, its event read back as the intake takes it.
struct Decoded {
  json::value event;
  MessageKeys keys;
};
Decoded decoded(std::string const& message) {
  auto d = decode(message);
  EXPECT_TRUE(d) << "no event";
  return d ? Decoded{parsed(d->json), d->keys} : Decoded{};
}

struct Published {
  std::vector<std::pair<std::uint64_t, std::string>> events;
  PublishFn fn() {
    return [this](std::uint64_t g, json::value const& e) { events.emplace_back(g, json::serialize(e)); };
  }
};

json::value const viewers = parsed(R"({"type":"viewers","viewerCount":3})");
json::value const aGift = parsed(R"({"type":"gift","repeatCount":1,"diamondCount":1})");

TEST(EventLedger, PublishesUnderTheGivenGeneration) {
  EventLedger l;
  Published p;
  EXPECT_FALSE(l.intake(4, withId(0), viewers, p.fn()));
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].first, 4u);
  EXPECT_EQ(parsed(p.events[0].second), viewers);
}

TEST(EventLedger, ARepeatedMessageIdIsPublishedOnce) {
  EventLedger l;
  Published p;
  auto const chat = decoded(fixture("chat_full"));
  EXPECT_FALSE(l.intake(1, chat.keys, chat.event, p.fn()));
  EXPECT_FALSE(l.intake(1, chat.keys, chat.event, p.fn()));
  // The id may also sit in the payload's common block.
  auto const common = decoded(fixture("chat_common_id"));
  EXPECT_FALSE(l.intake(1, common.keys, common.event, p.fn()));
  EXPECT_FALSE(l.intake(1, common.keys, common.event, p.fn()));
  EXPECT_FALSE(l.intake(1, withId(77), viewers, p.fn()));  // the same id 77
  // Messages without an id are never taken for repeats.
  EXPECT_FALSE(l.intake(1, withId(0), viewers, p.fn()));
  EXPECT_FALSE(l.intake(1, withId(0), viewers, p.fn()));
  EXPECT_EQ(p.events.size(), 4u);
}

TEST(EventLedger, TheWindowForgetsAfter5000Ids) {
  for (std::uint64_t const further : {dedupWindow - 1, dedupWindow}) {
    EventLedger l;
    Published p;
    (void)l.intake(1, withId(1), viewers, p.fn());
    for (std::uint64_t i = 0; i < further; ++i) (void)l.intake(1, withId(100 + i), viewers, p.fn());
    (void)l.intake(1, withId(1), viewers, p.fn());
    EXPECT_EQ(p.events.size(), 1 + further + (further == dedupWindow ? 1 : 0)) << further;
  }
}

TEST(EventLedger, AGiftStreakIsCountedOnce) {
  EventLedger l;
  Published p;
  // Two closing messages of one streak: other message ids, same group, user and gift.
  std::string const first = fixture("gift_streak_end");
  std::string const payload(asText(FieldReader(first).block(2)));
  std::string const second = blockField(1, "WebcastGiftMessage") + blockField(2, payload) + varintField(3, 999);
  auto const a = decoded(first);
  auto const b = decoded(second);
  EXPECT_NE(a.keys.messageId, b.keys.messageId);
  EXPECT_FALSE(l.intake(1, a.keys, a.event, p.fn()));
  EXPECT_FALSE(l.intake(1, b.keys, b.event, p.fn()));
  EXPECT_EQ(p.events.size(), 1u);
  EXPECT_EQ(l.totals().gifts, 7u);
  EXPECT_EQ(l.totals().coins, 7u);

  // Without a whole key (here no group) there is nothing to tell repeats by.
  EXPECT_FALSE(l.intake(1, giftKeys(5, 0, 42, 5655), aGift, p.fn()));
  EXPECT_FALSE(l.intake(1, giftKeys(6, 0, 42, 5655), aGift, p.fn()));
  EXPECT_EQ(p.events.size(), 3u);
  EXPECT_EQ(l.totals().gifts, 9u);
}

TEST(EventLedger, TheGiftWindowForgetsAfter5000Keys) {
  EventLedger l;
  Published p;
  std::uint64_t id = 1;
  auto give = [&](std::uint64_t group) { (void)l.intake(1, giftKeys(id++, group, 1, 1), aGift, p.fn()); };
  give(1);
  for (std::uint64_t g = 0; g < dedupWindow - 1; ++g) give(100 + g);
  give(1);
  EXPECT_EQ(p.events.size(), dedupWindow);
  give(100'000);
  give(1);
  EXPECT_EQ(p.events.size(), dedupWindow + 2);
}

TEST(EventLedger, GiftTotals) {
  struct Case {
    char const* event;
    std::uint64_t gifts, coins;
  };
  std::vector<Case> const cases = {
      {R"({"type":"gift","repeatCount":5,"diamondCount":10})", 5, 50},
      {R"({"type":"gift","repeatCount":5,"diamondCount":2000000})", 5, 5'000'000},  // price limited to 1,000,000
      {R"({"type":"gift","repeatCount":0,"diamondCount":3})", 1, 3},
      {R"({"type":"gift","repeatCount":2000000,"diamondCount":1})", 1'000'000, 1'000'000},
      {R"({"type":"gift","repeatCount":"5","diamondCount":4})", 1, 4},
      {R"({"type":"gift","repeatCount":-5,"diamondCount":4})", 1, 4},
      {R"({"type":"gift","repeatCount":2.0,"diamondCount":4})", 1, 4},
      {R"({"type":"gift","repeatCount":2})", 2, 0},
      {R"({"type":"gift","repeatCount":2,"diamondCount":"9"})", 2, 0},
      {R"({"type":"gift","repeatCount":18446744073709551615,"diamondCount":18446744073709551615})", 1'000'000,
       1'000'000'000'000},
  };
  for (auto const& [event, gifts, coins] : cases) {
    EventLedger l;
    (void)l.intake(1, giftOnly, parsed(event), {});
    EXPECT_EQ(l.totals().gifts, gifts) << event;
    EXPECT_EQ(l.totals().coins, coins) << event;
  }
  // Only gifts count, whatever keys another event has.
  EventLedger l;
  (void)l.intake(1, withId(0), parsed(R"({"type":"like","repeatCount":5,"diamondCount":10})"), {});
  EXPECT_EQ(l.totals().gifts, 0u);
}

TEST(EventLedger, TotalsSaturate) {
  EventLedger l(ConfirmedTotals{UINT64_MAX - 3, UINT64_MAX - 40});
  (void)l.intake(1, giftOnly, parsed(R"({"type":"gift","repeatCount":5,"diamondCount":10})"), {});
  EXPECT_EQ(l.totals().gifts, UINT64_MAX);
  EXPECT_EQ(l.totals().coins, UINT64_MAX);
  (void)l.intake(1, giftOnly, parsed(R"({"type":"gift","repeatCount":5,"diamondCount":10})"), {});
  EXPECT_EQ(l.totals().gifts, UINT64_MAX);
}

TEST(EventLedger, AStreamEndIsReportedAndNotPublished) {
  EventLedger l;
  Published p;
  auto const end = decoded(fixture("control_3"));
  EXPECT_TRUE(l.intake(1, end.keys, end.event, p.fn()));
  EXPECT_TRUE(p.events.empty());
  // A repeated stream end is a repeat like any other message.
  EXPECT_FALSE(l.intake(1, end.keys, end.event, p.fn()));
}

template <class Hash>
void checkWindowAgainstReference(std::size_t capacity, unsigned seed) {
  RecentWindow<std::uint64_t, Hash> w(capacity, seed);
  std::unordered_set<std::uint64_t> set;
  std::deque<std::uint64_t> order;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 40'000; ++i) {
    std::uint64_t const k = rng() % (capacity * 3);
    bool const has = set.count(k) != 0;
    ASSERT_EQ(w.contains(k), has) << i;
    if (has) continue;
    w.add(k);
    set.insert(k);
    order.push_back(k);
    if (order.size() > capacity) {
      set.erase(order.front());
      order.pop_front();
    }
    ASSERT_EQ(w.size(), order.size());
  }
}

struct MixHash {
  std::size_t operator()(std::uint64_t k, std::uint64_t seed) const { return mix64(k ^ seed); }
};
// Everything in one probe run: the hardest case for removal.
struct ClashHash {
  std::size_t operator()(std::uint64_t k, std::uint64_t) const { return k % 3; }
};

TEST(RecentWindow, BehavesAsASetWithAQueue) {
  checkWindowAgainstReference<MixHash>(5000, 1);
  checkWindowAgainstReference<MixHash>(7, 2);
  checkWindowAgainstReference<ClashHash>(50, 3);
}

}  // namespace
}  // namespace peldra::live
