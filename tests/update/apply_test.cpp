// The program's apply run, started for real: it checks the stored update once
// more, waits for the program it replaces, and starts only a verified
// installer, from its folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A process started with exactly this argument list and environment.
class Process {
 public:
  Process(std::string const& exe, std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), exe);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(Process const&) = delete;
  Process& operator=(Process const&) = delete;
  [[nodiscard]] int pid() const { return pid_; }

  std::optional<int> waitExit(std::chrono::milliseconds limit = 30s) {
    waitFor(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_)
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return code_.has_value();
        },
        limit);
    return code_;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    waitExit();
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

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
    Process p(program, args, environment(fromTestProfile));
    return p.waitExit();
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
  Process old("/bin/sleep", {"60"}, {});
  oldPid = std::to_string(old.pid());
  Process run(program, {"--apply-update", id, "+" + oldPid}, environment());
  ASSERT_TRUE(waitFor([&] { return waitsOnAPidfd(run.pid()); }, 20s)) << fatal();
  EXPECT_FALSE(started());
  old.kill();
  EXPECT_EQ(run.waitExit(), 0) << fatal();
  ASSERT_TRUE(waitFor([&] { return started() && !readFile(folder() / "started.txt").empty(); }));
  EXPECT_EQ(readFile(folder() / "started.txt"), folder().string() + " 0 gone\n");
}

TEST_F(ApplyRun, AnOldProgramThatIsGoneIsNotWaitedFor) {
  Process old("/bin/true", {}, {});
  ASSERT_TRUE(old.waitExit());
  EXPECT_EQ(apply({id, std::to_string(old.pid())}), 0) << fatal();
  EXPECT_TRUE(waitFor([&] { return started(); }));
}

}  // namespace
}  // namespace peldra::update
