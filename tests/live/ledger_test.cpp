#include <deque>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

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

// A fixture through the decoder, as the intake takes it. The keys may view
// the message, so it is kept too.
struct Decoded {
  std::string message;
  std::string event;
  MessageKeys keys;
};
Decoded decoded(std::string message) {
  Decoded out{std::move(message), {}, {}};
  EXPECT_TRUE(decodeInto(asBytes(out.message), out.event, out.keys)) << "no event";
  return out;
}

struct Published {
  std::vector<std::pair<std::uint64_t, std::string>> events;
  std::vector<MessageKeys> keys;
  PublishFn fn() {
    return [this](std::uint64_t g, std::string_view e, MessageKeys const& k) {
      events.emplace_back(g, std::string(e));
      keys.push_back(k);
    };
  }
};

std::string_view const viewers = R"({"type":"viewers","viewerCount":3})";
std::string_view const aGift = R"({"type":"gift","repeatCount":1,"diamondCount":1})";

TEST(EventLedger, PublishesUnderTheGivenGeneration) {
  EventLedger l;
  Published p;
  EXPECT_FALSE(l.intake(4, withId(0), viewers, p.fn()));
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].first, 4u);
  EXPECT_EQ(p.events[0].second, viewers);  // the bytes as they came
  EXPECT_EQ(p.keys[0], withId(0));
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

// A gift's keys: its repeat count and price as its event has them.
MessageKeys counted(std::uint64_t repeat, std::uint64_t diamonds) {
  return {.kind = MessageKind::gift, .giftRepeat = repeat, .giftDiamonds = diamonds};
}

TEST(EventLedger, GiftTotals) {
  struct Case {
    std::uint64_t repeat, diamonds, gifts, coins;
  };
  std::vector<Case> const cases = {
      {5, 10, 5, 50},
      {5, 2'000'000, 5, 5'000'000},  // price limited to 1,000,000
      {0, 3, 1, 3},
      {2'000'000, 1, 1'000'000, 1'000'000},
      {2, 0, 2, 0},
      {UINT64_MAX, UINT64_MAX, 1'000'000, 1'000'000'000'000},
  };
  for (auto const& [repeat, diamonds, gifts, coins] : cases) {
    EventLedger l;
    (void)l.intake(1, counted(repeat, diamonds), aGift, {});
    EXPECT_EQ(l.totals().gifts, gifts) << repeat << " x " << diamonds;
    EXPECT_EQ(l.totals().coins, coins) << repeat << " x " << diamonds;
  }
  // Only gifts count, whatever their keys say; the counts come from the keys,
  // never from the bytes.
  EventLedger l;
  MessageKeys like = counted(5, 10);
  like.kind = MessageKind::other;
  (void)l.intake(1, like, R"({"type":"like","repeatCount":5,"diamondCount":10})", {});
  EXPECT_EQ(l.totals().gifts, 0u);
  (void)l.intake(1, counted(2, 3), R"({"type":"gift","repeatCount":5,"diamondCount":10})", {});
  EXPECT_EQ(l.totals().gifts, 2u);
  EXPECT_EQ(l.totals().coins, 6u);
}

// The decoder's keys carry what the intake and the picture map need of a
// gift, exactly as its event states it.
TEST(EventLedger, GiftKeysAgreeWithTheGiftsEvent) {
  for (char const* name : {"gift_streak_end", "gift_plain"}) {
    SCOPED_TRACE(name);
    auto const gift = decoded(fixture(name));
    json::value const event = parsed(gift.event);
    EXPECT_EQ(gift.keys.kind, MessageKind::gift);
    EXPECT_EQ(gift.keys.giftRepeat, event.at("repeatCount").to_number<std::uint64_t>());
    EXPECT_EQ(gift.keys.giftDiamonds, event.at("diamondCount").to_number<std::uint64_t>());
    EXPECT_EQ(gift.keys.giftImageUrl, event.at("giftImageUrl").as_string());
  }
}

TEST(EventLedger, TotalsSaturate) {
  EventLedger l(ConfirmedTotals{UINT64_MAX - 3, UINT64_MAX - 40});
  (void)l.intake(1, counted(5, 10), aGift, {});
  EXPECT_EQ(l.totals().gifts, UINT64_MAX);
  EXPECT_EQ(l.totals().coins, UINT64_MAX);
  (void)l.intake(1, counted(5, 10), aGift, {});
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
