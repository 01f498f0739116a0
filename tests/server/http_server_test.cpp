#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "server_fixture.h"

namespace peldra::server::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

TEST(ListenerTest, PortInUseFailsToBind) {
  auto first = listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(first->port(), 0);
  EXPECT_EQ(first->address(), "127.0.0.1");
  auto second = listenTcp("127.0.0.1", first->port());
  EXPECT_FALSE(second);
  EXPECT_FALSE(listenTcp("not an address", 0));
}

// A restart must get its port back while the last run's closed connections
// wait in TIME_WAIT, or every overlay link pasted into OBS breaks.
TEST(ListenerTest, PortComesBackWhileOldConnectionsWait) {
  std::uint16_t port = 0;
  {
    auto first = listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(first) << first.error();
    port = first->port();
    int lfd = first->releaseFd();
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int accepted = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);  // the server side closes first and keeps TIME_WAIT
    char byte;
    (void)::recv(client, &byte, 1, 0);
    ::close(client);
    ::close(lfd);
  }
  auto again = listenTcp("127.0.0.1", port);
  EXPECT_TRUE(again) << (again ? "" : again.error());
}

class HttpServerTest : public ServerTest {};

TEST_F(HttpServerTest, StreamsFillTheHandlerSlots) {
  start();
  std::vector<std::unique_ptr<SseReader>> streams;
  for (int i = 0; i < 32; ++i) {
    streams.push_back(std::make_unique<SseReader>(port, host, path(i % 2 ? studioKey : overlayToken, "events")));
    ASSERT_TRUE(streams.back()->open()) << i;
  }
  EXPECT_EQ(server->runningHandlers(), 32u);

  auto refused = exchange(get(path(studioKey, "index.html")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "null");
  EXPECT_EQ(refused->header("Content-Type"), "application/json");
  EXPECT_EQ(refused->header("Cache-Control"), "no-store");

  // A refused POST whose body was never read still gets its answer.
  auto refusedPost = exchange(post(path(studioKey, "init"), std::string(200'000, ' ')));
  ASSERT_TRUE(refusedPost);
  EXPECT_EQ(refusedPost->status, 503);

  streams.pop_back();
  ASSERT_TRUE(handlersReach(31));
  auto served = exchange(get(path(studioKey, "index.html")));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
}

TEST_F(HttpServerTest, IdleAndSlowConnectionsHoldNoSlot) {
  start();
  std::vector<std::unique_ptr<SseReader>> streams;
  for (int i = 0; i < 31; ++i) {
    streams.push_back(std::make_unique<SseReader>(port, host, path(i % 2 ? studioKey : overlayToken, "events")));
    ASSERT_TRUE(streams.back()->open());
  }
  std::vector<RawClient> waiting;
  for (int i = 0; i < 40; ++i) {
    waiting.emplace_back(port);  // connected, silent
    waiting.emplace_back(port);  // half a head
    ASSERT_TRUE(waiting.back().send("GET " + path(studioKey, "index.html") + " HTTP/1.1\r\nHost: " + host));
    waiting.emplace_back(port);  // served once, now idle between requests
    ASSERT_TRUE(handlersReach(31));
    ASSERT_TRUE(waiting.back().send(get(path(studioKey, "logo.svg"))));
    auto r = waiting.back().readResponse();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  }
  EXPECT_TRUE(handlersReach(31));
  for (int i = 0; i < 3; ++i) {
    // The last request's handler may still be on its way out.
    ASSERT_TRUE(handlersReach(31));
    auto r = exchange(get(path(studioKey, "index.html")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // The half heads complete later and are served too.
  for (std::size_t i = 1; i < waiting.size(); i += 3) {
    ASSERT_TRUE(handlersReach(31));
    ASSERT_TRUE(waiting[i].send("\r\n\r\n"));
    auto r = waiting[i].readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "index.html");
  }
}

TEST_F(HttpServerTest, KeepAliveAndPipelining) {
  start();
  RawClient c(port);
  ASSERT_TRUE(c.send(get(path(studioKey, "index.html")) + get(path(studioKey, "logo.svg")) +
                     post(path(studioKey, "a"), "1") + get(path(studioKey, "scene.css"))));
  for (std::string expected : {"index.html", "logo.svg", R"({"arg":1,"command":"a"})", "scene.css"}) {
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, expected);
  }
  // An unread body is skipped when short, and the next request is served.
  ASSERT_TRUE(c.send(post(path(studioKey, "index.html"), std::string(1000, 'x'), {}, false) +
                     get(path(studioKey, "index.html"))));
  auto refused = c.readResponse();
  auto next = c.readResponse();
  ASSERT_TRUE(refused && next);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(next->body, "index.html");
  EXPECT_TRUE(handlersReach(0));
}

TEST_F(HttpServerTest, ConnectionCloseAndHttp10) {
  start();
  struct Case {
    std::string request;
    bool closes;
  };
  std::vector<Case> cases{
      {get(path(studioKey, "index.html"), {{"Connection", "close"}}), true},
      {"GET " + path(studioKey, "index.html") + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n", true},
      {"GET " + path(studioKey, "index.html") + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n",
       false},
      {get(path(studioKey, "index.html")), false},
  };
  for (auto const& [request, closes] : cases) {
    SCOPED_TRACE(request);
    RawClient c(port);
    ASSERT_TRUE(c.send(request));
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "index.html");
    EXPECT_EQ(c.waitClosed(closes ? 5000ms : 300ms), closes);
  }
}

TEST_F(HttpServerTest, ExpectContinue) {
  start();
  RawClient c(port);
  ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "x"),
                                 {{"Host", host},
                                  {"Origin", baseUrl},
                                  {"Content-Type", "application/json"},
                                  {"Content-Length", "4"},
                                  {"Expect", "100-continue"}})));
  auto interim = c.readResponse(false, 5s, true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.send("true"));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"arg":true,"command":"x"})");
}

