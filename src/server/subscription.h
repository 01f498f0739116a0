// Private to the server module: the bounded channel between an EventHub and
// one open event stream.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/socket.h"
#include "server/server.h"

namespace peldra::server {

// The publisher side never waits: offer() fails when the channel is full or
// the stream has gone. The reader sleeps on wake() together with its socket
// (platform::watchPeer), so a peer that hangs up is noticed at once, not at the next write.
class Subscription {
 public:
  explicit Subscription(std::size_t capacity);
  ~Subscription();
  Subscription(Subscription const&) = delete;
  Subscription& operator=(Subscription const&) = delete;

  [[nodiscard]] bool valid() const { return wake_.valid(); }

  // Publisher side (under the hub's mutex).
  [[nodiscard]] bool offer(Frame const& frame);
  // The hub has removed this subscriber: the stream writes what is queued and ends.
  void drop();

  // Reader side. wake() is raised while frames wait or after drop().
  [[nodiscard]] std::vector<Frame> takeAll();
  [[nodiscard]] bool dropped() const;
  [[nodiscard]] platform::WakeHandle const& wake() const { return wake_; }
  // The stream has ended; the hub removes it at its next publish or subscribe.
  void leave();
  [[nodiscard]] bool hasLeft() const;

 private:
  void signalLocked();

  std::size_t const capacity_;
  platform::WakeHandle wake_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<Frame> queue_;
  bool dropped_ = false;
  bool left_ = false;
};

}  // namespace peldra::server
