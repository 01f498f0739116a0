#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/errors.h"
#include "platform/network.h"

namespace peldra::platform {

std::expected<std::vector<InterfaceAddress>, std::string> ipv4Interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(lastErrorText());
  std::vector<InterfaceAddress> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto const* sin = reinterpret_cast<sockaddr_in const*>(i->ifa_addr);
    out.push_back(InterfaceAddress{
        .address = ntohl(sin->sin_addr.s_addr),
        .up = (i->ifa_flags & IFF_UP) != 0,
        .running = (i->ifa_flags & IFF_RUNNING) != 0,
        .loopback = (i->ifa_flags & IFF_LOOPBACK) != 0,
    });
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string ipv4Text(std::uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char buf[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace peldra::platform
