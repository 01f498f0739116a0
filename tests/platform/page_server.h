// A tiny HTTP/1.1 server on 127.0.0.1 for pages the embedded browser loads in
// tests: one thread per connection, one request per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peldra::test {

class PageServer {
 public:
  // handler(path) gives the HTML body; called on the connection's thread.
  explicit PageServer(std::function<std::string(std::string const& path)> handler);
  ~PageServer();
  PageServer(PageServer const&) = delete;
  PageServer& operator=(PageServer const&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string const& path) const;
  // Paths requested so far, in arrival order.
  [[nodiscard]] std::vector<std::string> paths() const;
  [[nodiscard]] bool requested(std::string const& path) const;

 private:
  void serve(int fd);

  std::function<std::string(std::string const&)> handler_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> paths_;
};

}  // namespace peldra::test
