// Where other desktop programs live on this system: the Stream Deck app and
// its data folder, the Codex app.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peldra::platform {

// Environment lookup: the process environment, or a test's own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] Environment processEnvironment();

// The places the Stream Deck app's program may be, in the order to try them
// (absolute paths only; whether each exists is for the caller to find out).
[[nodiscard]] std::vector<std::filesystem::path> streamDeckAppCandidates(Environment const& env);
// The Stream Deck app's data folder, when the environment names one.
[[nodiscard]] std::optional<std::filesystem::path> streamDeckDataDir(Environment const& env);

// The Codex app's `codex` program: the first executable regular file of that
// name in the absolute folders of $PATH.
[[nodiscard]] std::optional<std::filesystem::path> codexAppExecutable(Environment const& env);

}  // namespace peldra::platform
