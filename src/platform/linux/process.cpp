#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"

extern char** environ;

namespace peldra::platform {

namespace {

// Spawn attributes and file actions, freed with the object.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup(bool newSession) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // Our own signal handling (an ignored SIGPIPE, blocked signals) must not
    // reach the child's program.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(SpawnSetup const&) = delete;
  SpawnSetup& operator=(SpawnSetup const&) = delete;

  // Descriptors that lack close-on-exec (sockets of other libraries, say) must
  // not leak into the child: a long-lived child would keep our port bound.
  void closeTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
};

std::vector<char*> cArgv(std::vector<std::string> const& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (auto const& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t waitpidRetry(pid_t pid, int* status, int flags) {
  pid_t r;
  do r = ::waitpid(pid, status, flags);
  while (r < 0 && errno == EINTR);
  return r;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<void> spawnDetached(std::vector<std::string> const& argv) { return spawnDetached(argv, {}); }

Result<void> spawnDetached(std::vector<std::string> const& argv, std::vector<std::string> const& extraEnvironment) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::string("empty command"));
  // Our environment with the extra entries in place of any of the same name;
  // built before the fork, where allocation is still allowed.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string_view const entry(*e);
    std::string_view const name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (auto const& extra : extraEnvironment)
      if (extra.starts_with(name)) replaced = true;
    if (!replaced) environment.emplace_back(entry);
  }
  for (auto const& extra : extraEnvironment) environment.push_back(extra);
  auto envp = cArgv(environment);
  SpawnSetup setup(/*newSession=*/true);
  // Nobody reads a detached program's output, and a program that outlives us
  // must not keep a pipe that our own reader waits on open.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  setup.closeTheRest();
  auto args = cArgv(argv);

  // Double fork: the short-lived middle process starts the program and exits,
  // so the program is adopted by init and never becomes our zombie. Only
  // async-signal-safe work happens between fork and _exit; posix_spawnp's own
  // exec failure comes back as the middle process's exit status.
  pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(errorText(errno));
  if (middle == 0) {
    pid_t child;
    int rc = ::posix_spawnp(&child, args[0], &setup.actions, &setup.attr, args.data(), envp.data());
    ::_exit(rc == 0 ? 0 : (rc & 0xff ? rc & 0xff : 1));
  }
  int status = 0;
  if (waitpidRetry(middle, &status, 0) < 0) {
    // With SIGCHLD ignored the status is gone; the start itself went ahead.
    if (errno == ECHILD) return {};
    return std::unexpected(errorText(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(errorText(WEXITSTATUS(status)));
  return std::unexpected(std::string("spawn failed"));
}

Result<ChildProcess> spawnPiped(std::vector<std::string> const& argv) { return spawnPiped(argv, PipedOptions{}); }

Result<ChildProcess> spawnPiped(std::vector<std::string> const& argv, PipedOptions const& options) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::string("empty command"));
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errorText(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(errorText(e));
  }
  SpawnSetup setup(/*newSession=*/false);
  posix_spawn_file_actions_adddup2(&setup.actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
  if (options.discardStderr) posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // Kept alive until the spawn below has run.
  std::string const folder = options.workingFolder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  setup.closeTheRest();
  auto args = cArgv(argv);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  ::close(in[0]);
  ::close(out[1]);
  // Every call waits in poll(2) with its own deadline, never in read or write.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(errorText(rc));
  }
  return ChildProcess(pid, in[1], out[0]);
}

// ---- ChildProcess ---------------------------------------------------------------

ChildProcess::~ChildProcess() {
  closeFds();
  kill();
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      buffer_(std::move(o.buffer_)),
      ended_(std::exchange(o.ended_, false)),
      exitCode_(std::exchange(o.exitCode_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    closeFds();
    kill();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    buffer_ = std::move(o.buffer_);
    ended_ = std::exchange(o.ended_, false);
    exitCode_ = std::exchange(o.exitCode_, std::nullopt);
  }
  return *this;
}

void ChildProcess::closeFds() {
  closeStdin();
  if (out_ >= 0) ::close(std::exchange(out_, -1));
}

void ChildProcess::closeStdin() {
  if (in_ >= 0) ::close(std::exchange(in_, -1));
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds to poll(2) with, -1 for no limit.
int pollWait(Clock::time_point deadline, bool unlimited) {
  if (unlimited) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits for `events` on fd; false once the deadline has passed.
bool awaitReady(int fd, short events, Clock::time_point deadline, bool unlimited) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, pollWait(deadline, unlimited));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the next call reports the error
  }
}

// A write to a pipe whose reader has gone raises SIGPIPE: it is blocked for
// the call, and a SIGPIPE the call raised is taken off the thread again.
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoBrokenPipeSignal() {
    if (brokePipe && !wasPending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec zero{0, 0};
      while (::sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoBrokenPipeSignal(NoBrokenPipeSignal const&) = delete;
  NoBrokenPipeSignal& operator=(NoBrokenPipeSignal const&) = delete;
  bool brokePipe = false;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

constexpr std::size_t readChunkBytes = 64 * 1024;

}  // namespace

Result<void> ChildProcess::write(std::string_view bytes, Millis limit) {
  if (in_ < 0) return std::unexpected(errorText(EPIPE));
  bool const unlimited = limit < Millis::zero();
  auto const deadline = Clock::now() + (unlimited ? Millis::zero() : limit);
  NoBrokenPipeSignal guard;
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!awaitReady(in_, POLLOUT, deadline, unlimited)) return std::unexpected(std::string(timedOut));
      continue;
    }
    guard.brokePipe = errno == EPIPE;
    return std::unexpected(errorText(errno));
  }
  return {};
}

Result<void> ChildProcess::writeLine(std::string_view line, Millis limit) {
  std::string l;
  l.reserve(line.size() + 1);
  l.append(line).push_back('\n');
  return write(l, limit);
}

Result<bool> ChildProcess::fill(Clock::time_point deadline, bool unlimited) {
  if (ended_ || out_ < 0) return false;
  for (;;) {
    char chunk[readChunkBytes];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      ended_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(errorText(errno));
    if (!awaitReady(out_, POLLIN, deadline, unlimited)) return std::unexpected(std::string(timedOut));
  }
}

Result<std::optional<std::string>> ChildProcess::readLine(Millis limit, std::size_t maxBytes) {
  bool const unlimited = limit < Millis::zero();
  auto const deadline = Clock::now() + (unlimited ? Millis::zero() : limit);
  for (std::size_t searched = 0;;) {
    if (auto nl = buffer_.find('\n', searched); nl != std::string::npos) {
      if (nl > maxBytes) return std::unexpected(std::string("line too long"));
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    searched = buffer_.size();
    if (buffer_.size() > maxBytes) return std::unexpected(std::string("line too long"));
    auto more = fill(deadline, unlimited);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      if (buffer_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
  }
}

Result<std::string> ChildProcess::readSome(Millis limit) {
  bool const unlimited = limit < Millis::zero();
  if (buffer_.empty()) {
    auto more = fill(Clock::now() + (unlimited ? Millis::zero() : limit), unlimited);
    if (!more) return std::unexpected(more.error());
  }
  return std::exchange(buffer_, {});
}

Result<std::string> ChildProcess::readAll(Millis limit) {
  bool const unlimited = limit < Millis::zero();
  auto const deadline = Clock::now() + (unlimited ? Millis::zero() : limit);
  for (;;) {
    auto more = fill(deadline, unlimited);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::exchange(buffer_, {});
  }
}

std::optional<int> ChildProcess::wait(int timeoutMs) {
  if (exitCode_ || pid_ <= 0) return exitCode_;
  int status = 0;
  auto reapNow = [&]() -> bool {
    pid_t r = waitpidRetry(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitCode_ = exitCodeOf(status);
      return true;
    }
    if (r < 0) {  // not our child any more (reaped elsewhere)
      exitCode_ = -1;
      return true;
    }
    return false;
  };
  if (reapNow()) return exitCode_;
  if (timeoutMs < 0) {
    if (waitpidRetry(pid_, &status, 0) == pid_) exitCode_ = exitCodeOf(status);
    else exitCode_ = -1;
    return exitCode_;
  }

  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
  // A pidfd becomes readable when the child exits, so the wait needs no polling.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left < 0) left = 0;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
    }
    if (reapNow() || clock::now() >= deadline) break;
  }
  if (pidfd >= 0) ::close(pidfd);
  return exitCode_;
}

void ChildProcess::kill() {
  if (exitCode_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  exitCode_ = waitpidRetry(pid_, &status, 0) == pid_ ? exitCodeOf(status) : -1;
}

}  // namespace peldra::platform

namespace peldra::platform {

Result<ProcessWait> waitForProcessEnd(int pid, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when the process has ended, whoever its parent is.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    if (errno == ESRCH) return ProcessWait::notFound;
    return std::unexpected(errorText(errno));
  }
  auto const deadline = Clock::now() + limit;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, pollWait(deadline, false));
    if (r > 0) {
      ::close(fd);
      return ProcessWait::ended;
    }
    if (r == 0) {
      ::close(fd);
      return ProcessWait::timedOut;
    }
    if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return std::unexpected(errorText(e));
    }
  }
}

