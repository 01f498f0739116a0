// The program's apply run, started for real: it checks the stored update once
// more, waits for the program it replaces, and starts only a verified
// installer, from its folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "signer.h"
#include "util/status.h"

namespace peldra::update {
namespace {

using namespace std::chrono_literals;
using peldra::test::readFile;
using peldra::test::TempDir;
using peldra::test::waitFor;
using peldra::test::writeFile;
using test::manifestFor;
using test::Signer;
using test::text;
namespace fs = std::filesystem;

// A child started with exactly this environment (env -i) and argument list.
platform::ChildProcess start(std::string const& exe, std::vector<std::string> const& args,
                             std::vector<std::string> const& env) {
  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = platform::spawnPiped(argv);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), child.error().c_str());
    std::abort();
  }
  return std::move(*child);
}

constexpr int exitLimitMs = 30'000;

std::string const installer =
    "#!/bin/sh\n"
    "if [ -n \"$OLD_PID\" ] && kill -0 \"$OLD_PID\" 2>/dev/null; then old=alive; else old=gone; fi\n"
    "echo \"$(pwd) $# $old\" > started.txt\n";

class ApplyRun : public ::testing::Test {
 protected:
  ApplyRun() { stage(manifestFor(installer), installer); }

  fs::path folder() const { return dir / "data" / "PELDRA Studio" / "updates" / id; }
  fs::path installerFile() const { return folder() / "PELDRA-Setup-0.6.0-x64.exe"; }

  // What installUpdate leaves: the installer (runnable) and the signed file.
  void stage(json::object const& manifest, std::string const& bytes) {
    fs::create_directories(folder());
    fs::path const file = folder() / std::string(manifest.at("file").as_string());
    writeFile(file, bytes);
    ::chmod(file.c_str(), 0700);
    writeFile(folder() / "latest.json", signer.envelope(text(manifest)));
  }

  std::vector<std::string> environment(bool fromTestProfile = true) const {
    std::vector<std::string> env = {
        "HOME=" + (dir / "home").string(),
        "XDG_DATA_HOME=" + (dir / "data").string(),
        "PATH=/usr/bin:/bin",
        "PELDRA_TEST_SHELL=" + (dir / "shell").string(),
        "PELDRA_TEST_UPDATE_KEY=" + signer.publicKey(),
        "OLD_PID=" + oldPid,
    };
    if (fromTestProfile) env.push_back("PELDRA_APPLY_FROM_TEST_PROFILE=1");
    return env;
  }

  std::optional<int> apply(std::vector<std::string> args, bool fromTestProfile = true) {
    args.insert(args.begin(), "--apply-update");
    return start(program, args, environment(fromTestProfile)).wait(exitLimitMs);
  }
  std::string fatal() const {
    return fs::exists(dir / "shell" / "fatal.txt") ? readFile(dir / "shell" / "fatal.txt") : "";
  }
  bool started() const { return fs::exists(folder() / "started.txt"); }

  TempDir dir;
  Signer signer;
  std::string const program = (peldra::test::buildDir() / "peldra-studio").string();
  std::string id = util::newUuidString();
  std::string oldPid;
};

TEST_F(ApplyRun, StartsTheVerifiedInstallerInItsFolder) {
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(apply({"{" + upper + "}", "0"}), 0) << fatal();
  ASSERT_TRUE(waitFor([&] { return started() && !readFile(folder() / "started.txt").empty(); }));
  EXPECT_EQ(readFile(folder() / "started.txt"), folder().string() + " 0 gone\n") << "no arguments";
  EXPECT_EQ(fatal(), "");
  EXPECT_FALSE(fs::exists(dir / "shell" / "window.json"));
}

