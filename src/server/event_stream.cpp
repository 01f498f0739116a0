// GET /<key>/events: server-sent event streams, served from one event loop
// ("http-streams") with non-blocking writes. A publish writes what each idle
// stream's channel holds at once, on the publisher's thread, in one gathered
// write: no hand-over, no wake-up of the loop. What the socket does not take
// at once, and everything else (waiting until the socket is writable, keep
// comments, the peer's hang-up, the end), happens on the loop. A stream holds
// its handler slot while open, but no thread.

#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/connection.h"
#include "server/subscription.h"

namespace peldra::server {

using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view keepComment = ": keep\n\n";
// After a stream ends on its own, what the peer still sends is read and
// dropped for a while, so that the last frames are not lost to a reset.
constexpr auto lingerDeadline = 2s;
constexpr std::size_t maxLingerBytes = 1024 * 1024;
// One gathered write takes at most this many buffers (IOV_MAX is 1024); a
// longer backlog leaves in several.
constexpr std::size_t maxGatheredParts = 512;

Frame const& keepFrame() {
  static Frame const f = std::make_shared<std::string const>(keepComment);
  return f;
}

}  // namespace

class StreamConn;

struct StreamLoop {
  asio::io_context ioc{1};
  std::optional<platform::Thread> thread;

  // Open streams; only on the loop's thread (or after it has stopped).
  std::unordered_set<std::shared_ptr<StreamConn>> open;
};

// Who owns what: the socket's asynchronous operations, the timers, `open`
// and the linger state belong to the loop's thread; the write state below
// mutex_ is shared with publishers, who write on their own threads while the
// stream is idle. Lock order: mutex_, then the channel's lock; the hub's lock
// is never held together with mutex_.
class StreamConn : public std::enable_shared_from_this<StreamConn> {
 public:
  StreamConn(StreamLoop& loop, std::shared_ptr<ServerCore> core, Role role, std::atomic<std::uint64_t>* overlayStreams,
             std::chrono::milliseconds keepInterval)
      : loop_(loop),
        core_(std::move(core)),
        socket_(loop.ioc),
        writeTimer_(loop.ioc),
        keepTimer_(loop.ioc),
        lingerTimer_(loop.ioc),
        count_(role == Role::overlay ? overlayStreams : nullptr),
        keepInterval_(keepInterval) {}

  std::function<void()> notifier() {
    return [self = weak_from_this()] {
      if (auto s = self.lock()) s->publisherPump();
    };
  }

  // On the loop's thread: the response head goes first, then whatever the channel holds.
  void start(int fd, std::shared_ptr<Subscription> sub) {
    std::lock_guard lock(mutex_);
    sub_ = std::move(sub);
    error_code ec;
    socket_.assign(tcp::v4(), fd, ec);
    if (ec) {
      platform::closeSocket(fd);
      return endLocked(false);
    }
    loop_.open.insert(shared_from_this());
    started_ = true;
    writing_.push_back(openingFrame());
    lastWrite_ = Clock::now();
    watchPeer();
    armKeep();
    pumpLocked(true);
  }

  void stop() {
    std::lock_guard lock(mutex_);
    endLocked(false);
  }

 private:
  // On a publisher's thread, with no hub or channel lock held: frames wait in
  // the channel. A stream that is not idle is left to the loop, which takes
  // them when its own write or wait is over.
  void publisherPump() {
    std::lock_guard lock(mutex_);
    pumpLocked(false);
  }

  // Writes what is queued, as long as the socket takes it. Off the loop's
  // thread (`onLoop` false), whatever needs the loop is handed to it, and
  // waitingWrite_ keeps other writers away meanwhile.
  void pumpLocked(bool onLoop) {
    while (started_ && !ended_ && !waitingWrite_) {
      if (writing_.empty()) {
        sub_->takeAll(writing_);
        if (writing_.empty()) {
          // Dropped for falling behind: the queue is written, the stream ends.
          if (sub_->dropped()) onLoopThread(onLoop, [](StreamConn& s) { s.endLocked(true); });
          return;
        }
        sentInFirst_ = 0;
      }
      auto took = writeSome();
      if (!took) return onLoopThread(onLoop, [](StreamConn& s) { s.endLocked(false); });
      if (!*took) return onLoopThread(onLoop, [](StreamConn& s) { s.waitWritable(); });
    }
  }

