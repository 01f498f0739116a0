#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include "server/server.h"
#include "server/subscription.h"

namespace peldra::server {

// ---- Subscription -------------------------------------------------------------------

Subscription::Subscription(std::size_t capacity, std::function<void()> notify)
    : capacity_(capacity), notify_(std::move(notify)) {}

Subscription::~Subscription() = default;

Subscription::Offered Subscription::offer(std::span<Frame const> frames) {
  std::lock_guard lock(mutex_);
  if (left_ || dropped_) return {.fitted = false};
  bool const wasEmpty = queue_.empty();
  Offered out;
  for (auto const& f : frames) {
    if (queue_.size() >= capacity_) {
      out.fitted = false;
      break;
    }
    queue_.push_back(f);
  }
  // One notification per batch: the reader takes everything queued at once.
  out.wake = wasEmpty && !queue_.empty() && notify_;
  return out;
}

bool Subscription::drop() {
  std::lock_guard lock(mutex_);
  if (dropped_) return false;
  dropped_ = true;
  return !left_ && notify_;
}

void Subscription::wakeReader() const {
  if (hasLeft()) return;
  notify_();
}

std::vector<Frame> Subscription::takeAll() {
  std::vector<Frame> out;
  takeAll(out);
  return out;
}

void Subscription::takeAll(std::vector<Frame>& into) {
  std::lock_guard lock(mutex_);
  into.insert(into.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
}

bool Subscription::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool Subscription::hasLeft() const {
  std::lock_guard lock(mutex_);
  return left_;
}

void Subscription::leave() {
  std::lock_guard lock(mutex_);
  left_ = true;
  queue_.clear();
}

// ---- Frames -------------------------------------------------------------------------

namespace {
constexpr std::string_view framePrefix = "data: ", frameEnd = "\n\n";
}

Frame makeFrame(json::value const& v) {
  auto frame = std::make_shared<std::string>(framePrefix);
  util::appendJson(*frame, v);
  frame->append(frameEnd);
  return frame;
}

Frame liveEventFrame(std::uint64_t session, std::string_view eventJson) {
  constexpr std::string_view open = R"({"event":)", middle = R"(,"session":)";
  char digits[20];
  auto const end = std::to_chars(std::begin(digits), std::end(digits), session).ptr;
  std::string_view const number(digits, static_cast<std::size_t>(end - digits));
  auto frame = std::make_shared<std::string>();
  frame->reserve(framePrefix.size() + open.size() + eventJson.size() + middle.size() + number.size() + 1 +
                 frameEnd.size());
  frame->append(framePrefix).append(open).append(eventJson).append(middle).append(number).append("}").append(frameEnd);
  return frame;
}

// ---- EventHub -----------------------------------------------------------------------

// The subscribers a publish has to tell, told once the hub's lock is released:
// each at most twice (frames waiting, then dropped).
class Wakes {
 public:
  void add(std::shared_ptr<Subscription> const& s) {
    if (n_ < all_.size()) all_[n_++] = s;
  }
  void tell() {
    for (std::size_t i = 0; i < n_; ++i) all_[i]->wakeReader();
  }

 private:
  std::array<std::shared_ptr<Subscription>, 2 * EventHub::maxSubscribers> all_;
  std::size_t n_ = 0;
};

void EventHub::fanOutLocked(std::span<Frame const> frames, Wakes& wakes) {
  std::erase_if(subscribers_, [&](std::shared_ptr<Subscription> const& s) {
    auto const offered = s->offer(frames);
    if (offered.wake) wakes.add(s);
    if (offered.fitted) return false;
    if (s->drop()) wakes.add(s);
    return true;
  });
  count_.store(subscribers_.size(), std::memory_order_relaxed);
}

void EventHub::publish(json::value const& v, bool sticky) {
  if (!sticky && !hasSubscribers()) return;
  // Serialised before the lock: publishers on other threads never wait for it.
  Frame frame = makeFrame(v);
  Wakes wakes;
  {
    std::lock_guard lock(mutex_);
    if (!subscribers_.empty()) fanOutLocked(std::span<Frame const>(&frame, 1), wakes);
    if (sticky) last_ = std::move(frame);
  }
  wakes.tell();
}

void EventHub::publish(std::span<Frame const> frames) {
  if (frames.empty()) return;
  Wakes wakes;
  {
    std::lock_guard lock(mutex_);
    if (!subscribers_.empty()) fanOutLocked(frames, wakes);
  }
  wakes.tell();
}

std::size_t EventHub::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

std::shared_ptr<Subscription> EventHub::subscribe(std::function<void()> notify) {
  std::shared_ptr<Subscription> s;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // A stream that has ended frees its place now rather than at the next
    // publish, so a page reconnecting to a quiet hub is not turned away.
    std::erase_if(subscribers_, [](std::shared_ptr<Subscription> const& s) { return s->hasLeft(); });
    count_.store(subscribers_.size(), std::memory_order_relaxed);
    if (subscribers_.size() >= maxSubscribers) return nullptr;
    s = std::make_shared<Subscription>(capacity_, std::move(notify));
    if (last_) wake = s->offer(std::span<Frame const>(&last_, 1)).wake;
    subscribers_.push_back(s);
    count_.store(subscribers_.size(), std::memory_order_relaxed);
  }
  if (wake) s->wakeReader();
  return s;
}

// ---- Gift pictures and live events ------------------------------------------------------

namespace {

// A replaced or stopped connection may still deliver a few late events; false for those.
bool intakeLiveEvent(std::atomic<std::uint64_t> const& currentSession, gifts::GiftImageMap& images,
                     std::uint64_t session, std::optional<GiftPicture> const& picture) {
  if (session != currentSession.load()) return false;
  if (picture) images.set(picture->giftId, std::string(picture->url));
  return true;
}

}  // namespace

void publishLiveEvent(EventHub& studio, std::atomic<std::uint64_t> const& currentSession, gifts::GiftImageMap& images,
                      std::uint64_t session, std::string_view eventJson, std::optional<GiftPicture> picture) {
  if (!intakeLiveEvent(currentSession, images, session, picture)) return;
  // The gift map's lock is released above, before the hub's is taken.
  if (!studio.hasSubscribers()) return;
  Frame frame = liveEventFrame(session, eventJson);
  studio.publish(std::span<Frame const>(&frame, 1));
}

void LiveBatch::add(std::uint64_t session, std::string_view eventJson, std::optional<GiftPicture> picture) {
  if (!held_) return publishLiveEvent(studio_, current_, images_, session, eventJson, picture);
  if (!intakeLiveEvent(current_, images_, session, picture)) return;
  if (studio_.hasSubscribers()) frames_.push_back(liveEventFrame(session, eventJson));
}

void LiveBatch::release() {
  held_ = false;
  if (frames_.empty()) return;
  studio_.publish(frames_);
  frames_.clear();
}

}  // namespace peldra::server
