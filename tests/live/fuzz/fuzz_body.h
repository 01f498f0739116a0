// One fuzz input through every reader of outside bytes: the field reader
// (checked against the plain reference reader), the message decoder under each
// method name, the push frame reader and the batch decoder with its intake.
// Shared by the libFuzzer target and the regression test.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "live/field_reader.h"
#include "live/webcast.h"
#include "../reference_reader.h"

namespace peldra::live::fuzz {

inline std::string field(std::uint64_t n, std::string_view data) {
  std::string out;
  auto put = [&](std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  };
  put(n << 3 | 2);
  put(data.size());
  out.append(data);
  return out;
}

// Whether `v`'s object keys are in strictly ascending byte order at every depth,
// as the decoder must write them.
inline bool keysInOrder(json::value const& v) {
  if (auto const* a = v.if_array()) {
    for (auto const& item : *a)
      if (!keysInOrder(item)) return false;
  } else if (auto const* o = v.if_object()) {
    std::string_view last;
    bool first = true;
    for (auto const& kv : *o) {
      std::string_view const k = kv.key();
      if (!first && !(last < k)) return false;
      first = false;
      last = k;
      if (!keysInOrder(kv.value())) return false;
    }
  }
  return true;
}

// The decoder's JSON must parse (which also checks its UTF-8) with every
// object's keys in order.
inline void checkEvent(std::string_view text) {
  boost::system::error_code ec;
  json::monotonic_resource arena;
  json::value const v = json::parse(text, ec, json::storage_ptr(&arena));
  if (ec || !v.is_object() || !keysInOrder(v)) {
    std::fprintf(stderr, "decoder wrote bad JSON: %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
}

// Aborts (which the fuzzer reports as a crash) when the field reader and the
// reference disagree or an event is not well-formed JSON in key order; anything
// else is caught by the sanitizers.
inline void runOne(std::uint8_t const* data, std::size_t size) {
  std::string const input(reinterpret_cast<char const*>(data), size);
  if (std::string const m = test::mismatchWithReference(input); !m.empty()) {
    std::fprintf(stderr, "field reader differs from the reference: %s\n", m.c_str());
    std::abort();
  }
  // A pick of some of the numbers asked about: the others are answered by its scan.
  if (std::string const m = test::mismatchWithReference<FieldPick<0, 1, 2, 3, 15, 64, 127>>(input); !m.empty()) {
    std::fprintf(stderr, "field pick differs from the reference: %s\n", m.c_str());
    std::abort();
  }

  static constexpr std::array<std::string_view, 12> methods{
      "WebcastChatMessage",   "WebcastGiftMessage",        "WebcastLikeMessage",
      "WebcastMemberMessage", "WebcastSocialMessage",      "WebcastSubNotifyMessage",
      "WebcastRoomUserSeqMessage", "WebcastControlMessage", "WebcastLinkMicBattle",
      "WebcastLinkMicArmies", "WebcastLinkMicBattleTaskMessage", "WebcastLinkmicBattleTaskMessage"};
  std::string batch;
  for (std::string_view method : methods) {
    std::string const message = field(1, method) + field(2, input);
    if (auto const e = decodeMessage(message)) checkEvent(*e);
    batch += field(1, message);
  }
  if (auto const e = decodeMessage(input)) checkEvent(*e);

  FrameDecoder decoder;
  EventLedger ledger;
  std::size_t published = 0;
  PublishFn const publish = [&](std::uint64_t, std::string_view e, MessageKeys const&) {
    // What is published is what a stream sends: one JSON text.
    boost::system::error_code ec;
    (void)json::parse(e, ec);
    if (ec) std::abort();
    published += e.size();
  };
  (void)decoder.process(asBytes(input), ledger, 1, publish);
  (void)decoder.process(asBytes(batch), ledger, 1, publish);
  if (auto const f = readPushFrame(asBytes(input))) (void)decoder.process(f->payload, ledger, 1, publish);
}

}  // namespace peldra::live::fuzz
