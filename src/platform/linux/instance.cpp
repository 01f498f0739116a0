#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace peldra::platform {

namespace {

// Lock names may carry Windows-style prefixes ("Local\..."); keep a safe file name.
std::string fileNameFor(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '_';
    out += safe ? c : '_';
  }
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  return out;
}

// The per-session runtime folder is private to the user; the shared temp folder
// is not, so there the user id goes into the name.
fs::path lockFile(std::string_view name) {
  if (char const* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt == '/')
    return fs::path(rt) / (fileNameFor(name) + ".lock");
  return tempDir() / (fileNameFor(name) + "-" + std::to_string(getuid()) + ".lock");
}

}  // namespace

InstanceLock acquireInstanceLock(std::string_view name) {
  fs::path file = lockFile(name);
  // O_NOFOLLOW: in a shared temp folder a planted link must not redirect the open.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::failed;
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? InstanceLock::alreadyRunning : InstanceLock::failed;
  }
  // The descriptor is deliberately never closed: the lock lasts as long as the process.
  return InstanceLock::acquired;
}

}  // namespace peldra::platform
