// The connection thread: attempts at OBS's socket, the waits between them, and
// everything that has to be written between two reads of the one socket.
#include "obs/client.h"

#include <algorithm>
#include <deque>
#include <thread>

#include <boost/json/array.hpp>

#include "net/net.h"
#include "obs/auth.h"
#include "platform/thread.h"
#include "util/status.h"

namespace peldra::obs {

namespace {

// OBS's messages are small; a scene list of a large collection is some KiB.
constexpr std::size_t maxMessageBytes = 4 * 1024 * 1024;

Error code(status::Code c) { return Error(c); }

struct Hold {
  std::string scene;
  std::string back;  // the scene to return to (scene holds)
  std::int64_t item = 0;  // the scene item (source holds)
  Clock::time_point until;
};

}  // namespace

struct Client::Shared {
  ClientTimings timings;
  std::function<void(Event const&)> const* onEvent = nullptr;

  std::mutex lifecycle;  // one connect or disconnect at a time
  mutable std::mutex m;
  std::condition_variable cv;
  std::uint64_t generation = 0;  // a thread runs only while its number is current
  platform::Thread thread;

  // The view of OBS; guarded by m.
  bool connected = false;
  bool reconnecting = false;
  bool firstDone = false;  // the first attempt of the current generation ended or identified
  std::string error;       // the last failure's code
  std::string version, currentScene;
  std::vector<std::string> scenes;
  bool streaming = false, recording = false;

  // Requests waiting to be written, and answers waiting to be taken; guarded by m.
  std::deque<std::pair<std::string, std::string>> outbox;  // id, text
  std::map<std::string, std::optional<Response>> answers;   // nullopt: still waiting
  std::uint64_t nextId = 0;

  std::optional<Hold> sceneHold;
  std::vector<Hold> sourceHolds;

  [[nodiscard]] bool current(std::uint64_t gen) const { return generation == gen; }

  // Writes the thread's own request, whose answer the thread itself reads.
  void queueOwn(std::unique_lock<std::mutex>&, std::string_view type, json::object data = {}) {
    outbox.emplace_back("", requestText(type, "own:" + std::string(type), data));
  }
};

namespace {

class Connection {
 public:
  Connection(std::shared_ptr<Client::Shared> s, std::uint64_t gen, Address address, std::optional<std::string> pw)
      : s_(std::move(s)), gen_(gen), address_(std::move(address)), password_(std::move(pw)) {}

  void run() {
    int failures = 0;
    while (true) {
      Error const why = attempt();
      std::unique_lock lock(s_->m);
      ended(lock, why);
      if (!s_->current(gen_)) return;
      bool const first = !s_->firstDone;
      s_->firstDone = true;
      s_->cv.notify_all();
      // Only a program that once identified tries again; a wrong password or an
      // old OBS would answer the same way every time.
      if (first || why == status::OBS_PASSWORD || why == status::OBS_VERSION) return;
      s_->reconnecting = true;
      // An attempt that got as far as identifying starts the waits anew.
      if (identifiedOnce_) failures = 0;
      identifiedOnce_ = false;
      auto const wait = std::min<Millis>(s_->timings.retryMax, s_->timings.retryFirst * (1 << std::min(failures, 8)));
      ++failures;
      if (s_->cv.wait_for(lock, wait, [&] { return !s_->current(gen_); })) return;
    }
  }

 private:
  void ended(std::unique_lock<std::mutex>&, Error const& why) {
    // Waiting requests learn at once that no answer will come.
    Response gone;
    gone.code = -1;
    for (auto& [id, answer] : s_->answers)
      if (!answer) answer = gone;
    s_->cv.notify_all();
    if (!s_->current(gen_)) return;
    s_->connected = false;
    s_->error = why;
    s_->outbox.clear();
  }

  // One message within the connect time-out, for the handshake.
  Result<Message> handshakeMessage(net::WebSocket& socket, Op expected) {
    auto const until = Clock::now() + s_->timings.connectTimeout;
    while (Clock::now() < until) {
      if (!current()) return std::unexpected(code(status::OBS_OFFLINE));
      auto message = socket.read(s_->timings.readSlice * 5);
      if (!message) return std::unexpected(code(status::OBS_UNREACHABLE));
      if (!*message) continue;
      auto const& m = **message;
      if (m.kind == net::WsMessage::Kind::close) {
        if (m.closeCode == closeAuthenticationFailed) return std::unexpected(code(status::OBS_PASSWORD));
        if (m.closeCode == closeUnsupportedRpcVersion) return std::unexpected(code(status::OBS_VERSION));
        return std::unexpected(code(status::OBS_UNREACHABLE));
      }
      auto read = readMessage(m.data);
      // Anything but an obs-websocket 5 frame comes from an older server (4.x
      // answers requests of its own format) or something that is not OBS.
      if (!read || read->op != static_cast<int>(expected)) return std::unexpected(code(status::OBS_VERSION));
      return std::move(*read);
    }
    // obs-websocket 4 says nothing until asked.
    return std::unexpected(code(status::OBS_VERSION));
  }

