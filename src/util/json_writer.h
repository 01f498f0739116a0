// The writing half of the one JSON serialiser: compact JSON appended to a
// string, with strings escaped as RFC 8259 section 7 requires and never invalid
// UTF-8. util::toJson walks a json::value through it; the webcast decoder
// writes its events through it straight from the wire, with no value between.
//
// The writer does not order keys: the caller gives each object's keys in
// ascending byte order, as toJson does after sorting. Header-only, so the
// decoder's fuzz build uses it without linking the rest of util.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8.h"

namespace peldra::util {

namespace detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// For each byte of w that needs escaping (below 0x20, '"' or '\\'), its high
// bit; bits above the first such byte may be set by borrows, so only the lowest
// set bit is exact. Bytes of 0x80 and above are never flagged.
inline std::uint64_t escapeMask(std::uint64_t w) noexcept {
  std::uint64_t const quote = w ^ (kOnes * '"');
  std::uint64_t const slash = w ^ (kOnes * '\\');
  std::uint64_t const control = (w - kOnes * 0x20) & ~w;
  std::uint64_t const q = (quote - kOnes) & ~quote;
  std::uint64_t const s = (slash - kOnes) & ~slash;
  return (control | q | s) & kHighs;
}

// Writes the escape of b (below 0x20, '"' or '\\') at d; returns the end.
inline char* writeEscaped(char* d, unsigned char b) {
  static constexpr char hex[] = "0123456789abcdef";
  char short_ = 0;
  switch (b) {
    case '"': short_ = '"'; break;
    case '\\': short_ = '\\'; break;
    case '\b': short_ = 'b'; break;
    case '\f': short_ = 'f'; break;
    case '\n': short_ = 'n'; break;
    case '\r': short_ = 'r'; break;
    case '\t': short_ = 't'; break;
    default: break;
  }
  d[0] = '\\';
  if (short_ != 0) {
    d[1] = short_;
    return d + 2;
  }
  d[1] = 'u';
  d[2] = '0';
  d[3] = '0';
  d[4] = hex[b >> 4];
  d[5] = hex[b & 0xF];
  return d + 6;
}

// Unsigned decimals two digits at a time, with no pass to count the digits
// first: ids are written for every event, most of them 19 digits long.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* twoDigits(char* d, std::uint32_t v) {  // v < 100, always two digits
  std::memcpy(d, kDigitPairs + 2 * v, 2);
  return d + 2;
}
inline char* fourDigits(char* d, std::uint32_t v) {  // v < 10^4, always four digits
  return twoDigits(twoDigits(d, v / 100), v % 100);
}
inline char* eightDigits(char* d, std::uint32_t v) {  // v < 10^8, always eight digits
  if constexpr (std::endian::native == std::endian::little) {
    // All eight at once, in lanes of one word: two of four digits, four of two,
    // eight of one. Each lane's products stay below its width, so none spills
    // into the next.
    std::uint64_t const fours = v / 10000 | std::uint64_t{v % 10000} << 32;
    std::uint64_t const hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100 below 16384
    std::uint64_t const twos = hundreds | (fours - hundreds * 100) << 16;
    std::uint64_t const tens = ((twos * 103) >> 10) & 0x000F000F000F000Full;  // lane / 10 below 128
    std::uint64_t const ones = tens | (twos - tens * 10) << 8;
    std::uint64_t const ascii = ones + 0x3030303030303030ull;
    std::memcpy(d, &ascii, 8);
    return d + 8;
  }
  return fourDigits(fourDigits(d, v / 10000), v % 10000);
}
inline char* upToFourDigits(char* d, std::uint32_t v) {  // v < 10^4, no leading zeros
  if (v < 10) {
    *d = static_cast<char>('0' + v);
    return d + 1;
  }
  if (v < 100) return twoDigits(d, v);
  if (v < 1000) {
    *d = static_cast<char>('0' + v / 100);
    return twoDigits(d + 1, v % 100);
  }
  return fourDigits(d, v);
}
inline char* upToEightDigits(char* d, std::uint32_t v) {  // v < 10^8, no leading zeros
  if (v < 10000) return upToFourDigits(d, v);
  return fourDigits(upToFourDigits(d, v / 10000), v % 10000);
}
// v in decimal at d (at most 20 bytes); returns the end.
inline char* writeDecimal(char* d, std::uint64_t v) {
  constexpr std::uint64_t e8 = 100'000'000;
  if (v < e8) return upToEightDigits(d, static_cast<std::uint32_t>(v));
  if (v < e8 * e8) {
    d = upToEightDigits(d, static_cast<std::uint32_t>(v / e8));
    return eightDigits(d, static_cast<std::uint32_t>(v % e8));
  }
  std::uint64_t const low = v % (e8 * e8);
  d = upToFourDigits(d, static_cast<std::uint32_t>(v / (e8 * e8)));  // at most 1844
  d = eightDigits(d, static_cast<std::uint32_t>(low / e8));
  return eightDigits(d, static_cast<std::uint32_t>(low % e8));
}

