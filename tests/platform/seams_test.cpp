// The OS seams the rest of the program uses: named threads, files opened
// without following links, and what the HTTP server needs from sockets.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/network.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "test_support.h"

namespace peldra::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StartThread, RunsTheBodyUnderItsNameWithBrokenPipesBlocked) {
  struct Seen {
    std::string name;
    bool pipeBlocked = false;
  };
  struct Case {
    std::string_view asked, kept;
  };
  for (auto const& [asked, kept] : {Case{"http-handler", "http-handler"}, Case{"a-very-long-thread-name", "a-very-long-thr"}}) {
    std::promise<Seen> seen;
    auto t = startThread(asked, [&] {
      Seen s;
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      s.name = name;
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      s.pipeBlocked = sigismember(&mask, SIGPIPE) == 1;
      seen.set_value(s);
    });
    ASSERT_TRUE(t) << t.error();
    auto s = seen.get_future().get();
    EXPECT_EQ(s.name, kept);
    EXPECT_TRUE(s.pipeBlocked);
    t->join();
    EXPECT_FALSE(t->joinable());
  }
}

TEST(StartThread, ADroppedHandleLeavesTheThreadRunning) {
  std::promise<void> release;
  std::promise<void> done;
  {
    auto t = startThread("detached", [&, wait = release.get_future().share()] {
      wait.wait();
      done.set_value();
    });
    ASSERT_TRUE(t) << t.error();
  }
  release.set_value();
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

class FilesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(FilesTest, WritesReadsAndRenamesDurably) {
  auto const file = dir / "a.txt";
  auto out = openFile(file, OpenFor::createNew);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->writeAll("hello"));
  ASSERT_TRUE(out->sync());
  ASSERT_TRUE(out->close());
  EXPECT_FALSE(openFile(file, OpenFor::createNew));  // exists already

  auto replaced = openFile(file, OpenFor::replace);
  ASSERT_TRUE(replaced && replaced->writeAll("hi") && replaced->close());
  auto in = openFile(file, OpenFor::read);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->info()->size, 2u);
  EXPECT_TRUE(in->info()->regular);
  EXPECT_EQ(in->readAll(), "hi");

  ASSERT_TRUE(renameDurably(file, dir / "b.txt"));
  EXPECT_EQ(test::readFile(dir / "b.txt"), "hi");
  EXPECT_FALSE(renameDurably(file, dir / "c.txt"));  // gone
}

TEST_F(FilesTest, ReadAllStopsAtItsLimit) {
  test::writeFile(dir / "big", std::string(100, 'x'));
  EXPECT_TRUE(openFile(dir / "big", OpenFor::read)->readAll(100));
  EXPECT_FALSE(openFile(dir / "big", OpenFor::read)->readAll(99));
  std::array<char, 4> buf{};
  auto f = openFile(dir / "big", OpenFor::read);
  EXPECT_EQ(f->readAt(buf, 98), 2u);
}

TEST_F(FilesTest, NoFollowRefusesLinksAndDoesNotStallOnAFifo) {
  test::writeFile(dir / "real", "x");
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(openFile(dir / "link", OpenFor::read));
  EXPECT_FALSE(openFile(dir / "link", OpenFor::readNoFollow));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = openFile(dir / "fifo", OpenFor::readNoFollow);  // returns at once
  ASSERT_TRUE(fifo) << fifo.error();
  EXPECT_FALSE(fifo->info()->regular);
  auto folder = openFile(dir.path(), OpenFor::readNoFollow);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->readAll());
}

// A connected pair: [0] is the server's side.
struct Pair {
  int fds[2] = {-1, -1};
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void hangUp() { ::close(std::exchange(fds[1], -1)); }
  std::string drain() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

TEST(WatchPeer, TellsWakeFromHangUpFromQuiet) {
  Pair p;
  WakeHandle wake;
  ASSERT_TRUE(wake.valid());
  EXPECT_EQ(watchPeer(p.fds[0], wake, 10ms), PeerWait::quiet);
  wake.raise();
  EXPECT_EQ(watchPeer(p.fds[0], wake, 10s), PeerWait::woken);
  EXPECT_EQ(watchPeer(p.fds[0], wake, 10s), PeerWait::woken);  // raised until cleared
  wake.clear();
  ASSERT_EQ(::send(p.fds[1], "chatter", 7, 0), 7);
  EXPECT_EQ(watchPeer(p.fds[0], wake, 10s), PeerWait::quiet);  // read and dropped
  EXPECT_EQ(watchPeer(p.fds[0], wake, 10ms), PeerWait::quiet);
  p.hangUp();
  EXPECT_EQ(watchPeer(p.fds[0], wake, 10s), PeerWait::closed);
}

TEST(SendNow, GathersPartsAndFailsOnceThePeerHasGone) {
  Pair p;
  std::array parts{SendPart{"head ", 5}, SendPart{"body", 4}};
  EXPECT_EQ(sendNow(p.fds[0], parts, /*more=*/false), 9u);
  EXPECT_EQ(p.drain(), "head body");
  p.hangUp();
  EXPECT_FALSE(sendNow(p.fds[0], parts, false));  // an error, not SIGPIPE
}

TEST(SendFile, SendsTheRangeAsked) {
  test::TempDir dir;
  test::writeFile(dir / "f", "0123456789");
  auto file = openFile(dir / "f", OpenFor::read);
  ASSERT_TRUE(file);
  Pair p;
  EXPECT_TRUE(sendFile(p.fds[0], *file, 2, 5, 1s));
  EXPECT_EQ(p.drain(), "23456");
  EXPECT_FALSE(sendFile(p.fds[0], *file, 8, 5, 1s));  // beyond the end: cannot all go
}

TEST(Ipv4, ParsesAndPrintsAndListsInterfaces) {
  EXPECT_EQ(parseIpv4("192.168.1.20"), 0xc0a80114u);
  EXPECT_EQ(ipv4Text(0xc0a80114u), "192.168.1.20");
  for (auto bad : {"", "192.168.1", "256.1.1.1", "::1", "localhost"}) EXPECT_EQ(parseIpv4(bad), std::nullopt) << bad;
  auto list = ipv4Interfaces();
  ASSERT_TRUE(list) << list.error();
  bool loopback = false;
  for (auto const& i : *list) loopback |= i.loopback && i.address == 0x7f000001u;
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace peldra::platform
