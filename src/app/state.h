// AppState: the one shared record built at start-up and reached by every
// request handler and worker. Immutable strings are set before the server
// starts; every mutable member is atomic or behind its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "control/control.h"
#include "net/net.h"
#include "platform/platform.h"
#include "server/server.h"
#include "util/util.h"

namespace peldra::app {

namespace fs = std::filesystem;

struct AppPaths {
  fs::path dataRoot;
  fs::path media, gifts, webView;   // created at start
  fs::path studioJson, streamdeckJson, catalogJson;
  fs::path executableDir;
  // ui/ beside the executable, looked up anew for each request.
  [[nodiscard]] fs::path uiDir() const { return executableDir / "ui"; }

  static AppPaths under(fs::path root, fs::path exeDir) {
    AppPaths p;
    p.dataRoot = root;
    p.media = root / "media";
    p.gifts = root / "gifts";
    p.webView = root / "WebView";
    p.studioJson = root / "studio.json";
    p.streamdeckJson = root / "streamdeck.json";
    p.catalogJson = root / "catalog.json";
    p.executableDir = std::move(exeDir);
    return p;
  }
};

struct AppState {
  AppState(platform::Shell& s, AppPaths p) : shell(s), paths(std::move(p)) {}
  AppState(AppState const&) = delete;
  AppState& operator=(AppState const&) = delete;

  // The window thread's host: posts window events, runs desktop dialogs.
  platform::Shell& shell;

  // Immutable once the server runs.
  AppPaths paths;
  bool testProfile = false;
  std::uint16_t port = 0;
  std::string baseUrl;       // http://127.0.0.1:<port>
  std::string studioKey;     // new each run
  std::string overlayToken;  // persisted in studio.json
  std::string deckKey;       // new each run, only in streamdeck.json
  [[nodiscard]] std::string studioUrl() const { return baseUrl + "/" + studioKey + "/index.html"; }
  [[nodiscard]] std::string overlayBase() const { return baseUrl + "/" + overlayToken + "/"; }

  // Event streams (studio: 512-frame channels, overlay: 20).
  server::EventHub studioHub{512};
  server::EventHub overlayHub{20};
  std::atomic<std::uint64_t> overlayStreams{0};  // overlay streams past their response head

  // Generation counters: a worker stops once its number is no longer current.
  std::atomic<std::uint64_t> liveSession{0};
  std::atomic<std::uint64_t> reconnectRequest{0};
  std::atomic<std::uint64_t> twitchEpoch{0};
  std::atomic<std::uint64_t> deckGeneration{0};

  server::GiftImageMap giftImages;

  // The shared TikTok client (browser user agent, 14 s, 5 redirects); set at
  // start-up before the server runs, never changed afterwards.
  std::optional<net::HttpClient> tiktokHttp;

  // The gift catalogue read from catalog.json (handed to the live module).
  std::mutex catalogMutex;
  json::value catalog;  // guarded by catalogMutex

  // Deck relay replies, the event bridge key, remote deck sessions.
  control::ControlState control;
  [[nodiscard]] control::ControlDeps controlDeps() {
    return control::ControlDeps{studioHub, deckGeneration, control, baseUrl};
  }

  std::mutex configLock;  // serialises `save`
  std::mutex lightLock;   // `light` takes it without waiting

  // Starts the live connection worker for (user name, session number); set by
  // the live module before the server starts. Empty: `connect` only counts.
  std::function<void(std::string const& uniqueId, std::uint64_t session)> startLiveSession;
};

}  // namespace peldra::app