  [[nodiscard]] bool current() const {
    std::lock_guard lock(s_->m);
    return s_->current(gen_);
  }

  Error attempt() {
    auto const& t = s_->timings;
    net::WebSocketOptions options;
    options.url = address_.url;
    options.connectTimeout = t.connectTimeout;
    options.writeTimeout = t.requestTimeout;
    options.maxMessageBytes = maxMessageBytes;
    options.subprotocol = "obswebsocket.json";
    auto opened = net::WebSocket::connect(options);
    if (!opened) return code(status::OBS_UNREACHABLE);
    net::WebSocket& socket = *opened;

    auto helloMessage = handshakeMessage(socket, Op::hello);
    if (!helloMessage) return helloMessage.error();
    auto const hello = readHello(helloMessage->d);
    if (!hello || !helloSupported(*hello)) return code(status::OBS_VERSION);
    std::optional<std::string> authentication;
    if (hello->authRequired) {
      if (!password_ || password_->empty()) return code(status::OBS_PASSWORD);
      authentication = authenticationString(*password_, hello->salt, hello->challenge);
    }
    if (!socket.writeText(identifyText(authentication))) return code(status::OBS_UNREACHABLE);
    if (auto identified = handshakeMessage(socket, Op::identified); !identified) return identified.error();

    {
      std::unique_lock lock(s_->m);
      if (!s_->current(gen_)) return code(status::OBS_OFFLINE);
      s_->version = hello->version;
      s_->reconnecting = false;
      s_->queueOwn(lock, "GetSceneList");
      s_->queueOwn(lock, "GetStreamStatus");
      s_->queueOwn(lock, "GetRecordStatus");
    }
    while (true) {
      if (auto flushed = flush(socket); !flushed) return code(status::OBS_CLOSED);
      auto message = socket.read(t.readSlice);
      if (!current()) {
        (void)socket.close();
        return code(status::OBS_OFFLINE);
      }
      if (!message) return code(status::OBS_CLOSED);
      if (*message) {
        auto const& m = **message;
        if (m.kind == net::WsMessage::Kind::close) return code(status::OBS_CLOSED);
        if (m.kind == net::WsMessage::Kind::text && !take(m.data)) return code(status::OBS_CLOSED);
      }
      expire();
    }
  }

  // Writes what waits in the outbox.
  Result<void> flush(net::WebSocket& socket) {
    std::deque<std::pair<std::string, std::string>> out;
    {
      std::lock_guard lock(s_->m);
      out.swap(s_->outbox);
    }
    for (auto const& [id, text] : out)
      if (auto sent = socket.writeText(text); !sent) return sent;
    return {};
  }

  // One message while identified; false when OBS is going away.
  bool take(std::string_view text) {
    auto message = readMessage(text);
    if (!message) return true;
    if (message->op == static_cast<int>(Op::requestResponse)) {
      if (auto r = readResponse(message->d)) answered(std::move(*r));
    } else if (message->op == static_cast<int>(Op::event)) {
      if (auto e = readEvent(message->d)) return event(*e);
    }
    return true;
  }

  void answered(Response r) {
    std::unique_lock lock(s_->m);
    if (r.id.starts_with("own:")) {
      if (r.type == "GetSceneList" && r.ok) {
        s_->scenes.clear();
        if (auto const* list = r.data.if_contains("scenes"); list && list->is_array()) {
          // OBS lists scenes bottom first; the studio shows them as OBS's list does.
          for (auto const& v : list->get_array())
            if (v.is_object())
              if (auto name = stringField(v.get_object(), "sceneName")) s_->scenes.emplace(s_->scenes.begin(), *name);
        }
        if (auto name = stringField(r.data, "currentProgramSceneName")) s_->currentScene = *name;
        if (!s_->connected) {
          s_->connected = true;
          s_->error.clear();
          s_->firstDone = true;
          identifiedOnce_ = true;
        }
      } else if (r.type == "GetStreamStatus" && r.ok) {
        s_->streaming = r.data.contains("outputActive") && r.data.at("outputActive").is_bool() &&
                        r.data.at("outputActive").get_bool();
      } else if (r.type == "GetRecordStatus" && r.ok) {
        s_->recording = r.data.contains("outputActive") && r.data.at("outputActive").is_bool() &&
                        r.data.at("outputActive").get_bool();
      }
      s_->cv.notify_all();
      return;
    }
    if (auto it = s_->answers.find(r.id); it != s_->answers.end()) {
      it->second = std::move(r);
      s_->cv.notify_all();
    }
  }