// What the string writer does about UTF-8.
enum class Utf8 {
  trusted,  // already found valid by the caller: bytes of 0x80 and above are copied
  repair,   // invalid sequences become U+FFFD
  strict,   // the first invalid sequence stops the writing (the caller undoes it)
};

// Bytes looked at together by the escaping pass: 16 with SSE2 (every x86-64),
// else a 64-bit word.
#if defined(__SSE2__)
inline constexpr std::size_t kEscapeWord = 16;
#else
inline constexpr std::size_t kEscapeWord = 8;
#endif

// The r bytes at p (1 <= r < 16) in two overlapping loads, so that a short
// name costs a few instructions rather than a loop per byte: a mask of the
// bytes that need escaping (zero exactly when none does: a borrow only starts
// at such a byte, in either byte order), and one of the bytes of 0x80 and above.
struct ShortMasks {
  std::uint64_t escape, high;
};
inline ShortMasks shortMasks(char const* p, std::size_t r) {
  std::uint64_t a;
  if (r >= 8) {
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + r - 8, 8);
    return {escapeMask(a) | escapeMask(b), (a | b) & kHighs};
  }
  if (r >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + r - 4, 4);
    a = x | std::uint64_t{y} << 32;
  } else {  // the unused bytes are plain letters
    a = (kOnes * 'a' & ~0xFFFFFFull) | std::uint64_t{static_cast<unsigned char>(p[0])} |
        std::uint64_t{static_cast<unsigned char>(p[r / 2])} << 8 |
        std::uint64_t{static_cast<unsigned char>(p[r - 1])} << 16;
  }
  return {escapeMask(a), a & kHighs};
}

// The r bytes at p (1 <= r < 16) copied to d, in overlapping moves.
inline void copyShort(char* d, char const* p, std::size_t r) {
  if (r >= 8) {
    std::memcpy(d, p, 8);
    std::memcpy(d + r - 8, p + r - 8, 8);
  } else if (r >= 4) {
    std::memcpy(d, p, 4);
    std::memcpy(d + r - 4, p + r - 4, 4);
  } else {
    d[0] = p[0];
    d[r / 2] = p[r / 2];
    d[r - 1] = p[r - 1];
  }
}

// Whether the r bytes at p (1 <= r < 16) go into a JSON string as they are:
// nothing to escape, and (unless `checked`) valid UTF-8. When they do, they
// are copied to d.
template <bool checked>
inline bool plainTail(char* d, char const* p, std::size_t r) {
  ShortMasks const m = shortMasks(p, r);
  if (m.escape != 0) return false;
  if constexpr (!checked) {
    if (m.high != 0 && !isValidUtf8(std::string_view(p, r))) return false;
  }
  copyShort(d, p, r);
  return true;
}

