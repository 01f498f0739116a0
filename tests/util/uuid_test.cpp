#include <gtest/gtest.h>

#include <set>

#include "util/util.h"

namespace peldra::util {
namespace {

constexpr std::string_view kCanonical = "0f0e0d0c-0b0a-4908-8706-050403020100";

TEST(ParseUuid, AcceptsTheUsualForms) {
  std::string_view const texts[] = {
      "0f0e0d0c-0b0a-4908-8706-050403020100",
      "0F0E0D0C-0B0A-4908-8706-050403020100",
      "0f0e0d0c0b0a49088706050403020100",
      "0F0E0D0C0b0a49088706050403020100",
      "{0F0E0D0C-0B0A-4908-8706-050403020100}",
      "{0f0e0d0c0b0a49088706050403020100}",
      "(0f0e0d0c-0b0a-4908-8706-050403020100)",
      "(0F0E0D0C0B0A49088706050403020100)",
      "urn:uuid:0f0e0d0c-0b0a-4908-8706-050403020100",
      "URN:UUID:0F0E0D0C-0B0A-4908-8706-050403020100",
  };
  for (auto text : texts) {
    auto const id = parseUuid(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->str(), kCanonical) << text;
  }
}

TEST(ParseUuid, RejectsMalformedText) {
  std::string_view const texts[] = {
      "",
      "0f0e0d0c-0b0a-4908-8706-05040302010",     // one digit short
      "0f0e0d0c-0b0a-4908-8706-0504030201000",   // one digit long
      "0f0e0d0c0b0a-4908-8706-050403020100-",    // hyphens misplaced
      "0f0e0d0c-0b0a-4908-8706_050403020100",
      "0f0e0d0g-0b0a-4908-8706-050403020100",    // not hex
      " 0f0e0d0c-0b0a-4908-8706-050403020100",
      "0f0e0d0c-0b0a-4908-8706-050403020100 ",
      "{0f0e0d0c-0b0a-4908-8706-050403020100)",  // mismatched brackets
      "[0f0e0d0c-0b0a-4908-8706-050403020100]",
      "{{0f0e0d0c0b0a49088706050403020100}}",
      "urn:uuid:0f0e0d0c0b0a49088706050403020100",  // urn needs hyphens
      "urn:uuid:{0f0e0d0c-0b0a-4908-8706-050403020100}",
      "uuid:0f0e0d0c-0b0a-4908-8706-050403020100",
      "+f0e0d0c-0b0a-4908-8706-050403020100",
  };
  for (auto text : texts) EXPECT_FALSE(parseUuid(text).has_value()) << text;
}

TEST(IsHyphenatedUuid, OnlyThe36CharacterForm) {
  EXPECT_TRUE(isHyphenatedUuid(kCanonical));
  EXPECT_TRUE(isHyphenatedUuid("0F0E0D0C-0B0A-4908-8706-050403020100"));
  EXPECT_FALSE(isHyphenatedUuid("0f0e0d0c0b0a49088706050403020100"));
  EXPECT_FALSE(isHyphenatedUuid("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
  EXPECT_FALSE(isHyphenatedUuid("0f0e0d0c-0b0a-4908-8706-05040302010x"));
}

TEST(NewUuid, IsVersion4WithRfcVariantAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto const id = newUuid();
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
    auto const text = id.str();
    EXPECT_TRUE(isHyphenatedUuid(text));
    EXPECT_EQ(text, asciiLower(text));
    EXPECT_EQ(parseUuid(text), id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  auto const s = newUuidString();
  ASSERT_EQ(s.size(), 36u);
  EXPECT_EQ(s[14], '4');
  EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos);
}

TEST(RandomBytes, FillsTheWholeSpan) {
  // All-zero output from 64 random bytes is beyond chance; it means nothing was written.
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  randomBytes(a);
  randomBytes(b);
  EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
  EXPECT_NE(a, b);
  randomBytes(std::span<std::uint8_t>());
}

}  // namespace
}  // namespace peldra::util
