// One fuzz input through the relay's readers of Twitch's bytes: the line
// buffer (fed in pieces whose sizes the input's first byte chooses), the
// line classifier, the join signal and the chat line parser, with the
// promises each makes checked. Shared by the libFuzzer target and the
// regression test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json/serialize.hpp>

#include "relay/irc.h"

namespace peldra::relay::fuzz {

inline void check(bool ok, char const* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

inline void oneLine(std::string_view line) {
  (void)irc::classify(line);
  (void)irc::isJoinSignal(line, "peldra");
  check(line.find('\n') == std::string_view::npos, "a line holds no LF");
  auto const event = irc::chatEvent(line, "peldra");
  if (!event) return;
  auto const& e = event->as_object();
  auto const& comment = e.at("comment").as_string();
  check(irc::gameCommand(comment).value_or("") == std::string_view(comment), "the comment is a game command");
  auto const& user = e.at("user").as_object();
  std::string_view const nickname = user.at("nickname").as_string();
  check(util::isValidUtf8(nickname) && !nickname.empty() && util::scalarCount(nickname) <= 32, "nickname");
  check(!util::hasControlChars(nickname), "nickname without control characters");
  std::string_view const userId = user.at("userId").as_string();
  check(!userId.empty() && std::ranges::all_of(userId, [](char c) { return c >= '0' && c <= '9'; }), "user id");
  std::string_view const msgId = e.at("msgId").as_string();
  check(!msgId.empty() && msgId.size() <= 100, "message id");
  (void)boost::json::serialize(*event);
}

inline void runOne(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return;
  std::size_t const piece = 1 + data[0] % 64;
  std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
  irc::LineBuffer buffer;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    for (auto const& line : buffer.feed(text.substr(at, piece))) oneLine(line);
    check(buffer.pendingBytes() <= irc::LineBuffer::maxLineBytes, "pending bytes bounded");
  }
  // The whole input as one line too, as the parser would see it unsplit.
  oneLine(text.substr(0, text.find('\n')));
  auto const unescaped = irc::unescapeTagValue(text);
  check(unescaped.size() <= text.size(), "unescaping never grows");
}

}  // namespace peldra::relay::fuzz