  // Runs `step` (with mutex_ held) now when on the loop's thread, else posts it there.
  template <class Step>
  void onLoopThread(bool onLoop, Step step) {
    waitingWrite_ = true;
    if (onLoop) return step(*this);
    asio::post(loop_.ioc, [self = shared_from_this(), step] {
      std::lock_guard lock(self->mutex_);
      if (!self->ended_) step(*self);
    });
  }

  // On the loop's thread, under mutex_. Ends the stream; `gracefully`: the
  // peer is still there and gets a clean end.
  void endLocked(bool gracefully) {
    if (ended_) return;
    ended_ = true;
    if (sub_) sub_->leave();
    if (counted_) count_->fetch_sub(1);
    counted_ = false;
    // The slot is free as soon as the stream is over.
    core_->running.fetch_sub(1);
    error_code ignored;
    writeTimer_.cancel();
    keepTimer_.cancel();
    if (gracefully && socket_.is_open()) {
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      lingering_ = true;
      lingerTimer_.expires_after(lingerDeadline);
      lingerTimer_.async_wait([self = shared_from_this()](error_code e) {
        std::lock_guard lock(self->mutex_);
        if (!e) self->closeLocked();
      });
      // The peer watch already reads; it closes at the peer's end.
    } else {
      closeLocked();
    }
    if (started_) loop_.open.erase(shared_from_this());
  }

  void closeLocked() {
    error_code ignored;
    lingerTimer_.cancel();
    if (socket_.is_open()) {
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
  }

  Frame openingFrame() const {
    static Frame const f = std::make_shared<std::string const>(std::string(streamHead).append(": ok\n\n"));
    return f;
  }

  // One gathered write from writing_: whether the socket took all it was
  // given; nullopt once the connection has failed.
  std::optional<bool> writeSome() {
    std::array<platform::SendPart, maxGatheredParts> parts;
    std::size_t n = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < writing_.size() && n < parts.size(); ++i, ++n) {
      std::string_view bytes = *writing_[i];
      if (i == 0) bytes.remove_prefix(sentInFirst_);
      parts[n] = platform::SendPart{bytes.data(), bytes.size()};
      total += bytes.size();
    }
    auto sent = platform::sendNow(socket_.native_handle(), std::span<platform::SendPart const>(parts.data(), n), false);
    if (!sent) return std::nullopt;
    std::size_t left = *sent;
    if (left > 0) lastWrite_ = Clock::now();
    // Drop the frames that went whole; remember how far the next one got.
    std::size_t whole = 0;
    std::size_t firstLeft = writing_.front()->size() - sentInFirst_;
    while (whole < n && left >= firstLeft) {
      left -= firstLeft;
      ++whole;
      sentInFirst_ = 0;
      firstLeft = whole < n ? writing_[whole]->size() : 0;
    }
    if (whole > 0 && !headSent_) {
      headSent_ = true;
      // Counted once the response head has gone out.
      if (count_) {
        count_->fetch_add(1);
        counted_ = true;
      }
    }
    writing_.erase(writing_.begin(), writing_.begin() + static_cast<std::ptrdiff_t>(whole));
    if (!writing_.empty()) sentInFirst_ += left;
    return *sent == total;
  }

