#include "live/gunzip.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "live_test_support.h"

namespace peldra::live {
namespace {

std::string gzipped(std::string const& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Text that compresses somewhat, so that the output outgrows the input many times.
std::string sample(std::size_t n) {
  std::mt19937 rng(3);
  std::string s(n, '\0');
  for (char& c : s) c = "abcdefgh"[rng() % 8];
  return s;
}

TEST(Gunzip, WholeAndCutOutputsAgree) {
  Gunzip g;
  for (std::size_t const size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{3u << 20}}) {
    std::string const data = sample(size);
    std::string const gz = gzipped(data);
    struct Case {
      std::size_t cap;
      std::size_t kept;
    };
    // A cap at or above the size takes the whole-buffer path; below it, the streaming one.
    for (auto const& [cap, kept] : {Case{size, size}, Case{size + 1, size}, Case{size / 2, size / 2},
                                    Case{size > 0 ? size - 1 : 0, size > 0 ? size - 1 : 0}}) {
      SCOPED_TRACE(std::to_string(size) + " cap " + std::to_string(cap));
      auto const out = g.inflate(asBytes(gz), cap);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(asText(*out), data.substr(0, kept));
    }
  }
}

TEST(Gunzip, BrokenStreams) {
  Gunzip g;
  std::string const data = sample(100000);
  std::string const gz = gzipped(data);
  std::string crc = gz;
  crc[crc.size() - 6] ^= 1;
  for (std::string const& bad : {gz.substr(0, gz.size() / 2), gz.substr(0, gz.size() - 1), crc,
                                 std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), std::string()}) {
    EXPECT_FALSE(g.inflate(asBytes(bad), 1 << 20).has_value());
  }
  // Cut short, but only after the cap: what was wanted is there.
  auto const early = g.inflate(asBytes(gz.substr(0, gz.size() / 2)), 1000);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(asText(*early), data.substr(0, 1000));
  // Bytes after the member are ignored.
  auto const trailing = g.inflate(asBytes(gz + "junk"), 1 << 20);
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(asText(*trailing), data);
}

}  // namespace
}  // namespace peldra::live
