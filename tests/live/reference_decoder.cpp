// The decoder as it was before it wrote JSON itself: each event built as a
// json::value, field by field, and serialised with util::toJson. Kept here
// only as the reference the direct writer is compared with, byte for byte.
#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "live/field_reader.h"
#include "live/webcast.h"
#include "reference_decoder.h"
#include "util/fields.h"

namespace peldra::live::test {

namespace {

// Bounds on the repeated parts of a message.
constexpr std::size_t maxBattleEntries = 8;  // hosts, teams, groups, score blocks, top gifters, members
constexpr std::size_t maxBadges = 32;
constexpr std::size_t maxPictureUrls = 6;  // URLs tried per picture block

using Reader = FieldReader;

struct Idtext {
  std::array<char, 20> buf;
  std::size_t n;
  explicit Idtext(std::uint64_t v) {
    auto const r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    n = static_cast<std::size_t>(r.ptr - buf.data());
  }
  [[nodiscard]] std::string_view view() const { return {buf.data(), n}; }
};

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

// Seconds or milliseconds since 1970 in a plausible range, else null.
json::value pickTimestamp(std::uint64_t a, std::uint64_t b) {
  for (std::uint64_t v : {a, b}) {
    if ((v >= 1'000'000'000ull && v < 10'000'000'000ull) || (v >= 1'000'000'000'000ull && v < 10'000'000'000'000ull))
      return v;
  }
  return nullptr;
}

class Builder {
 public:
  explicit Builder(json::storage_ptr sp) : sp_(std::move(sp)) {}

  // Sized up front: growing a Boost.JSON object rehashes it.
  [[nodiscard]] json::object object(std::size_t keys) const {
    json::object o(sp_);
    o.reserve(keys);
    return o;
  }
  [[nodiscard]] json::array array() const { return json::array(sp_); }
  static void id(json::object& o, std::string_view key, std::uint64_t v) { o.emplace(key, Idtext(v).view()); }

