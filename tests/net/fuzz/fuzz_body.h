// One fuzz input as the PELDRA_TEST_RESOLVE override list: a list that reads
// must read the same again once written back in its own form.
// Shared by the libFuzzer target and the regression test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/net.h"

namespace peldra::net::fuzz {

inline std::string hostPort(std::string const& host, std::uint16_t port) {
  bool const v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

inline void runOne(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  auto const parsed = parseResolveOverrides(text);
  if (!parsed) return;
  std::string again;
  for (auto const& e : *parsed) {
    if (!again.empty()) again += ",";
    again += hostPort(e.host, e.port) + "=" + hostPort(e.target.address, e.target.port);
  }
  auto const reread = parseResolveOverrides(again);
  if (!reread || *reread != *parsed) {
    std::fprintf(stderr, "the override list does not read back: %s\n", again.c_str());
    std::abort();
  }
}

}  // namespace peldra::net::fuzz
