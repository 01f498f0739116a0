// Private to the control module (and its tests): one remote deck session as
// its server's handler sees it.
#pragma once

#include <mutex>

#include "control/control.h"

namespace peldra::control {

struct RemoteDeckSession {
  std::string address;  // 127.0.0.1 in local mode, else the PC's private address
  std::uint16_t port = 0;
  std::string host;           // "<address>:<port>", the exact Host required
  std::string origin;         // "http://<address>:<port>", the exact Origin required on actions
  std::string authorization;  // "Bearer <key>", the exact Authorization required on actions
  std::uint64_t generation = 0;  // deckGeneration right after this session's increment
  Clock::time_point started;
};

inline constexpr std::chrono::seconds sessionLife{maxSessionSeconds};
inline constexpr std::size_t maxActionBody = 512;

// Serves the session's requests one at a time, as the single session thread
// of the design does: an action waiting for the studio page holds the next
// request back.
class RemoteDeck {
 public:
  RemoteDeck(ControlDeps deps, RemoteDeckSession session) : deps_(std::move(deps)), s_(std::move(session)) {}

  void serve(server::Exchange& ex);
  // Returns once no request is being served.
  void waitIdle();

  // The deck generation still holds this session's value.
  [[nodiscard]] bool current() const;
  [[nodiscard]] bool withinLife() const;
  // Whole seconds left of the session's life.
  [[nodiscard]] std::uint64_t remaining() const;
  [[nodiscard]] RemoteDeckSession const& session() const { return s_; }

 private:
  void action(server::Exchange& ex);

  ControlDeps deps_;
  RemoteDeckSession const s_;
  std::mutex serving_;  // held for the whole of one request
};

}  // namespace peldra::control
