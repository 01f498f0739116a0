// What every module's commands and routes share: the paths, the keys and
// addresses fixed before the server starts, the window thread's host, the two
// event hubs and the shared TikTok client. It lives inside AppState until the
// process ends, so handlers may keep a reference to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "net/net.h"
#include "platform/platform.h"
#include "server/server.h"

namespace peldra::commands {

namespace fs = std::filesystem;

struct AppPaths {
  fs::path dataRoot;
  fs::path media, gifts, webView;  // created at start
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

// Every member but the hubs and the stream count is set before the server
// starts and never changes afterwards; the hubs lock themselves.
struct Context {
  Context(platform::Shell& s, AppPaths p) : shell(s), paths(std::move(p)) {}
  Context(Context const&) = delete;
  Context& operator=(Context const&) = delete;

  // The window thread's host: posts window events, runs desktop dialogs.
  platform::Shell& shell;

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

  // The shared TikTok client (browser user agent, 14 s, 5 redirects); empty
  // in tests that reach no TikTok stand-in.
  std::optional<net::HttpClient> tiktokHttp;
};

}  // namespace peldra::commands