TEST_F(ApplyRun, RefusesAnInstallerChangedAfterTheInstall) {
  std::string changed = installer;
  changed[changed.size() - 2] = 'X';
  struct Case {
    char const* what;
    std::string bytes;
  };
  for (auto const& [what, bytes] : {Case{"one byte changed", changed}, Case{"one byte more", installer + "\n"},
                                    Case{"one byte less", installer.substr(0, installer.size() - 1)}}) {
    writeFile(installerFile(), bytes);
    fs::remove(dir / "shell" / "fatal.txt");
    EXPECT_EQ(apply({id, "0"}), 1) << what;
    EXPECT_EQ(fatal(), "UPDATE_INVALID\n") << what;
    EXPECT_FALSE(started()) << what;
  }
  fs::remove(installerFile());
  fs::remove(dir / "shell" / "fatal.txt");
  EXPECT_EQ(apply({id, "0"}), 1);
  EXPECT_NE(fatal(), "");
  EXPECT_FALSE(started());
}

TEST_F(ApplyRun, RefusesWhatTheCheckWouldRefuse) {
  struct Case {
    char const* what;
    std::function<void()> change;
    std::vector<std::string> args;
    bool fromTestProfile;
    std::string code;
  };
  Case const cases[] = {
      {"a third argument", [] {}, {id, "0", "x"}, true, "UPDATE_INVALID"},
      {"one argument", [] {}, {id}, true, "UPDATE_INVALID"},
      {"not a UUID", [] {}, {"update-1", "0"}, true, "UPDATE_INVALID"},
      {"pid past 32 bits", [] {}, {id, "4294967296"}, true, "UPDATE_INVALID"},
      {"pid negative", [] {}, {id, "-1"}, true, "UPDATE_INVALID"},
      {"no such update", [] {}, {util::newUuidString(), "0"}, true, "UPDATE_FAILED"},
      // Without the test shell the code goes to standard error (no display here).
      {"test key outside a test run", [] {}, {id, "0"}, false, ""},
      {"latest.json changed",
       [&] {
         std::string l = readFile(folder() / "latest.json");
         l.insert(l.size() - 1, ",\"x\":1");
         writeFile(folder() / "latest.json", l);
       },
       {id, "0"}, true, "UPDATE_INVALID"},
      {"not newer",
       [&] {
         stage(manifestFor(installer, "0.5.2"), installer);
       },
       {id, "0"}, true, "UPDATE_STALE"},
  };
  for (auto const& c : cases) {
    stage(manifestFor(installer), installer);
    c.change();
    fs::remove(dir / "shell" / "fatal.txt");
    EXPECT_EQ(apply(c.args, c.fromTestProfile), 1) << c.what;
    EXPECT_EQ(fatal(), c.code.empty() ? "" : c.code + "\n") << c.what;
    EXPECT_FALSE(started()) << c.what;
  }
}

// Whether the process holds a pidfd open: the apply run waits on one.
bool waitsOnAPidfd(int pid) {
  std::error_code ec;
  for (auto const& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkEc;
    if (fs::read_symlink(entry.path(), linkEc).string() == "anon_inode:[pidfd]") return true;
  }
  return false;
}

TEST_F(ApplyRun, WaitsForTheOldProgramToEnd) {
  auto old = start("/bin/sleep", {"60"}, {});
  oldPid = std::to_string(old.pid());
  auto run = start(program, {"--apply-update", id, "+" + oldPid}, environment());
  ASSERT_TRUE(waitFor([&] { return waitsOnAPidfd(run.pid()); }, 20s)) << fatal();
  EXPECT_FALSE(started());
  old.kill();
  EXPECT_EQ(run.wait(exitLimitMs), 0) << fatal();
  ASSERT_TRUE(waitFor([&] { return started() && !readFile(folder() / "started.txt").empty(); }));
  EXPECT_EQ(readFile(folder() / "started.txt"), folder().string() + " 0 gone\n");
}

TEST_F(ApplyRun, AnOldProgramThatIsGoneIsNotWaitedFor) {
  auto old = start("/bin/true", {}, {});
  ASSERT_TRUE(old.wait(exitLimitMs));
  EXPECT_EQ(apply({id, std::to_string(old.pid())}), 0) << fatal();
  EXPECT_TRUE(waitFor([&] { return started(); }));
}

}  // namespace
}  // namespace peldra::update
