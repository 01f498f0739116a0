#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/startup.h"
#include "test_shell.h"
#include "test_support.h"

namespace peldra::app {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(Arguments, ApplyUpdateOnlyFirstTestProfileAnywhere) {
  struct Case {
    std::vector<char const*> args;
    bool applyUpdate, testProfile;
  };
  Case const cases[] = {
      {{}, false, false},
      {{"--apply-update", "id", "12"}, true, false},
      {{"x", "--apply-update"}, false, false},
      {{"--test-profile"}, false, true},
      {{"a", "--test-profile", "b"}, false, true},
      {{"--test-profile=1", "--TEST-PROFILE"}, false, false},
  };
  for (auto const& [args, applyUpdate, testProfile] : cases) {
    auto const a = parseArguments(args);
    EXPECT_EQ(a.applyUpdate, applyUpdate) << args.size();
    EXPECT_EQ(a.testProfile, testProfile) << args.size();
  }
}

TEST(InspectorPort, DecimalInRangeWithOptionalPlus) {
  std::pair<char const*, std::optional<std::uint16_t>> const cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},         {"1024", std::nullopt}, {"1025", 1025},
      {"9222", 9222},          {"+9222", 9222},            {"65535", 65535},       {"65536", std::nullopt},
      {"-9222", std::nullopt}, {" 9222", std::nullopt},    {"9222 ", std::nullopt}, {"0x2406", std::nullopt},
      {"++9222", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (auto const& [text, expected] : cases) EXPECT_EQ(parseInspectorPort(text), expected) << (text ? text : "unset");
}

TEST(OverlayToken, AnyUuidFormReRenderedElseFresh) {
  std::string const canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::pair<char const*, bool> const accepted[] = {
      {R"({"token":"0f8fad5b-d9cb-469f-a165-70867728950e"})", true},
      {R"({"token":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"})", true},
      {R"({"token":"0F8FAD5BD9CB469FA16570867728950E"})", true},
      {R"({"token":"not a uuid"})", false},
      {R"({"token":12})", false},
      {R"({"config":{}})", false},
      {R"([1,2])", false},
      {"null", false},
  };
  for (auto const& [text, keeps] : accepted) {
    auto const doc = util::parseJson(text);
    ASSERT_TRUE(doc) << text;
    auto const first = overlayTokenFrom(*doc);
    EXPECT_TRUE(util::isHyphenatedUuid(first)) << text;
    EXPECT_EQ(first, util::asciiLower(first)) << text;
    if (keeps) {
      EXPECT_EQ(first, canonical) << text;
    } else {
      EXPECT_NE(first, overlayTokenFrom(*doc)) << "a rejected token must give a fresh one each time: " << text;
    }
  }
}

class DataRoot : public ::testing::Test {
 protected:
  TempDir dir;
  AppPaths paths = AppPaths::under(dir / "PELDRA Studio", dir / "bin");
};

TEST_F(DataRoot, FoldersAreCreatedWithParents) {
  ASSERT_TRUE(createDataFolders(paths));
  for (auto const& d : {paths.media, paths.gifts, paths.webView}) EXPECT_TRUE(fs::is_directory(d)) << d;
  EXPECT_TRUE(createDataFolders(paths)) << "existing folders are fine";
}

TEST_F(DataRoot, FolderCreationFailureCarriesTheSystemText) {
  writeFile(dir / "PELDRA Studio", "a file where the folder should be");
  auto r = createDataFolders(paths);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST_F(DataRoot, MissingStudioJsonIsCreatedWithTheToken) {
  ASSERT_TRUE(createDataFolders(paths));
  EXPECT_TRUE(studioJsonMissing(paths));
  auto token = loadOverlayToken(paths);
  ASSERT_TRUE(token);
  EXPECT_TRUE(util::isHyphenatedUuid(*token));
  EXPECT_EQ(readFile(paths.studioJson), R"({"token":")" + *token + R"("})");
  EXPECT_FALSE(studioJsonMissing(paths));
  EXPECT_EQ(loadOverlayToken(paths), token) << "the written token is used at the next start";
}

TEST_F(DataRoot, ExistingStudioJsonIsNeverRewritten) {
  ASSERT_TRUE(createDataFolders(paths));
  std::string const cases[] = {
      R"({"config":{"a":1},"token":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","extra":true})",
      R"({"config":{"a":1},"token":"nope"})",
      "corrupt {",
      "",
  };
  for (auto const& text : cases) {
    writeFile(paths.studioJson, text);
    auto first = loadOverlayToken(paths);
    auto second = loadOverlayToken(paths);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(readFile(paths.studioJson), text);
    if (text.find("0F8FAD5B") != std::string::npos) {
      EXPECT_EQ(*first, "0f8fad5b-d9cb-469f-a165-70867728950e");
    } else {
      EXPECT_NE(*first, *second) << "fresh at each start until save: " << text;
    }
  }
}

