/*
 * Drives a control server over real loopback sockets and plays the page that answers it. Studio
 * binds a port, derives its URL from it, registers the control commands and starts the HTTP
 * server. StudioPage holds one event stream open on a reader thread, stores each parsed message
 * under mutex_, and posts acknowledgements over separate connections made by exchange(). The
 * socket helpers at the top serve both the one-shot requests and the stream. A Studio must outlive
 * its StudioPage, whose threads read the port, keys and URLs from it.
 */
#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace peldra::control::test {

namespace {

using Millis = std::chrono::milliseconds;

// Returns a connected, blocking descriptor that the caller must close, or -1. The address must be
// a numeric IPv4 one, since no name lookup is done.
int connectTo(std::string const& address, std::uint16_t port, Millis limit) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return -1;
  // Non-blocking during the connect, so that connect() returns at once and poll() can bound the
  // wait by the limit.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int r = ::connect(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int err = 0;
      // A failed connect also makes the socket writable, so SO_ERROR decides. If poll() times out,
      // r stays non-zero and the socket is closed below.
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
    }
  }
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take just part of the bytes, hence the loop. With MSG_NOSIGNAL a closed peer
    // gives an error here instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads what is there (waiting up to `limit` for it); 0 at the end, -1 on error or time-out.
ssize_t readSome(int fd, std::string& into, Millis limit) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(limit.count()));
  // A time-out and a poll error look the same to callers: exchange() stops on either, while the
  // stream reader tries again.
  if (r <= 0) return -1;
  char buf[16384];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n;
}

std::optional<std::size_t> lengthOf(std::string_view head) {
  auto lower = util::asciiLower(head);
  // The leading CRLF ties the match to the start of a header line, so the status line or a longer
  // name ending in these words does not match.
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  // 17 is the length of the search text: 2 for the CRLF and 15 for the name with its colon.
  auto start = at + 17;
  auto end = lower.find("\r\n", start);
  return util::parseUnsigned(util::trimUnicode(std::string_view(lower).substr(start, end - start)));
}

}  // namespace

// ---- Raw HTTP ----------------------------------------------------------------------

std::optional<std::string> Reply::header(std::string_view name) const {
  std::string const want = util::asciiLower(name) + ":";
  std::size_t at = head.find("\r\n");
  // Each round starts at the CRLF before a line. For "HTTP/1.1 200 OK\r\nA: b\r\n" (23
  // characters), at is 15 and the line is "A: b"; then at is 21, and 21 + 2 is not below 23, so
  // the loop ends.
  while (at != std::string::npos && at + 2 < head.size()) {
    auto end = head.find("\r\n", at + 2);
    std::string_view line = std::string_view(head).substr(at + 2, end - at - 2);
    // The colon is part of the compared text, so asking for "Host" does not match "Hostname:". The
    // first matching line wins.
    if (util::asciiLower(line.substr(0, want.size())) == want)
      return std::string(util::trimUnicode(line.substr(want.size())));
    at = end;
  }
  return std::nullopt;
}

json::value Reply::json() const {
  auto v = util::parseJson(body);
  return v ? *v : json::value("<unparsable>");
}

std::string rawRequest(std::string_view method, std::string_view target, Headers const& headers,
                       std::string_view body, bool withLength) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (auto const& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
  // A POST states its length even when the body is empty, other methods just when they have a
  // body. Passing withLength as false leaves the header out.
  if (withLength && (method == "POST" || !body.empty()))
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n").append(body);
  return out;
}

std::optional<Reply> exchange(std::string const& address, std::uint16_t port, std::string const& request,
                              Millis limit) {
  int fd = connectTo(address, port, limit);
  if (fd < 0) return std::nullopt;
  std::optional<Reply> result;
  std::string data;
  // Taken after connecting, so the time spent on the connect is not counted against this deadline.
  auto const deadline = std::chrono::steady_clock::now() + limit;
  if (sendAll(fd, request)) {
    for (;;) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        auto length = lengthOf(std::string_view(data).substr(0, headEnd + 2));
        // A reply to HEAD ends with its header block, even if it states a length. Otherwise, with
        // the blank line found at 100 and a length of 20, reading stops once 124 bytes are there.
        if (request.starts_with("HEAD ") || (length && data.size() >= headEnd + 4 + *length)) break;
      }
      ssize_t n = readSome(fd, data, left);
      if (n == 0) break;
      if (n < 0) {
        // A reset after a complete reply still counts as the reply.
        break;
      }
    }
    // The reply is judged by the bytes received, not by how the loop ended. A body shorter than
    // its stated length leaves the result empty.
    auto headEnd = data.find("\r\n\r\n");
    if (headEnd != std::string::npos && data.starts_with("HTTP/1.1 ")) {
      Reply r;
      r.status = static_cast<unsigned>(std::stoul(data.substr(9, 3)));
      r.head = data.substr(0, headEnd + 2);
      r.body = data.substr(headEnd + 4);
      bool const head = request.starts_with("HEAD ");
      if (auto length = lengthOf(r.head); head) {
        r.body.clear();
        result = std::move(r);
      } else if (length && r.body.size() >= *length) {
        // Bytes beyond the stated length are dropped: 8 received with a length of 5 leaves 5.
        r.body.resize(*length);
        result = std::move(r);
      } else if (!length) {
        // With no stated length, the body is whatever arrived before reading stopped.
        result = std::move(r);
      }
    }
  }
  ::close(fd);
  return result;
}

