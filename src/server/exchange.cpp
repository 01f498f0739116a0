// One request on its handler thread, and the Exchange that handlers see.

#include <algorithm>
#include <array>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "platform/socket.h"
#include "server/connection.h"

namespace peldra::server {

using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// Bodies up to this size are copied behind the head; longer ones are gathered.
constexpr std::size_t smallBodyBytes = 64 * 1024;
// Bytes taken from the socket in one body read.
constexpr std::size_t readBytes = 16 * 1024;

bool hasBareLineFeed(std::string_view bytes) {
  for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
    if (at == 0 || bytes[at - 1] != '\r') return true;
  return false;
}
}  // namespace

// ---- Connection ----------------------------------------------------------------------
//
// Most requests need no waiting at all: the body (if any) came with the head
// and the reply fits the socket's send buffer. Those are served with plain
// non-blocking calls; only an operation that would block goes through Asio,
// and the socket joins this thread's io_context the first time one does.

Connection::Connection(asio::io_context& ioc, std::shared_ptr<ServerCore> core, Job job)
    : ioc_(ioc),
      core_(std::move(core)),
      session_(std::move(job.session)),
      buffer_(std::move(job.buffer)),
      headParser_(std::move(job.parser)),
      fd_(job.fd) {
  std::lock_guard lock(core_->activeMutex);
  core_->active.insert(fd_);
  registered_ = true;
  // The server is stopping: the peer gets nothing more.
  if (core_->stopped) platform::shutdownSocket(fd_);
}

Connection::~Connection() {
  unregister();
  closeStream();
  if (session_) core_->handBack(std::move(session_), After::close, {});
}

void Connection::unregister() {
  if (!registered_) return;
  std::lock_guard lock(core_->activeMutex);
  if (auto it = core_->active.find(fd_); it != core_->active.end()) core_->active.erase(it);
  registered_ = false;
}

void Connection::closeStream() {
  if (!stream_) return;
  error_code ignored;
  stream_->socket().close(ignored);
}

beast::tcp_stream* Connection::ensureStream() {
  if (stream_) return stream_->socket().is_open() ? &*stream_ : nullptr;
  // Asio gets a duplicate: when a deadline passes Beast closes its socket,
  // and the Session's descriptor must stay open until the head thread closes it.
  auto dup = platform::duplicateSocket(fd_);
  if (!dup) return nullptr;
  stream_.emplace(ioc_);
  error_code ec;
  stream_->socket().assign(tcp::v4(), *dup, ec);
  if (ec) {
    platform::closeSocket(*dup);
    stream_.reset();
    return nullptr;
  }
  return &*stream_;
}

http::request_header<> const& Connection::head() const {
  if (bodyParser_) return bodyParser_->get().base();
  return headParser_->get().base();
}

template <class Start>
error_code Connection::run(Start&& start, std::chrono::milliseconds deadline) {
  error_code result = asio::error::operation_aborted;
  stream_->expires_after(deadline);
  start([&result](error_code ec, std::size_t) { result = ec; });
  ioc_.restart();
  ioc_.run();
  if (result == beast::error::timeout) failed_ = writeFailed_ = true;  // Beast has closed its duplicate
  return result;
}

bool Connection::bodyDone() const {
  if (bodyParser_) return bodyParser_->is_done();
  return headParser_->is_done();
}

bool Connection::wantsContinue() const {
  // HTTP/1.1 clients may hold the body back until told to send it (RFC 9110 10.1.1).
  auto expect = head().find(http::field::expect);
  return expect != head().end() && beast::iequals(expect->value(), "100-continue") && head().version() >= 11;
}

void Connection::ensureBodyParser() {
  if (bodyParser_) return;
  bodyParser_.emplace(std::move(*headParser_));
  // Only a body that will be used is asked for: never once the final answer is out.
  if (wantsContinue() && !continueSent_ && !replied_ && !takenOver_) {
    continueSent_ = true;
    (void)write(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"));
  }
}

Result<std::size_t> Connection::refuseBody(std::string error) {
  failed_ = true;
  Exchange ex(*this);
  ex.replyNull(400);
  return std::unexpected(std::move(error));
}

Result<std::size_t> Connection::readBodySome(std::span<char> buf) {
  if (bodyDone()) return 0;
  if (failed_) return std::unexpected(std::string(status::CUT));
  if (buf.empty()) return 0;
  ensureBodyParser();
  auto& p = *bodyParser_;
  while (!p.is_done()) {
    p.get().body().data = buf.data();
    p.get().body().size = buf.size();
    if (buffer_.size() > 0) {
      // What has arrived is parsed before the socket is touched.
      error_code ec;
      std::size_t used = p.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
      if (ec) return refuseBody(ec.message());
      std::size_t n = buf.size() - p.get().body().size;
      if (n > 0 || p.is_done()) return n;
      if (used > 0) continue;
      // The parser waits for the rest of a line (a chunk size, the line end
      // after a chunk, the trailers). A line feed without its carriage return
      // here is a bare LF, which no later byte can mend (RFC 9112 7.1); nor
      // can lines longer than a whole head.
      if (p.chunked()) {
        std::string_view waiting(static_cast<char const*>(buffer_.data().data()), buffer_.size());
        if (hasBareLineFeed(waiting) || waiting.size() > limits().maxHeadBytes) return refuseBody("bad chunk");
      }
    }
    auto* s = ensureStream();
    if (!s) {
      failed_ = true;
      return std::unexpected(std::string(status::CUT));
    }
    std::size_t got = 0;
    auto ec = run(
        [&](auto&& done) {
          s->async_read_some(buffer_.prepare(readBytes), [&got, done = std::move(done)](error_code e, std::size_t n) mutable {
            got = n;
            done(e, n);
          });
        },
        limits().ioDeadline);
    buffer_.commit(got);
    if (ec && got == 0) {
      failed_ = true;
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return std::unexpected(std::string(status::CUT));
      return std::unexpected(ec.message());
    }
  }
  return 0;
}

std::optional<std::uint64_t> Connection::unreadBody() const {
  if (bodyDone()) return 0;
  // A client waiting for 100 Continue that never came may never send its body.
  if (!continueSent_ && wantsContinue()) return std::nullopt;
  // Without a length (chunked) the rest cannot be skipped without parsing it.
  auto remaining = bodyParser_ ? bodyParser_->content_length_remaining() : headParser_->content_length_remaining();
  if (!remaining || *remaining > maxDrainBytes) return std::nullopt;
  return *remaining;
}

bool Connection::canDrainAfterReply() const { return unreadBody().has_value(); }

void appendStatusLine(std::string& out, unsigned status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason.data(), reason.size()).append("\r\n");
}

