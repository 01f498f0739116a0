// The TikTok image address rule. Checked for every picture URL of every event,
// so the URL grammar is checked here directly (RFC 3986, for the one shape that
// can pass: "https://" host path [?query] [#fragment]) instead of through a
// general URL parser, which cost more than the rest of a battle's decoding.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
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

// The parts of an address, by what passes in them without a closer look.
enum class Part { host, path, query };  // query: the query or the fragment

template <Part part>
constexpr std::uint8_t const* plainTable() {
  if constexpr (part == Part::host) return passing<unreserved | subDelim>.data();
  else if constexpr (part == Part::path) return passing<pathClasses>.data();
  else return passing<queryClasses>.data();
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p passes as it is in `part`: the same sets
// as plainTable<part>(), sixteen bytes at a time.
template <Part part>
unsigned plainBits(std::uint8_t const* p) {
  __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
  auto const eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto const within = [](__m128i x, char lo, char hi) {  // lo <= x <= hi, unsigned
    __m128i const y = _mm_sub_epi8(x, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(y, _mm_set1_epi8(static_cast<char>(hi - lo))), y);
  };
  // "&'()*+,-./", digits, ":" and ";"; letters of either case (only they land in
  // a-z when 0x20 is set); the rest one by one.
  __m128i ok = within(v, '&', ';');
  if constexpr (part == Part::host) ok = _mm_andnot_si128(_mm_or_si128(eq('/'), eq(':')), ok);
  ok = _mm_or_si128(ok, within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'));
  ok = _mm_or_si128(ok, _mm_or_si128(_mm_or_si128(eq('!'), eq('$')), _mm_or_si128(eq('='), eq('_'))));
  ok = _mm_or_si128(ok, eq('~'));
  if constexpr (part != Part::host) ok = _mm_or_si128(ok, eq('@'));
  if constexpr (part == Part::query) ok = _mm_or_si128(ok, eq('?'));
  return static_cast<unsigned>(_mm_movemask_epi8(ok));
}
#endif

#if defined(__x86_64__)
// With SSSE3 (nearly every x86-64 processor, though not the baseline the
// program is built for), a byte's class is two table lookups of its nibbles:
// byte 16 * h + l passes when lowNibbles[l] has bit h - 2 and highNibbles[h]
// is that bit. Only the printable rows 2 to 7 have bits: nothing else passes.
template <Part part>
constexpr std::array<std::uint8_t, 16> lowNibbles = [] {
  std::array<std::uint8_t, 16> t{};
  for (unsigned l = 0; l < 16; ++l)
    for (unsigned h = 2; h < 8; ++h)
      if (plainTable<part>()[h * 16 + l]) t[l] |= static_cast<std::uint8_t>(1u << (h - 2));
  return t;
}();
constexpr std::array<std::uint8_t, 16> highNibbles{0, 0, 1, 2, 4, 8, 16, 32, 0, 0, 0, 0, 0, 0, 0, 0};

// Checked once: a processor without SSSE3 (or a call before this file's
// start-up) takes the SSE2 path, which passes the same bytes.
bool const hasSsse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();

template <Part part>
std::uint8_t const* skipPlainTables(std::uint8_t const* p, std::uint8_t const* end);

template <Part part>
[[gnu::target("ssse3")]] std::uint8_t const* skipPlainSsse3(std::uint8_t const* p, std::uint8_t const* end) {
  __m128i const low = _mm_loadu_si128(reinterpret_cast<__m128i const*>(lowNibbles<part>.data()));
  __m128i const high = _mm_loadu_si128(reinterpret_cast<__m128i const*>(highNibbles.data()));
  __m128i const nibble = _mm_set1_epi8(0x0F);
  while (end - p >= 16) {
    __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
    __m128i const l = _mm_shuffle_epi8(low, _mm_and_si128(v, nibble));
    __m128i const h = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    auto const fails =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(l, h), _mm_setzero_si128())));
    if (fails != 0) return p + std::countr_zero(fails);
    p += 16;
  }
  return skipPlainTables<part>(p, end);
}
#endif

