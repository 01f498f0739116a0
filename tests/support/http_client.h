// A raw-socket HTTP/1.1 client for tests: it sends exactly the bytes it is
// given (malformed heads, half heads, bodies that stop early), keeps its
// connection for several requests, and reads responses and event streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace peldra::test {

using namespace std::chrono_literals;

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;

  // The first header of that name, compared case-insensitively.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // Header names in order, as received.
  [[nodiscard]] std::vector<std::string> headerNames() const;
};

// Builds a request: the request line, the headers in order, Content-Length
// when a body is given, the blank line and the body.
[[nodiscard]] std::string httpRequest(std::string_view method, std::string_view target,
                                      std::vector<std::pair<std::string, std::string>> const& headers,
                                      std::optional<std::string_view> body = std::nullopt);

class RawClient {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(RawClient&& o) noexcept;
  RawClient& operator=(RawClient&&) = delete;
  RawClient(RawClient const&) = delete;
  RawClient& operator=(RawClient const&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  void shutdownWrite();
  void close();
  // Shrinks the receive buffer (before connecting would be better; this is
  // enough to make a non-reading client fill the server's send queue soon).
  void setReceiveBuffer(int bytes);

  // Reads one response (1xx interim answers are skipped unless asked for).
  // A response to HEAD has no body whatever its Content-Length says.
  [[nodiscard]] std::optional<HttpResponse> readResponse(bool headRequest = false,
                                                         std::chrono::milliseconds timeout = 5s,
                                                         bool keepInterim = false);
  // Everything up to and including `marker`; nullopt on time-out or close.
  [[nodiscard]] std::optional<std::string> readUntil(std::string_view marker,
                                                     std::chrono::milliseconds timeout = 5s);
  // True when the server closes the connection (EOF or reset) within the time.
  [[nodiscard]] bool waitClosed(std::chrono::milliseconds timeout = 5s);
  // Bytes received but not yet consumed by a read above.
  [[nodiscard]] std::string const& pending() const { return buffered_; }

 private:
  // Appends what arrives within the time; false on close, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffered_;
  bool eof_ = false;
};

// An event-stream reader: opens GET <target>, checks the head, then yields
// blocks ("data: ...\n\n" frames and ": ..." comments) one at a time.
class SseReader {
 public:
  SseReader(std::uint16_t port, std::string const& host, std::string const& target);
  // The raw response head and first comment: "HTTP/1.1 200 OK\r\n...: ok\n\n",
  // or an ordinary response when the server refused the stream.
  [[nodiscard]] std::optional<std::string> const& opening() const { return opening_; }
  [[nodiscard]] bool open() const;
  [[nodiscard]] int status() const;  // 0 when nothing came back
  // The next block with its trailing "\n\n"; nullopt on time-out or close.
  [[nodiscard]] std::optional<std::string> next(std::chrono::milliseconds timeout = 5s);
  // The next "data: " frame's JSON text, skipping comments.
  [[nodiscard]] std::optional<std::string> nextData(std::chrono::milliseconds timeout = 5s);
  [[nodiscard]] RawClient& client() { return client_; }

 private:
  RawClient client_;
  std::optional<std::string> opening_;
};

}  // namespace peldra::test
