// The operating-system layer. Free functions cover what needs no display;
// Shell (platform/window.h) is the window thread's host: the event loop, the
// studio window and the desktop services that must run on that thread, with
// the window's rules shared by every backend. One backend per OS is chosen by
// the build (platform/gtk for Linux); platform/test holds a scripted Shell for
// tests and headless runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace peldra::platform {

// fs and Result come with platform/window.h.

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
// close-on-exec in this process, so other children never hold them). Writing to
// stdinFd after the child has gone raises SIGPIPE unless the process ignores it.
// The destructor closes the pipes and, when the child still runs, kills and reaps
// it, so no child outlives its owner and none is left a zombie.
class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  [[nodiscard]] int stdinFd() const { return in_; }
  [[nodiscard]] int stdoutFd() const { return out_; }
  [[nodiscard]] int pid() const { return pid_; }
  void closeStdin();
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
  int pid_ = -1, in_ = -1, out_ = -1;
  std::optional<int> exitCode_;  // set once reaped
};
[[nodiscard]] Result<ChildProcess> spawnPiped(std::vector<std::string> const& argv);

// The Linux desktop shell (GTK 3 + WebKitGTK). Error when no display can be opened.
[[nodiscard]] Result<std::unique_ptr<Shell>> makeDesktopShell();

}  // namespace peldra::platform
