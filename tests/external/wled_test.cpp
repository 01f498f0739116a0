// `light` against a WLED stand-in on a private address of the test's own
// network: /json/state documents shaped like a controller's, POSTs merged into
// them and answered {"success":true}, every write's arrival kept on the
// stand-in's clock.
#include <cstdlib>
#include <thread>

#include "module_fixture.h"
#include "tls_fixture.h"

namespace peldra::external {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A private address on this network namespace's loopback (the test runs in a
// namespace of its own, see own-network.sh).
constexpr char const* controllerIp = "10.213.61.2";
constexpr char const* unusedIp = "10.213.61.3";  // no route: nothing answers there

bool addressReady() {
  static bool const ready = [] {
    std::string const cmd = std::string("ip addr add ") + controllerIp + "/32 dev lo 2>/dev/null; ip -o addr show dev lo | grep -q " + controllerIp;
    return std::system(cmd.c_str()) == 0;
  }();
  return ready;
}

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

// One strip of 60 LEDs in two segments, as a controller reports it (trimmed).
constexpr std::string_view stripState = R"({
  "on": true, "bri": 128, "transition": 7, "ps": -1, "pl": -1,
  "nl": {"on": false, "dur": 60, "mode": 1, "tbri": 0},
  "udpn": {"send": false, "recv": true},
  "lor": 0, "mainseg": 0,
  "seg": [
    {"id": 0, "start": 0, "stop": 30, "len": 30, "grp": 1, "spc": 0, "of": 0, "on": true, "frz": false,
     "bri": 200, "cct": 127, "col": [[255, 160, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], "fx": 9, "sx": 128,
     "ix": 128, "pal": 0, "sel": true, "rev": false, "mi": false},
    {"id": 1, "start": 30, "stop": 60, "len": 30, "grp": 1, "spc": 0, "of": 0, "on": false, "frz": false,
     "bri": 90, "cct": 127, "col": [[0, 255, 40], [0, 0, 0], [0, 0, 0]], "fx": 0, "sx": 128, "ix": 128,
     "pal": 0, "sel": false, "rev": false, "mi": false}
  ]})";

class WledStandIn {
 public:
  struct Write {
    Clock::time_point at;
    json::object body;
  };
  // What the stand-in does with a POST: merged and {"success":true} unless changed.
  std::function<test::Reply(json::object& state, json::object const& body, int writeNumber)> onWrite;

  explicit WledStandIn(json::value state, std::string address = controllerIp)
      : state_(std::move(state)),
        server_(test::ServerOptions{.address = std::move(address), .port = 80, .http = [this](auto const& r) {
                                      return answer(r);
                                    }}) {}

  [[nodiscard]] std::vector<Write> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  [[nodiscard]] int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  [[nodiscard]] json::value state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  [[nodiscard]] std::vector<test::SeenRequest> requests() const { return server_.requests(); }

  // A controller's own handling: each listed segment gets the keys it names.
  static void merge(json::object& state, json::object const& body) {
    auto const* segs = body.if_contains("seg");
    if (!segs || !segs->is_array()) return;
    for (auto const& s : segs->get_array()) {
      auto const& change = s.as_object();
      for (auto& target : state["seg"].as_array()) {
        if (target.as_object()["id"] != change.at("id")) continue;
        for (auto const& [key, value] : change) {
          if (key == "col") {
            auto& cols = target.as_object()["col"].as_array();
            for (std::size_t i = 0; i < value.as_array().size(); ++i) cols[i] = value.as_array()[i];
          } else {
            target.as_object()[key] = value;
          }
        }
      }
    }
  }

 private:
  test::Reply answer(test::SeenRequest const& r) {
    if (r.target != "/json/state") return test::Reply::code(404);
    std::lock_guard lock(mutex_);
    if (r.method == "GET") {
      ++reads_;
      return json(util::toJson(state_));
    }
    auto body = util::parseJson(r.body);
    if (!body || !body->is_object()) return test::Reply::code(400);
    writes_.push_back({Clock::now(), body->as_object()});
    if (onWrite) return onWrite(state_.as_object(), body->as_object(), static_cast<int>(writes_.size()));
    merge(state_.as_object(), body->as_object());
    return json(R"({"success":true})");
  }
  static test::Reply json(std::string body) {
    auto reply = test::Reply::code(200, std::move(body));
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
  }

