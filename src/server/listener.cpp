#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "server/server.h"

namespace peldra::server {

namespace {
constexpr int listenBacklog = 512;

std::string errnoText(int e) { return std::strerror(e); }
}  // namespace

Listener::Listener(Listener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), address_(std::move(o.address_)), port_(o.port_) {}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    address_ = std::move(o.address_);
    port_ = o.port_;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::releaseFd() { return std::exchange(fd_, -1); }

Result<Listener> listenTcp(std::string const& ipv4, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) return std::unexpected("bad address " + ipv4);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errnoText(errno));
  // SO_REUSEADDR only lets us past connections of an earlier run still in
  // TIME_WAIT (an event stream the program closed on exit keeps the port
  // there for a minute), so a restart keeps its port and the overlay links
  // pasted into OBS keep working. A port that another socket listens on
  // still fails to bind on Linux, so start-up's port probing is unchanged.
  int const on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(errnoText(e));
  }
  if (::bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0 || ::listen(fd, listenBacklog) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(errnoText(e));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(errnoText(e));
  }
  return Listener(fd, ipv4, ntohs(bound.sin_port));
}

}  // namespace peldra::server
