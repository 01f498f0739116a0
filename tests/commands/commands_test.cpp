#include <gtest/gtest.h>

#include <set>

#include <boost/json.hpp>

#include "app/startup.h"
#include "app/state.h"
#include "commands/core_commands.h"
#include "commands/table.h"
#include "studio_client.h"
#include "test_shell.h"
#include "test_support.h"

namespace peldra::commands {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A running server with the real router and commands, a scripted shell and a
// data root in a temporary folder.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = commands::AppPaths::under(dir / "data", dir / "bin");
    ASSERT_TRUE(app::createDataFolders(paths));
    auto listener = server::listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error();
    state = std::make_shared<app::AppState>(shell, std::move(paths));
    auto& c = state->context;
    c.port = listener->port();
    c.baseUrl = "http://127.0.0.1:" + std::to_string(c.port);
    c.studioKey = util::newUuidString();
    c.overlayToken = util::newUuidString();
    c.deckKey = util::newUuidString();
    auto config = app::routerConfigFor(state);
    dispatch = config.command;
    auto started = server::HttpServer::start(std::move(*listener), server::makeRouter(std::move(config)));
    ASSERT_TRUE(started) << started.error();
    http = std::move(*started);
  }

  struct Reply {
    int status;
    json::value value;
  };
  // Sends the command as the studio page does; the body is JSON text.
  Reply call(std::string const& name, std::string const& body = "null") {
    auto r = test::postCommand(state->context.port, state->context.studioKey, name, body);
    if (!r) {
      ADD_FAILURE() << "no reply to " << name;
      return {0, nullptr};
    }
    auto v = util::parseJson(r->body);
    EXPECT_TRUE(v) << name << ": " << r->body;
    EXPECT_EQ(r->header("Content-Type"), "application/json") << name;
    EXPECT_EQ(r->header("Cache-Control"), "no-store") << name;
    return {r->status, v ? *v : json::value(nullptr)};
  }

  void expectError(std::string const& name, std::string const& body, std::string_view error) {
    auto const r = call(name, body);
    EXPECT_EQ(r.status, 400) << name << " " << body;
    EXPECT_EQ(r.value, json::value(error)) << name << " " << body;
  }
  void expectOk(std::string const& name, std::string const& body, json::value const& expected) {
    auto const r = call(name, body);
    EXPECT_EQ(r.status, 200) << name << " " << body;
    EXPECT_EQ(r.value, expected) << name << " " << body;
  }

  TempDir dir;
  platform::TestShell shell;
  std::shared_ptr<app::AppState> state;
  // The command table as the router runs it.
  std::function<Result<json::value>(std::string_view, json::value const&)> dispatch;
  std::unique_ptr<server::HttpServer> http;
};

