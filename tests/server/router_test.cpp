#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "server_fixture.h"

namespace peldra::server::test {
namespace {

class RouterTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    start();
  }

  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string body;  // expected body; "" = not checked beyond 404's null
  };

  std::vector<Case> cases() {
    std::string const S = studioKey, O = overlayToken, D = deckKey;
    std::string B;
    {
      std::lock_guard lock(bridgeMutex);
      B = *bridgeKey;
    }
    std::string upperS = S;
    for (char& ch : upperS) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string const json = "application/json";
    auto withHost = [&](std::string const& target, std::string const& h) {
      return httpRequest("GET", target, {{"Host", h}});
    };
    auto cmd = [](std::string const& name, std::string const& arg) {
      return R"({"arg":)" + arg + R"(,"command":")" + name + R"("})";
    };
    return {
        // Host must name this server exactly.
        {"studio page", get(path(S, "index.html")), 200, "index.html"},
        {"Host localhost", withHost(path(S, "index.html"), "localhost:" + std::to_string(port)), 404, "null"},
        {"Host without port", withHost(path(S, "index.html"), "127.0.0.1"), 404, "null"},
        {"Host other port", withHost(path(S, "index.html"), "127.0.0.1:1"), 404, "null"},
        {"Host with scheme", withHost(path(S, "index.html"), baseUrl), 404, "null"},
        {"Host missing", httpRequest("GET", path(S, "index.html"), {}), 404, "null"},
        {"first Host wrong", httpRequest("GET", path(S, "index.html"), {{"Host", "evil"}, {"Host", host}}), 404,
         "null"},
        {"first Host right", httpRequest("GET", path(S, "index.html"), {{"host", host}, {"Host", "evil"}}), 200,
         "index.html"},
        // Path split.
        {"query ignored", get(path(S, "index.html?x=1")), 200, "index.html"},
        {"extra leading slash", get("/" + path(S, "index.html")), 200, "index.html"},
        {"many leading slashes", get("///" + path(S, "index.html")), 200, "index.html"},
        {"key only", get("/" + S), 404, "null"},
        {"key and slash", get("/" + S + "/"), 404, "null"},
        {"root", get("/"), 404, "null"},
        {"no percent-decoding", get(path(S, "index%2Ehtml")), 404, "null"},
        {"query before rest", get("/" + S + "?/index.html"), 404, "null"},
        {"unknown key", get(path(util::newUuidString(), "overlay.html")), 404, "null"},
        {"key case matters", get(path(upperS, "index.html")), 404, "null"},
        // Roles and UI lists.
        {"overlay page", get(path(O, "overlay.html")), 200, "overlay.html"},
        {"overlay bundle", get(path(O, "overlay.bundle.js")), 200, "overlay.bundle.js"},
        {"studio sees shared", get(path(S, "overlay.html")), 200, "overlay.html"},
        {"overlay no studio page", get(path(O, "index.html")), 404, "null"},
        {"overlay no studio css", get(path(O, "studio.css")), 404, "null"},
        {"unlisted file", get(path(S, "secret.txt")), 404, "null"},
        {"listed but missing", get(path(S, "trim.bundle.js")), 404, "null"},
        {"listed but empty", get(path(S, "coin.svg")), 404, "null"},
        {"case-sensitive names", get(path(S, "Index.html")), 404, "null"},
        {"no traversal", get(path(S, "../ui/index.html")), 404, "null"},
        // Deck and bridge: no Origin, POST only.
        {"deck", httpRequest("POST", path(D, "deck"), {{"Host", host}}, "{}"), 200, R"({"route":"deck"})"},
        {"deck empty Origin", httpRequest("POST", path(D, "deck"), {{"Host", host}, {"Origin", ""}}, "{}"), 200,
         R"({"route":"deck"})"},
        {"deck with Origin", httpRequest("POST", path(D, "deck"), {{"Host", host}, {"Origin", baseUrl}}, "{}"), 404,
         "null"},
        {"deck by GET", get(path(D, "deck")), 404, "null"},
        {"deck under studio key", httpRequest("POST", path(S, "deck"), {{"Host", host}}, "{}"), 404, "null"},
        {"deck key elsewhere", get(path(D, "index.html")), 404, "null"},
        {"bridge", httpRequest("POST", path(B, "bridge"), {{"Host", host}}, "{}"), 200, R"({"route":"bridge"})"},
        {"bridge with Origin", httpRequest("POST", path(B, "bridge"), {{"Host", host}, {"Origin", baseUrl}}, "{}"),
         404, "null"},
        {"bridge wrong key", httpRequest("POST", path(D, "bridge"), {{"Host", host}}, "{}"), 404, "null"},
        // Overlay reports: own Origin and exact JSON type.
        {"source", post(path(O, "source"), R"({"a":1})"), 200, R"({"body":"{\"a\":1}","route":"source"})"},
        {"receipt", post(path(O, "receipt"), "{}"), 200, R"({"body":"{}","route":"receipt"})"},
        {"source charset", post(path(O, "source"), "{}", {{"Content-Type", "application/json; charset=utf-8"}}, true,
                                false),
         404, "null"},
        {"source no Origin", post(path(O, "source"), "{}", {}, false), 404, "null"},
        {"overlay other post", post(path(O, "init"), "{}"), 404, "null"},
        // IPC commands.
        {"command", post(path(S, "init"), "{}"), 200, cmd("init", "{}")},
        {"command any value", post(path(S, "x"), "[1,\"a\"]"), 200, cmd("x", "[1,\"a\"]")},
        {"command failure", post(path(S, "fail"), "{}"), 400, "\"PNG\""},
        {"command charset", post(path(S, "init"), "{}", {{"Content-Type", "application/json; charset=utf-8"}}, true,
                                 false),
         404, "null"},
        {"command text type", post(path(S, "init"), "{}", {{"Content-Type", "text/plain"}}, true, false), 404, "null"},
        {"command no Origin", post(path(S, "init"), "{}", {}, false), 404, "null"},
        {"command other Origin", post(path(S, "init"), "{}", {{"Origin", "http://evil"}}, false), 404, "null"},
        {"command Origin with slash", post(path(S, "init"), "{}", {{"Origin", baseUrl + "/"}}, false), 404, "null"},
        {"command bad JSON", post(path(S, "init"), "{"), 404, "null"},
        {"command trailing garbage", post(path(S, "init"), "{} x"), 404, "null"},
        {"command empty body", post(path(S, "init"), ""), 404, "null"},
        {"command under overlay", post(path(O, "init"), "{}"), 404, "null"},
        // Methods.
        {"PUT", get(path(S, "index.html"), {}, "PUT"), 404, "null"},
        {"DELETE", get(path(S, "index.html"), {}, "DELETE"), 404, "null"},
        {"OPTIONS", get(path(S, "index.html"), {}, "OPTIONS"), 404, "null"},
        {"POST file without Origin", post(path(S, "index.html"), "{}", {}, false), 404, "null"},
        // Media and sound effects.
        {"media", get(path(S, "media/" + mediaId)), 200, "clip bytes"},
        {"media overlay", get(path(O, "media/" + mediaId)), 200, "clip bytes"},
        {"media upper-case ext", get(path(S, "media/" + mediaId.substr(0, 37) + "MP4")), 404, "null"},
        {"media not found", get(path(S, "media/" + util::newUuidString() + ".mp4")), 404, "null"},
        {"media traversal", get(path(S, "media/../studio.json")), 404, "null"},
        {"media double ext", get(path(S, "media/" + mediaId + ".mp4")), 404, "null"},
        {"sfx001", get(path(S, "media/sfx001.mp3")), 200, "sfx001.mp3"},
        {"sfx128", get(path(O, "media/sfx128.mp3")), 200, "sfx128.mp3"},
        {"sfx000", get(path(S, "media/sfx000.mp3")), 404, "null"},
        {"sfx129", get(path(S, "media/sfx129.mp3")), 404, "null"},
        {"sfx two digits", get(path(S, "media/sfx01.mp3")), 404, "null"},
        {"sfx plus", get(path(S, "media/sfx+01.mp3")), 404, "null"},
        {"sfx at top level", get(path(S, "sfx001.mp3")), 404, "null"},
        // Gift pictures.
        {"gift", get(path(S, "gifts/5655.webp")), 200, "RIFF....WEBPgift"},
        {"gift plus", get(path(O, "gifts/+5655.webp")), 200, "RIFF....WEBPgift"},
        {"gift letters", get(path(S, "gifts/abc.webp")), 404, "null"},
        {"gift no digits", get(path(S, "gifts/.webp")), 404, "null"},
        {"gift only plus", get(path(S, "gifts/+.webp")), 404, "null"},
        {"gift unknown", get(path(S, "gifts/99.webp")), 404, "null"},
        {"gift file missing", get(path(S, "gifts/7.webp")), 404, "null"},
        {"gift png", get(path(S, "gifts/5655.png")), 404, "null"},
        {"gift sign minus", get(path(S, "gifts/-5655.webp")), 404, "null"},
        {"gift listed name", get(path(S, "gifts/logo.svg")), 404, "null"},
        // Speech.
        {"speech", get(path(S, "speech/abc"), {{"Range", "bytes=0-2"}}), 206, "abc"},
        {"speech empty id", get(path(S, "speech/")), 404, "null"},
    };
  }
};

