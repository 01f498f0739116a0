#include "relay/irc.h"

#include <algorithm>
#include <array>

#include <boost/json/object.hpp>

namespace peldra::relay::irc {

namespace {

constexpr std::array<std::string_view, 20> gameCommands = {
    "1", "2", "3", "4", "5", "6", "a", "b", "c", "d", "e", "f",
    "!joc", "!ies", "!join", "!play", "!leave", "!игра", "!выход", "!выйти"};

constexpr std::size_t maxMessageBytes = 32;
constexpr std::size_t maxCommandBytes = 11;
constexpr std::size_t maxIdBytes = 100;
constexpr std::size_t maxNicknameScalars = 32;

bool isDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII and Cyrillic capitals to lower case (the commands are Latin and
// Russian); every other byte unchanged.
std::string foldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto const c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
      continue;
    }
    if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
      auto const d = static_cast<unsigned char>(text[i + 1]);
      char32_t cp = ((c & 0x1F) << 6) | (d & 0x3F);
      if ((d & 0xC0) == 0x80) {
        if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;       // А-Я -> а-я
        else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;  // Ѐ-Џ -> ѐ-џ
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The first `n` Unicode scalars of valid UTF-8.
std::string_view firstScalars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    auto const c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace

std::string capRequestLine() { return "CAP REQ :" + std::string(capabilities); }
std::string nickLine(std::uint64_t number) { return "NICK justinfan" + std::to_string(number % 100'000'000); }
std::string joinLine(std::string_view channel) { return "JOIN #" + std::string(channel); }
std::string pongLine() { return "PONG :" + std::string(serverName); }

std::vector<std::string> LineBuffer::feed(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto const lf = text.find('\n');
    std::string_view const piece = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      if (!skipping_) pending_.append(piece);
      if (pending_.size() > maxLineBytes) {
        pending_.clear();
        skipping_ = true;
      }
      break;
    }
    if (!skipping_ && pending_.size() + piece.size() <= maxLineBytes) {
      pending_.append(piece);
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      lines.push_back(std::move(pending_));
    }
    pending_.clear();
    skipping_ = false;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string unescapeTagValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    if (++i == value.size()) break;  // a lone backslash at the end
    switch (value[i]) {
      case ':': out.push_back(';'); break;
      case 's': out.push_back(' '); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      default: out.push_back(value[i]); break;  // "\\" and any other escaped character
    }
  }
  return out;
}

std::optional<std::string> tagValue(std::string_view tags, std::string_view key) {
  std::optional<std::string_view> found;
  while (true) {
    auto const semi = tags.find(';');
    std::string_view const pair = tags.substr(0, semi);
    auto const eq = pair.find('=');
    if (pair.substr(0, eq) == key) found = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    tags.remove_prefix(semi + 1);
  }
  if (!found) return std::nullopt;
  return unescapeTagValue(*found);
}

std::optional<std::string> gameCommand(std::string_view message) {
  if (message.size() > maxMessageBytes) return std::nullopt;
  std::string const command = foldCase(util::trimUnicode(message));
  if (command.empty() || command.size() > maxCommandBytes) return std::nullopt;
  if (std::ranges::find(gameCommands, std::string_view(command)) == gameCommands.end()) return std::nullopt;
  return command;
}

LineKind classify(std::string_view line) {
  std::string const server = ":" + std::string(serverName);
  if (line.starts_with("PING ")) return LineKind::ping;
  if (line.starts_with(server + " 001 ")) return LineKind::welcome;
  if (line.starts_with(server + " RECONNECT")) return LineKind::reconnect;
  return LineKind::other;
}

bool isJoinSignal(std::string_view line, std::string_view channel) {
  std::string const ending = ":" + std::string(serverName) + " ROOMSTATE #" + std::string(channel);
  return line.ends_with(ending);
}

std::optional<json::value> chatEvent(std::string_view line, std::string_view channel) {
  if (!line.starts_with('@')) return std::nullopt;
  auto const space = line.find(' ');
  if (space == std::string_view::npos || space + 1 >= line.size() || line[space + 1] != ':') return std::nullopt;
  std::string_view const tags = line.substr(1, space - 1);
  std::string_view const source = line.substr(space + 2);

  constexpr std::string_view privmsg = " PRIVMSG #";
  auto const verb = source.find(privmsg);
  if (verb == std::string_view::npos) return std::nullopt;
  std::string_view const prefix = source.substr(0, verb);
  std::string_view const rest = source.substr(verb + privmsg.size());
  auto const colon = rest.find(" :");
  if (colon == std::string_view::npos || rest.substr(0, colon) != channel) return std::nullopt;

  auto command = gameCommand(rest.substr(colon + 2));
  if (!command) return std::nullopt;

  auto const userId = tagValue(tags, "user-id");
  if (!userId || !isDigits(*userId) || std::ranges::all_of(*userId, [](char c) { return c == '0'; }))
    return std::nullopt;
  auto const id = tagValue(tags, "id");
  if (!id || id->empty() || id->size() > maxIdBytes || util::hasControlChars(*id) || !util::isValidUtf8(*id))
    return std::nullopt;

  auto const bang = prefix.find('!');
  if (bang == std::string_view::npos) return std::nullopt;
  std::string nickname = util::toValidUtf8(prefix.substr(0, bang));
  if (auto display = tagValue(tags, "display-name"); display && !display->empty()) {
    std::string valid = util::toValidUtf8(*display);
    if (!util::hasControlChars(valid)) nickname = std::move(valid);
  }
  if (nickname.empty() || util::hasControlChars(nickname)) return std::nullopt;
  nickname = std::string(firstScalars(nickname, maxNicknameScalars));

  return json::object{
      {"type", "chat"},
      {"platform", "twitch"},
      {"msgId", *id},
      {"comment", *command},
      {"user", json::object{{"userId", *userId}, {"nickname", nickname}}},
  };
}

}  // namespace peldra::relay::irc
