// Twitch chat's IRC lines: framing, IRCv3 message tags and the chat lines
// that become game commands. No network, no OpenSSL (the fuzz build links
// this alone).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/util.h"

namespace peldra::relay::irc {

// Twitch's chat server, as it names itself in line prefixes and PING lines.
inline constexpr std::string_view serverName = "tmi.twitch.tv";
// The capabilities that add message tags and Twitch's own commands.
inline constexpr std::string_view capabilities = "twitch.tv/tags twitch.tv/commands";

// The lines the relay sends, each as one text message without line ending.
[[nodiscard]] std::string capRequestLine();
[[nodiscard]] std::string nickLine(std::uint64_t number);  // number below 100,000,000
[[nodiscard]] std::string joinLine(std::string_view channel);
[[nodiscard]] std::string pongLine();

// Cuts text messages into lines at LF (a CR before the LF is dropped). Text
// after the last LF waits for the rest of its line in the next message; a
// pending piece longer than maxLineBytes is dropped up to its LF.
class LineBuffer {
 public:
  static constexpr std::size_t maxLineBytes = 64 * 1024;

  // The lines completed by this text, in order.
  [[nodiscard]] std::vector<std::string> feed(std::string_view text);
  [[nodiscard]] std::size_t pendingBytes() const { return pending_.size(); }

 private:
  std::string pending_;
  bool skipping_ = false;  // inside an over-long line
};

// An IRCv3 tag value unescaped: \: is ';', \s a space, \\ a backslash, \r and
// \n CR and LF; a backslash before any other character is dropped, and so is
// a lone one at the end.
[[nodiscard]] std::string unescapeTagValue(std::string_view value);

// The unescaped value of `key` in a tags section ("k=v;k2=v2", without the
// '@'); the last one counts when the key repeats. A key without '=' has an
// empty value. nullopt when absent.
[[nodiscard]] std::optional<std::string> tagValue(std::string_view tags, std::string_view key);

// A chat text as a game command: trimmed, lower case, and one of the accepted
// commands; nullopt for anything else.
[[nodiscard]] std::optional<std::string> gameCommand(std::string_view message);

// What a line from the server asks of the relay, besides a chat line.
enum class LineKind { ping, welcome, reconnect, other };
[[nodiscard]] LineKind classify(std::string_view line);

// True when `line` is the server's ROOMSTATE for `channel`: the join signal.
[[nodiscard]] bool isJoinSignal(std::string_view line, std::string_view channel);

// The relay's chat LiveEvent for a tagged PRIVMSG on `channel` that carries a
// game command: {type: chat, platform: twitch, msgId, comment, user: {userId,
// nickname}}; nullopt for every other line.
[[nodiscard]] std::optional<json::value> chatEvent(std::string_view line, std::string_view channel);

}  // namespace peldra::relay::irc
