// The signed manifest: strict reading of latest.json and its payload, the
// Ed25519 check and the version order. The same steps run at the check, at
// the install and once more in the apply run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/util.h"

namespace peldra::update {

// A latest.json, downloaded or read from disk, is never longer than this.
inline constexpr std::size_t maxLatestBytes = 98304;
// The largest installer a manifest may name (256 MiB).
inline constexpr std::uint64_t maxInstallerBytes = 268435456;
inline constexpr std::size_t maxNoteLines = 24;
inline constexpr std::size_t maxNoteBytes = 900;
inline constexpr std::string_view productName = "peldra-studio-win-x64";

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  [[nodiscard]] std::string str() const;
  friend auto operator<=>(Version const&, Version const&) = default;
};
// MAJOR.MINOR.PATCH, decimal without leading zeros, no pre-release or build part.
[[nodiscard]] std::optional<Version> parseVersion(std::string_view text);

// This program's version (the build's project version).
[[nodiscard]] std::string_view programVersion();

struct Notes {
  std::vector<std::string> ro, ru;
};

struct Manifest {
  Version version;
  std::string file;    // PELDRA-Setup-<version>-x64.exe
  std::uint64_t size = 0;
  std::string sha256;  // as written (only lower case can ever match)
  Notes notes;
};

// The manifest of a verified latest.json and whether it is newer than this program.
struct Verified {
  Manifest manifest;
  bool newer = false;
};

// Parses JSON refusing any duplicate key at any depth, trailing data and
// nesting deeper than util::maxJsonDepth.
[[nodiscard]] std::optional<json::value> parseStrictJson(std::string_view text);

// Every check of a latest.json against the Base64 text of the Ed25519 public
// key: size, envelope, Base64, signature, then the manifest's rules in the
// order version, product, file, size, sha256, notes. UPDATE_INVALID on any
// failure.
[[nodiscard]] Result<Verified> verifyLatest(std::string_view bytes, std::string_view keyBase64);

// The key the update path trusts: the built-in one, or in a test run
// PELDRA_TEST_UPDATE_KEY when it is set.
[[nodiscard]] std::string updateKey(bool testRun);
// The built-in key (44 characters of Base64).
[[nodiscard]] std::string_view builtInUpdateKey();

[[nodiscard]] json::value notesJson(Notes const& notes);

}  // namespace peldra::update
