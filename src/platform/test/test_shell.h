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
//   dialogs.txt    one JSON line appended per dialog request
//   fatal.txt      fatal messages (also written to standard error)
//   window.json    the window's spec, written when runWindow starts
//   close          when this file appears, runWindow ends as after a close event
#pragma once

#include <condition_variable>
#include <deque>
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

  // ---- Records ----
  [[nodiscard]] std::vector<std::string> clipboardHistory() const;
  [[nodiscard]] std::vector<std::string> openedUrls() const;
  [[nodiscard]] std::vector<SaveDialog> saveRequests() const;
  [[nodiscard]] std::vector<OpenDialog> openRequests() const;
  [[nodiscard]] std::vector<WindowEvent> postedEvents() const;
  [[nodiscard]] std::vector<std::string> fatalMessages() const;
  // The window description runWindow was last called with.
  [[nodiscard]] std::optional<WindowSpec> windowSpec() const;
  [[nodiscard]] bool windowRunning() const;

  // ---- Shell ----
  void fatalMessage(std::string_view text) override;
  void post(WindowEvent event) override;
  [[nodiscard]] Result<void> setClipboardText(std::string_view text) override;
  [[nodiscard]] Result<std::optional<fs::path>> saveFileDialog(SaveDialog const& d) override;
  [[nodiscard]] Result<std::vector<fs::path>> openFilesDialog(OpenDialog const& d) override;
  [[nodiscard]] Result<void> openUrl(std::string_view url) override;
  [[nodiscard]] bool hasUrlSchemeHandler(std::string_view scheme) override;
  // Blocks until a close event is posted (or, in folder mode, the close file
  // appears); returns 0. A close posted before the call ends it at once.
  [[nodiscard]] Result<int> runWindow(WindowSpec const& spec) override;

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
  std::vector<std::string> clipboard_, opened_, fatal_;
  std::vector<SaveDialog> saveRequests_;
  std::vector<OpenDialog> openRequests_;
  std::vector<WindowEvent> events_;
  std::size_t pendingCloses_ = 0;
  std::optional<WindowSpec> spec_;
  bool running_ = false;
};

}  // namespace peldra::platform
