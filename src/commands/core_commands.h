// The commands that belong to the core, and the helpers they share with tests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>

#include "commands/table.h"
#include "util/util.h"

namespace peldra::platform {
class Shell;
}

namespace peldra::commands {

// The overlay views a broadcasting program can load.
inline constexpr std::array<std::string_view, 9> overlayViews = {
    "all", "top", "pk", "goal", "game", "alerts", "battle", "mascot", "audience"};

// The clipboard can be held by another program for a moment.
inline constexpr int clipboardAttempts = 11;
inline constexpr std::chrono::milliseconds clipboardRetryDelay{5};

// The reply of `installUpdate` must reach the page before the window goes.
inline constexpr std::chrono::milliseconds exitDelay{250};

// Posts WindowEvent::close from a thread of its own after `delay`.
void closeWindowAfter(platform::Shell& shell, std::chrono::milliseconds delay = exitDelay);

// Writes bytes to a path the user chose, replacing the file; the error is the
// system's text.
[[nodiscard]] Result<void> writeUserFile(std::filesystem::path const& file, std::span<char const> bytes);

// studio.json's settings value, written by one `save` at a time.
class ConfigStore {
 public:
  explicit ConfigStore(std::filesystem::path studioJson) : file_(std::move(studioJson)) {}
  // `config` of studio.json as the disk has it; null when absent or unreadable.
  [[nodiscard]] json::value read() const;
  // {"config": config, "token": overlayToken}, written atomically under the store's lock.
  [[nodiscard]] Result<void> write(json::value const& config, std::string_view overlayToken);

 private:
  std::filesystem::path const file_;
  std::mutex writeLock_;  // serialises write
};

// The core's own state.
struct CoreState {
  explicit CoreState(std::filesystem::path studioJson) : config(std::move(studioJson)) {}

  ConfigStore config;
};

// init, save, copy, export, png, publish, import, deleteMedia and cutMedia.
void registerModule(Registry const& r, CoreState& core);

}  // namespace peldra::commands