void appendHeadEnd(std::string& out, std::uint64_t contentLength, bool keepAlive, unsigned version) {
  out.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n");
  if (!keepAlive) {
    out.append("Connection: close\r\n");
  } else if (version < 11) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

std::string Connection::startReply(unsigned status) {
  replied_ = true;
  bool const wantsKeepAlive = bodyParser_ ? bodyParser_->keep_alive() : headParser_->keep_alive();
  keepAlive_ = !failed_ && !core_->stopped && wantsKeepAlive && canDrainAfterReply();
  std::string out;
  out.reserve(512);
  appendStatusLine(out, status);
  return out;
}

void Connection::endHead(std::string& out, std::uint64_t contentLength) const {
  appendHeadEnd(out, contentLength, keepAlive_, head().version());
}

bool Connection::write(std::span<asio::const_buffer const> buffers, bool more) {
  if (writeFailed_) return false;
  std::vector<platform::SendPart> parts;
  parts.reserve(buffers.size());
  std::size_t total = 0;
  for (auto const& b : buffers) {
    parts.push_back(platform::SendPart{b.data(), b.size()});
    total += b.size();
  }
  auto sent = platform::sendNow(fd_, parts, more);
  if (!sent) {
    failed_ = writeFailed_ = true;
    return false;
  }
  if (*sent == total) return true;
  // The send buffer is full: the rest waits for the peer, with a deadline.
  std::size_t skip = *sent;
  std::vector<asio::const_buffer> rest;
  for (auto const& b : buffers) {
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    rest.push_back(b + skip);
    skip = 0;
  }
  auto* s = ensureStream();
  if (!s) {
    failed_ = writeFailed_ = true;
    return false;
  }
  auto ec = run([&](auto&& done) { asio::async_write(*s, rest, std::move(done)); }, limits().ioDeadline);
  if (ec) failed_ = writeFailed_ = true;
  return !ec;
}

bool Connection::write(std::string_view bytes, bool more) {
  asio::const_buffer b(bytes.data(), bytes.size());
  return write(std::span<asio::const_buffer const>(&b, 1), more);
}

bool Connection::sendFile(platform::File const& file, std::uint64_t offset, std::uint64_t length) {
  if (writeFailed_) return false;
  if (platform::sendFile(fd_, file, offset, length, limits().ioDeadline)) return true;
  // Peer gone or stuck, or the file shrank under us: the promised length
  // cannot be kept, so the connection must close.
  failed_ = writeFailed_ = true;
  return false;
}

void Connection::finish() {
  if (!replied_ && !takenOver_) {
    Exchange ex(*this);
    ex.replyNull(404);
  }
  After after = After::close;
  std::uint64_t skip = 0;
  if (keepAlive_ && !failed_ && !takenOver_) {
    // A short body left unread is skipped by the head thread: this thread
    // (and its slot) never waits on a peer after the reply, whoever it is.
    auto unread = unreadBody();
    if (unread) {
      skip = *unread;
      after = skip == 0 ? After::reuse : After::skipBodyThenReuse;
    } else if (!writeFailed_) {
      after = After::drainAndClose;
    }
  } else if (!writeFailed_) {
    // The peer may still be sending; a close with unread input would reset
    // the connection and could destroy a reply it has not read yet.
    after = After::drainAndClose;
  }
  unregister();
  // The head thread keeps the socket; only a duplicate given to Asio closes here.
  closeStream();
  core_->handBack(std::move(session_), after, std::move(buffer_), skip);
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

std::string Exchange::peerAddress() const { return platform::peerAddress(c_.nativeFd()); }

std::string Exchange::localAddress() const { return platform::localAddress(c_.nativeFd()); }

Result<std::string> Exchange::readBody(std::size_t limit) {
  if (auto len = contentLength(); len && *len > limit) return std::unexpected(std::string(status::SIZE));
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
    if (*n > room) return std::unexpected(std::string(status::SIZE));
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
