// The client against the real OBS: the handshake with and without a password,
// timed scene and source holds as OBS itself reports them, OBS going away and
// coming back, and the failures that must change nothing.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "obs/client.h"
#include "obs_process.h"
#include "tls_fixture.h"
#include "util/status.h"

namespace peldra::obs {
namespace {

using namespace std::chrono_literals;
using test::ObsProcess;

// Short waits so that a reconnect shows within a test; requests keep the
// product's limit, OBS under a software renderer may be slow to answer.
ClientTimings testTimings() {
  ClientTimings t;
  t.connectTimeout = 10s;
  t.requestTimeout = 10s;
  t.retryFirst = 200ms;
  t.retryMax = 1s;
  return t;
}

// The events OBS sent, with when they arrived.
struct Reports {
  std::mutex m;
  std::vector<std::pair<Clock::time_point, Event>> events;

  void add(Event const& e) {
    std::lock_guard lock(m);
    events.emplace_back(Clock::now(), e);
  }
  std::vector<std::pair<Clock::time_point, Event>> of(std::string_view type) {
    std::lock_guard lock(m);
    std::vector<std::pair<Clock::time_point, Event>> out;
    for (auto const& e : events)
      if (e.second.type == type) out.push_back(e);
    return out;
  }
  // The source's changes from the first time it was shown on: one "shown",
  // then every later change.
  std::vector<std::pair<Clock::time_point, Event>> shownThenHidden() {
    auto all = of("SceneItemEnableStateChanged");
    auto first = std::ranges::find_if(all, [](auto const& e) { return e.second.data.at("sceneItemEnabled") == true; });
    return {first, all.end()};
  }
};

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds limit = 20s) {
  return peldra::test::waitFor(done, limit);
}

class ObsWithoutPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(obs.start());
    client.onEvent = [this](Event const& e) { reports.add(e); };
    ASSERT_EQ(client.connect(obs.address(), std::nullopt), Result<void>{});
    // Two scenes of our own and a colour source in the first.
    ASSERT_TRUE(client.request("CreateScene", {{"sceneName", "Pauză"}}).value().ok);
    auto const made = client.request("CreateInput", {{"sceneName", "Scene"},
                                                     {"inputName", "Badge"},
                                                     {"inputKind", "color_source_v3"},
                                                     {"sceneItemEnabled", false}});
    ASSERT_TRUE(made.value().ok) << made->comment;
    badge = made->data.at("sceneItemId").to_number<std::int64_t>();
    ASSERT_TRUE(waitFor([&] { return client.status().at("scenes").as_array().size() == 2; }));
    std::lock_guard lock(reports.m);
    reports.events.clear();  // what making them reported
  }

  std::string scene() { return std::string(client.status().at("currentScene").as_string()); }
  bool badgeShown() {
    auto r = client.request("GetSceneItemEnabled", {{"sceneName", "Scene"}, {"sceneItemId", badge}});
    return r && r->ok && r->data.at("sceneItemEnabled").as_bool();
  }

  ObsProcess obs;
  Reports reports;
  Client client{testTimings()};
  std::int64_t badge = 0;
};

TEST_F(ObsWithoutPassword, IdentifiesAndKnowsTheScenes) {
  auto const s = client.status();
  EXPECT_TRUE(s.at("connected").as_bool());
  EXPECT_TRUE(s.at("version").as_string().starts_with("5."));
  EXPECT_EQ(s.at("currentScene"), "Scene");
  EXPECT_EQ(s.at("scenes"), (json::array{"Scene", "Pauză"}));
  EXPECT_FALSE(s.at("streaming").as_bool());
  EXPECT_FALSE(s.at("recording").as_bool());
  EXPECT_FALSE(s.contains("error"));

  client.disconnect();
  auto const off = client.status();
  EXPECT_FALSE(off.at("connected").as_bool());
  EXPECT_FALSE(off.contains("error"));
  EXPECT_EQ(client.request("GetSceneList").error(), status::OBS_OFFLINE);
}

