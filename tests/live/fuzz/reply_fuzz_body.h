// One fuzz input as a reply of TikTok's web services: the room lookup reply
// and the gift list reply, read as the session and the catalogue read them.
// Shared by the libFuzzer targets and the regression test.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/json.hpp>

#include "live/catalog.h"
#include "live/session.h"
#include "util/util.h"

namespace peldra::live::fuzz {

inline void runRoom(std::uint8_t const* data, std::size_t size) {
  std::string_view const body(reinterpret_cast<char const*>(data), size);
  auto const room = session::parseRoomLookup(body);
  if (!room) return;
  (void)session::socketUrl("webcast-ws.tiktok.com", room->roomIdText);
  (void)util::toJson(session::liveStatus(*room, "fuzz", {}));
}

inline void runGifts(std::uint8_t const* data, std::size_t size) {
  std::string_view const body(reinterpret_cast<char const*>(data), size);
  boost::system::error_code ec;
  json::value const doc = json::parse(body, ec);
  if (ec) return;
  if (auto items = catalog::catalogItems(doc)) (void)util::toJson(*items);
}

}  // namespace peldra::live::fuzz
