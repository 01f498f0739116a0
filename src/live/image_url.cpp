// The TikTok image address rule. Checked for every picture URL of every event,
// so the URL grammar is checked here directly (RFC 3986, for the one shape that
// can pass: "https://" host path [?query] [#fragment]) instead of through a
// general URL parser, which cost more than the rest of a battle's decoding.
#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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


// 1 for the bytes that pass as they are in a path, and in a query or fragment.
template <std::uint8_t classes>
constexpr std::array<std::uint8_t, 256> passing = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = (charClasses[c] & classes) ? 1 : 0;
  return t;
}();
constexpr std::uint8_t pathClasses = unreserved | subDelim | colonOrAt | slash;
constexpr std::uint8_t queryClasses = pathClasses | question;

bool isHex(std::uint8_t c) { return charClasses[c] & hexDigit; }

// The host: the registered name before the first "/", "?" or "#", of
// *( unreserved / pct-encoded / sub-delims ). Its length, or npos when a byte
// fails. Bytes beyond ASCII belong to no class, so whatever passes is ASCII.
std::size_t hostLength(std::string_view rest) {
  auto const* const begin = reinterpret_cast<std::uint8_t const*>(rest.data());
  auto const* const end = begin + rest.size();
  for (auto const* p = begin; p < end; ++p) {
    std::uint8_t const c = charClasses[*p];
    if (c & (unreserved | subDelim)) continue;
    if (c & (slash | question | hash)) return static_cast<std::size_t>(p - begin);
    // A "%" needs two hex digits, which are never "/", "?" or "#": still in the host.
    if (*p != '%' || end - p < 3 || !isHex(p[1]) || !isHex(p[2])) return std::string_view::npos;
    p += 2;
  }
  return rest.size();
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The CDN domains are written in lower case, so only the host's side needs folding.
static_assert([] {
  for (std::string_view domain : net::hosts::tiktokImageCdns)
    for (char c : domain)
      if (lower(c) != c) return false;
  return true;
}());

// From the end, so that a host on another domain fails at its first differing byte.
bool endsWithIgnoringCase(std::string_view s, std::string_view lowerSuffix) {
  if (s.size() < lowerSuffix.size()) return false;
  char const* a = s.data() + s.size();
  for (char const* b = lowerSuffix.data() + lowerSuffix.size(); b != lowerSuffix.data();)
    if (lower(*--a) != *--b) return false;
  return true;
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p passes as it is in a path, or with `query`
// in a query or fragment too: the same sets as passing<pathClasses> and
// passing<queryClasses>, sixteen bytes at a time.
template <bool query>
unsigned plainBits(std::uint8_t const* p) {
  __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
  auto const eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto const within = [](__m128i x, char lo, char hi) {  // lo <= x <= hi, unsigned
    __m128i const y = _mm_sub_epi8(x, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(y, _mm_set1_epi8(static_cast<char>(hi - lo))), y);
  };
  // "&'()*+,-./", digits, ":" and ";"; letters of either case (only they land in
  // a-z when 0x20 is set); the rest one by one.
  __m128i ok = _mm_or_si128(within(v, '&', ';'), within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'));
  ok = _mm_or_si128(ok, _mm_or_si128(_mm_or_si128(eq('!'), eq('$')), _mm_or_si128(eq('='), eq('@'))));
  ok = _mm_or_si128(ok, _mm_or_si128(eq('_'), eq('~')));
  if constexpr (query) ok = _mm_or_si128(ok, eq('?'));
  return static_cast<unsigned>(_mm_movemask_epi8(ok));
}
#endif

// Where the first byte at or after p that does not pass as it is (in a query or
// fragment with `query`) is; end when there is none.
template <bool query>
std::uint8_t const* skipPlain(std::uint8_t const* p, std::uint8_t const* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    unsigned const bits = plainBits<query>(p);
    if (bits != 0xFFFF) return p + std::countr_one(bits);
    p += 16;
  }
#endif
  std::uint8_t const* const plain = query ? passing<queryClasses>.data() : passing<pathClasses>.data();
  while (end - p >= 8 &&
         (plain[p[0]] & plain[p[1]] & plain[p[2]] & plain[p[3]] & plain[p[4]] & plain[p[5]] & plain[p[6]] & plain[p[7]]))
    p += 8;
  while (p < end && plain[*p]) ++p;
  return p;
}

}  // namespace

bool isTikTokImageHost(std::string_view host) {
  for (std::string_view domain : net::hosts::tiktokImageCdns) {
    // With its leading dot, so that "eviltiktokcdn.com" is not taken for the CDN.
    if (host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
        endsWithIgnoringCase(host, domain))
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
  std::size_t const hostEnd = hostLength(rest);
  if (hostEnd == std::string_view::npos || !isTikTokImageHost(rest.substr(0, hostEnd))) return false;

  // path-abempty: segments of pchar; then query and fragment: pchar, "/" and
  // "?". One pass, the allowed classes widening at the first "?" and "#".
  bool inQuery = false, inFragment = false;
  auto const* p = reinterpret_cast<std::uint8_t const*>(rest.data()) + hostEnd;
  auto const* const end = reinterpret_cast<std::uint8_t const*>(rest.data()) + rest.size();
  while (true) {
    // Most of an address is plain characters.
    p = inQuery ? skipPlain<true>(p, end) : skipPlain<false>(p, end);
    if (p == end) break;
    std::uint8_t const c = charClasses[*p];
    if (*p == '%') {
      if (end - p < 3 || !isHex(p[1]) || !isHex(p[2])) return false;
      p += 3;
    } else if (c & hash) {
      if (inFragment) return false;
      inFragment = inQuery = true;
      ++p;
    } else if (c & question) {  // only outside the query and the fragment, where "?" is plain
      inQuery = true;
      ++p;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace peldra::live
