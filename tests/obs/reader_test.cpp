// What OBS sends, read without a socket, the authentication string, and the
// addresses the program agrees to reach OBS at.
#include <gtest/gtest.h>

#include "obs/auth.h"
#include "obs/reader.h"

namespace peldra::obs {
namespace {

TEST(ObsReader, ReadsTheFrameAroundEveryMessage) {
  struct Case {
    std::string_view text;
    int op;  // -1: refused
  };
  Case const cases[] = {
      {R"({"op":0,"d":{}})", 0},
      {R"({"d":{"x":1},"op":7})", 7},
      {R"({"op":5.0,"d":{}})", -1},
      {R"({"op":-1,"d":{}})", -1},
      {R"({"op":256,"d":{}})", -1},
      {R"({"op":0,"d":[]})", -1},
      {R"({"op":0})", -1},
      {R"({"op":"0","d":{}})", -1},
      {R"([{"op":0,"d":{}}])", -1},
      {R"({"op":0,"d":{}} x)", -1},
      {R"({"message-id":"1","status":"ok"})", -1},  // obs-websocket 4
      {"", -1},
  };
  for (auto const& [text, op] : cases) {
    SCOPED_TRACE(text);
    auto const m = readMessage(text);
    EXPECT_EQ(m ? m->op : -1, op);
  }
}

TEST(ObsReader, ReadsHelloAndTellsOldServers) {
  struct Case {
    std::string_view d;
    bool read, auth, supported;
  };
  Case const cases[] = {
      {R"({"obsWebSocketVersion":"5.1.0","rpcVersion":1})", true, false, true},
      {R"({"obsWebSocketVersion":"5.0.0","rpcVersion":1,"authentication":{"challenge":"c","salt":"s"}})", true, true,
       true},
      {R"({"obsWebSocketVersion":"10.2","rpcVersion":2})", true, false, true},
      {R"({"obsWebSocketVersion":"4.9.1","rpcVersion":1})", true, false, false},
      {R"({"obsWebSocketVersion":"5.1.0","rpcVersion":0})", true, false, false},
      {R"({"obsWebSocketVersion":"v5","rpcVersion":1})", true, false, false},
      {R"({"obsWebSocketVersion":"5x","rpcVersion":1})", true, false, false},
      {R"({"obsWebSocketVersion":"5.1.0","rpcVersion":1,"authentication":{"challenge":"c"}})", false, false, false},
      {R"({"obsWebSocketVersion":"5.1.0","rpcVersion":1,"authentication":"c"})", false, false, false},
      {R"({"obsWebSocketVersion":5,"rpcVersion":1})", false, false, false},
      {R"({"rpcVersion":1})", false, false, false},
  };
  for (auto const& [d, read, auth, supported] : cases) {
    SCOPED_TRACE(d);
    auto const m = readMessage(std::string(R"({"op":0,"d":)") + std::string(d) + "}");
    ASSERT_TRUE(m);
    auto const hello = readHello(m->d);
    ASSERT_EQ(hello.has_value(), read);
    if (!hello) continue;
    EXPECT_EQ(hello->authRequired, auth);
    EXPECT_EQ(helloSupported(*hello), supported);
  }
}

TEST(ObsReader, ReadsResponsesAndEvents) {
  auto const ok = readMessage(
      R"({"op":7,"d":{"requestType":"GetVersion","requestId":"3","requestStatus":{"result":true,"code":100},"responseData":{"obsVersion":"29.0.2"}}})");
  ASSERT_TRUE(ok);
  auto const r = readResponse(ok->d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "3");
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->code, statusSuccess);
  EXPECT_EQ(r->data.at("obsVersion"), "29.0.2");

  auto const refused = readMessage(
      R"({"op":7,"d":{"requestType":"SetCurrentProgramScene","requestId":"4","requestStatus":{"result":false,"code":600,"comment":"No source was found"}}})");
  auto const no = readResponse(refused->d);
  ASSERT_TRUE(no);
  EXPECT_FALSE(no->ok);
  EXPECT_EQ(no->code, statusResourceNotFound);
  EXPECT_EQ(no->comment, "No source was found");
  EXPECT_TRUE(no->data.empty());

