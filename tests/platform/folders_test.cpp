#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "platform/platform.h"
#include "test_support.h"

namespace peldra::platform {
namespace {

fs::path passwdHome() {
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? fs::path(pw->pw_dir) : fs::path();
}

TEST(Folders, FollowTheXdgVariablesThenHome) {
  using V = std::optional<std::string>;
  struct Case {
    V xdgConfig, xdgData, home;
    fs::path roaming, local;
  };
  fs::path const pw = passwdHome();
  Case const cases[] = {
      {"/x/config", "/x/data", "/h", "/x/config", "/x/data"},
      {std::nullopt, std::nullopt, "/h", "/h/.config", "/h/.local/share"},
      {"", "", "/h", "/h/.config", "/h/.local/share"},                   // empty counts as unset
      {"rel/config", "rel/data", "/h", "/h/.config", "/h/.local/share"},  // relative ones are ignored
      {"/x/config", std::nullopt, std::nullopt, "/x/config", pw / ".local/share"},
      {std::nullopt, std::nullopt, std::nullopt, pw / ".config", pw / ".local/share"},
      {std::nullopt, std::nullopt, "", pw / ".config", pw / ".local/share"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.roaming.string());
    test::EnvGuard env;
    env.set("XDG_CONFIG_HOME", c.xdgConfig);
    env.set("XDG_DATA_HOME", c.xdgData);
    env.set("HOME", c.home);
    auto roaming = roamingDataDir();
    auto local = localDataDir();
    ASSERT_TRUE(roaming) << roaming.error();
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(*roaming, c.roaming);
    EXPECT_EQ(*local, c.local);
  }
}

TEST(Folders, TempDirHonoursTmpdir) {
  test::TempDir dir;
  test::EnvGuard env;
  env.set("TMPDIR", dir.path().string());
  EXPECT_EQ(tempDir(), dir.path());
  env.set("TMPDIR", std::nullopt);
  EXPECT_FALSE(tempDir().empty());
  EXPECT_TRUE(fs::is_directory(tempDir()));
}

TEST(Folders, ExecutableDirHoldsTheRunningProgram) {
  fs::path dir = executableDir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(fs::exists(dir / "platform_test"));
}

}  // namespace
}  // namespace peldra::platform
