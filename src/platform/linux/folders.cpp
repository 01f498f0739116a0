#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace peldra::platform {

namespace {

// An XDG base folder variable: only absolute paths count (relative ones are to be ignored).
std::optional<fs::path> xdgVariable(char const* name) {
  char const* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// $HOME, else the password database's home folder.
std::optional<fs::path> homeDir() {
  if (char const* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

Result<fs::path> baseDir(char const* variable, fs::path const& underHome) {
  if (auto p = xdgVariable(variable)) return *p;
  if (auto home = homeDir()) return *home / underHome;
  return std::unexpected(std::string("environment variable not found: ") + variable + ", HOME");
}

}  // namespace

Result<fs::path> roamingDataDir() { return baseDir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> localDataDir() { return baseDir("XDG_DATA_HOME", fs::path(".local") / "share"); }

fs::path tempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);  // honours TMPDIR
  if (ec || p.empty()) return "/tmp";
  return p;
}

fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return ".";
  return exe.parent_path();
}

Result<fs::path> executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return exe;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace peldra::platform
