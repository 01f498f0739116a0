#include <climits>

#include <openssl/rand.h>

#include "platform/random.h"
#include "util/util.h"

namespace peldra::util {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens at the usual places when `hyphens` is set.
std::optional<Uuid> parseDigits(std::string_view text, bool hyphens) {
  if (text.size() != (hyphens ? 36u : 32u)) return std::nullopt;
  Uuid id;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    int const hi = hexValue(text[pos]);
    int const lo = hexValue(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return id;
}

std::optional<Uuid> parseBare(std::string_view text) {
  return parseDigits(text, text.size() == 36);
}

}  // namespace

std::string Uuid::str() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

void randomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    auto const n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) break;
    out = out.subspan(n);
  }
  // OpenSSL's generator can fail only when it cannot seed itself; the kernel
  // source is then the only other sound choice.
  platform::systemRandomBytes(out);
}

Uuid newUuid() {
  Uuid id;
  randomBytes(id.bytes);
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string newUuidString() { return newUuid().str(); }

std::optional<Uuid> parseUuid(std::string_view text) {
  if (text.size() == 32 || text.size() == 36) return parseBare(text);
  if (text.size() == 34 || text.size() == 38) {
    char const open = text.front();
    char const close = text.back();
    if ((open == '{' && close == '}') || (open == '(' && close == ')')) {
      return parseBare(text.substr(1, text.size() - 2));
    }
    return std::nullopt;
  }
  // URN namespace identifiers are case-insensitive (RFC 8141).
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == kUrn.size() + 36 && iequalsAscii(text.substr(0, kUrn.size()), kUrn)) {
    return parseDigits(text.substr(kUrn.size()), true);
  }
  return std::nullopt;
}

bool isHyphenatedUuid(std::string_view text) { return parseDigits(text, true).has_value(); }

}  // namespace peldra::util
