#include "test_shell.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <system_error>

#include <boost/json.hpp>

#include "util/util.h"

namespace peldra::platform {

namespace {

// How often folder mode looks for the close file.
constexpr auto kClosePoll = std::chrono::milliseconds(50);

char const* eventName(WindowEvent e) {
  switch (e) {
    case WindowEvent::close: return "close";
    case WindowEvent::minimize: return "minimize";
    case WindowEvent::drag: return "drag";
  }
  return "unknown";
}

json::value filterJson(FileFilter const& f) {
  json::array ext;
  for (auto const& e : f.extensions) ext.emplace_back(e);
  return json::object{{"name", f.name}, {"extensions", std::move(ext)}};
}

}  // namespace

Result<std::unique_ptr<TestShell>> TestShell::fromFolder(fs::path const& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto shell = std::make_unique<TestShell>();
  shell->folder_ = folder;
  return shell;
}

// ---- Script ----------------------------------------------------------------------

void TestShell::pushSaveAnswer(std::optional<fs::path> path) {
  std::lock_guard lock(mutex_);
  answers_.push_back({.save = true, .savePath = std::move(path), .openPaths = {}});
}

void TestShell::pushOpenAnswer(std::vector<fs::path> paths) {
  std::lock_guard lock(mutex_);
  answers_.push_back({.save = false, .savePath = {}, .openPaths = std::move(paths)});
}

void TestShell::setClipboardError(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  clipboardError_ = std::move(error);
}

void TestShell::setOpenUrlError(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  openUrlError_ = std::move(error);
}

void TestShell::setUrlSchemeHandler(std::string scheme, bool present) {
  std::lock_guard lock(mutex_);
  if (present) schemes_.insert(std::move(scheme));
  else schemes_.erase(scheme);
}

// ---- Records ---------------------------------------------------------------------

std::vector<std::string> TestShell::clipboardHistory() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}
std::vector<std::string> TestShell::openedUrls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::vector<SaveDialog> TestShell::saveRequests() const {
  std::lock_guard lock(mutex_);
  return saveRequests_;
}
std::vector<OpenDialog> TestShell::openRequests() const {
  std::lock_guard lock(mutex_);
  return openRequests_;
}
std::vector<WindowEvent> TestShell::postedEvents() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<std::string> TestShell::fatalMessages() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}
std::optional<WindowSpec> TestShell::windowSpec() const {
  std::lock_guard lock(mutex_);
  return spec_;
}
bool TestShell::windowRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// ---- Helpers (mutex_ held) ---------------------------------------------------------

void TestShell::appendLine(char const* file, std::string_view line) {
  if (!folder_) return;
  std::ofstream out(*folder_ / file, std::ios::binary | std::ios::app);
  out << line << '\n';
}

Result<std::optional<TestShell::Answer>> TestShell::nextAnswer() {
  if (!folder_) {
    if (answers_.empty()) return std::nullopt;
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  // Read anew each time, so a test may add answers while the program runs.
  json::value doc = util::readJsonOrNull(*folder_ / "answers.json");
  auto const* list = doc.if_array();
  if (!list || answersUsed_ >= list->size()) return std::nullopt;
  json::value const& item = (*list)[answersUsed_++];
  auto const* obj = item.if_object();
  auto bad = [&] {
    return std::unexpected("answers.json: bad answer " + std::to_string(answersUsed_ - 1));
  };
  if (!obj || obj->size() != 1) return bad();
  Answer a;
  if (auto const* save = obj->if_contains("save")) {
    a.save = true;
    if (auto const* s = save->if_string()) a.savePath = fs::path(std::string(*s));
    else if (!save->is_null()) return bad();
  } else if (auto const* open = obj->if_contains("open")) {
    a.save = false;
    auto const* paths = open->if_array();
    if (!paths) return bad();
    for (auto const& p : *paths) {
      auto const* s = p.if_string();
      if (!s) return bad();
      a.openPaths.emplace_back(std::string(*s));
    }
  } else {
    return bad();
  }
  return a;
}

// ---- Shell -------------------------------------------------------------------------

void TestShell::fatalMessage(std::string_view text) {
  std::lock_guard lock(mutex_);
  fatal_.emplace_back(text);
  appendLine("fatal.txt", text);
  std::cerr << "PELDRA: " << text << std::endl;
}

void TestShell::post(WindowEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    if (event == WindowEvent::close) ++pendingCloses_;
    appendLine("events.txt", eventName(event));
  }
  changed_.notify_all();
}

