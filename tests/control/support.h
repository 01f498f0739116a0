// Fixtures for the control tests: a raw HTTP client, a local server wired the
// way the program wires it (router, control routes and commands), and a
// stand-in studio page that reads the studio event stream and answers
// DeckCommands with deckAck, as the real page does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/table.h"
#include "control/control.h"
#include "server/server.h"
#include "test_shell.h"
#include "test_support.h"

namespace peldra::control::test {

using namespace std::chrono_literals;
using ::peldra::test::waitFor;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  unsigned status = 0;
  std::string head;
  std::string body;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] json::value json() const;  // the body parsed; a string "<unparsable>" when it is not JSON
};

// A request written as given; "Connection: close" is added so the reply ends with the connection.
[[nodiscard]] std::string rawRequest(std::string_view method, std::string_view target, Headers const& headers,
                                     std::string_view body = {}, bool withLength = true);
// Sends bytes on a fresh connection and reads the reply to its end; nullopt when
// the connection fails or no reply comes within the limit.
[[nodiscard]] std::optional<Reply> exchange(std::string const& address, std::uint16_t port,
                                            std::string const& request, std::chrono::milliseconds limit = 10s);
[[nodiscard]] bool canConnect(std::string const& address, std::uint16_t port);

// The local server of the program, with the control module registered into it
// as start-up does, and a clock that tests can move forward.
class Studio {
 public:
  Studio();
  ~Studio();
  Studio(Studio const&) = delete;
  Studio& operator=(Studio const&) = delete;

  [[nodiscard]] ControlDeps deps() { return ControlDeps{hub, generation, state, baseUrl}; }
  [[nodiscard]] Result<json::value> command(std::string_view name, json::value const& arg);
  void advance(std::chrono::seconds s) { offset_ += s.count(); }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Ends any session and waits until no session thread is left.
  void stopSessions();

  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under("/nonexistent-peldra-data", "/nonexistent-peldra-bin")};
  server::EventHub& hub = context.studioHub;
  ControlState state;
  std::atomic<std::uint64_t>& generation = state.deckGeneration;
  std::string studioKey, overlayToken, baseUrl, host;
  // The control module's commands, registered as start-up registers them.
  commands::CommandTable table;

 private:
  std::atomic<std::int64_t> offset_{0};  // seconds added to the clock
  std::uint16_t port_ = 0;
  std::unique_ptr<server::HttpServer> server_;
};

// What the stand-in page answers to one DeckCommand; nullopt: no answer at all.
struct Ack {
  json::value result = true;
  std::chrono::milliseconds delay{0};
};
using Answer = std::function<std::optional<Ack>(json::object const& command)>;

// The studio page as the relay sees it: it holds GET /<studioKey>/events open
// and answers every DeckCommand with POST /<studioKey>/deckAck.
class StudioPage {
 public:
  explicit StudioPage(Studio& studio, Answer answer = {});
  ~StudioPage();
  StudioPage(StudioPage const&) = delete;
  StudioPage& operator=(StudioPage const&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  void setAnswer(Answer answer);
  // Called on the reading thread for every message, before any answer.
  void setObserver(std::function<void(json::value const&)> observer);
  // Every message received so far, and the raw JSON texts of their frames.
  [[nodiscard]] std::vector<json::value> messages() const;
  [[nodiscard]] std::vector<std::string> frames() const;
  // The first message (counting from `from`) that has `key`, waiting for it up to `limit`.
  [[nodiscard]] std::optional<json::value> waitFor(std::string_view key, std::size_t from = 0,
                                                   std::chrono::milliseconds limit = 5s);
  [[nodiscard]] std::size_t count() const;
  // Sends a deckAck of our own.
  [[nodiscard]] std::optional<Reply> ack(json::value const& body);

 private:
  void read();
  void respond(json::object const& command);

  Studio& studio_;
  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable arrived_;
  Answer answer_;
  std::function<void(json::value const&)> observer_;
  std::vector<json::value> messages_;
  std::vector<std::string> frames_;
  std::vector<std::thread> workers_;
  std::thread reader_;
};

// The pairing link split into its parts.
struct Link {
  std::string address;
  std::uint16_t port = 0;
  std::string lang;
  std::string key;
};
[[nodiscard]] std::optional<Link> parseLink(std::string_view link);

}  // namespace peldra::control::test
