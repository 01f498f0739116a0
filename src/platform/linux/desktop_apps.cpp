// Elgato's Windows app is Elgato\StreamDeck\StreamDeck.exe under
// %ProgramW6432%, %ProgramFiles% or %ProgramFiles(x86)%, or
// Programs\Elgato\StreamDeck\StreamDeck.exe under %LOCALAPPDATA%, and it keeps
// its data in %APPDATA%\Elgato\StreamDeck. Elgato ships no Linux app, so this
// build looks where Linux keeps the same things:
//   - the program: `StreamDeck` in the folders of $PATH, in order (relative
//     entries skipped, as Windows skips an unset variable; at most
//     maxPathEntries of them);
//   - the data folder: Elgato/StreamDeck under the roaming settings folder,
//     $XDG_CONFIG_HOME, else $HOME/.config (the place roamingDataDir gives
//     for %APPDATA%); only absolute values count.
//
// The Codex app is a Store package on Windows, found by a package query; on
// Linux its `codex` program is installed on $PATH, searched the same way.

#include <unistd.h>

#include <cstdlib>

#include "platform/desktop_apps.h"

namespace peldra::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view appProgramName = "StreamDeck";
constexpr std::string_view codexProgramName = "codex";
constexpr std::size_t maxPathEntries = 64;

std::optional<fs::path> absoluteVariable(Environment const& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

Environment processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    char const* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

namespace {

// `program` in each absolute folder of $PATH, in order.
std::vector<fs::path> onPath(Environment const& env, std::string_view program) {
  std::vector<fs::path> out;
  auto path = env("PATH");
  if (!path) return out;
  std::string_view rest = *path;
  for (std::size_t n = 0; n < maxPathEntries; ++n) {
    auto colon = rest.find(':');
    fs::path folder(rest.substr(0, colon));
    if (folder.is_absolute()) out.push_back(folder / program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

std::vector<fs::path> streamDeckAppCandidates(Environment const& env) { return onPath(env, appProgramName); }

std::optional<fs::path> codexAppExecutable(Environment const& env) {
  for (auto const& candidate : onPath(env, codexProgramName)) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> streamDeckDataDir(Environment const& env) {
  auto base = absoluteVariable(env, "XDG_CONFIG_HOME");
  if (!base) {
    auto home = absoluteVariable(env, "HOME");
    if (!home) return std::nullopt;
    base = *home / ".config";
  }
  return *base / "Elgato" / "StreamDeck";
}

}  // namespace peldra::platform
