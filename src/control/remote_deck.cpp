// The remote deck: a short-lived HTTP server of its own on the PC's private
// address, serving the built-in phone page and relaying the phone's actions.
// A session is alive while the deck generation holds its value and it is
// younger than its life; every request must name the session exactly in Host,
// and an action also in Origin and Authorization.

#include "control/remote_deck.h"

#include "phone_page.h"
#include "platform/thread.h"

namespace peldra::control {

namespace {

using namespace std::chrono_literals;

// How often a session thread looks at its generation and age when nothing wakes it.
constexpr auto sessionPoll = 350ms;

constexpr std::string_view localAddress = "127.0.0.1";

// The phone page is served one request at a time (RemoteDeck::serve), so a
// few handler threads cover every phone of the session.
constexpr server::Limits sessionLimits{.maxHandlers = 8, .preStartedHandlers = 2};

// A session thread reports at once whether its server runs; this only bounds
// the wait should the system be starved.
constexpr auto serverStartWait = 5s;

void replyPage(server::Exchange& ex) {
  ex.reply(200,
           {{"Content-Type", "text/html; charset=utf-8"},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"Content-Security-Policy", std::string(phonePagePolicy)}},
           phonePage());
}

// `ready` learns whether the server runs, so that remoteStart answers only
// once the link can be opened.
void runSession(ControlDeps deps, RemoteDeckSession session, server::Listener listener,
                std::shared_ptr<ReplySlot> ready) {
  session.started = deps.state.clock();
  auto deck = std::make_shared<RemoteDeck>(deps, std::move(session));
  auto& slot = deps.state.remote;
  {
    auto server = server::HttpServer::start(
        std::move(listener), [deck](server::Exchange& ex) { deck->serve(ex); }, sessionLimits);
    ready->send(server.has_value());
    if (server) {
      std::unique_lock lock(slot.mutex);
      while (deck->current() && deck->withinLife()) slot.changed.wait_for(lock, sessionPoll);
    }
    // The request in progress still gets its answer (410 for an action that
    // outlived the session); then the server goes, cutting idle connections.
    deck->waitIdle();
  }
  {
    std::lock_guard lock(slot.mutex);
    --slot.running;
  }
  slot.changed.notify_all();
}

// Wakes the session threads so that an ended session drops its listener now.
void generationMoved(ControlState& state) {
  { std::lock_guard lock(state.remote.mutex); }
  state.remote.changed.notify_all();
}

}  // namespace

std::string_view phonePage() {
  return {reinterpret_cast<char const*>(phonePageBytes), sizeof phonePageBytes};
}

// ---- One session's requests ---------------------------------------------------------

void RemoteDeck::waitIdle() { std::lock_guard lock(serving_); }

bool RemoteDeck::current() const { return deps_.deckGeneration.load() == s_.generation; }

bool RemoteDeck::withinLife() const { return deps_.state.clock() - s_.started < sessionLife; }

std::uint64_t RemoteDeck::remaining() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(deps_.state.clock() - s_.started).count();
  if (elapsed < 0) elapsed = 0;
  auto const life = static_cast<std::uint64_t>(sessionLife.count());
  return static_cast<std::uint64_t>(elapsed) >= life ? 0 : life - static_cast<std::uint64_t>(elapsed);
}

void RemoteDeck::serve(server::Exchange& ex) {
  std::lock_guard lock(serving_);
  if (!current() || ex.header("Host") != std::optional<std::string_view>(s_.host)) return ex.replyNull(404);

  std::string_view target = ex.target();
  if (ex.method() == "GET" && target.substr(0, target.find('?')) == "/") return replyPage(ex);
  if (ex.method() == "POST" && target == "/action" &&
      ex.header("Origin") == std::optional<std::string_view>(s_.origin) &&
      ex.header("Authorization") == std::optional<std::string_view>(s_.authorization))
    return action(ex);
  ex.replyNull(403);
}

void RemoteDeck::action(server::Exchange& ex) {
  auto body = readJsonBody(ex, maxActionBody);
  if (!body) return ex.replyNull(400);
  auto command = phoneCommand(*body);
  if (!command) return ex.replyNull(400);
  std::string const action(command->at("deck").get_string());

  if (!current() || !withinLife()) return ex.replyNull(410);
  auto answer = deckRelay(deps_.studioHub, deps_.state.pending, std::move(*command), phoneWait);
  // A session stopped while the page was thinking must not confirm anything.
  if (!current() || !withinLife()) return ex.replyNull(410);
  if (!answer) return ex.replyNull(503);

  auto const route = accessModeName(accessMode(s_.address, ex.peerAddress()));
  if (action != "status") {
    if (!(answer->is_bool() && answer->get_bool())) return ex.replyJson(409, false);
    publishAcceptedInput(deps_.studioHub, route, action);
    return ex.replyJson(202, true);
  }
  auto snapshot = deckSnapshot(*answer, remaining());
  if (!snapshot) return ex.replyNull(503);
  publishAcceptedInput(deps_.studioHub, route, "paired");
  ex.replyJson(200, *snapshot);
}

// ---- Commands -----------------------------------------------------------------------

Result<json::value> remoteStart(ControlDeps const& deps, json::value const& arg) {
  bool local = false;
  std::string_view lang = "ro";
  if (auto const* o = arg.if_object()) {
    if (auto const* v = o->if_contains("local")) local = v->is_bool() && v->get_bool();
    if (auto const* v = o->if_contains("lang"); v && v->is_string() && v->get_string() == "ru") lang = "ru";
  }

  std::string address;
  if (local) {
    address = localAddress;
  } else {
    auto lan = privateLanAddress();
    if (!lan) return std::unexpected(lan.error());
    address = std::move(*lan);
  }
  auto listener = server::listenTcp(address, 0);
  if (!listener) return std::unexpected(std::string(status::LAN));

  RemoteDeckSession session;
  session.address = address;
  session.port = listener->port();
  session.host = address + ":" + std::to_string(session.port);
  session.origin = "http://" + session.host;
  std::string const key = util::newUuidString();
  session.authorization = "Bearer " + key;
  std::string link = session.origin + "/?lang=" + std::string(lang) + "#" + key;

  session.generation = deps.deckGeneration.fetch_add(1) + 1;
  generationMoved(deps.state);
  {
    std::lock_guard lock(deps.state.remote.mutex);
    ++deps.state.remote.running;
  }
  auto ready = std::make_shared<ReplySlot>();
  auto thread = platform::startThread(
      "remote-deck", [deps, session = std::move(session), listener = std::make_shared<server::Listener>(std::move(*listener)),
                      ready]() mutable { runSession(deps, std::move(session), std::move(*listener), ready); });
  if (!thread) {
    {
      std::lock_guard lock(deps.state.remote.mutex);
      --deps.state.remote.running;
    }
    deps.state.remote.changed.notify_all();
    return std::unexpected(std::string(status::LAN));
  }
  auto served = ready->waitFor(serverStartWait);
  if (!served || !served->is_bool() || !served->get_bool()) return std::unexpected(std::string(status::LAN));
  return json::value(std::move(link));
}

json::value remoteStop(ControlDeps const& deps) {
  deps.deckGeneration.fetch_add(1);
  generationMoved(deps.state);
  return nullptr;
}

bool waitRemoteSessionsEnded(ControlState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.remote.mutex);
  return state.remote.changed.wait_for(lock, limit, [&] { return state.remote.running == 0; });
}

}  // namespace peldra::control