// Switch, extension while it runs (one switch, not two), and the return.
TEST_F(ObsWithoutPassword, SwitchesTheSceneAndComesBackOnce) {
  ASSERT_EQ(client.holdScene("Pauză", 1.0), Result<void>{});
  ASSERT_TRUE(waitFor([&] { return reports.of("CurrentProgramSceneChanged").size() >= 1; }));
  auto const extended = Clock::now();
  ASSERT_EQ(client.holdScene("Pauză", 2.0), Result<void>{});
  ASSERT_TRUE(waitFor([&] { return reports.of("CurrentProgramSceneChanged").size() >= 2; }));

  auto const changes = reports.of("CurrentProgramSceneChanged");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].second.data.at("sceneName"), "Pauză");
  EXPECT_EQ(changes[1].second.data.at("sceneName"), "Scene");
  // Back after the extension's time, not the first hold's.
  double const held = secondsBetween(extended, changes[1].first);
  EXPECT_GT(held, 1.95);
  EXPECT_LT(held, 2.0 + 2.0);  // a busy machine answers late, never early
  EXPECT_EQ(scene(), "Scene");
}

// A second scene while the first hold runs still comes back to where the show was.
TEST_F(ObsWithoutPassword, AnotherSceneDuringAHoldReturnsToTheFirst) {
  ASSERT_TRUE(client.request("CreateScene", {{"sceneName", "Final"}}).value().ok);
  ASSERT_EQ(client.holdScene("Pauză", 0.5), Result<void>{});
  ASSERT_EQ(client.holdScene("Final", 0.5), Result<void>{});
  // OBS may fold the first switch into the second while its transition runs.
  auto const backFromFinal = [&] {
    auto const changes = reports.of("CurrentProgramSceneChanged");
    bool final = false;
    for (auto const& c : changes) final = final || c.second.data.at("sceneName") == "Final";
    return final && changes.back().second.data.at("sceneName") == "Scene";
  };
  EXPECT_TRUE(waitFor(backFromFinal));
  EXPECT_EQ(scene(), "Scene");
}

TEST_F(ObsWithoutPassword, ShowsTheSourceForItsTimeAndExtends) {
  ASSERT_EQ(client.holdSource("Scene", "Badge", 1.0), Result<void>{});
  ASSERT_TRUE(waitFor([&] { return reports.shownThenHidden().size() == 1; }));
  auto const extended = Clock::now();
  ASSERT_EQ(client.holdSource("Scene", "Badge", 2.0), Result<void>{});
  ASSERT_TRUE(waitFor([&] { return reports.shownThenHidden().size() == 2; }));

  // Shown once, hidden once; making the source may have reported it hidden before.
  auto const changes = reports.shownThenHidden();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].second.data.at("sceneItemId").to_number<std::int64_t>(), badge);
  double const shown = secondsBetween(extended, changes[1].first);
  EXPECT_GT(shown, 1.95);
  EXPECT_LT(shown, 2.0 + 2.0);
  EXPECT_FALSE(badgeShown());
}

TEST_F(ObsWithoutPassword, UnknownNamesChangeNothing) {
  struct Case {
    std::string scene, source;
    status::Code expected;
  };
  Case const cases[] = {
      {"Nu există", "", status::OBS_SCENE},
      {"Nu există", "Badge", status::OBS_SCENE},
      {"Scene", "Nu există", status::OBS_SOURCE},
      {"Pauză", "Badge", status::OBS_SOURCE},  // the source is in the other scene
  };
  for (auto const& [sceneName, source, expected] : cases) {
    SCOPED_TRACE(sceneName + " / " + source);
    auto const r = source.empty() ? client.holdScene(sceneName, 1) : client.holdSource(sceneName, source, 1);
    EXPECT_EQ(r, std::unexpected(Error(expected)));
  }
  EXPECT_EQ(scene(), "Scene");
  EXPECT_FALSE(badgeShown());
  EXPECT_TRUE(reports.of("CurrentProgramSceneChanged").empty());
  EXPECT_TRUE(reports.shownThenHidden().empty());
}

