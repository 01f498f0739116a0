// One fuzz input as a client's bytes on a real connection: written to a
// running HttpServer on loopback, the sending side shut, the answer read to
// the close. The handler reads heads and bodies as the routes do (whole
// bodies, streamed bodies in small pieces, bodies left unread) and serves a
// buffer through the Range path. Shared by the libFuzzer target and the
// regression test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "server/server.h"

namespace peldra::server::fuzz {

// Shorter than the program's, so a fault shows as a hang in seconds.
inline Limits fuzzLimits() {
  Limits l;
  l.maxHandlers = 8;
  l.preStartedHandlers = 4;
  l.headDeadline = std::chrono::milliseconds(1500);
  l.idleDeadline = std::chrono::milliseconds(1500);
  l.ioDeadline = std::chrono::milliseconds(1500);
  return l;
}

inline void serve(Exchange& ex) {
  (void)ex.header("Host");
  (void)ex.header("Origin");
  (void)ex.contentLength();
  std::string_view const target = ex.target();
  if (target.starts_with("/file")) {
    static std::string const bytes = "0123456789abcdefghijklmnopqrstuvwxyz";
    return replyBuffer(ex, target.starts_with("/file/empty") ? std::string_view{} : bytes, "f.txt", Role::overlay);
  }
  if (target.starts_with("/stream")) {
    std::array<char, 7> piece{};
    std::size_t total = 0;
    for (;;) {
      auto n = ex.readBodySome(piece);
      if (!n) return ex.replyJson(400, json::string(n.error()));
      if (*n == 0) break;
      total += *n;
    }
    return ex.replyJson(200, total);
  }
  if (target.starts_with("/raw")) {
    (void)ex.writeRaw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nraw");
    return;
  }
  if (ex.method() == "POST") {
    auto body = ex.readBody(target.starts_with("/small") ? 16 : 64 * 1024);
    if (!body) return ex.replyJson(400, json::string(body.error()));
    return ex.replyJson(200, body->size());
  }
  ex.replyNull(404);  // any body is left unread
}

class FuzzServer {
 public:
  static FuzzServer& instance() {
    static FuzzServer s;
    return s;
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  FuzzServer() {
    auto l = listenTcp("127.0.0.1", 0);
    if (!l) fail("listen: " + l.error());
    port_ = l->port();
    auto s = HttpServer::start(std::move(*l), serve, fuzzLimits());
    if (!s) fail("start: " + s.error());
    server_ = std::move(*s);
  }
  [[noreturn]] static void fail(std::string const& what) {
    std::fprintf(stderr, "fuzz server: %s\n", what.c_str());
    std::abort();
  }
  std::uint16_t port_ = 0;
  std::unique_ptr<HttpServer> server_;
};

// Aborts (a crash to the fuzzer) when the server keeps a connection whose
// client has sent everything open past every deadline.
inline void runOne(std::uint8_t const* data, std::size_t size) {
  auto& server = FuzzServer::instance();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::abort();
  }
  std::size_t sent = 0;
  while (sent < size) {
    auto n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed early: what it answered is still read
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  std::array<char, 16384> scratch{};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
      std::fprintf(stderr, "the server kept a finished connection open\n");
      std::abort();
    }
    auto n = ::recv(fd, scratch.data(), scratch.size(), 0);
    if (n <= 0) break;
  }
  // A reset instead of TIME_WAIT: millions of connections must not use up the ports.
  linger const now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

}  // namespace peldra::server::fuzz
