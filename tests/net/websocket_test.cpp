#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "net/net.h"
#include "test_support.h"
#include "tls_fixture.h"

namespace peldra::net {
namespace {

using test::Reply;
using test::SeenRequest;
using test::TestCa;
using test::TestServer;
using test::WsPeer;

std::string const socketPath = "/webcast/im/ws_proxy/ws_reuse_supplement/";

void echoAll(WsPeer& peer) {
  while (auto m = peer.read()) {
    if (!peer.write(m->data, m->binary)) return;
  }
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_.writeCertFile(dir_ / "ca.pem");
    trust_.emplace("SSL_CERT_FILE", (dir_ / "ca.pem").string());
  }
  void TearDown() override {
    server_.reset();
    setResolveOverrides(std::vector<ResolveOverride>{});
  }

  // A WSS server for both webcast socket hosts.
  void serve(std::function<void(WsPeer&)> handler,
             std::function<std::optional<Reply>(SeenRequest const&)> upgrade = nullptr,
             std::optional<TestCa::Leaf> leaf = std::nullopt) {
    test::ServerOptions o;
    o.tls = leaf ? *leaf : ca_.issue({std::string(hosts::webcastSocketGlobal), std::string(hosts::webcastSocketUs)});
    o.websocket = std::move(handler);
    o.upgrade = std::move(upgrade);
    server_ = std::make_unique<TestServer>(std::move(o));
    ASSERT_TRUE(setResolveOverrides(server_->resolveEntry(hosts::webcastSocketGlobal) + "," +
                                    server_->resolveEntry(hosts::webcastSocketUs)));
  }

  static WebSocketOptions options(std::string path = socketPath) {
    WebSocketOptions o;
    o.url = "wss://" + std::string(hosts::webcastSocketGlobal) + path;
    return o;
  }

  static WebSocket open(WebSocketOptions const& o) {
    auto ws = WebSocket::connect(o);
    EXPECT_TRUE(ws) << ws.error();
    return std::move(*ws);
  }

  // Reads until a message arrives, in short slices; counts the empty slices.
  static WsMessage readSoon(WebSocket& ws, int* emptySlices = nullptr) {
    auto const end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      auto got = ws.read(50ms);
      EXPECT_TRUE(got) << got.error();
      if (!got) return {};
      if (*got) return std::move(**got);
      if (emptySlices) ++*emptySlices;
    }
    ADD_FAILURE() << "no message";
    return {};
  }

  test::TempDir dir_;
  TestCa ca_;
  std::optional<test::ScopedEnv> trust_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(WebSocketTest, ConnectSendsTheUpgradeHeadersAndQueryAsGiven) {
  serve(echoAll);
  auto o = options(socketPath + "?tz_name=Europe%2FRome&browser_version=5.0+%28Windows%29&room_id=7");
  o.headers = {{"Origin", "https://www.tiktok.com"},
               {"Cookie", "ttwid=1%7Cabc"},
               {"User-Agent", std::string(tiktokUserAgent)}};
  o.subprotocol = "chat";
  auto ws = open(o);
  EXPECT_TRUE(ws.isOpen());
  EXPECT_EQ(ws.subprotocol(), "chat");
  EXPECT_EQ(ws.url(), o.url);

  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, socketPath + "?tz_name=Europe%2FRome&browser_version=5.0+%28Windows%29&room_id=7");
  EXPECT_EQ(seen[0].header("Host"), hosts::webcastSocketGlobal);
  EXPECT_EQ(seen[0].header("Origin"), "https://www.tiktok.com");
  EXPECT_EQ(seen[0].header("Cookie"), "ttwid=1%7Cabc");
  EXPECT_EQ(seen[0].header("User-Agent"), tiktokUserAgent);
  EXPECT_EQ(seen[0].header("Sec-WebSocket-Protocol"), "chat");

  auto plain = open(options());
  EXPECT_EQ(plain.subprotocol(), "");
  EXPECT_FALSE(server_->requests().at(1).hasHeader("User-Agent"));
}

