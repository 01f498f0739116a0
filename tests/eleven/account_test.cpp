// elevenConnect, elevenStatus and elevenClose against the stand-in API: the
// key and limit rules, the local key file, the paged listing and its skip
// rules, the failure mapping, and a close that overtakes a connect.
#include <filesystem>

#include "voice_fixture.h"

namespace peldra::eleven::test {
namespace {

namespace fs = std::filesystem;

using Account = VoiceTest;

fs::path keyFile(TempDir const& dir) { return dir / "local" / "PELDRA Studio" / "ElevenLabs" / "voice.env"; }

TEST_F(Account, KeyAndLimitRules) {
  struct Case {
    json::value arg;
    std::string_view code;  // empty: connects
  } const cases[] = {
      {json::object{{"via", "codex"}, {"consent", false}, {"limit", 10}}, "ELEVEN_AUTH"},
      {json::object{{"via", "local"}, {"consent", false}, {"limit", 10}}, "ELEVEN_AUTH"},
      {json::object{{"key", "abcdefg"}, {"limit", 10}}, "ELEVEN_AUTH"},
      {json::object{{"key", "abcd+efgh"}, {"limit", 10}}, "ELEVEN_AUTH"},
      {json::object{{"key", "abcd efgh"}, {"limit", 10}}, "ELEVEN_AUTH"},
      {json::object{{"key", std::string(257, 'k')}, {"limit", 10}}, "ELEVEN_AUTH"},
      {json::object{{"key", 12345678}, {"limit", 10}}, "ELEVEN_AUTH"},
      {json::value("sk_test.Key-0123456789"), "ELEVEN_AUTH"},
      {json::object{{"key", apiKey}, {"limit", 100001}}, "ELEVEN_LIMIT"},
      {json::object{{"key", apiKey}, {"limit", 0}}, "ELEVEN_LIMIT"},
      {json::object{{"key", apiKey}, {"limit", 12.5}}, "ELEVEN_LIMIT"},
      {json::object{{"key", apiKey}, {"limit", -5}}, "ELEVEN_LIMIT"},
      {json::object{{"key", apiKey}, {"limit", "100"}}, "ELEVEN_LIMIT"},
      {json::object{{"key", apiKey}}, "ELEVEN_LIMIT"},
      {json::object{{"key", "  " + std::string(apiKey) + "\t "}, {"limit", 100000}}, ""},
      {json::object{{"key", "abcdefgh"}, {"limit", 1}, {"via", "codex"}}, ""},
  };
  for (auto const& c : cases) {
    auto a = run("elevenConnect", c.arg);
    if (c.code.empty()) {
      ASSERT_FALSE(a.failed) << util::toJson(c.arg) << " " << a;
      EXPECT_EQ(a.value.at("connected"), json::value(true));
      run("elevenClose", nullptr);
    } else {
      EXPECT_EQ(a.error(), c.code) << util::toJson(c.arg);
    }
  }
  // Only the two valid connects reached the service, with the trimmed key.
  auto seen = api->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("xi-api-key"), apiKey);
  EXPECT_EQ(seen[0].target, "/v2/voices?page_size=100");
  EXPECT_EQ(seen[1].header("xi-api-key"), "abcdefgh");
}

TEST_F(Account, StatusAndCloseWithoutTheKey) {
  EXPECT_EQ(run("elevenStatus", nullptr).value, parse(R"({"connected":false,"voices":[],"used":0,"limit":0})"));
  auto a = connect(500);
  ASSERT_FALSE(a.failed) << a;
  auto const connected =
      parse(R"({"connected":true,"voices":[{"id":"v1","name":"Ana"},{"id":"v2","name":"Ion"}],"used":0,"limit":500})");
  EXPECT_EQ(a.value, connected);
  EXPECT_EQ(run("elevenStatus", nullptr).value, connected);
  // A second connect needs a close first.
  EXPECT_EQ(connect().error(), "ELEVEN_ERROR");
  EXPECT_EQ(run("elevenClose", nullptr).value, parse(R"({"connected":false,"voices":[],"used":0,"limit":0})"));
  EXPECT_EQ(run("elevenStatus", nullptr).value, parse(R"({"connected":false,"voices":[],"used":0,"limit":0})"));
  for (auto const& r : {a, run("elevenStatus", nullptr)})
    EXPECT_EQ(util::toJson(r.value).find(apiKey), std::string::npos);
}

TEST_F(Account, TheCodexRouteAnswersItsOwnCodes) {
  auto a = run("elevenConnect", json::object{{"via", "codex"}, {"consent", true}, {"limit", 100}});
  EXPECT_EQ(a.error(), "ELEVEN_CODEX");
  EXPECT_EQ(run("elevenConnect", json::object{{"via", "codex"}, {"consent", true}, {"limit", 0}}).error(),
            "ELEVEN_LIMIT");
  // The failed route leaves nothing connecting: a direct connect works next.
  EXPECT_FALSE(connect().failed);
}

TEST_F(Account, LocalKeyFile) {
  auto const file = keyFile(dir);
  fs::create_directories(file.parent_path());
  auto localConnect = [&] {
    return run("elevenConnect", json::object{{"via", "local"}, {"consent", true}, {"limit", 50}});
  };
  auto hasLocalKey = [&] { return run("elevenStatus", nullptr).value.as_object().contains("localKey"); };

  EXPECT_EQ(localConnect().error(), "ELEVEN_AUTH");  // no file
  EXPECT_FALSE(hasLocalKey());

  std::string const padded = "# ElevenLabs\r\nOTHER=1\r\n";
  struct Case {
    std::string content;
    std::string_view code;  // empty: connects with apiKey
  } const cases[] = {
      {"\xEF\xBB\xBF" + padded + "   ELEVENLABS_API_KEY= \"" + std::string(apiKey) + "\"  \r\nX=2\r\n", ""},
      {"ELEVENLABS_API_KEY='" + std::string(apiKey) + "'", ""},
      {padded, "ELEVEN_AUTH"},
      {"ELEVENLABS_API_KEY=short", "ELEVEN_AUTH"},
      {"ELEVENLABS_API_KEY=" + std::string(apiKey) + "\n" + std::string(16383 - 20 - apiKey.size(), '#'), ""},
      {"ELEVENLABS_API_KEY=" + std::string(apiKey) + "\n" + std::string(16384 - 20 - apiKey.size(), '#'),
       "ELEVEN_AUTH"},
      {"ELEVENLABS_API_KEY=" + std::string(apiKey) + "\xff", "ELEVEN_AUTH"},
  };
  for (auto const& c : cases) {
    peldra::test::writeFile(file, c.content);
    auto a = localConnect();
    if (c.code.empty()) {
      ASSERT_FALSE(a.failed) << a << " size " << c.content.size();
      EXPECT_EQ(api->requests().back().header("xi-api-key"), apiKey);
      EXPECT_EQ(a.value.as_object().count("localKey"), 0u);
      EXPECT_TRUE(hasLocalKey());
      run("elevenClose", nullptr);
    } else {
      EXPECT_EQ(a.error(), c.code) << c.content.size();
      EXPECT_EQ(hasLocalKey(), c.content.size() < 16384) << c.content.size();
    }
  }
  // The message's own limit applies to the file's key.
  peldra::test::writeFile(file, "ELEVENLABS_API_KEY=" + std::string(apiKey));
  EXPECT_EQ(run("elevenConnect", json::object{{"via", "local"}, {"consent", true}, {"limit", 0}}).error(),
            "ELEVEN_LIMIT");

  // A link or a folder in its place never qualifies, even pointing at a good file.
  auto const real = dir / "real.env";
  peldra::test::writeFile(real, "ELEVENLABS_API_KEY=" + std::string(apiKey));
  fs::remove(file);
  fs::create_symlink(real, file);
  EXPECT_EQ(localConnect().error(), "ELEVEN_AUTH");
  EXPECT_FALSE(hasLocalKey());
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(localConnect().error(), "ELEVEN_AUTH");
  EXPECT_FALSE(hasLocalKey());
}

// Pages served in order; the n-th listing request gets pages[n].
void servePages(ReplyScript& script, std::vector<json::value> pages) {
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  script = [pages = std::move(pages), next](SeenRequest const&, ReplyWriter& w) {
    auto n = next->fetch_add(1);
    if (n >= pages.size()) return (void)w.send(500, "application/json", "{}");
    w.send(200, "application/json", util::toJson(pages[n]));
  };
}

json::value page(json::array voices, std::optional<json::value> more = std::nullopt,
                 std::optional<json::value> token = std::nullopt) {
  json::object o{{"voices", std::move(voices)}};
  if (more) o["has_more"] = *more;
  if (token) o["next_page_token"] = *token;
  return o;
}

TEST_F(Account, PagedListing) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 350; ++i) many.emplace_back("id" + std::to_string(i), "Voice " + std::to_string(i));
  auto slice = [&](int from, int to) {
    return voicesJson(std::vector<std::pair<std::string, std::string>>(many.begin() + from, many.begin() + to));
  };
  std::string const longName(100, 'x');
  struct Case {
    std::string_view what;
    std::vector<json::value> pages;
    std::string_view code;         // empty: connects
    std::size_t voices = 0;        // kept
    std::size_t requests = 0;      // pages asked for
  } const cases[] = {
      {"a repeated token ends the listing", {page(slice(0, 2), true, "t1"), page(slice(2, 4), true, "t1")}, "", 4, 2},
      {"three pages at most", {page(slice(0, 1), true, "a"), page(slice(1, 2), true, "b"), page(slice(2, 3), true, "c")},
       "", 3, 3},
      {"350 voices keep the first 300", {page(slice(0, 120), true, "a"), page(slice(120, 240), true, "b"),
        page(slice(240, 350), true, "c")}, "", 300, 3},
      {"has_more without a token", {page(slice(0, 2), true)}, "ELEVEN_ERROR", 0, 1},
      {"a token that is not a string", {page(slice(0, 2), true, 5)}, "ELEVEN_ERROR", 0, 1},
      {"a token too long", {page(slice(0, 2), true, json::value(std::string(2049, 't')))}, "ELEVEN_ERROR", 0, 1},
      {"has_more not exactly true", {page(slice(0, 2), "true", "a")}, "", 2, 1},
      {"no voices at all", {page(json::array{})}, "ELEVEN_VOICE", 0, 1},
      {"voices not an array", {json::object{{"voices", "v1"}}}, "ELEVEN_VOICE", 0, 1},
  };
  for (auto const& c : cases) {
    servePages(listing, c.pages);
    auto const before = api->requests().size();
    auto a = connect();
    EXPECT_EQ(api->requests().size() - before, c.requests) << c.what;
    if (c.code.empty()) {
      ASSERT_FALSE(a.failed) << c.what << " " << a;
      auto const& voices = a.value.at("voices").as_array();
      ASSERT_EQ(voices.size(), c.voices) << c.what;
      for (std::size_t i = 0; i < voices.size(); ++i)
        EXPECT_EQ(voices[i].at("id"), json::value(many[i].first)) << c.what;
      run("elevenClose", nullptr);
    } else {
      EXPECT_EQ(a.error(), c.code) << c.what;
    }
  }
  auto later = api->requests();
  EXPECT_EQ(later[1].target, "/v2/voices?page_size=100&next_page_token=t1");
}

