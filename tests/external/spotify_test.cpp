// spotifyStatus and spotifyOpen against the scripted desktop: whether a
// handler for spotify: links is registered, and the links it is handed.
#include "module_fixture.h"

namespace peldra::external {
namespace {

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

class Spotify : public ::testing::Test {
 protected:
  ExternalModule module;
};

TEST_F(Spotify, StatusAsksTheDesktopForAHandler) {
  EXPECT_EQ(module.runText("spotifyStatus", "null").value, parse(R"({"desktop":false})"));
  module.shell.setUrlSchemeHandler("spotify", true);
  EXPECT_EQ(module.runText("spotifyStatus", "{}").value, parse(R"({"desktop":true})"));
  module.shell.setUrlSchemeHandler("spotify", false);
  EXPECT_EQ(module.runText("spotifyStatus", "5").value, parse(R"({"desktop":false})"));
}

TEST_F(Spotify, LinksByQueryAndApp) {
  std::string const emoji120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\xc3\xa9";  // é, two bytes each
    return s;
  }();
  std::string encoded120;
  for (int i = 0; i < 120; ++i) encoded120 += "%C3%A9";
  struct Case {
    bool installed;
    json::value arg;
    std::string link;
    std::string via;
  } const cases[] = {
      {true, json::value{{"query", "rock & roll + jazz"}}, "spotify:search:rock%20%26%20roll%20%2B%20jazz", "desktop"},
      {false, json::value{{"query", "rock & roll + jazz"}}, "https://open.spotify.com/search/rock%20%26%20roll%20%2B%20jazz",
       "web"},
      {true, json::value{{"query", "  Daft Punk  "}, {"web", true}}, "https://open.spotify.com/search/Daft%20Punk", "web"},
      {true, json::value{{"query", "Daft Punk"}, {"web", false}}, "spotify:search:Daft%20Punk", "desktop"},
      {true, json::value(nullptr), "spotify:home", "desktop"},
      {true, json::value{{"query", "   "}}, "spotify:home", "desktop"},
      {false, json::value(nullptr), "https://open.spotify.com/", "web"},
      {true, json::object{}, "spotify:home", "desktop"},
      {false, json::value{{"query", emoji120}}, "https://open.spotify.com/search/" + encoded120, "web"},
      {false, json::value{{"query", "a*b-c.d_e~f/g"}}, "https://open.spotify.com/search/a*b-c.d_e%7Ef%2Fg", "web"},
      {false, json::value{{"query", "..."}}, "https://open.spotify.com/search/...", "web"},
  };
  for (auto const& c : cases) {
    module.shell.setUrlSchemeHandler("spotify", c.installed);
    auto const before = module.shell.openedUrls().size();
    auto const a = module.run("spotifyOpen", c.arg);
    EXPECT_FALSE(a.failed) << util::toJson(c.arg) << " " << a;
    EXPECT_EQ(a.value, (json::value{{"opened", true}, {"via", c.via}})) << util::toJson(c.arg);
    auto const opened = module.shell.openedUrls();
    ASSERT_EQ(opened.size(), before + 1) << util::toJson(c.arg);
    EXPECT_EQ(opened.back(), c.link) << util::toJson(c.arg);
  }
}

TEST_F(Spotify, QueryRules) {
  std::string const long121(121, 'a');
  json::value const cases[] = {
      json::value{{"query", long121}},
      json::value{{"query", ".."}},
      json::value{{"query", " . "}},
      json::value{{"query", "a\tb"}},
      json::value{{"query", "a\xc2\x9f"}},
      json::value{{"query", 5}},
      json::value{{"web", "true"}},
      json::value{{"web", 1}},
      json::value("rock"),
      json::value(json::array{}),
      json::value(true),
  };
  module.shell.setUrlSchemeHandler("spotify", true);
  for (auto const& arg : cases) {
    auto const a = module.run("spotifyOpen", arg);
    EXPECT_TRUE(a.failed) << util::toJson(arg);
    EXPECT_EQ(a.value, json::value("SPOTIFY_QUERY")) << util::toJson(arg);
  }
  // 121 characters counted before trimming, even when 120 of them remain.
  EXPECT_EQ(module.run("spotifyOpen", json::value{{"query", std::string(120, 'a') + " "}}).value,
            json::value("SPOTIFY_QUERY"));
  EXPECT_TRUE(module.shell.openedUrls().empty());
}

TEST_F(Spotify, ARefusedWebLinkFails) {
  module.shell.setUrlSchemeHandler("spotify", true);
  module.shell.setOpenUrlError("no handler");
  auto const a = module.run("spotifyOpen", json::value{{"query", "x"}});
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.value, json::value("SPOTIFY_OPEN"));
}

TEST(SpotifyEncode, FormBytesWithSpacesAsPercent20) {
  EXPECT_EQ(spotifyEncode("rock & roll + jazz"), "rock%20%26%20roll%20%2B%20jazz");
  EXPECT_EQ(formEncode("a b+c"), "a+b%2Bc");
  EXPECT_EQ(spotifyEncode("Ünïcode ∞"), "%C3%9Cn%C3%AFcode%20%E2%88%9E");
}

}  // namespace
}  // namespace peldra::external
