// The Twitch chat relay: one channel's chat, joined anonymously and read only
// over Twitch's IRC WebSocket, whose game commands reach the studio stream as
// chat LiveEvents with platform "twitch".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/net.h"
#include "relay/irc.h"
#include "util/util.h"

namespace peldra::commands {
struct Registry;
}

namespace peldra::relay {

// The relay's clocks. The defaults are the product's; tests shorten them. A
// limit counts as passed once the clock shows more than that many whole grains.
struct RelayTimings {
  std::chrono::milliseconds grain{1000};
  std::chrono::milliseconds joinLimit{14000};       // welcome to ROOMSTATE
  std::chrono::milliseconds activityLimit{359000};  // without any text from the server
  std::chrono::milliseconds longAttempt{60000};     // an attempt this long starts the waits anew
  std::chrono::milliseconds readSlice{750};         // how often a read looks at the epoch
  std::chrono::milliseconds waitStep{250};          // how often a retry wait looks at it
  std::chrono::milliseconds retryUnit{1000};        // waits are 2, 4, 8, 16 and 32 of these
  std::chrono::milliseconds writeTimeout{4000};
};

// Short attempts in a row after which the relay gives up.
inline constexpr int maxShortFailures = 5;

// What a relay thread needs from the program.
struct RelayDeps {
  std::atomic<std::uint64_t> const& epoch;  // the relay epoch
  // One value for the studio stream ({"twitch": …}); called only while the
  // thread's epoch is current.
  std::function<void(json::value const&)> publish;
  RelayTimings timings{};
  std::string host = std::string(net::hosts::twitchChat);
};

// The channel `twitch` accepts: trimmed, leading '@' dropped, 1 to 25 ASCII
// letters, digits and '_', in lower case; nullopt otherwise.
[[nodiscard]] std::optional<std::string> twitchChannel(std::string_view text);

// The relay for (channel, epoch) on the calling thread, until the epoch moves
// on (silently) or it gives up (after publishing `stopped`).
void runRelay(RelayDeps const& deps, std::string const& channel, std::uint64_t epoch);

// The same on a detached thread named "public-twitch"; the error is the
// system's text when no thread could be started.
[[nodiscard]] Result<void> startRelay(RelayDeps deps, std::string channel, std::uint64_t epoch);

struct RelayState {
  // The relay epoch: a relay thread ends once its number is no longer current.
  std::atomic<std::uint64_t> epoch{0};
  // Starts the relay for (channel, epoch). registerModule sets the real one
  // when none is set yet.
  std::function<Result<void>(std::string const& channel, std::uint64_t epoch)> start;
};

// `twitch`.
void registerModule(commands::Registry const& r, RelayState& state);

}  // namespace peldra::relay
