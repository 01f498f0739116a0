// IPv4 addresses of this machine's interfaces, and their text form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peldra::platform {

struct InterfaceAddress {
  std::uint32_t address = 0;  // host byte order
  bool up = false;
  bool running = false;  // carrier present (a cable in, a bridge with members)
  bool loopback = false;
};

// Every IPv4 address of every interface, in the system's order; the system's
// error text when the list cannot be read.
[[nodiscard]] std::expected<std::vector<InterfaceAddress>, std::string> ipv4Interfaces();

// Dotted-quad text to a host-order address; nullopt for anything else.
[[nodiscard]] std::optional<std::uint32_t> parseIpv4(std::string_view text);
[[nodiscard]] std::string ipv4Text(std::uint32_t address);

}  // namespace peldra::platform
