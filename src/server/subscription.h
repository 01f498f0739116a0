// Private to the server module: the bounded channel between an EventHub and
// one open event stream.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "server/server.h"

namespace peldra::server {

// The publisher side never waits: offer() fails when the channel is full or
// the stream has gone. The reader sleeps in poll(2) on wakeFd() together with
// its socket, so a peer that hangs up is noticed at once, not at the next write.
class Subscription {
 public:
  explicit Subscription(std::size_t capacity);
  ~Subscription();
  Subscription(Subscription const&) = delete;
  Subscription& operator=(Subscription const&) = delete;

  [[nodiscard]] bool valid() const { return wake_ >= 0; }

  // Publisher side (under the hub's mutex).
  [[nodiscard]] bool offer(Frame const& frame);
  // The hub has removed this subscriber: the stream writes what is queued and ends.
  void drop();

  // Reader side. wakeFd() is readable while frames wait or after drop().
  [[nodiscard]] std::vector<Frame> takeAll();
  [[nodiscard]] bool dropped() const;
  [[nodiscard]] int wakeFd() const { return wake_; }
  // The stream has ended; the hub removes it at its next publish or subscribe.
  void leave();
  [[nodiscard]] bool hasLeft() const;

 private:
  void signalLocked();

  std::size_t const capacity_;
  int const wake_;  // eventfd
  mutable std::mutex mutex_;  // guards everything below
  std::deque<Frame> queue_;
  bool dropped_ = false;
  bool left_ = false;
};

}  // namespace peldra::server
