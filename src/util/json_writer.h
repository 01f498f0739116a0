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

// Input bytes escaped per pass: the output buffer is sized for the worst case
// of a pass (6 bytes for each input byte), not of the whole string.
inline constexpr std::size_t kEscapePass = 512;

// What the string writer does about UTF-8.
enum class Utf8 {
  trusted,  // already found valid by the caller: bytes of 0x80 and above are copied
  repair,   // invalid sequences become U+FFFD
  strict,   // the first invalid sequence stops the writing (the caller undoes it)
};

// The body of a JSON string (without quotes); false only in strict mode, when
// `s` is not valid UTF-8 (the output then ends anywhere). The UTF-8 is checked
// (unless trusted) in the same pass as the escaping. Eight bytes are looked
// at a time and stored whole: names, comments and URLs are mostly runs that
// need nothing.
template <Utf8 mode>
bool appendStringBody(std::string& out, std::string_view s) {
  constexpr bool checked = mode == Utf8::trusted;
  bool valid = true;
  char const* const src = s.data();
  std::size_t const n = s.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t const passEnd = i + std::min(n - i, kEscapePass);
    // A pass may run up to 7 bytes (a word) past passEnd; each input byte
    // becomes at most 6, and a word's store may write 8 bytes past the end.
    std::size_t const room = 6 * (passEnd - i + 8) + 8;
    std::size_t const old = out.size();
    out.resize_and_overwrite(old + room, [&](char* buf, std::size_t) {
      char* d = buf + old;
      while (i < passEnd && valid) {
        if (n - i >= 8) {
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
            break;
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
      return static_cast<std::size_t>(d - buf);
    });
    if (!valid) return false;
  }
  return true;
}

}  // namespace detail

// A key the program spells out itself, quoted and with its colon when
// compiled: nothing in it may need escaping (a key that does will not compile).
class JsonKey {
 public:
  template <std::size_t N>
  consteval JsonKey(char const (&k)[N]) : size_(N + 2) {  // NOLINT: implicit on purpose
    static_assert(N + 2 <= sizeof(text_), "a longer key than any the program writes");
    text_[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      auto const c = static_cast<unsigned char>(k[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') needsEscaping();
      text_[i + 1] = k[i];
    }
    text_[N] = '"';
    text_[N + 1] = ':';
  }
  [[nodiscard]] constexpr std::string_view text() const { return {text_, size_}; }

 private:
  static void needsEscaping() {}  // not constexpr: calling it stops compilation
  char text_[40]{};
  std::size_t size_;
};

// Appends to `out`. Commas come by themselves: after a value, the next key or
// array item is preceded by one.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject() {
    separate();
    out_.push_back('{');
    comma_ = false;
  }
  void endObject() {
    out_.push_back('}');
    comma_ = true;
  }
  void beginArray() {
    separate();
    out_.push_back('[');
    comma_ = false;
  }
  void endArray() {
    out_.push_back(']');
    comma_ = true;
  }

  // A key; the value follows with the next call.
  void key(JsonKey k) {
    separate();
    out_.append(k.text());
    comma_ = false;
  }
  // A key of any text already known to be valid UTF-8.
  void textKey(std::string_view k) {
    separate();
    out_.push_back('"');
    detail::appendStringBody<detail::Utf8::trusted>(out_, k);
    out_.append("\":", 2);
    comma_ = false;
  }

  // Any bytes: invalid UTF-8 becomes U+FFFD.
  void string(std::string_view s) {
    separate();
    out_.push_back('"');
    detail::appendStringBody<detail::Utf8::repair>(out_, s);
    out_.push_back('"');
    comma_ = true;
  }
  // Text already known to be valid UTF-8: it is not checked again.
  void validString(std::string_view s) {
    separate();
    out_.push_back('"');
    detail::appendStringBody<detail::Utf8::trusted>(out_, s);
    out_.push_back('"');
    comma_ = true;
  }
  // `s` when it is valid UTF-8, else "" (and false): checked while it is
  // escaped, in one pass.
  bool validOrEmpty(std::string_view s) {
    separate();
    std::size_t const start = out_.size();
    out_.push_back('"');
    bool const valid = detail::appendStringBody<detail::Utf8::strict>(out_, s);
    if (!valid) out_.resize(start + 1);
    out_.push_back('"');
    comma_ = true;
    return valid;
  }
  // An unsigned number written as a decimal string, as ids are.
  void idString(std::uint64_t v) {
    separate();
    char buf[24];
    buf[0] = '"';
    auto const r = std::to_chars(buf + 1, buf + sizeof buf - 1, v);
    *r.ptr = '"';
    out_.append(buf, static_cast<std::size_t>(r.ptr + 1 - buf));
    comma_ = true;
  }

  void number(std::uint64_t v) { integer(v); }
  void number(std::int64_t v) { integer(v); }
  void boolean(bool b) {
    separate();
    if (b)
      out_.append("true", 4);
    else
      out_.append("false", 5);
    comma_ = true;
  }
  void null() {
    separate();
    out_.append("null", 4);
    comma_ = true;
  }
  // A value already written as JSON (a formatted double).
  void raw(std::string_view json) {
    separate();
    out_.append(json);
    comma_ = true;
  }

  // Shorthands for a key and its value.
  // (valid UTF-8 text)
  void field(JsonKey k, std::string_view text) {
    key(k);
    validString(text);
  }
  void field(JsonKey k, std::uint64_t v) {
    key(k);
    number(v);
  }
  void field(JsonKey k, bool b) {
    key(k);
    boolean(b);
  }
  void fieldId(JsonKey k, std::uint64_t v) {
    key(k);
    idString(v);
  }
  // Text of unknown UTF-8: "" unless valid.
  void textField(JsonKey k, std::string_view text) {
    key(k);
    (void)validOrEmpty(text);
  }
  // Prevents field("k", "text") from choosing the bool overload.
  void field(JsonKey k, char const* text) { field(k, std::string_view(text)); }

  [[nodiscard]] std::string& out() { return out_; }

 private:
  void separate() {
    if (comma_) out_.push_back(',');
  }
  template <class Int>
  void integer(Int v) {
    separate();
    char buf[24];
    auto const r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
    comma_ = true;
  }

  std::string& out_;
  bool comma_ = false;
};

}  // namespace peldra::util
