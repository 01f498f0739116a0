#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"

extern char** environ;

namespace peldra::platform {

namespace {

std::string errorText(int code) { return std::system_category().message(code); }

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

Result<void> spawnDetached(std::vector<std::string> const& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::string("empty command"));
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
    int rc = ::posix_spawnp(&child, args[0], &setup.actions, &setup.attr, args.data(), environ);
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

Result<ChildProcess> spawnPiped(std::vector<std::string> const& argv) {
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
  setup.closeTheRest();
  auto args = cArgv(argv);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  ::close(in[0]);
  ::close(out[1]);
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
      exitCode_(std::exchange(o.exitCode_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    closeFds();
    kill();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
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
