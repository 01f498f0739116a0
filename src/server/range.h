// The single byte range of a file or buffer reply, read from a `Range` header.
// Private to the server module (and its fuzz target).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace peldra::server {

struct ByteRange {
  std::uint64_t start = 0, end = 0;  // inclusive
};

enum class RangeKind { whole, partial, unsatisfiable };

struct RangeAnswer {
  RangeKind kind = RangeKind::whole;
  ByteRange range;  // partial only: start <= end < size
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `size` bytes; any
// other header (or none) asks for the whole body.
[[nodiscard]] RangeAnswer parseRange(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace peldra::server
