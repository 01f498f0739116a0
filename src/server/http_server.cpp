// The accept thread: accepts, reads request heads, answers what it can answer
// alone (400 for a malformed head, 503 when every handler slot is taken) and
// hands each complete head to a new handler thread. Idle keep-alive
// connections and slow heads wait here, so they never hold a handler slot.

#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "server/connection.h"

namespace peldra::server {

using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Bytes taken in one read while a keep-alive connection waits for its next head.
constexpr std::size_t idleReadBytes = 4096;
// After a refusal, what the peer still sends is read and dropped for a while
// before closing, so that the refusal is not lost to a reset.
constexpr auto lingerDeadline = 2s;
constexpr std::size_t maxLingerBytes = 1024 * 1024;
// A refusal written by the accept thread must not wait long on a slow peer.
constexpr auto refusalWriteDeadline = 5s;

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

void runHandler(std::shared_ptr<ServerCore> core, Parked p);

// Reads what a refused peer still sends, then closes.
class Linger : public std::enable_shared_from_this<Linger> {
 public:
  explicit Linger(tcp::socket s) : socket_(std::move(s)), timer_(socket_.get_executor()) {}

  void start() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    timer_.expires_after(lingerDeadline);
    timer_.async_wait([self = shared_from_this()](error_code e) {
      if (!e) {
        error_code ignored;
        self->socket_.close(ignored);
      }
    });
    read();
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->total_ += n;
      if (ec || self->total_ > maxLingerBytes) {
        self->timer_.cancel();
        error_code ignored;
        self->socket_.close(ignored);
        return;
      }
      self->read();
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, 16 * 1024> scratch_{};
  std::size_t total_ = 0;
};

void lingerSocket(tcp::socket s) { std::make_shared<Linger>(std::move(s))->start(); }

// One connection on the accept thread, from its first byte to a complete head.
class HeadReader : public std::enable_shared_from_this<HeadReader> {
 public:
  HeadReader(ServerCore& core, tcp::socket s, beast::flat_buffer buffer)
      : core_(core), stream_(std::move(s)), buffer_(std::move(buffer)) {}

  void start(bool fresh) {
    parser_ = std::make_unique<HeadParser>();
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits.maxHeadBytes));
    // Body limits belong to the routes; the head only says how long it is.
    parser_->body_limit(boost::none);
    if (fresh || buffer_.size() > 0) {
      readHead();
    } else {
      waitIdle();
    }
  }

  void refuse(unsigned status) {
    stream_.expires_after(refusalWriteDeadline);
    asio::async_write(stream_, asio::buffer(refusalText(status)),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return;
                        self->stream_.expires_never();
                        lingerSocket(std::move(self->stream_.socket()));
                      });
  }

 private:
  void waitIdle() {
    stream_.expires_after(core_.limits.idleDeadline);
    stream_.async_read_some(buffer_.prepare(idleReadBytes), [self = shared_from_this()](error_code ec, std::size_t n) {
      // Idle too long, or the peer closed: nothing to answer.
      if (ec) return;
      self->buffer_.commit(n);
      self->readHead();
    });
  }

  void readHead() {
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
    if (core_.running.load() >= core_.limits.maxHandlers) {
      refuse(503);
      return;
    }
    core_.running.fetch_add(1);

    auto job = std::make_shared<Parked>();
    error_code rec;
    int fd = stream_.socket().release(rec);
    if (rec) {
      core_.handlerDone();
      return;
    }
    job->fd = UniqueFd(fd);
    job->buffer = std::move(buffer_);
    job->parser = std::move(parser_);
    try {
      std::thread([core = core_.shared_from_this(), job] { runHandler(core, std::move(*job)); }).detach();
    } catch (std::system_error const&) {
      core_.handlerDone();
      tcp::socket back(stream_.get_executor());
      back.assign(tcp::v4(), job->fd.release(), rec);
      if (rec) return;
      std::make_shared<HeadReader>(core_, std::move(back), beast::flat_buffer{})->refuse(503);
    }
  }

  ServerCore& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::unique_ptr<HeadParser> parser_;
};

void startHeadReader(ServerCore& core, asio::io_context& ioc, Parked p, bool fresh) {
  tcp::socket s(ioc);
  error_code ec;
  s.assign(tcp::v4(), p.fd.release(), ec);
  if (ec) return;
  std::make_shared<HeadReader>(core, std::move(s), std::move(p.buffer))->start(fresh);
}

void runHandler(std::shared_ptr<ServerCore> core, Parked p) {
  std::optional<Parked> next;
  {
    asio::io_context ioc{1};
    Connection c(ioc, core, std::move(p));
    Exchange ex(c);
    try {
      core->handler(ex);
    } catch (...) {
      // A handler's fault ends its request, not the server.
    }
    next = c.finish();
  }
  // The slot is free before the connection's next head can be read, so a
  // client that asks again at once never finds its own request in the way.
  core->handlerDone();
  if (next) core->park(std::move(*next));
}

}  // namespace

// ---- ServerCore ------------------------------------------------------------------

void ServerCore::park(Parked p) {
  std::lock_guard lock(mutex);
  if (stopped || !acceptIoc) return;  // p closes its descriptor
  asio::post(*acceptIoc, [this, ioc = acceptIoc, p = std::move(p)]() mutable {
    startHeadReader(*this, *ioc, std::move(p), false);
  });
}

void ServerCore::lingerClose(UniqueFd fd) {
  std::lock_guard lock(mutex);
  if (stopped || !acceptIoc) return;
  asio::post(*acceptIoc, [ioc = acceptIoc, fd = std::move(fd)]() mutable {
    tcp::socket s(*ioc);
    error_code ec;
    s.assign(tcp::v4(), fd.release(), ec);
    if (!ec) lingerSocket(std::move(s));
  });
}

void ServerCore::handlerDone() {
  if (running.fetch_sub(1) == 1) {
    std::lock_guard lock(mutex);
    idle.notify_all();
  }
}

// ---- HttpServer ------------------------------------------------------------------

struct HttpServer::Impl {
  std::shared_ptr<ServerCore> core;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::thread thread;
  std::uint16_t port = 0;

  void acceptNext() {
    acceptor.async_accept([this](error_code ec, tcp::socket s) {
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
      std::make_shared<HeadReader>(*core, std::move(s), beast::flat_buffer{})->start(true);
      acceptNext();
    });
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::start(Listener listener, Handler handler, Limits limits) {
  auto impl = std::make_unique<Impl>();
  impl->core = std::make_shared<ServerCore>();
  impl->core->handler = std::move(handler);
  impl->core->limits = limits;
  impl->core->acceptIoc = &impl->ioc;
  impl->port = listener.port();

  error_code ec;
  int fd = listener.releaseFd();
  impl->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(ec.message());
  }
  impl->acceptNext();
  try {
    impl->thread = std::thread([i = impl.get()] { i->ioc.run(); });
  } catch (std::system_error const& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  auto& core = *impl_->core;
  {
    std::lock_guard lock(core.mutex);
    core.stopped = true;
    core.acceptIoc = nullptr;
  }
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Wake every handler blocked on its peer; each one then returns promptly.
  std::unique_lock lock(core.mutex);
  for (int fd : core.active) ::shutdown(fd, SHUT_RDWR);
  core.idle.wait(lock, [&] { return core.running.load() == 0; });
}

std::uint16_t HttpServer::port() const { return impl_->port; }

unsigned HttpServer::runningHandlers() const { return impl_->core->running.load(); }

}  // namespace peldra::server
