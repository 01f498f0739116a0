#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "util/json_writer.h"
#include "util/util.h"

namespace peldra::util {
namespace {

json::value parsed(std::string_view text) {
  auto v = parseJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::value();
}

TEST(ToJson, WritesCompactWithKeysSortedAtEveryDepth) {
  struct Case {
    json::value input;
    std::string_view expected;
  };
  Case const cases[] = {
      {parsed(R"({"b":1,"a":2,"c":{"z":[{"y":1,"x":2}],"a":null}})"),
       R"({"a":2,"b":1,"c":{"a":null,"z":[{"x":2,"y":1}]}})"},
      // Byte order, not locale or case-folded order: upper case before lower,
      // shorter prefix first, and multi-byte UTF-8 after all of ASCII.
      {parsed(R"({"é":1,"b":2,"B":3,"ab":4,"a":5,"~":6})"), R"({"B":3,"a":5,"ab":4,"b":2,"~":6,"é":1})"},
      {parsed(R"( [ true , false , null , [] , {} , "" ] )"), R"([true,false,null,[],{},""])"},
      {parsed(R"({})"), "{}"},
  };
  for (auto const& [input, expected] : cases) EXPECT_EQ(toJson(input), expected);
}

TEST(ToJson, SortsLargeObjects) {
  json::object obj;
  for (int i = 99; i >= 0; --i) obj[std::to_string(1000 + i)] = i;
  auto const text = toJson(obj);
  std::string expected = "{";
  for (int i = 0; i < 100; ++i) expected += (i ? ",\"" : "\"") + std::to_string(1000 + i) + "\":" + std::to_string(i);
  expected += "}";
  EXPECT_EQ(text, expected);
}

TEST(ToJson, EscapesStringsAndRepairsUtf8) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  Case const cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\""},
      {"a\xff" "b", "\"a\uFFFDb\""},
      {"\xc3", "\"\uFFFD\""},                 // truncated at the end
      {"\xe2\x82" "x", "\"\uFFFDx\""},        // truncated, one maximal subpart
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // surrogate
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},       // overlong
      {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // above U+10FFFF
  };
  for (auto const& [input, expected] : cases) {
    EXPECT_EQ(toJson(json::string(input)), expected) << testing::PrintToString(input);
  }
}

// Byte at a time, as the writer once escaped: what the word-at-a-time writer
// must give for any bytes.
std::string escapedByteAtATime(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto const b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      auto const step = detail::decodeUtf8(s, i);
      out.append(step.valid ? s.substr(i, step.size) : detail::kReplacement);
      i += step.size;
      continue;
    }
    char const* names = "\"\\\b\f\n\r\t";
    char const* letters = "\"\\bfnrt";
    if (char const* at = b ? std::strchr(names, b) : nullptr) {
      out += '\\';
      out += letters[at - names];
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
  return out + "\"";
}

// Special bytes at every offset of the eight-byte words, in strings of every
// length around a few words, valid and broken UTF-8 alike.
TEST(ToJson, EscapingAWordAtATimeMatchesAByteAtATime) {
  std::string const pieces[] = {"a", "Z", "~", "\x7f", "\"", "\\", "\n", "\x01", "\x1f", std::string(1, '\0'),
                                " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xed\xa0\x80",
                                "\x80", "\xe2\x82"};
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    // Mostly short, as names are; now and then past one escaping pass.
    std::size_t const n = i % 100 == 0 ? 400 + rng() % 1200 : rng() % 40;
    while (s.size() < n) s += rng() % 3 ? std::string(1, "abcXYZ019 .-/"[rng() % 13]) : pieces[rng() % std::size(pieces)];
    std::string const want = escapedByteAtATime(s);
    ASSERT_EQ(toJson(json::string(s)), want) << testing::PrintToString(s);
    // Strict: the text when valid, else "" (checked in the same pass).
    std::string strict;
    bool const valid = JsonWriter(strict).validOrEmpty(s);
    ASSERT_EQ(valid, isValidUtf8(s)) << testing::PrintToString(s);
    ASSERT_EQ(strict, valid ? want : "\"\"") << testing::PrintToString(s);
    if (valid) {
      std::string checked;
      JsonWriter(checked).validString(s);
      ASSERT_EQ(checked, want) << testing::PrintToString(s);
    }
  }
}

