// Holding the program's fixed ports from a test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace peldra::test {

// Listens on first..first+count-1, or reports the first port another program
// holds. SO_REUSEADDR lets the test take a port whose earlier connections
// linger in TIME_WAIT; a listener still keeps every other bind out.
class HeldPorts {
 public:
  HeldPorts(std::uint16_t first, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      auto const port = static_cast<std::uint16_t>(first + i);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0) ::close(fd);
        busy_ = port;
        return;
      }
      fds_.push_back(fd);
    }
  }
  ~HeldPorts() {
    for (int fd : fds_) ::close(fd);
  }
  HeldPorts(HeldPorts const&) = delete;
  HeldPorts& operator=(HeldPorts const&) = delete;

  [[nodiscard]] std::optional<std::uint16_t> busy() const { return busy_; }

 private:
  std::vector<int> fds_;
  std::optional<std::uint16_t> busy_;
};

}  // namespace peldra::test
