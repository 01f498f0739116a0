// Private to the login module: the state behind its lock, the login thread
// and the revoke thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "login/login.h"

namespace peldra::login {

// U+0000-001F and U+007F-009F anywhere in UTF-8 text.
[[nodiscard]] bool hasControlCharacter(std::string_view text);

class LoginCore : public std::enable_shared_from_this<LoginCore> {
 public:
  LoginCore(std::optional<LoginConfig> config, platform::Shell& shell, std::function<Clock::time_point()> clock);

  // The four commands; each replies with the status.
  [[nodiscard]] json::value start(json::value const& arg);
  [[nodiscard]] json::value status();
  [[nodiscard]] json::value cancel();
  [[nodiscard]] json::value disconnect();

 private:
  using AttemptId = std::array<std::uint8_t, 16>;

  // mutex_ held.
  void dropExpired();
  [[nodiscard]] json::value statusLocked() const;

  // The login thread's body for one attempt.
  void runAttempt(AttemptId id, platform::Language language);
  // Listens, opens the browser and waits for the callback, then exchanges
  // the code: the session or the error word.
  [[nodiscard]] Result<Session> attempt(AttemptId id, platform::Language language);
  [[nodiscard]] Result<Session> exchange(std::string const& code, std::string const& verifier,
                                         std::string const& redirectUri);
  // Applies an attempt's end to the state, unless the attempt was superseded.
  void finish(AttemptId id, Result<Session> result);
  [[nodiscard]] bool isPending(AttemptId const& id);

  // One broker operation: its reply object or the error word. No lock held.
  [[nodiscard]] Result<json::object> call(std::string_view operation, json::object body) const;
  // Whether the broker confirmed the end of the session.
  [[nodiscard]] bool revokeAtBroker(std::string const& token) const;

  // Fixed at registration.
  std::optional<LoginConfig> const config_;
  std::optional<net::HttpClient> broker_;  // 20 s a call, no redirects, https only
  platform::Shell& shell_;
  std::function<Clock::time_point()> const clock_;

  mutable std::mutex mutex_;  // guards everything below; never held during network work
  std::optional<Session> session_;
  std::optional<AttemptId> pending_;     // the running attempt
  std::optional<AttemptId> exchanging_;  // the attempt talking to the broker
  bool revoking_ = false;
  std::string error_;
};

}  // namespace peldra::login