TEST_F(HttpServerTest, MalformedHeads) {
  start();
  std::vector<std::pair<std::string, std::string>> cases{
      {"garbage line", "GARBAGE\r\n\r\n"},
      {"bad version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n"},
      {"no colon", "GET / HTTP/1.1\r\nBad Header\r\n\r\n"},
      {"binary", std::string("\x00\x01\x02\xff\r\n\r\n", 8)},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"},
      {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"space in target", "GET /a b/c HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"head too long", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n"},
      {"bare LF", "GET / HTTP/1.1\nHost: x\n\n"},
  };
  for (auto const& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    RawClient c(port);
    ASSERT_TRUE(c.connected());
    (void)c.send(bytes);
    auto r = c.readResponse();
    if (r) {
      EXPECT_TRUE(r->status == 400 || r->status == 404) << r->status;
    }
    EXPECT_TRUE(c.waitClosed() || (r && r->status == 404));
  }
  EXPECT_TRUE(handlersReach(0));
  auto ok = exchange(get(path(studioKey, "index.html")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// A client that shows no key must never hold a handler slot: its refused
// request's body, sent one slow byte at a time, is skipped without one.
TEST_F(HttpServerTest, RefusedBodiesHoldNoSlot) {
  Limits limits = quickLimits();
  limits.ioDeadline = 30s;  // a slot held for a body would stay held past the test
  start(limits);
  std::string const wrongKey = util::newUuidString();
  std::vector<RawClient> slow;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    slow.emplace_back(port);
    ASSERT_TRUE(slow.back().send(httpRequest("POST", path(wrongKey, "init"),
                                             {{"Host", host},
                                              {"Origin", baseUrl},
                                              {"Content-Type", "application/json"},
                                              {"Content-Length", "65536"}}) +
                                 "x"));
    auto refused = slow.back().readResponse();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
  }
  EXPECT_TRUE(handlersReach(0));
  auto studio = exchange(post(path(studioKey, "init"), "{}"));
  ASSERT_TRUE(studio);
  EXPECT_EQ(studio->status, 200);

  // A body that does come in full is skipped, and the connection serves on.
  ASSERT_TRUE(slow.front().send(std::string(65535, 'x') + get(path(studioKey, "index.html"))));
  auto next = slow.front().readResponse();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "index.html");
}

// A body whose length the head does not tell (RFC 9112 6.3) is refused with
// 400 and the connection closed: its bytes are never read as a request.
TEST_F(HttpServerTest, TransferEncodingMustEndInOneChunked) {
  start();
  std::string const smuggled = get(path(studioKey, "index.html"));
  struct Case {
    std::string name;
    Headers encodings;
    int status;
  };
  std::vector<Case> const cases{
      {"identity", {{"Transfer-Encoding", "identity"}}, 400},
      {"gzip", {{"Transfer-Encoding", "gzip"}}, 400},
      {"chunked twice", {{"Transfer-Encoding", "chunked, chunked"}}, 400},
      {"chunked in two fields", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 400},
      {"chunked not last", {{"Transfer-Encoding", "chunked, identity"}}, 400},
      {"gzip before chunked", {{"Transfer-Encoding", "gzip, chunked"}}, 400},
      {"chunked", {{"Transfer-Encoding", "Chunked"}}, 200},
  };
  for (auto const& [name, encodings, status] : cases) {
    SCOPED_TRACE(name);
    Headers h{{"Host", host}, {"Origin", baseUrl}, {"Content-Type", "application/json"}};
    h.insert(h.end(), encodings.begin(), encodings.end());
    RawClient c(port);
    std::string body = status == 200 ? "4\r\ntrue\r\n0\r\n\r\n" : smuggled;
    ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "echo"), h) + body));
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    if (status != 400) continue;
    EXPECT_EQ(r->header("Connection"), "close");
    c.shutdownWrite();
    EXPECT_TRUE(c.waitClosed());
    EXPECT_EQ(c.pending(), "");  // nothing served from the body
  }
}

