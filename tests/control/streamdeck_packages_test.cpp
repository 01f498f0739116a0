// The Stream Deck packages this build lays into integrations/: the digests the
// program holds are theirs, they fit the size limit, and building them again
// from the same sources gives the same bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include "control/control.h"
#include "control/streamdeck_digests.h"
#include "platform/platform.h"
#include "test_support.h"

namespace peldra::control {
namespace {

namespace fs = std::filesystem;

fs::path const integrations(PELDRA_STREAMDECK_INTEGRATIONS);

std::string digestOf(fs::path const& file) { return util::hexLower(util::sha256(test::readFile(file))); }

// Runs a program to its end; its exit code, or -1 when it could not start.
int runProgram(std::vector<std::string> const& argv) {
  auto child = platform::spawnPiped(argv);
  if (!child) return -1;
  child->closeStdin();
  (void)child->readAll(std::chrono::minutes(1));
  return child->wait(60'000).value_or(-1);
}

TEST(StreamdeckPackages, TheProgramHoldsTheDigestsOfTheFilesItShips) {
  struct Case {
    std::string_view file;
    std::string_view digest;
  };
  for (auto const& [file, digest] : {Case{pluginPackageFile, pluginPackageSha256()},
                                     Case{profilePackageFile, profilePackageSha256()}}) {
    fs::path p = integrations / file;
    ASSERT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_EQ(digestOf(p), digest) << file;
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_LE(fs::file_size(p), 524'288u) << file;
  }
  EXPECT_EQ(packages::pluginFile, pluginPackageFile);
  EXPECT_EQ(packages::profileFile, profilePackageFile);
}

TEST(StreamdeckPackages, BuildingAgainGivesTheSameBytes) {
  test::TempDir dir;
  int rc = runProgram({PELDRA_STREAMDECK_PYTHON, PELDRA_STREAMDECK_SCRIPT, "build",
                       "--source", PELDRA_STREAMDECK_SOURCE, "--plugin-js", PELDRA_STREAMDECK_BUNDLE,
                       "--rsvg", PELDRA_RSVG_CONVERT, "--stage", (dir / "stage").string(),
                       "--out", (dir / "out").string(), "--header", (dir / "digests.h").string()});
  ASSERT_EQ(rc, 0);
  for (auto file : {pluginPackageFile, profilePackageFile})
    EXPECT_EQ(test::readFile(dir / "out" / file), test::readFile(integrations / file)) << file;
  EXPECT_EQ(test::readFile(dir / "digests.h"),
            test::readFile(fs::path(PELDRA_STREAMDECK_INCLUDE) / "control" / "streamdeck_digests.h"));

  // Packing a staged tree again, from a copy whose files are newer, is the same.
  fs::copy(dir / "stage" / "profile", dir / "copy", fs::copy_options::recursive);
  test::writeFile(dir / "copy" / "package.json", test::readFile(dir / "stage" / "profile" / "package.json"));
  ASSERT_EQ(runProgram({PELDRA_STREAMDECK_PYTHON, PELDRA_STREAMDECK_SCRIPT, "pack", (dir / "copy").string(),
                        (dir / "again.zip").string()}),
            0);
  EXPECT_EQ(digestOf(dir / "again.zip"), profilePackageSha256());
}

}  // namespace
}  // namespace peldra::control