  // On the loop's thread, under mutex_, with waitingWrite_ set: the send
  // buffer is full, and the peer has until the write deadline to take more.
  void waitWritable() {
    auto gen = ++writeWait_;
    writeTimer_.expires_after(core_->limits.ioDeadline);
    writeTimer_.async_wait([self = shared_from_this(), gen](error_code e) {
      std::lock_guard lock(self->mutex_);
      if (e || self->ended_ || gen != self->writeWait_) return;
      self->endLocked(false);  // stuck
    });
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), gen](error_code e) {
      std::lock_guard lock(self->mutex_);
      if (self->ended_ || gen != self->writeWait_) return;
      self->waitingWrite_ = false;
      self->writeTimer_.cancel();
      if (e) return self->endLocked(false);
      self->pumpLocked(true);
    });
  }

  // Reads and drops what the peer sends; its hang-up ends the stream at once.
  void watchPeer() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code e, std::size_t n) {
      std::lock_guard lock(self->mutex_);
      if (self->lingering_) {
        self->lingered_ += n;
        if (e || self->lingered_ > maxLingerBytes) return self->closeLocked();
        return self->watchPeer();
      }
      if (self->ended_) return;
      if (e) return self->endLocked(false);
      self->watchPeer();
    });
  }

  // A stream that has written nothing for the keep interval writes a comment,
  // which also finds dead peers. The timer is not moved on every write: when
  // it fires early it waits out the rest.
  void armKeep() {
    keepTimer_.expires_at(lastWrite_ + keepInterval_);
    keepTimer_.async_wait([self = shared_from_this()](error_code e) {
      std::lock_guard lock(self->mutex_);
      if (e || self->ended_) return;
      if (Clock::now() - self->lastWrite_ >= self->keepInterval_ && self->writing_.empty() && !self->waitingWrite_) {
        self->writing_.push_back(keepFrame());
        self->sentInFirst_ = 0;
        self->lastWrite_ = Clock::now();
        self->pumpLocked(true);
      }
      if (!self->ended_) self->armKeep();
    });
  }

  StreamLoop& loop_;
  std::shared_ptr<ServerCore> core_;
  tcp::socket socket_;
  asio::steady_timer writeTimer_, keepTimer_, lingerTimer_;
  std::atomic<std::uint64_t>* count_;
  std::chrono::milliseconds const keepInterval_;

  std::mutex mutex_;  // guards everything below, and the socket's closing
  std::shared_ptr<Subscription> sub_;
  std::vector<Frame> writing_;  // taken from the channel, not yet all written
  std::size_t sentInFirst_ = 0;  // bytes of writing_.front() already written
  Clock::time_point lastWrite_{};
  std::uint64_t writeWait_ = 0;
  // waitingWrite_: the socket is full, or the loop has been handed the next step.
  bool started_ = false, ended_ = false, waitingWrite_ = false, headSent_ = false, counted_ = false;
  bool lingering_ = false;
  std::size_t lingered_ = 0;
  std::array<char, 4096> scratch_{};
};

// ---- The loop -----------------------------------------------------------------------

Result<std::shared_ptr<StreamLoop>> startStreamLoop() {
  auto loop = std::make_shared<StreamLoop>();
  auto t = platform::startThread("http-streams", [l = loop.get()] {
    auto work = asio::make_work_guard(l->ioc);
    l->ioc.run();
  });
  if (!t) return std::unexpected(t.error());
  loop->thread.emplace(std::move(*t));
  return loop;
}

void stopStreamLoop(StreamLoop& loop) {
  loop.ioc.stop();
  if (loop.thread) loop.thread->join();
  loop.thread.reset();
  // The loop's thread is gone: what it owned is ours now. Streams still being
  // handed over start first, so that they end (and give back their slots) with the rest.
  loop.ioc.restart();
  loop.ioc.poll();
  auto open = std::move(loop.open);
  for (auto const& s : open) s->stop();
  loop.ioc.restart();
  loop.ioc.poll();
}

bool openStream(StreamLoop& loop, std::shared_ptr<ServerCore> const& core, EventHub& hub, Role role,
                std::atomic<std::uint64_t>* overlayStreams, std::chrono::milliseconds keepInterval,
                std::function<int()> const& takeSocket) {
  auto stream = std::make_shared<StreamConn>(loop, core, role, overlayStreams, keepInterval);
  auto sub = hub.subscribe(stream->notifier());
  if (!sub) return false;
  int fd = takeSocket();
  asio::post(loop.ioc, [stream, fd, sub = std::move(sub)]() mutable { stream->start(fd, std::move(sub)); });
  return true;
}

}  // namespace peldra::server
