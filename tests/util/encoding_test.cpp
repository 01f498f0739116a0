#include <gtest/gtest.h>

#include "util/util.h"

namespace peldra::util {
namespace {

std::span<std::uint8_t const> bytesOf(std::string_view s) {
  return {reinterpret_cast<std::uint8_t const*>(s.data()), s.size()};
}

std::string textOf(std::vector<std::uint8_t> const& v) { return {v.begin(), v.end()}; }

// RFC 4648 section 10 test vectors.
struct Vector {
  std::string_view plain;
  std::string_view standard;
  std::string_view urlSafe;
};
constexpr Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xfe", "+//+", "-__-"},
};

TEST(Base64, EncodesAndDecodesRfcVectors) {
  for (auto const& [plain, standard, urlSafe] : kVectors) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), standard);
    EXPECT_EQ(base64UrlEncode(bytesOf(plain)), urlSafe);
    auto const decoded = base64Decode(standard);
    ASSERT_TRUE(decoded.has_value()) << standard << ": " << decoded.error();
    EXPECT_EQ(textOf(*decoded), plain);
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 256; ++n) {
    auto const decoded = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<std::uint8_t>(255 - n));
  }
}

TEST(Base64, StrictDecodeNamesTheFault) {
  struct Case {
    std::string_view input;
    std::string_view error;  // empty: accepted
  };
  Case const cases[] = {
      {"QQ==", ""},
      {"QUI=", ""},
      {"QR==", "Invalid base64 padding"},   // unused bits set
      {"QUJ=", "Invalid base64 padding"},
      {"QQ=", "Invalid base64 length"},
      {"QQ", "Invalid base64 length"},
      {"Q", "Invalid base64 length"},
      {"Q===", "Invalid base64 padding"},
      {"====", "Invalid base64 padding"},
      {"QQ==QQ==", "Invalid base64 padding"},  // padding inside
      {"Q=Q=", "Invalid base64 padding"},
      {"QQ= ", "Invalid base64 character"},
      {"QQ==\n", "Invalid base64 character"},
      {"Zm9v\nYmFy", "Invalid base64 character"},
      {"QQ=\n", "Invalid base64 character"},
      {"Zm9 YmFy", "Invalid base64 character"},
      {"Zm9v\r\nYm==", "Invalid base64 character"},
      {"-__-", "Invalid base64 character"},  // URL-safe alphabet
      {"Zm9\x80", "Invalid base64 character"},
  };
  for (auto const& [input, error] : cases) {
    auto const r = base64Decode(input);
    if (error.empty()) {
      EXPECT_TRUE(r.has_value()) << testing::PrintToString(input);
    } else {
      ASSERT_FALSE(r.has_value()) << testing::PrintToString(input);
      EXPECT_EQ(r.error(), error) << testing::PrintToString(input);
    }
  }
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string_view hex;
  };
  Case const cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (auto const& [input, hex] : cases) {
    EXPECT_EQ(hexLower(sha256(input)), hex);
    EXPECT_EQ(sha256(bytesOf(input)), sha256(input));
  }
}

TEST(HexLower, WritesTwoLowerCaseDigitsPerByte) {
  std::uint8_t const bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hexLower(bytes), "000fa0ff5c");
  EXPECT_EQ(hexLower({}), "");
}

}  // namespace
}  // namespace peldra::util
