// The pieces of one live session attempt that do not need a socket, kept apart
// so tests can hold them to TikTok's formats directly.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "live/live.h"

namespace peldra::live::session {

// How an attempt ended. Only `ended`, `offline` and `reopen` change what the
// retry policy does; every other failure counts alike.
enum class Outcome { stale, ended, offline, reopen, other };

struct AttemptEnd {
  Outcome kind = Outcome::other;
  std::string text;  // "lookup", "offline", "session", "closed", ... or the transport's own
};

// What the room lookup reply says about a live room.
struct Room {
  std::string roomIdText;  // exactly as TikTok wrote it
  std::uint64_t roomId = 0;
  std::string owner;       // data.user.id as text; empty when unusable
  json::value viewers;     // data.liveRoom.liveRoomStats.userCount, null when absent
};

[[nodiscard]] std::expected<Room, AttemptEnd> parseRoomLookup(std::string_view body);

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space
// as "+", every other byte as %XX.
[[nodiscard]] std::string formUrlEncode(std::string_view text);

// The webcast socket address for a room on one socket host.
[[nodiscard]] std::string socketUrl(std::string_view host, std::string_view roomIdText);

// The first Set-Cookie value, cut at its first ';', that begins with "ttwid=".
[[nodiscard]] std::optional<std::string> ttwidCookie(net::Headers const& headers);

// Visible ASCII, space and tab: what may stand in a header value as we send it.
[[nodiscard]] bool isHeaderValue(std::string_view text);

// Status messages (keys in any order; the serialiser sorts them).
inline constexpr std::string_view retryingInfo = "Se reface conexiunea…";
inline constexpr std::string_view endedInfo = "Transmisia s-a încheiat.";
inline constexpr std::string_view offlineInfo = "Contul nu este în LIVE.";
inline constexpr std::string_view networkInfo = "TikTok nu a răspuns. Verifică internetul și încearcă din nou.";

[[nodiscard]] json::value connectingStatus(std::string_view userName);
[[nodiscard]] json::value liveStatus(Room const& room, std::string_view userName, ConfirmedTotals totals);
[[nodiscard]] json::value demoStatus(Outcome lastFailure);

}  // namespace peldra::live::session
