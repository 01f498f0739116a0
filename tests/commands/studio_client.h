// Requests the way the studio page sends them, over the shared raw client.
// The client closes first, so no connection lingers in TIME_WAIT on the
// server's port (the program's fixed ports must stay bindable for the next run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http_client.h"

namespace peldra::test {

inline std::string hostFor(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// POST /<studioKey>/<name> with the page's own origin and a JSON body.
inline std::optional<HttpResponse> postCommand(std::uint16_t port, std::string const& studioKey,
                                               std::string const& name, std::string const& jsonBody,
                                               std::string const& origin = {}) {
  RawClient c(port);
  if (!c.connected()) return std::nullopt;
  std::string const host = hostFor(port);
  if (!c.send(httpRequest("POST", "/" + studioKey + "/" + name,
                          {{"Host", host},
                           {"Origin", origin.empty() ? "http://" + host : origin},
                           {"Content-Type", "application/json"}},
                          jsonBody)))
    return std::nullopt;
  return c.readResponse(false, std::chrono::seconds(15));
}

inline std::optional<HttpResponse> getPath(std::uint16_t port, std::string const& target) {
  RawClient c(port);
  if (!c.connected()) return std::nullopt;
  if (!c.send(httpRequest("GET", target, {{"Host", hostFor(port)}}))) return std::nullopt;
  return c.readResponse(false, std::chrono::seconds(15));
}

}  // namespace peldra::test
