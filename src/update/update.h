// Signed updates: the check of a signed manifest, the download into a fresh
// update folder, and the apply run that starts a verified installer.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/window.h"
#include "util/util.h"

namespace peldra::commands {
struct Registry;
}

namespace peldra::update {

// The update found by the last check that offered a newer version.
struct PendingUpdate {
  std::string id;      // lower-case hyphenated UUID
  std::string bytes;   // the latest.json as read
  std::string source;  // the URL, or the path of the chosen file
  bool local = false;  // source is a file path
};

struct UpdateState {
  std::mutex mutex;  // guards pending
  std::optional<PendingUpdate> pending;

  // Set by registerModule from the running program; tests put their own here.
  std::filesystem::path program;  // started in apply mode by installUpdate
  bool testRun = false;           // a test profile: PELDRA_TEST_UPDATE_KEY applies
  std::function<void()> endApplication;  // what the delayed end calls
};

void registerModule(commands::Registry const& r, UpdateState& state);

// The commands, for the module's table and the tests.
[[nodiscard]] Result<json::value> checkUpdate(platform::Shell& shell, UpdateState& state, json::value const& arg);
[[nodiscard]] Result<json::value> installUpdate(UpdateState& state, json::value const& arg);

// The update folders' parent: <local data>/PELDRA Studio/updates.
[[nodiscard]] Result<std::filesystem::path> updatesFolder();

// The apply run: `args` are the arguments after "--apply-update". Verifies the
// stored update again, waits for the old process and starts the installer.
// The error is the status code start-up shows.
[[nodiscard]] Result<void> applyUpdate(std::span<char const* const> args);

// Set in the environment of an apply run that a test-profile run starts; only
// then does PELDRA_TEST_UPDATE_KEY count there.
inline constexpr std::string_view applyFromTestProfileVariable = "PELDRA_APPLY_FROM_TEST_PROFILE";

}  // namespace peldra::update
