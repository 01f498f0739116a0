// What the tests look for in the live events of the simulator's scenarios.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "util/util.h"

namespace peldra::live::test {

namespace json = boost::json;

inline std::string textOf(json::value const& v, std::string_view key) {
  auto const* o = v.if_object();
  auto const* f = o ? o->if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->get_string()) : std::string();
}

// What matters of an event, in one short text.
inline std::string signature(json::value const& e) {
  auto const& o = e.as_object();
  std::string const type = textOf(e, "type");
  auto number = [&](std::string_view key) {
    auto const* v = o.if_contains(key);
    return v ? util::toJson(*v) : std::string("?");
  };
  if (type == "chat") return "chat " + textOf(e, "comment");
  if (type == "like") return "like " + number("likeCount");
  if (type == "gift") return "gift " + textOf(e, "giftName") + " x" + number("repeatCount");
  if (type == "viewers") return "viewers " + number("viewerCount");
  if (type == "subscribe") return "subscribe " + number("subMonth");
  if (type == "battle") return "battle " + textOf(e, "status") + " " + textOf(e, "action");
  if (type == "battleScore") {
    std::string s = "battleScore " + textOf(e, "reason");
    if (auto const* task = o.if_contains("pkTask")) s += " " + textOf(*task, "phase");
    return s;
  }
  return type + " " + textOf(o.at("user"), "uniqueId");
}

inline std::vector<std::string> signatures(std::vector<json::value> const& events) {
  std::vector<std::string> out;
  for (auto const& e : events) out.push_back(signature(e));
  return out;
}

// The events of the "lively" scenario, in order, once each.
inline std::vector<std::string> const livelyEvents = {
    "viewers 1234",          "join ana.k",           "chat salut 👋",
    "like 15",               "follow cristi.plays",  "share dana_d",
    "gift Rose x3",          "gift Galaxy x1",       "subscribe 3",
    "battle started open",   "battleScore scoreUpdate", "battleScore bonus offer",
    "battleScore bonus won", "battle finished finish",  "viewers 1250",
};

}  // namespace peldra::live::test
