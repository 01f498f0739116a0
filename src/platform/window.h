// The window thread's host and the studio window's rules.
//
// Shell carries the rules every desktop backend shares, in its public,
// non-virtual methods: the tagged window.ipc script and its check, navigation
// only to the studio page, no new windows, every desktop call run on the
// window thread while the caller waits, a close that arrives before the loop
// runs, and where file dialogs open and in which language. A backend (GTK +
// WebKitGTK in platform/gtk, the scripted shell in platform/test; a Win32 +
// WebView2 one would be one more folder) fills in only the protected *_impl
// hooks: create the window, run on its thread, inject a script, load a URL,
// run the loop, dialogs, clipboard.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peldra::platform {

namespace fs = std::filesystem;
template <class T>
using Result = std::expected<T, std::string>;

enum class WindowEvent : int { close = 0, minimize = 1, drag = 2 };

// The studio's two languages; Romanian unless a command says "ru".
enum class Language { romanian, russian };
[[nodiscard]] Language languageOf(std::string_view code);

// The desktop folder a file dialog opens in while no folder of its kind was
// used this run.
enum class FolderKind { videos, pictures, documents };

struct FileFilter {
  std::string name;                     // "CSV"
  std::vector<std::string> extensions;  // {"csv"}, without dots
};

struct SaveDialog {
  std::string proposedName;  // "PELDRA.csv"
  FileFilter filter;
  FolderKind folder = FolderKind::documents;
  // nullopt: the language the studio last named.
  std::optional<Language> language = std::nullopt;
};

struct OpenDialog {
  std::string title;  // "Importă fișiere"
  FileFilter filter;
  bool multiple = true;
  FolderKind folder = FolderKind::videos;
  std::optional<Language> language = std::nullopt;
};

// What the shared rules decided for one dialog: its texts in the studio's
// language and the folder it opens in.
struct DialogStart {
  std::string title;
  std::string acceptLabel;
  std::string cancelLabel;
  std::optional<fs::path> folder;  // nullopt: the toolkit's own choice
};

// Logical-pixel rectangle.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowSpec {
  std::string title;           // "PELDRA Studio"
  std::string url;             // the studio page; the only page allowed in the window
  fs::path browserDataDir;     // <data root>/WebView
  bool developerExtras = false;
  std::optional<std::uint16_t> inspectorPort;  // remote inspector on 127.0.0.1
  bool muted = false;
};

// Window size and place inside the work area of the primary monitor.
[[nodiscard]] Rect studioWindowRect(Rect workArea);

// The event a message from the page's ipc.postMessage asks for: "window:move",
// "window:minimize" or "window:close", honoured only when the sending page's
// URL equals the studio page URL exactly. nullopt for anything else.
[[nodiscard]] std::optional<WindowEvent> windowMessage(std::string_view pageUrl,
                                                       std::string_view studioUrl,
                                                       std::string_view text);

// The script injected at document start into the top frame of every page: it
// defines window.ipc, whose postMessage(text) sends tag + text through
// `channel` (the backend's native channel object, one with postMessage). Only
// messages that start with the tag count, so a frame posting to the channel
// directly is ignored.
[[nodiscard]] std::string ipcScript(std::string_view channel, std::string_view tag);

class Shell {
 public:
  virtual ~Shell();
  Shell(Shell const&) = delete;
  Shell& operator=(Shell const&) = delete;

  // Shown by a failed start-up: a dialog titled "PELDRA" (standard error when
  // there is no display). Any thread; returns once it was dismissed.
  void fatalMessage(std::string_view text);

  // Any thread: hands the event to the window thread and wakes its loop. A
  // close that arrives while no loop runs ends the next runWindow at once.
  void post(WindowEvent event);

  // Desktop services. Any thread: each runs on the window thread while the
  // caller waits (on the window thread itself the loop keeps turning), so the
  // window stays responsive.
  [[nodiscard]] Result<void> setClipboardText(std::string_view text);
  // Opens in the folder last used this run for the same kind of file, else the
  // desktop's folder of that kind, else the folder last used by any dialog.
  // nullopt when cancelled.
  [[nodiscard]] Result<std::optional<fs::path>> saveFileDialog(SaveDialog const& d);
  // Empty when cancelled.
  [[nodiscard]] Result<std::vector<fs::path>> openFilesDialog(OpenDialog const& d);
  [[nodiscard]] Result<void> openUrl(std::string_view url);
  [[nodiscard]] bool hasUrlSchemeHandler(std::string_view scheme);

