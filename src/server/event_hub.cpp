#include <algorithm>

#include "server/server.h"
#include "server/subscription.h"

namespace peldra::server {

// ---- Subscription -------------------------------------------------------------------

Subscription::Subscription(std::size_t capacity) : capacity_(capacity) {}

Subscription::~Subscription() = default;

void Subscription::signalLocked() { wake_.raise(); }

bool Subscription::offer(Frame const& frame) {
  std::lock_guard lock(mutex_);
  if (left_ || dropped_ || queue_.size() >= capacity_) return false;
  queue_.push_back(frame);
  // One wake-up per batch: the reader takes everything queued at once.
  if (queue_.size() == 1) signalLocked();
  return true;
}

void Subscription::drop() {
  std::lock_guard lock(mutex_);
  if (dropped_) return;
  dropped_ = true;
  signalLocked();
}

std::vector<Frame> Subscription::takeAll() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return {};
  // The queue was signalled once when it stopped being empty; emptying it
  // clears that signal (a dropped channel stays signalled: its stream ends).
  if (!dropped_) wake_.clear();
  std::vector<Frame> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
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

// ---- EventHub -----------------------------------------------------------------------

void EventHub::publish(json::value const& v, bool sticky) {
  std::lock_guard lock(mutex_);
  if (!sticky && subscribers_.empty()) return;

  auto frame = std::make_shared<std::string>("data: ");
  util::appendJson(*frame, v);
  frame->append("\n\n");
  Frame shared = std::move(frame);

  std::erase_if(subscribers_, [&](std::shared_ptr<Subscription> const& s) {
    if (s->offer(shared)) return false;
    s->drop();
    return true;
  });
  if (sticky) last_ = std::move(shared);
}

std::size_t EventHub::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

std::shared_ptr<Subscription> EventHub::subscribe() {
  std::lock_guard lock(mutex_);
  // A stream that has ended frees its place now rather than at the next
  // publish, so a page reconnecting to a quiet hub is not turned away.
  std::erase_if(subscribers_, [](std::shared_ptr<Subscription> const& s) { return s->hasLeft(); });
  if (subscribers_.size() >= maxSubscribers) return nullptr;
  auto s = std::make_shared<Subscription>(capacity_);
  if (!s->valid()) return nullptr;
  if (last_) (void)s->offer(last_);
  subscribers_.push_back(s);
  return s;
}

// ---- Gift pictures and live events ------------------------------------------------------

void publishLiveEvent(EventHub& studio, std::atomic<std::uint64_t> const& currentSession, gifts::GiftImageMap& images,
                      std::uint64_t session, json::value const& event) {
  // A replaced or stopped connection may still deliver a few late events.
  if (session != currentSession.load()) return;
  if (auto const* obj = event.if_object()) {
    auto const* id = obj->if_contains("giftId");
    auto const* url = obj->if_contains("giftImageUrl");
    if (id && url && url->is_string()) {
      if (auto giftId = util::asUnsigned(*id)) images.set(*giftId, std::string(url->get_string()));
    }
  }
  // The gift map's lock is released above, before the hub's is taken.
  studio.publish(json::object{{"event", event}, {"session", session}});
}

}  // namespace peldra::server
