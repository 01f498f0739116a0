// Private to the control module (and its tests): the disk checks behind
// `deckStore`. None of them follows a symbolic link, and every read is bounded.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "control/control.h"

namespace peldra::control::streamdeck {

namespace fs = std::filesystem;

using Environment = std::function<std::optional<std::string>(std::string_view name)>;

inline constexpr std::string_view pluginUuid = "com.peldra.studio";
inline constexpr std::string_view pluginCodePath = "bin/plugin.js";
inline constexpr std::string_view mk2Model = "20GBA9901";
inline constexpr std::string_view profileName = "PELDRA Studio";

// The action suffixes of the plugin's keys (`com.peldra.studio.<suffix>`).
inline constexpr std::array<std::string_view, 15> keySuffixes{
    "pause", "resume", "stop",         "test", "panic",  "down",   "up",      "mute",
    "mark",  "hidequestion", "next",   "finish", "bonus2", "bonus3", "endbonus",
};

// Every package and manifest is read whole; larger files are refused.
inline constexpr std::uintmax_t maxFileBytes = 524'288;
inline constexpr std::size_t maxProfileEntries = 256;  // entries of ProfilesV3 looked at
inline constexpr std::size_t maxPageEntries = 64;      // entries of one profile's Profiles looked at
inline constexpr unsigned keyColumns = 5, keyRows = 3;

// lstat-based: a link to a directory or file is neither.
[[nodiscard]] bool isRealDirectory(fs::path const& p);
[[nodiscard]] bool isRegularFile(fs::path const& p);

// The whole content of a regular file of at most `limit` bytes, opened without
// following a link at its last component; nullopt otherwise.
[[nodiscard]] std::optional<std::string> readRegularFile(fs::path const& file, std::uintmax_t limit = maxFileBytes);

// `<folder>/manifest.json`: the folder a real directory, the file regular and
// within the limit, a leading UTF-8 byte-order mark skipped, the rest JSON.
[[nodiscard]] std::optional<json::value> readManifest(fs::path const& folder);

// `<integrations>/<file>` is a regular file within the limit whose SHA-256
// (lower-case hex) is `sha256`, and `integrations` is a real directory.
[[nodiscard]] bool packageReady(fs::path const& integrations, std::string_view file, std::string_view sha256);

// Four dot-separated parts of 1 to 5 ASCII digits each.
[[nodiscard]] bool isPluginVersion(std::string_view version);

// The Stream Deck app's program file, first match of the candidate list.
[[nodiscard]] std::optional<fs::path> findStreamDeckApp(Environment const& env);
// The Stream Deck app's data folder, when the environment names one.
[[nodiscard]] std::optional<fs::path> streamDeckDataDir(Environment const& env);

// The Version of a valid installed plugin in the data folder, else nullopt.
[[nodiscard]] std::optional<std::string> installedPluginVersion(fs::path const& dataDir);

// Distinct plugin actions on the 15 keys of one page manifest (0 to 15).
[[nodiscard]] unsigned pageActionCount(json::value const& page);
// The highest page count over the matching MK.2 profiles of the data folder.
[[nodiscard]] unsigned profileKeys(fs::path const& dataDir);

}  // namespace peldra::control::streamdeck