Result<void> startProgramFile(File const& program, fs::path const& file) {
  if (program.native() < 0) return std::unexpected(std::string("closed"));
  std::string const folder = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
  std::string const name = file.filename().string();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(errorText(errno));
  // The program's exec error comes back through this pipe; end of file
  // without a word means it started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(dir);
    return std::unexpected(errorText(e));
  }
  char* const argv[] = {const_cast<char*>(name.c_str()), nullptr};

  // Double fork as in spawnDetached; between fork and exec only
  // async-signal-safe calls.
  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(dir);
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(errorText(e));
  }
  if (middle == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int e = 0;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    if (::fchdir(dir) != 0) e = errno;
    // Every other descriptor closes at exec; the program's own stays open,
    // without close-on-exec, because a script's interpreter reads it again
    // through /dev/fd.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    int self = ::fcntl(program.native(), F_DUPFD, 3);
    if (e == 0 && self < 0) e = errno;
    if (e == 0) {
      ::syscall(SYS_execveat, self, "", argv, environ, AT_EMPTY_PATH);
      e = errno;
    }
    [[maybe_unused]] auto ignored = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(dir);
  ::close(report[1]);
  int status = 0;
  (void)waitpidRetry(middle, &status, 0);
  int e = 0;
  ssize_t n;
  do n = ::read(report[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) return std::unexpected(errorText(e));
  return {};
}

}  // namespace peldra::platform
