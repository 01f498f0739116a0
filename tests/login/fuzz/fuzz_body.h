// One fuzz input through the sign-in's readers of what comes from outside:
// the input as the callback's request target, and as the body of a broker
// reply, with the promises each reader makes checked. Shared by the libFuzzer
// target and the regression test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "login/login.h"
#include "util/util.h"

namespace peldra::login::fuzz {

inline constexpr std::string_view redirectUri = "http://127.0.0.1:40123/tiktok/callback/";
inline constexpr std::string_view state = "5f0c8a3e-2b1d-4c7a-9e6f-0a1b2c3d4e5f";

inline void check(bool ok, char const* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// No U+0000-001F, U+007F or U+0080-009F (C2 80 to C2 9F in UTF-8).
inline bool controlFree(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto const c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return false;
  }
  return true;
}

inline void runOne(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);

  // The input as the request target, on the right address and on localhost.
  for (std::string_view host : {"127.0.0.1:40123", "localhost:40123"}) {
    auto const callback = checkCallback({"GET", text, host}, redirectUri, state);
    if (!callback) continue;
    check(host == "127.0.0.1:40123", "only the address TikTok was given");
    check(text.starts_with("/tiktok/callback/?"), "only the callback path");
    check(callback->refused || callback->code.has_value(), "a code or a refusal");
    if (callback->code && isUsableCode(*callback->code))
      check(!callback->code->empty() && callback->code->size() <= maxCodeBytes &&
                util::isValidUtf8(*callback->code) && controlFree(*callback->code),
            "a usable code is short, UTF-8 and without control characters");
  }
  check(!checkCallback({"POST", text, "127.0.0.1:40123"}, redirectUri, state), "GET only");

  // The input as a broker reply.
  auto const reply = brokerReply(200, text);
  if (!reply) return;
  if (auto const* token = reply->if_contains("session"); token && token->is_string() && isSessionToken(token->get_string())) {
    auto const t = std::string_view(token->get_string());
    check(t.size() == 64 || (t.starts_with("v1.") && t.size() >= 51 && t.size() <= 8195), "session token length");
  }
  if (auto const* name = reply->if_contains("display_name")) {
    if (auto const shown = displayNameOf(*name))
      check(!shown->empty() && shown->size() <= maxDisplayNameBytes && util::isValidUtf8(*shown) &&
                controlFree(*shown),
            "display name");
  }
  auto const avatar = avatarOf(reply->if_contains("avatar_url"));
  // Schemes are case-insensitive: "HTTPS://" is https too.
  check(avatar.empty() || (util::asciiLower(avatar.substr(0, 8)) == "https://" && avatar.size() <= maxAvatarUrlBytes),
        "avatar");
}

}  // namespace peldra::login::fuzz