// What the decoder writes through the writer, keys given in order, must be
// what toJson writes of the same value.
TEST(JsonWriter, WritesWhatToJsonWritesOfTheSameValue) {
  std::string out = "x";
  {
    JsonWriter w(out);
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.beginArray();
    w.endArray();
    w.beginObject();
    w.endObject();
    w.idString(18446744073709551615u);
    w.number(std::int64_t{-3});
    w.null();
    w.endArray();
    w.field("b", true);
    w.field("c", std::uint64_t{0});
    w.key("d");
    w.beginObject();
    w.fieldId("e", 0);
    w.field("f", "t\"ext");
    w.key("g");
    w.string("\xff");
    w.endObject();
    w.field("h", false);
    w.endObject();
  }  // out has its size once the writer is gone
  EXPECT_EQ(out, "x" + toJson(parsed(R"({"h":false,"d":{"g":"\ufffd","f":"t\"ext","e":"0"},"c":0,"b":true,)"
                                     R"("a":[[],{},"18446744073709551615",-3,null]})")));
}

// Unsigned numbers and ids are written without std::to_chars: every digit
// count and both sides of each power of ten must come out as it writes them.
TEST(JsonWriter, WritesUnsignedNumbersAsToCharsDoes) {
  std::vector<std::uint64_t> values{0, std::numeric_limits<std::uint64_t>::max(), 7310000000000000001ull};
  for (std::uint64_t p = 1;; p *= 10) {  // up to 10^19; above it the sums wrap, which is as good
    values.insert(values.end(), {p - 1, p, p + 1, 2 * p - 1, 9 * p, 10 * p - 1});
    if (p > std::numeric_limits<std::uint64_t>::max() / 10) break;
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; ++i) values.push_back(rng() >> (rng() % 64));
  for (std::uint64_t v : values) {
    char buf[24];
    std::string const want(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    std::string out;
    {
      JsonWriter w(out);
      w.beginArray();
      w.number(v);
      w.idString(v);
      w.endArray();
    }
    ASSERT_EQ(out, "[" + want + ",\"" + want + "\"]") << v;
  }
}

// A text the caller vouches for is copied as it is, quoted, with its comma.
TEST(JsonWriter, WritesPlainStringsAsTheyAre) {
  std::string out = "x";
  {
    JsonWriter w(out);
    w.beginArray();
    w.plainString("");
    w.plainString("https://p16.tiktokcdn.com/a~b.webp?x=1&y=%20#z");
    w.endArray();
  }
  EXPECT_EQ(out, "x[\"\",\"https://p16.tiktokcdn.com/a~b.webp?x=1&y=%20#z\"]");
}

TEST(ToJson, RepairsKeysAndSortsByRepairedText) {
  json::object obj;
  obj["\xef\xbf\xbe"] = 1;  // U+FFFE, sorts after U+FFFD
  obj["\xff"] = 2;          // sorts before it once repaired
  obj["\xfe"] = 3;          // repairs to the same key: the first one stays
  obj["a\n"] = 4;
  EXPECT_EQ(toJson(obj), "{\"a\\n\":4,\"\uFFFD\":2,\"\xef\xbf\xbe\":1}");
}

TEST(ToJson, NumbersRoundTrip) {
  json::value const values[] = {
      0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(), 0.0, -0.0, 1.0, 0.1, -2.5e-300, 1e300,
      std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), 123456789.125,
  };
  for (auto const& v : values) {
    auto const text = toJson(v);
    auto const back = parseJson(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->kind(), v.kind()) << text;
    EXPECT_EQ(*back, v) << text;
  }
  EXPECT_EQ(toJson(json::value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(toJson(json::value(-42)), "-42");
}

TEST(ParseJson, DoublesRoundTripExactly) {
  // Shortest texts of arbitrary doubles, which a merely fast conversion gets
  // wrong in the last place now and then.
  std::mt19937_64 random(20240601);
  std::uniform_real_distribution<double> small(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double wide = 0;
    std::memcpy(&wide, &bits, sizeof wide);
    for (double d : {wide, small(random)}) {
      if (!std::isfinite(d)) continue;
      auto const text = toJson(json::value(d));
      auto const back = parseJson(text);
      ASSERT_TRUE(back.has_value()) << text;
      ASSERT_TRUE(back->is_double()) << text;
      ASSERT_EQ(back->get_double(), d) << text;
    }
  }
  struct Case {
    std::string_view text;
    double expected;
  };
  Case const cases[] = {
      {"0.1", 0.1}, {"-0.0", -0.0}, {"1E0", 1.0}, {"2.5e-300", 2.5e-300}, {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      // Integer literals beyond 64 bits: kept when a double is their exact
      // value, otherwise an infinity of their sign (the reader cannot hold them).
      {"18446744073709551616", 18446744073709551616.0}, {"100000000000000000000", 1e20},
      {"123456789012345678901234567890", std::numeric_limits<double>::infinity()},
      {"-18446744073709551617", -std::numeric_limits<double>::infinity()},
      {"1e400", std::numeric_limits<double>::infinity()}, {"-1e400", -std::numeric_limits<double>::infinity()},
  };
  for (auto const& [text, expected] : cases) {
    auto const v = parseJson(text);
    ASSERT_TRUE(v.has_value() && v->is_double()) << text;
    EXPECT_EQ(v->get_double(), expected) << text;
  }
}

TEST(ToJson, NonFiniteNumbersBecomeNull) {
  json::array arr{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
  EXPECT_EQ(toJson(arr), "[null,null,null]");
}

TEST(ToJson, AppendJsonAppends) {
  std::string out = "data: ";
  appendJson(out, parsed(R"({"b":[1],"a":"x"})"));
  EXPECT_EQ(out, R"(data: {"a":"x","b":[1]})");
}

TEST(ParseJson, RoundTripsThroughToJson) {
  std::string_view const texts[] = {
      R"({"a":[1,2,{"b":"c\u0000"}],"d":-0.5,"e":18446744073709551615,"f":"\ud83d\ude00"})",
      R"("\u00e9\"\\")",
      "[[[[]]]]",
  };
  for (auto text : texts) {
    auto const first = parseJson(text);
    ASSERT_TRUE(first.has_value()) << text;
    auto const again = parseJson(toJson(*first));
    ASSERT_TRUE(again.has_value()) << text;
    EXPECT_EQ(*again, *first) << text;
    EXPECT_EQ(toJson(*again), toJson(*first));
  }
}

TEST(ParseJson, RejectsInvalidText) {
  std::string_view const texts[] = {
      "", " ", "{", R"({"a":1}x)", "[1] [2]", "1 2", "nul", "[1,]", R"({"a" 1})", "'a'",
      "NaN", "Infinity", "// c\n1", "\"\xff\"", "01",
  };
  for (auto text : texts) EXPECT_FALSE(parseJson(text).has_value()) << testing::PrintToString(text);
}

TEST(ParseJson, AcceptsSurroundingWhiteSpace) {
  auto const v = parseJson(" \n\t{\"a\":true}\r\n ");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(toJson(*v), R"({"a":true})");
}

TEST(AsUnsigned, TakesOnlyNonNegativeIntegers) {
  struct Case {
    json::value input;
    std::optional<std::uint64_t> expected;
  };
  Case const cases[] = {
      {json::value(std::uint64_t{7}), 7},
      {json::value(std::int64_t{7}), 7},
      {json::value(std::int64_t{0}), 0},
      {json::value(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max()},
      {json::value(std::int64_t{-1}), std::nullopt},
      {json::value(1.0), std::nullopt},
      {json::value("7"), std::nullopt},
      {json::value(nullptr), std::nullopt},
      {json::value(true), std::nullopt},
  };
  for (auto const& [input, expected] : cases) EXPECT_EQ(asUnsigned(input), expected) << toJson(input);
}

}  // namespace
}  // namespace peldra::util
