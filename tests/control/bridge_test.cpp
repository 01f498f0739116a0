// The event bridge and the overlay reports, through the local server's router
// over real HTTP, with a stand-in studio page reading what gets forwarded.

#include <gtest/gtest.h>

#include "support.h"

namespace peldra::control {
namespace {

using namespace std::chrono_literals;
using test::Headers;
using test::Reply;
using test::Studio;
using test::StudioPage;

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value();
}

class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(page.connected()); }

  std::optional<Reply> post(std::string_view target, std::string_view body, Headers extra = {},
                            bool withLength = true) {
    Headers h{{"Host", studio.host}};
    bool typed = false;
    for (auto& [name, value] : extra) typed |= name == "Content-Type";
    if (!typed) h.emplace_back("Content-Type", "application/json");
    for (auto& e : extra)
      if (!e.second.empty() || e.first == "Origin") h.push_back(e);
    std::erase_if(h, [](auto const& p) { return p.first == "Content-Type" && p.second == "-"; });
    return test::exchange("127.0.0.1", studio.port(), test::rawRequest("POST", target, h, body, withLength));
  }

  // What the studio page received from `from` on under `key`, if anything within `limit`.
  std::optional<json::value> forwarded(std::string_view key, std::size_t from, std::chrono::milliseconds limit) {
    return page.waitFor(key, from, limit);
  }

  Studio studio;
  StudioPage page{studio};
};

// ---- Event bridge -------------------------------------------------------------------------

class Bridge : public Forwarding {
 protected:
  void SetUp() override {
    Forwarding::SetUp();
    auto url = bridge(studio.deps(), true);
    ASSERT_TRUE(url.is_string());
    path = std::string(url.as_string()).substr(studio.baseUrl.size());
  }
  std::optional<Reply> send(std::string_view event, Headers extra = {}) {
    return post(path, std::string(R"({"action":"event","event":)") + std::string(event) + "}", std::move(extra));
  }
  std::string path;  // /<bridgeKey>/bridge
};

TEST_F(Bridge, KeyCommandsAndUrl) {
  auto key = currentBridgeKey(studio.state);
  ASSERT_TRUE(key);
  EXPECT_TRUE(util::isHyphenatedUuid(*key));
  EXPECT_EQ(util::asciiLower(*key), *key);
  EXPECT_EQ(path, "/" + *key + "/bridge");

  // Anything but true turns the bridge off.
  for (std::string_view arg : {"false", "null", R"("true")", "1", "{}"}) {
    (void)bridge(studio.deps(), true);
    EXPECT_TRUE(bridge(studio.deps(), parse(arg)).is_null()) << arg;
    EXPECT_FALSE(currentBridgeKey(studio.state)) << arg;
  }
  auto url = renewBridge(studio.deps());
  ASSERT_TRUE(url.is_string());
  auto renewed = currentBridgeKey(studio.state);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(url.as_string(), studio.baseUrl + "/" + *renewed + "/bridge");
  EXPECT_NE(*renewed, *key);
}

TEST_F(Bridge, RoutingAndKeyChecks) {
  std::string const chat = R"({"type":"chat","msgId":"m","user":{"userId":"u","nickname":"n"},"comment":"c"})";
  std::string const body = R"({"action":"event","event":)" + chat + "}";
  auto key = *currentBridgeKey(studio.state);
  struct Case {
    std::string_view what;
    std::string target;
    Headers headers;
    unsigned status;
  };
  Case const cases[] = {
      {"exact", path, {}, 202},
      {"empty origin", path, {{"Origin", ""}}, 202},
      {"origin", path, {{"Origin", studio.baseUrl}}, 404},
      {"query", path + "?x=1", {}, 410},
      {"extra slash", "/" + path, {}, 410},
      {"other key", "/" + util::newUuidString() + "/bridge", {}, 404},
      {"upper-case key", "/" + key.substr(0, 8) + "X" + key.substr(9) + "/bridge", {}, 404},
  };
  for (auto const& c : cases) {
    auto r = post(c.target, body, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body, c.status == 202 ? "true" : "null") << c.what;
  }
  auto get = test::exchange("127.0.0.1", studio.port(), test::rawRequest("GET", path, {{"Host", studio.host}}));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404u);

  (void)bridge(studio.deps(), false);
  auto off = post(path, body);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 404u);
}

