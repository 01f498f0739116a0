#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace peldra::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<HttpResponse> parseHead(std::string_view head) {
  HttpResponse r;
  auto lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  if (!status.starts_with("HTTP/1.") || status.size() < 12) return std::nullopt;
  auto code = status.substr(9, 3);
  if (std::from_chars(code.data(), code.data() + code.size(), r.status).ec != std::errc{}) return std::nullopt;
  if (status.size() > 13) r.reason = std::string(status.substr(13));
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return r;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (auto const& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> HttpResponse::headerNames() const {
  std::vector<std::string> out;
  for (auto const& h : headers) out.push_back(h.first);
  return out;
}

std::string httpRequest(std::string_view method, std::string_view target,
                        std::vector<std::pair<std::string, std::string>> const& headers,
                        std::optional<std::string_view> body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (auto const& [n, v] : headers) out.append(n).append(": ").append(v).append("\r\n");
  if (body) out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  out.append("\r\n");
  if (body) out.append(*body);
  return out;
}

RawClient::RawClient(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

RawClient::RawClient(RawClient&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), buffered_(std::move(o.buffered_)), eof_(o.eof_) {}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return bytes.empty();
}

void RawClient::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void RawClient::setReceiveBuffer(int bytes) {
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || eof_) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> RawClient::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto at = buffered_.find(marker); at != std::string::npos) {
      std::string out = buffered_.substr(0, at + marker.size());
      buffered_.erase(0, at + marker.size());
      return out;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<HttpResponse> RawClient::readResponse(bool headRequest, std::chrono::milliseconds timeout,
                                                    bool keepInterim) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto head = readUntil("\r\n\r\n", std::max(left, std::chrono::milliseconds(0)));
    if (!head) return std::nullopt;
    auto r = parseHead(*head);
    if (!r) return std::nullopt;
    if (r->status >= 100 && r->status < 200) {
      if (keepInterim) return r;
      continue;
    }
    if (headRequest || r->status == 204 || r->status == 304) return r;
    if (auto len = r->header("Content-Length")) {
      std::size_t n = 0;
      if (std::from_chars(len->data(), len->data() + len->size(), n).ec != std::errc{}) return std::nullopt;
      while (buffered_.size() < n)
        if (!fill(deadline)) return std::nullopt;
      r->body = buffered_.substr(0, n);
      buffered_.erase(0, n);
      return r;
    }
    // No length: the body runs to the end of the connection.
    while (fill(deadline)) {
    }
    if (!eof_) return std::nullopt;
    r->body = std::move(buffered_);
    buffered_.clear();
    return r;
  }
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    if (!fill(deadline) && !eof_) return false;
  }
  return true;
}

SseReader::SseReader(std::uint16_t port, std::string const& host, std::string const& target) : client_(port) {
  if (!client_.connected()) return;
  if (!client_.send(httpRequest("GET", target, {{"Host", host}, {"Accept", "text/event-stream"}}))) return;
  auto head = client_.readUntil("\r\n\r\n");
  if (!head) return;
  if (head->starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream")) {
    auto ok = client_.readUntil("\n\n");
    if (!ok) return;
    opening_ = *head + *ok;
    return;
  }
  // A refusal: an ordinary reply; its body stays unread.
  opening_ = *head;
}

int SseReader::status() const {
  if (!opening_ || opening_->size() < 12) return 0;
  int code = 0;
  std::from_chars(opening_->data() + 9, opening_->data() + 12, code);
  return code;
}

bool SseReader::open() const {
  return opening_ && opening_->starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream");
}

std::optional<std::string> SseReader::next(std::chrono::milliseconds timeout) {
  return client_.readUntil("\n\n", timeout);
}

std::optional<std::string> SseReader::nextData(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    auto block = next(left);
    if (!block) return std::nullopt;
    if (block->starts_with("data: ")) return block->substr(6, block->size() - 8);
  }
}

}  // namespace peldra::test
