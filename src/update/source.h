// The steps of the check and the install that tests reach one by one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "net/net.h"
#include "platform/files.h"
#include "update/verify.h"

namespace peldra::update {

// UPDATE_SOURCE unless: at most 2048 bytes, an absolute https URL with a host,
// no user name, password, query or fragment, and a path ending in /latest.json.
[[nodiscard]] Result<void> checkSourceUrl(std::string_view url);
// `file` beside the latest.json at `source`.
[[nodiscard]] Result<std::string> installerUrl(std::string_view source, std::string_view file);

// The client and request every download of the update path uses: GET, our
// user agent, no compression, no cache, https only, no redirects, 8 s to
// connect and 15 s per read.
[[nodiscard]] Result<net::HttpClient> updateClient();
[[nodiscard]] net::HttpRequest updateRequest(std::string url, std::chrono::milliseconds limit, std::size_t maxBody);

// Copies exactly m.size bytes from `read` to `write` in pieces of at most 64 KiB,
// hashing them, then reads once more: a source that ends early, fails or has
// one byte more, and a digest other than m.sha256, are UPDATE_INVALID; a
// failed write UPDATE_FAILED.
[[nodiscard]] Result<void> copyAndHash(std::function<Result<std::size_t>(std::span<char>)> const& read,
                                       std::function<Result<void>(std::string_view)> const& write,
                                       Manifest const& m);

}  // namespace peldra::update