// Settings nested deeper than the reader takes, as an older build could store
// them: the file keeps giving its token, so overlay links stay the same.
TEST_F(DataRoot, TokenOfAFileNestedTooDeepIsKept) {
  ASSERT_TRUE(createDataFolders(paths));
  std::string const deep = std::string(util::maxJsonDepth, '[') + std::string(util::maxJsonDepth, ']');
  std::string const text = R"({"config":)" + deep + R"(,"token":"0F8FAD5B-D9CB-469F-A165-70867728950E"})";
  writeFile(paths.studioJson, text);
  ASSERT_TRUE(util::readJsonOrNull(paths.studioJson).is_null()) << "the settings reader refuses it";
  for (int start = 0; start < 2; ++start) {
    auto token = loadOverlayToken(paths);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, "0f8fad5b-d9cb-469f-a165-70867728950e");
  }
  EXPECT_EQ(readFile(paths.studioJson), text);
}

TEST_F(DataRoot, LegacyMigrationCopiesValidMediaAndClearsTheToken) {
  ASSERT_TRUE(createDataFolders(paths));
  fs::path const legacy = dir / "PELDRA";
  fs::create_directories(legacy / "media");
  std::string const id = "3b241101-e2bb-4255-8caf-4136c566a962.mp4";
  writeFile(legacy / "media" / id, "video bytes");
  writeFile(legacy / "x.mp4", "outside the media folder");
  writeFile(legacy / "media" / "notes.txt", "not listed");
  std::string const legacyText =
      R"({"config":{"media":[{"id":")" + id + R"("},{"id":"../x.mp4"},{"id":7},"loose"],"theme":"dark"},)"
      R"("other":[1,2],"token":"0f8fad5b-d9cb-469f-a165-70867728950e"})";
  writeFile(legacy / "studio.json", legacyText);

  ASSERT_TRUE(migrateLegacy(legacy, paths));

  EXPECT_EQ(readFile(paths.media / id), "video bytes");
  EXPECT_FALSE(fs::exists(paths.dataRoot / "x.mp4"));
  EXPECT_FALSE(fs::exists(paths.media / "x.mp4"));
  std::vector<fs::path> copied(fs::directory_iterator(paths.media), fs::directory_iterator{});
  EXPECT_EQ(copied.size(), 1u);

  auto expected = *util::parseJson(legacyText);
  expected.as_object()["token"] = nullptr;
  EXPECT_EQ(readFile(paths.studioJson), util::toJson(expected));

  auto token = loadOverlayToken(paths);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, "0f8fad5b-d9cb-469f-a165-70867728950e") << "the overlay token is fresh after migration";
  EXPECT_EQ(readFile(paths.studioJson), util::toJson(expected)) << "not rewritten after migration";
}

TEST_F(DataRoot, LegacyWithoutObjectConfigIsNotMigrated) {
  ASSERT_TRUE(createDataFolders(paths));
  fs::path const legacy = dir / "PELDRA";
  fs::create_directories(legacy);
  for (std::string text : {R"({"config":[1],"token":"x"})", R"({"token":"x"})", "[]", "broken"}) {
    writeFile(legacy / "studio.json", text);
    ASSERT_TRUE(migrateLegacy(legacy, paths)) << text;
    EXPECT_TRUE(studioJsonMissing(paths)) << text;
  }
  fs::remove(legacy / "studio.json");
  ASSERT_TRUE(migrateLegacy(legacy, paths));
  EXPECT_TRUE(studioJsonMissing(paths));
}

TEST_F(DataRoot, LegacyMigrationWithoutMediaListStillMovesSettings) {
  ASSERT_TRUE(createDataFolders(paths));
  fs::path const legacy = dir / "PELDRA";
  fs::create_directories(legacy);
  writeFile(legacy / "studio.json", R"({"config":{"media":{"id":"x"}}})");
  ASSERT_TRUE(migrateLegacy(legacy, paths));
  EXPECT_EQ(readFile(paths.studioJson), R"({"config":{"media":{"id":"x"}},"token":null})");
}