// One pass of a JSON string's body (without quotes): src[i, passEnd) written
// at d, both moved on. It may read on past passEnd up to the end of the word or
// UTF-8 sequence it is in, so it writes at most 6 * (passEnd - i + kEscapeWord)
// + kEscapeWord bytes (a word is stored whole before it is looked at). In strict
// mode an invalid sequence clears `valid` and stops. A word is looked at a time:
// names, comments and URLs are mostly runs that need nothing.
template <Utf8 mode>
inline void escapePass(char*& d, std::string_view s, std::size_t& i, std::size_t passEnd, bool& valid) {
  constexpr bool checked = mode == Utf8::trusted;
  char const* const src = s.data();
  std::size_t const n = s.size();
  bool tailTried = false;
  while (i < passEnd) {
#if defined(__SSE2__)
    if (n - i >= 16) {
      __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(src + i));
      __m128i const special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                       _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));  // below 0x20
      // The top bit of each byte is its bit in the mask: bytes of 0x80 and above.
      unsigned const mask = static_cast<unsigned>(_mm_movemask_epi8(checked ? special : _mm_or_si128(special, v)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      if (mask == 0) {
        d += 16;
        i += 16;
        continue;
      }
      std::size_t const plain = static_cast<std::size_t>(std::countr_zero(mask));
      d += plain;
      i += plain;
    } else
#endif
    if (n - i < 16 && !tailTried) {
      // The end of the string, once: most often all of it needs nothing.
      tailTried = true;
      if (plainTail<checked>(d, src + i, n - i)) {
        d += n - i;
        i = n;
        continue;
      }
    } else if (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, src + i, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      std::uint64_t mask = escapeMask(w);
      if constexpr (!checked) mask |= w & kHighs;
      std::memcpy(d, src + i, 8);
      if (mask == 0) {
        d += 8;
        i += 8;
        continue;
      }
      std::size_t const plain = static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
      d += plain;
      i += plain;
    }
    auto const b = static_cast<unsigned char>(src[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && (checked || b < 0x80)) {
      *d++ = static_cast<char>(b);
      ++i;
      continue;
    }
    if (b >= 0x80) {  // only when not checked
      auto const step = decodeUtf8(s, i);
      if (step.valid) {
        std::memcpy(d, src + i, step.size);
        d += step.size;
      } else if constexpr (mode == Utf8::strict) {
        valid = false;
        return;
      } else {
        std::memcpy(d, kReplacement.data(), kReplacement.size());
        d += kReplacement.size();
      }
      i += step.size;
      continue;
    }
    d = writeEscaped(d, b);
    ++i;
  }
}

}  // namespace detail