  for (std::string_view bad : {R"({"requestType":"X","requestId":"1"})",
                               R"({"requestType":"X","requestId":1,"requestStatus":{"result":true,"code":100}})",
                               R"({"requestType":"X","requestId":"1","requestStatus":{"result":1,"code":100}})",
                               R"({"requestType":"X","requestId":"1","requestStatus":{"result":true,"code":-5}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(readResponse(readMessage(std::string(R"({"op":7,"d":)") + std::string(bad) + "}")->d));
  }

  auto const e = readEvent(readMessage(R"({"op":5,"d":{"eventType":"ExitStarted","eventIntent":1}})")->d);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, "ExitStarted");
  EXPECT_TRUE(e->data.empty());
  EXPECT_FALSE(readEvent(readMessage(R"({"op":5,"d":{"eventData":{}}})")->d));
}

TEST(ObsReader, WritesIdentifyAndRequests) {
  auto const plain = readMessage(identifyText(std::nullopt));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->op, static_cast<int>(Op::identify));
  EXPECT_EQ(plain->d.at("rpcVersion"), 1);
  EXPECT_EQ(plain->d.at("eventSubscriptions").to_number<std::uint32_t>(), 1u | 4u | 64u | 128u);
  EXPECT_FALSE(plain->d.contains("authentication"));
  EXPECT_EQ(readMessage(identifyText("abc"))->d.at("authentication"), "abc");

  auto const request = readMessage(requestText("CreateScene", "9", {{"sceneName", "Pauză"}}));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->op, static_cast<int>(Op::request));
  EXPECT_EQ(request->d.at("requestType"), "CreateScene");
  EXPECT_EQ(request->d.at("requestId"), "9");
  EXPECT_EQ(request->d.at("requestData").at("sceneName"), "Pauză");
  EXPECT_FALSE(readMessage(requestText("GetVersion", "1", {}))->d.contains("requestData"));
}

// The example of obs-websocket's protocol description.
TEST(ObsAuth, AnswersTheChallenge) {
  EXPECT_EQ(authenticationString("supersecretpassword", "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=",
                                 "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST(ObsAddress, OnlyThisMachineOrThePrivateNetwork) {
  struct Case {
    std::string_view given;
    std::string_view url;  // empty: refused
  };
  Case const cases[] = {
      {"ws://127.0.0.1:4455", "ws://127.0.0.1:4455"},
      {"ws://127.0.0.1", "ws://127.0.0.1:4455"},
      {"ws://127.0.0.1:4455/", "ws://127.0.0.1:4455"},
      {"ws://localhost:4460", "ws://127.0.0.1:4460"},
      {"ws://LocalHost", "ws://127.0.0.1:4455"},
      {"ws://192.168.1.20:4455", "ws://192.168.1.20:4455"},
      {"ws://10.0.0.7:4455", "ws://10.0.0.7:4455"},
      {"ws://172.16.0.1:4455", "ws://172.16.0.1:4455"},
      {"ws://172.31.255.254:4455", "ws://172.31.255.254:4455"},
      {"ws://169.254.3.4:4455", "ws://169.254.3.4:4455"},
      {"ws://[::1]:4455", "ws://[::1]:4455"},
      {"ws://[fd12::5]:4455", "ws://[fd12::5]:4455"},
      {"ws://[fe80::1]", "ws://[fe80::1]:4455"},
      {"ws://172.32.0.1:4455", ""},
      {"ws://172.15.0.1:4455", ""},
      {"ws://8.8.8.8:4455", ""},
      {"ws://[2001:db8::1]:4455", ""},
      {"ws://[::ffff:8.8.8.8]:4455", ""},
      {"ws://obs.local:4455", ""},
      {"ws://localhost.evil.com:4455", ""},
      {"wss://127.0.0.1:4455", ""},
      {"http://127.0.0.1:4455", ""},
      {"ws://user:pw@127.0.0.1:4455", ""},
      {"ws://127.0.0.1:4455/path", ""},
      {"ws://127.0.0.1:4455?x=1", ""},
      {"ws://127.0.0.1:0", ""},
      {"ws://127.0.0.1:99999", ""},
      {"127.0.0.1:4455", ""},
      {"", ""},
  };
  for (auto const& [given, url] : cases) {
    SCOPED_TRACE(given);
    auto const a = checkAddress(given);
    EXPECT_EQ(a ? a->url : "", url);
  }
}

}  // namespace
}  // namespace peldra::obs