// OBS killed: the status says so and waits; OBS back on the same port: connected
// again without anyone asking, with the scenes of the new run.
TEST_F(ObsWithoutPassword, ReconnectsWhenObsComesBack) {
  obs.stop();
  ASSERT_TRUE(waitFor([&] { return !client.status().at("connected").as_bool(); }));
  auto const down = client.status();
  EXPECT_EQ(down.at("error").as_string(), status::OBS_CLOSED);
  EXPECT_TRUE(down.contains("reconnecting"));
  EXPECT_EQ(client.holdScene("Pauză", 1), std::unexpected(Error(status::OBS_OFFLINE)));

  ASSERT_TRUE(obs.start());
  ASSERT_TRUE(waitFor([&] { return client.status().at("connected").as_bool(); }, 30s));
  ASSERT_TRUE(waitFor([&] { return !client.status().at("scenes").as_array().empty(); }));
  EXPECT_FALSE(client.status().contains("error"));
  EXPECT_FALSE(client.status().contains("reconnecting"));
  EXPECT_TRUE(client.request("GetVersion").value().ok);
}

TEST(ObsPassword, HandshakeWithAndWithoutThePassword) {
  ObsProcess obs("parola-lungă-42");
  ASSERT_TRUE(obs.start());
  struct Case {
    std::optional<std::string> password;
    Result<void> expected;
  };
  Case const cases[] = {
      {std::nullopt, std::unexpected(Error(status::OBS_PASSWORD))},
      {"", std::unexpected(Error(status::OBS_PASSWORD))},
      {"parola-gresită", std::unexpected(Error(status::OBS_PASSWORD))},
      {"parola-lungă-42", Result<void>{}},
  };
  for (auto const& [password, expected] : cases) {
    SCOPED_TRACE(password.value_or("(none)"));
    Client client(testTimings());
    EXPECT_EQ(client.connect(obs.address(), password), expected);
    auto const s = client.status();
    EXPECT_EQ(s.at("connected").as_bool(), expected.has_value());
    if (!expected) {
      EXPECT_EQ(s.at("error").as_string(), expected.error());
      EXPECT_FALSE(s.contains("reconnecting"));  // the same password would fail the same way
    }
  }
}

TEST(ObsAbsent, NothingListeningIsUnreachable) {
  Client client(testTimings());
  auto const address = *checkAddress("ws://127.0.0.1:" + std::to_string(test::freePort()));
  EXPECT_EQ(client.connect(address, std::nullopt), std::unexpected(Error(status::OBS_UNREACHABLE)));
  EXPECT_EQ(client.status().at("error").as_string(), status::OBS_UNREACHABLE);
  EXPECT_FALSE(client.status().contains("reconnecting"));
}

}  // namespace
}  // namespace peldra::obs

namespace peldra::obs {
namespace {

// What an older or a foreign server says, from a loopback server of our own:
// the real OBS here is always new enough.
TEST(ObsTooOld, EveryOlderOrForeignServerIsTooOld) {
  struct Case {
    std::string name;
    std::function<void(peldra::test::WsPeer&)> server;
  };
  auto hello = [](std::string version, int rpc) {
    return R"({"op":0,"d":{"obsWebSocketVersion":")" + version + R"(","rpcVersion":)" + std::to_string(rpc) + "}}";
  };
  Case const cases[] = {
      // obs-websocket 4 says nothing until it is asked in its own format.
      {"silent", [](peldra::test::WsPeer& p) { (void)p.read(); }},
      {"4.9.1", [&](peldra::test::WsPeer& p) { p.write(hello("4.9.1", 1), false); (void)p.read(); }},
      {"rpc 0", [&](peldra::test::WsPeer& p) { p.write(hello("5.0.0", 0), false); (void)p.read(); }},
      {"foreign", [](peldra::test::WsPeer& p) { p.write(R"({"message-id":"1","status":"ok"})", false); (void)p.read(); }},
      {"refuses rpc 1",
       [&](peldra::test::WsPeer& p) {
         p.write(hello("6.0.0", 2), false);
         (void)p.read();  // Identify
         p.close(closeUnsupportedRpcVersion);
       }},
  };
  for (auto const& [name, serve] : cases) {
    SCOPED_TRACE(name);
    peldra::test::ServerOptions o;
    o.websocket = serve;
    peldra::test::TestServer server(o);
    ClientTimings t = testTimings();
    t.connectTimeout = 1s;
    Client client(t);
    auto const address = *checkAddress("ws://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(client.connect(address, std::nullopt), std::unexpected(Error(status::OBS_VERSION)));
    EXPECT_EQ(client.status().at("error").as_string(), status::OBS_VERSION);
    client.disconnect();
    server.stop();
  }
}

}  // namespace
}  // namespace peldra::obs