// A key the program spells out itself, checked when compiled: nothing in it
// may need escaping (a key that does will not compile). It points at the
// literal, so that passing one on copies two words, not the key.
class JsonKey {
 public:
  template <std::size_t N>
  consteval JsonKey(char const (&k)[N]) : text_(k), size_(N - 1) {  // NOLINT: implicit on purpose
    static_assert(N <= 40, "a longer key than any the program writes");
    for (std::size_t i = 0; i + 1 < N; ++i) {
      auto const c = static_cast<unsigned char>(k[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') needsEscaping();
    }
  }
  // The key as written in the program, without quotes.
  [[nodiscard]] constexpr std::string_view text() const { return {text_, size_}; }

 private:
  static void needsEscaping() {}  // not constexpr: calling it stops compilation
  char const* text_;
  std::size_t size_;
};

// Appends to `out`. Commas come by themselves: after a value, the next key or
// array item is preceded by one. The writer writes into `out`'s memory
// directly, sized ahead; `out` has its final size again when the writer is
// destroyed, and not before. Each call makes room once, for all it writes.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out), buf_(out.data()), cap_(out.size()), n_(out.size()) {}
  ~JsonWriter() { out_.resize(n_); }
  JsonWriter(JsonWriter const&) = delete;
  JsonWriter& operator=(JsonWriter const&) = delete;

  // Bytes written so far (with what `out` held before), and going back to an
  // earlier size, for a value that turns out not to be wanted.
  [[nodiscard]] std::size_t size() const { return n_; }
  void truncate(std::size_t n) { n_ = std::min(n, n_); }

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // A key; the value follows with the next call.
  void key(JsonKey k) {
    done(keyAt(k, 0));
    comma_ = false;
  }
  // A key of any text already known to be valid UTF-8.
  void textKey(std::string_view k) {
    (void)stringAt<detail::Utf8::trusted>(valueAt(stringRoom(k.size()) + 1), k);
    *room(1) = ':';
    ++n_;
    comma_ = false;
  }

  // Any bytes: invalid UTF-8 becomes U+FFFD.
  void string(std::string_view s) { (void)stringAt<detail::Utf8::repair>(valueAt(stringRoom(s.size())), s); }
  // Text already known to be valid UTF-8: it is not checked again.
  void validString(std::string_view s) { (void)stringAt<detail::Utf8::trusted>(valueAt(stringRoom(s.size())), s); }
  // `s` when it is valid UTF-8, else "" (and false): checked while it is
  // escaped, in one pass.
  bool validOrEmpty(std::string_view s) { return stringAt<detail::Utf8::strict>(valueAt(stringRoom(s.size())), s); }
  // Text the caller has checked needs no escaping (printable ASCII without '"'
  // or '\\', such as an accepted picture URL): copied as it is.
  void plainString(std::string_view s) {
    char* d = valueAt(s.size() + 2);
    *d++ = '"';
    d = plainAt(d, s);
    *d++ = '"';
    done(d);
  }
  // An unsigned number written as a decimal string, as ids are.
  void idString(std::uint64_t v) { done(idAt(valueAt(maxId), v)); }

  void number(std::uint64_t v) { done(integerAt(valueAt(maxInteger), v)); }
  void number(std::int64_t v) { done(integerAt(valueAt(maxInteger), v)); }
  void boolean(bool b) { done(booleanAt(valueAt(5), b)); }
  void null() { done(plainAt(valueAt(4), "null")); }
  // A value already written as JSON (a formatted double).
  void raw(std::string_view json) { done(plainAt(valueAt(json.size()), json)); }

  // Shorthands for a key and its value.
  // (valid UTF-8 text)
  void field(JsonKey k, std::string_view text) {
    (void)stringAt<detail::Utf8::trusted>(keyAt(k, stringRoom(text.size())), text);
  }
  void field(JsonKey k, std::uint64_t v) { done(integerAt(keyAt(k, maxInteger), v)); }
  void field(JsonKey k, bool b) { done(booleanAt(keyAt(k, 5), b)); }
  void fieldId(JsonKey k, std::uint64_t v) { done(idAt(keyAt(k, maxId), v)); }
  // Text of unknown UTF-8: "" unless valid.
  void textField(JsonKey k, std::string_view text) {
    (void)stringAt<detail::Utf8::strict>(keyAt(k, stringRoom(text.size())), text);
  }
  // Prevents field("k", "text") from choosing the bool overload.
  void field(JsonKey k, char const* text) { field(k, std::string_view(text)); }

 private:
  // Input bytes escaped per pass: room is made for the worst case of a pass
  // (6 bytes for each input byte), not of the whole string.
  static constexpr std::size_t escapePass = 512;
  static constexpr std::size_t maxInteger = 20;  // "-9223372036854775808", "18446744073709551615"
  static constexpr std::size_t maxId = maxInteger + 2;

  // Room for a string's quotes and its first escaping pass.
  static constexpr std::size_t stringRoom(std::size_t size) {
    return 6 * (std::min(size, escapePass) + detail::kEscapeWord) + detail::kEscapeWord + 2;
  }

  // At least k writable bytes at the end of what is written.
  char* room(std::size_t k) {
    if (cap_ - n_ < k) [[unlikely]]
      grow(k);
    return buf_ + n_;
  }
  // Takes what capacity `out` has before asking for more; the bytes made room
  // for are not cleared (everything up to n_ is written before it is read).
  [[gnu::noinline]] void grow(std::size_t k) {
    std::size_t const want = std::max({out_.capacity(), out_.size() * 2, n_ + k + 256});
    out_.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
    buf_ = out_.data();
    cap_ = out_.size();
  }
  // Where a value goes, after its comma, with room for k bytes of it.
  char* valueAt(std::size_t k) {
    char* d = room(k + 1);
    if (comma_) *d++ = ',';
    return d;
  }
  // Where the value of key k goes, with room for `value` bytes of it.
  char* keyAt(JsonKey k, std::size_t value) {
    std::string_view const t = k.text();
    char* d = valueAt(t.size() + 3 + value);
    d[0] = '"';
    std::memcpy(d + 1, t.data(), t.size());
    d[t.size() + 1] = '"';
    d[t.size() + 2] = ':';
    return d + t.size() + 3;
  }
  // A value written up to d.
  void done(char* d) {
    n_ = static_cast<std::size_t>(d - buf_);
    comma_ = true;
  }
  void open(char c) {
    done(valueAt(1));
    buf_[n_++] = c;
    comma_ = false;
  }
  void close(char c) {
    *room(1) = c;
    ++n_;
    comma_ = true;
  }
  static char* plainAt(char* d, std::string_view s) {
    // An empty view may have no data at all, which memcpy must not be given.
    if (!s.empty()) std::memcpy(d, s.data(), s.size());
    return d + s.size();
  }
  static char* booleanAt(char* d, bool b) {
    return b ? plainAt(d, std::string_view("true", 4)) : plainAt(d, std::string_view("false", 5));
  }
  static char* integerAt(char* d, std::uint64_t v) { return detail::writeDecimal(d, v); }
  static char* integerAt(char* d, std::int64_t v) { return std::to_chars(d, d + maxInteger, v).ptr; }
  static char* idAt(char* d, std::uint64_t v) {
    d[0] = '"';
    char* const end = detail::writeDecimal(d + 1, v);
    *end = '"';
    return end + 1;
  }
  // The string s at d, where room is made for stringRoom(s.size()); in strict
  // mode "" when s is not valid UTF-8 (and false).
  template <detail::Utf8 mode>
  bool stringAt(char* d, std::string_view s) {
    // Most names are short and need nothing: no loop and no call for them.
    if (s.size() - 1 < 15 && detail::plainTail<mode == detail::Utf8::trusted>(d + 1, s.data(), s.size())) {
      d[0] = '"';
      d[s.size() + 1] = '"';
      done(d + s.size() + 2);
      return true;
    }
    return escapedAt<mode>(d, s);
  }
  template <detail::Utf8 mode>
  bool escapedAt(char* d, std::string_view s) {
    std::size_t const open = static_cast<std::size_t>(d - buf_);
    *d++ = '"';
    bool valid = true;
    std::size_t i = 0;
    detail::escapePass<mode>(d, s, i, std::min(s.size(), escapePass), valid);
    while (i < s.size() && valid) {  // a long string: one more pass, room made for it and the quote
      n_ = static_cast<std::size_t>(d - buf_);
      std::size_t const passEnd = i + std::min(s.size() - i, escapePass);
      d = room(6 * (passEnd - i + detail::kEscapeWord) + detail::kEscapeWord + 1);
      detail::escapePass<mode>(d, s, i, passEnd, valid);
    }
    if (!valid) d = buf_ + open + 1;
    *d++ = '"';
    done(d);
    return valid;
  }

  std::string& out_;
  char* buf_;        // out_'s bytes
  std::size_t cap_;  // out_'s size: what may be written without growing it
  std::size_t n_;    // bytes written; out_ may be longer until the end
  bool comma_ = false;
};

}  // namespace peldra::util
