#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "platform/platform.h"
#include "test_support.h"

namespace peldra::platform {
namespace {

// A lock name of this test alone, so parallel runs never meet.
std::string uniqueName() { return "Local\\PELDRA.Test." + std::to_string(::getpid()) + "." + std::to_string(::rand()); }

// Another process that takes the lock and holds it until told to end.
class LockHolder {
 public:
  explicit LockHolder(std::string const& name) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      char result = static_cast<char>(acquireInstanceLock(name));
      [[maybe_unused]] auto w = ::write(report[1], &result, 1);
      char byte;
      [[maybe_unused]] auto r = ::read(hold[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    release_ = hold[1];
    char result = -1;
    if (::read(report[0], &result, 1) == 1) result_ = static_cast<InstanceLock>(result);
    ::close(report[0]);
  }
  ~LockHolder() { end(); }
  [[nodiscard]] std::optional<InstanceLock> result() const { return result_; }
  void end() {
    if (release_ >= 0) ::close(std::exchange(release_, -1));
    if (pid_ > 0) {
      int status;
      ::waitpid(std::exchange(pid_, -1), &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  std::optional<InstanceLock> result_;
};

class InstanceLockTest : public testing::Test {
 protected:
  void SetUp() override { env.set("XDG_RUNTIME_DIR", runtime.path().string()); }
  test::TempDir runtime;
  test::EnvGuard env;
};

TEST_F(InstanceLockTest, AnotherProcessHoldingItMeansAlreadyRunning) {
  std::string const name = uniqueName();
  LockHolder other(name);
  ASSERT_EQ(other.result(), InstanceLock::acquired);
  EXPECT_EQ(acquireInstanceLock(name), InstanceLock::alreadyRunning);
  EXPECT_EQ(acquireInstanceLock(name), InstanceLock::alreadyRunning);

  other.end();  // the lock goes with the process
  EXPECT_EQ(acquireInstanceLock(name), InstanceLock::acquired);

  // Held now by this process for its whole life.
  LockHolder late(name);
  EXPECT_EQ(late.result(), InstanceLock::alreadyRunning);
  EXPECT_EQ(acquireInstanceLock(uniqueName()), InstanceLock::acquired);  // other names are independent
}

TEST_F(InstanceLockTest, LivesInTheRuntimeFolderOrPerUserInTemp) {
  std::string const name = uniqueName();
  EXPECT_EQ(acquireInstanceLock(name), InstanceLock::acquired);
  std::string const file = "Local_PELDRA.Test." + name.substr(std::string("Local\\PELDRA.Test.").size());
  EXPECT_TRUE(fs::exists(runtime / (file + ".lock")));

  test::TempDir temp;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", temp.path().string());
  EXPECT_EQ(acquireInstanceLock(name), InstanceLock::acquired);
  EXPECT_TRUE(fs::exists(temp / (file + "-" + std::to_string(::getuid()) + ".lock")));
}

TEST_F(InstanceLockTest, FailsWhenTheFileCannotBeOpened) {
  env.set("XDG_RUNTIME_DIR", (runtime / "missing").string());
  EXPECT_EQ(acquireInstanceLock(uniqueName()), InstanceLock::failed);
}

// A program started by the holder (a browser opened from the studio, say) must
// not keep the lock after the holder ends.
TEST_F(InstanceLockTest, ChildrenOfTheHolderDoNotInheritIt) {
  std::string const name = uniqueName();
  fs::path const pidFile = runtime / "child.pid";
  pid_t holder = ::fork();
  if (holder == 0) {
    if (acquireInstanceLock(name) != InstanceLock::acquired) ::_exit(2);
    auto r = spawnDetached({"/bin/sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 30",
                            pidFile.string()});
    ::_exit(r ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(test::waitFor([&] { return fs::exists(pidFile); }));
  pid_t sleeper = std::stoi(test::readFile(pidFile));
  EXPECT_EQ(::kill(sleeper, 0), 0);  // still running
  EXPECT_EQ(acquireInstanceLock(name), InstanceLock::acquired);
  ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace peldra::platform
