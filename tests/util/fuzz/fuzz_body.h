// One fuzz input as a command body: read as the router reads it; a value that
// `save` would keep must come back unchanged from the file it writes.
// Shared by the libFuzzer target and the regression test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <boost/json.hpp>

#include "util/util.h"

namespace peldra::util::fuzz {

inline void runOne(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  auto const body = parseJson(text);
  if (!body) return;
  std::string const written = toJson(*body);
  if (!storeLoss(*body, 1).empty()) return;
  auto const file = parseJson(toJson(json::value{{"config", *body}, {"token", "t"}}));
  if (!file || !file->is_object() || file->get_object().at("config") != *body) {
    std::fprintf(stderr, "a value save keeps does not read back: %s\n", written.c_str());
    std::abort();
  }
}

}  // namespace peldra::util::fuzz