Result<void> TestShell::setClipboardText(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (clipboardError_) return std::unexpected(*clipboardError_);
  clipboard_.emplace_back(text);
  appendLine("clipboard.txt", text);
  return {};
}

Result<std::optional<fs::path>> TestShell::saveFileDialog(SaveDialog const& d) {
  std::lock_guard lock(mutex_);
  saveRequests_.push_back(d);
  appendLine("dialogs.txt", util::toJson(json::object{
                                {"kind", "save"}, {"proposedName", d.proposedName}, {"filter", filterJson(d.filter)}}));
  auto answer = nextAnswer();
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return std::optional<fs::path>();
  if (!(*answer)->save) return std::unexpected(std::string("test shell: an open answer for a save dialog"));
  return (*answer)->savePath;
}

Result<std::vector<fs::path>> TestShell::openFilesDialog(OpenDialog const& d) {
  std::lock_guard lock(mutex_);
  openRequests_.push_back(d);
  appendLine("dialogs.txt", util::toJson(json::object{{"kind", "open"},
                                                      {"title", d.title},
                                                      {"multiple", d.multiple},
                                                      {"filter", filterJson(d.filter)}}));
  auto answer = nextAnswer();
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return std::vector<fs::path>();
  if ((*answer)->save) return std::unexpected(std::string("test shell: a save answer for an open dialog"));
  auto paths = std::move((*answer)->openPaths);
  if (!d.multiple && paths.size() > 1) paths.resize(1);
  return paths;
}

Result<void> TestShell::openUrl(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (openUrlError_) return std::unexpected(*openUrlError_);
  opened_.emplace_back(url);
  appendLine("opened.txt", url);
  return {};
}

bool TestShell::hasUrlSchemeHandler(std::string_view scheme) {
  std::lock_guard lock(mutex_);
  if (schemes_.contains(scheme)) return true;
  if (!folder_) return false;
  std::ifstream in(*folder_ / "schemes.txt");
  for (std::string line; std::getline(in, line);)
    if (line == scheme) return true;
  return false;
}

Result<int> TestShell::runWindow(WindowSpec const& spec) {
  std::unique_lock lock(mutex_);
  spec_ = spec;
  running_ = true;
  if (folder_) {
    json::object w{{"title", spec.title},
                   {"url", spec.url},
                   {"browserDataDir", spec.browserDataDir.string()},
                   {"developerExtras", spec.developerExtras},
                   {"muted", spec.muted}};
    if (spec.inspectorPort) w["inspectorPort"] = *spec.inspectorPort;
    else w["inspectorPort"] = nullptr;
    if (auto r = util::writeJsonAtomic(*folder_ / "window.json", w); !r) {
      running_ = false;
      return std::unexpected(r.error());
    }
  }
  auto closeFileSeen = [&] {
    std::error_code ec;
    return folder_ && fs::exists(*folder_ / "close", ec);
  };
  while (pendingCloses_ == 0 && !closeFileSeen()) {
    if (folder_) changed_.wait_for(lock, kClosePoll);
    else changed_.wait(lock);
  }
  if (pendingCloses_ > 0) {
    --pendingCloses_;
  } else {
    std::error_code ec;
    fs::remove(*folder_ / "close", ec);  // the folder can serve the next run
  }
  running_ = false;
  return 0;
}

}  // namespace peldra::platform
