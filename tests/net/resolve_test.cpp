#include <gtest/gtest.h>

#include <cstdlib>

#include "net/net.h"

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
                                "h:+44=127.0.0.1:1", "ok:1=127.0.0.1:1,bad", "h:443=[::1:80"}) {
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

}  // namespace
}  // namespace peldra::net
