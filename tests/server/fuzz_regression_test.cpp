// Inputs that once broke the server's readers (found by the fuzz targets in
// fuzz/), replayed through them: http-* on a connection to a running server,
// range-* through the Range reader.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fuzz/http_fuzz_body.h"
#include "fuzz/range_fuzz_body.h"

namespace peldra::server {
namespace {

TEST(ServerFuzzRegressions, EveryKeptInputRunsCleanly) {
  std::size_t n = 0;
  for (auto const& entry : std::filesystem::directory_iterator(SERVER_REGRESSION_DIR)) {
    std::string const name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "README.md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto const* data = reinterpret_cast<std::uint8_t const*>(bytes.data());
    SCOPED_TRACE(name);
    if (name.starts_with("http-")) {
      fuzz::runOne(data, bytes.size());
    } else {
      ASSERT_TRUE(name.starts_with("range-")) << "kept inputs are named after their target";
      fuzz::runRange(data, bytes.size());
    }
    ++n;
  }
  EXPECT_GT(n, 0u);
}

// The reader that the first kept range inputs broke: sizes near the top of
// the unsigned range, where a signed last byte overflowed.
TEST(ServerFuzzRegressions, RangesOfHugeBodies) {
  constexpr std::uint64_t huge = std::uint64_t{1} << 63;
  struct Case {
    std::string header;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t start, end;
  };
  std::vector<Case> const cases{
      {"bytes=-1", huge, RangeKind::partial, huge - 1, huge - 1},
      {"bytes=0-", huge, RangeKind::partial, 0, huge - 1},
      {"bytes=-", huge, RangeKind::unsatisfiable, 0, 0},
      {"bytes=18446744073709551615-", ~std::uint64_t{0}, RangeKind::unsatisfiable, 0, 0},
      {"bytes=-18446744073709551615", ~std::uint64_t{0}, RangeKind::partial, 0, ~std::uint64_t{0} - 1},
      {"bytes=0-0", 0, RangeKind::unsatisfiable, 0, 0},
      {"bytes=5-3", 10, RangeKind::unsatisfiable, 0, 0},
      {"bytes=3-99", 10, RangeKind::partial, 3, 9},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.header + " of " + std::to_string(c.size));
    auto const a = parseRange(c.header, c.size);
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind != RangeKind::partial) continue;
    EXPECT_EQ(a.range.start, c.start);
    EXPECT_EQ(a.range.end, c.end);
  }
}

}  // namespace
}  // namespace peldra::server
