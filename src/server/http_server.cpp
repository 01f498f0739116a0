// The head threads: one accepts, and each reads the request heads of the
// connections given to it, answers what it can answer alone (400 for a
// malformed head, 503 when every handler slot is taken) and hands each
// complete head to a handler thread of its own. Idle keep-alive connections,
// slow heads and the unread bodies of answered requests wait here, so they
// never hold a handler slot.

#include <algorithm>
#include <array>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/connection.h"
#include "server/subscription.h"

namespace peldra::server {

using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Bytes taken in one read while a keep-alive connection waits for its next head.
constexpr std::size_t idleReadBytes = 4096;
// After a refusal, what the peer still sends is read and dropped for a while
// before closing, so that the answer is not lost to a reset.
constexpr auto lingerDeadline = 2s;
constexpr std::size_t maxLingerBytes = 1024 * 1024;
// A refusal written by a head thread must not wait long on a slow peer.
constexpr auto refusalWriteDeadline = 5s;
// One head thread reads and answers about 50k static requests a second, so
// there is one per core the process may run on; past this many, the
// connections a local studio has are spread thin enough.
constexpr unsigned maxHeadThreads = 16;
// A handler thread's stack, as a Windows thread gets by default. Smaller than
// glibc's 8 MiB default so that freed stacks stay in glibc's cache and new
// threads need no mmap(2).
constexpr std::size_t handlerStackBytes = 1024 * 1024;

// Starts a detached handler thread; false when the system has none to give.
// Platform threads never get the broken-pipe signal, so sending a file to a
// peer that has gone fails with an error instead of ending the process.
bool startThread(std::function<void()> fn) {
  return platform::startThread("http-handler", std::move(fn), {.stackBytes = handlerStackBytes}).has_value();
}

std::string const& refusalText(unsigned status) {
  static std::string const badRequest =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
      "Content-Length: 4\r\nConnection: close\r\n\r\nnull";
  static std::string const unavailable =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
      "Content-Length: 4\r\nConnection: close\r\n\r\nnull";
  return status == 400 ? badRequest : unavailable;
}

bool isParseError(error_code ec) {
  static auto const& httpCategory = make_error_code(http::error::bad_method).category();
  return ec.category() == httpCategory && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A request with Transfer-Encoding is framed only when chunked is its one
// and final coding (RFC 9112 6.1, 6.3); no other coding is served here. Any
// other list leaves the body's length unknown: such a request is refused and
// the connection closed, so its body is never read as the next request.
bool framedTransferEncoding(http::request_header<> const& head) {
  bool any = false;
  unsigned chunked = 0, others = 0;
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    any = true;
    std::string_view list = it->value();
    while (!list.empty()) {
      auto comma = list.find(',');
      auto token = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (token.empty()) continue;
      if (beast::iequals(token, "chunked")) ++chunked;
      else ++others;
    }
  }
  return !any || (chunked == 1 && others == 0);
}

void runHandler(std::shared_ptr<ServerCore> const& core, Job job) {
  asio::io_context ioc{1};
  Connection c(ioc, core, std::move(job));
  Exchange ex(c);
  try {
    core->handler(ex);
  } catch (...) {
    // A handler's fault ends its request, not the server.
  }
  c.finish();
}

// Serves requests until stopped, or until enough others wait without it.
void waitingThreadMain(std::shared_ptr<ServerCore> core) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(core->handoffMutex);
      if (core->waitingThreads >= core->limits.preStartedHandlers) return;
      ++core->waitingThreads;
      core->handoff.wait(lock, [&] { return core->stopped || !core->handoffs.empty(); });
      --core->waitingThreads;
      if (core->handoffs.empty()) return;  // stopped
      job = std::move(core->handoffs.front());
      core->handoffs.pop_front();
    }
    runHandler(core, std::move(job));
  }
}

// The cores this process may run on (a taskset or a container's CPU set
// counts), not every core of the machine.
unsigned usableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

// Every request answered on a loop holds a handler slot, so loops beyond the
// slots could never all be busy: a server for a handful of clients (the
// login callback, the remote deck) keeps a handful of threads.
unsigned headThreadCount(Limits const& limits) {
  return std::clamp(usableCores(), 1u, std::clamp(limits.maxHandlers, 1u, maxHeadThreads));
}

