// Private to the server module: one accepted connection as it travels between
// the accept thread (heads) and a handler thread (bodies and replies).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>  // IWYU pragma: keep
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "server/server.h"

namespace peldra::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

using HeadParser = http::request_parser<http::empty_body>;
using BodyParser = http::request_parser<http::buffer_body>;

// Owns a socket descriptor while no Asio object does.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A connection between two owners: the descriptor, the bytes read past the
// last request's end, and (when a head is complete) its parser.
struct Parked {
  UniqueFd fd;
  beast::flat_buffer buffer;
  std::unique_ptr<HeadParser> parser;
};

// State shared by the accept thread and every handler thread. It outlives the
// accept thread's io_context: handler threads hold it until they return.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
  Handler handler;
  Limits limits;
  std::atomic<unsigned> running{0};

  std::mutex mutex;  // guards everything below
  std::condition_variable idle;  // signalled when running reaches 0
  bool stopped = false;
  asio::io_context* acceptIoc = nullptr;  // valid while !stopped
  std::unordered_multiset<int> active;    // descriptors owned by handler threads

  // From a handler thread: the connection waits for its next head on the
  // accept thread, or is closed there after draining what the peer still sends.
  void park(Parked p);
  void lingerClose(UniqueFd fd);
  void handlerDone();
};

// One request on its handler thread, with its own io_context: every read and
// write is an async operation with a deadline, run to completion right here.
class Connection {
 public:
  Connection(asio::io_context& ioc, std::shared_ptr<ServerCore> core, Parked p);
  ~Connection();
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  [[nodiscard]] http::request_header<> const& head() const;
  [[nodiscard]] Limits const& limits() const { return core_->limits; }
  [[nodiscard]] int nativeFd();
  [[nodiscard]] bool isHead() const { return head().method() == http::verb::head; }

  [[nodiscard]] Result<std::size_t> readBodySome(std::span<char> buf);
  [[nodiscard]] bool bodyDone() const;

  // A reply head: startReply gives the status line and decides whether the
  // connection stays open; the caller appends its headers; endHead adds
  // Content-Length, Connection and the blank line.
  [[nodiscard]] std::string startReply(unsigned status);
  void endHead(std::string& head, std::uint64_t contentLength) const;
  bool write(std::span<asio::const_buffer const> buffers);
  bool write(std::string_view bytes);
  // sendfile(2) of [offset, offset+length) with a deadline per blocked wait.
  bool sendFile(int fileFd, std::uint64_t offset, std::uint64_t length);

  // The event stream and other raw writers own the rest of the connection.
  void takeOver() { takenOver_ = true; keepAlive_ = false; }
  // The reply cannot be completed as announced: close after it.
  void markBroken() { failed_ = true; }
  [[nodiscard]] bool takenOver() const { return takenOver_; }
  [[nodiscard]] bool replied() const { return replied_; }
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] beast::tcp_stream& stream() { return stream_; }

  // After the handler: the connection to hand back for its next request, or
  // nothing (then it has been closed, or passed on to be drained and closed).
  [[nodiscard]] std::optional<Parked> finish();

 private:
  void ensureBodyParser();
  void unregister();
  bool canDrainAfterReply() const;
  template <class Start>
  boost::system::error_code run(Start&& start, std::chrono::milliseconds deadline);

  asio::io_context& ioc_;
  std::shared_ptr<ServerCore> core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::unique_ptr<HeadParser> headParser_;
  std::optional<BodyParser> bodyParser_;
  bool continueSent_ = false;
  bool replied_ = false;
  bool takenOver_ = false;
  bool failed_ = false;       // a read or write failed; the connection is not reused
  bool writeFailed_ = false;  // nothing more can be sent
  bool keepAlive_ = false;  // decided when the reply starts
  int fd_ = -1;  // as registered in core_->active
};

// Routes defined across files of this module.
void serveEventStream(Exchange& ex, EventHub& hub, Role role, std::atomic<std::uint64_t>* overlayStreams,
                      std::chrono::milliseconds keepInterval);
void replyFileFd(Exchange& ex, int fd, std::uint64_t size, std::string_view rest, Role role, bool giftImage);

}  // namespace peldra::server
