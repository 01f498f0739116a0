// One request on its handler thread. Each read and write is an async
// operation with a deadline, run to completion on this thread's own
// io_context, so the code reads top to bottom and a stuck peer costs at most
// one deadline.

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "server/connection.h"

namespace peldra::server {

using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// A body the handler left unread is read and dropped after the reply when it
// is at most this long, so the connection can serve the next request.
constexpr std::uint64_t maxDrainBytes = 64 * 1024;
// Bodies up to this size are copied behind the head; longer ones are gathered.
constexpr std::size_t smallBodyBytes = 64 * 1024;
}  // namespace

// ---- UniqueFd ------------------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- Connection ----------------------------------------------------------------------

Connection::Connection(asio::io_context& ioc, std::shared_ptr<ServerCore> core, Parked p)
    : ioc_(ioc), core_(std::move(core)), stream_(ioc), buffer_(std::move(p.buffer)), headParser_(std::move(p.parser)) {
  int fd = p.fd.release();
  error_code ec;
  stream_.socket().assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    failed_ = true;
    return;
  }
  std::lock_guard lock(core_->mutex);
  core_->active.insert(fd);
  fd_ = fd;
  // The server is stopping: the peer gets nothing more.
  if (core_->stopped) ::shutdown(fd, SHUT_RDWR);
}

Connection::~Connection() { unregister(); }

void Connection::unregister() {
  if (fd_ < 0) return;
  std::lock_guard lock(core_->mutex);
  if (auto it = core_->active.find(fd_); it != core_->active.end()) core_->active.erase(it);
  fd_ = -1;
}

http::request_header<> const& Connection::head() const {
  if (bodyParser_) return bodyParser_->get().base();
  return headParser_->get().base();
}

int Connection::nativeFd() { return stream_.socket().native_handle(); }

template <class Start>
error_code Connection::run(Start&& start, std::chrono::milliseconds deadline) {
  error_code result = asio::error::operation_aborted;
  stream_.expires_after(deadline);
  start([&result](error_code ec, std::size_t) { result = ec; });
  ioc_.restart();
  ioc_.run();
  // Beast closes the socket when a deadline passes; its number may be reused at once.
  if (result == beast::error::timeout) unregister();
  return result;
}

bool Connection::bodyDone() const {
  if (bodyParser_) return bodyParser_->is_done();
  return headParser_->is_done();
}

void Connection::ensureBodyParser() {
  if (bodyParser_) return;
  // HTTP/1.1 clients may hold the body back until told to send it (RFC 9110 10.1.1).
  auto expect = head().find(http::field::expect);
  bool wantsContinue = expect != head().end() && beast::iequals(expect->value(), "100-continue") &&
                       head().version() >= 11;
  bodyParser_.emplace(std::move(*headParser_));
  if (wantsContinue && !continueSent_) {
    continueSent_ = true;
    (void)write(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"));
  }
}

Result<std::size_t> Connection::readBodySome(std::span<char> buf) {
  if (bodyDone()) return 0;
  if (failed_) return std::unexpected(std::string("CUT"));
  if (buf.empty()) return 0;
  ensureBodyParser();
  auto& p = *bodyParser_;
  while (!p.is_done()) {
    p.get().body().data = buf.data();
    p.get().body().size = buf.size();
    auto ec = run([&](auto&& done) { http::async_read_some(stream_, buffer_, p, std::move(done)); },
                  limits().ioDeadline);
    if (ec == http::error::need_buffer) ec = {};
    std::size_t n = buf.size() - p.get().body().size;
    if (ec) {
      failed_ = true;
      if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset)
        return std::unexpected(std::string("CUT"));
      return std::unexpected(ec.message());
    }
    if (n > 0) return n;
  }
  return 0;
}

bool Connection::canDrainAfterReply() const {
  if (bodyDone()) return true;
  auto remaining = bodyParser_ ? bodyParser_->content_length_remaining() : headParser_->content_length_remaining();
  return remaining && *remaining <= maxDrainBytes;
}

std::string Connection::startReply(unsigned status) {
  replied_ = true;
  bool stopping;
  {
    std::lock_guard lock(core_->mutex);
    stopping = core_->stopped;
  }
  keepAlive_ = !failed_ && !stopping && (bodyParser_ ? bodyParser_->keep_alive() : headParser_->keep_alive()) && canDrainAfterReply();
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string out;
  out.reserve(512);
  out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason.data(), reason.size()).append("\r\n");
  return out;
}

