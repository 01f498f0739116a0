// Private to the server module: the bounded channel between an EventHub and
// one open event stream.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "server/server.h"

namespace peldra::server {

// The publisher side never waits for the reader: offer() fails when the
// channel is full or the stream has gone. The reader is told through `notify`
// when the channel stops being empty and when the hub drops it: one call per
// batch, however many frames it holds. The hub makes that call after it has
// released its own lock and the channel's (wakeReader), so the reader may
// take the frames and write them on the publisher's thread.
class Subscription {
 public:
  explicit Subscription(std::size_t capacity, std::function<void()> notify = {});
  ~Subscription();
  Subscription(Subscription const&) = delete;
  Subscription& operator=(Subscription const&) = delete;

  // Publisher side (under the hub's mutex). Frames are queued in order while
  // there is room.
  struct Offered {
    bool fitted = true;  // false when one did not fit (the hub then drops the channel)
    bool wake = false;   // the channel stopped being empty: tell the reader
  };
  [[nodiscard]] Offered offer(std::span<Frame const> frames);
  // The hub has removed this subscriber: the stream writes what is queued and
  // ends. True when the reader is to be told.
  [[nodiscard]] bool drop();
  // Calls `notify`, with no lock held, unless the stream has ended.
  void wakeReader() const;

  // Reader side: everything queued, oldest first.
  [[nodiscard]] std::vector<Frame> takeAll();
  void takeAll(std::vector<Frame>& into);  // appends
  [[nodiscard]] bool dropped() const;
  // The stream has ended; the hub removes it at its next publish or subscribe.
  // A notification already past wakeReader's check may still arrive after this returns.
  void leave();
  [[nodiscard]] bool hasLeft() const;

 private:
  std::size_t const capacity_;
  std::function<void()> const notify_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<Frame> queue_;
  bool dropped_ = false;
  bool left_ = false;
};

}  // namespace peldra::server
