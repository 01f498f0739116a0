#include "test_shell.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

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

json::value startJson(DialogStart const& s) {
  return json::object{{"title", s.title},
                      {"accept", s.acceptLabel},
                      {"cancel", s.cancelLabel},
                      {"folder", s.folder ? json::value(s.folder->string()) : json::value(nullptr)}};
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

void TestShell::setKnownFolder(FolderKind kind, fs::path folder) {
  std::lock_guard lock(mutex_);
  knownFolders_[kind] = std::move(folder);
}

// ---- The page's side -------------------------------------------------------------

void TestShell::postFromPage(std::string_view pageUrl, std::string_view text) {
  postToChannel(pageUrl, ipcTag() + std::string(text));
}

void TestShell::postToChannel(std::string_view pageUrl, std::string_view raw) { pageMessage(pageUrl, raw); }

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
std::vector<DialogStart> TestShell::dialogStarts() const {
  std::lock_guard lock(mutex_);
  return starts_;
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
std::string TestShell::injectedScript() const {
  std::lock_guard lock(mutex_);
  return script_;
}
std::string TestShell::loadedUrl() const {
  std::lock_guard lock(mutex_);
  return loaded_;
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

// ---- Shell hooks -------------------------------------------------------------------

void TestShell::pump_impl() { std::this_thread::yield(); }  // every hook answers at once

void TestShell::fatalMessage_impl(std::string const& text, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    fatal_.push_back(text);
    appendLine("fatal.txt", text);
    std::cerr << "PELDRA: " << text << std::endl;
  }
  done();
}

void TestShell::windowEvent_impl(WindowEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  appendLine("events.txt", eventName(event));
}

void TestShell::clipboard_impl(std::string const& text, Reply<Result<void>> done) {
  Result<void> r;
  {
    std::lock_guard lock(mutex_);
    if (clipboardError_) {
      r = std::unexpected(*clipboardError_);
    } else {
      clipboard_.push_back(text);
      appendLine("clipboard.txt", text);
    }
  }
  done(std::move(r));
}

void TestShell::saveDialog_impl(SaveDialog const& d, DialogStart const& start,
                                Reply<Result<std::optional<fs::path>>> done) {
  Result<std::optional<fs::path>> r = std::optional<fs::path>();
  {
    std::lock_guard lock(mutex_);
    saveRequests_.push_back(d);
    starts_.push_back(start);
    appendLine("dialogs.txt", util::toJson(json::object{{"kind", "save"},
                                                        {"proposedName", d.proposedName},
                                                        {"filter", filterJson(d.filter)},
                                                        {"start", startJson(start)}}));
    auto answer = nextAnswer();
    if (!answer) r = std::unexpected(answer.error());
    else if (*answer && !(*answer)->save) r = std::unexpected(std::string("test shell: an open answer for a save dialog"));
    else if (*answer) r = (*answer)->savePath;
  }
  done(std::move(r));
}

void TestShell::openDialog_impl(OpenDialog const& d, DialogStart const& start,
                                Reply<Result<std::vector<fs::path>>> done) {
  Result<std::vector<fs::path>> r = std::vector<fs::path>();
  {
    std::lock_guard lock(mutex_);
    openRequests_.push_back(d);
    starts_.push_back(start);
    appendLine("dialogs.txt", util::toJson(json::object{{"kind", "open"},
                                                        {"title", d.title},
                                                        {"multiple", d.multiple},
                                                        {"filter", filterJson(d.filter)},
                                                        {"start", startJson(start)}}));
    auto answer = nextAnswer();
    if (!answer) {
      r = std::unexpected(answer.error());
    } else if (*answer && (*answer)->save) {
      r = std::unexpected(std::string("test shell: a save answer for an open dialog"));
    } else if (*answer) {
      auto paths = std::move((*answer)->openPaths);
      if (!d.multiple && paths.size() > 1) paths.resize(1);
      r = std::move(paths);
    }
  }
  done(std::move(r));
}

void TestShell::openUrl_impl(std::string const& url, Reply<Result<void>> done) {
  Result<void> r;
  {
    std::lock_guard lock(mutex_);
    if (openUrlError_) {
      r = std::unexpected(*openUrlError_);
    } else {
      opened_.push_back(url);
      appendLine("opened.txt", url);
    }
  }
  done(std::move(r));
}

void TestShell::hasUrlScheme_impl(std::string const& scheme, Reply<bool> done) {
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    found = schemes_.contains(scheme);
    if (!found && folder_) {
      std::ifstream in(*folder_ / "schemes.txt");
      for (std::string line; !found && std::getline(in, line);) found = line == scheme;
    }
  }
  done(found);
}

std::optional<fs::path> TestShell::knownFolder_impl(FolderKind kind) {
  std::lock_guard lock(mutex_);
  auto it = knownFolders_.find(kind);
  if (it == knownFolders_.end()) return std::nullopt;
  return it->second;
}

Result<void> TestShell::createWindow_impl(WindowSpec const& spec) {
  std::lock_guard lock(mutex_);
  spec_ = spec;
  if (folder_) {
    json::object w{{"title", spec.title},
                   {"url", spec.url},
                   {"browserDataDir", spec.browserDataDir.string()},
                   {"developerExtras", spec.developerExtras},
                   {"muted", spec.muted}};
    if (spec.inspectorPort) w["inspectorPort"] = *spec.inspectorPort;
    else w["inspectorPort"] = nullptr;
    if (auto r = util::writeJsonAtomic(*folder_ / "window.json", w); !r) return std::unexpected(r.error());
  }
  running_ = true;
  return {};
}

void TestShell::injectScript_impl(std::string const& script) {
  std::lock_guard lock(mutex_);
  script_ = script;
}

void TestShell::loadUrl_impl(std::string const& url) {
  std::lock_guard lock(mutex_);
  loaded_ = url;
}

void TestShell::runLoop_impl() {
  std::unique_lock lock(mutex_);
  auto closeFileSeen = [&] {
    std::error_code ec;
    return folder_ && fs::exists(*folder_ / "close", ec);
  };
  while (!quit_ && !closeFileSeen()) {
    if (folder_) changed_.wait_for(lock, kClosePoll);
    else changed_.wait(lock);
  }
  if (!std::exchange(quit_, false)) {
    std::error_code ec;
    fs::remove(*folder_ / "close", ec);  // the folder can serve the next run
  }
}

void TestShell::quitLoop_impl() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
}

void TestShell::destroyWindow_impl() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

}  // namespace peldra::platform
