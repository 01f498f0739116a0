// The intake of decoded events: repeats dropped, gifts counted, stream end spotted.
#include <algorithm>
#include <limits>
#include <optional>
#include <random>

#include "live/webcast.h"
#include "live/window.h"

namespace peldra::live {

namespace {

// One gift counts as at most this many, and one gift's price as at most this
// many coins, whatever a message claims.
constexpr std::uint64_t maxGiftRepeat = 1'000'000;
constexpr std::uint64_t maxGiftPrice = 1'000'000;

struct GiftKey {
  std::uint64_t group, user, gift;
  friend bool operator==(GiftKey const&, GiftKey const&) = default;
};

struct IdHash {
  std::size_t operator()(std::uint64_t k, std::uint64_t seed) const { return mix64(k ^ seed); }
};
struct GiftKeyHash {
  std::size_t operator()(GiftKey const& k, std::uint64_t seed) const {
    return mix64(mix64(mix64(k.group ^ seed) ^ k.user) ^ k.gift);
  }
};

std::uint64_t randomSeed() {
  std::random_device rd;
  return std::uint64_t{rd()} << 32 | rd();
}

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace

struct EventLedger::Windows {
  RecentWindow<std::uint64_t, IdHash> messages{dedupWindow, randomSeed()};
  RecentWindow<GiftKey, GiftKeyHash> gifts{dedupWindow, randomSeed()};
};

EventLedger::EventLedger() : windows_(std::make_unique<Windows>()) {}
EventLedger::EventLedger(ConfirmedTotals start) : windows_(std::make_unique<Windows>()), totals_(start) {}
EventLedger::~EventLedger() = default;

bool EventLedger::intake(std::uint64_t generation, MessageKeys const& keys, std::string_view eventJson,
                         PublishFn const& publish) {
  if (keys.messageId != 0) {
    if (windows_->messages.contains(keys.messageId)) return false;
    windows_->messages.add(keys.messageId);
  }

  if (keys.kind == MessageKind::gift) {
    GiftKey const key{keys.giftGroup, keys.giftUser, keys.giftId};
    if (key.group != 0 && key.user != 0 && key.gift != 0) {
      if (windows_->gifts.contains(key)) return false;
      windows_->gifts.add(key);
    }
    std::uint64_t const n = std::clamp<std::uint64_t>(keys.giftRepeat, 1, maxGiftRepeat);
    std::uint64_t const coins = n * std::min(keys.giftDiamonds, maxGiftPrice);
    totals_.gifts = addSaturating(totals_.gifts, n);
    totals_.coins = addSaturating(totals_.coins, coins);
  }

  if (keys.kind == MessageKind::streamEnd) return true;
  if (publish) publish(generation, eventJson, keys);
  return false;
}

}  // namespace peldra::live
