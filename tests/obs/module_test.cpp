// The OBS commands as start-up registers them: argument checks, the password
// kept in the desktop's secret store, and the alert actions on the real OBS.
#include <gtest/gtest.h>

#include "commands/table.h"
#include "obs/obs.h"
#include "obs_process.h"
#include "platform/secrets.h"
#include "test_shell.h"
#include "util/status.h"

namespace peldra::obs {
namespace {

using namespace std::chrono_literals;

class ObsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state.timings.connectTimeout = 10s;
    state.timings.requestTimeout = 10s;
    registerModule(commands::Registry{context, table, routes}, state);
  }

  Result<json::value> run(std::string_view name, std::string const& body) {
    return table.dispatch(name, *util::parseJson(body));
  }
  std::string connectBody(test::ObsProcess const& obs, std::optional<std::string> password = std::nullopt) {
    json::object o{{"url", obs.address().url}};
    if (password) o["password"] = *password;
    return util::toJson(o);
  }
  static Result<json::value> fails(status::Code c) { return std::unexpected(Error(c)); }

  peldra::test::TempDir dir;
  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  ObsState state;
  commands::CommandTable table;
  server::RouterConfig routes;
};

TEST_F(ObsCommands, RefusesAddressesOutsideThisNetworkAndBadActions) {
  struct Case {
    std::string_view name;
    std::string body;
    Result<json::value> expected;
  };
  Case const cases[] = {
      {"obsConnect", R"({"url": "ws://8.8.8.8:4455"})", fails(status::OBS_URL)},
      {"obsConnect", R"({"url": "wss://127.0.0.1:4455"})", fails(status::OBS_URL)},
      {"obsConnect", R"({"url": "ws://obs.example.com:4455"})", fails(status::OBS_URL)},
      {"obsRun", R"({"action": "scene", "scene": "Scene", "seconds": 3})", fails(status::OBS_OFFLINE)},
      {"obsRun", R"({"action": "dance"})", fails(status::OBS_ACTION)},
      {"obsRun", R"("scene")", fails(status::OBS_ACTION)},
      {"obsRun", R"({"action": "scene", "scene": "Scene", "seconds": 0})", fails(status::OBS_ACTION)},
      {"obsRun", R"({"action": "scene", "scene": "Scene", "seconds": "3"})", fails(status::OBS_ACTION)},
      {"obsRun", R"({"action": "scene", "scene": "Scene", "seconds": 3601})", fails(status::OBS_ACTION)},
      {"obsRun", R"({"action": "scene", "seconds": 3})", fails(status::OBS_SCENE)},
      {"obsRun", R"({"action": "source", "scene": "Scene", "seconds": 3})", fails(status::OBS_SOURCE)},
      {"obsRun", R"({"action": "overlay", "view": "PK"})", fails(status::OBS_VIEW)},
      {"obsDisconnect", "null", json::value(nullptr)},
  };
  for (auto const& [name, body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(run(name, body), expected);
  }
  auto const s = run("obsStatus", "null").value().as_object();
  EXPECT_FALSE(s.at("connected").as_bool());
  EXPECT_EQ(s.at("scenes"), json::array{});
}

// Kept only once OBS took it, used when the page sends none, forgotten when
// the page sends an empty one.
TEST_F(ObsCommands, KeepsThePasswordInTheSecretStore) {
  test::ObsProcess obs("cheia-mea");
  ASSERT_TRUE(obs.start());
  std::string const key = secretKey(obs.address());
  ASSERT_TRUE(platform::deleteSecret(key)) << "no Secret Service: run under tests/obs/isolated.sh";

  EXPECT_EQ(run("obsConnect", connectBody(obs, "greșită")), fails(status::OBS_PASSWORD));
  EXPECT_EQ(platform::loadSecret(key).value(), std::nullopt);

  auto const connected = run("obsConnect", connectBody(obs, "cheia-mea"));
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->at("connected").as_bool());
  EXPECT_EQ(platform::loadSecret(key).value(), "cheia-mea");

  ASSERT_EQ(run("obsDisconnect", "null"), json::value(nullptr));
  auto const again = run("obsConnect", connectBody(obs));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(run("obsStatus", "null").value().at("connected").as_bool());

  EXPECT_EQ(run("obsConnect", connectBody(obs, "")), fails(status::OBS_PASSWORD));
  EXPECT_EQ(platform::loadSecret(key).value(), "cheia-mea");  // refused: nothing changes
}

TEST_F(ObsCommands, RunsActionsAndAddsOverlays) {
  test::ObsProcess obs;
  ASSERT_TRUE(obs.start());
  ASSERT_TRUE(run("obsConnect", connectBody(obs)));
  ASSERT_TRUE(state.client->request("CreateScene", {{"sceneName", "Pauză"}}).value().ok);
  ASSERT_TRUE(peldra::test::waitFor(
      [&] { return run("obsStatus", "null").value().at("scenes").as_array().size() == 2; }, 20s));

  EXPECT_EQ(run("obsRun", R"({"action": "scene", "scene": "Nu există", "seconds": 1})"), fails(status::OBS_SCENE));
  EXPECT_EQ(run("obsRun", R"({"action": "scene", "scene": "Pauză", "seconds": 0.5})"), json::value(true));
  EXPECT_TRUE(peldra::test::waitFor(
      [&] { return run("obsStatus", "null").value().at("currentScene") == "Pauză"; }, 10s));
  EXPECT_TRUE(peldra::test::waitFor(
      [&] { return run("obsStatus", "null").value().at("currentScene") == "Scene"; }, 10s));

  auto const kinds = state.client->request("GetInputKindList").value();
  bool const browser = std::ranges::any_of(kinds.data.at("inputKinds").as_array(),
                                           [](json::value const& k) { return k == "browser_source"; });
  auto const added = run("obsRun", R"({"action": "overlay", "view": "pk"})");
  if (!browser) {
    // Debian's OBS is built without its browser plugin: said plainly, nothing added.
    EXPECT_EQ(added, fails(status::OBS_BROWSER));
    auto const input = state.client->request("GetInputSettings", {{"inputName", overlaySourceName("pk")}});
    EXPECT_EQ(input.value().code, statusResourceNotFound);
    return;
  }
  ASSERT_TRUE(added) << added.error();
  auto const settings = state.client->request("GetInputSettings", {{"inputName", overlaySourceName("pk")}}).value();
  EXPECT_EQ(settings.data.at("inputSettings").at("url").as_string(), context.overlayBase() + "overlay.html?view=pk");
}

}  // namespace
}  // namespace peldra::obs
