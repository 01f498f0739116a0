// The TikTok image address rule. Checked for every picture URL of every event,
// so the URL grammar is checked here directly (RFC 3986, for the one shape that
// can pass: "https://" host path [?query] [#fragment]) instead of through a
// general URL parser, which cost more than the rest of a battle's decoding.
#include <array>
#include <cstdint>

#include "live/field_reader.h"
#include "live/webcast.h"
#include "net/net.h"

namespace peldra::live {

namespace {

constexpr std::size_t minImageUrlBytes = 8;
constexpr std::size_t maxImageUrlBytes = 2048;

enum : std::uint8_t {
  unreserved = 1,
  subDelim = 2,
  hexDigit = 4,
  colonOrAt = 8,  // the rest of pchar
  slash = 16,
  question = 32,
  hash = 64,
};

constexpr std::array<std::uint8_t, 256> charClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= unreserved;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= unreserved;
  for (int c = '0'; c <= '9'; ++c) t[c] |= unreserved | hexDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= hexDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= hexDigit;
  for (char c : {'-', '.', '_', '~'}) t[static_cast<unsigned char>(c)] |= unreserved;
  for (char c : {'!', '$', '&', '\'', '(', ')', '*', '+', ',', ';', '='}) t[static_cast<unsigned char>(c)] |= subDelim;
  t[':'] |= colonOrAt;
  t['@'] |= colonOrAt;
  t['/'] |= slash;
  t['?'] |= question;
  t['#'] |= hash;
  return t;
}();

std::uint8_t classOf(char c) { return charClasses[static_cast<unsigned char>(c)]; }

// 1 for the bytes that pass as they are in a path, and in a query or fragment.
template <std::uint8_t classes>
constexpr std::array<std::uint8_t, 256> passing = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = (charClasses[c] & classes) ? 1 : 0;
  return t;
}();
constexpr std::uint8_t pathClasses = unreserved | subDelim | colonOrAt | slash;
constexpr std::uint8_t queryClasses = pathClasses | question;

// Where the first character of one of the classes is; s.size() when none is.
std::size_t findClass(std::string_view s, std::uint8_t classes) {
  std::size_t i = 0;
  while (i < s.size() && !(classOf(s[i]) & classes)) ++i;
  return i;
}

// s is *( unreserved / pct-encoded / sub-delims / `extra` classes ). Bytes
// beyond ASCII belong to no class, so whatever passes is ASCII.
bool component(std::string_view s, std::uint8_t extra) {
  std::uint8_t const allowed = unreserved | subDelim | extra;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (classOf(s[i]) & allowed) continue;
    if (s[i] != '%' || i + 2 >= s.size() || !(classOf(s[i + 1]) & hexDigit) || !(classOf(s[i + 2]) & hexDigit))
      return false;
    i += 2;
  }
  return true;
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char a = s[i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool isTikTokImageHost(std::string_view host) {
  for (std::string_view domain : net::hosts::tiktokImageCdns) {
    // With its leading dot, so that "eviltiktokcdn.com" is not taken for the CDN.
    if (host.size() > domain.size() && endsWithIgnoringCase(host, domain) &&
        host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

bool isTikTokImageUrl(std::string_view url) {
  if (url.size() < minImageUrlBytes || url.size() > maxImageUrlBytes) return false;
  if (!url.starts_with("https://")) return false;
  std::string_view rest = url.substr(8);

  // The authority must be a registered name alone: a user name or password
  // ("@"), a port (":") or an IP literal ("[") fail the rule. (A dotted IPv4
  // address cannot end in a CDN domain.)
  std::size_t const hostEnd = findClass(rest, slash | question | hash);
  std::string_view const host = rest.substr(0, hostEnd);
  if (!component(host, 0) || !isTikTokImageHost(host)) return false;

  // path-abempty: segments of pchar; then query and fragment: pchar, "/" and
  // "?". One pass, the allowed classes widening at the first "?" and "#".
  std::uint8_t allowed = pathClasses;
  std::uint8_t const* plain = passing<pathClasses>.data();
  bool inFragment = false;
  auto const* p = reinterpret_cast<std::uint8_t const*>(rest.data()) + hostEnd;
  auto const* const end = reinterpret_cast<std::uint8_t const*>(rest.data()) + rest.size();
  while (p < end) {
    // Most of an address is plain characters: eight at a time.
    while (end - p >= 8 && (plain[p[0]] & plain[p[1]] & plain[p[2]] & plain[p[3]] & plain[p[4]] & plain[p[5]] &
                            plain[p[6]] & plain[p[7]]))
      p += 8;
    if (p == end) break;
    std::uint8_t const c = charClasses[*p];
    if (c & allowed) [[likely]] {
      ++p;
      continue;
    }
    if (*p == '%') {
      if (end - p < 3 || !(charClasses[p[1]] & hexDigit) || !(charClasses[p[2]] & hexDigit)) return false;
      p += 3;
    } else if (c & hash) {
      if (inFragment) return false;
      inFragment = true;
      allowed = queryClasses;
      plain = passing<queryClasses>.data();
      ++p;
    } else if (c & question) {  // only outside the query and the fragment, where "?" is allowed
      allowed = queryClasses;
      plain = passing<queryClasses>.data();
      ++p;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace peldra::live