TEST_F(WebSocketTest, EchoesBinaryAndTextMessages) {
  serve(echoAll);
  auto ws = open(options());
  std::string const binary("\x08\x00\x32\x02pb\xff", 7);
  ASSERT_TRUE(ws.writeBinary(binary));
  auto m = readSoon(ws);
  EXPECT_EQ(m.kind, WsMessage::Kind::binary);
  EXPECT_EQ(m.data, binary);

  std::vector<std::uint8_t> const bytes{0x3a, 0x02, 0x68, 0x62};
  ASSERT_TRUE(ws.writeBinary(bytes));
  EXPECT_EQ(readSoon(ws).data, "\x3a\x02hb");

  ASSERT_TRUE(ws.writeText("PING :tmi.twitch.tv"));
  m = readSoon(ws);
  EXPECT_EQ(m.kind, WsMessage::Kind::text);
  EXPECT_EQ(m.data, "PING :tmi.twitch.tv");
}

TEST_F(WebSocketTest, ReadTimeoutsLeaveTheStreamIntactAndWritesGoOutBetweenThem) {
  std::promise<int> heartbeats;
  serve([&](WsPeer& peer) {
    auto go = peer.read();
    if (!go || go->data != "go") return;
    // One message whose halves straddle several of the client's read slices.
    peer.writeSplit("first half, ", "second half", 500ms);
    int count = 0;
    while (auto m = peer.read()) {
      if (m->data == "bye") break;
      if (m->data == "hb") ++count;
    }
    heartbeats.set_value(count);
  });
  auto ws = open(options());

  auto nothing = ws.read(100ms);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);

  ASSERT_TRUE(ws.writeText("go"));
  std::optional<WsMessage> message;
  int slices = 0;
  while (!message && slices < 200) {
    auto got = ws.read(50ms);
    ASSERT_TRUE(got) << got.error();
    if (*got) {
      message = std::move(**got);
    } else {
      ++slices;
      ASSERT_TRUE(ws.writeText("hb"));  // the heartbeat between reads
    }
  }
  ASSERT_TRUE(message);
  EXPECT_EQ(message->data, "first half, second half");
  EXPECT_GE(slices, 1);
  ASSERT_TRUE(ws.writeText("bye"));
  auto counted = heartbeats.get_future();
  ASSERT_EQ(counted.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(counted.get(), slices);
}

TEST_F(WebSocketTest, PingsAreAnsweredWhileReading) {
  std::atomic<int> pongs{-1};
  serve([&](WsPeer& peer) {
    peer.ping("are you there");
    peer.write("after the ping");
    if (auto m = peer.read()) pongs = peer.pongs();
  });
  auto ws = open(options());
  EXPECT_EQ(readSoon(ws).data, "after the ping");
  ASSERT_TRUE(ws.writeText("done"));
  ASSERT_TRUE(test::waitFor([&] { return pongs >= 0; }, 10s));
  EXPECT_EQ(pongs, 1);
}

TEST_F(WebSocketTest, ServerCloseIsReportedOnceThenReadsFail) {
  serve([](WsPeer& peer) { peer.close(1000, "bye"); });
  auto ws = open(options());
  auto m = readSoon(ws);
  EXPECT_EQ(m.kind, WsMessage::Kind::close);
  EXPECT_EQ(m.closeCode, 1000);
  EXPECT_EQ(m.data, "bye");
  EXPECT_FALSE(ws.isOpen());
  auto after = ws.read(50ms);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), errors::closed);
  EXPECT_FALSE(ws.writeBinary(std::string_view("x")));
}

TEST_F(WebSocketTest, ClientCloseSendsACloseFrame) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::uint16_t seen;
  };
  for (auto const& [code, seenCode] : {Case{std::nullopt, 0}, Case{1000, 1000}}) {
    std::promise<std::optional<std::uint16_t>> seen;
    serve([&](WsPeer& peer) {
      while (peer.read()) {
      }
      seen.set_value(peer.clientCloseCode());
    });
    auto ws = open(options());
    ASSERT_FALSE(*ws.read(20ms));  // a read left pending must not stop the close
    EXPECT_TRUE(ws.close(code));
    EXPECT_FALSE(ws.isOpen());
    auto got = seen.get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(got.get(), seenCode);
  }
}

