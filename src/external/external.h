// Outside integrations on this PC and its network: a pulse on one segment of
// a WLED light controller (`light`), one request to a local automation tool
// (`actionOutput`), and Spotify search links handed to the desktop
// (`spotifyStatus`, `spotifyOpen`). Nothing here keeps state between
// commands except the light's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/net.h"
#include "util/status.h"
#include "util/util.h"

namespace peldra::platform {
class Shell;
}

namespace peldra::commands {
struct Registry;
}

namespace peldra::external {


// One holder at a time, and nobody waits: a second taker learns at once that
// it is busy.
class TryLock {
 public:
  // Owns the lock when it was free.
  [[nodiscard]] std::unique_lock<std::mutex> tryTake() { return std::unique_lock(mutex_, std::try_to_lock); }

 private:
  std::mutex mutex_;
};

struct ExternalState {
  TryLock light;  // one `light` command in the whole process: a second one is BUSY
};

// ---- WLED ---------------------------------------------------------------------------

namespace wled {
using namespace std::chrono_literals;
inline constexpr net::Millis requestLimit = 2s;     // each GET or POST, from start to end
inline constexpr std::size_t maxStateBytes = 262'144;
inline constexpr std::int64_t pulseMs = 3000;       // the whole pulse
inline constexpr std::int64_t brightBri = 145, dimBri = 70;
inline constexpr std::int64_t pulseColour[4] = {104, 76, 210, 0};
}  // namespace wled

// Whether `ip` (already an IPv4 address) is in 10/8, 172.16/12 or 192.168/16.
[[nodiscard]] bool isPrivateIpv4(std::uint32_t ip);

// What `light` knows of one segment in a state document.
struct Segment {
  std::uint64_t id = 0;
  bool on = false;
  std::int64_t bri = 0, fx = 0;
  json::array colour;  // the first entry of `col`: 3 or 4 integers
  std::int64_t start = 0, stop = 0, startY = 0, stopY = 1;
};

// Segment `id` of a state document when it is usable there: the light on, the
// segment found once with sane values, and no other segment overlapping it.
[[nodiscard]] std::optional<Segment> usableSegment(json::value const& state, std::uint64_t id);

// Whether `later` still shows our pulse at brightness `bri` on the segment
// found usable in `start`.
[[nodiscard]] bool stillOurs(json::value const& start, json::value const& later, std::uint64_t id,
                             std::int64_t bri);

// The body of one pulse step, and the one that puts the segment back.
[[nodiscard]] json::value pulseFrame(std::uint64_t id, std::int64_t bri);
[[nodiscard]] json::value restoreFrame(Segment const& before);

// Half a beat in milliseconds for `bpm` (0: no tempo, one 3 s step).
[[nodiscard]] std::int64_t halfPeriodMs(std::uint64_t bpm);

// The `light` command under the caller's lock: probe or pulse.
[[nodiscard]] Result<json::value> light(json::value const& arg);

// ---- Command bridges ------------------------------------------------------------------

namespace bridges {
using namespace std::chrono_literals;
inline constexpr net::Millis requestLimit = 3s;
inline constexpr std::size_t maxCommandBytes = 400;
inline constexpr std::size_t maxTokenBytes = 1023;
inline constexpr std::uint16_t minWebhookPort = 1024;
}  // namespace bridges

// U+0000-001F, U+007F-009F anywhere in the text.
[[nodiscard]] bool hasControlCharacter(std::string_view text);

// application/x-www-form-urlencoded bytes: letters, digits and *-._ as they
// are, space as '+', every other byte as %XX (upper-case hex).
[[nodiscard]] std::string formEncode(std::string_view text);

// The webhook URL when it names 127.0.0.1 over http on an explicit port of at
// least 1024, without user, password, query or fragment. Errors: the URL
// parser's text, or LOCAL_ONLY.
[[nodiscard]] Result<std::string> webhookUrl(std::string_view text);

// The `actionOutput` command: one POST to a local tool; true when it took it.
[[nodiscard]] Result<json::value> actionOutput(json::value const& arg);

// ---- Spotify --------------------------------------------------------------------------

namespace spotify {
inline constexpr std::size_t maxQueryScalars = 120;
inline constexpr std::string_view scheme = "spotify";
}  // namespace spotify

// The query's form encoding with '+' written as %20.
[[nodiscard]] std::string spotifyEncode(std::string_view query);

struct SpotifyLinks {
  std::string desktop;  // spotify:search:… or spotify:home
  std::string web;      // the web player's search or start page
};
struct SpotifyRequest {
  SpotifyLinks links;
  bool web = false;  // the desktop app was declined
};
// The checked parameters of `spotifyOpen` (null or an object); SPOTIFY_QUERY otherwise.
[[nodiscard]] Result<SpotifyRequest> spotifyRequest(json::value const& arg);

[[nodiscard]] json::value spotifyStatus(platform::Shell& shell);
[[nodiscard]] Result<json::value> spotifyOpen(platform::Shell& shell, json::value const& arg);

void registerModule(commands::Registry const& r, ExternalState& state);

}  // namespace peldra::external