// 100 Continue asks for a body; a request already refused must not ask.
TEST_F(HttpServerTest, NoContinueAfterTheFinalAnswer) {
  start();
  struct Case {
    std::string name;
    std::string target;
    std::string origin;
    std::string contentType;
  };
  std::vector<Case> const cases{
      {"wrong key", path(util::newUuidString(), "echo"), baseUrl, "application/json"},
      {"wrong origin", path(studioKey, "echo"), "http://localhost", "application/json"},
      {"wrong content type", path(studioKey, "echo"), baseUrl, "text/plain"},
  };
  for (auto const& [name, target, origin, contentType] : cases) {
    SCOPED_TRACE(name);
    RawClient c(port);
    ASSERT_TRUE(c.send(httpRequest("POST", target,
                                   {{"Host", host},
                                    {"Origin", origin},
                                    {"Content-Type", contentType},
                                    {"Content-Length", "4"},
                                    {"Expect", "100-continue"}})));
    auto first = c.readResponse(false, 5s, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 404);
    // The body it never asked for cannot follow: the connection ends.
    EXPECT_EQ(first->header("Connection"), "close");
    EXPECT_TRUE(c.waitClosed());
    EXPECT_EQ(c.pending().find("100 Continue"), std::string::npos) << c.pending();
  }
}

// Chunk lines end in CRLF; a bare LF is answered 400 at once, wherever it is.
TEST_F(HttpServerTest, BareLineFeedsInChunkedBodies) {
  Limits limits = quickLimits();
  limits.ioDeadline = 30s;  // a body read waiting for more would outlast the reply's wait
  start(limits);
  std::vector<std::pair<std::string, std::string>> const cases{
      {"every line", "4\ntrue\n0\n\n"},
      {"chunk size", "4\ntrue\r\n0\r\n\r\n"},
      {"after the data", "4\r\ntrue\n0\r\n\r\n"},
      {"last chunk", "4\r\ntrue\r\n0\n\r\n"},
      {"end of trailers", "4\r\ntrue\r\n0\r\n\n"},
      {"trailer", "4\r\ntrue\r\n0\r\nX-T: 1\n\r\n"},
  };
  for (auto const& [name, body] : cases) {
    SCOPED_TRACE(name);
    RawClient c(port);
    ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "echo"),
                                   {{"Host", host},
                                    {"Origin", baseUrl},
                                    {"Content-Type", "application/json"},
                                    {"Transfer-Encoding", "chunked"}}) +
                       body));
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->header("Connection"), "close");
  }
  // CRLFs that arrive apart from the lines they end are no bare LFs.
  RawClient c(port);
  ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "echo"),
                                 {{"Host", host},
                                  {"Origin", baseUrl},
                                  {"Content-Type", "application/json"},
                                  {"Transfer-Encoding", "chunked"}})));
  for (char byte : std::string_view("4\r\ntrue\r\n0\r\nX-T: 1\r\n\r\n")) {
    ASSERT_TRUE(c.send(std::string_view(&byte, 1)));
    std::this_thread::sleep_for(1ms);  // paced, as in HeadsInRandomPieces
  }
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"arg":true,"command":"echo"})");
}