  mutable std::mutex mutex_;
  json::value state_;
  std::vector<Write> writes_;
  int reads_ = 0;
  test::TestServer server_;
};

class Light : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!addressReady()) GTEST_SKIP() << "needs root in a network namespace of its own (own-network.sh)";
  }
  ExternalModule module;
};

json::value lightArg(std::string_view extra = "") {
  return parse(std::string(R"({"ip":")") + controllerIp + R"(","segment":0)" + std::string(extra) + "}");
}

TEST_F(Light, ArgumentsAreCheckedBeforeAnyRequest) {
  WledStandIn wled(parse(stripState));
  struct Case {
    std::string arg;
    std::string failure;  // empty: any text but LAN and WLED (the address parser's)
  } const cases[] = {
      {R"({"ip":"8.8.8.8","segment":0})", "LAN"},
      {R"({"ip":"100.64.0.1","segment":0})", "LAN"},
      {R"({"ip":"172.32.0.1","segment":0})", "LAN"},
      {R"({"ip":"127.0.0.1","segment":0})", "LAN"},
      {R"({"ip":7,"segment":0})", "LAN"},
      {R"({"segment":0})", "LAN"},
      {"null", "LAN"},
      {R"({"ip":"10.0.0","segment":0})", ""},
      {R"({"ip":"wled.local","segment":0})", ""},
      {R"({"ip":"10.213.61.2","segment":256})", "WLED"},
      {R"({"ip":"10.213.61.2","segment":-1})", "WLED"},
      {R"({"ip":"10.213.61.2","segment":"0"})", "WLED"},
      {R"({"ip":"10.213.61.2","segment":1.5})", "WLED"},
      {R"({"ip":"10.213.61.2"})", "WLED"},
  };
  for (auto const& c : cases) {
    auto const a = module.runText("light", c.arg);
    ASSERT_TRUE(a.failed) << c.arg << " " << a;
    if (c.failure.empty()) {
      EXPECT_NE(a.value, json::value("LAN")) << c.arg;
      EXPECT_NE(a.value, json::value("WLED")) << c.arg;
      EXPECT_FALSE(a.value.as_string().empty()) << c.arg;
    } else {
      EXPECT_EQ(a.value, json::value(c.failure)) << c.arg;
    }
  }
  EXPECT_TRUE(wled.requests().empty());
}

TEST_F(Light, ProbeTellsWhichSegmentIsUsable) {
  auto withSegs = [](std::string_view top, std::string_view segs) {
    return std::string("{") + std::string(top) + R"(,"seg":[)" + std::string(segs) + "]}";
  };
  std::string const on = R"("on":true,"bri":128)";
  std::string const a = R"({"id":0,"start":0,"stop":30,"on":true,"bri":200,"col":[[255,160,0]],"fx":9)";
  std::string const b = R"({"id":1,"start":30,"stop":60,"on":false,"bri":90,"col":[[0,255,40,0]],"fx":0)";
  struct Case {
    std::string name;
    std::string state;
    std::string reply;
  } const cases[] = {
      {"a real strip", std::string(stripState), R"({"ready":true,"segment":0,"start":0,"stop":30})"},
      {"switched off", R"({"on":false,"bri":128,"seg":[)" + a + "}]}", R"({"ready":false,"on":false})"},
      {"top brightness 0", withSegs(R"("on":true,"bri":0)", a + "}"), R"({"ready":false,"on":true})"},
      {"on not a bool", withSegs(R"("on":1,"bri":128)", a + "}"), R"({"ready":false,"on":false})"},
      {"no seg", "{" + on + "}", R"({"ready":false,"on":true})"},
      {"overlapping", withSegs(on, a + "}," + R"({"id":1,"start":29,"stop":60})"), R"({"ready":false,"on":true})"},
      {"same id twice", withSegs(on, a + "}," + R"({"id":0,"start":30,"stop":60})"), R"({"ready":false,"on":true})"},
      {"other without id", withSegs(on, a + "}," + R"({"start":30,"stop":60})"), R"({"ready":false,"on":true})"},
      {"other with bad geometry", withSegs(on, a + "}," + R"({"id":1,"start":40,"stop":30})"),
       R"({"ready":false,"on":true})"},
      {"only startY", withSegs(on, a + R"(,"startY":0})"), R"({"ready":false,"on":true})"},
      {"2D rows", withSegs(on, a + R"(,"startY":0,"stopY":4},{"id":1,"start":0,"stop":30,"startY":4,"stopY":8})"),
       R"({"ready":true,"segment":0,"start":0,"stop":30})"},
      {"2D overlapping rows", withSegs(on, a + R"(,"startY":0,"stopY":4},{"id":1,"start":0,"stop":30,"startY":3,"stopY":8})"),
       R"({"ready":false,"on":true})"},
      {"2D beside 1D", withSegs(on, a + R"(},{"id":1,"start":0,"stop":30,"startY":1,"stopY":8})"),
       R"({"ready":true,"segment":0,"start":0,"stop":30})"},
      {"start equals stop", withSegs(on, R"({"id":0,"start":5,"stop":5,"on":true,"bri":200,"col":[[1,2,3]],"fx":0})"),
       R"({"ready":false,"on":true})"},
      {"two-entry colour", withSegs(on, R"({"id":0,"start":0,"stop":5,"on":true,"bri":200,"col":[[1,2]],"fx":0})"),
       R"({"ready":false,"on":true})"},
      {"colour above 255", withSegs(on, R"({"id":0,"start":0,"stop":5,"on":true,"bri":200,"col":[[1,2,256]],"fx":0})"),
       R"({"ready":false,"on":true})"},
      {"segment brightness 0", withSegs(on, R"({"id":0,"start":0,"stop":5,"on":true,"bri":0,"col":[[1,2,3]],"fx":0})"),
       R"({"ready":false,"on":true})"},
      {"segment off is usable", withSegs(on, R"({"id":0,"start":0,"stop":5,"on":false,"bri":9,"col":[[1,2,3]],"fx":0})"),
       R"({"ready":true,"segment":0,"start":0,"stop":5})"},
      {"not an object", "[1,2]", R"({"ready":false,"on":false})"},
  };
  for (auto const& c : cases) {
    WledStandIn wled(parse(c.state));
    auto const a = module.run("light", lightArg(R"(,"probe":true)"));
    EXPECT_FALSE(a.failed) << c.name << " " << a;
    EXPECT_EQ(a.value, parse(c.reply)) << c.name << " " << a;
    EXPECT_TRUE(wled.writes().empty()) << c.name << ": a probe never writes";
  }
}

TEST_F(Light, PulseNeedsAUsableSegment) {
  WledStandIn wled(parse(R"({"on":false,"bri":128,"seg":[{"id":0,"start":0,"stop":30,"on":true,"bri":200,"col":[[1,2,3]],"fx":0}]})"));
  auto const a = module.run("light", lightArg());
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.value, json::value("WLED"));
  EXPECT_TRUE(wled.writes().empty());
  // A segment id the controller does not have.
  auto const missing = module.run("light", parse(std::string(R"({"ip":")") + controllerIp + R"(","segment":7})"));
  EXPECT_EQ(missing.value, json::value("WLED"));
}

// The writes of a pulse: brightness by step, each at its time on the stand-in's clock.
void expectPulse(std::vector<WledStandIn::Write> const& writes, std::int64_t halfPeriod, std::size_t steps) {
  ASSERT_EQ(writes.size(), steps + 1) << "each step, then the restore";
  auto const t0 = writes.front().at;
  std::int64_t latest = 0;  // the latest step's delay past its time, for the report
  for (std::size_t k = 0; k < steps; ++k) {
    auto const expected = parse(R"({"tt":1,"udpn":{"nn":true},"seg":[{"id":0,"on":true,"bri":)" +
                                std::to_string(k % 2 ? 70 : 145) + R"(,"col":[[104,76,210,0]],"fx":0}]})");
    EXPECT_EQ(json::value(writes[k].body), expected) << "step " << k;
    auto const offset = std::chrono::duration_cast<std::chrono::milliseconds>(writes[k].at - t0).count();
    // Offsets count from the first write's arrival, which can itself come late on
    // a busy machine: a later step then looks early by as much, never by more.
    EXPECT_GE(offset, static_cast<std::int64_t>(k) * halfPeriod - 150) << "step " << k;
    EXPECT_LE(offset, static_cast<std::int64_t>(k) * halfPeriod + 150) << "step " << k;
    latest = std::max(latest, offset - static_cast<std::int64_t>(k) * halfPeriod);
  }
  auto const end = std::chrono::duration_cast<std::chrono::milliseconds>(writes.back().at - t0).count();
  EXPECT_GE(end, wled::pulseMs - 150);
  EXPECT_LE(end, wled::pulseMs + 250);
  ::testing::Test::RecordProperty("latestStepMs", static_cast<int>(latest));
  ::testing::Test::RecordProperty("restoreAtMs", static_cast<int>(end));
}

TEST_F(Light, PulseBeatsWithTheTempoAndRestoresTheSegment) {
  json::value const before = parse(stripState);
  WledStandIn wled(before);
  auto const a = module.run("light", lightArg(R"(,"bpm":120)"));
  ASSERT_FALSE(a.failed) << a;
  EXPECT_EQ(a.value, json::value(true));
  auto const writes = wled.writes();
  expectPulse(writes, 250, 12);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(json::value(writes.back().body),
            parse(R"({"tt":1,"udpn":{"nn":true},"seg":[{"id":0,"on":true,"bri":200,"col":[[255,160,0,0]],"fx":9}]})"));
  EXPECT_EQ(wled.state(), before) << "the segment is back exactly as it was";
  EXPECT_EQ(wled.reads(), 1 + 11 + 1) << "the start, one check before each later step, one at the end";
  for (auto const& r : wled.requests()) {
    EXPECT_FALSE(r.hasHeader("User-Agent")) << r.method;
    if (r.method == "POST") {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
}

TEST_F(Light, WithoutATempoOneStepIsHeldForThreeSeconds) {
  WledStandIn wled(parse(stripState));
  auto const a = module.run("light", lightArg(R"(,"bpm":0)"));
  EXPECT_EQ(a.value, json::value(true)) << a;
  expectPulse(wled.writes(), 3000, 1);
}

TEST(LightTempo, HalfPeriodByTempo) {
  std::pair<std::uint64_t, std::int64_t> const cases[] = {
      {0, 3000}, {120, 250}, {150, 400}, {133, 225}, {134, 447}, {40, 750}, {1, 750}, {200, 300}, {900, 300}};
  for (auto [bpm, t] : cases) EXPECT_EQ(halfPeriodMs(bpm), t) << bpm;
}

TEST_F(Light, SomeoneElseChangingTheLightEndsThePulseAndKeepsTheirChange) {
  WledStandIn wled(parse(stripState));
  // The WLED app sets the segment red right after the third step.
  wled.onWrite = [](json::object& state, json::object const& body, int n) {
    WledStandIn::merge(state, body);
    if (n == 3) WledStandIn::merge(state, parse(R"({"seg":[{"id":0,"col":[[255,0,0,0]]}]})").as_object());
    return test::Reply::code(200, R"({"success":true})");
  };
  auto const a = module.run("light", lightArg(R"(,"bpm":120)"));
  EXPECT_FALSE(a.failed) << a;
  EXPECT_EQ(a.value, json::value("manual"));
  EXPECT_EQ(wled.writes().size(), 3u) << "nothing is sent after the change";
  EXPECT_EQ(wled.state().at("seg").at(0).at("col").at(0), parse("[255,0,0,0]"));
}

TEST_F(Light, ATopBrightnessChangeIsSomeoneElsesToo) {
  WledStandIn wled(parse(stripState));
  wled.onWrite = [](json::object& state, json::object const& body, int n) {
    WledStandIn::merge(state, body);
    if (n == 2) state["bri"] = 40;
    return test::Reply::code(200, R"({"success":true})");
  };
  EXPECT_EQ(module.run("light", lightArg(R"(,"bpm":120)")).value, json::value("manual"));
  EXPECT_EQ(wled.writes().size(), 2u);
}

TEST_F(Light, ASecondLightIsBusyWhileAPulseRuns) {
  WledStandIn wled(parse(stripState));
  ExternalModule::Answer first;
  std::thread pulse([&] { first = module.run("light", lightArg()); });
  ASSERT_TRUE(test::waitFor([&] { return !wled.writes().empty(); }));
  auto const second = module.run("light", lightArg(R"(,"probe":true)"));
  EXPECT_TRUE(second.failed);
  EXPECT_EQ(second.value, json::value("BUSY"));
  pulse.join();
  EXPECT_EQ(first.value, json::value(true)) << first;
  EXPECT_EQ(module.run("light", lightArg(R"(,"probe":true)")).value.at("ready"), json::value(true))
      << "the lock is free again";
}

TEST_F(Light, ControllerFailures) {
  struct Case {
    std::string name;
    test::Reply reply;
    std::string failure;  // empty: any text but WLED
  } const cases[] = {
      {"status 500", test::Reply::code(500, "{}"), "WLED"},
      {"status 204", test::Reply::code(204), "WLED"},
      {"redirect", test::Reply::redirect(302, "http://10.213.61.2/other"), "WLED"},
      {"not JSON", test::Reply::code(200, "<html>"), ""},
  };
  for (auto const& c : cases) {
    test::TestServer server({.address = controllerIp, .port = 80, .http = [&](auto const&) { return c.reply; }});
    auto const a = module.run("light", lightArg(R"(,"probe":true)"));
    ASSERT_TRUE(a.failed) << c.name << " " << a;
    if (c.failure.empty()) EXPECT_NE(a.value, json::value("WLED")) << c.name;
    else EXPECT_EQ(a.value, json::value(c.failure)) << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name << ": no redirect followed, no retry";
  }
  auto const unreachable =
      module.run("light", parse(std::string(R"({"ip":")") + unusedIp + R"(","segment":0,"probe":true})"));
  ASSERT_TRUE(unreachable.failed);
  EXPECT_FALSE(unreachable.value.as_string().empty());
  EXPECT_NE(unreachable.value, json::value("WLED"));
}

TEST_F(Light, AnUnsuccessfulWriteFailsButStillRestoresOurSegment) {
  json::value const before = parse(stripState);
  WledStandIn wled(before);
  // The third step is taken but answered {"success":false}.
  wled.onWrite = [](json::object& state, json::object const& body, int n) {
    WledStandIn::merge(state, body);
    return test::Reply::code(200, n == 3 ? R"({"success":false})" : R"({"success":true})");
  };
  auto const a = module.run("light", lightArg(R"(,"bpm":120)"));
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.value, json::value("WLED"));
  EXPECT_EQ(wled.writes().size(), 4u) << "three steps, then the restore";
  EXPECT_EQ(wled.state(), before);
}

TEST_F(Light, AWriteTheControllerRefusesLeavesTheLightAlone) {
  WledStandIn wled(parse(stripState));
  // The first step is refused and not taken: the light never showed our pulse.
  wled.onWrite = [](json::object&, json::object const&, int) { return test::Reply::code(200, R"({"success":false})"); };
  auto const a = module.run("light", lightArg(R"(,"bpm":120)"));
  EXPECT_EQ(a.value, json::value("WLED"));
  EXPECT_EQ(wled.writes().size(), 1u);
}

}  // namespace
}  // namespace peldra::external
