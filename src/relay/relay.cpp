// One relay thread: attempts at Twitch's chat socket, and the waits between them.
#include "relay/relay.h"

#include "platform/thread.h"

#include <algorithm>
#include <array>
#include <thread>

#include <boost/json/object.hpp>

namespace peldra::relay {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxChannelBytes = 25;
constexpr int maxSocketRedirects = 3;
// Twitch's lines are at most a few KiB; a message carries a handful of them.
constexpr std::size_t maxMessageBytes = 1024 * 1024;

bool passed(Clock::duration elapsed, std::chrono::milliseconds limit, std::chrono::milliseconds grain) {
  return elapsed / grain > limit / grain;
}

bool isChannelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::uint64_t anonymousNumber() {
  std::array<std::uint8_t, 8> bytes{};
  util::randomBytes(bytes);
  std::uint64_t n = 0;
  for (auto b : bytes) n = n << 8 | b;
  return n % 100'000'000;
}

class Relay {
 public:
  Relay(RelayDeps const& deps, std::string const& channel, std::uint64_t epoch)
      : deps_(deps), channel_(channel), epoch_(epoch) {}

  void run() {
    int failures = 0;
    while (current()) {
      auto const started = Clock::now();
      (void)attempt();  // why it ended is never shown
      if (!current()) return;
      failures = Clock::now() - started > deps_.timings.longAttempt ? 1 : failures + 1;
      if (failures > maxShortFailures) return publishState("stopped");
      publishState("retry");
      if (!waitWhileCurrent(deps_.timings.retryUnit * (1 << failures))) return;
    }
  }

 private:
  [[nodiscard]] bool current() const { return deps_.epoch.load() == epoch_; }

  void publish(json::object inner) const {
    if (!current()) return;
    inner["epoch"] = epoch_;
    deps_.publish(json::object{{"twitch", std::move(inner)}});
  }
  void publishState(std::string_view state) const { publish(json::object{{"state", state}}); }

  // Sleeps in steps so that a relay replaced meanwhile ends within one.
  bool waitWhileCurrent(Clock::duration wait) const {
    auto const until = Clock::now() + wait;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      if (!current()) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(until - now, deps_.timings.waitStep));
    }
    return current();
  }

  Result<void> attempt() {
    auto const& t = deps_.timings;
    net::WebSocketOptions options;
    options.url = "wss://" + deps_.host + ":443";
    options.maxRedirects = maxSocketRedirects;
    options.writeTimeout = t.writeTimeout;
    options.maxMessageBytes = maxMessageBytes;
    auto opened = net::WebSocket::connect(options);
    if (!opened) return std::unexpected(opened.error());
    net::WebSocket& socket = *opened;
    if (!current()) return std::unexpected(Error("cancelled"));

    if (auto sent = socket.writeText(irc::capRequestLine()); !sent) return sent;
    if (auto sent = socket.writeText(irc::nickLine(anonymousNumber())); !sent) return sent;

    irc::LineBuffer lines;
    bool joinSent = false;
    bool joined = false;
    auto const joinClock = Clock::now();
    auto activityClock = joinClock;
    while (true) {
      if (!current()) {
        (void)socket.close();
        return {};
      }
      if (!joined && passed(Clock::now() - joinClock, t.joinLimit, t.grain)) return std::unexpected(Error("join"));
      if (passed(Clock::now() - activityClock, t.activityLimit, t.grain)) return std::unexpected(Error("timeout"));

      auto message = socket.read(t.readSlice);
      if (!message) return std::unexpected(message.error());
      if (!*message) continue;
      if ((*message)->kind == net::WsMessage::Kind::close) return std::unexpected(Error("closed"));
      if ((*message)->kind != net::WsMessage::Kind::text) continue;
      activityClock = Clock::now();
      for (std::string const& line : lines.feed((*message)->data)) {
        switch (irc::classify(line)) {
          case irc::LineKind::ping:
            if (auto sent = socket.writeText(irc::pongLine()); !sent) return sent;
            continue;
          case irc::LineKind::welcome:
            if (!joinSent) {
              if (auto sent = socket.writeText(irc::joinLine(channel_)); !sent) return sent;
              joinSent = true;
              continue;
            }
            break;
          case irc::LineKind::reconnect:
            return std::unexpected(Error("reconnect"));
          case irc::LineKind::other:
            break;
        }
        if (joinSent && !joined) {
          if (irc::isJoinSignal(line, channel_)) {
            joined = true;
            publishState("chat");
          }
        } else if (joined) {
          if (auto event = irc::chatEvent(line, channel_)) publish(json::object{{"event", std::move(*event)}});
        }
      }
    }
  }

  RelayDeps const& deps_;
  std::string const channel_;
  std::uint64_t const epoch_;
};

}  // namespace

std::optional<std::string> twitchChannel(std::string_view text) {
  text = util::trimUnicode(text);
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  if (text.empty() || text.size() > maxChannelBytes || !std::ranges::all_of(text, isChannelByte)) return std::nullopt;
  return util::asciiLower(text);
}

void runRelay(RelayDeps const& deps, std::string const& channel, std::uint64_t epoch) {
  Relay(deps, channel, epoch).run();
}

Result<void> startRelay(RelayDeps deps, std::string channel, std::uint64_t epoch) {
  auto thread = platform::startThread("public-twitch", [deps = std::move(deps), channel = std::move(channel), epoch] {
    runRelay(deps, channel, epoch);
  });
  if (!thread) return std::unexpected(Error(thread.error()));
  return {};
}

}  // namespace peldra::relay
