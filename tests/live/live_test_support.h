// Fixtures for the live tests: the protobuf messages written at build time by
// fixtures/make_fixtures.py, and a few helpers to compare events.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "live/field_reader.h"

namespace peldra::live::test {

namespace json = boost::json;

// The bytes of fixtures/<name>.bin as built.
inline std::string fixture(std::string_view name) {
  std::string const path = std::string(LIVE_FIXTURE_DIR) + "/" + std::string(name) + ".bin";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline json::value parsed(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) ADD_FAILURE() << "bad expected JSON: " << text;
  return v;
}

// A hand-built protobuf field, for the synthetic inputs that real protobuf
// cannot produce (malformed fields) or that need no schema.
inline std::string varintBytes(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
inline std::string varintField(std::uint64_t n, std::uint64_t v) { return varintBytes(n << 3) + varintBytes(v); }
inline std::string blockField(std::uint64_t n, std::string_view data) {
  return varintBytes(n << 3 | 2) + varintBytes(data.size()) + std::string(data);
}

}  // namespace peldra::live::test
