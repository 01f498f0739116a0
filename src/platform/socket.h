// What the HTTP server needs from TCP sockets beyond what Asio offers: a
// listener, non-blocking gathered sends with corking, sending a file, a wake
// handle to sleep on beside a socket, and noticing a peer's hang-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace peldra::platform {

// A socket as the system (and Asio) names it; -1 for none.
using NativeSocket = int;
inline constexpr NativeSocket noSocket = -1;

struct ListeningSocket {
  NativeSocket socket = noSocket;
  std::uint16_t port = 0;  // the bound port (the system's choice for port 0)
};

// Binds and listens on an IPv4 address; port 0 lets the system choose. A port
// held only by connections in TIME_WAIT is reused, one another socket listens
// on is not.
[[nodiscard]] std::expected<ListeningSocket, std::string> listenTcp4(std::string const& ipv4, std::uint16_t port,
                                                                    int backlog);
void closeSocket(NativeSocket s);
// Ends both directions; a peer's blocked read or write returns at once.
void shutdownSocket(NativeSocket s);
// A second handle to the same connection, closed separately.
[[nodiscard]] std::expected<NativeSocket, std::string> duplicateSocket(NativeSocket s);
// "127.0.0.1" (or an IPv6 text); "" when unknown.
[[nodiscard]] std::string peerAddress(NativeSocket s);
[[nodiscard]] std::string localAddress(NativeSocket s);

struct SendPart {
  void const* data;
  std::size_t size;
};

// Sends what the socket takes now without waiting: the bytes taken (0 when
// the send buffer is full), or an error once the connection has failed.
// `more`: further bytes follow at once, so the system may hold these back to
// fill a segment with both.
[[nodiscard]] std::expected<std::size_t, std::string> sendNow(NativeSocket s, std::span<SendPart const> parts,
                                                             bool more);

// Sends [offset, offset + length) of the file, waiting at most `waitLimit`
// each time the peer is slow to take more. False when it could not all go.
[[nodiscard]] bool sendFile(NativeSocket s, File const& file, std::uint64_t offset, std::uint64_t length,
                            std::chrono::milliseconds waitLimit);

// Sends what the socket takes now of [offset, offset + length) of the file,
// without waiting: the bytes taken (0 when the send buffer is full), or an
// error once the connection has failed or the file ends early.
[[nodiscard]] std::expected<std::uint64_t, std::string> sendFileNow(NativeSocket s, File const& file,
                                                                   std::uint64_t offset, std::uint64_t length);

// A signal one thread raises and another sleeps on (watchPeer).
class WakeHandle {
 public:
  WakeHandle();
  ~WakeHandle();
  WakeHandle(WakeHandle const&) = delete;
  WakeHandle& operator=(WakeHandle const&) = delete;
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void raise();  // stays raised until cleared
  void clear();
  [[nodiscard]] int native() const { return fd_; }

 private:
  int fd_;
};

enum class PeerWait {
  woken,   // the wake handle is raised
  closed,  // the peer hung up, or the connection failed
  quiet,   // the time passed, or the peer sent bytes (read and dropped)
};

// Sleeps up to `limit` on the wake handle and the connection together, so a
// peer that hangs up is noticed at once rather than at the next write.
[[nodiscard]] PeerWait watchPeer(NativeSocket s, WakeHandle const& wake, std::chrono::milliseconds limit);

}  // namespace peldra::platform
