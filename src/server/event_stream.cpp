// GET /<key>/events: a server-sent event stream fed by one hub. The stream
// keeps its handler thread (and slot) while open, so it watches its socket as
// well as its channel: a peer that hangs up ends it at once.


#include "server/connection.h"
#include "server/subscription.h"

namespace peldra::server {

namespace {

constexpr std::string_view streamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
constexpr std::string_view firstComment = ": ok\n\n";
constexpr std::string_view keepComment = ": keep\n\n";

struct Leave {
  Subscription& s;
  ~Leave() { s.leave(); }
};

struct CountOpen {
  std::atomic<std::uint64_t>* count;
  explicit CountOpen(std::atomic<std::uint64_t>* c) : count(c) {
    if (count) count->fetch_add(1);
  }
  ~CountOpen() {
    if (count) count->fetch_sub(1);
  }
};

enum class Wake { frames, keep, closed };

// Sleeps until frames arrive, the keep interval passes, or the peer hangs up.
Wake waitForWork(platform::NativeSocket sock, Subscription& sub, std::chrono::steady_clock::time_point keepAt) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(keepAt - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wake::keep;
    switch (platform::watchPeer(sock, sub.wake(), left + std::chrono::milliseconds(1))) {
      case platform::PeerWait::woken:
        return Wake::frames;
      case platform::PeerWait::closed:
        return Wake::closed;
      case platform::PeerWait::quiet:
        break;  // the loop re-checks the keep deadline
    }
  }
}

// A gathered write takes this many buffers at most in one system call.
constexpr std::size_t maxGatheredFrames = 64;

bool writeFrames(Connection& c, std::vector<Frame> const& frames) {
  if (frames.empty()) return true;
  // Everything queued leaves in one write: a write costs far more than
  // gathering (or, for a long backlog, copying) the frames.
  if (frames.size() > maxGatheredFrames) {
    std::string all;
    std::size_t total = 0;
    for (auto const& f : frames) total += f->size();
    all.reserve(total);
    for (auto const& f : frames) all += *f;
    return c.write(all);
  }
  std::vector<boost::asio::const_buffer> parts;
  parts.reserve(frames.size());
  for (auto const& f : frames) parts.emplace_back(f->data(), f->size());
  return c.write(parts);
}

}  // namespace

void serveEventStream(Exchange& ex, EventHub& hub, Role role, std::atomic<std::uint64_t>* overlayStreams,
                      std::chrono::milliseconds keepInterval) {
  auto sub = hub.subscribe();
  if (!sub) {
    // Written after the hub's lock is released: a stuck peer must not stall publishers.
    ex.replyNull(503);
    return;
  }
  Leave leave{*sub};
  Connection& c = ex.connection();

  if (ex.isHead()) {
    (void)ex.writeRaw(streamHead);
    return;
  }
  std::string first(streamHead);
  first.append(firstComment);
  if (!ex.writeRaw(first)) return;
  CountOpen counted(role == Role::overlay ? overlayStreams : nullptr);

  platform::NativeSocket const sock = c.nativeFd();
  auto keepAt = std::chrono::steady_clock::now() + keepInterval;
  for (;;) {
    auto frames = sub->takeAll();
    if (!frames.empty()) {
      if (!writeFrames(c, frames)) return;
      keepAt = std::chrono::steady_clock::now() + keepInterval;
      continue;  // more may have arrived while writing
    }
    if (sub->dropped()) return;  // too slow: the page reconnects
    switch (waitForWork(sock, *sub, keepAt)) {
      case Wake::frames:
        break;
      case Wake::keep:
        if (!c.write(keepComment)) return;
        keepAt = std::chrono::steady_clock::now() + keepInterval;
        break;
      case Wake::closed:
        return;
    }
  }
}

}  // namespace peldra::server