TEST_F(RouterTest, RouteTable) {
  for (auto const& c : cases()) {
    SCOPED_TRACE(c.name);
    auto r = exchange(c.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body);
    }
    if (c.status == 404) {
      EXPECT_EQ(r->header("Content-Type"), "application/json");
    }
  }
  EXPECT_TRUE(handlersReach(0));
}

// The same table over one keep-alive connection: every answer leaves the
// connection ready for the next request.
TEST_F(RouterTest, RouteTableOnOneConnection) {
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  for (auto const& rc : cases()) {
    SCOPED_TRACE(rc.name);
    ASSERT_TRUE(c.send(rc.request));
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, rc.status);
    if (!rc.body.empty()) {
      EXPECT_EQ(r->body, rc.body);
    }
    EXPECT_EQ(r->header("Connection"), std::nullopt);
  }
}

TEST_F(RouterTest, RefusalsLookAlike) {
  auto refused = exchange(get(path(overlayToken, "index.html")));
  auto unknown = exchange(get(path("nobody", "index.html")));
  ASSERT_TRUE(refused && unknown);
  EXPECT_EQ(refused->headers, unknown->headers);
  EXPECT_EQ(refused->body, "null");
  EXPECT_EQ(refused->header("Cache-Control"), "no-store");
}

TEST_F(RouterTest, BridgeWithoutKeyIsRefused) {
  std::string old;
  {
    std::lock_guard lock(bridgeMutex);
    old = *bridgeKey;
    bridgeKey.reset();
  }
  auto r = exchange(httpRequest("POST", path(old, "bridge"), {{"Host", host}}, "{}"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(RouterTest, CommandBodyLimit) {
  std::string const exact = "\"" + std::string(maxCommandBody - 2, 'a') + "\"";
  auto ok = exchange(post(path(studioKey, "echo"), exact));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  // Longer than the limit: refused from the declared length, before the body.
  RawClient c(port);
  ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "echo"),
                                 {{"Host", host},
                                  {"Origin", baseUrl},
                                  {"Content-Type", "application/json"},
                                  {"Content-Length", std::to_string(maxCommandBody + 1)}})));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->header("Connection"), "close");

  // Chunked and longer than the limit: cut at the limit.
  RawClient chunked(port);
  std::string head = httpRequest("POST", path(studioKey, "echo"),
                                 {{"Host", host},
                                  {"Origin", baseUrl},
                                  {"Content-Type", "application/json"},
                                  {"Transfer-Encoding", "chunked"}});
  ASSERT_TRUE(chunked.send(head));
  std::string piece(1024 * 1024, 'a');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  for (int i = 0; i < 5; ++i) {
    if (!chunked.send(std::string(size) + piece + "\r\n")) break;
  }
  auto cut = chunked.readResponse();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 404);
  EXPECT_TRUE(handlersReach(0));
}

