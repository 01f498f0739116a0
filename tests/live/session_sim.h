// The LIVE simulator (tools/live-sim) as a child process of a test: TikTok's
// web host, webcast socket hosts, gift list and image CDN on loopback, with a
// throwaway CA. It ends when its standard input closes, that is when the
// test's LiveSim goes, or the test process dies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/platform.h"

namespace peldra::live::test {

namespace json = boost::json;
using namespace std::chrono_literals;

class LiveSim {
 public:
  // A scenario of live_sim.py (--scenario) and any further arguments.
  explicit LiveSim(std::string scenario, std::vector<std::string> extra = {});
  ~LiveSim();
  LiveSim(LiveSim const&) = delete;
  LiveSim& operator=(LiveSim const&) = delete;

  // False when it did not start; why() says what happened.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string const& why() const { return why_; }

  [[nodiscard]] std::string const& caFile() const { return ca_; }
  [[nodiscard]] std::string const& resolve() const { return resolve_; }  // a PELDRA_TEST_RESOLVE value
  [[nodiscard]] std::string const& user() const { return user_; }         // whose room is live
  [[nodiscard]] std::string const& roomId() const { return roomId_; }

  // The lines it printed after the first, each a JSON object with "event".
  [[nodiscard]] std::vector<json::object> seen(std::string_view event = {}) const;
  // Waits until `done` holds for the lines seen so far.
  bool waitUntil(std::function<bool(std::vector<json::object> const&)> const& done,
                 std::chrono::milliseconds timeout = 10s) const;
  // Waits until at least `count` lines of that event were printed.
  bool waitFor(std::string_view event, std::size_t count = 1, std::chrono::milliseconds timeout = 10s) const;

 private:
  void readOutput();

  std::optional<platform::ChildProcess> child_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<json::object> lines_;
  bool first_ = true, ended_ = false;

  bool ready_ = false;
  std::string why_, ca_, resolve_, user_, roomId_;
};

}  // namespace peldra::live::test
