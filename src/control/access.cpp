// Address classes, the LAN address probe and request bodies shared by the
// control routes.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "control/control.h"

namespace peldra::control {

namespace {

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool inNet(std::uint32_t a, std::uint32_t net, unsigned bits) {
  std::uint32_t const mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

bool isLoopback(std::uint32_t a) { return inNet(a, 0x7f000000, 8); }

bool isPrivate(std::uint32_t a) {
  return inNet(a, 0x0a000000, 8) || inNet(a, 0xac100000, 12) || inNet(a, 0xc0a80000, 16);
}

std::string ipv4Text(in_addr a) {
  char buf[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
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
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // A running interface wins over one that is merely up (a bridge without
  // members, a cable pulled out).
  std::string up, running;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    auto const* sin = reinterpret_cast<sockaddr_in const*>(i->ifa_addr);
    if (!isPrivate(ntohl(sin->sin_addr.s_addr))) continue;
    std::string text = ipv4Text(sin->sin_addr);
    if ((i->ifa_flags & IFF_RUNNING) && running.empty()) running = text;
    if (up.empty()) up = text;
  }
  ::freeifaddrs(list);
  if (!running.empty()) return running;
  if (!up.empty()) return up;
  return std::unexpected(std::string("LAN"));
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
