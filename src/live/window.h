// A window over the last keys seen: a ring of insertion order and an
// open-addressing hash set over it, so that each check costs constant time and
// memory stays fixed however long the stream runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace peldra::live {

// Key: a regular type with operator== ; Hash: size_t(Key const&, std::uint64_t seed).
template <class Key, class Hash>
class RecentWindow {
 public:
  RecentWindow(std::size_t capacity, std::uint64_t seed)
      : capacity_(capacity), seed_(seed), ring_(capacity), slots_(tableSize(capacity)), used_(slots_.size(), 0) {}

  [[nodiscard]] bool contains(Key const& k) const { return find(k) != npos; }
  [[nodiscard]] std::size_t size() const { return count_; }

  // Adds a key not in the window; the oldest one leaves once it is full.
  void add(Key const& k) {
    if (count_ == capacity_) {
      erase(ring_[head_]);
      head_ = (head_ + 1) % capacity_;
      --count_;
    }
    ring_[(head_ + count_) % capacity_] = k;
    ++count_;
    std::size_t i = home(k);
    while (used_[i]) i = (i + 1) & mask();
    slots_[i] = k;
    used_[i] = 1;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // A power of two at least three times the capacity keeps probe runs short.
  static std::size_t tableSize(std::size_t capacity) {
    std::size_t n = 16;
    while (n < capacity * 3) n <<= 1;
    return n;
  }
  [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
  [[nodiscard]] std::size_t home(Key const& k) const { return Hash{}(k, seed_) & mask(); }

  [[nodiscard]] std::size_t find(Key const& k) const {
    for (std::size_t i = home(k); used_[i]; i = (i + 1) & mask())
      if (slots_[i] == k) return i;
    return npos;
  }

  // Linear probing without tombstones: later members of the run move back.
  void erase(Key const& k) {
    std::size_t i = find(k);
    if (i == npos) return;
    used_[i] = 0;
    for (std::size_t j = (i + 1) & mask(); used_[j]; j = (j + 1) & mask()) {
      std::size_t const h = home(slots_[j]);
      // Move j into the hole at i unless its home lies cyclically in (i, j].
      bool const stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      used_[i] = 1;
      used_[j] = 0;
      i = j;
    }
  }

  std::size_t capacity_;
  std::uint64_t seed_;
  std::vector<Key> ring_;
  std::size_t head_ = 0, count_ = 0;
  std::vector<Key> slots_;
  std::vector<std::uint8_t> used_;
};

// A keyed mix (splitmix64's finaliser): the seed is random per ledger, so ids
// chosen by the other side cannot be lined up to collide.
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

}  // namespace peldra::live