TEST_F(Account, SkipRules) {
  std::string const key(apiKey);
  json::array voices{
      json::object{{"voice_id", "ok1"}, {"name", "  Ana  "}},
      json::object{{"voice_id", "spaces"}, {"name", "   "}},
      json::object{{"voice_id", "x" + key + "y"}, {"name", "Leak"}},
      json::object{{"voice_id", "named"}, {"name", "Mine " + key}},
      json::object{{"voice_id", "ok1"}, {"name", "Duplicate"}},
      json::object{{"voice_id", "ctl"}, {"name", "Bad\x01name"}},
      json::object{{"voice_id", "c1"}, {"name", "C\xc2\x85" "1"}},
      json::object{{"voice_id", "ctl"}, {"name", "Second chance"}},  // the id was already seen
      json::object{{"voice_id", "numname"}, {"name", 5}},
      json::object{{"voice_id", "bad id"}, {"name", "Space"}},
      json::object{{"voice_id", std::string(65, 'a')}, {"name", "Long id"}},
      json::object{{"voice_id", 7}, {"name", "Number"}},
      json::object{{"voice_id", "long"}, {"name", std::string(85, 'n') + "\xc8\x99"}},
      json::object{{"voice_id", "ru-1_B"}, {"name", "Дмитрий"}},
      json::value("v9"),
  };
  servePages(listing, {page(voices, false)});
  auto a = connect();
  ASSERT_FALSE(a.failed) << a;
  EXPECT_EQ(a.value.at("voices"), parse(R"([{"id":"ok1","name":"Ana"},{"id":"long","name":")" +
                                        std::string(80, 'n') + R"("},{"id":"ru-1_B","name":"Дмитрий"}])"));
  EXPECT_EQ(util::toJson(a.value).find(key), std::string::npos);
}

