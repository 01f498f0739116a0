// `deckStore` on folder trees made here: the executable's integrations folder,
// a PATH folder for the Stream Deck app and its data folder under the
// roaming settings folder, with links, oversized files and near-miss
// manifests planted where a real installation has its files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "control/control.h"
#include "control/streamdeck.h"
#include "test_support.h"

namespace peldra::control {
namespace {

namespace fs = std::filesystem;
namespace sd = streamdeck;

// A manifest that passes every check. Rows further down change one property of it at a time, so a
// rejection can be traced to that property.
std::string const validManifest = R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":"1.0.0.0"})";

// One key's action as a page manifest stores it. The suffix goes into the action's own UUID, while
// the plugin UUID sits in a nested object; passing another plugin gives a key with our action name
// but a foreign owner.
json::object key(std::string_view suffix, std::string_view plugin = "com.peldra.studio") {
  return json::object{{"Plugin", json::object{{"UUID", plugin}}}, {"UUID", "com.peldra.studio." + std::string(suffix)}};
}

// A page manifest with one keypad holding `keys` ("col,row" -> action).
json::value page(json::object keys, std::string_view type = "Keypad") {
  // The type parameter lets a test put the same keys on a controller that must not be counted.
  return json::object{{"Controllers", json::array{json::object{{"Type", type}, {"Actions", std::move(keys)}}}}};
}

// The 15 suffixes laid out over the 5x3 keys, from index `from` on, `count` of them.
json::object layout(std::size_t from = 0, std::size_t count = 15) {
  json::object keys;
  for (std::size_t i = 0; i < count; ++i) {
    // The index gives both the position and the suffix: k = 7 lands on "2,1", column 2 of row 1,
    // with keySuffixes[7]. Both wrap after 15, so from = 8 with count = 7 fills exactly the places
    // that the first eight leave free.
    std::size_t k = from + i;
    keys[std::to_string(k % 5) + "," + std::to_string(k / 5 % 3)] = key(sd::keySuffixes[k % 15]);
  }
  return keys;
}

// The defaults are the model and name that status() accepts; changing either one makes the profile
// count for nothing.
json::value profileManifest(std::string_view model = "20GBA9901", std::string_view name = "PELDRA Studio") {
  return json::object{{"Device", json::object{{"Model", model}, {"UUID", ""}}}, {"Name", name}, {"Version", "3.0"}};
}

// Every test works on a temporary tree and a made-up environment, both reached through context().
// The helpers plant a complete, valid installation, and the tests then spoil one part of it and
// look at what deckStore reports.
class DeckStoreTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below and env are initialised from it in order of
  // declaration.
  test::TempDir dir;
  fs::path exe = dir / "exe";
  fs::path integrations = exe / "integrations";
  fs::path bin = dir / "bin";
  fs::path config = dir / "config";
  fs::path data = config / "Elgato" / "StreamDeck";
  fs::path pluginFolder = data / "Plugins" / "com.peldra.studio.sdPlugin";
  // Replaces the process environment for deckStore. Tests edit this map and never call setenv.
  // std::less<> allows lookups by string_view without building a string.
  std::map<std::string, std::string, std::less<>> env{{"PATH", bin.string()}, {"XDG_CONFIG_HOME", config.string()}};

  // Only these two folders exist at the start. The integrations and Stream Deck data folders
  // appear when a helper creates them, so a test that calls none sees an empty installation.
  void SetUp() override {
    fs::create_directories(exe);
    fs::create_directories(bin);
  }

  DeckStoreContext context(bool testProfile = false) {
    DeckStoreContext c;
    c.executableDir = exe;
    c.testProfile = testProfile;
    // Looks the name up at the time of the call, so changes a test makes to env count even after
    // the context was built. An unset name gives nullopt, which is different from a name set to
    // "".
    c.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return c;
  }

  Result<json::value> run(json::value const& arg, bool testProfile = false) { return deckStore(context(testProfile), arg); }

  json::object status() {
    auto r = run(json::object{{"action", "status"}});
    // The error text is streamed only when the expectation fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(r) << r.error();
    return r ? r->as_object() : json::object{};
  }

  // The packages this build ships, copied beside our pretend executable.
  void installPackages() {
    // Call once per test: copy_file throws when the target already exists.
    fs::create_directories(integrations);
    for (auto name : {pluginPackageFile, profilePackageFile})
      fs::copy_file(fs::path(PELDRA_STREAMDECK_INTEGRATIONS) / name, integrations / name);
  }

