// Shared test fixtures: a temporary folder sandbox and waiting helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace peldra::test {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;
  [[nodiscard]] fs::path const& path() const { return path_; }
  [[nodiscard]] fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

void writeFile(fs::path const& file, std::string_view bytes);
[[nodiscard]] std::string readFile(fs::path const& file);

// Polls `done` until it holds or the timeout passes; true when it held.
bool waitFor(std::function<bool()> const& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The build tree (for the program binary and ui/) and the source tree.
[[nodiscard]] fs::path buildDir();
[[nodiscard]] fs::path sourceDir();

}  // namespace peldra::test
