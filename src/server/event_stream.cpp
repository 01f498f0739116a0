// GET /<key>/events: server-sent event streams, all served from one event
// loop ("http-streams") with non-blocking writes. A publish marks each stream
// whose channel stopped being empty as ready and wakes the loop once; the
// loop then writes everything each ready stream has queued in one gathered
// write. A stream holds its handler slot while open, but no thread.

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

  std::mutex readyMutex;  // guards the three below
  std::vector<std::weak_ptr<StreamConn>> ready;
  bool drainPosted = false;
  bool stopped = false;

  // Open streams; only on the loop's thread (or after it has stopped).
  std::unordered_set<std::shared_ptr<StreamConn>> open;

  // From a publisher, under the stream's channel lock.
  void markReady(std::weak_ptr<StreamConn> s) {
    std::lock_guard lock(readyMutex);
    if (stopped) return;
    ready.push_back(std::move(s));
    if (drainPosted) return;
    drainPosted = true;
    asio::post(ioc, [this] { drain(); });
  }

  void drain();
};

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
    return [&loop = loop_, self = weak_from_this()] { loop.markReady(self); };
  }

  // On the loop's thread: the response head goes first, then whatever the channel holds.
  void start(int fd, std::shared_ptr<Subscription> sub) {
    sub_ = std::move(sub);
    error_code ec;
    socket_.assign(tcp::v4(), fd, ec);
    if (ec) {
      platform::closeSocket(fd);
      return end(false);
    }
    loop_.open.insert(shared_from_this());
    started_ = true;
    writing_.push_back(openingFrame());
    lastWrite_ = Clock::now();
    watchPeer();
    armKeep();
    pump();
  }

  // Writes what is queued, as long as the socket takes it.
  void pump() {
    while (started_ && !ended_ && !waitingWrite_) {
      if (writing_.empty()) {
        sub_->takeAll(writing_);
        if (writing_.empty()) {
          // Dropped for falling behind: the queue is written, the stream ends.
          if (sub_->dropped()) end(true);
          return;
        }
        sentInFirst_ = 0;
      }
      auto took = writeSome();
      if (!took) return end(false);
      if (!*took) return waitWritable();
    }
  }

  // Ends the stream; `gracefully`: the peer is still there and gets a clean end.
  void end(bool gracefully) {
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
        if (!e) self->close();
      });
      // The peer watch already reads; it closes at the peer's end.
    } else {
      close();
    }
    if (started_) loop_.open.erase(shared_from_this());
  }

  void close() {
    error_code ignored;
    lingerTimer_.cancel();
    if (socket_.is_open()) {
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
  }

  void stop() {
    end(false);
  }

 private:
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

  // The send buffer is full: the peer has until the write deadline to take more.
  void waitWritable() {
    waitingWrite_ = true;
    auto gen = ++writeWait_;
    writeTimer_.expires_after(core_->limits.ioDeadline);
    writeTimer_.async_wait([self = shared_from_this(), gen](error_code e) {
      if (e || self->ended_ || gen != self->writeWait_) return;
      self->end(false);  // stuck
    });
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), gen](error_code e) {
      if (self->ended_ || gen != self->writeWait_) return;
      self->waitingWrite_ = false;
      self->writeTimer_.cancel();
      if (e) return self->end(false);
      self->pump();
    });
  }

  // Reads and drops what the peer sends; its hang-up ends the stream at once.
  void watchPeer() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code e, std::size_t n) {
      if (self->lingering_) {
        self->lingered_ += n;
        if (e || self->lingered_ > maxLingerBytes) return self->close();
        return self->watchPeer();
      }
      if (self->ended_) return;
      if (e) return self->end(false);
      self->watchPeer();
    });
  }

  // A stream that has written nothing for the keep interval writes a comment,
  // which also finds dead peers. The timer is not moved on every write: when
  // it fires early it waits out the rest.
  void armKeep() {
    keepTimer_.expires_at(lastWrite_ + keepInterval_);
    keepTimer_.async_wait([self = shared_from_this()](error_code e) {
      if (e || self->ended_) return;
      if (Clock::now() - self->lastWrite_ >= self->keepInterval_ && self->writing_.empty() && !self->waitingWrite_) {
        self->writing_.push_back(keepFrame());
        self->sentInFirst_ = 0;
        self->lastWrite_ = Clock::now();
        self->pump();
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
  std::shared_ptr<Subscription> sub_;

  std::vector<Frame> writing_;  // taken from the channel, not yet all written
  std::size_t sentInFirst_ = 0;  // bytes of writing_.front() already written
  Clock::time_point lastWrite_{};
  std::uint64_t writeWait_ = 0;
  bool started_ = false, ended_ = false, waitingWrite_ = false, headSent_ = false, counted_ = false;
  bool lingering_ = false;
  std::size_t lingered_ = 0;
  std::array<char, 4096> scratch_{};
};

void StreamLoop::drain() {
  std::vector<std::weak_ptr<StreamConn>> now;
  {
    std::lock_guard lock(readyMutex);
    now.swap(ready);
    drainPosted = false;
  }
  for (auto const& w : now)
    if (auto s = w.lock()) s->pump();
}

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
  {
    std::lock_guard lock(loop.readyMutex);
    loop.stopped = true;
  }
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