  // A Stream Deck app that records the arguments it was started with.
  fs::path installApp(fs::perms perms = fs::perms::owner_all) {
    fs::path app = bin / "StreamDeck";
    // The arguments are written one per line to a temporary name and then renamed. A test that
    // sees the .args file therefore sees all of it, not a half-written one.
    test::writeFile(app, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    // Replaces the file's permissions entirely, so owner_read leaves a file that is present but
    // cannot be started.
    fs::permissions(app, perms);
    return app;
  }

  // Creates the two files that status() wants to see: manifest.json and the bin/plugin.js that
  // CodePath names.
  void installPlugin(std::string const& manifest = validManifest) {
    fs::create_directories(pluginFolder / "bin");
    test::writeFile(pluginFolder / "manifest.json", manifest);
    test::writeFile(pluginFolder / "bin" / "plugin.js", "// plugin");
  }

  // Pages are stored as Profiles/PAGE0, PAGE1 and so on, in the order given; with no pages, an
  // empty Profiles folder remains. Returns the profile's folder so that a test can damage it
  // afterwards.
  fs::path addProfile(std::string const& folder, json::value const& manifest, std::vector<json::value> const& pages) {
    fs::path p = data / "ProfilesV3" / folder;
    fs::create_directories(p / "Profiles");
    test::writeFile(p / "manifest.json", util::toJson(manifest));
    for (std::size_t i = 0; i < pages.size(); ++i) {
      fs::create_directories(p / "Profiles" / ("PAGE" + std::to_string(i)));
      test::writeFile(p / "Profiles" / ("PAGE" + std::to_string(i)) / "manifest.json", util::toJson(pages[i]));
    }
    return p;
  }
};

TEST_F(DeckStoreTest, OnlyTheThreeParameterFormsAreAccepted) {
  // The object must have exactly the expected members: "status" takes no confirm, while "plugin"
  // and "profile" need confirm to be the boolean true, not 1 or "true". Action names are
  // case-sensitive. Each text here must itself be valid JSON, because the parse result is
  // dereferenced unchecked below.
  std::vector<std::string> const refused{
      "null", "[]", "{}", R"("status")", R"({"action":"status","x":1})", R"({"action":"status","confirm":true})",
      R"({"action":"Status"})", R"({"action":"plugin"})", R"({"action":"plugin","confirm":false})",
      R"({"action":"plugin","confirm":"true"})", R"({"action":"plugin","confirm":1})",
      R"({"action":"profile","confirm":true,"lang":"ru"})", R"({"action":"open","confirm":true})",
      R"({"confirm":true})",
  };
  for (auto const& text : refused) {
    auto r = run(*util::parseJson(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), status::DECK_ACTION) << text;
  }
  // Shows that the refusals come from the parameters: the same empty installation answers a proper
  // request.
  EXPECT_TRUE(run(json::object{{"action", "status"}}));
}

TEST_F(DeckStoreTest, NothingInstalledReportsAllFalse) {
  // Removes PATH and the settings folder together, so neither the app nor the data folder can be
  // looked for. That is reported as "not installed", not as an error.
  env.clear();
  auto s = status();
  EXPECT_EQ(util::toJson(s),
            R"({"elgato":false,"keys":0,"plugin":false,"pluginReady":false,"pluginVersion":"","profile":false,"profileReady":false})");
}

TEST_F(DeckStoreTest, AnUnknownExecutableFolderFailsWithDeckPackage) {
  // Relative and empty paths leave executableDir unset. Even "status" then fails, instead of
  // reporting the packages as not ready.
  for (auto const& exeDir : {fs::path("."), fs::path("relative/dir"), fs::path()}) {
    auto c = deckStoreContext(exeDir, false);
    EXPECT_FALSE(c.executableDir) << exeDir;
    auto r = deckStore(c, json::object{{"action", "status"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), status::DECK_PACKAGE);
  }
  // An absolute path is kept as given.
  EXPECT_EQ(deckStoreContext("/opt/peldra", true).executableDir, fs::path("/opt/peldra"));
}

TEST_F(DeckStoreTest, ShippedPackagesAreReady) {
  installPackages();
  auto s = status();
  // Readiness depends on the packages alone; the app and the plugin are not installed here.
  EXPECT_EQ(s.at("pluginReady"), true);
  EXPECT_EQ(s.at("profileReady"), true);
}

TEST_F(DeckStoreTest, PackagesThatAreNotExactlyOursAreNotReady) {
  std::string const good = test::readFile(fs::path(PELDRA_STREAMDECK_INTEGRATIONS) / pluginPackageFile);
  auto const digest = util::hexLower(util::sha256(good));
  // Makes sure that the rows below are measured against the digest the program really holds.
  ASSERT_EQ(digest, pluginPackageSha256());

  struct Case {
    std::string name;
    std::function<void(fs::path const& folder)> plant;
    bool ready;
  };
  std::string flipped = good;
  // Flipping the lowest bit of the middle byte keeps the length the same, so only the digest can
  // reveal the change.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  // In the link row the target has exactly the right bytes; it is refused because the entry is a
  // link, not because of its content.
  std::vector<Case> const cases{
      {"the real file", [&](fs::path const& f) { test::writeFile(f / "p", good); }, true},
      {"one byte differs", [&](fs::path const& f) { test::writeFile(f / "p", flipped); }, false},
      {"one byte more", [&](fs::path const& f) { test::writeFile(f / "p", good + "x"); }, false},
      {"empty", [&](fs::path const& f) { test::writeFile(f / "p", ""); }, false},
      {"missing", [&](fs::path const&) {}, false},
      {"a directory", [&](fs::path const& f) { fs::create_directories(f / "p"); }, false},
      {"a link to the real file",
       [&](fs::path const& f) {
         test::writeFile(dir / "elsewhere", good);
         fs::create_symlink(dir / "elsewhere", f / "p");
       },
       false},
  };
  for (auto const& c : cases) {
    // The row's position in the table names its folder, worked out from the element's address;
    // this needs the loop to take rows by reference, not by copy. Separate folders keep one row's
    // "p" from colliding with the next.
    fs::path folder = dir / ("case-" + std::to_string(&c - cases.data()));
    fs::create_directories(folder);
    c.plant(folder);
    EXPECT_EQ(sd::packageReady(folder, "p", digest), c.ready) << c.name;
    fs::remove_all(dir / "elsewhere");
  }

  // An integrations folder that is a link to a folder with the real file.
  fs::create_directories(dir / "real");
  // The same good file is checked twice, once through its real folder and once through a link to
  // that folder. Only the second fails, so the containing folder is checked for being a link as
  // well as the file.
  test::writeFile(dir / "real" / "p", good);
  fs::create_directory_symlink(dir / "real", dir / "linked");
  EXPECT_TRUE(sd::packageReady(dir / "real", "p", digest));
  EXPECT_FALSE(sd::packageReady(dir / "linked", "p", digest));
}

TEST_F(DeckStoreTest, PackageSizeLimit) {
  // Files just within and just over the limit, with their own digest expected.
  for (auto const& [size, ready] : std::vector<std::pair<std::size_t, bool>>{{524'288, true}, {524'289, false}}) {
    // The expected digest is computed from the very bytes written, so it matches in both rows and
    // size alone decides. The limit of 524'288 is inclusive.
    std::string bytes(size, 'z');
    test::writeFile(dir / "p", bytes);
    EXPECT_EQ(sd::packageReady(dir.path(), "p", util::hexLower(util::sha256(bytes))), ready) << size;
  }
  // The file left by the last round has 524'289 bytes: a limit of the same value still reads it,
  // and one less gives nothing.
  EXPECT_TRUE(sd::readRegularFile(dir / "p", 524'289));
  EXPECT_FALSE(sd::readRegularFile(dir / "p", 524'288));
}

TEST_F(DeckStoreTest, TheAppIsARegularFileOnThePath) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string path;  // PATH value; "BIN" stands for the bin folder
    bool found;
  };
  // Finding the app depends on the kind of file and not on its permissions, so one that cannot be
  // executed is still reported. Folders and links of the right name are passed over, as are
  // relative PATH entries; an entry that does not exist does not stop the search.
  std::vector<Case> const cases{
      {"none", [] {}, "BIN", false},
      {"regular file", [&] { installApp(); }, "BIN", true},
      {"not executable still counts", [&] { installApp(fs::perms::owner_read); }, "BIN", true},
      {"later PATH entry", [&] { installApp(); }, "/nonexistent-peldra:BIN", true},
      {"relative entry skipped", [&] { installApp(); }, "bin", false},
      {"empty PATH", [&] { installApp(); }, "", false},
      {"a directory", [&] { fs::create_directories(bin / "StreamDeck"); }, "BIN", false},
      {"a link", [&] {
         test::writeFile(dir / "real-app", "#!/bin/sh\n");
         fs::create_symlink(dir / "real-app", bin / "StreamDeck");
       }, "BIN", false},
  };
  for (auto const& c : cases) {
    // Clears what the previous row planted, since a leftover file, folder or link named StreamDeck
    // would change the result of this one.
    fs::remove_all(bin);
    fs::remove_all(dir / "real-app");
    fs::create_directories(bin);
    c.plant();
    std::string path = c.path;
    // The search is case-sensitive, so the "bin" of the relative row is left as it is.
    if (auto at = path.find("BIN"); at != std::string::npos) path.replace(at, 3, bin.string());
    env["PATH"] = path;
    EXPECT_EQ(status().at("elgato"), c.found) << c.name;
  }
  // PATH missing altogether is a separate case from the empty PATH in the table, with the same
  // outcome.
  env.erase("PATH");
  EXPECT_EQ(status().at("elgato"), false);
}

TEST_F(DeckStoreTest, TheDataFolderComesFromTheRoamingSettingsFolder) {
  // Captures env by reference, so each assignment below takes effect at the next call.
  auto dataDir = [&] { return sd::streamDeckDataDir([&](std::string_view n) -> std::optional<std::string> {
                         auto it = env.find(n);
                         return it == env.end() ? std::nullopt : std::optional(it->second);
                       }); };
  // An absolute XDG_CONFIG_HOME comes first. A relative one is ignored in favour of .config under
  // HOME, and if HOME is relative or missing too, there is no data folder at all.
  env = {{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}};
  EXPECT_EQ(dataDir(), fs::path("/x/config/Elgato/StreamDeck"));
  env = {{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}};
  EXPECT_EQ(dataDir(), fs::path("/home/u/.config/Elgato/StreamDeck"));
  env = {{"HOME", "home"}};
  EXPECT_EQ(dataDir(), std::nullopt);
  env = {};
  EXPECT_EQ(dataDir(), std::nullopt);
}

TEST_F(DeckStoreTest, InstalledPluginManifestChecks) {
  struct Case {
    std::string name;
    std::string manifest;
    std::string version;  // "" when not valid
  };
  // A version is exactly four parts separated by dots, each of one to five digits, so
  // 12345.0.99999.1 passes while 123456, an empty part or "+1" does not. One leading byte-order
  // mark is skipped, a second is not. The "too large" row is valid JSON followed by spaces, so
  // only its size counts against it.
  std::vector<Case> const cases{
      {"valid", validManifest, "1.0.0.0"},
      {"byte-order mark", "\xEF\xBB\xBF" + validManifest, "1.0.0.0"},
      {"five-digit parts", R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":"12345.0.99999.1"})",
       "12345.0.99999.1"},
      {"three parts", R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":"1.0.0"})", ""},
      {"five parts", R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":"1.0.0.0.0"})", ""},
      {"six-digit part", R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":"1.0.0.123456"})", ""},
      {"empty part", R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":"1..0.0"})", ""},
      {"sign", R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":"1.0.0.+1"})", ""},
      {"number", R"({"UUID":"com.peldra.studio","CodePath":"bin/plugin.js","Version":1})", ""},
      {"other plugin", R"({"UUID":"com.peldra.other","CodePath":"bin/plugin.js","Version":"1.0.0.0"})", ""},
      {"other code path", R"({"UUID":"com.peldra.studio","CodePath":"bin/other.js","Version":"1.0.0.0"})", ""},
      {"not JSON", "{UUID: com.peldra.studio}", ""},
      {"two BOMs", "\xEF\xBB\xBF\xEF\xBB\xBF" + validManifest, ""},
      {"too large", validManifest + std::string(524'288, ' '), ""},
  };
  for (auto const& c : cases) {
    // Drops the previous row's plugin, so that nothing of it can pass for this one's.
    fs::remove_all(data);
    installPlugin(c.manifest);
    auto s = status();
    // The two fields go together: a bad version makes the plugin count as not installed, and a
    // plugin that is not accepted reports "" as its version.
    EXPECT_EQ(s.at("plugin"), !c.version.empty()) << c.name;
    EXPECT_EQ(s.at("pluginVersion"), json::value(c.version)) << c.name;
  }
}

TEST_F(DeckStoreTest, InstalledPluginLinksAreNotFollowed) {
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // Builds a complete, valid plugin outside the data folder. Links planted below thus lead to good
  // content, and the plugin would be reported as installed if any of them were followed.
  auto realCopy = [&] {
    fs::path real = dir / "real-plugin";
    fs::create_directories(real / "bin");
    test::writeFile(real / "manifest.json", validManifest);
    test::writeFile(real / "bin" / "plugin.js", "//");
    return real;
  };
  std::vector<Case> const cases{
      {"plugin folder is a link", [&] {
         // Only the parent is created, because the link itself has to take the plugin folder's
         // name.
         fs::create_directories(pluginFolder.parent_path());
         fs::create_directory_symlink(realCopy(), pluginFolder);
       }},
      {"manifest is a link", [&] {
         installPlugin();
         // The real file has to go first: create_symlink fails when the name is already taken.
         fs::remove(pluginFolder / "manifest.json");
         fs::create_symlink(realCopy() / "manifest.json", pluginFolder / "manifest.json");
       }},
      {"bin is a link", [&] {
         installPlugin();
         // Here the link stands one level above plugin.js, so checking the final file alone would
         // not notice it.
         fs::remove_all(pluginFolder / "bin");
         fs::create_directory_symlink(realCopy() / "bin", pluginFolder / "bin");
       }},
      {"plugin.js is a link", [&] {
         installPlugin();
         fs::remove(pluginFolder / "bin" / "plugin.js");
         fs::create_symlink(realCopy() / "bin" / "plugin.js", pluginFolder / "bin" / "plugin.js");
       }},
      {"plugin.js missing", [&] {
         installPlugin();
         fs::remove(pluginFolder / "bin" / "plugin.js");
       }},
      {"plugin.js is a folder", [&] {
         installPlugin();
         fs::remove(pluginFolder / "bin" / "plugin.js");
         // Something named plugin.js exists, but as a folder; existence is not enough.
         fs::create_directories(pluginFolder / "bin" / "plugin.js");
       }},
  };
  for (auto const& c : cases) {
    fs::remove_all(data);
    // remove_all deletes a link without touching what it points to, so the copy outside the data
    // folder needs a removal of its own.
    fs::remove_all(dir / "real-plugin");
    c.plant();
    auto s = status();
    EXPECT_EQ(s.at("plugin"), false) << c.name;
    EXPECT_EQ(s.at("pluginVersion"), "") << c.name;
  }
}

TEST_F(DeckStoreTest, PageActionCount) {
  // The first row of keys holds five different suffixes, and none of the entries added below may
  // raise the count above 5.
  json::object mixed = layout(0, 5);
  mixed["0,1"] = key("pause");                      // a repeat counts once
  mixed["1,1"] = key("volume");                     // not a key action
  mixed["2,1"] = key("mute", "com.other.plugin");   // another plugin's key
  mixed["5,0"] = key("mute");                       // beyond the 5 columns
  mixed["0,3"] = key("mark");                       // beyond the 3 rows
  mixed["3,1"] = json::object{{"UUID", "com.peldra.studio.next"}};  // no Plugin
  mixed["4,1"] = "com.peldra.studio.up";           // not an object
  struct Case {
    std::string name;
    json::value page;
    unsigned count;
  };
  // The count is of different suffixes, not of keys. With two keypads, layout(0, 6) has indexes 0
  // to 5 and layout(3, 6) has 3 to 8; the three they share count once, which makes 9 and not 12.
  // Malformed or missing parts give 0 rather than an error.
  std::vector<Case> const cases{
      {"all fifteen", page(layout()), 15},
      {"mixed", page(mixed), 5},
      {"encoder controller", page(layout(), "Encoder"), 0},
      {"actions not an object", json::object{{"Controllers", json::array{json::object{{"Type", "Keypad"}, {"Actions", nullptr}}}}}, 0},
      {"no controllers", json::object{}, 0},
      {"not an object", json::array{}, 0},
      {"two keypads share one count",
       json::object{{"Controllers", json::array{json::object{{"Type", "Keypad"}, {"Actions", layout(0, 6)}},
                                                json::object{{"Type", "Keypad"}, {"Actions", layout(3, 6)}}}}},
       9},
  };
  for (auto const& c : cases) EXPECT_EQ(sd::pageActionCount(c.page), c.count) << c.name;
}

TEST_F(DeckStoreTest, MatchingProfiles) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    unsigned keys;
  };
  // "keys" is the best single page, not a sum: pages with 8 and 7 keys give 8, and profiles with 4
  // and 11 give 11. In the link rows the target is a full, valid layout, so following the link
  // would show up as 15 instead of 0.
  std::vector<Case> const cases{
      {"none", [] {}, 0},
      {"fifteen on one page", [&] { addProfile("A.sdProfile", profileManifest(), {page(layout())}); }, 15},
      {"spread over two pages", [&] { addProfile("A.sdProfile", profileManifest(), {page(layout(0, 8)), page(layout(8, 7))}); }, 8},
      {"best of two profiles", [&] {
         addProfile("A.sdProfile", profileManifest(), {page(layout(0, 4))});
         addProfile("B.sdProfile", profileManifest(), {page(layout(0, 11))});
       }, 11},
      {"another model", [&] { addProfile("A.sdProfile", profileManifest("20GAT9901"), {page(layout())}); }, 0},
      {"another name", [&] { addProfile("A.sdProfile", profileManifest("20GBA9901", "Other"), {page(layout())}); }, 0},
      {"not an sdProfile folder", [&] { addProfile("A.sdProfileX", profileManifest(), {page(layout())}); }, 0},
      {"no Profiles folder", [&] { fs::remove_all(addProfile("A.sdProfile", profileManifest(), {}) / "Profiles"); }, 0},
      {"Profiles is a link", [&] {
         fs::path p = addProfile("A.sdProfile", profileManifest(), {page(layout())});
         // The real pages are moved out of the tree and replaced by a link under the old name, so
         // path and content stay the same and only the kind of entry differs.
         fs::rename(p / "Profiles", dir / "pages");
         fs::create_directory_symlink(dir / "pages", p / "Profiles");
       }, 0},
      {"profile folder is a link", [&] {
         fs::path p = addProfile("Real.sdProfile", profileManifest(), {page(layout())});
         fs::rename(p, dir / "Real.sdProfile");
         // The profile was created under another name and moved out, so this link is the only
         // *.sdProfile entry left.
         fs::create_directory_symlink(dir / "Real.sdProfile", data / "ProfilesV3" / "A.sdProfile");
       }, 0},
      {"page manifest is a link", [&] {
         fs::path p = addProfile("A.sdProfile", profileManifest(), {page(layout())});
         fs::rename(p / "Profiles" / "PAGE0" / "manifest.json", dir / "page.json");
         fs::create_symlink(dir / "page.json", p / "Profiles" / "PAGE0" / "manifest.json");
       }, 0},
      {"unreadable page skipped", [&] {
         fs::path p = addProfile("A.sdProfile", profileManifest(), {page(layout(0, 3)), page(layout())});
         // The broken page is the one that would have had 15 keys. The result of 3 shows that it
         // is left out while the other page of the same profile still counts.
         test::writeFile(p / "Profiles" / "PAGE1" / "manifest.json", "{broken");
       }, 3},
      {"oversized page skipped", [&] {
         fs::path p = addProfile("A.sdProfile", profileManifest(), {page(layout())});
         // Still valid JSON with all 15 keys, because the padding is only spaces; the size is what
         // excludes it.
         test::writeFile(p / "Profiles" / "PAGE0" / "manifest.json", util::toJson(page(layout())) + std::string(524'288, ' '));
       }, 0},
      {"ProfilesV3 is a link", [&] {
         addProfile("A.sdProfile", profileManifest(), {page(layout())});
         fs::rename(data / "ProfilesV3", dir / "v3");
         fs::create_directory_symlink(dir / "v3", data / "ProfilesV3");
       }, 0},
  };
  for (auto const& c : cases) {
    fs::remove_all(data);
    // These are the targets that the link rows move out of the data folder. They must be gone
    // before the next row, or its rename could meet an existing folder. Removing a name that does
    // not exist is no error.
    for (auto name : {"pages", "Real.sdProfile", "page.json", "v3"}) fs::remove_all(dir / name);
    // The data folder exists in every row, so "none" tests a Stream Deck folder without any
    // ProfilesV3 in it.
    fs::create_directories(data);
    c.plant();
    auto s = status();
    EXPECT_EQ(s.at("keys"), c.keys) << c.name;
    // "profile" carries no information of its own: it is true exactly when at least one key was
    // found.
    EXPECT_EQ(s.at("profile"), c.keys > 0) << c.name;
  }
}

// The packages this build ships pass the checks once the Stream Deck app has
// unpacked them into its data folder.
TEST_F(DeckStoreTest, OurOwnPackagesPassOnceInstalled) {
  fs::path stage(PELDRA_STREAMDECK_STAGE);
  // Creates the data folder along with Plugins. Both copies below need this, as fs::copy makes the
  // target folder itself but not its parents.
  fs::create_directories(data / "Plugins");
  fs::copy(stage / "plugin" / "com.peldra.studio.sdPlugin", pluginFolder, fs::copy_options::recursive);
  fs::copy(stage / "profile" / "Profiles", data / "ProfilesV3", fs::copy_options::recursive);
  auto s = status();
  EXPECT_EQ(s.at("plugin"), true);
  // Written out here, so it has to be changed together with the version in the shipped plugin
  // manifest.
  EXPECT_EQ(s.at("pluginVersion"), "1.0.0.0");
  EXPECT_EQ(s.at("keys"), 15);
  EXPECT_EQ(s.at("profile"), true);
}

TEST_F(DeckStoreTest, OpeningAPackage) {
  json::value const plugin = json::object{{"action", "plugin"}, {"confirm", true}};
  json::value const profile = json::object{{"action", "profile"}, {"confirm", true}};
  // Folds success and failure into one string, so each step below can be compared with either a
  // status code or the JSON reply.
  auto code = [&](json::value const& arg, bool testProfile = false) {
    auto r = run(arg, testProfile);
    return r ? util::toJson(*r) : r.error();
  };

  // The steps follow the order of the checks. Without the app, nothing else is looked at. Once it
  // is there, "plugin" fails for want of its package, whereas "profile" asks for the installed
  // plugin first: it reports DECK_PLUGIN both before and after the packages are put in place.
  EXPECT_EQ(code(plugin), status::DECK_APP);
  fs::path app = installApp();
  EXPECT_EQ(code(plugin), status::DECK_PACKAGE);
  EXPECT_EQ(code(profile), status::DECK_PLUGIN);
  installPackages();
  EXPECT_EQ(code(profile), status::DECK_PLUGIN);
  // App and package are both in place by now, so testProfile alone is the reason for the refusal.
  EXPECT_EQ(code(plugin, /*testProfile=*/true), status::DECK_ACTION);
  // None of the refused calls so far may have started the app.
  EXPECT_FALSE(fs::exists(app.string() + ".args"));

  EXPECT_EQ(code(plugin), R"({"open":true})");
  // The call returns without waiting for the app, so the arguments file can appear a moment later.
  ASSERT_TRUE(test::waitFor([&] { return fs::exists(app.string() + ".args"); }));
  // The app gets the package's full path as its single argument; a second one would add another
  // line.
  EXPECT_EQ(test::readFile(app.string() + ".args"), (integrations / pluginPackageFile).string() + "\n");

  installPlugin();
  // Removed so that the next wait is for a new start and does not find the file of the previous
  // one.
  fs::remove(app.string() + ".args");
  EXPECT_EQ(code(profile, /*testProfile=*/true), status::DECK_ACTION);
  EXPECT_EQ(code(profile), R"({"open":true})");
  ASSERT_TRUE(test::waitFor([&] { return fs::exists(app.string() + ".args"); }));
  EXPECT_EQ(test::readFile(app.string() + ".args"), (integrations / profilePackageFile).string() + "\n");

  // A package that is no longer ours is not handed over.
  test::writeFile(integrations / profilePackageFile, "changed");
  // The package was accepted a moment ago and is refused now, so it is checked again at each
  // opening. The plugin package beside it is unaffected, as the next call shows.
  EXPECT_EQ(code(profile), status::DECK_PACKAGE);
  fs::remove(app.string() + ".args");
  EXPECT_EQ(code(plugin), R"({"open":true})");
  EXPECT_TRUE(test::waitFor([&] { return fs::exists(app.string() + ".args"); }));

  // An app file the system cannot start.
  fs::permissions(app, fs::perms::owner_read | fs::perms::owner_write);
  // Without execute permission the app is still found, so the failure is reported as DECK_OPEN and
  // not as DECK_APP.
  EXPECT_EQ(code(plugin), status::DECK_OPEN);
}

}  // namespace
}  // namespace peldra::control