  static bool active(json::object const& d) {
    auto const* v = d.if_contains("outputActive");
    return v && v->is_bool() && v->get_bool();
  }

  bool event(Event const& e) {
    if (s_->onEvent && *s_->onEvent) (*s_->onEvent)(e);
    std::unique_lock lock(s_->m);
    if (e.type == "CurrentProgramSceneChanged") {
      if (auto name = stringField(e.data, "sceneName")) s_->currentScene = *name;
    } else if (e.type == "SceneCreated" || e.type == "SceneRemoved" || e.type == "SceneNameChanged" ||
               e.type == "SceneListChanged" || e.type == "CurrentSceneCollectionChanged") {
      s_->queueOwn(lock, "GetSceneList");
    } else if (e.type == "StreamStateChanged") {
      s_->streaming = active(e.data);
    } else if (e.type == "RecordStateChanged") {
      s_->recording = active(e.data);
    } else if (e.type == "ExitStarted") {
      return false;
    }
    return true;
  }

  // Ends the holds whose time is up: back to the scene before (unless the
  // streamer moved on meanwhile), the source hidden again.
  void expire() {
    std::unique_lock lock(s_->m);
    auto const now = Clock::now();
    if (s_->sceneHold && s_->sceneHold->until <= now) {
      if (s_->currentScene == s_->sceneHold->scene && !s_->sceneHold->back.empty())
        s_->queueOwn(lock, "SetCurrentProgramScene", {{"sceneName", s_->sceneHold->back}});
      s_->sceneHold.reset();
    }
    std::erase_if(s_->sourceHolds, [&](Hold const& h) {
      if (h.until > now) return false;
      s_->queueOwn(lock, "SetSceneItemEnabled",
                   {{"sceneName", h.scene}, {"sceneItemId", h.item}, {"sceneItemEnabled", false}});
      return true;
    });
  }

