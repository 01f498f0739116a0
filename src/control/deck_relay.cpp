// The deck relay: remote actions travel to the studio page as DeckCommands on
// the studio stream, and the page's deckAck travels back through a one-shot
// slot to the request that waits for it.

#include <algorithm>
#include <array>

#include "control/control.h"
#include "util/fields.h"

namespace peldra::control {

namespace {

struct ActionInfo {
  std::string_view name;
  bool phone;
  bool plugin;
};

constexpr std::array<ActionInfo, 19> vocabulary{{
    {"status", true, true},      {"pause", true, true},        {"resume", true, true},
    {"stop", true, true},        {"down", true, true},         {"up", true, true},
    {"mute", true, true},        {"test", true, true},         {"mark", true, true},
    {"hideQuestion", true, true}, {"next", true, true},        {"finish", true, true},
    {"panic", true, true},       {"bonus2", true, true},       {"bonus3", true, true},
    {"endBonus", true, true},    {"volume", true, false},      {"profile", true, false},
    {"nextProfile", false, true},
}};

constexpr std::uint64_t maxVolume = 100;
constexpr std::uint64_t minProfile = 1, maxProfile = 8;

// Snapshot bounds.
constexpr std::uint64_t maxQueue = 24;
constexpr std::uint64_t maxProfiles = 8;
constexpr std::uint64_t maxAlertMs = 600'000;

constexpr std::array<std::string_view, 14> alertNames{
    "win",   "gift",  "like",   "chat",   "join",      "goal",      "idle",
    "share", "music", "follow", "effect", "subscribe", "battleEnd", "battleStart",
};

using util::clampedField;
using util::flagField;
using util::stringField;
using util::unsignedField;

}  // namespace

bool isDeckAction(std::string_view action, Remote remote) {
  auto it = std::ranges::find(vocabulary, action, &ActionInfo::name);
  return it != vocabulary.end() && (remote == Remote::phone ? it->phone : it->plugin);
}

// ---- Reply slots --------------------------------------------------------------------

void ReplySlot::send(json::value v) {
  {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_ = std::move(v);
  }
  arrived_.notify_all();
}

std::optional<json::value> ReplySlot::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, limit, [&] { return value_.has_value(); })) return std::nullopt;
  return std::move(value_);
}

std::shared_ptr<ReplySlot> PendingDeckReplies::open(std::string const& id) {
  auto slot = std::make_shared<ReplySlot>();
  std::lock_guard lock(mutex_);
  slots_[id] = slot;
  return slot;
}

void PendingDeckReplies::close(std::string const& id) {
  std::lock_guard lock(mutex_);
  slots_.erase(id);
}

bool PendingDeckReplies::answer(std::string const& id, json::value result) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return false;
  auto slot = std::move(it->second);
  slots_.erase(it);
  // The slot's own lock is short and never waits; a waiter that has already
  // given up simply never reads the value.
  slot->send(std::move(result));
  return true;
}

std::size_t PendingDeckReplies::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

// ---- Relay --------------------------------------------------------------------------

std::optional<json::value> deckRelay(server::EventHub& studio, PendingDeckReplies& pending, json::object command,
                                     std::chrono::milliseconds limit) {
  std::string id = util::newUuidString();
  command["id"] = id;
  auto slot = pending.open(id);
  studio.publish(command);
  auto answer = slot->waitFor(limit);
  pending.close(id);
  return answer;
}

json::value deckAck(PendingDeckReplies& pending, json::value const& arg) {
  std::string id;
  json::value result = nullptr;
  if (auto const* o = arg.if_object()) {
    id = stringField(*o, "id").value_or("");
    if (auto const* r = o->if_contains("result")) result = *r;
  }
  (void)pending.answer(id, std::move(result));
  return nullptr;
}

std::optional<json::object> phoneCommand(json::value const& body) {
  auto const* o = body.if_object();
  if (!o) return std::nullopt;
  auto name = stringField(*o, "action");
  if (!name || !isDeckAction(*name, Remote::phone)) return std::nullopt;

  json::object command;
  command["deck"] = *name;
  command["phone"] = true;
  if (*name == "volume") {
    auto level = unsignedField(*o, "level");
    if (!level) return std::nullopt;
    command["level"] = std::min(*level, maxVolume);
  } else if (*name == "profile") {
    auto level = unsignedField(*o, "level");
    if (!level || *level < minProfile || *level > maxProfile) return std::nullopt;
    command["level"] = *level;
  }
  return command;
}

std::optional<json::object> deckSnapshot(json::value const& answer, std::uint64_t remainingSeconds) {
  auto const* o = answer.if_object();
  if (!o) return std::nullopt;
  auto volume = unsignedField(*o, "volume");
  if (!volume) return std::nullopt;
  auto queue = unsignedField(*o, "queue");
  if (!queue) return std::nullopt;
  auto alert = stringField(*o, "alert");
  if (!alert) return std::nullopt;
  std::string_view alertName = *alert;
  if (std::ranges::find(alertNames, alertName) == alertNames.end()) alertName = "effect";

  json::object s;
  s["volume"] = std::min(*volume, maxVolume);
  s["queue"] = std::min(*queue, maxQueue);
  s["alert"] = alertName;
  s["profiles"] = clampedField(*o, "profiles", maxProfiles);
  s["activeProfile"] = clampedField(*o, "activeProfile", maxProfiles);
  s["remaining"] = std::min(remainingSeconds, maxSessionSeconds);
  s["duration"] = clampedField(*o, "duration", maxAlertMs);
  s["left"] = clampedField(*o, "left", maxAlertMs);
  for (std::string_view key : {"paused", "manual", "battle", "bonus", "test", "panic", "question", "next", "round"})
    s[key] = flagField(*o, key);
  return s;
}

void publishAcceptedInput(server::EventHub& studio, std::string_view route, std::string_view action) {
  json::object inner;
  inner["route"] = route;
  inner["action"] = action;
  json::object notice;
  notice["acceptedInput"] = std::move(inner);
  studio.publish(notice);
}

}  // namespace peldra::control
