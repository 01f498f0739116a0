#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/socket.h"

namespace peldra::platform {

namespace {

std::unexpected<std::string> lastError() { return std::unexpected(lastErrorText()); }

std::string addressText(int fd, bool peer) {
  if (fd < 0) return {};
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  void const* addr = ss.ss_family == AF_INET ? static_cast<void const*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr)
                                              : static_cast<void const*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr);
  if (!::inet_ntop(ss.ss_family, addr, text, sizeof text)) return {};
  return text;
}

}  // namespace

std::expected<ListeningSocket, std::string> listenTcp4(std::string const& ipv4, std::uint16_t port, int backlog) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) return std::unexpected("bad address " + ipv4);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return lastError();
  auto fail = [fd] {
    int e = errno;
    ::close(fd);
    return std::unexpected(errorText(e));
  };
  // SO_REUSEADDR only lets us past connections of an earlier run still in
  // TIME_WAIT; a port that another socket listens on still fails to bind on Linux.
  int const on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail();
  if (::bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
    return fail();
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail();
  return ListeningSocket{fd, ntohs(bound.sin_port)};
}

void closeSocket(NativeSocket s) {
  if (s >= 0) ::close(s);
}

void shutdownSocket(NativeSocket s) { ::shutdown(s, SHUT_RDWR); }

std::expected<NativeSocket, std::string> duplicateSocket(NativeSocket s) {
  int dup = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return lastError();
  return dup;
}

std::string peerAddress(NativeSocket s) { return addressText(s, true); }

std::string localAddress(NativeSocket s) { return addressText(s, false); }

std::expected<std::size_t, std::string> sendNow(NativeSocket s, std::span<SendPart const> parts, bool more) {
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  for (auto const& p : parts) iov.push_back(iovec{const_cast<void*>(p.data), p.size});
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = iov.size();
  for (;;) {
    ssize_t n = ::sendmsg(s, &msg, MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return lastError();
  }
}

bool sendFile(NativeSocket s, File const& file, std::uint64_t offset, std::uint64_t length,
              std::chrono::milliseconds waitLimit) {
  // sendfile(2) has no per-call flag: the socket itself must not block.
  int flags = ::fcntl(s, F_GETFL);
  if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)) return false;
  auto off = static_cast<off_t>(offset);
  auto const waitMs = static_cast<int>(std::min<std::int64_t>(waitLimit.count(), 1 << 30));
  while (length > 0) {
    auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    ssize_t n = ::sendfile(s, file.native(), &off, chunk);
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{s, POLLOUT, 0};
      int r = ::poll(&pfd, 1, waitMs);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && !(pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
    }
    // Peer gone or stuck, or the file shrank under us.
    return false;
  }
  return true;
}

std::expected<std::uint64_t, std::string> sendFileNow(NativeSocket s, File const& file, std::uint64_t offset,
                                                    std::uint64_t length) {
  int flags = ::fcntl(s, F_GETFL);
  if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)) return lastError();
  auto off = static_cast<off_t>(offset);
  std::uint64_t sent = 0;
  while (sent < length) {
    auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, 1u << 30));
    ssize_t n = ::sendfile(s, file.native(), &off, chunk);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return sent;
    if (n == 0) return std::unexpected(std::string("file ended early"));
    return lastError();
  }
  return sent;
}

// ---- WakeHandle: an eventfd --------------------------------------------------------

WakeHandle::WakeHandle() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeHandle::~WakeHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeHandle::raise() {
  std::uint64_t one = 1;
  // Only fails when the counter would overflow, and then it is readable anyway.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void WakeHandle::clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
}

PeerWait watchPeer(NativeSocket s, WakeHandle const& wake, std::chrono::milliseconds limit) {
  std::array<pollfd, 2> fds{pollfd{wake.native(), POLLIN, 0}, pollfd{s, POLLIN | POLLRDHUP, 0}};
  int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(limit.count(), 0)));
  if (r < 0) return errno == EINTR ? PeerWait::quiet : PeerWait::closed;
  if (r == 0) return PeerWait::quiet;
  if (fds[1].revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return PeerWait::closed;
  if (fds[1].revents & POLLIN) {
    // A stream client has nothing to say; read and drop whatever it sends,
    // and treat end of input as the end of the stream.
    std::array<char, 4096> scratch{};
    ssize_t n = ::recv(s, scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return PeerWait::closed;
  }
  if (fds[0].revents & POLLIN) return PeerWait::woken;
  return PeerWait::quiet;
}

}  // namespace peldra::platform