TEST_F(Commands, InitThenSaveThenInitRoundTrips) {
  expectOk("init", "{}", json::value{{"base", state->context.overlayBase()}, {"config", nullptr}});
  EXPECT_EQ(state->context.overlayBase(), state->context.baseUrl + "/" + state->context.overlayToken + "/");

  json::value const settings = {{"theme", "dark"}, {"media", json::array{1, "x", nullptr}}, {"ö", 1.5}};
  expectOk("save", util::toJson(settings), true);
  expectOk("init", "null", json::value{{"base", state->context.overlayBase()}, {"config", settings}});
  EXPECT_EQ(readFile(state->context.paths.studioJson),
            util::toJson(json::value{{"config", settings}, {"token", state->context.overlayToken}}));

  // Any value is stored as given; other keys of the file do not survive a save.
  writeFile(state->context.paths.studioJson, R"({"config":1,"token":"old","extra":true})");
  expectOk("save", "[false]", true);
  EXPECT_EQ(readFile(state->context.paths.studioJson), R"({"config":[false],"token":")" + state->context.overlayToken + R"("})");
  EXPECT_FALSE(fs::exists(state->context.paths.dataRoot / "studio.tmp"));

  writeFile(state->context.paths.studioJson, "corrupt");
  expectOk("init", "{}", json::value{{"base", state->context.overlayBase()}, {"config", nullptr}});
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Whatever save accepts comes back from init and from the file as the next
// start reads it; what could not is refused with the command's failure and
// the stored settings stay as they were.
TEST_F(Commands, SaveKeepsOnlyWhatReadsBack) {
  auto const& paths = state->context.paths;
  struct Case {
    std::string body;
    bool stored;
  };
  Case const cases[] = {
      {nested(util::maxJsonDepth - 1), true},
      {nested(util::maxJsonDepth), false},  // 33 deep with the file's wrapper
      {"{\"a\":" + nested(util::maxJsonDepth - 2) + "}", true},
      {"{\"a\":" + nested(util::maxJsonDepth - 1) + "}", false},
      {"1e308", true},
      {"1e400", false},
      {"-1e400", false},
      {"[1,{\"x\":1e400}]", false},
      {"18446744073709551615", true},
      {"-9223372036854775808", true},
      {"18446744073709551616", true},  // 2^64: a double holds it exactly
      {"18446744073709551617", false},
      {"-9223372036854775809", false},
      {"{\"n\":123456789012345678901234567890}", false},
      {"100000000000000000000", true},  // JSON.stringify(1e20)
  };
  std::string const kept = util::toJson(json::value{{"config", "kept"}, {"token", state->context.overlayToken}});
  for (auto const& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    writeFile(paths.studioJson, kept);
    auto const r = call("save", c.body);
    auto const init = call("init");
    ASSERT_TRUE(init.value.is_object());
    if (!c.stored) {
      EXPECT_EQ(r.status, 400);
      EXPECT_TRUE(r.value.is_string() && r.value.get_string().starts_with("config: "));
      EXPECT_EQ(readFile(paths.studioJson), kept);
      continue;
    }
    EXPECT_EQ(r.status, 200);
    auto const sent = util::parseJson(c.body);
    ASSERT_TRUE(sent);
    EXPECT_EQ(init.value.at("config"), *sent);
    EXPECT_EQ(util::readJsonOrNull(paths.studioJson).at("config"), *sent);
    EXPECT_EQ(app::overlayTokenFrom(util::readJsonOrNull(paths.studioJson)), state->context.overlayToken);
  }
}

TEST_F(Commands, SaveFailureAnswersTheSystemText) {
  fs::remove(state->context.paths.studioJson);
  fs::create_directories(state->context.paths.studioJson / "in the way");  // a folder where the file goes
  auto const r = call("save", "{}");
  EXPECT_EQ(r.status, 400);
  ASSERT_TRUE(r.value.is_string());
  EXPECT_FALSE(r.value.get_string().empty());
}

TEST_F(Commands, CopyPutsTheOverlayLinkOnTheClipboard) {
  for (auto view : overlayViews) {
    expectOk("copy", util::toJson(json::value(view)), true);
    ASSERT_FALSE(shell.clipboardHistory().empty());
    EXPECT_EQ(shell.clipboardHistory().back(), state->context.overlayBase() + "overlay.html?view=" + std::string(view));
  }
  EXPECT_EQ(shell.clipboardHistory().size(), overlayViews.size());
  EXPECT_EQ(shell.clipboardHistory()[2], state->context.baseUrl + "/" + state->context.overlayToken + "/overlay.html?view=pk");

  for (std::string body : {R"("PK")", R"("")", R"("pk ")", "1", "null", R"(["pk"])", R"({"view":"pk"})"})
    expectError("copy", body, "view");
  EXPECT_EQ(shell.clipboardHistory().size(), overlayViews.size());

  shell.setClipboardError("held by another program");
  expectError("copy", R"("pk")", "Clipboard");
  shell.setClipboardError(std::nullopt);
  expectOk("copy", R"("top")", true);
}

std::string pngBytes() {
  std::string b = "\x89PNG\r\n\x1a\n";
  b += std::string("\0\0\0\rIHDR rest of a picture", 24);
  return b;
}

std::string base64(std::string_view bytes) {
  return util::base64Encode({reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()});
}

std::string pngArg(json::value id, std::string_view bytes) {
  return util::toJson(json::value{{"id", std::move(id)}, {"png", base64(bytes)}});
}

TEST_F(Commands, PngChecksItsArgumentBeforeAnyDialog) {
  std::string const jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01";
  std::pair<std::string, std::string> const cases[] = {
      {pngArg("1", pngBytes()), "ID"},
      {pngArg(-1, pngBytes()), "ID"},
      {pngArg(1.5, pngBytes()), "ID"},
      {R"({"png":"AAAA"})", "ID"},
      {"null", "ID"},
      {R"([1])", "ID"},
      {R"({"id":1})", "PNG"},
      {R"({"id":1,"png":7})", "PNG"},
      {pngArg(1, jpeg), "PNG"},
      {pngArg(1, pngBytes().substr(0, 7)), "PNG"},
      {pngArg(1, ""), "PNG"},
  };
  shell.pushSaveAnswer(dir / "never.png");
  for (auto const& [body, error] : cases) expectError("png", body, error);

  // The decoder's own text for malformed base64.
  for (std::string bad : {"AAA", "AA=A", "AB==", "A A=", "****"}) {
    auto const decoded = util::base64Decode(bad);
    ASSERT_FALSE(decoded) << bad;
    expectError("png", util::toJson(json::value{{"id", 1}, {"png", bad}}), decoded.error());
  }
  EXPECT_TRUE(shell.saveRequests().empty()) << "no dialog for a bad argument";
  EXPECT_FALSE(fs::exists(dir / "never.png"));
}

TEST_F(Commands, PngSavesWhereTheUserChose) {
  shell.pushSaveAnswer(dir / "out.PNG");
  expectOk("png", pngArg(42, pngBytes()), true);
  EXPECT_EQ(readFile(dir / "out.PNG"), pngBytes());
  ASSERT_EQ(shell.saveRequests().size(), 1u);
  auto const d = shell.saveRequests()[0];
  EXPECT_EQ(d.proposedName, "PELDRA-42.png");
  EXPECT_EQ(d.filter.name, "PNG");
  EXPECT_EQ(d.filter.extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(d.folder, platform::FolderKind::pictures);
  EXPECT_EQ(d.language, std::nullopt);

  // The page names its language; the dialog's texts follow it, the answer does not change.
  auto arg = util::parseJson(pngArg(7, pngBytes()));
  ASSERT_TRUE(arg);
  arg->as_object()["lang"] = "ru";
  shell.pushSaveAnswer(std::nullopt);
  expectOk("png", util::toJson(*arg), false);
  EXPECT_EQ(shell.saveRequests().back().language, platform::Language::russian);
  EXPECT_EQ(shell.dialogStarts().back().acceptLabel, "Сохранить");

  shell.pushSaveAnswer(dir / "out.jpg");
  expectError("png", pngArg(1, pngBytes()), "PNG");
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));

  shell.pushSaveAnswer(dir / "png");
  expectError("png", pngArg(1, pngBytes()), "PNG");

  shell.pushSaveAnswer(std::nullopt);
  expectOk("png", pngArg(18446744073709551615ull, pngBytes()), false);
  EXPECT_EQ(shell.saveRequests().back().proposedName, "PELDRA-18446744073709551615.png");

  shell.pushSaveAnswer(dir / "missing folder" / "a.png");
  auto const r = call("png", pngArg(1, pngBytes()));
  EXPECT_EQ(r.status, 400);
  ASSERT_TRUE(r.value.is_string());
  EXPECT_NE(r.value.get_string(), status::PNG);
  EXPECT_FALSE(r.value.get_string().empty());
}