  std::shared_ptr<Client::Shared> s_;
  std::uint64_t const gen_;
  Address const address_;
  std::optional<std::string> const password_;
  bool identifiedOnce_ = false;
};

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Client::Client(ClientTimings timings) : shared_(std::make_shared<Shared>()) {
  shared_->timings = timings;
  shared_->onEvent = &onEvent;
}

Client::~Client() { disconnect(); }

namespace {

// Ends the running connection thread, if any, and waits for it (one read slice).
void stop(Client::Shared& s) {
  platform::Thread old;
  {
    std::lock_guard lock(s.m);
    ++s.generation;
    s.connected = false;
    s.reconnecting = false;
    s.error.clear();
    s.cv.notify_all();
    old = std::move(s.thread);
  }
  if (old.joinable()) old.join();
}

}  // namespace

Result<void> Client::connect(Address const& address, std::optional<std::string> password) {
  std::lock_guard one(shared_->lifecycle);
  stop(*shared_);
  std::unique_lock lock(shared_->m);
  std::uint64_t const gen = ++shared_->generation;
  shared_->firstDone = false;
  shared_->error.clear();
  shared_->version.clear();
  shared_->currentScene.clear();
  shared_->scenes.clear();
  shared_->streaming = shared_->recording = false;
  shared_->sceneHold.reset();
  shared_->sourceHolds.clear();
  auto thread = platform::startThread("obs", [s = shared_, gen, address, password = std::move(password)] {
    Connection(s, gen, address, password).run();
  });
  if (!thread) return std::unexpected(Error(thread.error()));
  shared_->thread = std::move(*thread);
  shared_->cv.wait(lock, [&] { return shared_->firstDone || !shared_->current(gen); });
  if (shared_->connected && shared_->current(gen)) return {};
  return std::unexpected(shared_->error.empty() ? code(status::OBS_OFFLINE) : shared_->error);
}

void Client::disconnect() {
  std::lock_guard one(shared_->lifecycle);
  stop(*shared_);
}

json::object Client::status() const {
  std::lock_guard lock(shared_->m);
  json::array scenes;
  for (auto const& s : shared_->scenes) scenes.emplace_back(s);
  json::object o{{"connected", shared_->connected},
                 {"version", shared_->connected ? shared_->version : std::string()},
                 {"currentScene", shared_->connected ? shared_->currentScene : std::string()},
                 {"scenes", shared_->connected ? scenes : json::array{}},
                 {"streaming", shared_->connected && shared_->streaming},
                 {"recording", shared_->connected && shared_->recording}};
  if (!shared_->connected) {
    if (!shared_->error.empty()) o["error"] = shared_->error;
    if (shared_->reconnecting) o["reconnecting"] = true;
  }
  return o;
}

Result<Response> Client::request(std::string_view type, json::object data) {
  std::unique_lock lock(shared_->m);
  if (!shared_->connected) return std::unexpected(code(status::OBS_OFFLINE));
  std::string const id = std::to_string(++shared_->nextId);
  shared_->answers.emplace(id, std::nullopt);
  shared_->outbox.emplace_back(id, requestText(type, id, data));
  bool const came = shared_->cv.wait_for(lock, shared_->timings.requestTimeout,
                                         [&] { return shared_->answers.at(id).has_value(); });
  auto node = shared_->answers.extract(id);
  if (!came || node.mapped()->code < 0) return std::unexpected(code(status::OBS_OFFLINE));
  return std::move(*node.mapped());
}

Result<void> Client::holdScene(std::string const& scene, double seconds) {
  auto const list = request("GetSceneList");
  if (!list) return std::unexpected(list.error());
  bool known = false;
  if (auto const* scenes = list->data.if_contains("scenes"); scenes && scenes->is_array())
    for (auto const& v : scenes->get_array())
      if (v.is_object() && stringField(v.get_object(), "sceneName") == scene) known = true;
  if (!known) return std::unexpected(code(status::OBS_SCENE));
  std::string const now = std::string(stringField(list->data, "currentProgramSceneName").value_or(""));
  {
    std::lock_guard lock(shared_->m);
    auto& hold = shared_->sceneHold;
    if (hold && hold->scene == scene) {
      // Still running: the same switch lasts longer instead of a second one.
      hold->until = std::max(hold->until, after(seconds));
      return {};
    }
    if (!hold && now == scene) return {};  // already on air: nothing to switch or return from
    std::string const back = hold ? hold->back : now;
    hold = Hold{.scene = scene, .back = back, .until = after(seconds)};
  }
  auto switched = request("SetCurrentProgramScene", {{"sceneName", scene}});
  if (!switched || !switched->ok) {
    std::lock_guard lock(shared_->m);
    shared_->sceneHold.reset();
    return std::unexpected(switched ? code(status::OBS_FAILED) : switched.error());
  }
  return {};
}

Result<void> Client::holdSource(std::string const& scene, std::string const& source, double seconds) {
  auto item = request("GetSceneItemId", {{"sceneName", scene}, {"sourceName", source}});
  if (!item) return std::unexpected(item.error());
  if (!item->ok) {
    // Which of the two OBS did not find: the scene list tells.
    auto list = request("GetSceneList");
    bool known = false;
    if (list)
      if (auto const* scenes = list->data.if_contains("scenes"); scenes && scenes->is_array())
        for (auto const& v : scenes->get_array())
          if (v.is_object() && stringField(v.get_object(), "sceneName") == scene) known = true;
    return std::unexpected(code(known ? status::OBS_SOURCE : status::OBS_SCENE));
  }
  auto const* idValue = item->data.if_contains("sceneItemId");
  if (!idValue || !idValue->is_number()) return std::unexpected(code(status::OBS_FAILED));
  std::int64_t const id = idValue->to_number<std::int64_t>();
  {
    std::lock_guard lock(shared_->m);
    for (auto& h : shared_->sourceHolds)
      if (h.scene == scene && h.item == id) {
        h.until = std::max(h.until, after(seconds));
        return {};
      }
    shared_->sourceHolds.push_back(Hold{.scene = scene, .back = {}, .item = id, .until = after(seconds)});
  }
  auto shown = request("SetSceneItemEnabled", {{"sceneName", scene}, {"sceneItemId", id}, {"sceneItemEnabled", true}});
  if (!shown || !shown->ok) {
    std::lock_guard lock(shared_->m);
    std::erase_if(shared_->sourceHolds, [&](Hold const& h) { return h.scene == scene && h.item == id; });
    return std::unexpected(shown ? code(status::OBS_FAILED) : shown.error());
  }
  return {};
}

}  // namespace peldra::obs
