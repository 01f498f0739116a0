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

enum class Kind { refuse, deck, bridge, report, saveCut, command, events, speech, media, soundEffect, uiFile, gift };

struct Route {
  Kind kind = Kind::refuse;
  Role role = Role::overlay;
  std::string_view rest;
  std::uint64_t giftId = 0;
};

class Router {
 public:
  explicit Router(RouterConfig c) : c_(std::move(c)) {
    constexpr std::string_view scheme = "http://";
    host_ = c_.baseUrl.starts_with(scheme) ? c_.baseUrl.substr(scheme.size()) : c_.baseUrl;
  }

  // The gate and the route table, in the product's order; the same on the
  // event loop and on a handler thread.
  Route decide(http::request_header<> const& head) const {
    auto header = [&](std::string_view name) -> std::optional<std::string_view> {
      auto it = head.find(name);
      if (it == head.end()) return std::nullopt;
      return it->value();
    };
    // Host: the answer to DNS rebinding; a page under any other name is refused.
    if (header("Host") != std::optional<std::string_view>(host_)) return {};

    std::string_view path = head.target();
    path = path.substr(0, path.find('?'));
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view key = path.substr(0, slash), rest = path.substr(slash + 1);

    std::string_view const method = head.method_string();
    bool const post = method == "POST";
    auto origin = header("Origin");
    bool const noOrigin = !origin || origin->empty();
    bool const sameOrigin = origin == std::optional<std::string_view>(c_.baseUrl);
    bool const jsonBody = header("Content-Type") == std::optional<std::string_view>("application/json");

    if (rest == "deck" && key == c_.deckKey && post && noOrigin) return {c_.deck ? Kind::deck : Kind::refuse, Role::overlay, rest};
    if (rest == "bridge" && post && noOrigin && c_.bridgeKey) {
      // The key is copied out under its owner's lock, released before the handler runs.
      auto bridgeKey = c_.bridgeKey();
      if (bridgeKey && key == *bridgeKey) return {c_.bridge ? Kind::bridge : Kind::refuse, Role::overlay, rest};
    }

    Role role;
    if (key == c_.studioKey) {
      role = Role::studio;
    } else if (key == c_.overlayToken) {
      role = Role::overlay;
    } else {
      return {};
    }

    if (role == Role::overlay && (rest == "source" || rest == "receipt") && post && sameOrigin && jsonBody)
      return {c_.report ? Kind::report : Kind::refuse, role, rest};
    if (role == Role::studio && rest == "saveCut" && post && sameOrigin) return {Kind::saveCut, role, rest};
    if (role == Role::studio && post && sameOrigin && jsonBody) return {c_.command ? Kind::command : Kind::refuse, role, rest};

    if (method != "GET" && method != "HEAD") return {};

    if (rest == "events") {
      EventHub* hub = role == Role::studio ? c_.studioHub : c_.overlayHub;
      return {hub ? Kind::events : Kind::refuse, role, rest};
    }
    if (rest.starts_with("speech/") && rest.size() > 7) return {c_.speech ? Kind::speech : Kind::refuse, role, rest};
    if (rest.starts_with("media/") && isMediaId(rest.substr(6))) return {Kind::media, role, rest};
    if (isSoundEffect(rest)) return {Kind::soundEffect, role, rest};
    if (!rest.starts_with("gifts/")) {
      if (listed(sharedUiFiles, rest) || (role == Role::studio && listed(studioUiFiles, rest)))
        return {Kind::uiFile, role, rest};
      return {};
    }
    if (auto id = giftIdOf(rest); id && c_.giftImage) return {Kind::gift, role, rest, *id};
    return {};
  }

  // What needs no waiting is answered on the connection's loop.
  bool onLoop(LoopExchange& lx) const {
    auto const r = decide(lx.head());
    switch (r.kind) {
      case Kind::refuse:
        lx.replyNull(404);
        return true;
      case Kind::events:
        lx.openStream(r.role == Role::studio ? *c_.studioHub : *c_.overlayHub, r.role, c_.overlayStreams,
                      c_.keepInterval);
        return true;
      case Kind::media:
        loopReplyFile(lx, c_.mediaDir / std::string(r.rest.substr(6)), r.rest, r.role, true);
        return true;
      case Kind::soundEffect:
        loopReplyUiFile(lx, uiFile(r.rest.substr(6)), r.rest, r.role);
        return true;
      case Kind::uiFile:
        loopReplyUiFile(lx, uiFile(r.rest), r.rest, r.role);
        return true;
      default:
        return false;  // module work, which may block
    }
  }

  void operator()(Exchange& ex) const {
    auto const r = decide(ex.connection().head());
    switch (r.kind) {
      case Kind::refuse:
      case Kind::events:  // always taken on the loop
        return refuse(ex);
      case Kind::deck:
        return c_.deck(ex);
      case Kind::bridge:
        return c_.bridge(ex);
      case Kind::report:
        return c_.report(ex, r.rest == "source" ? Report::source : Report::receipt);
      case Kind::saveCut: {
        auto result = saveCut(ex, c_.mediaDir);
        if (result) return ex.replyJson(200, *result);
        return ex.replyJson(400, json::string(result.error()));
      }
      case Kind::command:
        return command(ex, r.rest);
      case Kind::speech:
        return c_.speech(ex, r.role, r.rest.substr(7));
      case Kind::media:
        return replyFile(ex, c_.mediaDir / std::string(r.rest.substr(6)), r.rest, r.role, false);
      case Kind::soundEffect:
        return replyFile(ex, uiFile(r.rest.substr(6)), r.rest, r.role, false);
      case Kind::uiFile:
        return replyFile(ex, uiFile(r.rest), r.rest, r.role, false);
      case Kind::gift:
        if (auto file = c_.giftImage(r.giftId)) return replyFile(ex, *file, r.rest, r.role, true);
        return refuse(ex);
    }
  }

 private:
  static void refuse(Exchange& ex) { ex.replyNull(404); }

  fs::path uiFile(std::string_view name) const {
    fs::path dir = c_.uiDir ? c_.uiDir() : fs::path("ui");
    return dir / std::string(name);
  }

  void command(Exchange& ex, std::string_view name) const {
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

Service makeRouter(RouterConfig config) {
  auto router = std::make_shared<Router const>(std::move(config));
  return Service{[router](LoopExchange& lx) { return router->onLoop(lx); }, [router](Exchange& ex) { (*router)(ex); }};
}

}  // namespace peldra::server