TEST_F(Commands, ExportWritesTheCsvText) {
  std::string const csv = "name,coins\nAndreea,5\nȘtefan,7\n";
  shell.pushSaveAnswer(std::nullopt);
  expectOk("export", util::toJson(json::value(csv)), false);
  ASSERT_EQ(shell.saveRequests().size(), 1u);
  EXPECT_EQ(shell.saveRequests()[0].proposedName, "PELDRA.csv");
  EXPECT_EQ(shell.saveRequests()[0].filter.name, "CSV");
  EXPECT_EQ(shell.saveRequests()[0].filter.extensions, std::vector<std::string>{"csv"});

  shell.pushSaveAnswer(dir / "report.txt");
  expectError("export", util::toJson(json::value(csv)), "CSV");
  EXPECT_FALSE(fs::exists(dir / "report.txt"));

  writeFile(dir / "Report.CsV", "an older and much longer export that must be replaced entirely");
  shell.pushSaveAnswer(dir / "Report.CsV");
  expectOk("export", util::toJson(json::value(csv)), true);
  EXPECT_EQ(readFile(dir / "Report.CsV"), csv);

  // The text is checked after the dialog.
  shell.pushSaveAnswer(dir / "x.csv");
  expectError("export", "12", "CSV");
  EXPECT_FALSE(fs::exists(dir / "x.csv"));
  EXPECT_EQ(shell.saveRequests().size(), 4u);

  shell.pushSaveAnswer(dir / "no such folder" / "x.csv");
  auto const r = call("export", R"("a")");
  EXPECT_EQ(r.status, 400);
  ASSERT_TRUE(r.value.is_string());
  EXPECT_NE(r.value.get_string(), status::CSV);
}

TEST_F(Commands, CountersAndLocks) {
  expectError("twitch", "null", "TWITCH_CHANNEL");
  expectError("twitch", "5", "TWITCH_CHANNEL");
  expectOk("twitch", R"("")", 1);
  expectOk("twitch", R"("")", 2);
  EXPECT_EQ(state->relay.epoch.load(), 2u);

  expectOk("remoteStop", "null", nullptr);
  expectOk("remoteStop", "{}", nullptr);
  EXPECT_EQ(state->control.deckGeneration.load(), 2u);
}

TEST_F(Commands, UpdateArgumentsMustBeStrings) {
  for (std::string body : {"null", "1", "{}", "[]"}) {
    expectError("checkUpdate", body, "UPDATE_SOURCE");
    expectError("installUpdate", body, "UPDATE_INVALID");
  }
}

