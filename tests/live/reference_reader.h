// A protobuf field reader written as plainly as possible, rescanning for every
// question: what the FieldReader's answers are checked against (tests, fuzzing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "live/field_reader.h"

namespace peldra::live::test {

struct Reference {
  std::vector<Field> fields;
  explicit Reference(std::string const& s) {
    auto const* p = reinterpret_cast<std::uint8_t const*>(s.data());
    auto const* const begin = p;
    auto const* const end = p + s.size();
    auto varint = [&](std::uint64_t& v) {
      v = 0;
      for (int i = 0; i < 10; ++i) {
        if (p == end) return false;
        std::uint8_t b = *p++;
        if (i < 9)
          v |= std::uint64_t(b & 0x7F) << (7 * i);
        else
          v |= std::uint64_t(b & 1) << 63;
        if (!(b & 0x80)) return true;
      }
      return false;
    };
    while (p < end) {
      std::uint64_t key;
      if (!varint(key)) return;
      Field f;
      f.number = key >> 3;
      f.wire = key & 7;
      if (f.wire == 0) {
        if (!varint(f.value)) return;
      } else if (f.wire == 1 || f.wire == 5) {
        std::size_t n = f.wire == 1 ? 8 : 4;
        if (std::size_t(end - p) < n) return;
        p += n;
      } else if (f.wire == 2) {
        std::uint64_t len;
        if (!varint(len) || len > std::uint64_t(end - p)) return;
        f.data = Bytes(p, len);
        p += len;
      } else {
        return;
      }
      f.end = std::size_t(p - begin);
      fields.push_back(f);
    }
  }
};

namespace detail {
inline std::string describe(Field const& f) {
  return f.wire == 0 ? "v" + std::to_string(f.value) : "b" + std::string(asText(f.data));
}
}  // namespace detail

// Where a FieldReader (or another reader with its lookups, such as a
// FieldPick) over `input` answers otherwise than the reference; empty when they
// agree on every lookup tried.
template <class Reader = FieldReader>
std::string mismatchWithReference(std::string const& input) {
  Reader r(input);
  Reference ref(input);
  if (r.readable().size() != (ref.fields.empty() ? 0 : ref.fields.back().end)) return "readable";
  for (std::uint32_t n : {0u, 1u, 2u, 3u, 5u, 15u, 16u, 64u, 127u, 128u, 129u, 2047u, 70000u}) {
    Field const* v = nullptr;
    Field const* b = nullptr;
    bool any = false;
    std::vector<std::string> refBlocks, refItems;
    for (Field const& f : ref.fields) {
      if (f.number != n) continue;
      any = true;
      if (f.wire == 0 && v == nullptr) v = &f;
      if (f.wire == 2 && b == nullptr) b = &f;
      if (f.wire == 2) refBlocks.emplace_back(asText(f.data));
      if (f.wire == 0 || f.wire == 2) refItems.push_back(detail::describe(f));
    }
    std::string const at = " of field " + std::to_string(n);
    if (r.has(n) != any) return "has" + at;
    if (r.hasVarint(n) != (v != nullptr)) return "hasVarint" + at;
    if (r.varint(n) != (v ? v->value : 0)) return "varint" + at;
    if (asText(r.block(n)) != (b ? asText(b->data) : "")) return "block" + at;
    std::vector<std::string> blocks, items;
    r.each(n, SIZE_MAX, [&](Bytes x) { blocks.emplace_back(asText(x)); });
    if (blocks != refBlocks) return "each" + at;
    r.items(n, SIZE_MAX, [&](Field const& f) { items.push_back(detail::describe(f)); });
    if (items != refItems) return "items" + at;
    std::size_t const limit = refBlocks.size() / 2;
    std::size_t counted = 0;
    r.each(n, limit, [&](Bytes) { ++counted; });
    if (counted != limit) return "each limit" + at;
  }
  return {};
}

}  // namespace peldra::live::test
