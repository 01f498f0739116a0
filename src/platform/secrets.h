// The desktop's secret store (the Secret Service on Linux): passwords the
// program keeps for the streamer, never written to its own files or logs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace peldra::platform {

// Stores `secret` under `key` (replacing an earlier one), shown to the user as
// `label` by the desktop's password manager. The error is the store's text.
[[nodiscard]] std::expected<void, std::string> storeSecret(std::string_view key, std::string_view label,
                                                           std::string_view secret);

// The secret under `key`, nullopt when none is stored.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> loadSecret(std::string_view key);

// Forgets the secret under `key`; none stored is not an error.
[[nodiscard]] std::expected<void, std::string> deleteSecret(std::string_view key);

}  // namespace peldra::platform
