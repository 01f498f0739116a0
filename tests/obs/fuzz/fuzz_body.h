// One fuzz input through the readers of what OBS sends: the message frame,
// then the Hello, response and event readers on whatever data object it held,
// and the address check on the same bytes, with the promises each makes
// checked. Shared by the libFuzzer target and the regression test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "obs/reader.h"

namespace peldra::obs::fuzz {

inline void check(bool ok, char const* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

inline void runOne(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  if (auto const message = readMessage(text)) {
    check(message->op >= 0 && message->op <= 255, "opcode in range");
    if (auto const hello = readHello(message->d)) {
      check(!hello->authRequired || message->d.contains("authentication"), "authentication only when asked");
      (void)helloSupported(*hello);
    }
    if (auto const r = readResponse(message->d)) {
      check(r->code >= 0, "status code");
      // What the client would echo back in a request stays one readable frame.
      auto const again = readMessage(requestText(r->type, r->id, r->data));
      check(again && again->op == static_cast<int>(Op::request), "request text reads back");
    }
    if (auto const e = readEvent(message->d)) check(message->d.contains("eventType"), "event type");
  }
  if (auto const a = checkAddress(text)) {
    check(a->url.starts_with("ws://") && a->port != 0, "address");
    auto const again = checkAddress(a->url);
    check(again && again->url == a->url, "a checked address checks again the same");
  }
}

}  // namespace peldra::obs::fuzz
