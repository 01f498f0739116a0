#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/util.h"

namespace peldra::util {

namespace {

Error osError(int code) { return std::system_category().message(code); }

// Closes on every path; the explicit close() reports the error a deferred
// write-back can only surface there.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int close() {
    int const r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t const n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> writeAndSync(std::filesystem::path const& tmp, std::string_view bytes) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(osError(errno));
  if (auto r = writeAll(fd.get(), bytes); !r) return r;
  if (::fsync(fd.get()) != 0) return std::unexpected(osError(errno));
  if (fd.close() != 0) return std::unexpected(osError(errno));
  return {};
}

// Makes the rename itself durable. The new file is already in place by now, so
// a folder that cannot be synced (some file systems refuse) is not a failure.
void syncFolder(std::filesystem::path const& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::optional<std::string> readAll(std::filesystem::path const& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    ssize_t const n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // includes EISDIR for a folder
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

json::value readJsonOrNull(std::filesystem::path const& file) {
  auto const text = readAll(file);
  if (!text) return nullptr;
  auto v = parseJson(*text);
  return v ? std::move(*v) : json::value(nullptr);
}

Result<void> writeFileAtomic(std::filesystem::path const& file, std::string_view bytes) {
  auto tmp = file;
  tmp.replace_extension(".tmp");
  if (tmp == file) return std::unexpected(osError(EINVAL));  // "x.tmp" would be its own temporary
  if (auto r = writeAndSync(tmp, bytes); !r) return r;
  if (::rename(tmp.c_str(), file.c_str()) != 0) return std::unexpected(osError(errno));
  syncFolder(file.parent_path());
  return {};
}

Result<void> writeJsonAtomic(std::filesystem::path const& file, json::value const& v) {
  return writeFileAtomic(file, toJson(v));
}

}  // namespace peldra::util
