#include "live/field_reader.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live_test_support.h"
#include "reference_reader.h"

namespace peldra::live {
namespace {

using test::fixture;

std::vector<std::string> blocks(FieldReader const& r, std::uint32_t n, std::size_t limit = 100) {
  std::vector<std::string> out;
  r.each(n, limit, [&](Bytes b) { out.emplace_back(asText(b)); });
  return out;
}

TEST(FieldReader, ReadsWhatProtobufWrote) {
  std::string const bytes = fixture("scalars");
  FieldReader r(bytes);
  EXPECT_EQ(r.varint(1), 1u);
  EXPECT_EQ(r.varint(2), UINT64_MAX);
  EXPECT_EQ(r.varint(3), static_cast<std::uint64_t>(-2));  // a negative int64 is ten bytes
  EXPECT_TRUE(r.has(4));                                    // fixed64: seen, but no varint nor block
  EXPECT_FALSE(r.hasVarint(4));
  EXPECT_TRUE(r.block(4).empty());
  EXPECT_TRUE(r.has(5));
  EXPECT_EQ(r.text(6), "ok ✓");
  EXPECT_EQ(blocks(r, 7), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(blocks(r, 7, 2), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(r.has(8));
  EXPECT_TRUE(r.block(8).empty());
  EXPECT_TRUE(r.hasVarint(9));
  EXPECT_EQ(r.varint(9), 0u);
  EXPECT_EQ(r.varint(1000), 99u);  // beyond the index: found by scanning
  EXPECT_TRUE(r.hasVarint(1000));
  EXPECT_FALSE(r.hasVarint(1001));
  // 40 repeats, more than the index keeps per number: the rest are found by scanning on.
  std::vector<std::uint64_t> many;
  r.items(10, 100, [&](Field const& f) { many.push_back(f.value); });
  ASSERT_EQ(many.size(), 40u);
  for (std::size_t i = 0; i < many.size(); ++i) EXPECT_EQ(many[i], i + 1);
  many.clear();
  r.items(10, 35, [&](Field const& f) { many.push_back(f.value); });
  EXPECT_EQ(many.size(), 35u);
  EXPECT_EQ(r.varint(10), 1u);
  EXPECT_EQ(r.varint(11), 0u);
  EXPECT_FALSE(r.has(11));
  EXPECT_EQ(r.readable().size(), bytes.size());
}

struct Expect {
  std::uint32_t number;
  std::optional<std::uint64_t> varint;  // nullopt: no varint field of that number
  std::optional<std::string> block;     // nullopt: no block field of that number
};

TEST(FieldReader, MalformedFieldsEndTheBlockAndKeepWhatCameBefore) {
  using std::nullopt;
  std::string const ten(10, '\xff');
  struct Case {
    char const* what;
    std::string bytes;
    std::vector<Expect> expect;
    std::size_t readable;
  };
  std::vector<Case> const cases = {
      {"key of 10 bytes still continuing", "\x08\x01" + ten + "\x08\x02", {{1, 1, nullopt}}, 2},
      {"key of exactly 10 bytes", std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01\x05\x08\x07", 13),
       {{1, 7, nullopt}}, 13},
      {"start group", std::string("\x08\x01\x0b\x10\x02", 5), {{1, 1, nullopt}, {2, nullopt, nullopt}}, 2},
      {"end group", std::string("\x08\x01\x0c\x10\x02", 5), {{1, 1, nullopt}, {2, nullopt, nullopt}}, 2},
      {"wire type 6", std::string("\x08\x01\x0e\x10\x02", 5), {{1, 1, nullopt}, {2, nullopt, nullopt}}, 2},
      {"wire type 7", std::string("\x08\x01\x0f\x10\x02", 5), {{1, 1, nullopt}, {2, nullopt, nullopt}}, 2},
      {"length beyond the end", std::string("\x08\x01\x12\x05\x61\x62", 6), {{1, 1, nullopt}, {2, nullopt, nullopt}}, 2},
      {"length of 10 bytes still continuing", "\x0a\x01x\x12" + ten, {{1, nullopt, "x"}}, 3},
      {"huge length", std::string("\x0a\x01x\x12\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 14), {{1, nullopt, "x"}}, 3},
      {"varint cut short", std::string("\x08\x01\x10\xff", 4), {{1, 1, nullopt}, {2, nullopt, nullopt}}, 2},
      {"varint still continuing after 10 bytes", "\x08\x01\x10" + ten + "\x01", {{1, 1, nullopt}}, 2},
      {"fixed32 cut short", std::string("\x08\x01\x1d\x01\x02", 5), {{1, 1, nullopt}}, 2},
      {"fixed64 whole", std::string("\x08\x01\x19\x01\x02\x03\x04\x05\x06\x07\x08\x20\x07", 13),
       {{1, 1, nullopt}, {3, nullopt, nullopt}, {4, 7, nullopt}}, 13},
      {"key cut short", std::string("\x08\x01\x80", 3), {{1, 1, nullopt}}, 2},
      {"empty block", "", {{1, nullopt, nullopt}}, 0},
      {"varint modulo 2^64", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 11), {{1, UINT64_MAX, nullopt}}, 11},
      {"varint whose top bits fall off", std::string("\x08\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02", 11),
       {{1, 0, nullopt}}, 11},
      {"overlong varint", std::string("\x08\x81\x80\x00", 4), {{1, 1, nullopt}}, 4},
      {"field number 0 is just a field", std::string("\x00\x05\x08\x01", 4), {{0, 5, nullopt}, {1, 1, nullopt}}, 4},
      {"the first of each number and wire type", std::string("\x08\x01\x08\x02\x0a\x01x\x0a\x01y", 10),
       {{1, 1, "x"}}, 10},
      {"block then varint", std::string("\x0a\x00\x08\x09", 4), {{1, 9, ""}}, 4},
  };
  for (auto const& [what, bytes, expect, readable] : cases) {
    SCOPED_TRACE(what);
    FieldReader r(bytes);
    EXPECT_EQ(r.readable().size(), readable);
    for (auto const& [n, varint, block] : expect) {
      SCOPED_TRACE(n);
      EXPECT_EQ(r.hasVarint(n), varint.has_value());
      EXPECT_EQ(r.varint(n), varint.value_or(0));
      EXPECT_EQ(asText(r.block(n)), block.value_or(""));
      bool seenBlock = false;
      r.each(n, 1, [&](Bytes) { seenBlock = true; });
      EXPECT_EQ(seenBlock, block.has_value());
    }
  }
}

TEST(FieldReader, TextIsEmptyUnlessValidUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  std::vector<Case> const cases = {
      {"", true},          {"plain", true},        {"ă ș ț Ж 👋", true},  {"\xc3\x28", false},
      {"\xc0\xaf", false},  // overlong
      {"\xe0\x80\xaf", false},  {"\xed\xa0\x80", false},  // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf0\x9f\x91", false},  // cut short
      {"\xff", false},          {std::string("a\0b", 3), true},
      {"12345678\x80", false},  // after the eight-byte fast path
  };
  for (auto const& [bytes, valid] : cases) {
    std::string const block = test::blockField(1, bytes);
    FieldReader r(block);
    EXPECT_EQ(r.text(1), valid ? bytes : std::string()) << bytes;
    EXPECT_EQ(asText(r.block(1)), bytes);
    EXPECT_EQ(validUtf8(bytes), valid) << bytes;
  }
}

// Some of the numbers the reference is asked about, and not others (those are
// answered by a scan): a pick must answer both as a FieldReader does.
using SomePicked = FieldPick<0, 1, 2, 3, 15, 64, 127>;

TEST(FieldReader, AnswersAsARescanningReaderWould) {
  std::mt19937_64 rng(20240611);
  // Inputs made of plausible fields (small numbers, all wire types, long runs of
  // one number), then cut and bit-flipped at random.
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    int const fields = static_cast<int>(rng() % 80);
    for (int i = 0; i < fields; ++i) {
      std::uint64_t const n = rng() % 4 == 0 ? rng() % 3000 : rng() % 6;
      switch (rng() % 5) {
        case 0: s += test::varintField(n, rng() >> (rng() % 64)); break;
        case 1: s += test::blockField(n, std::string(rng() % 5, 'a' + static_cast<char>(rng() % 26))); break;
        case 2: s += test::varintBytes(n << 3 | 1) + std::string(8, '\x01'); break;
        case 3: s += test::varintBytes(n << 3 | 5) + std::string(4, '\x02'); break;
        default: s += test::varintBytes(n << 3 | (rng() % 8)); break;
      }
    }
    if (!s.empty() && rng() % 2) s.resize(rng() % s.size());
    if (!s.empty() && rng() % 2) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
    ASSERT_EQ(test::mismatchWithReference(s), "") << "round " << round;
    ASSERT_EQ(test::mismatchWithReference<SomePicked>(s), "") << "pick, round " << round;
  }
  // Plain random bytes.
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % 64, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    ASSERT_EQ(test::mismatchWithReference(s), "") << "round " << round;
    ASSERT_EQ(test::mismatchWithReference<SomePicked>(s), "") << "pick, round " << round;
  }
}

// Varints of every length, overlong ones, ones whose 10th byte has bits beyond
// 2^64 or a continuation bit, and cut ones; each followed by 0 to 12 more bytes,
// as the reader skips bounds checks when ten bytes are left or the block's last
// byte ends any varint.
TEST(ReadVarint, AgreesWithAByteAtATimeReadingWhateverFollows) {
  auto plain = [](std::string const& s, std::uint64_t& v, std::size_t& used) {
    v = 0;
    for (std::size_t i = 0; i < s.size() && i < 10; ++i) {
      auto const b = static_cast<std::uint8_t>(s[i]);
      if (i < 9)
        v |= std::uint64_t{b & 0x7Fu} << (7 * i);
      else
        v |= std::uint64_t{b & 1u} << 63;  // the rest of the 10th byte is beyond 2^64
      if (b < 0x80) {
        used = i + 1;
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> cases{"\x80\x00", "\xff\x7f", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00",
                                 std::string(9, '\xff') + "\x7f", std::string(9, '\xff') + "\x01",
                                 std::string(10, '\xff'), std::string(10, '\x80') + "\x00", "\x80", "\xff\xff"};
  for (std::uint64_t v : {0ull, 1ull, 127ull, 128ull, 16383ull, 16384ull, 1700000000123ull, 7310000000000000001ull,
                          (1ull << 56) - 1, 1ull << 56, (1ull << 63) - 1, 1ull << 63, ~0ull}) {
    std::string const full = test::varintBytes(v);
    cases.push_back(full);
    for (std::size_t cut = 1; cut < full.size(); ++cut) cases.push_back(full.substr(0, cut));
  }
  for (std::string const& c : cases) {
    for (std::size_t extra = 0; extra <= 12; ++extra) {
      for (char const fill : {'\x01', '\x81'}) {
        std::string const s = c + std::string(extra, fill);
        std::uint64_t want = 0;
        std::size_t used = 0;
        bool const ok = plain(s, want, used);
        auto const* p = reinterpret_cast<std::uint8_t const*>(s.data());
        auto const* const begin = p;
        std::uint64_t got = 0;
        ASSERT_EQ(readVarint(p, begin + s.size(), got), ok) << testing::PrintToString(s);
        if (!ok) continue;
        EXPECT_EQ(got, want) << testing::PrintToString(s);
        EXPECT_EQ(static_cast<std::size_t>(p - begin), used) << testing::PrintToString(s);
      }
    }
  }
}

TEST(FieldReader, MillionsOfTinyFieldsCostLittle) {
  std::string s;
  for (int i = 0; i < 1'000'000; ++i) s += "\x08\x01\x12\x00";
  FieldReader r(s);
  EXPECT_EQ(r.readable().size(), s.size());
  std::size_t n = 0;
  r.each(2, 5000, [&](Bytes) { ++n; });
  EXPECT_EQ(n, 5000u);
}

TEST(FieldCursor, WalksFieldsInOrderAndStopsAtTheFirstBrokenOne) {
  std::string const s = test::varintField(1, 5) + test::blockField(2, "ab") + "\x0b" + test::varintField(3, 1);
  FieldCursor c(asBytes(s));
  Field f;
  ASSERT_TRUE(c.next(f));
  EXPECT_EQ(f.number, 1u);
  EXPECT_EQ(f.value, 5u);
  ASSERT_TRUE(c.next(f));
  EXPECT_EQ(f.number, 2u);
  EXPECT_EQ(asText(f.data), "ab");
  EXPECT_FALSE(c.next(f));
  EXPECT_FALSE(c.next(f));
}

}  // namespace
}  // namespace peldra::live