TEST_F(Bridge, KeyLivesSixHundredSeconds) {
  std::string const event = R"({"type":"like","msgId":"m","user":{"userId":"u","nickname":"n"},"likeCount":3})";
  studio.advance(599s);
  ASSERT_EQ(send(event)->status, 202u);
  studio.advance(1s);
  auto old = send(event);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 410u);
  // The old key is refused, not removed.
  EXPECT_TRUE(currentBridgeKey(studio.state));

  auto url = renewBridge(studio.deps());
  auto stale = send(event);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 404u);  // the old key no longer reaches the bridge at all
  path = std::string(url.as_string()).substr(studio.baseUrl.size());
  EXPECT_EQ(send(event)->status, 202u);
}

TEST_F(Bridge, Bodies) {
  std::string const event = R"({"type":"join","msgId":"m","user":{"userId":"u","nickname":"n"}})";
  std::string const body = R"({"action":"event","event":)" + event + "}";
  std::string longest = body;
  longest.insert(1, 8192 - body.size(), ' ');
  struct Case {
    std::string_view what;
    std::string body;
    Headers headers;
    bool withLength;
    unsigned status;
  };
  Case const cases[] = {
      {"plain", body, {}, true, 202},
      {"type parameters", body, {{"Content-Type", "application/json;charset=utf-8"}}, true, 202},
      {"8192 bytes", longest, {}, true, 202},
      {"8193 bytes", " " + longest, {}, true, 400},
      {"text/plain", body, {{"Content-Type", "text/plain"}}, true, 400},
      {"no type", body, {{"Content-Type", "-"}}, true, 400},
      {"chunked", "5\r\nnull \r\n0\r\n\r\n", {{"Transfer-Encoding", "chunked"}}, false, 400},
      {"empty", "", {}, true, 400},
      {"not json", "action=event", {}, true, 400},
      {"action case", R"({"action":"Event","event":)" + event + "}", {}, true, 400},
      {"no action", R"({"event":)" + event + "}", {}, true, 400},
      {"event not object", R"({"action":"event","event":[1]})", {}, true, 400},
      {"no event", R"({"action":"event"})", {}, true, 400},
  };
  for (auto const& c : cases) {
    auto r = post(path, c.body, c.headers, c.withLength);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
}

TEST_F(Bridge, EventRules) {
  std::string const m120(120, 'm'), m121(121, 'm'), u96(96, 'u'), u97(97, 'u'), r64(64, 'r'), r65(65, 'r');
  std::string const g96(96, 'g'), g97(97, 'g');
  struct Case {
    std::string_view what;
    std::string event;
    std::optional<std::string> forwarded;  // as toJson writes it; nullopt: rejected
  };
  Case const cases[] = {
      {"chat", R"({"type":"chat","msgId":"m1","user":{"userId":"u1","nickname":"Ana","avatar":"x"},"comment":"hi","x":1})",
       R"({"comment":"hi","msgId":"m1","platform":"tiktok","type":"chat","user":{"nickname":"Ana","userId":"u1"}})"},
      {"twitch chat drops room", R"({"type":"chat","platform":"twitch","msgId":"m","user":{"userId":"u","nickname":"n"},"comment":"c","roomId":"7","channel":""})",
       R"({"comment":"c","msgId":"m","platform":"twitch","type":"chat","user":{"nickname":"n","userId":"u"}})"},
      {"kick and youtube chat", R"({"type":"chat","platform":"youtube","msgId":"m","user":{"userId":"u","nickname":"n"},"comment":"c"})",
       R"({"comment":"c","msgId":"m","platform":"youtube","type":"chat","user":{"nickname":"n","userId":"u"}})"},
      {"full gift", R"({"type":"gift","msgId":"g","user":{"userId":"u","nickname":"n"},"giftId":5655,"giftName":"Rose","diamondCount":5,"repeatCount":3,"streaking":false,"groupId":"g1","seriesId":9,"receiver":{"userId":"r1","x":2},"roomId":"7123","channel":"c"})",
       R"({"channel":"c","diamondCount":5,"giftId":5655,"giftName":"Rose","groupId":"g1","msgId":"g","platform":"tiktok","receiver":{"userId":"r1"},"repeatCount":3,"roomId":"7123","type":"gift","user":{"nickname":"n","userId":"u"}})"},
      {"series id", R"({"type":"gift","msgId":"g","user":{"userId":"u","nickname":"n"},"giftId":"5655","diamondCount":0,"seriesId":77})",
       R"({"diamondCount":0,"giftId":"5655","groupId":77,"msgId":"g","platform":"tiktok","type":"gift","user":{"nickname":"n","userId":"u"}})"},
      {"empty group, bad receiver", R"({"type":"gift","msgId":"g","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":1,"groupId":"","receiver":{"userId":""}})",
       R"({"diamondCount":1,"giftId":1,"groupId":"","msgId":"g","platform":"tiktok","type":"gift","user":{"nickname":"n","userId":"u"}})"},
      {"longest ids", R"({"type":"gift","msgId":")" + m120 + R"(","user":{"userId":")" + u96 + R"(","nickname":""},"giftId":1,"diamondCount":1,"groupId":")" + g96 + R"(","roomId":")" + r64 + R"(","receiver":{"userId":")" + u96 + R"("}})",
       R"({"diamondCount":1,"giftId":1,"groupId":")" + g96 + R"(","msgId":")" + m120 + R"(","platform":"tiktok","receiver":{"userId":")" + u96 + R"("},"roomId":")" + r64 + R"(","type":"gift","user":{"nickname":"","userId":")" + u96 + R"("}})"},
      {"like copies what fits", R"({"type":"like","platform":5,"msgId":" m ","user":{"userId":"u","nickname":"n"},"likeCount":15,"diamondCount":"x","repeatCount":-1,"giftId":1.5,"comment":null,"groupId":"dropped"})",
       R"({"diamondCount":"x","likeCount":15,"msgId":" m ","platform":"tiktok","type":"like","user":{"nickname":"n","userId":"u"}})"},
      {"follow", R"({"type":"follow","msgId":"m","user":{"userId":"u","nickname":"n"},"receiver":{"userId":"r"}})",
       R"({"msgId":"m","platform":"tiktok","type":"follow","user":{"nickname":"n","userId":"u"}})"},
      {"gift off tiktok", R"({"type":"gift","platform":"twitch","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":5})", std::nullopt},
      {"like off tiktok", R"({"type":"like","platform":"kick","msgId":"m","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"streaking gift", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":5,"streaking":true})", std::nullopt},
      {"diamonds as text", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":"5"})", std::nullopt},
      {"negative diamonds", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":-5})", std::nullopt},
      {"no gift id", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"diamondCount":5})", std::nullopt},
      {"null gift id", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":null,"diamondCount":5})", std::nullopt},
      {"long group", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":5,"groupId":")" + g97 + R"("})", std::nullopt},
      {"negative group", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":5,"seriesId":-1})", std::nullopt},
      {"null group wins over series", R"({"type":"gift","msgId":"m","user":{"userId":"u","nickname":"n"},"giftId":1,"diamondCount":5,"groupId":null,"seriesId":3})", std::nullopt},
      {"chat without nickname", R"({"type":"chat","msgId":"m","user":{"userId":"u"},"comment":"c"})", std::nullopt},
      {"chat without comment", R"({"type":"chat","msgId":"m","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"numeric comment", R"({"type":"chat","msgId":"m","user":{"userId":"u","nickname":"n"},"comment":5})", std::nullopt},
      {"msgId 121 bytes", R"({"type":"join","msgId":")" + m121 + R"(","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"blank msgId", R"({"type":"join","msgId":"   ","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"ideographic space msgId", R"({"type":"join","msgId":"\u3000","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"msgId 0", R"({"type":"join","msgId":"0","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"numeric msgId", R"({"type":"join","msgId":12,"user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"no msgId", R"({"type":"join","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"userId 0", R"({"type":"join","msgId":"m","user":{"userId":"0","nickname":"n"}})", std::nullopt},
      {"userId 97 bytes", R"({"type":"join","msgId":"m","user":{"userId":")" + u97 + R"(","nickname":"n"}})", std::nullopt},
      {"empty userId", R"({"type":"join","msgId":"m","user":{"userId":"","nickname":"n"}})", std::nullopt},
      {"no user", R"({"type":"join","msgId":"m"})", std::nullopt},
      {"user not object", R"({"type":"join","msgId":"m","user":"u"})", std::nullopt},
      {"unknown type", R"({"type":"battle","msgId":"m","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"type case", R"({"type":"Chat","msgId":"m","user":{"userId":"u","nickname":"n"},"comment":"c"})", std::nullopt},
      {"no type", R"({"msgId":"m","user":{"userId":"u","nickname":"n"}})", std::nullopt},
      {"unknown platform", R"({"type":"chat","platform":"facebook","msgId":"m","user":{"userId":"u","nickname":"n"},"comment":"c"})", std::nullopt},
      {"platform case", R"({"type":"chat","platform":"Twitch","msgId":"m","user":{"userId":"u","nickname":"n"},"comment":"c"})", std::nullopt},
      {"empty room", R"({"type":"join","msgId":"m","user":{"userId":"u","nickname":"n"},"roomId":""})", std::nullopt},
      {"room 65 bytes", R"({"type":"join","msgId":"m","user":{"userId":"u","nickname":"n"},"roomId":")" + r65 + R"("})", std::nullopt},
      {"numeric room", R"({"type":"join","msgId":"m","user":{"userId":"u","nickname":"n"},"roomId":7123})", std::nullopt},
      {"numeric channel", R"({"type":"join","msgId":"m","user":{"userId":"u","nickname":"n"},"channel":1})", std::nullopt},
  };
  for (auto const& c : cases) {
    auto before = page.count();
    auto r = send(c.event);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.forwarded ? 202u : 400u) << c.what;
    EXPECT_EQ(r->body, c.forwarded ? "true" : "null") << c.what;
    auto got = forwarded("control", before, c.forwarded ? 5000ms : 0ms);
    ASSERT_EQ(got.has_value(), c.forwarded.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(util::toJson(*got), R"({"control":{"action":"event","event":)" + *c.forwarded + "}}") << c.what;
    }
  }
}

