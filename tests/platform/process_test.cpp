#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/thread.h"
#include "test_support.h"

namespace peldra::platform {
namespace {

using namespace std::chrono_literals;

// A readLine result as text: the line, "<end>", or "!" and the error.
std::string lineText(Result<std::optional<std::string>> const& r) {
  if (!r) return "!" + r.error();
  return r->value_or("<end>");
}

// True when the reading end reports end of file within the time: nobody else
// holds the writing end.
bool seesEndOfFile(int readFd, int timeoutMs = 5000) {
  pollfd p{readFd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  char byte;
  return ::read(readFd, &byte, 1) == 0;
}

TEST(SpawnPiped, RoundTripsThroughTheChild) {
  auto child = spawnPiped({"cat"});
  ASSERT_TRUE(child) << child.error();
  std::string const text = "hello\nsecond line ✓\n" + std::string(100000, 'x');  // more than a pipe holds
  Result<std::string> echoed;
  std::thread reader([&] { echoed = child->readAll(10s); });
  EXPECT_TRUE(child->write(text, 10s));
  child->closeStdin();
  EXPECT_FALSE(child->stdinOpen());
  EXPECT_FALSE(child->write("late", 1s));  // an error, not the end of the process
  reader.join();
  EXPECT_EQ(echoed, text);
  EXPECT_EQ(child->wait(5000), 0);
  EXPECT_EQ(child->wait(0), 0);  // remembered once reaped
}

TEST(SpawnPiped, SpeaksInLinesWithDeadlines) {
  // Answers each line with its length, except "quiet"; "end" without a feed at the end.
  auto child = spawnPiped({"sh", "-c", "while read l; do [ \"$l\" = quiet ] || echo ${#l}; done; printf end"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->writeLine("hello", 5s));
  EXPECT_EQ(lineText(child->readLine(5s)), "5");
  EXPECT_TRUE(child->writeLine("", 5s));
  EXPECT_EQ(lineText(child->readLine(5s)), "0");

  EXPECT_TRUE(child->writeLine("quiet", 5s));
  auto none = child->readLine(50ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ChildProcess::timedOut);
  EXPECT_TRUE(child->writeLine("abc", 5s));
  EXPECT_EQ(lineText(child->readLine(5s)), "3");
  child->closeStdin();
  EXPECT_EQ(lineText(child->readLine(5s)), "end");  // a last line without its feed
  EXPECT_EQ(lineText(child->readLine(5s)), "<end>");       // then the end of the output
  EXPECT_EQ(child->wait(5000), 0);

  auto chatty = spawnPiped({"sh", "-c", "printf '%2000s'"});
  ASSERT_TRUE(chatty) << chatty.error();
  EXPECT_FALSE(chatty->readLine(5s, 1000));  // longer than allowed
}

TEST(SpawnPiped, WritingToAChildThatHasGoneIsAnError) {
  auto child = spawnPiped({"true"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait(5000), 0);
  // More than a pipe holds, so the write meets the closed reader whatever the timing.
  EXPECT_FALSE(child->write(std::string(1 << 20, 'x'), 5s));
}

TEST(SpawnPiped, ReportsExitCodes) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  };
  Case const cases[] = {
      {{"sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "read line; exit ${#line}"}, 0},  // stdin at end of file at once
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
  };
  for (auto const& [argv, code] : cases) {
    SCOPED_TRACE(argv.back());
    auto child = spawnPiped(argv);
    ASSERT_TRUE(child) << child.error();
    child->closeStdin();
    EXPECT_EQ(child->wait(5000), code);
  }
}

TEST(SpawnPiped, WaitTimesOutAndKillEndsTheChild) {
  auto child = spawnPiped({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait(0), std::nullopt);
  EXPECT_EQ(child->wait(50), std::nullopt);
  child->kill();
  EXPECT_EQ(child->wait(0), 128 + SIGKILL);
  child->kill();  // harmless once gone
}

TEST(SpawnPiped, DestroyingARunningChildKillsAndReapsIt) {
  int pid;
  {
    auto child = spawnPiped({"sleep", "30"});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    auto moved = std::move(*child);  // the moved-from object owns nothing any more
    EXPECT_EQ(child->pid(), -1);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);  // neither running nor a zombie
}

TEST(SpawnPiped, PipesAndOtherDescriptorsStayOutOfOtherChildren) {
  auto first = spawnPiped({"cat"});
  ASSERT_TRUE(first) << first.error();
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // without close-on-exec, as other libraries may open them
  auto second = spawnPiped({"sleep", "30"});
  ASSERT_TRUE(second) << second.error();
  ::close(leaky[1]);
  EXPECT_TRUE(seesEndOfFile(leaky[0]));
  ::close(leaky[0]);
  // cat sees end of input although the second child started while its pipe was open.
  first->closeStdin();
  EXPECT_EQ(first->wait(5000), 0);
  second->kill();
}

// A child run in a folder of its own, its error output thrown away: neither
// reaches our terminal nor depends on where we were started.
TEST(SpawnPiped, RunsInTheGivenFolderWithErrorsDiscarded) {
  test::TempDir dir;
  for (bool discard : {true, false}) {
    auto child = spawnPiped({"/bin/sh", "-c", "pwd; readlink /proc/$$/fd/2"},
                            PipedOptions{.workingFolder = dir.path(), .discardStderr = discard});
    ASSERT_TRUE(child) << child.error();
    auto out = child->readAll(10s);
    ASSERT_TRUE(out) << out.error();
    auto const folder = fs::canonical(dir.path()).string();
    if (discard) EXPECT_EQ(*out, folder + "\n/dev/null\n");
    else EXPECT_TRUE(out->starts_with(folder + "\n")) << *out;
  }
  auto missing = spawnPiped({"/bin/true"}, PipedOptions{.workingFolder = dir / "absent", .discardStderr = false});
  EXPECT_FALSE(missing);  // a folder that is not there is an error, not our own folder
}

TEST(SpawnPiped, UnknownProgramIsAnError) {
  auto child = spawnPiped({"peldra-no-such-program-7f3a"});
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().empty());
  EXPECT_FALSE(spawnPiped({}));
}

TEST(SpawnDetached, StartsTheProgramAndLeavesNoZombie) {
  test::TempDir dir;
  fs::path const out = dir / "out.txt";
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  auto r = spawnDetached({"sh", "-c",
                          "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                          "echo $s > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                          out.string()});
  ASSERT_TRUE(r) << r.error();
  ::close(leaky[1]);
  EXPECT_TRUE(seesEndOfFile(leaky[0]));  // the started program holds none of our descriptors
  ::close(leaky[0]);
  ASSERT_TRUE(test::waitFor([&] { return fs::exists(out); }));
  EXPECT_EQ(test::readFile(out), "/dev/null /dev/null /dev/null\n");  // not our terminal or pipes
  // The program is not our child: nothing is left for this process to reap.
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnDetached, UnknownProgramIsAnError) {
  auto r = spawnDetached({"peldra-no-such-program-7f3a"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(spawnDetached({}));
}

// Every idle connection holds a descriptor: the soft limit a session starts
// with (often 1024) must not decide how many the server keeps. Run in a child
// whose soft limit starts low, so this process keeps its own.
TEST(OpenFileLimit, RaisedToTheHardLimit) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 raised, 2 not raised, 3 reported wrongly, 4 set-up failed.
    rlimit low{64, mine.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(4);
    auto raised = raiseOpenFileLimit();
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) ::_exit(4);
    if (now.rlim_cur != mine.rlim_max) ::_exit(2);
    ::_exit(raised && *raised == now.rlim_cur ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Called again where the soft limit is already raised: no change, the limit is told.
  ASSERT_TRUE(raiseOpenFileLimit());
  auto again = raiseOpenFileLimit();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, mine.rlim_max);
}

}  // namespace
}  // namespace peldra::platform
