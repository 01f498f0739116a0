// A Shell without a display, for tests and headless program runs.
//
// In memory: dialog answers come from queues the test fills (an empty queue
// answers "cancel"); clipboard text, opened URLs, dialog requests, posted window
// events and fatal messages are recorded for the test to read. All members are
// safe to use from any thread.
//
// Folder mode (fromFolder, chosen by PELDRA_TEST_SHELL=<folder> in the program):
//   answers.json   read at each dialog: an array consumed in order, one element a
//                  dialog: {"save": "<path>" | null} or {"open": ["<path>", ...]};
//                  a missing file or an exhausted array answers "cancel"
//   schemes.txt    URL schemes (one a line) that have a handler
//   clipboard.txt  one line appended per copy
//   opened.txt     one line appended per opened URL
//   events.txt     one line appended per posted window event: close, minimize, drag
//   dialogs.txt    one JSON line appended per dialog request, with the texts and
//                  folder the shared rules chose for it
//   fatal.txt      fatal messages (also written to standard error)
//   window.json    the window's spec, written when runWindow starts
//   close          when this file appears, runWindow ends as after a close event
//
// The window's rules are Shell's own (platform/window.h), so the page's side
// can be played here too: a message through window.ipc or straight to the
// channel, a navigation, a new window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace peldra::platform {

class TestShell final : public Shell {
 public:
  TestShell() = default;
  // Creates the folder when missing; error when it cannot.
  [[nodiscard]] static Result<std::unique_ptr<TestShell>> fromFolder(fs::path const& folder);

  // ---- Script ----
  void pushSaveAnswer(std::optional<fs::path> path);
  void pushOpenAnswer(std::vector<fs::path> paths);
  // While set, setClipboardText fails with this text.
  void setClipboardError(std::optional<std::string> error);
  // While set, openUrl fails with this text.
  void setOpenUrlError(std::optional<std::string> error);
  void setUrlSchemeHandler(std::string scheme, bool present);
  // The desktop's folder of a kind (none until set).
  void setKnownFolder(FolderKind kind, fs::path folder);

  // ---- The page's side of the running window ----
  // The page at pageUrl calls window.ipc.postMessage(text).
  void postFromPage(std::string_view pageUrl, std::string_view text);
  // A frame at pageUrl posts raw to the native channel, around window.ipc.
  void postToChannel(std::string_view pageUrl, std::string_view raw);
  // Whether the window lets the page go to url.
  [[nodiscard]] bool navigate(std::string_view url) const { return allowsNavigation(url); }
  // Whether the window lets the page open another window.
  [[nodiscard]] static constexpr bool openWindow() { return allowsNewWindow(); }

  // ---- Records ----
  [[nodiscard]] std::vector<std::string> clipboardHistory() const;
  [[nodiscard]] std::vector<std::string> openedUrls() const;
  [[nodiscard]] std::vector<SaveDialog> saveRequests() const;
  [[nodiscard]] std::vector<OpenDialog> openRequests() const;
  // What the shared rules chose for each dialog, save and open in order.
  [[nodiscard]] std::vector<DialogStart> dialogStarts() const;
  [[nodiscard]] std::vector<WindowEvent> postedEvents() const;
  [[nodiscard]] std::vector<std::string> fatalMessages() const;
  // The window description runWindow was last called with.
  [[nodiscard]] std::optional<WindowSpec> windowSpec() const;
  // The script injected into, and the address loaded by, the last window.
  [[nodiscard]] std::string injectedScript() const;
  [[nodiscard]] std::string loadedUrl() const;
  [[nodiscard]] bool windowRunning() const;

 protected:
  // Every thread counts as the window thread: each call is answered at once
  // on the caller's thread, under the shell's lock.
  bool isWindowThread_impl() const override { return true; }
  void dispatch_impl(std::function<void()> fn) override { fn(); }
  void pump_impl() override;
  std::string messageChannel_impl() const override { return "window.peldraTestChannel"; }
  Result<void> createWindow_impl(WindowSpec const& spec) override;
  void injectScript_impl(std::string const& script) override;
  void loadUrl_impl(std::string const& url) override;
  void showWindow_impl() override {}
  // Until quitLoop_impl (or, in folder mode, the close file appears).
  void runLoop_impl() override;
  void quitLoop_impl() override;
  void destroyWindow_impl() override;
  void windowEvent_impl(WindowEvent event) override;
  void fatalMessage_impl(std::string const& text, std::function<void()> done) override;
  void clipboard_impl(std::string const& text, Reply<Result<void>> done) override;
  void saveDialog_impl(SaveDialog const& d, DialogStart const& start,
                       Reply<Result<std::optional<fs::path>>> done) override;
  void openDialog_impl(OpenDialog const& d, DialogStart const& start,
                       Reply<Result<std::vector<fs::path>>> done) override;
  void openUrl_impl(std::string const& url, Reply<Result<void>> done) override;
  void hasUrlScheme_impl(std::string const& scheme, Reply<bool> done) override;
  std::optional<fs::path> knownFolder_impl(FolderKind kind) override;

 private:
  struct Answer {
    bool save = true;
    std::optional<fs::path> savePath;
    std::vector<fs::path> openPaths;
  };
  // Next scripted answer (folder: the next element of answers.json); nullopt: cancel.
  Result<std::optional<Answer>> nextAnswer();  // mutex_ held
  void appendLine(char const* file, std::string_view line);  // mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<fs::path> folder_;
  std::size_t answersUsed_ = 0;  // folder mode
  std::deque<Answer> answers_;
  std::optional<std::string> clipboardError_, openUrlError_;
  std::set<std::string, std::less<>> schemes_;
  std::map<FolderKind, fs::path> knownFolders_;
  std::vector<std::string> clipboard_, opened_, fatal_;
  std::vector<SaveDialog> saveRequests_;
  std::vector<OpenDialog> openRequests_;
  std::vector<DialogStart> starts_;
  std::vector<WindowEvent> events_;
  bool quit_ = false;  // quitLoop_impl ran; the loop ends
  std::optional<WindowSpec> spec_;
  std::string script_, loaded_;
  bool running_ = false;
};

}  // namespace peldra::platform
