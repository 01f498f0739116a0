#include <charconv>

#include "util/utf8.h"
#include "util/util.h"

namespace peldra::util {

namespace {

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

// Length of the white-space scalar that ends `s`, or 0. Every white-space
// scalar starts with a lead byte (or is ASCII), so a suffix match is a whole
// scalar whatever comes before it.
std::size_t whiteSpaceSuffix(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto const step = detail::decodeUtf8(s, s.size() - n);
    if (step.valid && step.size == n) return isWhiteSpace(step.scalar) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimUnicode(std::string_view text) {
  while (!text.empty()) {
    auto const step = detail::decodeUtf8(text, 0);
    if (!step.valid || !isWhiteSpace(step.scalar)) break;
    text.remove_prefix(step.size);
  }
  while (!text.empty()) {
    auto const n = whiteSpaceSuffix(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++count;
      ++i;
      continue;
    }
    auto const step = detail::decodeUtf8(text, i);
    count += step.valid ? 1 : step.size;
    i += step.size;
  }
  return count;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the pending valid run
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    auto const step = detail::decodeUtf8(text, i);
    if (!step.valid) {
      out.append(text.substr(run, i - run));
      out.append(detail::kReplacement);
      run = i + step.size;
    }
    i += step.size;
  }
  out.append(text.substr(run));
  return out;
}

bool hasControlChars(std::string_view text) {
  for (char ch : text) {
    auto const b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool iequalsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars would take a leading '-' for signed types only, but it also
  // must not see a second '+'; insisting on a digit first covers both.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace peldra::util
