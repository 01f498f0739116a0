// Outside input that reaches the studio page without the IPC channel: events
// injected by local tools through the bridge URL, and the overlay pages'
// health and playback reports. Each field is checked and trimmed, then the
// result is republished on the studio stream; nothing is kept.

#include <algorithm>
#include <array>

#include "control/control.h"
#include "util/fields.h"

namespace peldra::control {

namespace {

constexpr std::size_t maxBridgeBody = 8192;
constexpr std::size_t maxReportBody = 512;

constexpr std::size_t maxMsgIdBytes = 120;
constexpr std::size_t maxUserIdBytes = 96;
constexpr std::size_t maxRoomBytes = 64;
constexpr std::size_t maxGroupBytes = 96;
constexpr std::size_t maxReceiverBytes = 96;

constexpr std::array<std::string_view, 7> bridgeTypes{"chat", "gift", "like", "join", "share", "follow", "subscribe"};
constexpr std::array<std::string_view, 4> platforms{"tiktok", "twitch", "kick", "youtube"};
constexpr std::array<std::string_view, 6> copiedFields{"comment",      "giftName",    "giftId",
                                                        "diamondCount", "repeatCount", "likeCount"};

constexpr std::array<std::string_view, 9> sourceViews{"pk",    "all",    "top",    "game",    "goal",
                                                       "alerts", "battle", "mascot", "audience"};
constexpr std::uint64_t minBpm = 40, maxBpm = 200;
constexpr std::uint64_t maxFps = 480;
constexpr std::uint64_t maxSide = 16384;
constexpr std::uint64_t maxDrops = 9'999'999;

constexpr std::array<std::string_view, 3> receiptStatuses{"started", "ended", "error"};
constexpr std::array<std::string_view, 2> receiptViews{"alerts", "all"};
constexpr std::uint64_t maxLatencyMs = 180'000;
constexpr std::uint64_t maxTotalMs = 86'400'000;

bool oneOf(auto const& list, std::string_view s) { return std::ranges::find(list, s) != list.end(); }

using util::flagField;
using util::objectField;
using util::stringField;
using util::unsignedField;

bool isStringOrUnsigned(json::value const& v) { return v.is_string() || util::asUnsigned(v).has_value(); }

// An id a tool made up: present, not blank, bounded, and not the "0" that
// stands for "unknown" in TikTok's own data.
bool usableId(std::string_view id, std::size_t maxBytes) {
  auto trimmed = util::trimUnicode(id);
  return !trimmed.empty() && id.size() <= maxBytes && trimmed != "0";
}

// ---- Bridge key -----------------------------------------------------------------------

std::string bridgeUrl(ControlDeps const& deps, std::string const& key) { return deps.baseUrl + "/" + key + "/bridge"; }

json::value makeKey(ControlDeps const& deps) {
  return json::value(bridgeUrl(deps, deps.state.bridgeKey.renew(deps.state.clock())));
}

}  // namespace

// ---- Bridge event ---------------------------------------------------------------------

std::optional<json::object> bridgeEvent(json::value const& body) {
  auto const* request = body.if_object();
  if (!request || stringField(*request, "action") != std::optional<std::string_view>("event")) return std::nullopt;
  auto const* in = objectField(*request, "event");
  if (!in) return std::nullopt;

  json::object out;
  auto type = stringField(*in, "type");
  if (!type || !oneOf(bridgeTypes, *type)) return std::nullopt;
  out["type"] = *type;

  std::string_view platform = "tiktok";
  if (auto p = stringField(*in, "platform")) {
    if (!oneOf(platforms, *p)) return std::nullopt;
    platform = *p;
  }
  bool const tiktok = platform == "tiktok";
  if (!tiktok && *type != "chat") return std::nullopt;
  out["platform"] = platform;

  auto msgId = stringField(*in, "msgId");
  if (!msgId || !usableId(*msgId, maxMsgIdBytes)) return std::nullopt;
  out["msgId"] = *msgId;

  auto const* user = objectField(*in, "user");
  if (!user) return std::nullopt;
  auto userId = stringField(*user, "userId");
  if (!userId || !usableId(*userId, maxUserIdBytes)) return std::nullopt;
  auto nickname = stringField(*user, "nickname");
  if (!nickname) return std::nullopt;
  json::object outUser;
  outUser["userId"] = *userId;
  outUser["nickname"] = *nickname;
  out["user"] = std::move(outUser);

  if (*type == "chat" && !stringField(*in, "comment")) return std::nullopt;
  for (std::string_view key : copiedFields) {
    if (auto const* v = in->if_contains(key); v && isStringOrUnsigned(*v)) out[key] = *v;
  }

  if (flagField(*in, "streaking")) return std::nullopt;

  if (tiktok) {
    for (std::string_view key : {"roomId", "channel"}) {
      if (!in->contains(key)) continue;
      auto v = stringField(*in, key);
      if (!v || v->empty() || v->size() > maxRoomBytes) return std::nullopt;
      out[key] = *v;
    }
  }

  if (*type == "gift") {
    auto const* group = in->if_contains("groupId");
    if (!group) group = in->if_contains("seriesId");
    if (group) {
      bool const ok = group->is_string() ? group->get_string().size() <= maxGroupBytes
                                         : util::asUnsigned(*group).has_value();
      if (!ok) return std::nullopt;
      out["groupId"] = *group;
    }
    if (auto const* rv = objectField(*in, "receiver")) {
      auto id = stringField(*rv, "userId");
      if (id && !id->empty() && id->size() <= maxReceiverBytes) {
        json::object receiver;
        receiver["userId"] = *id;
        out["receiver"] = std::move(receiver);
      }
    }
    auto const* giftId = out.if_contains("giftId");
    auto const* diamonds = out.if_contains("diamondCount");
    if (!giftId || giftId->is_null() || !diamonds || !util::asUnsigned(*diamonds)) return std::nullopt;
  }
  return out;
}

// ---- Overlay reports ------------------------------------------------------------------

namespace {

std::optional<std::string> uuidMember(json::object const& o, std::string_view key) {
  auto s = stringField(o, key);
  if (!s) return std::nullopt;
  auto id = util::parseUuid(*s);
  if (!id) return std::nullopt;
  return id->str();
}

}  // namespace

std::optional<json::object> sourceReport(json::value const& body) {
  auto const* in = body.if_object();
  if (!in) return std::nullopt;
  json::object out;
  auto id = uuidMember(*in, "id");
  if (!id) return std::nullopt;
  out["id"] = *id;
  auto view = stringField(*in, "view");
  if (!view || !oneOf(sourceViews, *view)) return std::nullopt;
  out["view"] = *view;
  auto bpm = unsignedField(*in, "bpm");
  out["bpm"] = bpm && *bpm >= minBpm && *bpm <= maxBpm ? *bpm : 0;
  auto fps = unsignedField(*in, "fps");
  auto w = unsignedField(*in, "w");
  auto h = unsignedField(*in, "h");
  if (!fps || !w || !h) return std::nullopt;
  out["fps"] = std::min(*fps, maxFps);
  out["w"] = std::min(*w, maxSide);
  out["h"] = std::min(*h, maxSide);
  out["drops"] = std::min(unsignedField(*in, "drops").value_or(0), maxDrops);
  out["playing"] = flagField(*in, "playing");
  out["audio"] = flagField(*in, "audio");
  return out;
}

std::optional<json::object> receiptReport(json::value const& body) {
  auto const* in = body.if_object();
  if (!in) return std::nullopt;
  json::object out;
  auto uid = uuidMember(*in, "uid");
  if (!uid) return std::nullopt;
  out["uid"] = *uid;
  auto status = stringField(*in, "status");
  if (!status || !oneOf(receiptStatuses, *status)) return std::nullopt;
  out["status"] = *status;
  auto view = stringField(*in, "view");
  if (!view || !oneOf(receiptViews, *view)) return std::nullopt;
  out["view"] = *view;
  auto latency = unsignedField(*in, "latency");
  if (!latency) return std::nullopt;
  auto const clampedLatency = std::min(*latency, maxLatencyMs);
  out["latency"] = clampedLatency;
  auto total = unsignedField(*in, "totalMs");
  out["totalMs"] = total ? std::min(*total, maxTotalMs) : clampedLatency;
  if (auto source = uuidMember(*in, "source")) {
    out["source"] = *source;
  } else {
    out["source"] = nullptr;
  }
  return out;
}

// ---- Commands -------------------------------------------------------------------------

json::value bridge(ControlDeps const& deps, json::value const& arg) {
  if (arg.is_bool() && arg.get_bool()) return makeKey(deps);
  deps.state.bridgeKey.remove();
  return nullptr;
}

json::value renewBridge(ControlDeps const& deps) { return makeKey(deps); }

std::optional<std::string> currentBridgeKey(ControlState& state) { return state.bridgeKey.current(); }

std::string BridgeKey::renew(Clock::time_point now) {
  std::string key = util::newUuidString();
  std::lock_guard lock(mutex_);
  key_ = key;
  made_ = now;
  return key;
}

void BridgeKey::remove() {
  std::lock_guard lock(mutex_);
  key_.reset();
}

std::optional<std::string> BridgeKey::current() const {
  std::lock_guard lock(mutex_);
  return key_;
}

bool BridgeKey::accepts(std::string_view target, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!key_ || target != "/" + *key_ + "/bridge") return false;
  return now - made_ < bridgeKeyLife;
}

