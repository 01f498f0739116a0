#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/net.h"
#include "test_support.h"

namespace peldra::net {
namespace {

TEST(ResolveOverrides, ParsesEntries) {
  struct Case {
    std::string_view text;
    std::vector<ResolveOverride> expected;
  };
  Case const cases[] = {
      {"", {}},
      {" , ,", {}},
      {"www.tiktok.com:443=127.0.0.1:4443", {{"www.tiktok.com", 443, {"127.0.0.1", 4443}}}},
      {" WWW.TikTok.com:443=127.0.0.1:1 , webcast-ws.tiktok.com:443=127.0.0.2:2",
       {{"www.tiktok.com", 443, {"127.0.0.1", 1}}, {"webcast-ws.tiktok.com", 443, {"127.0.0.2", 2}}}},
      {"host:80=[::1]:8080", {{"host", 80, {"::1", 8080}}}},
      {"[::1]:80=127.0.0.1:81", {{"::1", 80, {"127.0.0.1", 81}}}},
  };
  for (auto const& [text, expected] : cases) {
    auto parsed = parseResolveOverrides(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ResolveOverrides, RefusesMalformedEntries) {
  for (std::string_view text : {"www.tiktok.com=127.0.0.1:1", "www.tiktok.com:443", "h:443=localhost:80",
                                "h:0=127.0.0.1:80", "h:443=127.0.0.1:70000", "h:443=127.0.0.1:", ":443=127.0.0.1:1",
                                "h:+44=127.0.0.1:1", "ok:1=127.0.0.1:1,bad", "h:443=[::1:80", "[a=b]:1=127.0.0.1:1",
                                "[x,y]:1=127.0.0.1:1", "h\x01:1=127.0.0.1:1", "h\xe5:1=127.0.0.1:1"}) {
    EXPECT_FALSE(parseResolveOverrides(text)) << text;
  }
}

TEST(ResolveOverrides, LookupMatchesHostCaseInsensitivelyAndPortExactly) {
  ASSERT_TRUE(setResolveOverrides("www.tiktok.com:443=127.0.0.1:5000"));
  EXPECT_EQ(findResolveOverride("WWW.TIKTOK.COM", 443), (Endpoint{"127.0.0.1", 5000}));
  EXPECT_FALSE(findResolveOverride("www.tiktok.com", 80));
  EXPECT_FALSE(findResolveOverride("tiktok.com", 443));

  auto found = resolve("www.tiktok.com", 443);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<Endpoint>{{"127.0.0.1", 5000}}));
}

TEST(ResolveOverrides, ComeFromTheEnvironment) {
  ::setenv("PELDRA_TEST_RESOLVE", "a.example:443=127.0.0.9:9", 1);
  useResolveOverridesFromEnvironment();
  EXPECT_EQ(findResolveOverride("a.example", 443), (Endpoint{"127.0.0.9", 9}));

  // A typo must not send a test to the real host.
  ::setenv("PELDRA_TEST_RESOLVE", "a.example:443", 1);
  useResolveOverridesFromEnvironment();
  auto found = resolve("a.example", 443);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("dns: bad PELDRA_TEST_RESOLVE")) << found.error();
  ::unsetenv("PELDRA_TEST_RESOLVE");
  useResolveOverridesFromEnvironment();
}

TEST(ResolveOverrides, OtherHostsGoToTheSystemResolver) {
  setResolveOverrides(std::vector<ResolveOverride>{});
  auto found = resolve("127.0.0.1", 8080);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<Endpoint>{{"127.0.0.1", 8080}}));
}

// The part of the test below that runs inside its own namespaces, where the
// system resolver asks a stand-in DNS server on loopback that never answers.
void lookUpAgainstSilentServer() {
  int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << "port 53 in the test's namespace";

  setResolveOverrides(std::vector<ResolveOverride>{});
  auto const start = std::chrono::steady_clock::now();
  auto found = resolve("never-answers.example", 443, std::chrono::milliseconds(300));
  auto const took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(found);
  EXPECT_TRUE(isTimeout(found.error())) << found.error();
  // The system waits 30 s for an answer; the caller must not.
  EXPECT_LT(took, std::chrono::seconds(10));

  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the look-up reached the stand-in server";
  char query[512];
  EXPECT_GT(::recv(fd, query, sizeof query, MSG_DONTWAIT), 12) << "a DNS query";
  ::close(fd);
}

// A system look-up that outlives its deadline is left to finish on its own;
// the request does not wait for it. The test runs itself again in new user,
// mount and network namespaces whose resolv.conf names the silent server.
TEST(SystemResolver, LookupPastItsDeadlineIsAbandoned) {
  if (std::getenv("PELDRA_SILENT_DNS")) return lookUpAgainstSilentServer();
  if (std::system("unshare -rmn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no namespaces for a private resolver";
  test::TempDir dir;
  std::filesystem::path const conf = dir / "resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string const command =
      "unshare -rmn sh -c 'ip link set lo up && mount --bind \"$0\" /etc/resolv.conf && "
      "PELDRA_SILENT_DNS=1 exec \"$1\" --gtest_filter=SystemResolver.LookupPastItsDeadlineIsAbandoned' \"" +
      conf.string() + "\" \"" + self + "\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace peldra::net
