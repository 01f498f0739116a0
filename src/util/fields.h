// Readers for the members of an object that came from outside (a page, a
// phone, a local tool, a peer's reply): each gives the member only when it
// has the wanted type and shape, so a wrong type reads as a missing member.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/util.h"

namespace peldra::util {

// The member `key` of `v` when `v` is an object (a null `v` gives null), so
// nested members read as member(member(&doc, "data"), "user").
[[nodiscard]] inline json::value const* member(json::value const* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  auto const* o = v->if_object();
  return o ? o->if_contains(key) : nullptr;
}

[[nodiscard]] inline json::object const* objectField(json::object const& o, std::string_view key) {
  auto const* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

[[nodiscard]] inline std::optional<std::string_view> stringField(json::object const& o, std::string_view key) {
  auto const* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

// A string of at most maxBytes bytes without control characters.
[[nodiscard]] inline std::optional<std::string_view> textField(json::object const& o, std::string_view key,
                                                              std::size_t maxBytes) {
  auto s = stringField(o, key);
  if (!s || s->size() > maxBytes || hasControlChars(*s)) return std::nullopt;
  return s;
}

// An unsigned integer however the parser holds it (see asUnsigned).
[[nodiscard]] inline std::optional<std::uint64_t> unsignedField(json::object const& o, std::string_view key) {
  auto const* v = o.if_contains(key);
  return v ? asUnsigned(*v) : std::nullopt;
}

// unsignedField clamped to max; 0 when missing or not an unsigned integer.
[[nodiscard]] inline std::uint64_t clampedField(json::object const& o, std::string_view key, std::uint64_t max) {
  return std::min(unsignedField(o, key).value_or(0), max);
}

// True only for a JSON true.
[[nodiscard]] inline bool flagField(json::object const& o, std::string_view key) {
  auto const* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

}  // namespace peldra::util