bool canConnect(std::string const& address, std::uint16_t port) {
  int fd = connectTo(address, port, 2s);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// ---- Studio ------------------------------------------------------------------------

Studio::Studio() {
  studioKey = util::newUuidString();
  overlayToken = util::newUuidString();
  // Port 0 lets the system pick a free port. It has to be known before the base URL, the context
  // and the router configuration can be filled in.
  auto listener = server::listenTcp("127.0.0.1", 0);
  if (!listener) throw std::runtime_error("listen: " + listener.error());
  port_ = listener->port();
  host = "127.0.0.1:" + std::to_string(port_);
  baseUrl = "http://" + host;
  // The offset is read on each call, so advance() affects a clock that has already been handed
  // out. The lambda holds this, which stays valid because a Studio cannot be copied.
  state.clock = [this] { return Clock::now() + std::chrono::seconds(offset_.load()); };

  context.port = port_;
  context.baseUrl = baseUrl;
  context.studioKey = studioKey;
  context.overlayToken = overlayToken;
  context.deckKey = util::newUuidString();

  server::RouterConfig c;
  c.baseUrl = baseUrl;
  c.studioKey = studioKey;
  c.overlayToken = overlayToken;
  c.deckKey = context.deckKey;
  c.mediaDir = "/nonexistent-peldra-media";
  c.uiDir = [] { return std::filesystem::path("/nonexistent-peldra-ui"); };
  c.studioHub = &context.studioHub;
  c.overlayHub = &context.overlayHub;
  c.overlayStreams = &context.overlayStreams;
  // Must come before makeRouter(), which takes c by move.
  registerModule(commands::Registry{context, table, c}, state);
  c.command = [this](std::string_view name, json::value const& arg) { return command(name, arg); };
  auto started = server::HttpServer::start(std::move(*listener), server::makeRouter(std::move(c)));
  if (!started) throw std::runtime_error("server: " + started.error());
  server_ = std::move(*started);
}

Studio::~Studio() {
  stopSessions();
  // Sessions are ended first, then the server goes while the table and context that its command
  // callback reaches through this still exist.
  server_.reset();
}

void Studio::stopSessions() {
  (void)remoteStop(deps());
  // The wait is bounded, so a stuck session ends the whole test process after 10 s instead of
  // hanging it.
  if (!waitRemoteSessionsEnded(state, 10s)) std::terminate();  // a thread would outlive what it uses
}

Result<json::value> Studio::command(std::string_view name, json::value const& arg) {
  return table.dispatch(name, arg);
}

// ---- StudioPage --------------------------------------------------------------------

StudioPage::StudioPage(Studio& studio, Answer answer) : studio_(studio), answer_(std::move(answer)) {
  fd_ = connectTo("127.0.0.1", studio.port(), 5s);
  // Failures in this constructor do not throw: they leave connected() false and no reader running,
  // so tests need to check it.
  if (fd_ < 0) return;
  std::string head = "GET /" + studio.studioKey + "/events HTTP/1.1\r\nHost: " + studio.host + "\r\n\r\n";
  if (!sendAll(fd_, head)) return;
  std::string data;
  auto const deadline = std::chrono::steady_clock::now() + 5s;
  while (data.find("\r\n\r\n: ok\n\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Only the end of the stream gives up here; a one-second time-out returns -1 and the loop runs
    // on until the deadline.
    if (readSome(fd_, data, 1s) == 0) return;
  }
  auto at = data.find("\r\n\r\n: ok\n\n");
  if (at == std::string::npos) return;
  connected_ = true;
  // 10 covers the blank line (4) and the opening comment (6). Anything after it may be the start
  // of a real frame, so it is handed to the reader.
  data.erase(0, at + 10);
  reader_ = std::thread([this, rest = std::move(data)]() mutable {
    std::string buffer = std::move(rest);
    for (;;) {
      // A blank line ends a frame. One read may bring several frames or part of one; an incomplete
      // tail stays in the buffer until more bytes arrive.
      for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
        std::string block = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (!block.starts_with("data: ")) continue;  // keep-alive comments
        std::string text = block.substr(6);
        auto v = util::parseJson(text);
        if (!v) continue;
        std::function<void(json::value const&)> observer;
        {
          std::lock_guard lock(mutex_);
          // Both lists grow under one lock, so the same index in messages_ and frames_ means the
          // same frame. Frames that do not parse enter neither.
          messages_.push_back(*v);
          frames_.push_back(text);
          observer = observer_;
        }
        arrived_.notify_all();
        // Called on a copy without the lock, so an observer may call messages() or setObserver()
        // without deadlocking.
        if (observer) observer(*v);
        if (v->is_object() && v->as_object().contains("deck")) respond(v->as_object());
      }
      if (stopping_) return;
      // The short limit lets the loop look at stopping_ at least about every 200 ms on a quiet
      // stream.
      ssize_t n = readSome(fd_, buffer, 200ms);
      if (n == 0 || stopping_) return;
    }
  });
}

StudioPage::~StudioPage() {
  stopping_ = true;
  // Wakes a reader blocked on the socket. The descriptor is closed only after the join, so its
  // number cannot be reused while the reader still polls it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Safe to take once the reader is joined, because respond() runs on that thread and is what
    // adds workers. Joining them waits out their delays and acknowledgements.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (fd_ >= 0) ::close(fd_);
}

void StudioPage::setAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void StudioPage::setObserver(std::function<void(json::value const&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void StudioPage::respond(json::object const& command) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    answer = answer_;
  }
  // An empty answer function, or one that returns nullopt, leaves the command unacknowledged.
  if (!answer) return;
  auto a = answer(command);
  if (!a) return;
  json::object body;
  body["id"] = command.contains("id") ? command.at("id") : json::value(nullptr);
  body["result"] = a->result;
  // Without a delay the acknowledgement is sent on the reader thread, and the next frame waits for
  // it. Delayed ones get their own thread, so a command delayed by 300 ms can be acknowledged
  // after a later one without delay.
  if (a->delay.count() == 0) {
    (void)ack(body);
    return;
  }
  std::lock_guard lock(mutex_);
  workers_.emplace_back([this, body = json::value(std::move(body)), delay = a->delay] {
    std::this_thread::sleep_for(delay);
    (void)ack(body);
  });
}

std::optional<Reply> StudioPage::ack(json::value const& body) {
  // Uses a fresh connection and takes no lock, so the reader, the workers and a test can call it
  // at the same time.
  return exchange("127.0.0.1", studio_.port(),
                  rawRequest("POST", "/" + studio_.studioKey + "/deckAck",
                             {{"Host", studio_.host}, {"Origin", studio_.baseUrl}, {"Content-Type", "application/json"}},
                             util::toJson(body)));
}

std::vector<json::value> StudioPage::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> StudioPage::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::size_t StudioPage::count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::optional<json::value> StudioPage::waitFor(std::string_view key, std::size_t from, Millis limit) {
  std::unique_lock lock(mutex_);
  std::optional<json::value> found;
  // The stored messages are checked before any waiting, so one that came earlier also matches. To
  // see just new ones, take count() before the action and pass it as from.
  arrived_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].is_object() && messages_[i].as_object().contains(key)) {
        found = messages_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

// ---- Links -------------------------------------------------------------------------

std::optional<Link> parseLink(std::string_view link) {
  constexpr std::string_view scheme = "http://";
  if (!link.starts_with(scheme)) return std::nullopt;
  link.remove_prefix(scheme.size());
  auto colon = link.find(':');
  auto slash = link.find("/?lang=");
  auto hash = link.find('#');
  // The order check keeps the lengths computed below from wrapping around. After the scheme,
  // "h:80/?lang=en#k" has its marks at 1, 4 and 13, which gives port "80", language "en" and key
  // "k".
  if (colon == std::string_view::npos || slash == std::string_view::npos || hash == std::string_view::npos ||
      colon > slash || slash > hash)
    return std::nullopt;
  Link l;
  l.address = std::string(link.substr(0, colon));
  auto port = util::parseUnsigned(link.substr(colon + 1, slash - colon - 1));
  // Checked before the cast to 16 bits, which would turn 65536 into 0.
  if (!port || *port > 65535) return std::nullopt;
  l.port = static_cast<std::uint16_t>(*port);
  l.lang = std::string(link.substr(slash + 7, hash - slash - 7));
  l.key = std::string(link.substr(hash + 1));
  return l;
}

}  // namespace peldra::control::test
