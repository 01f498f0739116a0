// The request gate and route table of the local server. The checks run in
// one fixed order, and every refusal is the same 404 `null`, so a probe
// cannot tell which check it failed.

#include <algorithm>
#include <array>

#include "server/connection.h"

namespace peldra::server {

namespace {

constexpr std::array<std::string_view, 24> sharedUiFiles{
    "overlay.html",          "overlay.bundle.js",     "scene.css",           "logo.svg",
    "coin.svg",              "av-cat.png",            "av-cat-love.png",     "av-duck.png",
    "av-hatch.png",          "av-face0.png",          "av-face1.png",        "av-face2.png",
    "av-face3.png",          "av-face4.png",          "av-face5.png",        "latin.woff2",
    "latin-ext.woff2",       "cyrillic.woff2",        "score-latin.woff2",   "score-latin-ext.woff2",
    "score-cyrillic.woff2",  "display-latin.woff2",   "display-latin-ext.woff2", "display-cyrillic.woff2",
};

constexpr std::array<std::string_view, 5> studioUiFiles{
    "index.html", "studio.css", "studio.bundle.js", "trim.bundle.js", "audience.bundle.js",
};

constexpr unsigned soundEffectCount = 128;

bool listed(auto const& list, std::string_view name) { return std::ranges::find(list, name) != list.end(); }

// media/sfxNNN.mp3 with NNN from 001 to 128.
bool isSoundEffect(std::string_view rest) {
  constexpr std::string_view prefix = "media/sfx", suffix = ".mp3";
  if (rest.size() != prefix.size() + 3 + suffix.size() || !rest.starts_with(prefix) || !rest.ends_with(suffix))
    return false;
  unsigned n = 0;
  for (char ch : rest.substr(prefix.size(), 3)) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  return n >= 1 && n <= soundEffectCount;
}

// gifts/<digits>.webp (an optional leading '+'), at least one digit.
std::optional<std::uint64_t> giftIdOf(std::string_view rest) {
  constexpr std::string_view prefix = "gifts/", suffix = ".webp";
  if (rest.size() <= prefix.size() + suffix.size() || !rest.starts_with(prefix) || !rest.ends_with(suffix))
    return std::nullopt;
  return util::parseUnsigned(rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size()));
}

class Router {
 public:
  explicit Router(RouterConfig c) : c_(std::move(c)) {
    constexpr std::string_view scheme = "http://";
    host_ = c_.baseUrl.starts_with(scheme) ? c_.baseUrl.substr(scheme.size()) : c_.baseUrl;
  }

  void operator()(Exchange& ex) const {
    // Host: the answer to DNS rebinding; a page under any other name is refused.
    if (ex.header("Host") != std::optional<std::string_view>(host_)) return refuse(ex);

    std::string_view path = ex.target();
    path = path.substr(0, path.find('?'));
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return refuse(ex);
    std::string_view key = path.substr(0, slash), rest = path.substr(slash + 1);

    bool const post = ex.method() == "POST";
    auto origin = ex.header("Origin");
    bool const noOrigin = !origin || origin->empty();
    bool const sameOrigin = origin == std::optional<std::string_view>(c_.baseUrl);
    bool const jsonBody = ex.header("Content-Type") == std::optional<std::string_view>("application/json");

    if (rest == "deck" && key == c_.deckKey && post && noOrigin) {
      if (!c_.deck) return refuse(ex);
      return c_.deck(ex);
    }
    if (rest == "bridge" && post && noOrigin && c_.bridgeKey) {
      // The key is copied out under its owner's lock, released before the handler runs.
      auto bridgeKey = c_.bridgeKey();
      if (bridgeKey && key == *bridgeKey) {
        if (!c_.bridge) return refuse(ex);
        return c_.bridge(ex);
      }
    }

    Role role;
    if (key == c_.studioKey) {
      role = Role::studio;
    } else if (key == c_.overlayToken) {
      role = Role::overlay;
    } else {
      return refuse(ex);
    }

    if (role == Role::overlay && (rest == "source" || rest == "receipt") && post && sameOrigin && jsonBody) {
      if (!c_.report) return refuse(ex);
      return c_.report(ex, rest == "source" ? Report::source : Report::receipt);
    }
    if (role == Role::studio && rest == "saveCut" && post && sameOrigin) {
      auto r = saveCut(ex, c_.mediaDir);
      if (r) return ex.replyJson(200, *r);
      return ex.replyJson(400, json::string(r.error()));
    }
    if (role == Role::studio && post && sameOrigin && jsonBody) return command(ex, rest);

    if (ex.method() != "GET" && ex.method() != "HEAD") return refuse(ex);

    if (rest == "events") {
      EventHub* hub = role == Role::studio ? c_.studioHub : c_.overlayHub;
      if (!hub) return refuse(ex);
      return serveEventStream(ex, *hub, role, c_.overlayStreams, c_.keepInterval);
    }
    if (rest.starts_with("speech/") && rest.size() > 7) {
      if (!c_.speech) return refuse(ex);
      return c_.speech(ex, role, rest.substr(7));
    }
    if (rest.starts_with("media/") && isMediaId(rest.substr(6))) {
      return replyFile(ex, c_.mediaDir / std::string(rest.substr(6)), rest, role, false);
    }
    if (isSoundEffect(rest)) return replyFile(ex, uiFile(rest.substr(6)), rest, role, false);
    if (!rest.starts_with("gifts/")) {
      if (listed(sharedUiFiles, rest) || (role == Role::studio && listed(studioUiFiles, rest)))
        return replyFile(ex, uiFile(rest), rest, role, false);
      return refuse(ex);
    }
    if (auto id = giftIdOf(rest); id && c_.giftImage) {
      if (auto file = c_.giftImage(*id)) return replyFile(ex, *file, rest, role, true);
    }
    refuse(ex);
  }

 private:
  static void refuse(Exchange& ex) { ex.replyNull(404); }

  fs::path uiFile(std::string_view name) const {
    fs::path dir = c_.uiDir ? c_.uiDir() : fs::path("ui");
    return dir / std::string(name);
  }

  void command(Exchange& ex, std::string_view name) const {
    if (!c_.command) return refuse(ex);
    auto body = ex.readBody(maxCommandBody);
    if (!body) return refuse(ex);
    auto arg = util::parseJson(*body);
    if (!arg) return refuse(ex);
    auto result = c_.command(name, *arg);
    if (result) return ex.replyJson(200, *result);
    ex.replyJson(400, json::string(result.error()));
  }

  RouterConfig c_;
  std::string host_;
};

}  // namespace

Handler makeRouter(RouterConfig config) {
  auto router = std::make_shared<Router const>(std::move(config));
  return [router](Exchange& ex) { (*router)(ex); };
}

}  // namespace peldra::server