// ---- Overlay reports ----------------------------------------------------------------------

class Reports : public Forwarding {
 protected:
  std::optional<Reply> report(std::string_view kind, std::string_view body, Headers extra = {}) {
    Headers h{{"Origin", studio.baseUrl}};
    for (auto& e : extra) {
      std::erase_if(h, [&](auto const& p) { return p.first == e.first; });
      h.push_back(e);
    }
    return post("/" + studio.overlayToken + "/" + std::string(kind), body, h);
  }
};

constexpr std::string_view upperId = "{6F9619FF-8B86-4011-B42D-00C04FC964FF}";
constexpr std::string_view lowerId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

TEST_F(Reports, SourceRules) {
  std::string const id = std::string(lowerId);
  struct Case {
    std::string body;
    std::optional<std::string> forwarded;
  };
  Case const cases[] = {
      {R"({"id":")" + std::string(upperId) + R"(","view":"alerts","bpm":120,"fps":60,"w":1920,"h":1080,"drops":3,"playing":true,"audio":false,"x":1})",
       R"({"audio":false,"bpm":120,"drops":3,"fps":60,"h":1080,"id":")" + id + R"(","playing":true,"view":"alerts","w":1920})"},
      {R"({"id":"6f9619ff8b864011b42d00c04fc964ff","view":"pk","bpm":250,"fps":1000,"w":20000,"h":16384,"drops":100000000,"playing":"true","audio":1})",
       R"({"audio":false,"bpm":0,"drops":9999999,"fps":480,"h":16384,"id":")" + id + R"(","playing":false,"view":"pk","w":16384})"},
      {R"({"id":"urn:uuid:6F9619FF-8B86-4011-B42D-00C04FC964FF","view":"audience","bpm":40,"fps":0,"w":0,"h":0,"drops":-1})",
       R"({"audio":false,"bpm":40,"drops":0,"fps":0,"h":0,"id":")" + id + R"(","playing":false,"view":"audience","w":0})"},
      {R"({"id":")" + id + R"(","view":"mascot","bpm":39,"fps":30,"w":1,"h":1})",
       R"({"audio":false,"bpm":0,"drops":0,"fps":30,"h":1,"id":")" + id + R"(","playing":false,"view":"mascot","w":1})"},
      {R"({"id":")" + id + R"(","view":"top","bpm":"120","fps":30,"w":1,"h":1})",
       R"({"audio":false,"bpm":0,"drops":0,"fps":30,"h":1,"id":")" + id + R"(","playing":false,"view":"top","w":1})"},
      {R"({"id":")" + id + R"(","view":"alerts","w":1920,"h":1080})", std::nullopt},
      {R"({"id":")" + id + R"(","view":"alerts","fps":60,"h":1080})", std::nullopt},
      {R"({"id":")" + id + R"(","view":"alerts","fps":60,"w":1920,"h":"1080"})", std::nullopt},
      {R"({"id":")" + id + R"(","view":"alerts","fps":-60,"w":1920,"h":1080})", std::nullopt},
      {R"({"id":")" + id + R"(","view":"overlay","fps":60,"w":1920,"h":1080})", std::nullopt},
      {R"({"id":")" + id + R"(","view":"Alerts","fps":60,"w":1920,"h":1080})", std::nullopt},
      {R"({"id":"not-a-uuid","view":"alerts","fps":60,"w":1920,"h":1080})", std::nullopt},
      {R"({"view":"alerts","fps":60,"w":1920,"h":1080})", std::nullopt},
      {R"({"id":7,"view":"alerts","fps":60,"w":1920,"h":1080})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (auto const& [body, expected] : cases) {
    auto before = page.count();
    auto r = report("source", body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, expected ? 200u : 400u) << body;
    EXPECT_EQ(r->body, expected ? "true" : "null") << body;
    auto got = page.waitFor("source", before, expected ? 5000ms : 0ms);
    ASSERT_EQ(got.has_value(), expected.has_value()) << body;
    if (got) {
      EXPECT_EQ(util::toJson(*got), R"({"source":)" + *expected + "}") << body;
    }
  }
}

TEST_F(Reports, ReceiptRules) {
  std::string const id = std::string(lowerId);
  struct Case {
    std::string body;
    std::optional<std::string> forwarded;
  };
  Case const cases[] = {
      {R"({"uid":")" + std::string(upperId) + R"(","status":"ended","view":"alerts","latency":200000})",
       R"({"latency":180000,"source":null,"status":"ended","totalMs":180000,"uid":")" + id + R"(","view":"alerts"})"},
      {R"({"uid":")" + id + R"(","status":"started","view":"all","latency":120,"totalMs":90000000,"source":")" + std::string(upperId) + R"("})",
       R"({"latency":120,"source":")" + id + R"(","status":"started","totalMs":86400000,"uid":")" + id + R"(","view":"all"})"},
      {R"({"uid":")" + id + R"(","status":"error","view":"all","latency":0,"totalMs":"x","source":"x","more":true})",
       R"({"latency":0,"source":null,"status":"error","totalMs":0,"uid":")" + id + R"(","view":"all"})"},
      {R"({"uid":")" + id + R"(","status":"done","view":"all","latency":1})", std::nullopt},
      {R"({"uid":")" + id + R"(","status":"ended","view":"pk","latency":1})", std::nullopt},
      {R"({"uid":")" + id + R"(","status":"ended","view":"all"})", std::nullopt},
      {R"({"uid":")" + id + R"(","status":"ended","view":"all","latency":-1})", std::nullopt},
      {R"({"uid":")" + id + R"(","status":"ended","view":"all","latency":1.5})", std::nullopt},
      {R"({"uid":"6f9619ff-8b86-4011-b42d","status":"ended","view":"all","latency":1})", std::nullopt},
      {R"({"status":"ended","view":"all","latency":1})", std::nullopt},
  };
  for (auto const& [body, expected] : cases) {
    auto before = page.count();
    auto r = report("receipt", body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, expected ? 200u : 400u) << body;
    auto got = page.waitFor("receipt", before, expected ? 5000ms : 0ms);
    ASSERT_EQ(got.has_value(), expected.has_value()) << body;
    if (got) {
      EXPECT_EQ(util::toJson(*got), R"({"receipt":)" + *expected + "}") << body;
    }
  }
}

TEST_F(Reports, RequestsAndBodies) {
  std::string const good = R"({"uid":")" + std::string(lowerId) + R"(","status":"ended","view":"all","latency":5})";
  std::string longest = good;
  longest.insert(1, 512 - good.size(), ' ');
  struct Case {
    std::string_view what;
    std::string body;
    Headers headers;
    unsigned status;
  };
  Case const cases[] = {
      {"good", good, {}, 200},
      {"512 bytes", longest, {}, 200},
      {"513 bytes", " " + longest, {}, 400},
      {"not json", "uid=1", {}, 400},
      {"empty", "", {}, 400},
      // Requests that are not reports at all fall through to the other routes.
      {"no origin", good, {{"Origin", ""}}, 404},
      {"other origin", good, {{"Origin", "http://localhost"}}, 404},
      {"type parameters", good, {{"Content-Type", "application/json; charset=utf-8"}}, 404},
  };
  for (auto const& c : cases) {
    auto r = report("receipt", c.body, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  auto chunked = test::exchange(
      "127.0.0.1", studio.port(),
      test::rawRequest("POST", "/" + studio.overlayToken + "/source",
                       {{"Host", studio.host}, {"Origin", studio.baseUrl}, {"Content-Type", "application/json"},
                        {"Transfer-Encoding", "chunked"}},
                       "2\r\n{}\r\n0\r\n\r\n", false));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 400u);
  auto wrongToken = post("/" + util::newUuidString() + "/source", good, {{"Origin", studio.baseUrl}});
  ASSERT_TRUE(wrongToken);
  EXPECT_EQ(wrongToken->status, 404u);
}

}  // namespace
}  // namespace peldra::control
