// Webcast messages into LiveEvents. Only the field numbers read here matter;
// everything else TikTok sends is ignored, and anything missing takes its default.
//
// Each event's JSON is written straight from the field reader, with no
// json::value between: every object's keys are written in ascending byte order,
// so the bytes are those util::toJson writes for the same event. Everything
// read for a key is read first, and written after, in key order.
#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "live/field_reader.h"
#include "live/webcast.h"
#include "util/json_writer.h"

namespace peldra::live {

namespace {

// Bounds on the repeated parts of a message.
constexpr std::size_t maxBattleEntries = 8;  // hosts, teams, groups, score blocks, top gifters, members
constexpr std::size_t maxBadges = 32;
constexpr std::size_t maxPictureUrls = 6;  // URLs tried per picture block

using util::JsonWriter;

// The blocks read, each with the field numbers looked up in it.
using Message = FieldPick<1, 2, 3, 6>;
// One payload type for every kind: a field number costs nothing until it is seen.
using Payload = FieldPick<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 20, 32, 45>;

// Unsigned decimal with an optional leading '+'; 0 for anything else or overflow.
std::uint64_t decimalOrZero(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  auto const r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return 0;
  return v;
}

bool isSafeToken(std::string_view s) {
  if (s.empty() || s.size() > 96) return false;
  for (char c : s) {
    bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The first varint n of a block read for nothing else; nullopt when there is none.
std::optional<std::uint64_t> varintIn(Bytes block, std::uint32_t n) {
  FieldCursor c(block);
  for (Field f; c.next(f);)
    if (f.number == n && f.wire == wire::varint) return f.value;
  return std::nullopt;
}

// Seconds or milliseconds since 1970 in a plausible range, else nullopt (null).
std::optional<std::uint64_t> pickTimestamp(std::uint64_t a, std::uint64_t b) {
  for (std::uint64_t v : {a, b}) {
    if ((v >= 1'000'000'000ull && v < 10'000'000'000ull) || (v >= 1'000'000'000'000ull && v < 10'000'000'000'000ull))
      return v;
  }
  return std::nullopt;
}

void numberOrNull(JsonWriter& w, std::optional<std::uint64_t> v) {
  if (v)
    w.number(*v);
  else
    w.null();
}

// The first accepted picture URL of the blocks `fields` of r, in that order.
// Accepted URLs are valid UTF-8.
template <class Reader>
std::string_view picture(Reader const& r, std::initializer_list<std::uint32_t> fields) {
  for (std::uint32_t n : fields) {
    Bytes const b = r.block(n);
    if (b.empty()) continue;
    // Read once and left at the first accepted URL: no index needed.
    FieldCursor urls(b);
    std::size_t tried = 0;
    for (Field u; tried < maxPictureUrls && urls.next(u);) {
      if (u.number != 1 || u.wire != wire::block) continue;
      ++tried;
      if (isTikTokImageUrl(asText(u.data))) return asText(u.data);
    }
  }
  return {};
}

// "profilePictureUrl" and the picture: an accepted URL needs no escaping.
template <class Reader>
void pictureField(JsonWriter& w, Reader const& r, std::initializer_list<std::uint32_t> fields) {
  w.key("profilePictureUrl");
  w.plainString(picture(r, fields));
}

// The acting user, with what the identity block and the badges tell of them.
// userId, when given, receives the user's id for the intake.
void user(JsonWriter& w, Bytes userBlock, Bytes identityBlock, std::uint64_t* userId = nullptr) {
  FieldPick<1, 3, 9, 10, 11, 22, 38, 64> const u(userBlock);
  // Three flags of the identity block: one pass, no index.
  std::uint64_t subscriber = 0, follower = 0, moderator = 0;
  bool seen[3] = {false, false, false};
  FieldCursor ident(identityBlock);
  for (Field f; ident.next(f);) {
    if (f.wire != wire::varint) continue;
    auto first = [&](int i, std::uint64_t& v) {
      if (!seen[i]) v = f.value;
      seen[i] = true;
    };
    if (f.number == 2) first(0, subscriber);
    else if (f.number == 4) first(1, follower);
    else if (f.number == 5) first(2, moderator);
  }
  std::uint64_t const id = u.varint(1);
  if (userId) *userId = id;

  std::string_view followStatus;
  if (Bytes const f = u.block(22); !f.empty()) {
    if (std::optional<std::uint64_t> const s = varintIn(f, 3)) {
      static constexpr std::array<std::string_view, 3> names{"none", "follower", "friend"};
      followStatus = *s < names.size() ? names[*s] : std::string_view("unknown");
    }
  }
  std::uint64_t level = 0;
  bool fan = false;
  u.each(64, maxBadges, [&](Bytes badge) {
    std::string_view const name = firstText(firstBlock(firstBlock(badge, 23), 2), 2);
    if (contains(name, "grade_badge")) {
      std::string_view t = firstText(firstBlock(badge, 12), 5);
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      std::uint8_t v = 0;  // at most 255
      auto const r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (!t.empty() && r.ec == std::errc{} && r.ptr == t.data() + t.size() && v >= 1 && v <= 100) level = v;
    } else if (contains(name, "fans_club") || contains(name, "fan_club") || contains(name, "fans_badge")) {
      fan = true;
    }
  });

  w.beginObject();
  if (!followStatus.empty()) w.field("followStatus", followStatus);
  if (level != 0) w.field("gifterLevel", level);
  if (fan) w.field("isFan", true);
  if (follower == 1) w.field("isFollower", true);
  w.field("isModerator", moderator == 1);
  w.field("isSubscriber", subscriber == 1);
  w.textField("nickname", asText(u.block(3)));
  pictureField(w, u, {10, 9, 11});
  w.textField("uniqueId", asText(u.block(38)));
  w.fieldId("userId", id);
  w.endObject();
}

// [{score, user: {nickname, profilePictureUrl, userId}}] of a top gifter block.
template <class Reader>
void topGifters(JsonWriter& w, Reader const& t) {
  w.beginArray();
  t.each(1, maxBattleEntries, [&](Bytes gifter) {
    FieldPick<1, 2, 3, 4> const g(gifter);
    if (!g.hasVarint(2)) return;
    w.beginObject();
    w.field("score", g.varint(2));
    w.key("user");
    w.beginObject();
    w.textField("nickname", asText(g.block(3)));
    pictureField(w, g, {4});
    w.fieldId("userId", g.varint(1));
    w.endObject();
    w.endObject();
  });
  w.endArray();
}

void teams(JsonWriter& w, Payload const& p, std::uint32_t field) {
  w.beginArray();
  p.each(field, maxBattleEntries, [&](Bytes entryBlock) {
    FieldPick<1, 2> const entry(entryBlock);
    std::uint64_t const host = entry.varint(1);
    if (host == 0) return;
    FieldPick<1, 2> const t(entry.block(2));
    w.beginObject();
    w.fieldId("hostUserId", host);
    w.key("score");
    numberOrNull(w, t.hasVarint(2) ? std::optional(t.varint(2)) : std::nullopt);
    w.key("topGifters");
    topGifters(w, t);
    w.endObject();
  });
  w.endArray();
}

// One pass of group array items: entries from `field`; scoreField 0 is the
// members-only pass.
void groups(JsonWriter& w, Payload const& p, std::uint32_t field, std::uint32_t scoreField) {
  p.each(field, maxBattleEntries, [&](Bytes entry) {
    FieldPick<1, 2, 3, 4> const e(entry);
    std::uint64_t const teamId = e.varint(1);
    if (teamId == 0) return;
    w.beginObject();
    w.key("members");
    w.beginArray();
    std::size_t members = 0;
    auto add = [&](std::uint64_t v) {
      if (v != 0 && members < maxBattleEntries) {
        w.idString(v);
        ++members;
      }
    };
    if (scoreField == 0) {
      // Member ids come as single varints or as packed runs of them.
      e.items(2, maxBattleEntries, [&](Field const& item) {
        if (item.wire == wire::varint) {
          add(item.value);
          return;
        }
        std::uint8_t const* q = item.data.data();
        std::uint8_t const* const end = q + item.data.size();
        for (std::uint64_t v; q < end && readVarint(q, end, v);) add(v);
      });
    } else {
      e.each(2, maxBattleEntries, [&](Bytes member) {
        if (std::uint64_t const v = firstVarint(member, 1); v != 0) {
          w.idString(v);
          ++members;
        }
      });
    }
    w.endArray();
    if (scoreField != 0) {
      w.key("score");
      numberOrNull(w, e.hasVarint(scoreField) ? std::optional(e.varint(scoreField)) : std::nullopt);
    }
    w.fieldId("teamId", teamId);
    if (field != 17) {
      if (Bytes const gifters = e.block(4); !gifters.empty()) {
        w.key("topGifters");
        topGifters(w, FieldPick<1>(gifters));
      }
    }
    w.endObject();
  });
}

// startedAt, durationSeconds, status and endAt of a battle settings block.
struct Timing {
  std::uint64_t startedAt, durationSeconds, status, endAt;
  explicit Timing(Bytes settings) {
    FieldPick<2, 3, 5, 10> const s(settings);
    startedAt = s.varint(2);
    durationSeconds = s.varint(3);
    status = s.varint(5);
    endAt = s.varint(10);
  }
};

enum class Kind { chat, gift, like, member, social, subscribe, viewers, control, battle, armies, task, none };

Kind kindOf(std::string_view method) {
  struct Name {
    std::string_view method;
    Kind kind;
  };
  static constexpr std::array<Name, 12> names{{
      {"WebcastChatMessage", Kind::chat},
      {"WebcastGiftMessage", Kind::gift},
      {"WebcastLikeMessage", Kind::like},
      {"WebcastMemberMessage", Kind::member},
      {"WebcastSocialMessage", Kind::social},
      {"WebcastSubNotifyMessage", Kind::subscribe},
      {"WebcastRoomUserSeqMessage", Kind::viewers},
      {"WebcastControlMessage", Kind::control},
      {"WebcastLinkMicBattle", Kind::battle},
      {"WebcastLinkMicArmies", Kind::armies},
      {"WebcastLinkMicBattleTaskMessage", Kind::task},
      {"WebcastLinkmicBattleTaskMessage", Kind::task},
  }};
  // Unrolled, so that each comparison has a length known when compiled: a few
  // word compares rather than a call to memcmp per name.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Kind kind = Kind::none;
    (void)((method == names[I].method ? (kind = names[I].kind, true) : false) || ...);
    return kind;
  }(std::make_index_sequence<names.size()>{});
}

// msgId, when the message has an id, then type: the audience's own messages
// name their id in the event too.
void idAndType(JsonWriter& w, std::uint64_t messageId, std::string_view type) {
  if (messageId != 0) w.fieldId("msgId", messageId);
  w.field("type", type);
}

// Gift: only a streak's closing message (or a gift that cannot streak) counts.
bool gift(JsonWriter& w, Payload const& p, MessageKeys& keys) {
  FieldPick<1, 11, 12, 16> const d(p.block(15));
  if (d.varint(11) == 1 && p.varint(9) == 0) return false;
  keys.giftId = p.varint(2);
  keys.giftGroup = p.varint(11);
  std::uint64_t const repeat = p.varint(5);

  // A battle partner may be named twice, as an id and as a decimal text.
  Bytes const partner = p.block(8);
  std::uint64_t const r1 = partner.empty() ? 0 : firstVarint(partner, 1);  // most gifts name none
  std::uint64_t const r2 = decimalOrZero(p.text(45));
  bool const ambiguous = r1 != 0 && r2 != 0 && r1 != r2;
  std::uint64_t const receiver = ambiguous ? 0 : std::max(r1, r2);
  std::string_view const log = p.text(16);

  w.beginObject();
  keys.giftDiamonds = d.varint(12);
  w.field("diamondCount", keys.giftDiamonds);
  w.field("giftId", keys.giftId);
  // Checked once, as it is written: the picture map gets what the event says.
  std::string_view const imageUrl = asText(firstBlock(d.block(1), 1));
  w.key("giftImageUrl");
  if (w.validOrEmpty(imageUrl)) keys.giftImageUrl = imageUrl;
  w.textField("giftName", asText(d.block(16)));
  if (keys.giftGroup != 0) w.fieldId("groupId", keys.giftGroup);
  if (keys.messageId != 0) w.fieldId("msgId", keys.messageId);
  if (ambiguous) w.field("pkAmbiguous", true);
  if (isSafeToken(log)) w.field("pkLog", log);
  if (receiver != 0) {
    w.key("receiver");
    w.beginObject();
    w.fieldId("userId", receiver);
    w.endObject();
  }
  keys.giftRepeat = repeat == 0 ? std::uint64_t{1} : repeat;
  w.field("repeatCount", keys.giftRepeat);
  w.field("type", "gift");
  w.key("user");
  user(w, p.block(7), p.block(32), &keys.giftUser);
  w.endObject();
  return true;
}

bool social(JsonWriter& w, Payload const& p, std::uint64_t messageId) {
  std::string_view const key = firstText(firstBlock(p.block(1), 8), 1);
  std::string_view type;
  if (contains(key, "follow")) {
    type = "follow";
  } else if (key.empty()) {
    std::uint64_t const action = p.varint(4);
    if (action == 1) type = "follow";
    else if (action == 3) type = "share";
  } else if (contains(key, "share")) {
    type = "share";
  }
  if (type.empty()) return false;
  w.beginObject();
  idAndType(w, messageId, type);
  w.key("user");
  user(w, p.block(2), {});
  w.endObject();
  return true;
}

void battle(JsonWriter& w, Payload const& p) {
  static constexpr std::array<std::string_view, 5> statuses{"notStarted", "started", "finished", "punishStarted",
                                                            "punishFinished"};
  std::uint64_t const action = p.varint(4);
  Timing const timing(p.block(3));
  std::uint64_t const status = timing.status;

  w.beginObject();
  w.field("action", action == 4   ? "open"
                    : action == 5 ? "finish"
                    : action == 6 ? "cutShort"
                                  : "unknown");
  w.fieldId("battleId", p.varint(2));
  w.field("durationSeconds", timing.durationSeconds);
  w.field("endAt", timing.endAt);
  w.key("groups");
  w.beginArray();
  groups(w, p, 14, 0);
  groups(w, p, 18, 3);
  groups(w, p, 17, 4);
  w.endArray();

  w.key("hosts");
  w.beginArray();
  p.each(10, maxBattleEntries, [&](Bytes entryBlock) {
    FieldPick<1, 2> const entry(entryBlock);
    std::uint64_t const h = entry.varint(1);
    if (h == 0) return;
    FieldPick<2, 3, 4> const info(firstBlock(entry.block(2), 1));
    std::optional<std::uint64_t> score;
    p.each(5, maxBattleEntries, [&](Bytes scoreEntry) {
      if (score || firstVarint(scoreEntry, 1) != h) return;
      score = firstVarint(firstBlock(scoreEntry, 2), 3);
    });
    w.beginObject();
    w.key("score");
    numberOrNull(w, score);
    w.key("user");
    w.beginObject();
    w.textField("nickname", asText(info.block(2)));
    pictureField(w, info, {3});
    w.textField("uniqueId", asText(info.block(4)));
    w.fieldId("userId", h);
    w.endObject();
    w.endObject();
  });
  w.endArray();

  w.field("startedAt", timing.startedAt);
  w.field("status", status < statuses.size() ? statuses[status] : std::string_view("unknown"));
  w.key("teams");
  teams(w, p, 9);
  w.field("type", "battle");
  w.endObject();
}

void armies(JsonWriter& w, Payload const& p) {
  std::uint64_t const reason = p.varint(7);
  Timing const timing(p.block(18));

  w.beginObject();
  w.fieldId("battleId", p.varint(2));
  w.field("durationSeconds", timing.durationSeconds);
  w.field("endAt", timing.endAt);
  w.key("groups");
  w.beginArray();
  groups(w, p, 14, 3);
  w.endArray();
  if (reason == 1 && p.varint(8) != 0 && p.varint(9) != 0) {
    w.key("pkCredit");
    w.beginObject();
    w.field("at", p.varint(6));
    w.fieldId("giftId", p.varint(9));
    w.key("log");
    if (std::string_view const log = p.text(17); isSafeToken(log))
      w.validString(log);
    else
      w.null();
    w.fieldId("sender", p.varint(8));
    w.endObject();
  }
  w.field("reason", reason == 1 ? "scoreUpdate" : reason == 2 ? "battleEnd" : "other");
  w.field("startedAt", timing.startedAt);
  w.key("teams");
  teams(w, p, 3);
  w.field("type", "battleScore");
  w.endObject();
}

bool task(JsonWriter& w, Payload const& p) {
  std::uint64_t const battle = p.varint(20);
  if (battle == 0) return false;
  // pkTask's keys, in byte order: at, duration, factor, phase.
  struct Task {
    bool hasAt = false;
    std::optional<std::uint64_t> at;
    std::optional<std::uint64_t> duration, factor;
    std::string_view phase;
  } t;
  switch (p.varint(2)) {
    case 0: {
      FieldPick<1, 2, 3, 4> const offer(firstBlock(firstBlock(p.block(3), 1), 4));
      std::uint64_t const factor = offer.varint(3);
      if (factor != 2 && factor != 3) return false;
      t.phase = "offer";
      t.factor = factor;
      t.duration = offer.varint(2);
      t.hasAt = true;
      t.at = pickTimestamp(offer.varint(4), offer.varint(1));
      break;
    }
    case 2: {
      Bytes const block = p.block(5);
      if (block.empty()) return false;
      FieldPick<1, 2, 3> const r(block);
      std::optional<std::uint64_t> const at = pickTimestamp(r.varint(3), r.varint(2));
      if (r.hasVarint(1)) {
        std::uint64_t const v = r.varint(1);
        if (v == 0 || v == 2) {
          t.phase = "won";
          t.hasAt = true;
          t.at = at;
        } else if (v == 1) {
          t.phase = "clear";
        } else {
          return false;
        }
      } else if (at && !r.has(1)) {
        t.phase = "won";
        t.hasAt = true;
        t.at = at;
      } else {
        return false;
      }
      break;
    }
    case 3:
      t.phase = "clear";
      break;
    default:
      return false;
  }
  w.beginObject();
  w.fieldId("battleId", battle);
  w.key("pkTask");
  w.beginObject();
  if (t.hasAt) {
    w.key("at");
    numberOrNull(w, t.at);
  }
  if (t.duration) w.field("duration", *t.duration);
  if (t.factor) w.field("factor", *t.factor);
  w.field("phase", t.phase);
  w.endObject();
  w.field("reason", "bonus");
  w.field("type", "battleScore");
  w.endObject();
  return true;
}

bool decodeWith(Message const& m, std::string& out, MessageKeys& keys) {
  // The name is only compared with known ones: no need to check its UTF-8.
  Kind const kind = kindOf(asText(m.block(1)));
  if (kind == Kind::none) return false;
  Payload const p(m.block(2));
  keys = MessageKeys{};
  // Every message may carry an id, in the envelope or in the payload's common block.
  keys.messageId = m.varint(3);
  if (keys.messageId == 0) keys.messageId = firstVarint(p.block(1), 2);
  std::uint64_t const id = keys.messageId;

  JsonWriter w(out);
  std::size_t const start = w.size();
  bool written = true;
  switch (kind) {
    case Kind::chat:
      w.beginObject();
      w.textField("comment", asText(p.block(3)));
      idAndType(w, id, "chat");
      w.key("user");
      user(w, p.block(2), p.block(18));
      w.endObject();
      break;
    case Kind::gift:
      keys.kind = MessageKind::gift;
      written = gift(w, p, keys);
      break;
    case Kind::like:
      w.beginObject();
      w.field("likeCount", p.varint(2));
      idAndType(w, id, "like");
      w.key("user");
      user(w, p.block(5), {});
      w.endObject();
      break;
    case Kind::member:
      if (p.varint(10) != 1) return false;
      w.beginObject();
      idAndType(w, id, "join");
      w.key("user");
      user(w, p.block(2), {});
      w.endObject();
      break;
    case Kind::social:
      written = social(w, p, id);
      break;
    case Kind::subscribe:
      w.beginObject();
      if (id != 0) w.fieldId("msgId", id);
      w.field("subMonth", p.varint(4));
      w.field("type", "subscribe");
      w.key("user");
      user(w, p.block(2), {});
      w.endObject();
      break;
    case Kind::viewers:
      w.beginObject();
      w.field("type", "viewers");
      w.field("viewerCount", p.varint(3));
      w.endObject();
      break;
    case Kind::control: {
      std::uint64_t const action = p.varint(2);
      if (action != 3 && action != 4) return false;
      keys.kind = MessageKind::streamEnd;
      w.beginObject();
      w.field("type", "streamEnd");
      w.endObject();
      break;
    }
    case Kind::battle:
      battle(w, p);
      break;
    case Kind::armies:
      armies(w, p);
      break;
    case Kind::task:
      written = task(w, p);
      break;
    case Kind::none:
      return false;
  }
  if (!written) w.truncate(start);
  return written;
}

}  // namespace

bool isHistoryMessage(Bytes message) { return firstVarint(message, 6) != 0; }

bool decodeInto(Bytes message, std::string& out, MessageKeys& keys) { return decodeWith(Message(message), out, keys); }

bool decodeLiveInto(Bytes message, std::string& out, MessageKeys& keys) {
  Message const m(message);
  if (m.varint(6) != 0) return false;  // replayed history
  return decodeWith(m, out, keys);
}

std::optional<DecodedMessage> decode(Bytes message) {
  DecodedMessage d;
  if (!decodeInto(message, d.json, d.keys)) return std::nullopt;
  return d;
}

std::optional<DecodedMessage> decodeLive(Bytes message) {
  DecodedMessage d;
  if (!decodeLiveInto(message, d.json, d.keys)) return std::nullopt;
  return d;
}

std::optional<std::string> decodeMessage(Bytes message) {
  auto d = decode(message);
  if (!d) return std::nullopt;
  return std::move(d->json);
}

}  // namespace peldra::live
