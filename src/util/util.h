// Shared helpers used by every module: JSON in and out, identifiers, encodings,
// digests, text measures and durable file writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "util/status.h"
#include "util/utf8.h"

namespace peldra {

namespace json = boost::json;

// An error is the text the user or the page will see.
using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

namespace util {

// ---- JSON -----------------------------------------------------------------

// The one serialiser for everything the program writes: compact, object keys in
// ascending byte order (recursively), and never invalid UTF-8 (bad sequences in
// strings and keys become U+FFFD).
[[nodiscard]] std::string toJson(json::value const& v);
void appendJson(std::string& out, json::value const& v);

// How deeply arrays and objects may nest in what the program reads, and so in
// what it stores: a stored value must read back with the same rule.
inline constexpr std::size_t maxJsonDepth = 32;

// One JSON value; nullopt on any syntax error, trailing garbage or nesting
// deeper than maxDepth. A number the reader cannot hold without changing it
// (beyond a double's range, or an integer literal beyond 64 bits that no
// double equals) is read as an infinity of its sign: the writer never emits
// one, so storeLoss() finds it before it is stored.
[[nodiscard]] std::optional<json::value> parseJson(std::string_view text, std::size_t maxDepth = maxJsonDepth);

// Why `v` would not come back unchanged from a file written with toJson and
// read with parseJson, with `wrapperDepth` containers around it in the file:
// nesting too deep, or a number that is not finite. Empty when it would.
[[nodiscard]] std::string storeLoss(json::value const& v, std::size_t wrapperDepth);

// Reads and parses a whole file; any I/O or parse failure gives null.
[[nodiscard]] json::value readJsonOrNull(std::filesystem::path const& file);

// Serialises with toJson and writes durably: "<stem>.tmp" beside the target is
// written, flushed to disk, then renamed over the target (and the folder synced),
// so a power cut leaves either the old or the new file. The temporary file is
// left in place when the rename fails.
[[nodiscard]] Result<void> writeJsonAtomic(std::filesystem::path const& file, json::value const& v);
// The same for raw bytes.
[[nodiscard]] Result<void> writeFileAtomic(std::filesystem::path const& file, std::string_view bytes);

// Unsigned integer of a JSON value: uint64, or a non-negative int64.
// Inline, so that readers built without the util library (the decoder's fuzz
// build) can use it.
[[nodiscard]] inline std::optional<std::uint64_t> asUnsigned(json::value const& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

// ---- UUIDs ------------------------------------------------------------------

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // Lower-case hyphenated, 36 characters.
  [[nodiscard]] std::string str() const;
  friend bool operator==(Uuid const&, Uuid const&) = default;
};

// Version 4 UUID from the system's cryptographic random source.
[[nodiscard]] Uuid newUuid();
// newUuid().str()
[[nodiscard]] std::string newUuidString();
// Accepts the usual text forms, hex digits of either case: 32 hex digits,
// hyphenated 8-4-4-4-12, either of those in braces or parentheses, and
// "urn:uuid:" followed by the hyphenated form.
[[nodiscard]] std::optional<Uuid> parseUuid(std::string_view text);
// Exactly the hyphenated 36-character form (either case).
[[nodiscard]] bool isHyphenatedUuid(std::string_view text);

// Bytes from the system's cryptographic random source.
void randomBytes(std::span<std::uint8_t> out);

// ---- Encodings and digests --------------------------------------------------

// Standard alphabet (RFC 4648), with padding.
[[nodiscard]] std::string base64Encode(std::span<std::uint8_t const> bytes);
// Strict: standard alphabet, length a multiple of 4, canonical padding (unused
// bits zero), no white space. The error text names what is wrong.
[[nodiscard]] Result<std::vector<std::uint8_t>> base64Decode(std::string_view text);
// URL-safe alphabet without padding (RFC 4648 section 5), for PKCE and the like.
[[nodiscard]] std::string base64UrlEncode(std::span<std::uint8_t const> bytes);

using Sha256Digest = std::array<std::uint8_t, 32>;
[[nodiscard]] Sha256Digest sha256(std::span<std::uint8_t const> bytes);
[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
[[nodiscard]] std::string hexLower(std::span<std::uint8_t const> bytes);

// ---- Text -------------------------------------------------------------------

// Removes leading and trailing Unicode White_Space characters (U+0009-000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Invalid UTF-8 is left as it is.
[[nodiscard]] std::string_view trimUnicode(std::string_view text);
// Number of Unicode scalar values; each invalid byte counts as one.
[[nodiscard]] std::size_t scalarCount(std::string_view text);
// isValidUtf8 (util/utf8.h): strict UTF-8.
// Invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string toValidUtf8(std::string_view text);
[[nodiscard]] bool hasControlChars(std::string_view text);  // U+0000-001F, U+007F
[[nodiscard]] std::string asciiLower(std::string_view text);
[[nodiscard]] bool iequalsAscii(std::string_view a, std::string_view b);
// Unsigned decimal with an optional leading '+'; nullopt on anything else or overflow.
[[nodiscard]] std::optional<std::uint64_t> parseUnsigned(std::string_view text);

}  // namespace util
}  // namespace peldra
