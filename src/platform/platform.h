// The operating-system layer. Free functions cover what needs no display;
// Shell (platform/window.h) is the window thread's host: the event loop, the
// studio window and the desktop services that must run on that thread, with
// the window's rules shared by every backend. One backend per OS is chosen by
// the build (platform/gtk for Linux); platform/test holds a scripted Shell for
// tests and headless runs.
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

#include "platform/window.h"

namespace peldra::platform {

class File;  // platform/files.h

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
// The same with "NAME=value" entries added to (or replacing those of) our own
// environment, for that program only.
[[nodiscard]] Result<void> spawnDetached(std::vector<std::string> const& argv,
                                         std::vector<std::string> const& extraEnvironment);

// The running program's own file; error when the system cannot say.
[[nodiscard]] Result<fs::path> executablePath();
[[nodiscard]] int currentProcessId();

// Waits up to `limit` for another process (not necessarily our child) to end.
enum class ProcessWait { ended, notFound, timedOut };
[[nodiscard]] Result<ProcessWait> waitForProcessEnd(int pid, std::chrono::milliseconds limit);

// Starts the program held open in `program` (see openFileDenyingWriters) with
// no arguments, detached like spawnDetached, in the folder of `file` (its
// name, shown as the program's name). The program is started from the open
// file itself, never looked up by name again, so what runs is what was read.
[[nodiscard]] Result<void> startProgramFile(File const& program, fs::path const& file);

// How spawnPiped starts a child.
struct PipedOptions {
  // The child's working folder; empty: ours. A relative argv[0] would be
  // looked up from there, so pass an absolute one with a folder.
  fs::path workingFolder;
  // Standard error to /dev/null instead of ours.
  bool discardStderr = false;
};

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
  friend Result<ChildProcess> spawnPiped(std::vector<std::string> const&, PipedOptions const&);
  ChildProcess(int pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  void closeFds();
  // Reads once into buffer_ when the output is readable by `deadline`; false at its end.
  Result<bool> fill(std::chrono::steady_clock::time_point deadline, bool unlimited);
  int pid_ = -1, in_ = -1, out_ = -1;
  std::string buffer_;  // output read but not yet handed out
  bool ended_ = false;  // the output has reached its end
  std::optional<int> exitCode_;  // set once reaped
};
[[nodiscard]] Result<ChildProcess> spawnPiped(std::vector<std::string> const& argv, PipedOptions const& options);
[[nodiscard]] Result<ChildProcess> spawnPiped(std::vector<std::string> const& argv);

// The part of the video `in` from `start` to `end` seconds, re-encoded to WebM
// in the new file `out` by the cutter program `cutter` (peldra-cut), within
// `limit`. On any failure `out` is removed, so only whole cuts remain.
[[nodiscard]] Result<void> cutVideo(fs::path const& cutter, fs::path const& in, fs::path const& out, double start,
                                    double end, std::chrono::milliseconds limit);

// The Linux desktop shell (GTK 3 + WebKitGTK). Error when no display can be opened.
[[nodiscard]] Result<std::unique_ptr<Shell>> makeDesktopShell();

}  // namespace peldra::platform
