// The value-building decoder the direct JSON writer replaced, for comparing
// the two (reference_decoder.cpp).
#pragma once

#include <optional>

#include <boost/json/value.hpp>

#include "live/webcast.h"

namespace peldra::live::test {

struct ReferenceMessage {
  json::value event;
  MessageKeys keys;
};

// The event and keys of one message as the old decoder made them; `live`
// skips replayed history as decodeLive does.
[[nodiscard]] std::optional<ReferenceMessage> referenceDecode(Bytes message, bool live = false);

// The message's keys with what the intake and the gift picture map once read
// back from a gift's value: repeatCount, diamondCount (each when an unsigned
// integer) and giftImageUrl (when a string; a view into `m.event`).
[[nodiscard]] MessageKeys keysReadFromValue(ReferenceMessage const& m);

}  // namespace peldra::live::test