TEST_F(RouterTest, ChunkedCommandBody) {
  RawClient c(port);
  std::string req = httpRequest("POST", path(studioKey, "echo"),
                                {{"Host", host},
                                 {"Origin", baseUrl},
                                 {"Content-Type", "application/json"},
                                 {"Transfer-Encoding", "chunked"}});
  req += "3\r\n[1,\r\n2\r\n2]\r\n0\r\n\r\n";
  ASSERT_TRUE(c.send(req));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"arg":[1,2],"command":"echo"})");
}

TEST_F(RouterTest, HeadMatchesGet) {
  for (auto const& target : {path(studioKey, "index.html"), path(studioKey, "gifts/5655.webp"),
                             path(overlayToken, "index.html"), path(studioKey, "speech/x")}) {
    SCOPED_TRACE(target);
    auto g = exchange(get(target));
    auto h = exchange(get(target, {}, "HEAD"), true);
    ASSERT_TRUE(g && h);
    EXPECT_EQ(g->status, h->status);
    EXPECT_EQ(g->headers, h->headers);
    EXPECT_EQ(h->body, "");
  }
  // Nothing follows the head: a second request on the connection is answered next.
  RawClient c(port);
  ASSERT_TRUE(c.send(get(path(studioKey, "index.html"), {}, "HEAD") + get(path(studioKey, "index.html"))));
  auto first = c.readResponse(true);
  auto second = c.readResponse();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->body, "index.html");
}

TEST_F(RouterTest, UiFolderTakenPerRequest) {
  auto r1 = exchange(get(path(studioKey, "scene.css")));
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "scene.css");
  // Kept files follow a file replaced while the program runs: renamed over
  // (same size), or rewritten in place with another length.
  writeFile(dir / "scene.new", "SCENE.CSS");
  fs::rename(dir / "scene.new", ui / "scene.css");
  auto renamed = exchange(get(path(studioKey, "scene.css")));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->body, "SCENE.CSS");
  writeFile(ui / "scene.css", "body{}");
  auto rewritten = exchange(get(path(studioKey, "scene.css")));
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->body, "body{}");
  fs::remove(ui / "scene.css");
  auto r2 = exchange(get(path(studioKey, "scene.css")));
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 404);
  // A folder in a listed name's place is not a file.
  fs::create_directory(ui / "scene.css");
  auto r3 = exchange(get(path(studioKey, "scene.css")));
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->status, 404);
}

}  // namespace
}  // namespace peldra::server::test
