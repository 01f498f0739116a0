// The rules every studio window backend shares; see window.h.
#include "platform/window.h"

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

namespace peldra::platform {

namespace {

// 128 random bits in hex and a separator: the page's messages start with it.
std::string newTag() {
  std::random_device random;  // the system's random source
  static constexpr char hex[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) tag += hex[word & 0xF];
  }
  return tag + ":";
}

struct Labels {
  char const* saveTitle;
  char const* openTitle;
  char const* save;
  char const* open;
  char const* cancel;
};

Labels const& labelsFor(Language l) {
  static constexpr Labels romanian{"Salvează fișierul", "Deschide fișiere", "Salvează", "Deschide", "Anulează"};
  static constexpr Labels russian{"Сохранить файл", "Открыть файлы", "Сохранить", "Открыть", "Отмена"};
  return l == Language::russian ? russian : romanian;
}

bool isFolder(fs::path const& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

Language languageOf(std::string_view code) { return code == "ru" ? Language::russian : Language::romanian; }

std::optional<WindowEvent> windowMessage(std::string_view pageUrl, std::string_view studioUrl,
                                         std::string_view text) {
  if (studioUrl.empty() || pageUrl != studioUrl) return std::nullopt;
  if (text == "window:move") return WindowEvent::drag;
  if (text == "window:minimize") return WindowEvent::minimize;
  if (text == "window:close") return WindowEvent::close;
  return std::nullopt;
}

std::string ipcScript(std::string_view channel, std::string_view tag) {
  std::string s = "(() => {\n  const handler = ";
  s.append(channel);
  s += ";\n  const tag = \"";
  s.append(tag);
  s +=
      "\";\n"
      "  const ipc = Object.freeze({ postMessage(text) {\n"
      "    if (typeof text === \"string\") handler.postMessage(tag + text);\n"
      "  } });\n"
      "  Object.defineProperty(window, \"ipc\", { value: ipc });\n"
      "})();\n";
  return s;
}

Shell::~Shell() = default;

template <class T>
T Shell::call(std::function<void(Reply<T>)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  Reply<T> done = [promise](T value) { promise->set_value(std::move(value)); };
  if (isWindowThread_impl()) {
    start(done);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) pump_impl();
  } else {
    dispatch_impl([start = std::move(start), done] { start(done); });
  }
  return future.get();
}

// ---- Desktop services ---------------------------------------------------------

void Shell::fatalMessage(std::string_view text) {
  std::string owned(text);
  call<bool>([this, owned](Reply<bool> done) { fatalMessage_impl(owned, [done] { done(true); }); });
}

void Shell::post(WindowEvent event) {
  dispatch_impl([this, event] { deliver(event); });
}

Result<void> Shell::setClipboardText(std::string_view text) {
  std::string owned(text);
  return call<Result<void>>([this, owned](Reply<Result<void>> done) { clipboard_impl(owned, std::move(done)); });
}

Result<std::optional<fs::path>> Shell::saveFileDialog(SaveDialog const& d) {
  using R = Result<std::optional<fs::path>>;
  return call<R>([this, d](Reply<R> done) {
    DialogStart const start = dialogStart(d.folder, d.language, true, {});
    saveDialog_impl(d, start, [this, kind = d.folder, done](R chosen) {
      if (chosen && *chosen) remember(kind, **chosen);
      done(std::move(chosen));
    });
  });
}

Result<std::vector<fs::path>> Shell::openFilesDialog(OpenDialog const& d) {
  using R = Result<std::vector<fs::path>>;
  return call<R>([this, d](Reply<R> done) {
    DialogStart const start = dialogStart(d.folder, d.language, false, d.title);
    openDialog_impl(d, start, [this, kind = d.folder, done](R picked) {
      if (picked && !picked->empty()) remember(kind, picked->front());
      done(std::move(picked));
    });
  });
}

Result<void> Shell::openUrl(std::string_view url) {
  std::string owned(url);
  return call<Result<void>>([this, owned](Reply<Result<void>> done) { openUrl_impl(owned, std::move(done)); });
}

bool Shell::hasUrlSchemeHandler(std::string_view scheme) {
  std::string owned(scheme);
  return call<bool>([this, owned](Reply<bool> done) { hasUrlScheme_impl(owned, std::move(done)); });
}

DialogStart Shell::dialogStart(FolderKind kind, std::optional<Language> language, bool save, std::string title) {
  std::optional<fs::path> lastOfKind, lastAny;
  Language lang;
  {
    std::lock_guard lock(mutex_);
    if (language) language_ = *language;
    lang = language_;
    if (auto it = lastFolders_.find(kind); it != lastFolders_.end()) lastOfKind = it->second;
    lastAny = lastFolder_;
  }
  Labels const& l = labelsFor(lang);
  DialogStart start{
      .title = title.empty() ? (save ? l.saveTitle : l.openTitle) : std::move(title),
      .acceptLabel = save ? l.save : l.open,
      .cancelLabel = l.cancel,
      .folder = std::nullopt,
  };
  // Where the streamer just was beats the desktop's default; a folder gone
  // since is skipped.
  if (lastOfKind && isFolder(*lastOfKind)) start.folder = lastOfKind;
  else if (auto known = knownFolder_impl(kind); known && isFolder(*known)) start.folder = known;
  else if (lastAny && isFolder(*lastAny)) start.folder = lastAny;
  return start;
}

void Shell::remember(FolderKind kind, fs::path const& picked) {
  fs::path folder = picked.parent_path();
  if (folder.empty()) return;
  std::lock_guard lock(mutex_);
  lastFolders_[kind] = folder;
  lastFolder_ = std::move(folder);
}

// ---- The window -----------------------------------------------------------------

Result<int> Shell::runWindow(WindowSpec const& spec) {
  if (!isWindowThread_impl())
    return std::unexpected(std::string("the window runs only on the thread that opened the display"));
  std::string tag = newTag();
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(closePending_, false)) return 0;  // closed before it was ever shown
    studioUrl_ = spec.url;
    tag_ = tag;
  }
  if (auto created = createWindow_impl(spec); !created) return std::unexpected(created.error());
  injectScript_impl(ipcScript(messageChannel_impl(), tag));
  loadUrl_impl(spec.url);
  showWindow_impl();  // only now, with the browser in place

  bool closed;
  {
    std::lock_guard lock(mutex_);
    closed = std::exchange(closePending_, false);
    looping_ = !closed;
  }
  if (!closed) runLoop_impl();
  {
    std::lock_guard lock(mutex_);
    looping_ = false;
    tag_.clear();
  }
  destroyWindow_impl();
  return 0;
}

void Shell::deliver(WindowEvent event) {
  // The backend hears of the event before a close ends the loop, so whoever
  // waits for the loop to end finds the event already handled.
  windowEvent_impl(event);
  if (event == WindowEvent::close) {
    bool looping;
    {
      std::lock_guard lock(mutex_);
      looping = looping_;
      if (!looping) closePending_ = true;
    }
    if (looping) quitLoop_impl();
  }
}

void Shell::pageMessage(std::string_view pageUrl, std::string_view raw) {
  std::string studioUrl;
  {
    std::lock_guard lock(mutex_);
    if (tag_.empty() || !raw.starts_with(tag_)) return;
    raw.remove_prefix(tag_.size());
    studioUrl = studioUrl_;
  }
  if (auto event = windowMessage(pageUrl, studioUrl, raw)) deliver(*event);
}

bool Shell::allowsNavigation(std::string_view url) const {
  std::lock_guard lock(mutex_);
  return !studioUrl_.empty() && url == studioUrl_;
}

std::string Shell::ipcTag() const {
  std::lock_guard lock(mutex_);
  return tag_;
}

}  // namespace peldra::platform