TEST_F(Account, FailureMapping) {
  struct Case {
    int status;
    std::string_view type, body;
    std::string_view code;
  } const cases[] = {
      {401, "application/json", "{}", "ELEVEN_AUTH"},   {403, "application/json", "{}", "ELEVEN_AUTH"},
      {402, "application/json", "{}", "ELEVEN_LIMIT"},  {429, "application/json", "{}", "ELEVEN_LIMIT"},
      {404, "application/json", "{}", "ELEVEN_VOICE"},  {422, "application/json", "{}", "ELEVEN_VOICE"},
      {408, "application/json", "{}", "ELEVEN_TIMEOUT"}, {504, "application/json", "{}", "ELEVEN_TIMEOUT"},
      {500, "application/json", "{}", "ELEVEN_ERROR"},  {302, "text/html", "", "ELEVEN_ERROR"},
      {200, "application/json", "{not json", "ELEVEN_ERROR"},
  };
  for (auto const& c : cases) {
    listing = [&c](SeenRequest const&, ReplyWriter& w) { w.send(c.status, c.type, c.body); };
    EXPECT_EQ(connect().error(), c.code) << c.status;
    EXPECT_FALSE(run("elevenStatus", nullptr).value.at("connected").as_bool());
  }
  // A listing larger than 4 MiB is refused.
  listing = [](SeenRequest const&, ReplyWriter& w) {
    w.send(200, "application/json", util::toJson(page(voicesJson({{"v1", std::string(4 << 20, 'a')}}))));
  };
  EXPECT_EQ(connect().error(), "ELEVEN_ERROR");
}

