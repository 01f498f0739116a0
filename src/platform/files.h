// Files: opening without following a link, whole reads and writes, flushes to
// disk and durable renames. Errors are the system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace peldra::platform {

enum class OpenFor {
  read,
  // Reading, refusing a link as the last component; a FIFO or device does not
  // stall the open (its type then shows in info()).
  readNoFollow,
  replace,    // writing: created or emptied
  createNew,  // writing: created; an existing file is an error
};

struct FileInfo {
  bool regular = false;
  std::uint64_t size = 0;
};

// An open file, closed with the object.
class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(File const&) = delete;
  File& operator=(File const&) = delete;

  [[nodiscard]] std::expected<FileInfo, std::string> info() const;
  // Up to buf.size() bytes; 0 at the end.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buf);
  [[nodiscard]] std::expected<std::size_t, std::string> readAt(std::span<char> buf, std::uint64_t offset) const;
  // To the end; an error once more than `limit` bytes are there.
  [[nodiscard]] std::expected<std::string, std::string> readAll(
      std::size_t limit = std::numeric_limits<std::size_t>::max());
  [[nodiscard]] std::expected<void, std::string> writeAll(std::string_view bytes);
  // Flushes the content to the disk.
  [[nodiscard]] std::expected<void, std::string> sync();
  // Reports what a deferred write-back can only report here.
  [[nodiscard]] std::expected<void, std::string> close();

  // For the socket layer (sending a file); -1 once closed.
  [[nodiscard]] int native() const { return fd_; }

 private:
  friend std::expected<File, std::string> openFile(std::filesystem::path const&, OpenFor);
  friend std::expected<File, std::string> openFileDenyingWriters(std::filesystem::path const&);
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

[[nodiscard]] std::expected<File, std::string> openFile(std::filesystem::path const& file, OpenFor how);

// Opens for reading while other processes may only read the file: an open for
// writing elsewhere waits until this one is closed, and a file that is already
// open for writing is refused. (Linux: a read lease on a file of our own.)
[[nodiscard]] std::expected<File, std::string> openFileDenyingWriters(std::filesystem::path const& file);

// Lets only its owner read, write and run the file.
[[nodiscard]] std::expected<void, std::string> makeExecutable(File const& file);

// Which file a path names now, and its size and change time, in one call
// (links followed): equal stamps mean the same unchanged file.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t changedNs = 0;
  bool regular = false;
  friend bool operator==(FileStamp const&, FileStamp const&) = default;
};
[[nodiscard]] std::optional<FileStamp> stampOf(std::filesystem::path const& file);

// Renames over the target, then makes the rename itself durable (syncFolder).
[[nodiscard]] std::expected<void, std::string> renameDurably(std::filesystem::path const& from,
                                                             std::filesystem::path const& to);
// Flushes a folder's entries to the disk; a folder that cannot be synced (some
// file systems refuse) is not an error worth reporting.
void syncFolder(std::filesystem::path const& folder);

}  // namespace peldra::platform
