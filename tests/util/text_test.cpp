#include <gtest/gtest.h>

#include "util/util.h"

namespace peldra::util {
namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  Case const cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
      {"\u00a0abc\u00a0", "abc"},              // NBSP
      {"\u3000abc\u3000", "abc"},              // ideographic space
      {"\u2028\u2029abc\u2028", "abc"},        // line and paragraph separators
      {"\u0085\u1680\u2000\u200a\u202f\u205fabc\u205f\u202f\u200a\u2000\u1680\u0085", "abc"},
      {"  a \u00a0 b  ", "a \u00a0 b"},          // inner space stays
      {"\u00a0\u3000 \u2028", ""},
      {"\u200babc\u200b", "\u200babc\u200b"},  // zero-width space is not White_Space
      {"\u00adabc", "\u00adabc"},              // nor is the soft hyphen
      {"\u2009\u200c", "\u200c"},
      {" \xff ", "\xff"},                      // invalid UTF-8 is left as it is
      {"\xa0 x", "\xa0 x"},                    // a lone continuation byte is not NBSP
      {"x\xa0", "x\xa0"},
      {"x\xe3\x80", "x\xe3\x80"},              // truncated U+3000
      {"\xc2\xc2\xa0", "\xc2"},
  };
  for (auto const& [input, expected] : cases) {
    EXPECT_EQ(trimUnicode(input), expected) << testing::PrintToString(input);
  }
}

TEST(ScalarCount, CountsScalarsAndEachInvalidByte) {
  struct Case {
    std::string_view input;
    std::size_t expected;
  };
  Case const cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u00e9\u20ac\U0001F600", 3},
      {"\U0001F468\u200D\U0001F469", 3},  // a ZWJ sequence is several scalars
      {"\xff", 1},
      {"a\xe2\x82", 3},                   // truncated three-byte sequence: two bytes
      {"\xed\xa0\x80", 3},                // surrogate
      {"\xf0\x9f\x98", 3},                // truncated four-byte sequence
      {std::string_view("\0a", 2), 2},
  };
  for (auto const& [input, expected] : cases) {
    EXPECT_EQ(scalarCount(input), expected) << testing::PrintToString(input);
  }
}

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string_view input;
    bool valid;
    std::string_view repaired;
  };
  Case const cases[] = {
      {"", true, ""},
      {"ascii", true, "ascii"},
      {"\u00e9\u0800\uffff\U00010000\U0010FFFF", true, "\u00e9\u0800\uffff\U00010000\U0010FFFF"},
      {"\x80", false, "\uFFFD"},
      {"a\xc3", false, "a\uFFFD"},
      {"\xc1\xbf", false, "\uFFFD\uFFFD"},                 // overlong two-byte
      {"\xe0\x9f\xbf", false, "\uFFFD\uFFFD\uFFFD"},       // overlong three-byte
      {"\xed\xbf\xbf", false, "\uFFFD\uFFFD\uFFFD"},       // surrogate
      {"\xf0\x8f\xbf\xbf", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf5\x80", false, "\uFFFD\uFFFD"},
      {"\xe2\x82" "\xe2\x82\xac", false, "\uFFFD\u20ac"},   // maximal subpart, then a valid sequence
      {"\xf0\x9f\x98" "!", false, "\uFFFD!"},
  };
  for (auto const& [input, valid, repaired] : cases) {
    EXPECT_EQ(isValidUtf8(input), valid) << testing::PrintToString(input);
    EXPECT_EQ(toValidUtf8(input), repaired) << testing::PrintToString(input);
    EXPECT_TRUE(isValidUtf8(toValidUtf8(input)));
  }
}

TEST(HasControlChars, C0AndDelete) {
  EXPECT_FALSE(hasControlChars("plain text \u00e9 \u0085"));
  EXPECT_TRUE(hasControlChars(std::string_view("a\0b", 3)));
  EXPECT_TRUE(hasControlChars("a\tb"));
  EXPECT_TRUE(hasControlChars("a\x1f"));
  EXPECT_TRUE(hasControlChars("\x7f"));
  EXPECT_FALSE(hasControlChars(" ~"));
}

TEST(AsciiCase, LowersAndComparesOnlyAscii) {
  EXPECT_EQ(asciiLower("AbC-Z\u00c9"), "abc-z\u00c9");
  EXPECT_TRUE(iequalsAscii("Content-Type", "content-TYPE"));
  EXPECT_TRUE(iequalsAscii("", ""));
  EXPECT_FALSE(iequalsAscii("abc", "abd"));
  EXPECT_FALSE(iequalsAscii("abc", "ab"));
  EXPECT_FALSE(iequalsAscii("\u00c9", "\u00e9"));
  EXPECT_FALSE(iequalsAscii("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
}

TEST(ParseUnsigned, DecimalWithOptionalPlus) {
  struct Case {
    std::string_view input;
    std::optional<std::uint64_t> expected;
  };
  Case const cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"\u0661", std::nullopt},  // Arabic-Indic digit one
  };
  for (auto const& [input, expected] : cases) EXPECT_EQ(parseUnsigned(input), expected) << input;
}

}  // namespace
}  // namespace peldra::util
