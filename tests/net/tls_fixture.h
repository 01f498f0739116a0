// Stand-ins for outside HTTPS and WSS services: a throwaway certificate
// authority made at run time, and a loopback server speaking HTTP/1.1 and
// WebSocket, with or without TLS, on a port the system chooses.
//
// Point the program at it with PELDRA_TEST_RESOLVE (see resolveEntry) and trust
// the authority with SSL_CERT_FILE (see TestCa::writeCertFile).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace peldra::test {

namespace fs = std::filesystem;

// A certificate authority with an EC P-256 key, valid from an hour ago for 30 days.
class TestCa {
 public:
  explicit TestCa(std::string commonName = "PELDRA Test CA");

  struct Leaf {
    std::string certPem;  // the leaf alone (the CA is the trust anchor)
    std::string keyPem;
  };
  // A server certificate for these names; entries that parse as IP addresses
  // become IP subject alternative names, the rest DNS names.
  [[nodiscard]] Leaf issue(std::vector<std::string> const& names) const;
  // A server certificate naming the host only in its subject CN, with no
  // subject alternative names (as certificates did before RFC 2818).
  [[nodiscard]] Leaf issueCommonNameOnly(std::string const& name) const;

  [[nodiscard]] std::string const& certPem() const;
  void writeCertFile(fs::path const& file) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::string const& value);
  ~ScopedEnv();
  ScopedEnv(ScopedEnv const&) = delete;
  ScopedEnv& operator=(ScopedEnv const&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;
  std::string body;
  // First value of the header (ASCII case-insensitive); empty when absent.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool hasHeader(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;  // Set-Cookie may appear several times
  std::string body;
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
  // Never answer; keep the connection open until the server stops.
  bool hang = false;
  // Wait this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};

  static Reply code(int status, std::string body = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply hangs() {
    Reply r;
    r.hang = true;
    return r;
  }
  static Reply redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

// The server's side of one accepted WebSocket; lives on its connection thread.
class WsPeer {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };
  virtual ~WsPeer() = default;
  [[nodiscard]] virtual SeenRequest const& request() const = 0;
  // Blocks; nullopt when the client closed, the connection failed or the server stops.
  virtual std::optional<Message> read() = 0;
  virtual bool write(std::string_view data, bool binary = true) = 0;
  // One message in two frames with a pause between, to catch readers that
  // lose a message split across their time slices.
  virtual bool writeSplit(std::string_view first, std::string_view second, std::chrono::milliseconds pause,
                          bool binary = true) = 0;
  virtual bool ping(std::string_view payload = {}) = 0;
  // Pongs received so far (counted while reading).
  [[nodiscard]] virtual int pongs() const = 0;
  // Sends a Close frame and waits for the client's.
  virtual void close(std::uint16_t code = 1000, std::string_view reason = {}) = 0;
  // The close code the client sent, once read() has returned nullopt for it.
  [[nodiscard]] virtual std::optional<std::uint16_t> clientCloseCode() const = 0;
};

struct ServerOptions {
  // Where it listens: 127.0.0.1 at a port the system chooses unless told.
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
  // TLS with this certificate; plain TCP when unset.
  std::optional<TestCa::Leaf> tls{};
  // Plain requests; unset: 404 for every request.
  std::function<Reply(SeenRequest const&)> http{};
  // WebSocket upgrade requests: a Reply answers instead of upgrading (a
  // redirect, a refusal); nullopt accepts.
  std::function<std::optional<Reply>(SeenRequest const&)> upgrade{};
  // Runs on the connection's thread after an accepted upgrade; the connection
  // closes when it returns. Unset: upgrades answer 404.
  std::function<void(WsPeer&)> websocket{};
};

// Listens where its options say; one thread per connection.
class TestServer {
 public:
  explicit TestServer(ServerOptions options);
  ~TestServer();  // stops
  TestServer(TestServer const&) = delete;
  TestServer& operator=(TestServer const&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "host:hostPort=127.0.0.1:<port>", one PELDRA_TEST_RESOLVE entry.
  [[nodiscard]] std::string resolveEntry(std::string_view host, std::uint16_t hostPort = 443) const;

  // Every request head seen so far (upgrades included), in order of arrival.
  [[nodiscard]] std::vector<SeenRequest> requests() const;
  [[nodiscard]] int connections() const;  // accepted so far

  // Closes the listener and every connection, waking hung replies, and joins
  // the threads. Handlers must return once their peer's calls fail.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that accepts TCP connections into the backlog but never
// serves them: connections open, then nothing ever arrives.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(SilentListener const&) = delete;
  SilentListener& operator=(SilentListener const&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
[[nodiscard]] std::uint16_t closedPort();

}  // namespace peldra::test