TEST_F(DataRoot, LegacyMigrationWriteFailureIsReported) {
  // No data folders: the new studio.json cannot be written.
  fs::path const legacy = dir / "PELDRA";
  fs::create_directories(legacy);
  writeFile(legacy / "studio.json", R"({"config":{}})");
  auto r = migrateLegacy(legacy, paths);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}


class Keys : public DataRoot {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createDataFolders(paths));
    auto& c = state.context;
    c.testProfile = true;
    c.port = 17963;
    c.baseUrl = "http://127.0.0.1:17963";
    c.studioKey = "5b6f6c1e-0d4c-4f7c-9a57-2b1b8f3e2a10";
    c.overlayToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
    c.deckKey = "c9a646d3-9c61-4cb7-bfcd-ee2522c8f633";
  }
  platform::TestShell shell;
  AppState state{shell, paths};
};

TEST_F(Keys, StreamdeckJsonNamesTheDeckRoute) {
  writeFile(paths.streamdeckJson, R"({"url":"http://127.0.0.1:17961/old/deck","x":1})");
  ASSERT_TRUE(writeStreamdeckJson(state.context));
  EXPECT_EQ(readFile(paths.streamdeckJson),
            R"({"url":"http://127.0.0.1:17963/c9a646d3-9c61-4cb7-bfcd-ee2522c8f633/deck"})");
  EXPECT_FALSE(fs::exists(paths.dataRoot / "streamdeck.tmp"));
}

TEST_F(Keys, CatalogIsReadOrNull) {
  writeFile(paths.catalogJson, R"({"gifts":[{"id":5655}]})");
  loadCatalog(state);
  EXPECT_EQ(state.live.catalog.snapshot(), *util::parseJson(R"({"gifts":[{"id":5655}]})"));
  writeFile(paths.catalogJson, "{broken");
  loadCatalog(state);
  EXPECT_TRUE(state.live.catalog.snapshot().is_null());
}

TEST_F(Keys, TestProfileLineCarriesTheAddresses) {
  auto const line = testProfileLine(state.context);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto const v = util::parseJson(line);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (json::value{
                    {"dataRoot", paths.dataRoot.string()},
                    {"deck", "http://127.0.0.1:17963/c9a646d3-9c61-4cb7-bfcd-ee2522c8f633/deck"},
                    {"overlay", "http://127.0.0.1:17963/0f8fad5b-d9cb-469f-a165-70867728950e/"},
                    {"studio", "http://127.0.0.1:17963/5b6f6c1e-0d4c-4f7c-9a57-2b1b8f3e2a10/index.html"},
                }));
  EXPECT_EQ(line, util::toJson(*v)) << "keys in ascending order, compact";
}

TEST_F(Keys, WindowSpecFollowsTheProfile) {
  auto spec = windowSpecFor(state.context, 9222);
  EXPECT_EQ(spec.title, "PELDRA Studio");
  EXPECT_EQ(spec.url, "http://127.0.0.1:17963/5b6f6c1e-0d4c-4f7c-9a57-2b1b8f3e2a10/index.html");
  EXPECT_EQ(spec.browserDataDir, paths.webView);
  EXPECT_TRUE(spec.developerExtras);
  EXPECT_EQ(spec.inspectorPort, 9222);
  EXPECT_TRUE(spec.muted);

  spec = windowSpecFor(state.context, std::nullopt);
  EXPECT_TRUE(spec.developerExtras);
  EXPECT_FALSE(spec.inspectorPort);
  EXPECT_FALSE(spec.muted);

  state.context.testProfile = false;
  spec = windowSpecFor(state.context, 9222);
  EXPECT_FALSE(spec.developerExtras);
  EXPECT_FALSE(spec.inspectorPort) << "only a test profile opens the inspector";
  EXPECT_FALSE(spec.muted);
}

TEST(DataRootFor, TestProfileIsAFreshTemporaryFolder) {
  auto a = dataRootFor(true), b = dataRootFor(true);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), platform::tempDir());
  auto const name = a->filename().string();
  ASSERT_EQ(name.size(), 7u + 36u);
  EXPECT_EQ(name.substr(0, 7), "peldra-");
  EXPECT_TRUE(util::isHyphenatedUuid(name.substr(7)));
}

}  // namespace
}  // namespace peldra::app
