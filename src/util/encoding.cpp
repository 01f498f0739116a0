#include <new>

#include <openssl/evp.h>

#include "util/util.h"

namespace peldra::util {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<std::uint8_t const> bytes, char const* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t const n = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    out.push_back(alphabet[n >> 6 & 63]);
    out.push_back(alphabet[n & 63]);
  }
  std::size_t const rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[n >> 6 & 63]);
    else if (pad) out.push_back('=');
    if (pad) out.push_back('=');
  }
  return out;
}

int standardValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::span<std::uint8_t const> bytes) { return encode(bytes, kStandard, true); }

std::string base64UrlEncode(std::span<std::uint8_t const> bytes) { return encode(bytes, kUrlSafe, false); }

Result<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  for (char c : text) {
    if (c != '=' && standardValue(c) < 0) return std::unexpected(Error("Invalid base64 character"));
  }
  if (text.size() % 4 != 0) return std::unexpected(Error("Invalid base64 length"));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::size_t const data = text.size() - padding;
  if (text.substr(0, data).find('=') != std::string_view::npos) {
    return std::unexpected(Error("Invalid base64 padding"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(standardValue(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Canonical form: the bits a padded group does not use must be zero, so each
  // byte string has exactly one encoding.
  if (acc != 0) return std::unexpected(Error("Invalid base64 padding"));
  return out;
}

Sha256Digest sha256(std::span<std::uint8_t const> bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  // EVP_Digest with SHA-256 fails only when allocation fails.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

std::string hexLower(std::span<std::uint8_t const> bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace peldra::util
