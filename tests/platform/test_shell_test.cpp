#include <future>
#include <tuple>
#include <thread>

#include <gtest/gtest.h>

#include "test_shell.h"
#include "test_support.h"
#include "util/util.h"

namespace peldra::platform {
namespace {

SaveDialog const csvDialog{"PELDRA.csv", {"CSV", {"csv"}}};
OpenDialog const mediaDialog{"Importă fișiere", {"Media", {"mp4", "png"}}, true};

// "cancel", the chosen path, or "error: <text>".
std::string save(TestShell& shell, SaveDialog const& d) {
  auto r = shell.saveFileDialog(d);
  if (!r) return "error: " + r.error();
  return *r ? (*r)->string() : "cancel";
}

// The picked paths joined by '|', or "error: <text>".
std::string open(TestShell& shell, OpenDialog const& d) {
  auto r = shell.openFilesDialog(d);
  if (!r) return "error: " + r.error();
  std::string out;
  for (auto const& p : *r) out += (out.empty() ? "" : "|") + p.string();
  return out;
}

WindowSpec studioSpec(std::string url) {
  WindowSpec spec;
  spec.title = "PELDRA Studio";
  spec.url = std::move(url);
  return spec;
}

TEST(TestShell, AnswersDialogsFromTheScriptThenCancels) {
  TestShell shell;
  shell.pushSaveAnswer(fs::path("/tmp/a.csv"));
  shell.pushSaveAnswer(std::nullopt);
  shell.pushOpenAnswer({"/m/one.mp4", "/m/two.png"});

  EXPECT_EQ(save(shell, csvDialog), "/tmp/a.csv");
  EXPECT_EQ(save(shell, {"PELDRA-7.png", {"PNG", {"png"}}}), "cancel");
  EXPECT_EQ(open(shell, mediaDialog), "/m/one.mp4|/m/two.png");
  // An empty script is a cancelled dialog.
  EXPECT_EQ(save(shell, csvDialog), "cancel");
  EXPECT_EQ(open(shell, mediaDialog), "");

  auto saves = shell.saveRequests();
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_EQ(saves[0].proposedName, "PELDRA.csv");
  EXPECT_EQ(saves[0].filter.name, "CSV");
  EXPECT_EQ(saves[0].filter.extensions, std::vector<std::string>{"csv"});
  EXPECT_EQ(saves[1].proposedName, "PELDRA-7.png");
  auto opens = shell.openRequests();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].title, "Importă fișiere");
  EXPECT_EQ(opens[0].filter.name, "Media");
  EXPECT_TRUE(opens[0].multiple);
}

TEST(TestShell, AnAnswerForTheOtherKindOfDialogIsAnError) {
  TestShell shell;
  shell.pushOpenAnswer({"/m/a.mp4"});
  EXPECT_TRUE(save(shell, csvDialog).starts_with("error: "));
  shell.pushSaveAnswer(fs::path("/tmp/x.csv"));
  EXPECT_TRUE(open(shell, mediaDialog).starts_with("error: "));
}

TEST(TestShell, RecordsDesktopServices) {
  TestShell shell;
  EXPECT_TRUE(shell.setClipboardText("http://127.0.0.1:17961/t/overlay.html?view=pk"));
  shell.setClipboardError("Clipboard busy");
  auto failed = shell.setClipboardText("lost");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Clipboard busy");
  shell.setClipboardError(std::nullopt);
  EXPECT_TRUE(shell.setClipboardText("second"));
  EXPECT_EQ(shell.clipboardHistory(),
            (std::vector<std::string>{"http://127.0.0.1:17961/t/overlay.html?view=pk", "second"}));

  EXPECT_TRUE(shell.openUrl("spotify:search:abc"));
  shell.setOpenUrlError("no handler");
  EXPECT_FALSE(shell.openUrl("https://example.invalid/"));
  EXPECT_EQ(shell.openedUrls(), std::vector<std::string>{"spotify:search:abc"});

  EXPECT_FALSE(shell.hasUrlSchemeHandler("spotify"));
  shell.setUrlSchemeHandler("spotify", true);
  EXPECT_TRUE(shell.hasUrlSchemeHandler("spotify"));
  EXPECT_FALSE(shell.hasUrlSchemeHandler("spotif"));
  shell.setUrlSchemeHandler("spotify", false);
  EXPECT_FALSE(shell.hasUrlSchemeHandler("spotify"));

  shell.fatalMessage("Local port");
  EXPECT_EQ(shell.fatalMessages(), std::vector<std::string>{"Local port"});
}

