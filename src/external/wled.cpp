// `light`: a 3 s pulse in our purple on one WLED segment, beating with the
// music's tempo, then the segment put back exactly as it was; never touching a
// light that someone else changed meanwhile.
#include <thread>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "external/external.h"

namespace peldra::external {
namespace {

using Clock = std::chrono::steady_clock;

// An integer JSON number within [lo, hi].
std::optional<std::int64_t> intIn(json::value const* v, std::int64_t lo, std::int64_t hi) {
  // Null stands for a missing key, so callers can pass the result of `if_contains` directly.
  if (!v) return std::nullopt;
  std::int64_t n = 0;
  if (v->is_int64()) n = v->get_int64();
  else if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    n = static_cast<std::int64_t>(v->get_uint64());
  else return std::nullopt;
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

constexpr std::int64_t anyNonNegative = INT64_MAX;

struct Rect {
  std::int64_t start, stop, startY, stopY;
};

// [start, stop) × [startY, stopY), startY/stopY both absent meaning 0 and 1.
std::optional<Rect> geometry(json::object const& seg) {
  auto start = intIn(seg.if_contains("start"), 0, anyNonNegative);
  auto stop = intIn(seg.if_contains("stop"), 0, anyNonNegative);
  if (!start || !stop || *start >= *stop) return std::nullopt;
  auto const* y0 = seg.if_contains("startY");
  auto const* y1 = seg.if_contains("stopY");
  // With just one of the two present, the code below finds the other missing and refuses the
  // segment.
  if (!y0 && !y1) return Rect{*start, *stop, 0, 1};
  auto startY = intIn(y0, 0, anyNonNegative);
  auto stopY = intIn(y1, 0, anyNonNegative);
  if (!startY || !stopY || *startY >= *stopY) return std::nullopt;
  return Rect{*start, *stop, *startY, *stopY};
}

// Stops are exclusive: 0 to 10 and 10 to 20 on the same rows do not overlap, 0 to 11 and 10 to 20
// do.
bool overlap(Rect const& a, Rect const& b) {
  return a.start < b.stop && b.start < a.stop && a.startY < b.stopY && b.startY < a.stopY;
}

// Checks each channel for 0 to 255, which lets `stillOurs` index three entries and convert them
// without further tests.
std::optional<json::array> firstColour(json::object const& seg) {
  auto const* col = seg.if_contains("col");
  if (!col || !col->is_array() || col->get_array().empty()) return std::nullopt;
  auto const* first = col->get_array()[0].if_array();
  if (!first || first->size() < 3 || first->size() > 4) return std::nullopt;
  for (auto const& c : *first)
    if (!intIn(&c, 0, 255)) return std::nullopt;
  return *first;
}

std::optional<std::int64_t> topBri(json::value const& state) {
  auto const* top = state.if_object();
  if (!top) return std::nullopt;
  return intIn(top->if_contains("bri"), 1, 255);
}

// One request to the controller: the reply parsed as JSON.
Result<json::value> exchange(net::HttpClient const& http, std::string const& url, json::value const* body) {
  // A null `body` means a plain read; otherwise the body is posted as JSON.
  net::HttpRequest req;
  req.url = url;
  req.timeout = wled::requestLimit;
  req.maxRedirects = 0;
  req.maxBodyBytes = wled::maxStateBytes;
  if (body) {
    req.method = "POST";
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = util::toJson(*body);
  }
  auto res = http.request(req);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return std::unexpected(Error(status::WLED));
  boost::system::error_code ec;
  json::value doc = json::parse(res->body, ec);
  if (ec) return std::unexpected(ec.message());
  // Status 200 is not enough for a write: the reply must also hold "success": true. A read returns
  // its document unchecked, and `usableSegment` judges it.
  if (body) {
    auto const* obj = doc.if_object();
    auto const* ok = obj ? obj->if_contains("success") : nullptr;
    if (!ok || !ok->is_bool() || !ok->get_bool()) return std::unexpected(Error(status::WLED));
  }
  return doc;
}

}  // namespace

bool isPrivateIpv4(std::uint32_t ip) {
  return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) || (ip >> 16) == ((192u << 8) | 168u);
}

std::optional<Segment> usableSegment(json::value const& state, std::uint64_t id) {
  auto const* top = state.if_object();
  if (!top) return std::nullopt;
  auto const* on = top->if_contains("on");
  if (!on || !on->is_bool() || !on->get_bool() || !topBri(state)) return std::nullopt;
  auto const* segs = top->if_contains("seg");
  if (!segs || !segs->is_array()) return std::nullopt;

  json::object const* mine = nullptr;
  // The loop runs to the end even after a match, because a second segment with the same id makes
  // the target ambiguous.
  for (auto const& s : segs->get_array()) {
    auto const* obj = s.if_object();
    auto const sid = obj ? intIn(obj->if_contains("id"), 0, anyNonNegative) : std::nullopt;
    if (sid && static_cast<std::uint64_t>(*sid) == id) {
      if (mine) return std::nullopt;  // the id twice
      mine = obj;
    }
  }
  if (!mine) return std::nullopt;

  Segment seg;
  seg.id = id;
  auto const* segOn = mine->if_contains("on");
  auto const bri = intIn(mine->if_contains("bri"), 1, 255);
  auto const fx = intIn(mine->if_contains("fx"), 0, anyNonNegative);
  auto colour = firstColour(*mine);
  auto const rect = geometry(*mine);
  // The segment itself may be off, as long as `on` is a boolean; its value is kept so that
  // `restoreFrame` can switch it off again.
  if (!segOn || !segOn->is_bool() || !bri || !fx || !colour || !rect) return std::nullopt;
  seg.on = segOn->get_bool();
  seg.bri = *bri;
  seg.fx = *fx;
  seg.colour = std::move(*colour);
  seg.start = rect->start;
  seg.stop = rect->stop;
  seg.startY = rect->startY;
  seg.stopY = rect->stopY;

  for (auto const& s : segs->get_array()) {
    auto const* obj = s.if_object();
    // Compares addresses, so it skips the very entry found above.
    if (obj == mine) continue;
    // A neighbour without a readable id or geometry refuses the whole document, since overlap
    // could not be ruled out.
    if (!obj || !intIn(obj->if_contains("id"), 0, anyNonNegative)) return std::nullopt;
    auto const other = geometry(*obj);
    if (!other || overlap(*rect, *other)) return std::nullopt;
  }
  return seg;
}

// Runs both documents through `usableSegment`, so a new overlapping segment or a light switched
// off also counts as someone else's change.
bool stillOurs(json::value const& start, json::value const& later, std::uint64_t id, std::int64_t bri) {
  auto const before = usableSegment(start, id);
  auto const now = usableSegment(later, id);
  if (!before || !now) return false;
  if (before->start != now->start || before->stop != now->stop || before->startY != now->startY ||
      before->stopY != now->stopY)
    return false;
  // The pulse never sets the light's overall brightness, so a difference here came from elsewhere.
  if (topBri(start) != topBri(later)) return false;
  if (!now->on || now->bri != bri || now->fx != 0) return false;
  auto const& c = now->colour;
  return c[0].to_number<std::int64_t>() == wled::pulseColour[0] &&
         c[1].to_number<std::int64_t>() == wled::pulseColour[1] &&
         c[2].to_number<std::int64_t>() == wled::pulseColour[2] &&
         (c.size() == 3 || c[3].to_number<std::int64_t>() == 0);
}

namespace {

// Sends only these fields of the one segment. `nn` asks the controller not to pass this change on
// to other synchronised lights.
json::value frame(std::uint64_t id, bool on, std::int64_t bri, json::array colour, std::int64_t fx) {
  json::object seg{{"id", id}, {"on", on}, {"bri", bri}, {"col", json::array{std::move(colour)}}, {"fx", fx}};
  return json::object{{"tt", 1}, {"udpn", json::object{{"nn", true}}}, {"seg", json::array{std::move(seg)}}};
}

}  // namespace

// `stillOurs` expects exactly this colour, effect 0 and the segment on; change both together, or
// the pulse will take its own work for a stranger's.
json::value pulseFrame(std::uint64_t id, std::int64_t bri) {
  auto const& c = wled::pulseColour;
  return frame(id, true, bri, json::array{c[0], c[1], c[2], c[3]}, 0);
}

json::value restoreFrame(Segment const& before) {
  return frame(before.id, before.on, before.bri, before.colour, before.fx);
}

// Below 134 bpm a step is half a beat: 120 gives 250 ms. From 134 it is a whole beat: 180 gives
// 333 ms. The clamp turns 20 bpm into 750 ms and 300 into 300 ms, so a step is never under 225 ms
// and `light` never divides by zero.
std::int64_t halfPeriodMs(std::uint64_t bpm) {
  if (bpm == 0) return wled::pulseMs;
  auto const b = static_cast<std::int64_t>(std::clamp<std::uint64_t>(bpm, 40, 200));
  return b < 134 ? 30000 / b : 60000 / b;
}

Result<json::value> light(json::value const& arg) {
  auto const* obj = arg.if_object();
  auto const* ipValue = obj ? obj->if_contains("ip") : nullptr;
  if (!ipValue || !ipValue->is_string()) return std::unexpected(Error(status::LAN));
  auto ip = boost::urls::parse_ipv4_address(std::string_view(ipValue->get_string()));
  if (!ip) return std::unexpected(ip.error().message());
  if (!isPrivateIpv4(ip->to_uint())) return std::unexpected(Error(status::LAN));
  auto const* segValue = obj->if_contains("segment");
  auto const id = segValue ? util::asUnsigned(*segValue) : std::nullopt;
  if (!id || *id > 255) return std::unexpected(Error(status::WLED));
  auto const* probeValue = obj->if_contains("probe");
  // A `probe` that is not a boolean counts as false and so starts a pulse; an unusable `bpm` falls
  // back to 0.
  bool const probe = probeValue && probeValue->is_bool() && probeValue->get_bool();
  auto const* bpmValue = obj->if_contains("bpm");
  std::uint64_t const bpm = bpmValue ? util::asUnsigned(*bpmValue).value_or(0) : 0;

  auto http = net::HttpClient::create();
  if (!http) return std::unexpected(http.error());
  // Built from the parsed address, so no part of the caller's text reaches the URL.
  std::string const url = "http://" + ip->to_string() + "/json/state";

  auto first = exchange(*http, url, nullptr);
  if (!first) return std::unexpected(first.error());
  // Kept unchanged for the whole run: each later check compares against this document.
  json::value const startDoc = std::move(*first);
  auto const before = usableSegment(startDoc, *id);

  // A probe ends here, before anything is written. When not ready, `on` tells whether the light as
  // a whole was on.
  if (probe) {
    if (before)
      return json::value{{"ready", true}, {"segment", *id}, {"start", before->start}, {"stop", before->stop}};
    auto const* top = startDoc.if_object();
    auto const* on = top ? top->if_contains("on") : nullptr;
    return json::value{{"ready", false}, {"on", on && on->is_bool() && on->get_bool()}};
  }
  if (!before) return std::unexpected(Error(status::WLED));

  std::int64_t const t = halfPeriodMs(bpm);
  auto const started = Clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  };
  std::int64_t last = 0, next = 0;
  std::int64_t checkBri = 0;  // the brightness the light should show now
  std::optional<Error> failure;
  // At 120 bpm the first pass posts 145 and sleeps until 250 ms; the second reads the state,
  // expects 145, posts 70 and sleeps until 500 ms. Each pass after the first looks before it
  // writes, so a change made by someone else ends the loop instead of being overwritten.
  for (;;) {
    checkBri = last;
    // The first pass skips the check: `startDoc` was just read and nothing has been sent.
    if (next != 0) {
      auto doc = exchange(*http, url, nullptr);
      if (!doc) {
        failure = doc.error();
        break;
      }
      if (!stillOurs(startDoc, *doc, *id, last)) break;
    }
    auto const e = elapsedMs();
    if (e >= wled::pulseMs) break;
    // Taken from the clock, not counted up, so slow requests skip steps instead of stretching the
    // pulse. A skip from step 1 to step 3 keeps 70, and nothing is posted.
    std::int64_t const step = e / t;
    std::int64_t const h = step % 2 == 1 ? wled::dimBri : wled::brightBri;
    if (h != last) {
      json::value const body = pulseFrame(*id, h);
      if (auto sent = exchange(*http, url, &body); !sent) {
        failure = sent.error();
        // The controller may have applied a write whose reply was lost, so the final check looks
        // for the new brightness.
        checkBri = h;
        break;
      }
    }
    next = t * (step + 1);
    // Waits for a moment measured from `started`, so the time spent on requests does not add up.
    // The cap ends the last step at 3000 ms.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(std::min(next, wled::pulseMs)));
    last = h;
    checkBri = last;
    if (next >= wled::pulseMs) break;
  }

  // Read again right before restoring, after a failure too, because the segment may have changed
  // during the last sleep.
  auto endDoc = exchange(*http, url, nullptr);
  if (!endDoc) return std::unexpected(endDoc.error());
  if (stillOurs(startDoc, *endDoc, *id, checkBri)) {
    json::value const restore = restoreFrame(*before);
    if (auto r = exchange(*http, url, &restore); !r) return std::unexpected(r.error());
    // The first failure is reported even though the segment was put back.
    if (failure) return std::unexpected(*failure);
    return json::value(true);
  }
  if (failure) return std::unexpected(*failure);
  // Somebody else changed the light, so their setting stays and nothing is restored.
  return json::value("manual");
}

}  // namespace peldra::external
