// TikTok sign-in: the authorization in the default browser, the loopback
// callback and the broker exchange.
//
// TikTok's authorization-code flow for desktop apps with PKCE: the program
// opens TikTok's authorization page in the default browser, takes the
// redirect on a one-shot listener on 127.0.0.1, and hands the code to the
// login broker, which keeps the client secret and TikTok's tokens and answers
// with an opaque session, the user's display name and avatar. The session
// lives only in memory; nothing of the login is written to disk.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/net.h"
#include "platform/desktop_apps.h"
#include "platform/window.h"
#include "util/util.h"

namespace peldra::commands {
struct Registry;
}

namespace peldra::login {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- Limits ---------------------------------------------------------------------

// How long the listener waits for the browser to come back.
inline constexpr std::chrono::milliseconds attemptLimit = 180s;
// How soon a running attempt notices that it was cancelled.
inline constexpr std::chrono::milliseconds pollSlice = 200ms;
// A callback's request target, path and query.
inline constexpr std::size_t maxCallbackTarget = 8192;
inline constexpr std::size_t maxCodeBytes = 4096;
// Each broker call, from connect to the end of the body.
inline constexpr std::chrono::milliseconds brokerLimit = 20s;
inline constexpr std::size_t maxBrokerReply = 16'384;
inline constexpr std::size_t maxDisplayNameBytes = 512;
inline constexpr std::size_t maxAvatarUrlBytes = 4096;
inline constexpr std::uint64_t minExpiresIn = 30, maxExpiresIn = 7200;

inline constexpr std::string_view callbackPath = "/tiktok/callback/";
// The redirect URI to register with TikTok: any loopback port.
inline constexpr std::string_view redirectPattern = "http://127.0.0.1:*/tiktok/callback/";

// ---- Error words ------------------------------------------------------------------

namespace words {
inline constexpr std::string_view setup = "setup";      // not configured; broker 400, 404, 503
inline constexpr std::string_view browser = "browser";  // listener or browser did not start
inline constexpr std::string_view timeout = "timeout";  // no callback in time; session expired
inline constexpr std::string_view denied = "denied";    // refused, unusable code; broker 401, 403
inline constexpr std::string_view network = "network";  // broker unreachable or unexpected status
inline constexpr std::string_view profile = "profile";  // unusable reply; broker 422
inline constexpr std::string_view revoke = "revoke";    // a disconnect was not confirmed
}  // namespace words

// ---- Configuration -------------------------------------------------------------------

struct LoginConfig {
  std::string clientKey;
  std::string brokerBase;  // origin of the broker URL: https://host[:port]
};

// Both variables present and valid (PELDRA_TIKTOK_CLIENT_KEY,
// PELDRA_TIKTOK_BROKER); nullopt otherwise: the feature is off.
[[nodiscard]] std::optional<LoginConfig> loginConfigFrom(platform::Environment const& env);
[[nodiscard]] bool isClientKey(std::string_view text);
// The broker base of a broker URL: https, a host, no user or password, path
// exactly "/", no query, no fragment.
[[nodiscard]] std::optional<std::string> brokerBaseOf(std::string_view url);

// ---- The authorization request ------------------------------------------------------

struct Pkce {
  std::string state;     // a version 4 UUID, hyphenated
  std::string verifier;  // two version 4 UUIDs as 32 hex digits each, joined
  std::string challenge; // SHA-256 of the verifier, 64 lower-case hex digits
};
[[nodiscard]] Pkce newPkce();

// application/x-www-form-urlencoded: letters, digits and *-._ as they are,
// space as '+', every other byte as %XX.
[[nodiscard]] std::string formEncode(std::string_view text);

// https://<TikTok web host>/v2/auth/authorize/?client_key=…&response_type=code
// &scope=user.info.basic&state=…&code_challenge=…&code_challenge_method=S256
// &redirect_uri=…
[[nodiscard]] std::string authorizationUrl(std::string_view clientKey, Pkce const& pkce,
                                           std::string_view redirectUri);

// ---- The callback ---------------------------------------------------------------------

struct CallbackRequest {
  std::string_view method, target;
  std::optional<std::string_view> host;  // the Host header
};

// What a request that counts as the callback carried.
struct Callback {
  bool refused = false;  // TikTok sent `error`
  std::optional<std::string> code;
};

// The callback when the request is one for this attempt; nullopt when it does
// not count (another method or path, another host name, a wrong, missing or
// repeated state, a repeated code, neither code nor error).
[[nodiscard]] std::optional<Callback> checkCallback(CallbackRequest const& request, std::string_view redirectUri,
                                                    std::string_view state);

// A code worth sending to the broker: 1 to 4096 bytes of UTF-8 without
// control characters (below 32, 127 to 159).
[[nodiscard]] bool isUsableCode(std::string_view code);

// The page the browser is left on, in the attempt's language.
[[nodiscard]] std::string callbackPage(platform::Language language, bool valid);

// ---- The broker -----------------------------------------------------------------------

struct Session {
  std::string token;  // the broker's opaque session; never shown to the page
  std::string displayName;
  std::string avatarUrl;  // may be empty
  Clock::time_point expiry;
};

// The broker's status (and a body for 200) mapped to the error word, or the
// parsed JSON object of a 200 reply.
[[nodiscard]] Result<json::object> brokerReply(int status, std::string_view body);
// An opaque session: 64 hex digits (either case), or "v1." and letters,
// digits, '-' and '_' for 51 to 8195 characters in all.
[[nodiscard]] bool isSessionToken(std::string_view text);
// The display name trimmed of Unicode white space when 1 to 512 bytes
// without control characters remain.
[[nodiscard]] std::optional<std::string> displayNameOf(json::value const& v);
// The avatar when it is an https URL of at most 4096 bytes, without user or
// password, on a TikTok image CDN host; else empty.
[[nodiscard]] std::string avatarOf(json::value const* v);

// ---- The module ----------------------------------------------------------------------

class LoginCore;  // private to the module: the state, its lock and its workers

// The login state: the account, the running attempt, the disconnect and the
// last error word. Everything sits in the core behind its one mutex; the
// login and revoke threads hold the core too, so an attempt may outlive the
// command that started it.
struct LoginState {
  LoginState();
  ~LoginState();
  LoginState(LoginState const&) = delete;
  LoginState& operator=(LoginState const&) = delete;

  // Test seams, set before registerModule: where the configuration comes
  // from (the process environment by default) and the clock that deadlines
  // and expiry are measured on.
  platform::Environment environment;
  std::function<Clock::time_point()> clock;

  std::shared_ptr<LoginCore> core;  // set by registerModule
};

void registerModule(commands::Registry const& r, LoginState& state);

}  // namespace peldra::login
