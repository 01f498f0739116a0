// Gift id -> picture address: the one record that tells the gift picture
// route where a gift's picture can be fetched. Filled from catalog.json at
// start-up, from every fetched catalogue and from every published gift event;
// a later address for the same id replaces the earlier one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace peldra::gifts {

// Its lock is held only for one lookup or one insert: never during a
// download, and never together with an event hub's lock.
class GiftImageMap {
 public:
  void set(std::uint64_t giftId, std::string url);
  [[nodiscard]] std::optional<std::string> get(std::uint64_t giftId) const;

 private:
  mutable std::mutex mutex_;  // guards urls_
  std::unordered_map<std::uint64_t, std::string> urls_;
};

}  // namespace peldra::gifts
