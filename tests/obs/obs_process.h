// The real OBS for the tests: Debian's obs-studio started on the test's
// display with obs-websocket turned on through its config files, in a home of
// its own, on a loopback port the system picked.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/net.h"
#include "obs/client.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "test_support.h"

namespace peldra::obs::test {

using namespace std::chrono_literals;

// OBS on two busy cores under a software renderer takes several seconds.
inline constexpr auto obsStartLimit = 90s;

inline std::uint16_t freePort() {
  auto s = platform::listenTcp4("127.0.0.1", 0, 1);
  if (!s) return 0;
  platform::closeSocket(s->socket);
  return s->port;
}

class ObsProcess {
 public:
  explicit ObsProcess(std::optional<std::string> password = std::nullopt)
      : port_(freePort()), password_(std::move(password)) {
    writeConfig();
  }
  ~ObsProcess() { stop(); }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] Address address() const { return *checkAddress("ws://127.0.0.1:" + std::to_string(port_)); }
  [[nodiscard]] std::string log() const { return peldra::test::readFile(home_ / "obs.log"); }

  // Starts OBS and waits until its WebSocket server takes connections.
  [[nodiscard]] bool start() {
    char const* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      ADD_FAILURE() << "OBS needs a display: run the tests under xvfb-run";
      return false;
    }
    std::string const home = home_.path().string();
    // Its update checks go to a closed port of this machine, never outside.
    std::string const command = "cd '" + home + "' && exec env HOME='" + home +
                                "' LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb http_proxy=http://127.0.0.1:9 "
                                "https_proxy=http://127.0.0.1:9 no_proxy= obs --minimize-to-tray "
                                "--disable-shutdown-check --multi >obs.log 2>&1";
    auto child = platform::spawnPiped({"sh", "-c", command});
    if (!child) {
      ADD_FAILURE() << "obs: " << child.error();
      return false;
    }
    child_.emplace(std::move(*child));
    child_->closeStdin();
    bool const up = peldra::test::waitFor(
        [&] {
          if (child_->wait(0)) return true;
          net::WebSocketOptions o;
          o.url = address().url;
          o.connectTimeout = 2s;
          return net::WebSocket::connect(o).has_value();
        },
        obsStartLimit);
    if (!up || child_->wait(0)) {
      ADD_FAILURE() << "OBS did not start its WebSocket server; its log:\n" << log();
      return false;
    }
    return true;
  }

  // Ends OBS at once, as a crash or a killed process would.
  void stop() {
    if (child_) child_->kill();
    child_.reset();
  }

 private:
  void writeConfig() {
    auto const config = home_ / ".config/obs-studio";
    std::filesystem::create_directories(config / "plugin_config/obs-websocket");
    std::string const auth = password_ ? "true" : "false";
    std::string const pw = password_.value_or("");
    std::string const port = std::to_string(port_);
    peldra::test::writeFile(config / "global.ini",
                            "[General]\nFirstRun=false\nLastVersion=486539266\n"
                            "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=" + port +
                                "\nAlertsEnabled=false\nAuthRequired=" + auth + "\nServerPassword=" + pw + "\n");
    peldra::test::writeFile(config / "plugin_config/obs-websocket/config.json",
                            "{\"alerts_enabled\":false,\"auth_required\":" + auth +
                                ",\"first_load\":false,\"server_enabled\":true,\"server_password\":\"" + pw +
                                "\",\"server_port\":" + port + "}");
  }

  peldra::test::TempDir home_;
  std::uint16_t port_;
  std::optional<std::string> password_;
  std::optional<platform::ChildProcess> child_;
};

}  // namespace peldra::obs::test