TEST_F(Account, AStalledListingTimesOut) {
  listing = [](SeenRequest const&, ReplyWriter& w) {
    w.start(200, "application/json");
    w.piece(R"({"voices":[)");
    w.waitUntil([] { return false; });
  };
  auto const start = std::chrono::steady_clock::now();
  EXPECT_EQ(connect().error(), "ELEVEN_TIMEOUT");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(Account, CloseOvertakesAConnect) {
  std::atomic<bool> asked{false}, release{false};
  listing = [&](SeenRequest const&, ReplyWriter& w) {
    asked = true;
    api->poke();
    if (!w.waitUntil([&] { return release.load(); })) return;
    w.send(200, "application/json", util::toJson(page(voicesJson({{"v1", "Ana"}}))));
  };
  Answer first;
  std::thread t([&] { first = connect(); });
  ASSERT_TRUE(peldra::test::waitFor([&] { return asked.load(); }));
  EXPECT_EQ(connect().error(), "ELEVEN_ERROR");  // still connecting
  run("elevenClose", nullptr);
  release = true;
  api->poke();
  t.join();
  EXPECT_EQ(first.error(), "ELEVEN_AUTH");
  EXPECT_FALSE(run("elevenStatus", nullptr).value.at("connected").as_bool());
  listing = [](SeenRequest const&, ReplyWriter& w) {
    w.send(200, "application/json", util::toJson(page(voicesJson({{"v1", "Ana"}}))));
  };
  EXPECT_FALSE(connect().failed);
}

}  // namespace
}  // namespace peldra::eleven::test