  // Window thread only. Creates the studio window and its browser, injects
  // the ipc script, loads spec.url, shows the window, and runs the event loop
  // until WindowEvent::close or a close request from the system. Returns the
  // exit code (0 after a normal close).
  [[nodiscard]] Result<int> runWindow(WindowSpec const& spec);

 protected:
  Shell() = default;

  template <class T>
  using Reply = std::function<void(T)>;

  // ---- For the backend's handlers (window thread) ----

  // A string the page sent through the native channel from a page at pageUrl.
  void pageMessage(std::string_view pageUrl, std::string_view raw);
  // Whether the window may go to url (only the studio page itself).
  [[nodiscard]] bool allowsNavigation(std::string_view url) const;
  // Every request to open another window is refused.
  [[nodiscard]] static constexpr bool allowsNewWindow() { return false; }
  // The system asks to close the window (Alt+F4, the window manager).
  void systemClose() { deliver(WindowEvent::close); }
  // The tag of the running window's ipc script (empty before runWindow).
  [[nodiscard]] std::string ipcTag() const;

  // ---- Hooks ----

  // True on the window thread.
  [[nodiscard]] virtual bool isWindowThread_impl() const = 0;
  // Any thread: queues fn to run on the window thread and wakes its loop.
  virtual void dispatch_impl(std::function<void()> fn) = 0;
  // Window thread: one turn of the event loop, waiting for work.
  virtual void pump_impl() = 0;

  // The JavaScript expression of the native message channel.
  [[nodiscard]] virtual std::string messageChannel_impl() const = 0;
  // Window thread, in this order, once per runWindow. The window stays hidden
  // until showWindow_impl; the loop runs until quitLoop_impl.
  [[nodiscard]] virtual Result<void> createWindow_impl(WindowSpec const& spec) = 0;
  virtual void injectScript_impl(std::string const& script) = 0;
  virtual void loadUrl_impl(std::string const& url) = 0;
  virtual void showWindow_impl() = 0;
  virtual void runLoop_impl() = 0;
  virtual void destroyWindow_impl() = 0;
  // Window thread: ends the running loop. A backend whose loop may start on
  // another thread than the one that quits it keeps the request until it runs.
  virtual void quitLoop_impl() = 0;
  // Window thread: every posted event, after the shared rules took theirs
  // (close ends the loop); minimize and drag act on the window.
  virtual void windowEvent_impl(WindowEvent event) = 0;

  // Window thread; each answers through done exactly once.
  virtual void fatalMessage_impl(std::string const& text, std::function<void()> done) = 0;
  virtual void clipboard_impl(std::string const& text, Reply<Result<void>> done) = 0;
  virtual void saveDialog_impl(SaveDialog const& d, DialogStart const& start,
                               Reply<Result<std::optional<fs::path>>> done) = 0;
  virtual void openDialog_impl(OpenDialog const& d, DialogStart const& start,
                               Reply<Result<std::vector<fs::path>>> done) = 0;
  virtual void openUrl_impl(std::string const& url, Reply<Result<void>> done) = 0;
  virtual void hasUrlScheme_impl(std::string const& scheme, Reply<bool> done) = 0;
  // Window thread: the desktop's folder of that kind (XDG user folders, Known
  // Folders), if it has one.
  [[nodiscard]] virtual std::optional<fs::path> knownFolder_impl(FolderKind kind) = 0;

 private:
  // Runs start(done) on the window thread and waits for done's value.
  template <class T>
  T call(std::function<void(Reply<T>)> start);
  // Window thread: the shared part of every event.
  void deliver(WindowEvent event);
  // Window thread: texts and folder of a dialog; remembers a named language.
  DialogStart dialogStart(FolderKind kind, std::optional<Language> language, bool save, std::string title);
  void remember(FolderKind kind, fs::path const& picked);

  // Set on the window thread; the scripted shell runs its window on any
  // thread, so all of it is kept under this lock.
  mutable std::mutex mutex_;
  std::string studioUrl_;  // the page the window may show
  std::string tag_;        // the running window's ipc tag
  bool looping_ = false;
  bool closePending_ = false;  // a close arrived while no loop ran
  Language language_ = Language::romanian;  // the one the studio last named
  std::map<FolderKind, fs::path> lastFolders_;
  std::optional<fs::path> lastFolder_;  // of any kind
};

}  // namespace peldra::platform