TEST_F(WebSocketTest, UpgradeRedirectsAreFollowedUpToTheLimit) {
  serve(echoAll, [](SeenRequest const& r) -> std::optional<Reply> {
    if (r.target == "/first") return Reply::redirect(302, "wss://webcast16-ws-useast1a.tiktok.com/second?q=1");
    if (r.target == "/relative") return Reply::redirect(301, "/first");
    if (r.target == "/https") return Reply::redirect(307, "https://webcast16-ws-useast1a.tiktok.com/done");
    if (r.target == "/loop") return Reply::redirect(302, "/loop");
    if (r.target == "/forbidden") return Reply::code(403);
    return std::nullopt;
  });
  struct Case {
    std::string path;
    int maxRedirects;
    std::string expected;  // final URL, or the error
  };
  Case const cases[] = {
      {"/first", 3, "wss://webcast16-ws-useast1a.tiktok.com/second?q=1"},
      {"/relative", 2, "wss://webcast16-ws-useast1a.tiktok.com/second?q=1"},
      {"/https", 1, "wss://webcast16-ws-useast1a.tiktok.com/done"},
      {"/relative", 1, std::string(errors::tooManyRedirects)},
      {"/loop", 3, std::string(errors::tooManyRedirects)},
      {"/first", 0, "websocket: redirected"},
      {"/forbidden", 3, "websocket: http 403"},
  };
  for (auto const& [path, limit, expected] : cases) {
    auto o = options(path);
    o.maxRedirects = limit;
    auto ws = WebSocket::connect(o);
    if (expected.starts_with("wss://")) {
      ASSERT_TRUE(ws) << path << ": " << ws.error();
      EXPECT_EQ(ws->url(), expected);
      ASSERT_TRUE(ws->writeText("hello"));
      EXPECT_EQ(readSoon(*ws).data, "hello");
      EXPECT_EQ(server_->requests().back().header("Host"), hosts::webcastSocketUs);
    } else {
      ASSERT_FALSE(ws) << path;
      EXPECT_EQ(ws.error(), expected) << path;
    }
  }
}

TEST_F(WebSocketTest, OversizedMessagesFailTheRead) {
  serve([](WsPeer& peer) {
    peer.write(std::string(2000, 'x'));
    peer.read();
  });
  auto o = options();
  o.maxMessageBytes = 1000;
  auto ws = open(o);
  auto got = ws.read(5s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), errors::tooLarge);
  EXPECT_FALSE(ws.isOpen());
}

TEST_F(WebSocketTest, OpeningFailures) {
  serve(echoAll, nullptr, ca_.issue({"other.example"}));
  auto wrongName = WebSocket::connect(options());
  ASSERT_FALSE(wrongName);
  EXPECT_EQ(wrongName.error(), "tls: certificate verify failed (hostname mismatch)");

  serve(echoAll, nullptr, ca_.issueCommonNameOnly(std::string(hosts::webcastSocketGlobal)));
  auto nameOnlyInSubject = WebSocket::connect(options());
  ASSERT_FALSE(nameOnlyInSubject);
  EXPECT_EQ(nameOnlyInSubject.error(), "tls: certificate verify failed (hostname mismatch)");

  test::SilentListener silent;
  ASSERT_TRUE(setResolveOverrides("webcast-ws.tiktok.com:443=127.0.0.1:" + std::to_string(silent.port())));
  auto o = options();
  o.connectTimeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto silentHost = WebSocket::connect(o);
  ASSERT_FALSE(silentHost);
  EXPECT_TRUE(isTimeout(silentHost.error())) << silentHost.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  ASSERT_TRUE(setResolveOverrides("webcast-ws.tiktok.com:443=127.0.0.1:" + std::to_string(test::closedPort())));
  auto refused = WebSocket::connect(options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "connect: connection refused");

  auto badCookie = options();
  badCookie.headers = {{"Cookie", "a\nb"}};
  EXPECT_FALSE(WebSocket::connect(badCookie));
}

TEST_F(WebSocketTest, PlainWsOnLoopback) {
  test::ServerOptions o;
  o.websocket = echoAll;
  TestServer plain(std::move(o));
  WebSocketOptions wo;
  wo.url = "ws://127.0.0.1:" + std::to_string(plain.port()) + "/chat";
  auto ws = open(wo);
  ASSERT_TRUE(ws.writeText("hi"));
  EXPECT_EQ(readSoon(ws).data, "hi");
  EXPECT_EQ(plain.requests().at(0).header("Host"), "127.0.0.1:" + std::to_string(plain.port()));
}

}  // namespace
}  // namespace peldra::net
