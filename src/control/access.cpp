// Address classes, the LAN address probe and request bodies shared by the
// control routes.

#include "control/control.h"
#include "platform/network.h"

namespace peldra::control {

namespace {

using platform::parseIpv4;

bool inNet(std::uint32_t a, std::uint32_t net, unsigned bits) {
  std::uint32_t const mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

bool isLoopback(std::uint32_t a) { return inNet(a, 0x7f000000, 8); }

bool isPrivate(std::uint32_t a) {
  return inNet(a, 0x0a000000, 8) || inNet(a, 0xac100000, 12) || inNet(a, 0xc0a80000, 16);
}

}  // namespace

std::string_view accessModeName(AccessMode mode) {
  switch (mode) {
    case AccessMode::local:
      return "local";
    case AccessMode::lan:
      return "lan";
    case AccessMode::remote:
      break;
  }
  return "remote";
}

AccessMode accessMode(std::string_view server, std::string_view peer) {
  auto p = parseIpv4(peer);
  if (!p) return AccessMode::remote;
  auto s = parseIpv4(server);
  if ((s && *p == *s) || isLoopback(*p)) return AccessMode::local;
  if (isPrivate(*p)) return s && isLoopback(*s) ? AccessMode::remote : AccessMode::lan;
  return AccessMode::remote;
}

bool isPrivateIpv4(std::string_view address) {
  auto a = parseIpv4(address);
  return a && isPrivate(*a);
}

Result<std::string> privateLanAddress() {
  auto list = platform::ipv4Interfaces();
  if (!list) return std::unexpected(list.error());
  // A running interface wins over one that is merely up (a bridge without
  // members, a cable pulled out).
  std::string up, running;
  for (auto const& i : *list) {
    if (!i.up || i.loopback || !isPrivate(i.address)) continue;
    std::string text = platform::ipv4Text(i.address);
    if (i.running && running.empty()) running = text;
    if (up.empty()) up = text;
  }
  if (!running.empty()) return running;
  if (!up.empty()) return up;
  return std::unexpected(std::string(status::LAN));
}

std::optional<json::value> readJsonBody(server::Exchange& ex, std::size_t limit) {
  auto type = ex.header("Content-Type");
  if (!type) return std::nullopt;
  std::string_view media = type->substr(0, type->find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  if (media != "application/json") return std::nullopt;
  auto length = ex.contentLength();
  if (!length || *length > limit) return std::nullopt;
  auto body = ex.readBody(limit);
  if (!body) return std::nullopt;
  return util::parseJson(*body);
}

}  // namespace peldra::control