// A thread started by launch() when none was waiting: after its request it
// waits for more like the others, should failed starts have left too few.
void directThreadMain(std::shared_ptr<ServerCore> core, Job job) {
  runHandler(core, std::move(job));
  if (!core->stopped) waitingThreadMain(std::move(core));
}

}  // namespace

// ---- Session: one connection on its head thread --------------------------------------

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& core, tcp::socket s)
      : core_(core), stream_(std::move(s)), linger_(stream_.get_executor()), writeTimer_(stream_.get_executor()) {}

  // ---- Replies on the loop (LoopExchange) ----

  [[nodiscard]] ServerCore& core() { return core_; }
  [[nodiscard]] HeadParser const& parser() const { return *parser_; }

  // As Connection::unreadBody, for a request whose body nobody reads.
  [[nodiscard]] std::optional<std::uint64_t> unreadBody() const {
    if (parser_->is_done()) return 0;
    auto const& h = parser_->get();
    auto expect = h.find(http::field::expect);
    if (expect != h.end() && beast::iequals(expect->value(), "100-continue") && h.version() >= 11) return std::nullopt;
    auto remaining = parser_->content_length_remaining();
    if (!remaining || *remaining > maxDrainBytes) return std::nullopt;
    return *remaining;
  }

  bool keepAlive() {
    if (!keepAlive_) keepAlive_ = !core_.stopped && parser_->keep_alive() && unreadBody().has_value();
    return *keepAlive_;
  }

  // The one reply to the current request; `closeAfter`: the connection ends after it.
  void sendReply(std::string head, std::string_view body, std::shared_ptr<void const> keep,
                 std::shared_ptr<platform::File const> file, std::uint64_t offset, std::uint64_t length,
                 bool closeAfter) {
    ++answered_;
    (void)keepAlive();
    out_.emplace(Out{std::move(head), body, std::move(keep), std::move(file), offset, length, closeAfter});
    core_.loopReplies.fetch_add(1);
    pumpReply();
  }

  // The stream loop takes the connection over, with its handler slot.
  int releaseSocket() {
    ++answered_;
    error_code ec;
    int fd = stream_.socket().release(ec);
    return ec ? -1 : fd;
  }

  [[nodiscard]] unsigned answered() const { return answered_; }

  // Waits for the next head: a fresh connection has the head deadline from
  // its accept; a kept-alive one first waits up to the idle deadline for a
  // byte, then has the head deadline for the rest.
  void readHead(bool fresh) {
    parser_ = std::make_unique<HeadParser>();
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits.maxHeadBytes));
    // Body limits belong to the routes; the head only says how long it is.
    parser_->body_limit(boost::none);
    if (fresh || buffer_.size() > 0) {
      readHeadNow();
      return;
    }
    stream_.expires_after(core_.limits.idleDeadline);
    stream_.async_read_some(buffer_.prepare(idleReadBytes), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return;  // idle too long, or the peer closed: nothing to answer
      self->buffer_.commit(n);
      self->readHeadNow();
    });
  }

  // Called by the handler thread that had the connection, with no operation
  // pending on it; what it starts completes on the connection's head thread.
  void resume(After after, beast::flat_buffer buffer, std::uint64_t skip) {
    if (core_.stopped || after == After::close) return close();
    if (after == After::drainAndClose) return drainAndClose();
    buffer_ = std::move(buffer);
    if (after == After::skipBodyThenReuse) {
      // The whole rest must come within one head deadline.
      stream_.expires_after(core_.limits.headDeadline);
      return skipBody(skip);
    }
    readHead(false);
  }

  void refuse(unsigned status) {
    stream_.expires_after(refusalWriteDeadline);
    asio::async_write(stream_, asio::buffer(refusalText(status)),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return;
                        self->stream_.expires_never();
                        self->drainAndClose();
                      });
  }

 private:
  // Drops `remaining` body bytes, those already read first, then waits for the next head.
  void skipBody(std::uint64_t remaining) {
    auto const buffered = std::min<std::uint64_t>(remaining, buffer_.size());
    buffer_.consume(static_cast<std::size_t>(buffered));
    remaining -= buffered;
    if (remaining == 0) {
      stream_.expires_never();
      return readHead(false);
    }
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, scratch_.size()));
    stream_.async_read_some(asio::buffer(scratch_.data(), want),
                            [self = shared_from_this(), remaining](error_code ec, std::size_t n) {
                              if (ec) return self->close();  // too slow, or gone
                              self->skipBody(remaining - n);
                            });
  }

  void readHeadNow() {
    stream_.expires_after(core_.limits.headDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(error_code ec) {
    if (ec) {
      // A time-out or a peer gone mid-head gets no answer; a head that
      // cannot be parsed gets 400.
      if (isParseError(ec)) refuse(400);
      return;
    }
    stream_.expires_never();
    if (core_.stopped) return close();
    if (!framedTransferEncoding(parser_->get().base())) return refuse(400);
    // Several head threads take slots at once: the check and the take are one step.
    unsigned inUse = core_.running.load();
    do {
      if (inUse >= core_.limits.maxHandlers) return refuse(503);
    } while (!core_.running.compare_exchange_weak(inUse, inUse + 1));
    if (core_.onLoop) {
      auto const before = answered_;
      LoopExchange lx(*this);
      bool done = false;
      try {
        done = core_.onLoop(lx);
      } catch (...) {
        done = answered_ != before;  // a route's fault ends its request, not the server
      }
      if (done) {
        if (answered_ == before) lx.replyNull(404);
        return;
      }
      keepAlive_.reset();
    }
    Job job;
    job.session = shared_from_this();
    job.fd = stream_.socket().native_handle();
    job.buffer = std::move(buffer_);
    job.parser = std::move(parser_);
    if (core_.launch(job)) return;
    // No thread to be had: refused like a request beyond the limit.
    core_.running.fetch_sub(1);
    buffer_ = std::move(job.buffer);
    refuse(503);
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  struct Out {
    std::string head;
    std::string_view body;
    std::shared_ptr<void const> keep;  // holds `body`
    std::shared_ptr<platform::File const> file;
    std::uint64_t fileAt = 0, fileLeft = 0;
    bool closeAfter = false;
    std::size_t headAt = 0, bodyAt = 0;
  };

  // Sends what the socket takes now; the rest when it is writable again.
  void pumpReply() {
    auto& o = *out_;
    int const fd = stream_.socket().native_handle();
    for (;;) {
      if (o.headAt < o.head.size() || o.bodyAt < o.body.size()) {
        std::array<platform::SendPart, 2> parts{};
        std::size_t n = 0;
        if (o.headAt < o.head.size()) parts[n++] = {o.head.data() + o.headAt, o.head.size() - o.headAt};
        if (o.bodyAt < o.body.size()) parts[n++] = {o.body.data() + o.bodyAt, o.body.size() - o.bodyAt};
        // A file after the head: the head may wait to share a segment with it.
        auto sent = platform::sendNow(fd, std::span<platform::SendPart const>(parts.data(), n), o.fileLeft > 0);
        if (!sent) return replyFailed();
        std::size_t took = *sent;
        auto const fromHead = std::min(took, o.head.size() - o.headAt);
        o.headAt += fromHead;
        o.bodyAt += took - fromHead;
        if (o.headAt < o.head.size() || o.bodyAt < o.body.size()) return waitWritable();
        continue;
      }
      if (o.fileLeft > 0) {
        auto sent = platform::sendFileNow(fd, *o.file, o.fileAt, o.fileLeft);
        // A file that shrank since it was measured cannot keep the promised length.
        if (!sent) return replyFailed();
        o.fileAt += *sent;
        o.fileLeft -= *sent;
        if (o.fileLeft > 0) return waitWritable();
      }
      return replyDone();
    }
  }

  void waitWritable() {
    auto const gen = ++writeWait_;
    writeTimer_.expires_after(core_.limits.ioDeadline);
    writeTimer_.async_wait([self = shared_from_this(), gen](error_code e) {
      if (e || gen != self->writeWait_) return;
      ++self->writeWait_;  // the peer is stuck
      error_code ignored;
      self->stream_.socket().cancel(ignored);
      self->replyFailed();
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this(), gen](error_code e) {
      if (gen != self->writeWait_) return;
      self->writeTimer_.cancel();
      if (e) return self->replyFailed();
      self->pumpReply();
    });
  }

  // As Connection::finish after a reply that went out whole.
  void replyDone() {
    bool const keep = keepAlive() && !out_->closeAfter;
    out_.reset();
    keepAlive_.reset();
    core_.loopReplies.fetch_sub(1);
    core_.running.fetch_sub(1);
    if (core_.stopped) return close();
    if (!keep) return drainAndClose();
    auto const unread = unreadBody().value_or(0);
    if (unread == 0) return readHead(false);
    stream_.expires_after(core_.limits.headDeadline);
    skipBody(unread);
  }

  // Nothing more can be sent: the connection closes.
  void replyFailed() {
    out_.reset();
    keepAlive_.reset();
    core_.loopReplies.fetch_sub(1);
    core_.running.fetch_sub(1);
    close();
  }

  // Shuts our side, then reads and drops what the peer still sends for a
  // while, so that a reply it has not read yet is not lost to a reset.
  void drainAndClose() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    linger_.expires_after(lingerDeadline);
    linger_.async_wait([self = shared_from_this()](error_code e) {
      if (!e) self->close();
    });
    drainSome();
  }

  void drainSome() {
    stream_.socket().async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > maxLingerBytes) {
        self->linger_.cancel();
        self->close();
        return;
      }
      self->drainSome();
    });
  }

  ServerCore& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::unique_ptr<HeadParser> parser_;
  asio::steady_timer linger_;
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;

  // The current request's reply on the loop.
  asio::steady_timer writeTimer_;
  std::optional<Out> out_;
  std::optional<bool> keepAlive_;  // decided with the first reply head
  std::uint64_t writeWait_ = 0;
  unsigned answered_ = 0;  // requests answered on the loop
};

