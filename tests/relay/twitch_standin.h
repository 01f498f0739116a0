// A stand-in for Twitch's chat socket: WSS on loopback under Twitch's own
// host name (PELDRA_TEST_RESOLVE and a run-time CA through SSL_CERT_FILE),
// speaking the lines Twitch's chat server speaks. Each connection runs a
// script of the test's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net.h"
#include "relay/irc.h"
#include "test_support.h"
#include "tls_fixture.h"

namespace peldra::relay::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server's side of one connection.
class Chat {
 public:
  Chat(peldra::test::WsPeer& peer, int index, std::function<void(std::string const&)> record)
      : peer_(peer), index_(index), record_(std::move(record)) {}

  [[nodiscard]] int index() const { return index_; }
  [[nodiscard]] std::string const& nick() const { return nick_; }

  // The client's next text message; nullopt once it closed or went away.
  std::optional<std::string> next() {
    while (auto m = peer_.read()) {
      if (m->binary) continue;
      record_(m->data);
      return m->data;
    }
    return std::nullopt;
  }

  // One text message holding `lines` exactly as given.
  bool send(std::string_view lines) { return peer_.write(lines, /*binary=*/false); }

  // CAP REQ and NICK, answered as Twitch answers them (CAP ACK, then the
  // welcome lines 001 to 376 in one message).
  bool greet() {
    auto cap = next();
    if (!cap || !cap->starts_with("CAP REQ :")) return false;
    if (!send(":tmi.twitch.tv CAP * ACK :" + cap->substr(9) + "\r\n")) return false;
    auto nick = next();
    if (!nick || !nick->starts_with("NICK ")) return false;
    nick_ = nick->substr(5);
    std::string const n = nick_;
    return send(":tmi.twitch.tv 001 " + n + " :Welcome, GLHF!\r\n:tmi.twitch.tv 002 " + n +
                " :Your host is tmi.twitch.tv\r\n:tmi.twitch.tv 003 " + n + " :This server is rather new\r\n"
                ":tmi.twitch.tv 004 " + n + " :-\r\n:tmi.twitch.tv 375 " + n + " :-\r\n:tmi.twitch.tv 372 " + n +
                " :You are in a maze of twisty passages, all alike.\r\n:tmi.twitch.tv 376 " + n + " :>\r\n");
  }

  // The JOIN line, answered with the JOIN echo and the names list, then the
  // channel's ROOMSTATE (the join signal) unless told otherwise.
  bool join(std::string_view channel, bool roomState = true) {
    auto line = next();
    if (!line || *line != "JOIN #" + std::string(channel)) return false;
    std::string const c(channel);
    std::string const who = nick_ + "!" + nick_ + "@" + nick_ + ".tmi.twitch.tv";
    if (!send(":" + who + " JOIN #" + c + "\r\n:" + nick_ + ".tmi.twitch.tv 353 " + nick_ + " = #" + c + " :" +
              nick_ + "\r\n:" + nick_ + ".tmi.twitch.tv 366 " + nick_ + " #" + c + " :End of /NAMES list\r\n"))
      return false;
    if (!roomState) return true;
    return send("@emote-only=0;followers-only=-1;r9k=0;room-id=12826;slow=0;subs-only=0 :tmi.twitch.tv ROOMSTATE #" +
                c + "\r\n");
  }

  // Reads until the client closes; true when it sent a Close frame.
  bool untilClosed() {
    while (next()) {
    }
    return peer_.clientCloseCode().has_value();
  }

  peldra::test::WsPeer& peer() { return peer_; }

 private:
  peldra::test::WsPeer& peer_;
  int const index_;
  std::function<void(std::string const&)> record_;
  std::string nick_;
};

class TwitchStandIn {
 public:
  using Script = std::function<void(Chat&)>;

  explicit TwitchStandIn(Script script) : script_(std::move(script)) {
    ca_.writeCertFile(dir_ / "ca.pem");
    trust_.emplace("SSL_CERT_FILE", (dir_ / "ca.pem").string());
    peldra::test::ServerOptions o;
    o.tls = ca_.issue({std::string(net::hosts::twitchChat)});
    o.websocket = [this](peldra::test::WsPeer& peer) {
      int index = 0;
      {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(sent_.size());
        sent_.emplace_back();
        opened_.push_back(Clock::now());
      }
      changed_.notify_all();
      Chat chat(peer, index, [this, index](std::string const& line) {
        {
          std::lock_guard lock(mutex_);
          sent_[static_cast<std::size_t>(index)].push_back(line);
        }
        changed_.notify_all();
      });
      script_(chat);
    };
    server_ = std::make_unique<peldra::test::TestServer>(std::move(o));
    EXPECT_TRUE(net::setResolveOverrides(server_->resolveEntry(net::hosts::twitchChat)));
  }
  ~TwitchStandIn() {
    server_->stop();
    net::setResolveOverrides(std::vector<net::ResolveOverride>{});
  }

  // What the client sent on each connection, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  [[nodiscard]] std::vector<Clock::time_point> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  [[nodiscard]] peldra::test::TestServer& server() { return *server_; }
  // For a program started by the test: its SSL_CERT_FILE and PELDRA_TEST_RESOLVE.
  [[nodiscard]] std::string caFile() const { return (dir_ / "ca.pem").string(); }
  [[nodiscard]] std::string resolve() const { return server_->resolveEntry(net::hosts::twitchChat); }

  // Waits (up to 20 s) until `done` holds for the lines sent so far.
  bool waitFor(std::function<bool(std::vector<std::vector<std::string>> const&)> const& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return done(sent_); });
  }

 private:
  peldra::test::TempDir dir_;
  peldra::test::TestCa ca_;
  std::optional<peldra::test::ScopedEnv> trust_;
  Script script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> sent_;
  std::vector<Clock::time_point> opened_;
  std::unique_ptr<peldra::test::TestServer> server_;
};

// Everything a relay published, for a test to wait on.
class Published {
 public:
  void add(json::value const& v) {
    {
      std::lock_guard lock(mutex_);
      values_.push_back(v);
    }
    changed_.notify_all();
  }
  std::function<void(json::value const&)> sink() {
    return [this](json::value const& v) { add(v); };
  }
  [[nodiscard]] std::vector<json::value> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  // Waits (up to 20 s) for at least `n` values; returns them.
  std::vector<json::value> waitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return values_.size() >= n; });
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json::value> values_;
};

inline json::value state(std::string_view s, std::uint64_t epoch) {
  return json::object{{"twitch", json::object{{"state", s}, {"epoch", epoch}}}};
}

}  // namespace peldra::relay::test
