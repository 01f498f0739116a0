// One obs-websocket 5 connection, kept on a thread of its own: the handshake,
// the program's view of OBS (scenes, outputs), requests from any thread, the
// timed scene and source holds of alert actions, and reconnecting when OBS
// closes or restarts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "obs/reader.h"
#include "util/util.h"

namespace peldra::obs {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The client's clocks. The defaults are the product's; tests shorten the waits.
struct ClientTimings {
  Millis connectTimeout{5000};   // TCP, upgrade, Hello and Identified, each
  Millis requestTimeout{5000};   // a request's answer
  Millis readSlice{15};          // how often the thread looks at requests and holds: a request waits up to this long to go out
  Millis retryFirst{1000};       // waits between reconnects: doubling from here
  Millis retryMax{15000};
};

// The longest hold an alert action may ask for.
inline constexpr double maxHoldSeconds = 3600;

class Client {
 public:
  explicit Client(ClientTimings timings = {});
  ~Client();
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  // Called on the connection thread for every event OBS sends; set before connect.
  std::function<void(Event const&)> onEvent;

  // Connects and identifies, replacing any earlier connection; answers once OBS
  // has identified the program and its scenes are known, or with the status
  // code of the first attempt's failure (and then stays disconnected).
  [[nodiscard]] Result<void> connect(Address const& address, std::optional<std::string> password);
  void disconnect();

  // {"connected", "version", "currentScene", "scenes", "streaming", "recording"},
  // plus "error" (the last failure's code) while not connected and
  // "reconnecting" while waiting to try again.
  [[nodiscard]] json::object status() const;

  // One request while connected: its responseData, or OBS_OFFLINE, or
  // OBS_FAILED with OBS's comment when OBS refused it.
  [[nodiscard]] Result<Response> request(std::string_view type, json::object data = {});

  // Switches to `scene` for `seconds`, then back to the scene before. While a
  // hold runs, another for the same scene extends it; one for another scene
  // switches there and still comes back to the first scene before.
  [[nodiscard]] Result<void> holdScene(std::string const& scene, double seconds);
  // Shows `source` in `scene` for `seconds`, then hides it; extended the same way.
  [[nodiscard]] Result<void> holdSource(std::string const& scene, std::string const& source, double seconds);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace peldra::obs