// ---- LoopExchange -------------------------------------------------------------------

http::request_header<> const& LoopExchange::head() const { return s_.parser().get().base(); }

std::optional<std::string_view> LoopExchange::header(std::string_view name) const {
  auto it = head().find(name);
  if (it == head().end()) return std::nullopt;
  return it->value();
}

bool LoopExchange::keepAlive() { return s_.keepAlive(); }

Limits const& LoopExchange::limits() const { return s_.core().limits; }

bool LoopExchange::replied() const { return s_.answered() > 0; }

void LoopExchange::send(std::string head, std::string_view body, std::shared_ptr<void const> keep) {
  s_.sendReply(std::move(head), body, std::move(keep), nullptr, 0, 0, false);
}

void LoopExchange::sendFile(std::string head, std::shared_ptr<platform::File const> file, std::uint64_t offset,
                            std::uint64_t length) {
  s_.sendReply(std::move(head), {}, nullptr, std::move(file), offset, length, false);
}

void LoopExchange::replyNull(unsigned status) {
  std::string out;
  out.reserve(160);
  appendStatusLine(out, status);
  out.append("Content-Type: application/json\r\nCache-Control: no-store\r\n");
  appendHeadEnd(out, 4, keepAlive(), version());
  if (!isHead()) out.append("null");
  send(std::move(out));
}