// Valid requests with random damage: whatever the bytes, every connection
// ends with an answer or a close, and no slot stays taken.
TEST_F(HttpServerTest, MutatedRequestsNeverBreakTheServer) {
  start();
  std::mt19937 rng(20240611);
  std::vector<std::string> const seeds{
      get(path(studioKey, "index.html")),
      get(path(studioKey, "media/" + mediaId), {{"Range", "bytes=2-5"}}),
      post(path(studioKey, "echo"), R"({"a":[1,2,{"b":null}]})"),
      httpRequest("POST", path(studioKey, "echo"),
                  {{"Host", host}, {"Origin", baseUrl}, {"Content-Type", "application/json"},
                   {"Transfer-Encoding", "chunked"}}) + "4\r\ntrue\r\n0\r\n\r\n",
      get(path(overlayToken, "events"), {}, "HEAD"),
  };
  std::string const noise = std::string("\r\n:; \t\0\x7f\xff-+/?%"sv) + "0123456789abcdefGET";
  for (int round = 0; round < 300; ++round) {
    std::string req = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !req.empty(); ++e) {
      std::size_t at = rng() % req.size();
      switch (rng() % 4) {
        case 0: req[at] = noise[rng() % noise.size()]; break;
        case 1: req.insert(at, 1, noise[rng() % noise.size()]); break;
        case 2: req.erase(at, 1 + rng() % 8); break;
        case 3: req.insert(at, req.substr(at, rng() % 32)); break;
      }
    }
    RawClient c(port);
    ASSERT_TRUE(c.connected());
    (void)c.send(req);
    c.shutdownWrite();
    (void)c.readResponse(false, 2000ms);
    EXPECT_TRUE(c.waitClosed(3000ms) || c.readResponse(false, 100ms).has_value()) << round;
  }
  EXPECT_TRUE(handlersReach(0));
  auto ok = exchange(get(path(studioKey, "index.html")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "index.html");
}

// A valid request fed in random pieces, as a slow network would.
TEST_F(HttpServerTest, HeadsInRandomPieces) {
  start();
  std::mt19937 rng(1234);
  std::string const req = post(path(studioKey, "pieces"), R"({"k":[1,2,3]})");
  for (int round = 0; round < 20; ++round) {
    RawClient c(port);
    std::size_t at = 0;
    while (at < req.size()) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(1, 12)(rng);
      ASSERT_TRUE(c.send(req.substr(at, n)));
      at += n;
      if (rng() % 4 == 0) std::this_thread::sleep_for(1ms);
    }
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"arg":{"k":[1,2,3]},"command":"pieces"})");
  }
}

TEST_F(HttpServerTest, DeadAndStalledClientsFreeTheirSlot) {
  auto limits = quickLimits();
  limits.headDeadline = 300ms;
  limits.ioDeadline = 300ms;
  start(limits);

  // Half a head, then silence: dropped at the head deadline, no slot used.
  RawClient slowHead(port);
  ASSERT_TRUE(slowHead.send("GET / HTTP/1.1\r\nHo"));
  EXPECT_TRUE(slowHead.waitClosed(3s));

  // A body that stalls: the handler gives up at the read deadline.
  RawClient stalled(port);
  ASSERT_TRUE(stalled.send(httpRequest("POST", path(studioKey, "x"),
                                       {{"Host", host},
                                        {"Origin", baseUrl},
                                        {"Content-Type", "application/json"},
                                        {"Content-Length", "100"}}) +
                           "[1,2"));
  EXPECT_TRUE(handlersReach(1, 2s));
  EXPECT_TRUE(handlersReach(0, 3s));

  // A body cut by the peer: answered 404 and closed.
  RawClient cut(port);
  ASSERT_TRUE(cut.send(httpRequest("POST", path(studioKey, "x"),
                                   {{"Host", host},
                                    {"Origin", baseUrl},
                                    {"Content-Type", "application/json"},
                                    {"Content-Length", "100"}}) +
                       "[1,2"));
  cut.shutdownWrite();
  auto r = cut.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(cut.waitClosed());

  // A peer that vanishes mid-body, and one that never reads a large reply.
  {
    RawClient gone(port);
    ASSERT_TRUE(gone.send(httpRequest("POST", path(studioKey, "saveCut"),
                                      {{"Host", host},
                                       {"Origin", baseUrl},
                                       {"Content-Type", "video/webm"},
                                       {"Content-Length", "100000"}}) +
                          "\x1A\x45\xDF\xA3xxxxxxxxxxxx"));
  }
  std::string big(8 * 1024 * 1024, 'v');
  writeFile(ui / "index.html", big);
  std::vector<RawClient> nonReaders;
  for (int i = 0; i < 4; ++i) {
    nonReaders.emplace_back(port);
    nonReaders.back().setReceiveBuffer(4096);
    ASSERT_TRUE(nonReaders.back().send(get(path(studioKey, "index.html"))));
  }
  EXPECT_TRUE(handlersReach(0, 5s));
  for (auto const& e : fs::directory_iterator(media)) EXPECT_FALSE(e.path().extension() == ".webm") << e.path();
}

