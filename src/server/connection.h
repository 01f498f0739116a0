// Private to the server module: one accepted connection as it travels between
// its head thread (heads) and a handler thread (bodies and replies).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

#include "platform/files.h"
#include "server/server.h"

namespace peldra::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

using HeadParser = http::request_parser<http::empty_body>;
using BodyParser = http::request_parser<http::buffer_body>;

class Session;     // the head thread's side of one connection (http_server.cpp)
struct StreamLoop;  // the event streams' loop (event_stream.cpp)

inline constexpr std::string_view streamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

// A body the handler left unread is dropped after the reply (by the head
// thread, without a handler slot) when it is at most this long, so the
// connection can serve the next request; a longer one closes it.
inline constexpr std::uint64_t maxDrainBytes = 64 * 1024;

// "HTTP/1.1 <status> <reason>\r\n".
void appendStatusLine(std::string& out, unsigned status);
// Content-Length, the Connection header the keep-alive decision asks for, and the blank line.
void appendHeadEnd(std::string& out, std::uint64_t contentLength, bool keepAlive, unsigned version);

// A complete head on its way to a handler thread. The head thread's Session
// keeps the socket for the connection's whole life, registered with that
// thread's io_context, so nothing is unregistered and registered again
// per request; the handler borrows the descriptor (and gives Asio a duplicate
// when it must wait, so that a time-out closes only the duplicate).
struct Job {
  std::shared_ptr<Session> session;  // handed back by the handler: ServerCore::handBack
  int fd = -1;                        // the Session's descriptor, borrowed
  beast::flat_buffer buffer;          // bytes read past the head
  std::unique_ptr<HeadParser> parser;
};

// reuse: the next head follows; skipBodyThenReuse: the rest of a short body
// the handler left unread comes first and is dropped on the head thread,
// within the head deadline (no handler slot waits for it).
enum class After { reuse, skipBodyThenReuse, close, drainAndClose };

// State shared by the head threads and every handler thread. Handler
// threads hold it until they return.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
  Handler handler;
  std::function<bool(LoopExchange&)> onLoop;  // may be empty
  std::shared_ptr<StreamLoop> streams;        // with onLoop only
  Limits limits;
  // Handler slots in use: taken on a head thread when a head is complete,
  // given back before the connection can read its next head, so a keep-alive
  // client's next request never finds its own last one still counted.
  std::atomic<unsigned> running{0};
  // Of those, replies a head thread is still writing on its loop: when the
  // server stops, its loops stop with them, and those slots are not waited for.
  std::atomic<unsigned> loopReplies{0};

  std::atomic<bool> stopped{false};
  std::atomic<unsigned> handingBack{0};  // handler threads inside handBack()

  std::mutex activeMutex;
  std::unordered_multiset<int> active;  // descriptors in use by handler threads; guarded by activeMutex

  // Handler threads are started ahead of need and kept: a waiting thread
  // takes one request at a time, and a head thread starts one itself only
  // when none waits (clone(2) costs more than reading a head).
  std::mutex handoffMutex;    // guards the two below
  std::deque<Job> handoffs;   // given to waiting threads, not yet taken
  unsigned waitingThreads = 0;
  std::condition_variable handoff;

  // From a head thread: runs the request on a thread of its own (j is
  // moved from); false, with j untouched, when no thread could be had.
  bool launch(Job& j);
  void startWaitingThread();

  // From a handler thread, once: frees the slot, then the connection waits
  // for its next head on its head thread's io_context, or is closed.
  // `skip`: the body bytes still to come (skipBodyThenReuse only).
  void handBack(std::shared_ptr<Session> session, After after, beast::flat_buffer buffer, std::uint64_t skip = 0);
};

// One request on its handler thread, with its own io_context. What can be
// done at once (a body that came with the head, a reply the send buffer
// takes) is done with non-blocking calls; anything that must wait is an async
// operation with a deadline, run to completion right here, so the code reads
// top to bottom and a stuck peer costs at most one deadline.
class Connection {
 public:
  Connection(asio::io_context& ioc, std::shared_ptr<ServerCore> core, Job job);
  ~Connection();
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  [[nodiscard]] http::request_header<> const& head() const;
  [[nodiscard]] Limits const& limits() const { return core_->limits; }
  // The connection's socket: the Session's, borrowed; open while this thread works.
  [[nodiscard]] int nativeFd() const { return fd_; }
  [[nodiscard]] bool isHead() const { return head().method() == http::verb::head; }

  [[nodiscard]] Result<std::size_t> readBodySome(std::span<char> buf);
  [[nodiscard]] bool bodyDone() const;

  // A reply head: startReply gives the status line and decides whether the
  // connection stays open; the caller appends its headers; endHead adds
  // Content-Length, Connection and the blank line.
  [[nodiscard]] std::string startReply(unsigned status);
  void endHead(std::string& head, std::uint64_t contentLength) const;
  // `more`: further bytes follow at once (a file after its head), so the
  // system may hold these back to fill one segment with both.
  bool write(std::span<asio::const_buffer const> buffers, bool more = false);
  bool write(std::string_view bytes, bool more = false);
  // [offset, offset+length) of the file, with a deadline per blocked wait.
  bool sendFile(platform::File const& file, std::uint64_t offset, std::uint64_t length);