void Connection::endHead(std::string& out, std::uint64_t contentLength) const {
  out.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n");
  if (!keepAlive_) {
    out.append("Connection: close\r\n");
  } else if (head().version() < 11) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

bool Connection::write(std::span<asio::const_buffer const> buffers) {
  if (writeFailed_ || !stream_.socket().is_open()) return false;
  auto ec = run([&](auto&& done) { asio::async_write(stream_, buffers, std::move(done)); }, limits().ioDeadline);
  if (ec) failed_ = writeFailed_ = true;
  return !ec;
}

bool Connection::write(std::string_view bytes) {
  asio::const_buffer b(bytes.data(), bytes.size());
  return write(std::span<asio::const_buffer const>(&b, 1));
}

bool Connection::sendFile(int fileFd, std::uint64_t offset, std::uint64_t length) {
  if (writeFailed_ || !stream_.socket().is_open()) return false;
  int sock = nativeFd();
  error_code ec;
  stream_.socket().native_non_blocking(true, ec);
  if (ec) {
    failed_ = writeFailed_ = true;
    return false;
  }
  auto off = static_cast<off_t>(offset);
  auto const waitMs = static_cast<int>(std::min<std::int64_t>(limits().ioDeadline.count(), 1 << 30));
  while (length > 0) {
    auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    ssize_t n = ::sendfile(sock, fileFd, &off, chunk);
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{sock, POLLOUT, 0};
      int r = ::poll(&pfd, 1, waitMs);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && !(pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
    }
    // Peer gone or stuck, or the file shrank under us: the promised length
    // cannot be kept, so the connection must close.
    failed_ = writeFailed_ = true;
    return false;
  }
  return true;
}

std::optional<Parked> Connection::finish() {
  if (!replied_ && !takenOver_) {
    Exchange ex(*this);
    ex.replyNull(404);
  }
  if (fd_ < 0) return std::nullopt;  // never owned a socket, or a deadline closed it
  if (keepAlive_ && !failed_ && !takenOver_ && !bodyDone()) {
    std::array<char, 16 * 1024> scratch{};
    while (!bodyDone()) {
      auto n = readBodySome(scratch);
      if (!n || *n == 0) break;
    }
  }
  bool reusable = keepAlive_ && !failed_ && !takenOver_ && bodyDone();
  bool pendingInput = !bodyDone() || buffer_.size() > 0;
  unregister();
  if (!stream_.socket().is_open()) return std::nullopt;
  error_code ec;
  int released = stream_.socket().release(ec);
  if (ec) return std::nullopt;
  UniqueFd owned(released);
  if (reusable) {
    Parked p;
    p.fd = std::move(owned);
    p.buffer = std::move(buffer_);
    return p;
  }
  if (pendingInput && !takenOver_) {
    core_->lingerClose(std::move(owned));
  } else {
    ::shutdown(owned.get(), SHUT_WR);
  }
  return std::nullopt;
}

// ---- Exchange ------------------------------------------------------------------------

std::string_view Exchange::method() const { return c_.head().method_string(); }

std::string_view Exchange::target() const { return c_.head().target(); }

std::optional<std::string_view> Exchange::header(std::string_view name) const {
  auto it = c_.head().find(name);
  if (it == c_.head().end()) return std::nullopt;
  return it->value();
}

std::optional<std::uint64_t> Exchange::contentLength() const {
  auto it = c_.head().find(http::field::content_length);
  if (it == c_.head().end()) return std::nullopt;
  // The parser has already refused heads with a malformed or conflicting length.
  return util::parseUnsigned(it->value());
}

std::string Exchange::peerAddress() const {
  error_code ec;
  auto ep = c_.stream().socket().remote_endpoint(ec);
  return ec ? std::string() : ep.address().to_string();
}

std::string Exchange::localAddress() const {
  error_code ec;
  auto ep = c_.stream().socket().local_endpoint(ec);
  return ec ? std::string() : ep.address().to_string();
}

Result<std::string> Exchange::readBody(std::size_t limit) {
  if (auto len = contentLength(); len && *len > limit) return std::unexpected(std::string("SIZE"));
  std::string body;
  if (auto len = contentLength()) body.reserve(static_cast<std::size_t>(*len));
  std::array<char, 16 * 1024> chunk{};
  for (;;) {
    std::size_t room = limit - body.size();
    // One byte beyond the limit tells a long chunked body from an exact one.
    std::size_t want = std::min(chunk.size(), room + 1);
    auto n = c_.readBodySome(std::span<char>(chunk.data(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return body;
    if (*n > room) return std::unexpected(std::string("SIZE"));
    body.append(chunk.data(), *n);
  }
}

Result<std::size_t> Exchange::readBodySome(std::span<char> buf) { return c_.readBodySome(buf); }

void Exchange::replyJson(unsigned status, json::value const& v) {
  std::string body = util::toJson(v);
  reply(status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, body);
}

void Exchange::reply(unsigned status, std::vector<std::pair<std::string, std::string>> const& headers,
                     std::string_view body) {
  if (c_.replied() || c_.takenOver()) return;
  std::string out = c_.startReply(status);
  for (auto const& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
  c_.endHead(out, body.size());
  if (isHead()) body = {};
  // Head and body leave in one write: two segments would meet Nagle and
  // delayed ACK on the peer's side.
  if (body.size() <= smallBodyBytes) {
    out.append(body);
    (void)c_.write(out);
  } else {
    std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(body.data(), body.size())};
    (void)c_.write(parts);
  }
}

bool Exchange::writeRaw(std::string_view bytes) {
  if (c_.replied() && !c_.takenOver()) return false;
  c_.takeOver();
  return c_.write(bytes);
}

}  // namespace peldra::server
