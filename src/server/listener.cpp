#include <utility>

#include "platform/socket.h"
#include "server/server.h"

namespace peldra::server {

namespace {
constexpr int listenBacklog = 512;
}  // namespace

Listener::Listener(Listener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), address_(std::move(o.address_)), port_(o.port_) {}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    platform::closeSocket(fd_);
    fd_ = std::exchange(o.fd_, -1);
    address_ = std::move(o.address_);
    port_ = o.port_;
  }
  return *this;
}

Listener::~Listener() { platform::closeSocket(fd_); }

int Listener::releaseFd() { return std::exchange(fd_, -1); }

// A restart keeps its port while connections of the earlier run sit in
// TIME_WAIT (an event stream closed on exit holds it for a minute), so the
// overlay links pasted into OBS keep working.
Result<Listener> listenTcp(std::string const& ipv4, std::uint16_t port) {
  auto l = platform::listenTcp4(ipv4, port, listenBacklog);
  if (!l) return std::unexpected(l.error());
  return Listener(l->socket, ipv4, l->port);
}

}  // namespace peldra::server
