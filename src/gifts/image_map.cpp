/*
 * Stores and looks up addresses under one mutex; `get` returns a copy, which a later `set` cannot
 * change.
 */
#include "gifts/image_map.h"

namespace peldra::gifts {

void GiftImageMap::set(std::uint64_t giftId, std::string url) {
  std::lock_guard lock(mutex_);
  urls_.insert_or_assign(giftId, std::move(url));
}

std::optional<std::string> GiftImageMap::get(std::uint64_t giftId) const {
  std::lock_guard lock(mutex_);
  if (auto it = urls_.find(giftId); it != urls_.end()) return it->second;
  return std::nullopt;
}

}  // namespace peldra::gifts