void LoopExchange::openStream(EventHub& hub, Role role, std::atomic<std::uint64_t>* overlayStreams,
                              std::chrono::milliseconds keepInterval) {
  if (isHead()) {
    // The head alone, and nothing held open; a full hub still refuses.
    auto sub = hub.subscribe();
    if (!sub) return replyNull(503);
    sub->leave();
    s_.sendReply(std::string(streamHead), {}, nullptr, nullptr, 0, 0, true);
    return;
  }
  auto& core = s_.core();
  if (!server::openStream(*core.streams, core.shared_from_this(), hub, role, overlayStreams, keepInterval,
                          [this] { return s_.releaseSocket(); }))
    replyNull(503);
}

// ---- ServerCore ------------------------------------------------------------------

void ServerCore::startWaitingThread() {
  if (stopped) return;
  // On failure fewer threads wait; launch() starts them itself when none is left.
  (void)startThread([core = shared_from_this()] { waitingThreadMain(core); });
}

bool ServerCore::launch(Job& j) {
  bool handedOff = false;
  {
    std::lock_guard lock(handoffMutex);
    if (waitingThreads > handoffs.size()) {
      handoffs.push_back(std::move(j));
      handedOff = true;
    }
  }
  // Woken after the unlock, the thread does not block again on the mutex.
  if (handedOff) {
    handoff.notify_one();
    return true;
  }
  auto job = std::make_shared<Job>(std::move(j));
  if (startThread([core = shared_from_this(), job] { directThreadMain(core, std::move(*job)); })) return true;
  j = std::move(*job);
  return false;
}