  // The event stream and other raw writers own the rest of the connection.
  void takeOver() { takenOver_ = true; keepAlive_ = false; }
  // The reply cannot be completed as announced: close after it.
  void markBroken() { failed_ = true; }
  [[nodiscard]] bool takenOver() const { return takenOver_; }
  [[nodiscard]] bool replied() const { return replied_; }
  [[nodiscard]] bool failed() const { return failed_; }

  // After the handler: hands the connection back, for its next request or to be closed.
  void finish();

 private:
  void ensureBodyParser();
  [[nodiscard]] bool wantsContinue() const;
  // A body that breaks HTTP/1.1 framing: 400, and the connection closes.
  Result<std::size_t> refuseBody(std::string error);
  void unregister();
  void closeStream();
  // The socket on this thread's io_context, for operations that must wait.
  beast::tcp_stream* ensureStream();
  bool canDrainAfterReply() const;
  // The body bytes still to come when they can be skipped after the reply; nullopt when not.
  [[nodiscard]] std::optional<std::uint64_t> unreadBody() const;
  template <class Start>
  boost::system::error_code run(Start&& start, std::chrono::milliseconds deadline);

  asio::io_context& ioc_;
  std::shared_ptr<ServerCore> core_;
  std::shared_ptr<Session> session_;  // handed back by finish(), never dropped here
  std::optional<beast::tcp_stream> stream_;  // on a duplicate of fd_, made when an operation must wait
  beast::flat_buffer buffer_;
  std::unique_ptr<HeadParser> headParser_;
  std::optional<BodyParser> bodyParser_;
  bool continueSent_ = false;
  bool replied_ = false;
  bool takenOver_ = false;
  bool failed_ = false;       // a read or write failed; the connection is not reused
  bool writeFailed_ = false;  // nothing more can be sent
  bool keepAlive_ = false;  // decided when the reply starts
  int fd_ = -1;  // the Session's socket, borrowed
  bool registered_ = false;  // fd_ is in core_->active
};

// ---- A request on its connection's event loop -------------------------------------
//
// Nothing here may block: replies are written as far as the socket takes
// them at once, and the rest when the peer is ready, within the I/O deadline.
// The keep-alive rules are those of Connection. One reply per exchange.
class LoopExchange {
 public:
  explicit LoopExchange(Session& s) : s_(s) {}
  LoopExchange(LoopExchange const&) = delete;
  LoopExchange& operator=(LoopExchange const&) = delete;

  [[nodiscard]] http::request_header<> const& head() const;
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] bool isHead() const { return head().method() == http::verb::head; }
  // Whether the connection stays open after the reply; decided once, by the
  // rules of Connection::startReply.
  [[nodiscard]] bool keepAlive();
  [[nodiscard]] unsigned version() const { return head().version(); }
  [[nodiscard]] Limits const& limits() const;

  // `head` complete (appendHeadEnd), then `body`, which `keep` holds alive.
  void send(std::string head, std::string_view body = {}, std::shared_ptr<void const> keep = {});
  // `head`, then [offset, offset+length) of the file.
  void sendFile(std::string head, std::shared_ptr<platform::File const> file, std::uint64_t offset,
                std::uint64_t length);
  void replyNull(unsigned status);
  // GET or HEAD events: the connection leaves for the streams' loop (503 when the hub is full).
  void openStream(EventHub& hub, Role role, std::atomic<std::uint64_t>* overlayStreams,
                  std::chrono::milliseconds keepInterval);
  [[nodiscard]] bool replied() const;

 private:
  Session& s_;
};

[[nodiscard]] Result<std::shared_ptr<StreamLoop>> startStreamLoop();
// Ends every stream (their slots come back); the loop runs no more.
void stopStreamLoop(StreamLoop& loop);
// Subscribes a stream to the hub; false (nothing taken) when the hub is
// full. Otherwise `takeSocket` gives up the connection's descriptor, which
// the stream owns from then on, on the loop, with the caller's handler slot.
[[nodiscard]] bool openStream(StreamLoop& loop, std::shared_ptr<ServerCore> const& core, EventHub& hub, Role role,
                              std::atomic<std::uint64_t>* overlayStreams, std::chrono::milliseconds keepInterval,
                              std::function<int()> const& takeSocket);

// Routes defined across files of this module.
void replyOpenFile(Exchange& ex, platform::File const& file, std::uint64_t size, std::string_view rest, Role role, bool giftImage);
// The same on the event loop: a media file (opened without following links)
// and a fixed UI file, kept open with its headers between requests.
void loopReplyFile(LoopExchange& lx, fs::path const& file, std::string_view rest, Role role, bool noFollow);
void loopReplyUiFile(LoopExchange& lx, fs::path const& file, std::string_view rest, Role role);

}  // namespace peldra::server
