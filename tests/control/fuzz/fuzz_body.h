// One fuzz input as a body the control surface reads: the event bridge's
// events with the overlay reports, and the phone deck's requests with the
// studio page's status answer. Whatever is accepted is republished, so it
// must serialise. Shared by the libFuzzer targets and the regression test.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json.hpp>

#include "control/control.h"
#include "util/util.h"

namespace peldra::control::fuzz {

inline std::optional<json::value> body(std::uint8_t const* data, std::size_t size) {
  return util::parseJson(std::string_view(reinterpret_cast<char const*>(data), size));
}

inline void runBridge(std::uint8_t const* data, std::size_t size) {
  auto const v = body(data, size);
  if (!v) return;
  for (auto check : {&bridgeEvent, &sourceReport, &receiptReport})
    if (auto out = check(*v)) (void)util::toJson(*out);
}

inline void runPhone(std::uint8_t const* data, std::size_t size) {
  auto const v = body(data, size);
  if (!v) return;
  if (auto command = phoneCommand(*v)) (void)util::toJson(*command);
  if (auto snapshot = deckSnapshot(*v, maxSessionSeconds)) (void)util::toJson(*snapshot);
}

}  // namespace peldra::control::fuzz