// The first byte at or after p that does not pass as it is in `part`, a byte
// or eight at a time; end when there is none.
template <Part part>
std::uint8_t const* skipPlainTables(std::uint8_t const* p, std::uint8_t const* end) {
  std::uint8_t const* const plain = plainTable<part>();
  while (end - p >= 8 &&
         (plain[p[0]] & plain[p[1]] & plain[p[2]] & plain[p[3]] & plain[p[4]] & plain[p[5]] & plain[p[6]] & plain[p[7]]))
    p += 8;
  while (p < end && plain[*p]) ++p;
  return p;
}

// The first byte at or after p that does not pass as it is in `part`; end when
// there is none.
template <Part part>
std::uint8_t const* skipPlain(std::uint8_t const* p, std::uint8_t const* end) {
#if defined(__x86_64__)
  if (hasSsse3) return skipPlainSsse3<part>(p, end);
#endif
#if defined(__SSE2__)
  while (end - p >= 16) {
    unsigned const bits = plainBits<part>(p);
    if (bits != 0xFFFF) return p + std::countr_one(bits);
    p += 16;
  }
#endif
  return skipPlainTables<part>(p, end);
}

// The host: the registered name before the first "/", "?" or "#", of
// *( unreserved / pct-encoded / sub-delims ). Its length, or npos when a byte
// fails. Bytes beyond ASCII belong to no class, so whatever passes is ASCII.
std::size_t hostLength(std::string_view rest) {
  auto const* const begin = reinterpret_cast<std::uint8_t const*>(rest.data());
  auto const* const end = begin + rest.size();
  for (auto const* p = skipPlain<Part::host>(begin, end); p < end; p = skipPlain<Part::host>(p, end)) {
    if (charClasses[*p] & (slash | question | hash)) return static_cast<std::size_t>(p - begin);
    // A "%" needs two hex digits, which are never "/", "?" or "#": still in the host.
    if (*p != '%' || end - p < 3 || !isHex(p[1]) || !isHex(p[2])) return std::string_view::npos;
    p += 3;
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

std::uint64_t load8(char const* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The eight bytes of w with A-Z in lower case, each byte on its own (no carry
// crosses a byte, so the byte order does not matter); bytes of 0x80 and above
// are left as they are.
std::uint64_t lower8(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
  std::uint64_t const low7 = w & ~highs;
  std::uint64_t const atLeastA = low7 + ones * (0x80 - 'A');
  std::uint64_t const aboveZ = low7 + ones * (0x80 - 'Z' - 1);
  std::uint64_t const upper = atLeastA & ~aboveZ & ~w & highs;
  return w ^ (upper >> 2);  // 0x80 >> 2 is 0x20, the case bit
}

}  // namespace

// Each domain is compared as two words, its first and its last eight bytes.
static_assert([] {
  for (std::string_view domain : net::hosts::tiktokImageCdns)
    if (domain.size() < 8 || domain.size() > 16) return false;
  return true;
}());

bool isTikTokImageHost(std::string_view host) {
  if (host.size() < 8) return false;  // shorter than any domain
  char const* const end = host.data() + host.size();
  std::uint64_t const last = lower8(load8(end - 8));
  for (std::string_view domain : net::hosts::tiktokImageCdns) {
    // With its leading dot, so that "eviltiktokcdn.com" is not taken for the CDN.
    if (host.size() > domain.size() && end[-static_cast<std::ptrdiff_t>(domain.size()) - 1] == '.' &&
        last == load8(domain.data() + domain.size() - 8) &&
        lower8(load8(end - domain.size())) == load8(domain.data()))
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
    p = inQuery ? skipPlain<Part::query>(p, end) : skipPlain<Part::path>(p, end);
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