TEST_F(HttpServerTest, HandlerFaultsDoNotLeakSlots) {
  start(quickLimits(), {}, [](Exchange& ex) {
    if (ex.target() == "/throw") throw std::runtime_error("boom");
    if (ex.target() == "/silent") return;  // answers nothing
    ex.replyNull(200);
  });
  for (auto target : {"/throw", "/silent", "/ok"}) {
    SCOPED_TRACE(target);
    auto r = exchange(httpRequest("GET", target, {{"Host", host}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, std::string_view(target) == "/ok" ? 200 : 404);
  }
  EXPECT_TRUE(handlersReach(0));
}

TEST_F(HttpServerTest, ExchangeSeesTheRequest) {
  start(quickLimits(), {}, [](Exchange& ex) {
    auto body = ex.readBody(100);
    ex.replyJson(200, json::object{
                          {"method", ex.method()},
                          {"target", ex.target()},
                          {"head", ex.isHead()},
                          {"x", ex.header("x-TEST").value_or("-")},
                          {"length", ex.contentLength() ? json::value(*ex.contentLength()) : json::value(nullptr)},
                          {"peer", ex.peerAddress()},
                          {"local", ex.localAddress()},
                          {"body", body ? *body : "error " + body.error()},
                      });
  });
  auto r = exchange(httpRequest("PUT", "/a?b=c", {{"Host", "h"}, {"X-Test", "one"}, {"x-test", "two"}}, "hello"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"body":"hello","head":false,"length":5,"local":"127.0.0.1","method":"PUT",)"
                     R"("peer":"127.0.0.1","target":"/a?b=c","x":"one"})");
  auto tooLong = exchange(httpRequest("POST", "/", {{"Host", "h"}}, std::string(101, 'x')));
  ASSERT_TRUE(tooLong);
  EXPECT_NE(tooLong->body.find(R"("body":"error SIZE")"), std::string::npos);
}

TEST_F(HttpServerTest, ManyConcurrentClients) {
  start();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      RawClient c(port);
      for (int i = 0; i < 50; ++i) {
        if (!c.send(get(path(studioKey, "index.html")))) return;
        auto r = c.readResponse();
        if (r && r->body == "index.html") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16 * 50);
  EXPECT_TRUE(handlersReach(0));
}

}  // namespace
}  // namespace peldra::server::test

namespace peldra::server::test {
namespace {

// Threads of this process by name, from /proc.
std::size_t threadsNamed(std::string_view name) {
  std::size_t n = 0;
  for (auto const& task : fs::directory_iterator("/proc/self/task")) {
    auto comm = readFile(task.path() / "comm");
    if (comm == std::string(name) + "\n") ++n;
  }
  return n;
}

// The cores this process may run on.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// A server for a handful of clients (the remote deck) starts a handful of
// threads, not the main server's 32.
TEST(HttpServerThreads, PreStartedHandlersComeFromTheLimits) {
  for (unsigned preStarted : {2u, 32u}) {
    auto listener = listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error();
    Limits limits = quickLimits();
    limits.maxHandlers = preStarted;
    limits.preStartedHandlers = preStarted;
    auto server = HttpServer::start(std::move(*listener), [](Exchange& ex) { ex.replyNull(200); }, limits);
    ASSERT_TRUE(server) << server.error();
    EXPECT_TRUE(waitFor([&] { return threadsNamed("http-handler") == preStarted; })) << threadsNamed("http-handler");
    // A thread names itself once it runs.
    EXPECT_TRUE(waitFor([&] { return threadsNamed("http-accept") == 1; }));
    // A head loop per core (16 at most), but no more loops than handler slots.
    unsigned const loops = std::min({preStarted, usableCores(), 16u});
    EXPECT_TRUE(waitFor([&] { return threadsNamed("http-head") + 1 == loops; }))
        << threadsNamed("http-head");
    // Only a server with routes on its loops has a streams loop.
    EXPECT_EQ(threadsNamed("http-streams"), 0u);
    server->reset();
    EXPECT_TRUE(waitFor([&] { return threadsNamed("http-handler") == 0 && threadsNamed("http-accept") == 0; }));
  }
}

}  // namespace
}  // namespace peldra::server::test