// ---- Routes ---------------------------------------------------------------------------

void serveBridge(ControlDeps const& deps, server::Exchange& ex) {
  if (!deps.state.bridgeKey.accepts(ex.target(), deps.state.clock())) return ex.replyNull(410);
  auto body = readJsonBody(ex, maxBridgeBody);
  if (!body) return ex.replyNull(400);
  auto event = bridgeEvent(*body);
  if (!event) return ex.replyNull(400);
  // The key may have been replaced or removed while the body travelled.
  if (!deps.state.bridgeKey.accepts(ex.target(), deps.state.clock())) return ex.replyNull(410);
  json::object control;
  control["action"] = "event";
  control["event"] = std::move(*event);
  json::object message;
  message["control"] = std::move(control);
  deps.studioHub.publish(message);
  ex.replyJson(202, true);
}

void serveReport(ControlDeps const& deps, server::Exchange& ex, server::Report report) {
  auto body = readJsonBody(ex, maxReportBody);
  if (!body) return ex.replyNull(400);
  auto checked = report == server::Report::source ? sourceReport(*body) : receiptReport(*body);
  if (!checked) return ex.replyNull(400);
  json::object message;
  message[report == server::Report::source ? "source" : "receipt"] = std::move(*checked);
  deps.studioHub.publish(message);
  ex.replyJson(200, true);
}

}  // namespace peldra::control
