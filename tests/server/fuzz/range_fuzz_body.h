// One fuzz input through the Range reader: the first byte picks the body's
// size (small, near a power of two, or huge), the rest is the header text.
// Shared by the libFuzzer target and the regression test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "server/range.h"

namespace peldra::server::fuzz {

inline std::uint64_t sizeFor(std::uint8_t pick) {
  switch (pick >> 6) {
    case 0: return pick & 0x3F;
    case 1: return (std::uint64_t{1} << (pick & 0x3F)) - 1;
    case 2: return std::uint64_t{1} << (pick & 0x3F);
    default: return std::numeric_limits<std::int64_t>::max() - (pick & 0x3F);
  }
}

// Aborts when an answer breaks its promise: a partial range lies inside the body.
inline void runRange(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return;
  std::uint64_t const body = sizeFor(data[0]);
  std::string_view const header(reinterpret_cast<char const*>(data + 1), size - 1);
  for (auto h : {std::optional<std::string_view>(header), std::optional<std::string_view>()}) {
    auto const answer = parseRange(h, body);
    if (answer.kind == RangeKind::partial && !(answer.range.start <= answer.range.end && answer.range.end < body)) {
      std::fprintf(stderr, "range %llu-%llu outside a body of %llu bytes\n",
                   static_cast<unsigned long long>(answer.range.start),
                   static_cast<unsigned long long>(answer.range.end), static_cast<unsigned long long>(body));
      std::abort();
    }
  }
}

}  // namespace peldra::server::fuzz