TEST(TestShell, RunWindowLastsUntilCloseIsPosted) {
  TestShell shell;
  WindowSpec const spec = studioSpec("http://127.0.0.1:1/k/index.html");
  auto running = std::async(std::launch::async, [&] { return shell.runWindow(spec); });
  ASSERT_TRUE(test::waitFor([&] { return shell.windowRunning(); }));
  shell.post(WindowEvent::drag);
  shell.post(WindowEvent::minimize);
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  shell.post(WindowEvent::close);
  auto code = running.get();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(shell.windowRunning());
  EXPECT_EQ(shell.postedEvents(),
            (std::vector<WindowEvent>{WindowEvent::drag, WindowEvent::minimize, WindowEvent::close}));
  ASSERT_TRUE(shell.windowSpec());
  EXPECT_EQ(shell.windowSpec()->url, spec.url);

  // A close posted before the window runs ends it at once (installUpdate racing start-up).
  shell.post(WindowEvent::close);
  EXPECT_EQ(shell.runWindow(spec), 0);
}

// The window's rules, played from the page's side. Each case is one message
// on a fresh window; "closes" says whether it ended the window.
TEST(TestShell, OnlyTaggedMessagesFromTheStudioPageAct) {
  std::string const studio = "http://127.0.0.1:17961/k/index.html";
  struct Case {
    char const* what;
    std::string pageUrl;
    char const* text;
    bool throughIpc;
    bool closes;
  };
  std::vector<Case> const cases{
      {"close through window.ipc", studio, "window:close", true, true},
      {"from another URL", "http://127.0.0.1:17961/k/index.html?x", "window:close", true, false},
      {"around window.ipc", studio, "window:close", false, false},
      {"unknown text", studio, "window:bogus", true, false},
      {"case matters", studio, "Window:Close", true, false},
  };
  for (auto const& [what, pageUrl, text, throughIpc, closes] : cases) {
    SCOPED_TRACE(what);
    TestShell shell;
    auto running = std::async(std::launch::async, [&] { return shell.runWindow(studioSpec(studio)); });
    ASSERT_TRUE(test::waitFor([&] { return shell.windowRunning(); }));
    if (throughIpc) shell.postFromPage(pageUrl, text);
    else shell.postToChannel(pageUrl, text);
    // Messages are handled as they arrive: one that did not close left the window running.
    if (closes) EXPECT_TRUE(test::waitFor([&] { return !shell.windowRunning(); }));
    else EXPECT_TRUE(shell.windowRunning());
    if (!closes) shell.post(WindowEvent::close);
    EXPECT_EQ(running.get(), 0);
  }
}

TEST(TestShell, WindowMessagesAndTheScriptThatSendsThem) {
  TestShell shell;
  std::string const studio = "http://127.0.0.1:17961/k/index.html";
  auto running = std::async(std::launch::async, [&] { return shell.runWindow(studioSpec(studio)); });
  ASSERT_TRUE(test::waitFor([&] { return shell.windowRunning(); }));
  EXPECT_EQ(shell.loadedUrl(), studio);
  std::string const script = shell.injectedScript();
  EXPECT_NE(script.find("const handler = window.peldraTestChannel;"), std::string::npos) << script;
  EXPECT_NE(script.find("handler.postMessage(tag + text)"), std::string::npos) << script;
  EXPECT_NE(script.find("Object.defineProperty(window, \"ipc\""), std::string::npos) << script;

  shell.postFromPage(studio, "window:move");
  shell.postFromPage(studio, "window:minimize");
  EXPECT_EQ(shell.postedEvents(), (std::vector<WindowEvent>{WindowEvent::drag, WindowEvent::minimize}));

  EXPECT_TRUE(shell.navigate(studio));
  EXPECT_FALSE(shell.navigate("http://127.0.0.1:17961/k/other.html"));
  EXPECT_FALSE(shell.navigate("https://www.tiktok.com/"));
  EXPECT_FALSE(TestShell::openWindow());
  shell.post(WindowEvent::close);
  EXPECT_EQ(running.get(), 0);

  // A new window gets a new tag: the old window's messages no longer count.
  std::string const oldTag = script.substr(script.find("const tag = \"") + 13, 33);
  auto again = std::async(std::launch::async, [&] { return shell.runWindow(studioSpec(studio)); });
  ASSERT_TRUE(test::waitFor([&] { return shell.windowRunning(); }));
  EXPECT_EQ(shell.injectedScript().find(oldTag), std::string::npos);
  shell.postToChannel(studio, oldTag + "window:close");
  EXPECT_TRUE(shell.windowRunning());
  shell.postFromPage(studio, "window:close");
  EXPECT_EQ(again.get(), 0);
}