  // The first accepted picture URL of the blocks `fields` of r, in that order.
  static std::string_view picture(Reader const& r, std::initializer_list<std::uint32_t> fields) {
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

  // The acting user, with what the identity block and the badges tell of them.
  // userId, when given, receives the user's id for the intake.
  [[nodiscard]] json::object user(Bytes userBlock, Bytes identityBlock, std::uint64_t* userId = nullptr) const {
    Reader u(userBlock);
    Reader ident(identityBlock);
    json::object o = object(10);
    id(o, "userId", u.varint(1));
    if (userId) *userId = u.varint(1);
    o.emplace("nickname", u.text(3));
    o.emplace("uniqueId", u.text(38));
    o.emplace("profilePictureUrl", picture(u, {10, 9, 11}));
    o.emplace("isModerator", ident.varint(5) == 1);
    o.emplace("isSubscriber", ident.varint(2) == 1);
    if (Bytes const f = u.block(22); !f.empty()) {
      if (std::optional<std::uint64_t> const s = varintIn(f, 3)) {
        static constexpr std::array<std::string_view, 3> names{"none", "follower", "friend"};
        o.emplace("followStatus", *s < names.size() ? names[*s] : std::string_view("unknown"));
      }
    }
    if (ident.varint(4) == 1) o.emplace("isFollower", true);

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
    if (level != 0) o.emplace("gifterLevel", level);
    if (fan) o.emplace("isFan", true);
    return o;
  }

  // {userId, nickname, profilePictureUrl} and score of a top gifter block.
  [[nodiscard]] json::array topGifters(Reader const& t) const {
    json::array out = array();
    t.each(1, maxBattleEntries, [&](Bytes gifter) {
      Reader g(gifter);
      if (!g.hasVarint(2)) return;
      json::object user = object(3);
      id(user, "userId", g.varint(1));
      user.emplace("nickname", g.text(3));
      user.emplace("profilePictureUrl", picture(g, {4}));
      json::object e = object(2);
      e.emplace("user", std::move(user));
      e.emplace("score", g.varint(2));
      out.emplace_back(std::move(e));
    });
    return out;
  }

  [[nodiscard]] json::array teams(Reader const& p, std::uint32_t field) const {
    json::array out = array();
    p.each(field, maxBattleEntries, [&](Bytes entry) {
      std::uint64_t const host = firstVarint(entry, 1);
      if (host == 0) return;
      Reader t(firstBlock(entry, 2));
      json::object team = object(3);
      id(team, "hostUserId", host);
      team.emplace("score", t.hasVarint(2) ? json::value(t.varint(2)) : json::value(nullptr));
      team.emplace("topGifters", topGifters(t));
      out.emplace_back(std::move(team));
    });
    return out;
  }

  // One pass of groups: entries from `field`; scoreField 0 is the members-only pass.
  void groups(json::array& out, Reader const& p, std::uint32_t field, std::uint32_t scoreField) const {
    p.each(field, maxBattleEntries, [&](Bytes entry) {
      Reader e(entry);
      std::uint64_t const teamId = e.varint(1);
      if (teamId == 0) return;
      json::object g = object(4);
      id(g, "teamId", teamId);
      json::array members = array();
      if (scoreField == 0) {
        // Member ids come as single varints or as packed runs of them.
        e.items(2, maxBattleEntries, [&](Field const& item) {
          auto add = [&](std::uint64_t v) {
            if (v != 0 && members.size() < maxBattleEntries) members.emplace_back(Idtext(v).view());
          };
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
          if (std::uint64_t const v = firstVarint(member, 1); v != 0) members.emplace_back(Idtext(v).view());
        });
      }
      g.emplace("members", std::move(members));
      if (scoreField != 0)
        g.emplace("score", e.hasVarint(scoreField) ? json::value(e.varint(scoreField)) : json::value(nullptr));
      if (field != 17) {
        if (Bytes const gifters = e.block(4); !gifters.empty()) g.emplace("topGifters", topGifters(Reader(gifters)));
      }
      out.emplace_back(std::move(g));
    });
  }

  // startedAt, durationSeconds and endAt of a battle settings block.
  static void timing(json::object& o, Bytes settings) {
    Reader s(settings);
    o.emplace("startedAt", s.varint(2));
    o.emplace("durationSeconds", s.varint(3));
    o.emplace("endAt", s.varint(10));
  }

 private:
  json::storage_ptr sp_;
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
  for (auto const& n : names)
    if (n.method == method) return n.kind;
  return Kind::none;
}

// Gift: only a streak's closing message (or a gift that cannot streak) counts.
std::optional<json::object> gift(Builder const& out, Reader const& p, MessageKeys& keys) {
  Reader d(p.block(15));
  if (d.varint(11) == 1 && p.varint(9) == 0) return std::nullopt;
  json::object o = out.object(14);
  o.emplace("giftId", p.varint(2));
  keys.giftId = p.varint(2);
  keys.giftGroup = p.varint(11);
  o.emplace("giftName", d.text(16));
  o.emplace("diamondCount", d.varint(12));
  std::uint64_t const repeat = p.varint(5);
  o.emplace("repeatCount", repeat == 0 ? std::uint64_t{1} : repeat);
  o.emplace("giftImageUrl", firstText(d.block(1), 1));
  if (std::uint64_t const group = p.varint(11); group != 0) Builder::id(o, "groupId", group);

  // A battle partner may be named twice, as an id and as a decimal text.
  std::uint64_t const r1 = firstVarint(p.block(8), 1);
  std::uint64_t const r2 = decimalOrZero(p.text(45));
  if (r1 != 0 && r2 != 0 && r1 != r2) {
    o.emplace("pkAmbiguous", true);
  } else if (std::uint64_t const r = std::max(r1, r2); r != 0) {
    json::object rec = out.object(1);
    Builder::id(rec, "userId", r);
    o.emplace("receiver", std::move(rec));
  }
  if (std::string_view const log = p.text(16); isSafeToken(log)) o.emplace("pkLog", log);
  o.emplace("user", out.user(p.block(7), p.block(32), &keys.giftUser));
  return o;
}

std::optional<json::object> social(Builder const& out, Reader const& p) {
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
  if (type.empty()) return std::nullopt;
  json::object o = out.object(3);
  o.emplace("type", type);
  o.emplace("user", out.user(p.block(2), {}));
  return o;
}

json::object battle(Builder const& out, Reader const& p) {
  json::object o = out.object(10);
  o.emplace("type", "battle");
  Builder::id(o, "battleId", p.varint(2));
  Bytes const settings = p.block(3);
  static constexpr std::array<std::string_view, 5> statuses{"notStarted", "started", "finished", "punishStarted",
                                                            "punishFinished"};
  std::uint64_t const status = firstVarint(settings, 5);
  o.emplace("status", status < statuses.size() ? statuses[status] : std::string_view("unknown"));
  std::uint64_t const action = p.varint(4);
  o.emplace("action", action == 4   ? "open"
                      : action == 5 ? "finish"
                      : action == 6 ? "cutShort"
                                    : "unknown");

  json::array hosts = out.array();
  p.each(10, maxBattleEntries, [&](Bytes entry) {
    std::uint64_t const h = firstVarint(entry, 1);
    if (h == 0) return;
    Reader info(firstBlock(firstBlock(entry, 2), 1));
    json::object user = out.object(4);
    Builder::id(user, "userId", h);
    user.emplace("uniqueId", info.text(4));
    user.emplace("nickname", info.text(2));
    user.emplace("profilePictureUrl", Builder::picture(info, {3}));
    json::value score = nullptr;
    bool found = false;
    p.each(5, maxBattleEntries, [&](Bytes scoreEntry) {
      if (found) return;
      if (firstVarint(scoreEntry, 1) != h) return;
      found = true;
      score = firstVarint(firstBlock(scoreEntry, 2), 3);
    });
    json::object host = out.object(2);
    host.emplace("user", std::move(user));
    host.emplace("score", std::move(score));
    hosts.emplace_back(std::move(host));
  });
  o.emplace("hosts", std::move(hosts));
  o.emplace("teams", out.teams(p, 9));
  json::array groups = out.array();
  out.groups(groups, p, 14, 0);
  out.groups(groups, p, 18, 3);
  out.groups(groups, p, 17, 4);
  o.emplace("groups", std::move(groups));
  Builder::timing(o, settings);
  return o;
}

json::object armies(Builder const& out, Reader const& p) {
  json::object o = out.object(11);
  o.emplace("type", "battleScore");
  Builder::id(o, "battleId", p.varint(2));
  std::uint64_t const reason = p.varint(7);
  o.emplace("reason", reason == 1 ? "scoreUpdate" : reason == 2 ? "battleEnd" : "other");
  o.emplace("teams", out.teams(p, 3));
  json::array groups = out.array();
  out.groups(groups, p, 14, 3);
  o.emplace("groups", std::move(groups));
  Builder::timing(o, p.block(18));
  if (reason == 1 && p.varint(8) != 0 && p.varint(9) != 0) {
    json::object credit = out.object(4);
    Builder::id(credit, "sender", p.varint(8));
    Builder::id(credit, "giftId", p.varint(9));
    std::string_view const log = p.text(17);
    if (isSafeToken(log))
      credit.emplace("log", log);
    else
      credit.emplace("log", nullptr);
    credit.emplace("at", p.varint(6));
    o.emplace("pkCredit", std::move(credit));
  }
  return o;
}

std::optional<json::object> task(Builder const& out, Reader const& p) {
  std::uint64_t const battle = p.varint(20);
  if (battle == 0) return std::nullopt;
  json::object t = out.object(4);
  switch (p.varint(2)) {
    case 0: {
      Reader offer(firstBlock(firstBlock(p.block(3), 1), 4));
      std::uint64_t const factor = offer.varint(3);
      if (factor != 2 && factor != 3) return std::nullopt;
      t.emplace("phase", "offer");
      t.emplace("factor", factor);
      t.emplace("duration", offer.varint(2));
      t.emplace("at", pickTimestamp(offer.varint(4), offer.varint(1)));
      break;
    }
    case 2: {
      Bytes const block = p.block(5);
      if (block.empty()) return std::nullopt;
      Reader r(block);
      json::value at = pickTimestamp(r.varint(3), r.varint(2));
      if (r.hasVarint(1)) {
        std::uint64_t const v = r.varint(1);
        if (v == 0 || v == 2) {
          t.emplace("phase", "won");
          t.emplace("at", std::move(at));
        } else if (v == 1) {
          t.emplace("phase", "clear");
        } else {
          return std::nullopt;
        }
      } else if (!at.is_null() && !r.has(1)) {
        t.emplace("phase", "won");
        t.emplace("at", std::move(at));
      } else {
        return std::nullopt;
      }
      break;
    }
    case 3:
      t.emplace("phase", "clear");
      break;
    default:
      return std::nullopt;
  }
  json::object o = out.object(4);
  o.emplace("type", "battleScore");
  Builder::id(o, "battleId", battle);
  o.emplace("reason", "bonus");
  o.emplace("pkTask", std::move(t));
  return o;
}

}  // namespace

namespace {

std::optional<ReferenceMessage> decodeWith(Reader const& m, json::storage_ptr sp) {
  Kind const kind = kindOf(m.text(1));
  if (kind == Kind::none) return std::nullopt;
  Reader p(m.block(2));
  Builder out(sp);
  MessageKeys keys;
  // Every message may carry an id, in the envelope or in the payload's common block.
  keys.messageId = m.varint(3);
  if (keys.messageId == 0) keys.messageId = firstVarint(p.block(1), 2);
  auto done = [&](json::object o) { return ReferenceMessage{json::value(std::move(o)), keys}; };

  std::optional<json::object> event;
  switch (kind) {
    case Kind::chat:
      event = out.object(4);
      event->emplace("type", "chat");
      event->emplace("comment", p.text(3));
      event->emplace("user", out.user(p.block(2), p.block(18)));
      break;
    case Kind::gift:
      keys.kind = MessageKind::gift;
      event = gift(out, p, keys);
      if (event) event->emplace("type", "gift");
      break;
    case Kind::like:
      event = out.object(4);
      event->emplace("type", "like");
      event->emplace("likeCount", p.varint(2));
      event->emplace("user", out.user(p.block(5), {}));
      break;
    case Kind::member:
      if (p.varint(10) != 1) return std::nullopt;
      event = out.object(3);
      event->emplace("type", "join");
      event->emplace("user", out.user(p.block(2), {}));
      break;
    case Kind::social:
      event = social(out, p);
      break;
    case Kind::subscribe:
      event = out.object(4);
      event->emplace("type", "subscribe");
      event->emplace("subMonth", p.varint(4));
      event->emplace("user", out.user(p.block(2), {}));
      break;
    case Kind::viewers:
      event = out.object(2);
      event->emplace("type", "viewers");
      event->emplace("viewerCount", p.varint(3));
      return done(std::move(*event));
    case Kind::control: {
      std::uint64_t const action = p.varint(2);
      if (action != 3 && action != 4) return std::nullopt;
      keys.kind = MessageKind::streamEnd;
      event = out.object(1);
      event->emplace("type", "streamEnd");
      return done(std::move(*event));
    }
    case Kind::battle:
      return done(battle(out, p));
    case Kind::armies:
      return done(armies(out, p));
    case Kind::task:
      if (auto t = task(out, p)) return done(std::move(*t));
      return std::nullopt;
    case Kind::none:
      return std::nullopt;
  }
  if (!event) return std::nullopt;

  // The audience's own messages name their id in the event too.
  if (keys.messageId != 0) Builder::id(*event, "msgId", keys.messageId);
  return done(std::move(*event));
}

}  // namespace

std::optional<ReferenceMessage> referenceDecode(Bytes message, bool live) {
  Reader const m(message);
  if (live && m.varint(6) != 0) return std::nullopt;  // replayed history
  return decodeWith(m, {});
}

MessageKeys keysReadFromValue(ReferenceMessage const& m) {
  MessageKeys keys = m.keys;
  json::object const* o = m.event.if_object();
  if (keys.kind != MessageKind::gift || !o) return keys;
  keys.giftRepeat = util::unsignedField(*o, "repeatCount").value_or(0);
  keys.giftDiamonds = util::unsignedField(*o, "diamondCount").value_or(0);
  if (auto const* url = o->if_contains("giftImageUrl"); url && url->is_string()) keys.giftImageUrl = url->get_string();
  return keys;
}

}  // namespace peldra::live::test
