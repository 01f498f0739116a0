// UTF-8: the one validator, and one decoding step shared by the text helpers
// and the JSON writer, so all agree on what counts as invalid. Header-only:
// the webcast decoder uses it without linking the rest of util.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace peldra::util::detail {

struct Utf8Step {
  char32_t scalar;   // meaningful only when valid
  std::size_t size;  // bytes consumed; for an invalid sequence, its maximal subpart
  bool valid;
};

// Decodes the sequence starting at `at` (which must be inside `s`). Invalid
// input is consumed one maximal subpart at a time (Unicode 15, section 3.9,
// "U+FFFD Substitution of Maximal Subparts"), the same split browsers use.
inline Utf8Step decodeUtf8(std::string_view s, std::size_t at) noexcept {
  auto const b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t tail = 0;
  char32_t scalar = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    tail = 1;
    scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    tail = 2;
    scalar = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    tail = 3;
    scalar = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i <= tail; ++i) {
    if (at + i >= s.size()) return {0, i, false};
    auto const b = static_cast<unsigned char>(s[at + i]);
    if (b < lo || b > hi) return {0, i, false};
    lo = 0x80;
    hi = 0xBF;
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return {scalar, tail + 1, true};
}

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace peldra::util::detail

namespace peldra::util {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// Eight ASCII bytes are checked at a time: most names and comments are ASCII.
[[nodiscard]] inline bool isValidUtf8(std::string_view s) noexcept {
  auto const* p = reinterpret_cast<std::uint8_t const*>(s.data());
  auto const* const end = p + s.size();
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    auto const step = detail::decodeUtf8(std::string_view(reinterpret_cast<char const*>(p), end - p), 0);
    if (!step.valid) return false;
    p += step.size;
  }
  return true;
}

}  // namespace peldra::util