void ServerCore::handBack(std::shared_ptr<Session> session, After after, beast::flat_buffer buffer,
                          std::uint64_t skip) {
  handingBack.fetch_add(1);
  // The slot is free before the connection's next head can be read.
  running.fetch_sub(1);
  // The next read is started from here, on the connection's head
  // io_context (its completion runs there): no round trip through the head
  // thread's queue, which would cost a wake-up of its own on every request.
  session->resume(after, std::move(buffer), skip);
  session.reset();
  handingBack.fetch_sub(1);
}

// ---- HttpServer ------------------------------------------------------------------

struct HttpServer::Impl {
  // Each head io_context is run by one thread of its own, so a connection's
  // handlers never run concurrently and need no strand. The acceptor is on
  // the first; accepted connections are dealt out in turn.
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(Limits const& limits) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (unsigned i = headThreadCount(limits); i > 0; --i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }

  explicit Impl(Limits const& limits) : contexts(makeContexts(limits)) {}

  std::shared_ptr<ServerCore> core;
  // Before the acceptor and the timer, so that they go first.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  tcp::acceptor acceptor{*contexts.front()};
  asio::steady_timer retry{*contexts.front()};
  std::vector<platform::Thread> threads;
  std::size_t nextContext = 0;  // only on the accepting thread
  std::uint16_t port = 0;

  void acceptNext() {
    auto& target = *contexts[nextContext];
    nextContext = (nextContext + 1) % contexts.size();
    acceptor.async_accept(target, [this, &target](error_code ec, tcp::socket s) {
      if (ec) {
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
        // Out of descriptors or memory for a moment: pause instead of spinning.
        retry.expires_after(50ms);
        retry.async_wait([this](error_code e) {
          if (!e) acceptNext();
        });
        return;
      }
      error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      // The first read starts on the connection's own head thread.
      asio::post(target, [session = std::make_shared<Session>(*core, std::move(s))] { session->readHead(true); });
      acceptNext();
    });
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::start(Listener listener, Handler handler, Limits limits) {
  return start(std::move(listener), Service{{}, std::move(handler)}, limits);
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(Listener listener, Service service, Limits limits) {
  auto impl = std::make_unique<Impl>(limits);
  impl->core = std::make_shared<ServerCore>();
  impl->core->handler = std::move(service.handler);
  impl->core->onLoop = std::move(service.onLoop);
  impl->core->limits = limits;
  impl->port = listener.port();
  if (impl->core->onLoop) {
    auto streams = startStreamLoop();
    if (!streams) return std::unexpected(streams.error());
    impl->core->streams = std::move(*streams);
  }

  error_code ec;
  int fd = listener.releaseFd();
  impl->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    platform::closeSocket(fd);
    return std::unexpected(ec.message());
  }
  impl->acceptNext();
  for (auto& ioc : impl->contexts) {
    // The first head thread also accepts.
    auto thread = platform::startThread(impl->threads.empty() ? "http-accept" : "http-head", [&ioc = *ioc] {
      // A head thread with no connection yet keeps running until stopped.
      auto work = asio::make_work_guard(ioc);
      ioc.run();
    });
    if (!thread) {
      // The destructor stops and joins the threads already started.
      HttpServer partial(std::move(impl));
      return std::unexpected(thread.error());
    }
    impl->threads.push_back(std::move(*thread));
  }
  for (unsigned i = 0; i < limits.preStartedHandlers; ++i) impl->core->startWaitingThread();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  auto& core = *impl_->core;
  {
    // Under the lock, so that no waiting thread misses the change.
    std::lock_guard lock(core.handoffMutex);
    core.stopped = true;
  }
  core.handoff.notify_all();
  for (auto& ioc : impl_->contexts) ioc->stop();
  for (auto& t : impl_->threads) t.join();
  error_code ignored;
  impl_->acceptor.close(ignored);
  if (core.streams) stopStreamLoop(*core.streams);
  {
    // Wake every handler blocked on its peer; each one then returns promptly.
    std::lock_guard lock(core.activeMutex);
    for (int fd : core.active) platform::shutdownSocket(fd);
  }
  // The io_context (and every Session) goes only after the last handler
  // has let go of its connection.
  // (The head threads are gone: replies left on their loops change no more.)
  while (core.running.load() > core.loopReplies.load() || core.handingBack.load() > 0)
    std::this_thread::sleep_for(1ms);
  // Streams hold the core; the loop and what waits in it go now.
  core.streams.reset();
}

std::uint16_t HttpServer::port() const { return impl_->port; }

unsigned HttpServer::runningHandlers() const { return impl_->core->running.load(); }

}  // namespace peldra::server
