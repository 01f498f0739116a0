// The operating-system layer. Free functions cover what needs no display;
// Shell is the window thread's host: the event loop, the studio window and the
// desktop services that must run on that thread. One implementation per OS is
// chosen by the build (platform/gtk for Linux); platform/test holds a scripted
// Shell for tests and headless runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peldra::platform {

namespace fs = std::filesystem;
template <class T>
using Result = std::expected<T, std::string>;

// ---- Folders ------------------------------------------------------------------

// Roaming settings folder: $XDG_CONFIG_HOME, else ~/.config. Error when neither
// can be found (the text is shown in the fatal message box).
[[nodiscard]] Result<fs::path> roamingDataDir();
// Local data folder: $XDG_DATA_HOME, else ~/.local/share.
[[nodiscard]] Result<fs::path> localDataDir();
[[nodiscard]] fs::path tempDir();
// Folder of the running executable ("." when it cannot be found).
[[nodiscard]] fs::path executableDir();

// ---- Single instance -------------------------------------------------------------

enum class InstanceLock { acquired, alreadyRunning, failed };
// Holds a per-user-session lock named `name` for the life of the process.
[[nodiscard]] InstanceLock acquireInstanceLock(std::string_view name);

// ---- Processes -------------------------------------------------------------------

// Starts a program without waiting for it; argv[0] is looked up on PATH. It runs
// in a session of its own with its standard streams on /dev/null, and is never
// our child, so nothing needs to reap it.
[[nodiscard]] Result<void> spawnDetached(std::vector<std::string> const& argv);

// A child process with pipes to its standard input and output (both ends are
// close-on-exec in this process, so other children never hold them), spoken
// to in bytes and lines, each call within a deadline. One thread may write
// while another reads. Writing after the child has gone is an error, never a
// signal. The destructor closes the pipes and, when the child still runs,
// kills and reaps it, so no child outlives its owner and none is left a zombie.
class ChildProcess {
 public:
  using Millis = std::chrono::milliseconds;
  static constexpr Millis noLimit{-1};
  // The error text of a call whose deadline passed.
  static constexpr std::string_view timedOut = "timeout";

  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  [[nodiscard]] int pid() const { return pid_; }

  // All of `bytes` to its standard input.
  [[nodiscard]] Result<void> write(std::string_view bytes, Millis limit);
  // `line` and a line feed.
  [[nodiscard]] Result<void> writeLine(std::string_view line, Millis limit);
  // End of input for the child.
  void closeStdin();
  [[nodiscard]] bool stdinOpen() const { return in_ >= 0; }

  // The next line of its output, without the line feed; nullopt at the end of
  // the output (a last line without a feed still comes first). On a time-out
  // what has arrived is kept for the next call; a line longer than maxBytes
  // is an error.
  [[nodiscard]] Result<std::optional<std::string>> readLine(Millis limit, std::size_t maxBytes = 1 << 20);
  // What arrives next (at most 64 KiB); "" at the end of the output.
  [[nodiscard]] Result<std::string> readSome(Millis limit);
  // Everything up to the end of its output.
  [[nodiscard]] Result<std::string> readAll(Millis limit);

  // Waits up to timeoutMs (negative: no limit) for the exit; the exit code
  // (128 + signal number when a signal ended it), or nullopt on time-out.
  // Once it has exited, every later call returns the same code at once.
  std::optional<int> wait(int timeoutMs);
  // SIGKILL, then reaps; a no-op once it has exited.
  void kill();

 private:
  friend Result<ChildProcess> spawnPiped(std::vector<std::string> const&);
  ChildProcess(int pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  void closeFds();
  // Reads once into buffer_ when the output is readable by `deadline`; false at its end.
  Result<bool> fill(std::chrono::steady_clock::time_point deadline, bool unlimited);
  int pid_ = -1, in_ = -1, out_ = -1;
  std::string buffer_;  // output read but not yet handed out
  bool ended_ = false;  // the output has reached its end
  std::optional<int> exitCode_;  // set once reaped
};
[[nodiscard]] Result<ChildProcess> spawnPiped(std::vector<std::string> const& argv);

// ---- Window thread host ---------------------------------------------------------

enum class WindowEvent : int { close = 0, minimize = 1, drag = 2 };

struct FileFilter {
  std::string name;                     // "CSV"
  std::vector<std::string> extensions;  // {"csv"}, without dots
};

struct SaveDialog {
  std::string proposedName;  // "PELDRA.csv"
  FileFilter filter;
};

struct OpenDialog {
  std::string title;  // "Importă fișiere"
  FileFilter filter;
  bool multiple = true;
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

class Shell {
 public:
  virtual ~Shell() = default;

  // Shown by a failed start-up: a dialog titled "PELDRA" (standard error when
  // there is no display). Any thread.
  virtual void fatalMessage(std::string_view text) = 0;

  // Any thread: hands the event to the window thread and wakes its loop.
  virtual void post(WindowEvent event) = 0;

  // Desktop services. Any thread except the window thread: each runs on the
  // window thread while the caller waits, so the window stays responsive.
  [[nodiscard]] virtual Result<void> setClipboardText(std::string_view text) = 0;
  // nullopt when cancelled.
  [[nodiscard]] virtual Result<std::optional<fs::path>> saveFileDialog(SaveDialog const& d) = 0;
  // Empty when cancelled.
  [[nodiscard]] virtual Result<std::vector<fs::path>> openFilesDialog(OpenDialog const& d) = 0;
  [[nodiscard]] virtual Result<void> openUrl(std::string_view url) = 0;
  [[nodiscard]] virtual bool hasUrlSchemeHandler(std::string_view scheme) = 0;

  // Window thread only. Creates the studio window and its browser, shows it,
  // and runs the event loop until WindowEvent::close or a close request from
  // the system. Returns the exit code (0 after a normal close).
  [[nodiscard]] virtual Result<int> runWindow(WindowSpec const& spec) = 0;
};

// The Linux desktop shell (GTK 3 + WebKitGTK). Error when no display can be opened.
[[nodiscard]] Result<std::unique_ptr<Shell>> makeDesktopShell();

}  // namespace peldra::platform
