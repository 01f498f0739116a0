#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "test_support.h"
#include "util/util.h"

namespace peldra::util {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(WriteFileAtomic, CreatesAndReplacesWithoutLeavingTheTemporary) {
  TempDir dir;
  auto const target = dir / "studio.json";
  ASSERT_TRUE(writeFileAtomic(target, "first").has_value());
  EXPECT_EQ(readFile(target), "first");
  ASSERT_TRUE(writeFileAtomic(target, "second, longer than the first").has_value());
  EXPECT_EQ(readFile(target), "second, longer than the first");
  ASSERT_TRUE(writeFileAtomic(target, "").has_value());
  EXPECT_EQ(readFile(target), "");
  EXPECT_FALSE(fs::exists(dir / "studio.tmp"));
  EXPECT_FALSE(fs::exists(dir / "studio.json.tmp"));
}

TEST(WriteFileAtomic, TemporaryNameReplacesTheExtension) {
  // A stale temporary from an earlier failed write is simply overwritten.
  TempDir dir;
  writeFile(dir / "streamdeck.tmp", "stale bytes that are longer");
  ASSERT_TRUE(writeFileAtomic(dir / "streamdeck.json", "{}").has_value());
  EXPECT_EQ(readFile(dir / "streamdeck.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "streamdeck.tmp"));

  ASSERT_TRUE(writeFileAtomic(dir / "noext", "x").has_value());
  EXPECT_EQ(readFile(dir / "noext"), "x");
  EXPECT_FALSE(fs::exists(dir / "noext.tmp"));
}

TEST(WriteFileAtomic, FailedRenameKeepsTheOldTargetAndTheTemporary) {
  TempDir dir;
  auto const target = dir / "catalog.json";
  fs::create_directory(target);
  writeFile(target / "inside", "old");
  auto const r = writeFileAtomic(target, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(readFile(target / "inside"), "old");
  EXPECT_EQ(readFile(dir / "catalog.tmp"), "new");
}

TEST(WriteFileAtomic, ReportsTheOperatingSystemText) {
  TempDir dir;
  auto const r = writeFileAtomic(dir / "missing" / "studio.json", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::strerror(ENOENT));
}

TEST(WriteFileAtomic, FailedTemporaryWriteKeepsTheOldTarget) {
  TempDir dir;
  auto const target = dir / "studio.json";
  writeFile(target, "old");
  // The temporary's name is taken by a folder, so it cannot be opened.
  fs::create_directory(dir / "studio.tmp");
  auto const r = writeFileAtomic(target, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::strerror(EISDIR));
  EXPECT_EQ(readFile(target), "old");
}

TEST(WriteJsonAtomic, WritesSortedCompactJsonThatReadsBack) {
  TempDir dir;
  auto const target = dir / "studio.json";
  auto const value = parseJson(R"({"token":"t","config":{"b":[1,2],"a":"\u00e9"}})");
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(writeJsonAtomic(target, *value).has_value());
  EXPECT_EQ(readFile(target), "{\"config\":{\"a\":\"\u00e9\",\"b\":[1,2]},\"token\":\"t\"}");
  EXPECT_EQ(readJsonOrNull(target), *value);
}

TEST(ReadJsonOrNull, AnyFailureGivesNull) {
  TempDir dir;
  writeFile(dir / "corrupt.json", "{\"a\":");
  writeFile(dir / "trailing.json", "{} x");
  writeFile(dir / "empty.json", "");
  fs::create_directory(dir / "folder.json");
  for (auto name : {"missing.json", "corrupt.json", "trailing.json", "empty.json", "folder.json"}) {
    EXPECT_TRUE(readJsonOrNull(dir / name).is_null()) << name;
  }
  writeFile(dir / "ok.json", " [1, \"x\"] \n");
  EXPECT_EQ(toJson(readJsonOrNull(dir / "ok.json")), R"([1,"x"])");
}

}  // namespace
}  // namespace peldra::util
