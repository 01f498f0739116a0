// The parts of the gift catalogue and picture cache that need no network.
#pragma once

#include <cstddef>
#include <string_view>

#include "live/live.h"

namespace peldra::live::catalog {

// Gift list items read from one reply; more are ignored.
inline constexpr std::size_t maxGiftItems = 5000;
// A gift picture larger than this is refused.
inline constexpr std::size_t maxPictureBytes = 2 * 1024 * 1024;  // 2 MiB

// The room id the `catalog` command takes: at most 24 ASCII digits (empty passes).
[[nodiscard]] bool isRoomIdText(std::string_view text);

// The catalogue items of a gift list reply ({giftId, name, diamondCount,
// imageUrl}), cheapest first, equal prices in TikTok's order; "Catalog" when
// the reply has no data.gifts array or no usable item.
[[nodiscard]] Result<json::array> catalogItems(json::value const& reply);

// RIFF (WebP), PNG or JPEG by the first bytes.
[[nodiscard]] bool looksLikePicture(std::string_view bytes);

}  // namespace peldra::live::catalog