TEST_F(Commands, UnknownNamesAnswerNull) {
  for (std::string name : {"x", "in", "ini", "INIT", "Init", "init2", "tiktokLoginDisconnectX", "unknownCommand",
                           "deleteMediaa", "saveCut2"})
    expectOk(name, "{}", nullptr);
  // Names outside the accepted lengths are unknown without looking further.
  EXPECT_EQ(dispatch("", json::value(nullptr)), json::value(nullptr));
  EXPECT_EQ(dispatch(std::string(22, 'a'), json::value(nullptr)), json::value(nullptr));
}

// Which reserved names each module answers, and which routes it serves: a
// module that forgets to register one of its commands would answer null.
TEST_F(Commands, ModulesRegisterTheirCommandsAndRoutes) {
  commands::CommandTable table;
  server::RouterConfig routes;
  app::registerModules(commands::Registry{state->context, table, routes}, *state);
  std::set<std::string_view> const landed = {
      "init",   "save",      "copy",      "export",      "png",         "publish",  "import",    "deleteMedia",
      "cutMedia", "connect", "disconnect", "reconnect", "catalog",   "twitch",      "light",    "spotifyStatus",
      "actionOutput", "spotifyOpen",
      "bridge", "renewBridge", "deckAck",  "deckStore",   "remoteStart", "remoteStop", "checkUpdate",
      "installUpdate",
      "generate", "comfyCheck", "output",
      "elevenConnect", "elevenStatus", "elevenSpeak", "elevenClose",
      "obsConnect", "obsStatus", "obsDisconnect", "obsRun",
      "tiktokLoginStart", "tiktokLoginStatus", "tiktokLoginCancel", "tiktokLoginDisconnect"};
  for (auto name : commandNames) EXPECT_EQ(table.handles(name), landed.contains(name)) << name;
  for (std::string_view name : {"", "x", "Init", "saveCut", "events"}) EXPECT_FALSE(table.handles(name)) << name;

  EXPECT_TRUE(routes.deck);
  EXPECT_TRUE(routes.bridgeKey);
  EXPECT_TRUE(routes.bridge);
  EXPECT_TRUE(routes.report);
  EXPECT_TRUE(routes.giftImage);
  EXPECT_TRUE(routes.speech);
}

TEST_F(Commands, MediaCommandsReachTheLibrary) {
  expectError("deleteMedia", R"("../studio.json")", "Media");
  expectOk("deleteMedia", R"("3b241101-e2bb-4255-8caf-4136c566a962.mp4")", nullptr);
  writeFile(state->context.paths.media / "3b241101-e2bb-4255-8caf-4136c566a962.png", "x");
  expectOk("deleteMedia", R"("3b241101-e2bb-4255-8caf-4136c566a962.png")", nullptr);
  EXPECT_FALSE(fs::exists(state->context.paths.media / "3b241101-e2bb-4255-8caf-4136c566a962.png"));

  // The cut reaches the media folder of this profile: a clip absent from it is refused.
  expectError("cutMedia", R"({"id":"3b241101-e2bb-4255-8caf-4136c566a962.mp4","start":0,"end":1})", "ID");
  writeFile(state->context.paths.media / "3b241101-e2bb-4255-8caf-4136c566a962.mp4", "x");
  expectError("cutMedia", R"({"id":"3b241101-e2bb-4255-8caf-4136c566a962.mp4","start":1,"end":0})", "RANGE");

  expectOk("import", R"("ro")", json::array{});  // cancelled dialog
  ASSERT_EQ(shell.openRequests().size(), 1u);
  EXPECT_EQ(shell.openRequests()[0].title, "Importă fișiere");
}

TEST_F(Commands, PublishIsStickyAndCountsOverlayStreams) {
  expectOk("publish", R"({"scene":"first"})", 0);
  test::SseReader overlay(state->context.port, test::hostFor(state->context.port), "/" + state->context.overlayToken + "/events");
  ASSERT_TRUE(overlay.open());
  // A late overlay gets the last published value first.
  EXPECT_EQ(overlay.nextData(), R"({"scene":"first"})");
  ASSERT_TRUE(test::waitFor([&] { return state->context.overlayStreams.load() == 1; }));
  expectOk("publish", R"({"scene":"second"})", 1);
  EXPECT_EQ(overlay.nextData(), R"({"scene":"second"})");
}

TEST(CloseWindowAfter, EndsTheRunningWindowLoop) {
  platform::TestShell shell;
  std::optional<Result<int>> code;
  std::thread loop([&] { code = shell.runWindow({}); });
  ASSERT_TRUE(test::waitFor([&] { return shell.windowRunning(); }));
  closeWindowAfter(shell);
  loop.join();
  ASSERT_TRUE(code && *code);
  EXPECT_EQ(**code, 0);
  EXPECT_EQ(shell.postedEvents(), std::vector<platform::WindowEvent>{platform::WindowEvent::close});
}

}  // namespace
}  // namespace peldra::commands
