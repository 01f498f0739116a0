#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"

namespace peldra::platform {

namespace {

constexpr mode_t newFileMode = 0644;
constexpr std::size_t readChunk = 64 * 1024;

int openFlags(OpenFor how) {
  switch (how) {
    case OpenFor::read:
      return O_RDONLY | O_NOCTTY;
    case OpenFor::readNoFollow:
      return O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    case OpenFor::replace:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenFor::createNew:
      break;
  }
  return O_WRONLY | O_CREAT | O_EXCL;
}

std::unexpected<std::string> lastError() { return std::unexpected(lastErrorText()); }

}  // namespace

std::optional<FileStamp> stampOf(std::filesystem::path const& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // The change time (not only the modification time) moves with any write or rename over the name.
  return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                   .inode = static_cast<std::uint64_t>(st.st_ino),
                   .size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                   .changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
                   .regular = S_ISREG(st.st_mode)};
}

std::expected<File, std::string> openFile(std::filesystem::path const& file, OpenFor how) {
  int fd = ::open(file.c_str(), openFlags(how) | O_CLOEXEC, newFileMode);
  if (fd < 0) return lastError();
  return File(fd);
}

std::expected<File, std::string> openFileDenyingWriters(std::filesystem::path const& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return lastError();
  File held(fd);
  // A read lease is granted only while no one has the file open for writing,
  // and while it lasts an open for writing elsewhere waits for it (up to
  // /proc/sys/fs/lease-break-time) instead of going ahead.
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return lastError();
  return held;
}

std::expected<void, std::string> makeExecutable(File const& file) {
  if (::fchmod(file.native(), 0700) != 0) return lastError();
  return {};
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

std::expected<FileInfo, std::string> File::info() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return lastError();
  return FileInfo{.regular = S_ISREG(st.st_mode), .size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
}

std::expected<std::size_t, std::string> File::read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lastError();  // includes EISDIR for a folder
  }
}

std::expected<std::size_t, std::string> File::readAt(std::span<char> buf, std::uint64_t offset) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lastError();
  }
}

std::expected<std::string, std::string> File::readAll(std::size_t limit) {
  std::string content;
  // Read to the end rather than trust the size: the file may grow meanwhile.
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (content.size() > limit) return std::unexpected(errorText(EFBIG));
      std::size_t grow = limit - content.size() < readChunk ? limit - content.size() + 1 : readChunk;
      content.resize(content.size() + grow);
    }
    auto n = read(std::span<char>(content.data() + used, content.size() - used));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  if (used > limit) return std::unexpected(errorText(EFBIG));
  content.resize(used);
  return content;
}

std::expected<void, std::string> File::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t const n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> File::sync() {
  if (::fsync(fd_) != 0) return lastError();
  return {};
}

std::expected<void, std::string> File::close() {
  int const r = ::close(std::exchange(fd_, -1));
  if (r != 0) return lastError();
  return {};
}

std::expected<void, std::string> renameDurably(std::filesystem::path const& from, std::filesystem::path const& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return lastError();
  syncFolder(to.parent_path());
  return {};
}

void syncFolder(std::filesystem::path const& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace peldra::platform
