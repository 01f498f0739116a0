// The writing half of the one JSON serialiser: compact JSON appended to a
// string, with strings escaped as RFC 8259 section 7 requires and never invalid
// UTF-8. util::toJson walks a json::value through it; the webcast decoder
// writes its events through it straight from the wire, with no value between.
//
// The writer does not order keys: the caller gives each object's keys in
// ascending byte order, as toJson does after sorting. Header-only, so the
// decoder's fuzz build uses it without linking the rest of util.
#pragma once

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

inline void appendEscaped(std::string& out, unsigned char b) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (b) {
    case '"': out.append("\\\"", 2); break;
    case '\\': out.append("\\\\", 2); break;
    case '\b': out.append("\\b", 2); break;
    case '\f': out.append("\\f", 2); break;
    case '\n': out.append("\\n", 2); break;
    case '\r': out.append("\\r", 2); break;
    case '\t': out.append("\\t", 2); break;
    default: {
      char const esc[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xF]};
      out.append(esc, sizeof esc);
    }
  }
}

// The body of a JSON string (without quotes). With `checked`, the caller has
// already found `s` to be valid UTF-8 and bytes of 0x80 and above are copied as
// they are; otherwise invalid sequences become U+FFFD. Eight bytes are looked
// at a time: names, comments and URLs are mostly runs that need nothing.
template <bool checked>
void appendStringBody(std::string& out, std::string_view s) {
  char const* const base = s.data();
  std::size_t const n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, base + i, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      std::uint64_t mask = escapeMask(w);
      if constexpr (!checked) mask |= w & kHighs;
      if (mask == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
    }
    auto const b = static_cast<unsigned char>(base[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && (checked || b < 0x80)) {
      ++i;
      continue;
    }
    if (b >= 0x80) {  // only when not checked
      auto const step = decodeUtf8(s, i);
      if (step.valid) {
        i += step.size;
        continue;
      }
      out.append(base + run, i - run);
      out.append(kReplacement);
      i += step.size;
      run = i;
      continue;
    }
    out.append(base + run, i - run);
    appendEscaped(out, b);
    run = ++i;
  }
  out.append(base + run, n - run);
}

}  // namespace detail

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

  // A key that is valid UTF-8 (a constant of the program, or text checked
  // before); the value follows with the next call.
  void key(std::string_view k) {
    separate();
    out_.push_back('"');
    detail::appendStringBody<true>(out_, k);
    out_.append("\":", 2);
    comma_ = false;
  }

  // Any bytes: invalid UTF-8 becomes U+FFFD.
  void string(std::string_view s) {
    separate();
    out_.push_back('"');
    detail::appendStringBody<false>(out_, s);
    out_.push_back('"');
    comma_ = true;
  }
  // Text already known to be valid UTF-8: it is not checked again.
  void validString(std::string_view s) {
    separate();
    out_.push_back('"');
    detail::appendStringBody<true>(out_, s);
    out_.push_back('"');
    comma_ = true;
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
  void field(std::string_view k, std::string_view text) {
    key(k);
    validString(text);
  }
  void field(std::string_view k, std::uint64_t v) {
    key(k);
    number(v);
  }
  void field(std::string_view k, bool b) {
    key(k);
    boolean(b);
  }
  void fieldId(std::string_view k, std::uint64_t v) {
    key(k);
    idString(v);
  }
  // Prevents field("k", "text") from choosing the bool overload.
  void field(std::string_view k, char const* text) { field(k, std::string_view(text)); }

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
