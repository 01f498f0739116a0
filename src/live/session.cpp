// One live session run: room lookup, the ttwid cookie, the webcast socket with
// its heartbeats and acknowledgements, and the bounded retry policy.
#include "live/session.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "platform/thread.h"
#include "util/fields.h"

namespace peldra::live {

namespace session {

namespace {

// The app identity TikTok's web API expects of a browser on tiktok.com.
constexpr std::string_view lookupPath =
    "/api-live/user/room/?aid=1988&app_name=tiktok_web&device_platform=web_pc&uniqueId=";
constexpr std::string_view lookupSuffix = "&sourceType=54";

constexpr std::string_view socketPath = "/webcast/im/ws_proxy/ws_reuse_supplement/";
// What TikTok's web player sends, values already encoded (note Europe%2FRome).
constexpr std::string_view socketQuery =
    "version_code=180800&device_platform=web&cookie_enabled=true&screen_width=1920&screen_height=1080"
    "&browser_language=en-US&browser_platform=Win32&browser_name=Mozilla&browser_online=true"
    "&tz_name=Europe%2FRome&app_name=tiktok_web&sup_ws_ds_opt=1&update_version_code=2.0.0&compress=gzip"
    "&webcast_language=en&ws_direct=1&aid=1988&live_id=12&app_language=en&client_enter=1&identity=audience"
    "&history_comment_count=6&heartbeat_duration=10000&resp_content_type=protobuf&did_rule=3";

// Redirects the socket opening may follow.
constexpr int maxSocketRedirects = 3;

using util::member;

bool isIntegerTwo(json::value const* v) {
  if (v == nullptr) return false;
  if (auto const* i = v->if_int64()) return *i == 2;
  if (auto const* u = v->if_uint64()) return *u == 2;
  return false;
}

AttemptEnd other(std::string text) { return {Outcome::other, std::move(text)}; }

}  // namespace

std::expected<Room, AttemptEnd> parseRoomLookup(std::string_view body) {
  boost::system::error_code ec;
  json::value const doc = json::parse(body, ec);
  if (ec) return std::unexpected(other("lookup reply: " + ec.message()));

  json::value const* data = member(&doc, "data");
  json::value const* user = member(data, "user");
  json::value const* liveRoom = member(data, "liveRoom");
  if (user == nullptr || !user->is_object()) return std::unexpected(AttemptEnd{Outcome::other, "lookup"});
  // A float 2.0 or the text "2" is not a live room.
  if (!isIntegerTwo(member(liveRoom, "status"))) return std::unexpected(AttemptEnd{Outcome::offline, "offline"});
  json::value const* roomId = member(user, "roomId");
  if (roomId == nullptr || !roomId->is_string()) return std::unexpected(AttemptEnd{Outcome::offline, "offline"});

  Room room;
  room.roomIdText = std::string(roomId->get_string());
  auto const id = util::parseUnsigned(room.roomIdText);
  if (!id) return std::unexpected(other("room id"));
  room.roomId = *id;

  if (json::value const* owner = member(user, "id")) {
    if (owner->is_string())
      room.owner = std::string(owner->get_string());
    else if (auto const n = util::asUnsigned(*owner))
      room.owner = std::to_string(*n);
  }
  if (json::value const* viewers = member(member(liveRoom, "liveRoomStats"), "userCount")) room.viewers = *viewers;
  return room;
}

std::string formUrlEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char const ch : text) {
    auto const c = static_cast<unsigned char>(ch);
    bool const kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string socketUrl(std::string_view host, std::string_view roomIdText) {
  std::string_view browserVersion = net::tiktokUserAgent;
  if (browserVersion.starts_with("Mozilla/")) browserVersion.remove_prefix(8);
  std::string url = "wss://";
  url.append(host).append(socketPath).append("?").append(socketQuery);
  url.append("&browser_version=").append(formUrlEncode(browserVersion));
  url.append("&room_id=").append(formUrlEncode(roomIdText));
  return url;
}

std::optional<std::string> ttwidCookie(net::Headers const& headers) {
  for (std::string_view value : net::findHeaders(headers, "set-cookie")) {
    std::string_view const pair = value.substr(0, value.find(';'));
    if (pair.starts_with("ttwid=")) return std::string(pair);
  }
  return std::nullopt;
}

bool isHeaderValue(std::string_view text) {
  return std::ranges::all_of(text, [](char ch) {
    auto const c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

json::value connectingStatus(std::string_view userName) {
  return json::object{{"mode", "connecting"}, {"name", userName}, {"info", retryingInfo}};
}

json::value liveStatus(Room const& room, std::string_view userName, ConfirmedTotals totals) {
  return json::object{
      {"mode", "live"},
      {"roomId", room.roomIdText},
      {"name", userName},
      {"owner", room.owner},
      {"viewers", room.viewers},
      {"confirmedTotals", json::object{{"gifts", totals.gifts}, {"coins", totals.coins}}},
  };
}

json::value demoStatus(Outcome lastFailure) {
  std::string_view const info = lastFailure == Outcome::ended     ? endedInfo
                                : lastFailure == Outcome::offline ? offlineInfo
                                                                  : networkInfo;
  return json::object{{"mode", "demo"}, {"info", info}};
}

}  // namespace session

namespace {

using namespace session;
using Clock = std::chrono::steady_clock;

// The session's clocks count whole grains: a limit of 9 s with 1 s grains is
// passed at 10 s.
bool passed(Clock::duration elapsed, std::chrono::milliseconds limit, std::chrono::milliseconds grain) {
  return elapsed / grain > limit / grain;
}

// The state of one run, shared by all its attempts.
class Run {
 public:
  Run(SessionDeps const& deps, std::string const& userName, std::uint64_t generation)
      : deps_(deps), name_(userName), generation_(generation) {}

  void run() {
    if (stale()) return;
    while (true) {
      AttemptEnd const end = attempt();
      switch (end.kind) {
        case Outcome::stale:
          return;
        case Outcome::ended:
        case Outcome::offline:
          return giveUp(end.kind);
        case Outcome::reopen:
          failures_ = 0;
          publish(connectingStatus(name_));
          break;
        case Outcome::other:
          if (failures_ == 4 || (failures_ == 1 && !connectedOnce_)) return giveUp(end.kind);
          publish(connectingStatus(name_));
          if (!waitUnlessStale(deps_.timings.retryUnit * (1 << failures_))) return;
          ++failures_;
          break;
      }
      if (stale()) return;
    }
  }

 private:
  [[nodiscard]] bool stale() const { return deps_.generation.load() != generation_; }

  void publish(json::value const& v) const { deps_.publish(generation_, util::toJson(v), MessageKeys{}); }

  void giveUp(Outcome lastFailure) const { publish(demoStatus(lastFailure)); }

  // Sleeps in short slices so that a run replaced meanwhile ends within one.
  bool waitUnlessStale(Clock::duration wait) const {
    auto const until = Clock::now() + wait;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      if (stale()) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(until - now, deps_.timings.readSlice));
    }
    return !stale();
  }

  [[nodiscard]] std::string homeUrl() const { return "https://" + deps_.webHost + "/"; }

  AttemptEnd attempt() {
    net::HttpRequest lookup;
    lookup.url = "https://" + deps_.webHost + std::string(lookupPath) + name_ + std::string(lookupSuffix);
    lookup.headers = {{"Accept-Language", "en-US,en;q=0.9"}, {"Referer", homeUrl()}, {"Accept", "application/json"}};
    lookup.failOnErrorStatus = true;
    auto reply = deps_.http.request(lookup);
    if (!reply) return other(reply.error());
    auto room = parseRoomLookup(reply->body);
    if (!room) return room.error();

    if (!roomId_)
      roomId_ = room->roomId;
    else if (*roomId_ != room->roomId)
      return {Outcome::ended, "ended"};

    auto const cookie = homePageCookie();
    if (!cookie) return cookie.error();

    std::optional<net::WebSocket> socket;
    for (std::string const& host : deps_.socketHosts) {
      if (stale()) return {Outcome::stale, {}};
      if (!isHeaderValue(*cookie)) return other("cookie");
      net::WebSocketOptions options;
      options.url = socketUrl(host, room->roomIdText);
      options.headers = {{"Origin", "https://" + deps_.webHost},
                         {"Cookie", *cookie},
                         {"User-Agent", std::string(net::tiktokUserAgent)}};
      options.maxRedirects = maxSocketRedirects;
      if (auto ws = net::WebSocket::connect(options)) {
        socket = std::move(*ws);
        break;
      }
    }
    if (!socket) return other("socket");
    // Reads wait at most one slice; the client bounds every write by its own
    // 5 s deadline.
    return live(*socket, *room);
  }

  // Only the head of the home page matters: the cookie comes with it, and the
  // connection is dropped before the page itself arrives.
  std::expected<std::string, AttemptEnd> homePageCookie() const {
    net::HttpRequest home;
    home.url = homeUrl();
    home.failOnErrorStatus = true;
    auto page = deps_.http.open(home);
    if (!page) return std::unexpected(other(page.error()));
    auto cookie = ttwidCookie(page->response().headers);
    if (!cookie) return std::unexpected(other("session"));
    return std::move(*cookie);
  }

  AttemptEnd live(net::WebSocket& socket, Room const& room) {
    if (auto sent = socket.writeBinary(enterRoomFrame(room.roomId)); !sent) return other(sent.error());
    publish(liveStatus(room, name_, ledger_.totals()));
    connectedOnce_ = true;

    auto const& t = deps_.timings;
    auto heartbeatClock = Clock::now();
    auto receiveClock = heartbeatClock;
    while (true) {
      if (stale()) {
        (void)socket.close();
        return {Outcome::stale, {}};
      }
      std::uint64_t expected = generation_;
      if (deps_.reconnectRequest.compare_exchange_strong(expected, 0)) {
        (void)socket.close();
        return {Outcome::reopen, "reopen"};
      }
      if (passed(Clock::now() - heartbeatClock, t.heartbeatAfter, t.grain)) {
        if (auto sent = socket.writeBinary(heartbeatFrame(room.roomId)); !sent) return other(sent.error());
        heartbeatClock = Clock::now();
      }
      if (passed(Clock::now() - receiveClock, t.silenceLimit, t.grain)) return other("timeout");

      auto message = socket.read(t.readSlice);
      if (!message) {
        if (net::isTimeout(message.error())) continue;
        return other(message.error());
      }
      if (!*message) continue;
      switch ((*message)->kind) {
        case net::WsMessage::Kind::binary: {
          receiveClock = Clock::now();
          if (auto end = pushFrame(socket, (*message)->data)) return *end;
          break;
        }
        case net::WsMessage::Kind::close:
          return other("closed");
        default:
          break;  // text frames carry nothing for us; pings are the client's business
      }
    }
  }

  // nullopt: the session goes on.
  std::optional<AttemptEnd> pushFrame(net::WebSocket& socket, std::string_view bytes) {
    auto const frame =
        readPushFrame(Bytes(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
    if (!frame) return std::nullopt;
    if (frame->logId != 0) {
      if (auto sent = socket.writeBinary(ackFrame(frame->logId)); !sent) return other(sent.error());
    }
    if (deps_.beginFrame) deps_.beginFrame();
    auto const outcome = decoder_.process(frame->payload, ledger_, generation_, deps_.publish);
    if (deps_.endFrame) deps_.endFrame();
    if (outcome == FrameOutcome::ended) return AttemptEnd{Outcome::ended, "ended"};
    return std::nullopt;
  }

  SessionDeps const& deps_;
  std::string const name_;
  std::uint64_t const generation_;

  int failures_ = 0;
  bool connectedOnce_ = false;
  std::optional<std::uint64_t> roomId_;
  EventLedger ledger_;
  FrameDecoder decoder_;
};

}  // namespace

void runLiveSession(SessionDeps const& deps, std::string const& userName, std::uint64_t generation) {
  Run(deps, userName, generation).run();
}

void startLiveSession(SessionDeps deps, std::string userName, std::uint64_t generation) {
  PublishFn const publish = deps.publish;
  auto thread = platform::startThread("live-session", [deps = std::move(deps), userName = std::move(userName),
                                                        generation] { runLiveSession(deps, userName, generation); });
  // No thread, no session: the page is told as if TikTok never answered.
  if (!thread) publish(generation, util::toJson(demoStatus(Outcome::other)), MessageKeys{});
}

}  // namespace peldra::live