// Where each dialog opens: the folder last used for its kind, else the
// desktop's folder of that kind, else the last folder used by any dialog.
TEST(TestShell, DialogsOpenInTheLastFolderOfTheirKindElseTheDesktopsFolder) {
  test::TempDir dir;
  for (char const* d : {"Videos", "Pictures", "clips", "exports"}) fs::create_directories(dir / d);
  TestShell shell;
  shell.setKnownFolder(FolderKind::videos, dir / "Videos");
  shell.setKnownFolder(FolderKind::pictures, dir / "Pictures");
  shell.setKnownFolder(FolderKind::documents, dir / "no such folder");
  SaveDialog const pngDialog{"PELDRA-1.png", {"PNG", {"png"}}, FolderKind::pictures};
  SaveDialog const csv{"PELDRA.csv", {"CSV", {"csv"}}, FolderKind::documents};

  EXPECT_EQ(open(shell, mediaDialog), "");                      // Videos
  (void)save(shell, pngDialog);                                  // Pictures
  (void)save(shell, csv);                                        // nothing used yet: the toolkit's choice
  shell.pushOpenAnswer({dir / "clips" / "a.mp4"});
  (void)open(shell, mediaDialog);                                // Videos, then clips is remembered
  (void)open(shell, mediaDialog);                                // clips
  (void)save(shell, pngDialog);                                  // still Pictures: another kind
  shell.pushSaveAnswer(dir / "exports" / "r.csv");
  (void)save(shell, csv);                                        // the last folder of any dialog: clips
  (void)save(shell, csv);                                        // exports
  fs::remove(dir / "clips");
  (void)open(shell, mediaDialog);                                // clips is gone: Videos

  std::vector<std::optional<fs::path>> const expected{
      dir / "Videos", dir / "Pictures", std::nullopt, dir / "Videos", dir / "clips",
      dir / "Pictures", dir / "clips", dir / "exports", dir / "Videos"};
  auto const starts = shell.dialogStarts();
  ASSERT_EQ(starts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(starts[i].folder, expected[i]) << "dialog " << i;
}

TEST(TestShell, DialogTextsFollowTheStudiosLanguage) {
  TestShell shell;
  OpenDialog russianImport{"Добавить файлы", {"Media", {"mp4"}}, true, FolderKind::videos, Language::russian};
  SaveDialog const csv{"PELDRA.csv", {"CSV", {"csv"}}};  // names no language
  SaveDialog romanianPng{"PELDRA-1.png", {"PNG", {"png"}}, FolderKind::pictures, Language::romanian};

  (void)save(shell, csv);  // Romanian until the studio says otherwise
  (void)open(shell, russianImport);
  (void)save(shell, csv);  // the language last named
  (void)save(shell, romanianPng);
  (void)open(shell, {"", {"Media", {"mp4"}}, true});

  using Texts = std::tuple<std::string, std::string, std::string>;  // title, accept, cancel
  std::vector<Texts> const expected{
      {"Salvează fișierul", "Salvează", "Anulează"},
      {"Добавить файлы", "Открыть", "Отмена"},
      {"Сохранить файл", "Сохранить", "Отмена"},
      {"Salvează fișierul", "Salvează", "Anulează"},
      {"Deschide fișiere", "Deschide", "Anulează"},
  };
  auto const starts = shell.dialogStarts();
  ASSERT_EQ(starts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ((Texts{starts[i].title, starts[i].acceptLabel, starts[i].cancelLabel}), expected[i]) << "dialog " << i;
  EXPECT_EQ(languageOf("ru"), Language::russian);
  EXPECT_EQ(languageOf("RU"), Language::romanian);
  EXPECT_EQ(languageOf(""), Language::romanian);
}

class FolderShell : public testing::Test {
 protected:
  std::unique_ptr<TestShell> make() {
    auto s = TestShell::fromFolder(dir / "shell");
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : nullptr;
  }
  fs::path file(char const* name) const { return dir / "shell" / name; }
  test::TempDir dir;
};

TEST_F(FolderShell, AnswersFromTheFileInOrder) {
  auto shell = make();
  ASSERT_TRUE(shell);
  EXPECT_EQ(save(*shell, csvDialog), "cancel");  // no file yet
  test::writeFile(file("answers.json"),
                  R"([{"save": "/out/report.csv"}, {"open": ["/m/a.mp4", "/m/b.webm"]}, {"save": null}])");
  EXPECT_EQ(save(*shell, csvDialog), "/out/report.csv");
  EXPECT_EQ(open(*shell, mediaDialog), "/m/a.mp4|/m/b.webm");
  // Answers added while running are picked up where the list left off.
  test::writeFile(file("answers.json"), R"([{"save": "/out/report.csv"}, {"open": ["/m/a.mp4"]},
                                           {"save": null}, {"open": []}, {"open": "bad"}])");
  EXPECT_EQ(save(*shell, csvDialog), "cancel");
  EXPECT_EQ(open(*shell, mediaDialog), "");
  EXPECT_EQ(open(*shell, mediaDialog), "error: answers.json: bad answer 4");
  EXPECT_EQ(save(*shell, csvDialog), "cancel");  // exhausted

  std::string dialogs = test::readFile(file("dialogs.txt"));
  EXPECT_NE(dialogs.find(R"({"filter":{"extensions":["csv"],"name":"CSV"},"kind":"save","proposedName":"PELDRA.csv",)"
                         R"("start":{"accept":"Salvează","cancel":"Anulează","folder":null,"title":"Salvează fișierul"}})"),
            std::string::npos);
  EXPECT_NE(dialogs.find(R"("title":"Importă fișiere")"), std::string::npos);
}

TEST_F(FolderShell, AppendsWhatTheProgramDoes) {
  auto shell = make();
  ASSERT_TRUE(shell);
  EXPECT_TRUE(shell->setClipboardText("one"));
  EXPECT_TRUE(shell->setClipboardText("two"));
  EXPECT_TRUE(shell->openUrl("https://www.tiktok.com/"));
  shell->post(WindowEvent::minimize);
  shell->post(WindowEvent::drag);
  EXPECT_EQ(test::readFile(file("clipboard.txt")), "one\ntwo\n");
  EXPECT_EQ(test::readFile(file("opened.txt")), "https://www.tiktok.com/\n");
  EXPECT_EQ(test::readFile(file("events.txt")), "minimize\ndrag\n");

  EXPECT_FALSE(shell->hasUrlSchemeHandler("spotify"));
  test::writeFile(file("schemes.txt"), "steam\nspotify\n");
  EXPECT_TRUE(shell->hasUrlSchemeHandler("spotify"));
}

TEST_F(FolderShell, RunWindowWritesItsSpecAndEndsOnTheCloseFile) {
  auto shell = make();
  ASSERT_TRUE(shell);
  WindowSpec spec = studioSpec("http://127.0.0.1:17961/k/index.html");
  spec.browserDataDir = "/data/WebView";
  spec.developerExtras = true;
  spec.inspectorPort = 9222;
  spec.muted = true;
  auto running = std::async(std::launch::async, [&] { return shell->runWindow(spec); });
  ASSERT_TRUE(test::waitFor([&] { return fs::exists(file("window.json")); }));
  auto w = util::readJsonOrNull(file("window.json"));
  EXPECT_EQ(util::toJson(w),
            R"({"browserDataDir":"/data/WebView","developerExtras":true,"inspectorPort":9222,"muted":true,)"
            R"("title":"PELDRA Studio","url":"http://127.0.0.1:17961/k/index.html"})");
  test::writeFile(file("close"), "");
  EXPECT_EQ(running.get(), 0);
  EXPECT_EQ(shell->postedEvents(), std::vector<WindowEvent>{});

  shell->post(WindowEvent::close);
  EXPECT_EQ(test::readFile(file("events.txt")), "close\n");
}

TEST(TestShellFolder, UnusableFolderIsAnError) {
  test::TempDir dir;
  test::writeFile(dir / "file", "x");
  EXPECT_FALSE(TestShell::fromFolder(dir / "file" / "shell"));
}

}  // namespace
}  // namespace peldra::platform
