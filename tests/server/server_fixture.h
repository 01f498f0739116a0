// A running local server over a sandbox folder: ui/ and media/ with a few
// files, both hubs, and stand-ins for the work other modules do (they answer
// with what they were asked, so a test sees which route ran).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http_client.h"
#include "server/server.h"
#include "test_support.h"
#include "util/util.h"

namespace peldra::server::test {

using namespace peldra::test;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline Limits quickLimits() {
  Limits l;
  l.headDeadline = std::chrono::milliseconds(2000);
  l.idleDeadline = std::chrono::milliseconds(5000);
  l.ioDeadline = std::chrono::milliseconds(2000);
  return l;
}

class ServerTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path ui = dir / "ui";
  fs::path media = dir / "media";
  fs::path gifts = dir / "gifts";

  EventHub studioHub{512};
  EventHub overlayHub{20};
  std::atomic<std::uint64_t> overlayStreams{0};
  std::atomic<std::uint64_t> liveSession{0};
  gifts::GiftImageMap giftImages;

  std::string studioKey = util::newUuidString();
  std::string overlayToken = util::newUuidString();
  std::string deckKey = util::newUuidString();
  std::mutex bridgeMutex;
  std::optional<std::string> bridgeKey = util::newUuidString();  // guarded by bridgeMutex

  std::uint16_t port = 0;
  std::string host;     // 127.0.0.1:<port>
  std::string baseUrl;  // http://127.0.0.1:<port>
  std::unique_ptr<HttpServer> server;

  std::string const mediaId = "0b7e59d3-1c5e-4a53-9f5a-2f0c1d0e6a11.mp4";

  void SetUp() override {
    fs::create_directories(ui);
    fs::create_directories(media);
    fs::create_directories(gifts);
    for (auto name : {"index.html", "overlay.html", "studio.css", "scene.css", "logo.svg", "sfx001.mp3",
                      "sfx128.mp3", "sfx000.mp3", "sfx129.mp3", "secret.txt", "overlay.bundle.js"})
      writeFile(ui / name, name);
    writeFile(ui / "coin.svg", "");  // empty: never served
    writeFile(media / mediaId, "clip bytes");
    writeFile(gifts / "5655.webp", "RIFF....WEBPgift");
  }

  void TearDown() override { server.reset(); }

  // Listens on a system-chosen port and serves the router (or `handler`).
  void start(Limits limits = quickLimits(), std::function<void(RouterConfig&)> const& tweak = {},
             Handler handler = {}) {
    auto l = listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(l) << l.error();
    port = l->port();
    host = "127.0.0.1:" + std::to_string(port);
    baseUrl = "http://" + host;
    Service service{{}, std::move(handler)};
    if (!service.handler) {
      RouterConfig c = routerConfig();
      if (tweak) tweak(c);
      service = makeRouter(std::move(c));
    }
    auto s = HttpServer::start(std::move(*l), std::move(service), limits);
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
  }

  RouterConfig routerConfig() {
    RouterConfig c;
    c.baseUrl = baseUrl;
    c.studioKey = studioKey;
    c.overlayToken = overlayToken;
    c.deckKey = deckKey;
    c.mediaDir = media;
    c.uiDir = [this] { return ui; };
    c.studioHub = &studioHub;
    c.overlayHub = &overlayHub;
    c.overlayStreams = &overlayStreams;
    c.deck = [](Exchange& ex) { ex.replyJson(200, json::object{{"route", "deck"}}); };
    c.bridgeKey = [this]() -> std::optional<std::string> {
      std::lock_guard lock(bridgeMutex);
      return bridgeKey;
    };
    c.bridge = [](Exchange& ex) { ex.replyJson(200, json::object{{"route", "bridge"}}); };
    c.report = [](Exchange& ex, Report r) {
      auto body = ex.readBody(1024);
      ex.replyJson(200, json::object{{"route", r == Report::source ? "source" : "receipt"},
                                     {"body", body ? *body : std::string("?")}});
    };
    c.command = [](std::string_view name, json::value const& arg) -> Result<json::value> {
      if (name == "fail") return std::unexpected(std::string(status::PNG));
      return json::object{{"command", name}, {"arg", arg}};
    };
    c.speech = [](Exchange& ex, Role role, std::string_view id) {
      if (id == "empty") return replyBuffer(ex, "", "speech/empty.mp3", role);
      if (id == "missing") return ex.replyNull(404);
      std::string bytes(1000, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
      replyBuffer(ex, bytes, std::string("speech/") + std::string(id) + ".mp3", role);
    };
    c.giftImage = [this](std::uint64_t id) -> std::optional<fs::path> {
      if (id == 5655) return gifts / "5655.webp";
      if (id == 7) return gifts / "missing.webp";
      return std::nullopt;
    };
    c.keepInterval = std::chrono::milliseconds(3000);
    return c;
  }

  // ---- Requests ----

  [[nodiscard]] std::string path(std::string_view key, std::string_view rest) const {
    return "/" + std::string(key) + "/" + std::string(rest);
  }

  [[nodiscard]] std::string get(std::string_view target, Headers extra = {}, std::string_view method = "GET") const {
    Headers h{{"Host", host}};
    h.insert(h.end(), extra.begin(), extra.end());
    return httpRequest(method, target, h);
  }

  [[nodiscard]] std::string post(std::string_view target, std::string_view body, Headers extra = {},
                                 bool withOrigin = true, bool json = true) const {
    Headers h{{"Host", host}};
    if (withOrigin) h.emplace_back("Origin", baseUrl);
    if (json) h.emplace_back("Content-Type", "application/json");
    h.insert(h.end(), extra.begin(), extra.end());
    return httpRequest("POST", target, h, body);
  }

  // One request on a fresh connection.
  std::optional<HttpResponse> exchange(std::string const& request, bool headRequest = false) {
    RawClient c(port);
    if (!c.connected() || !c.send(request)) return std::nullopt;
    return c.readResponse(headRequest);
  }

  [[nodiscard]] SseReader openStream(std::string_view key) const {
    return SseReader(port, host, path(key, "events"));
  }

  [[nodiscard]] bool handlersReach(unsigned n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return waitFor([&] { return server->runningHandlers() == n; }, timeout);
  }
};

}  // namespace peldra::server::test
