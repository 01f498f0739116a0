// POST /<deckKey>/deck over real HTTP: the program's router with the plugin
// route and deckAck wired in, a stand-in studio page on the studio event
// stream that answers DeckCommands, and the plugin's own client code run by
// Node.js against it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "control/control.h"
#include "http_client.h"
#include "platform/platform.h"
#include "server/server.h"
#include "test_support.h"

namespace peldra::control {
namespace {

using namespace std::chrono_literals;
using peldra::test::RawClient;
using peldra::test::SseReader;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What the stand-in page does with a DeckCommand.
struct PageAnswer {
  // When false, the page still records the command but sends no deckAck, which leaves the route
  // waiting until its limit.
  bool answer = true;  // false: never answers
  // Sent back as the "result" of the deckAck; it has no effect while answer is false.
  json::value result = true;
};

// Each test gets its own server on a fresh port with newly made keys. Requests go out on the
// test's thread and block until the route replies, so the page must answer from a thread of its
// own; the two threads meet in seen and answer, under the mutex. The hubs and state are declared
// before server, so they are destroyed after it.
class DeckRouteTest : public ::testing::Test {
 protected:
  server::EventHub studioHub{512};
  server::EventHub overlayHub{20};
  std::atomic<std::uint64_t> overlayStreams{0};
  std::atomic<std::uint64_t> deckGeneration{0};
  // Shared by both halves of a press: serveDeck gets it through deps(), and deckAck looks in its
  // pending set for the request that an answer belongs to.
  ControlState state;
  std::string studioKey = util::newUuidString();
  std::string overlayToken = util::newUuidString();
  std::string deckKey = util::newUuidString();
  std::string host, baseUrl;
  std::uint16_t port = 0;
  std::unique_ptr<server::HttpServer> server;

  std::mutex mutex;  // guards answer, seen
  PageAnswer answer;
  // Holds both DeckCommands and acceptedInput notices in order of arrival and is not emptied
  // during a test, so tests compare against a count taken beforehand.
  std::deque<json::value> seen;  // every message the page received
  // Atomic because the page thread polls it without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread page;

  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // port is read back here because host and baseUrl are built from it and the listener is moved
    // away below.
    auto listener = server::listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error();
    port = listener->port();
    host = "127.0.0.1:" + std::to_string(port);
    baseUrl = "http://" + host;

    server::RouterConfig c;
    c.baseUrl = baseUrl;
    c.studioKey = studioKey;
    c.overlayToken = overlayToken;
    c.deckKey = deckKey;
    c.mediaDir = "/nonexistent-peldra-media";
    c.uiDir = [] { return std::filesystem::path("/nonexistent-peldra-ui"); };
    c.studioHub = &studioHub;
    c.overlayHub = &overlayHub;
    c.overlayStreams = &overlayStreams;
    c.deck = [this](server::Exchange& ex) { serveDeck(deps(), ex); };
    // The page's deckAck arrives as a studio command on a different connection from the press it
    // answers. Other command names get null.
    c.command = [this](std::string_view name, json::value const& arg) -> Result<json::value> {
      if (name == "deckAck") return deckAck(state.pending, arg);
      return nullptr;
    };
    auto started = server::HttpServer::start(std::move(*listener), server::makeRouter(std::move(c)));
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // Comes last because the page connects to the running server.
    startPage();
  }

  void TearDown() override {
    // The order matters: the flag ends the page loop within one poll, the join makes sure that the
    // thread no longer uses this fixture, and the server goes last because the page may still be
    // in the middle of a POST to it. page is not joinable when SetUp failed before starting it, as
    // TearDown runs in that case too.
    stopping = true;
    if (page.joinable()) page.join();
    server.reset();
  }

  ControlDeps deps() { return ControlDeps{studioHub, deckGeneration, state, baseUrl}; }

  // The studio page: holds the event stream open and answers each DeckCommand
  // with POST deckAck, as the real page does.
  void startPage() {
    // Shared ownership keeps the reader alive in the thread after startPage has returned.
    auto stream = std::make_shared<SseReader>(port, host, "/" + studioKey + "/events");
    ASSERT_TRUE(stream->open());
    // The thread starts once the hub counts the subscriber, so a test's first press already has a
    // page to go to.
    ASSERT_TRUE(test::waitFor([&] { return studioHub.subscriberCount() == 1; }));
    page = std::thread([this, stream] {
      while (!stopping) {
        // The short timeout is what lets the loop look at stopping again when no events come in.
        auto text = stream->nextData(100ms);
        if (!text) continue;
        auto v = util::parseJson(*text);
        if (!v) continue;
        PageAnswer a;
        {
          // The answer is copied out so that the POST below runs without the lock; otherwise a
          // test calling messages() would be held up by an HTTP round trip.
          std::lock_guard lock(mutex);
          // Recorded before the answer is sent. When a press returns with the page's answer, its
          // command is therefore already in seen, and tests may check for it without waiting.
          seen.push_back(*v);
          a = answer;
        }
        // An acceptedInput notice has no "deck" member, so it is recorded above but not
        // acknowledged.
        if (!v->is_object() || !v->as_object().contains("deck") || !a.answer) continue;
        // The id is returned unchanged, since it ties the answer to the one press that is waiting
        // for it.
        json::object ack{{"id", v->as_object().at("id")}, {"result", a.result}};
        (void)post("/" + studioKey + "/deckAck", util::toJson(ack),
                   {{"Origin", baseUrl}, {"Content-Type", "application/json"}});
      }
    });
  }

  // Applies from the next message that the page reads, so call it before the press it is meant
  // for.
  void pageAnswers(PageAnswer a) {
    std::lock_guard lock(mutex);
    answer = std::move(a);
  }

  // Returns a copy, so callers can go through it while the page thread keeps appending.
  std::vector<json::value> messages() {
    std::lock_guard lock(mutex);
    return {seen.begin(), seen.end()};
  }

  // Messages of the page that carry `key`.
  std::vector<json::object> messagesWith(std::string_view key) {
    std::vector<json::object> out;
    for (auto const& m : messages())
      if (m.is_object() && m.as_object().contains(key)) out.push_back(m.as_object());
    return out;
  }

  // Opens a new connection for each request. An empty result means that connecting, sending or
  // reading failed, or that no reply came within 10 s; HTTP error statuses come back as ordinary
  // responses. Pass withHost = false when extra brings its own Host, or the request would carry
  // two.
  std::optional<test::HttpResponse> post(std::string const& target, std::optional<std::string_view> body,
                                         Headers extra, bool withHost = true) {
    Headers h;
    if (withHost) h.emplace_back("Host", host);
    h.insert(h.end(), extra.begin(), extra.end());
    h.emplace_back("Connection", "close");
    RawClient client(port);
    if (!client.connected() || !client.send(test::httpRequest("POST", target, h, body))) return std::nullopt;
    return client.readResponse(false, 10s);
  }

  // A given extra replaces the default Content-Type instead of adding to it, so passing {} sends a
  // request with none.
  std::optional<test::HttpResponse> press(std::string_view body, Headers extra = {{"Content-Type", "application/json"}}) {
    return post("/" + deckKey + "/deck", body, std::move(extra));
  }

  static json::value bodyOf(std::optional<test::HttpResponse> const& r) {
    auto v = util::parseJson(r->body);
    return v ? *v : json::value("<unparsable>");
  }
};

TEST_F(DeckRouteTest, AcceptedPressRelaysTheCommandAndAnnouncesTheInput) {
  auto r = press(R"({"action":"pause","keys":15,"devices":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "true");
  EXPECT_EQ(r->header("Content-Type"), "application/json");

  // The notice reaches the page over the event stream, independently of the HTTP reply, so it may
  // arrive a little after press has returned. The command itself needs no such wait.
  ASSERT_TRUE(test::waitFor([&] { return messagesWith("acceptedInput").size() == 1; }));
  auto commands = messagesWith("deck");
  ASSERT_EQ(commands.size(), 1u);
  auto const& c = commands[0];
  // The four members are deck, keys, devices and id.
  EXPECT_EQ(c.size(), 4u) << "no phone, no level";
  EXPECT_EQ(c.at("deck"), "pause");
  EXPECT_EQ(c.at("keys"), 15);
  EXPECT_EQ(c.at("devices"), 1);
  EXPECT_TRUE(util::isHyphenatedUuid(c.at("id").as_string()));
  EXPECT_EQ(util::toJson(messagesWith("acceptedInput")[0]), R"({"acceptedInput":{"action":"pause","route":"plugin"}})");
}

TEST_F(DeckRouteTest, CountsAreClampedOrZeroed) {
  struct Case {
    std::string body;
    std::int64_t keys, devices;
  };
  // Numbers above the limit are cut to 256 keys and 64 devices, so 1000 and 99 become 256 and 64.
  // Negative numbers, fractions, strings, booleans, null and absent members count as 0, and the
  // press is still accepted. 18446744073709551615 is the largest unsigned 64-bit value and does
  // not fit a signed one; it must come out as 256, not as a negative number turned into 0.
  std::vector<Case> const cases{
      {R"({"action":"up"})", 0, 0},
      {R"({"action":"up","keys":1000,"devices":99})", 256, 64},
      {R"({"action":"up","keys":256,"devices":64})", 256, 64},
      {R"({"action":"up","keys":-1,"devices":"3"})", 0, 0},
      {R"({"action":"up","keys":2.5,"devices":null})", 0, 0},
      {R"({"action":"up","keys":18446744073709551615,"devices":true})", 256, 0},
  };
  for (auto const& [body, keys, devices] : cases) {
    // Commands from earlier rows stay in seen, so the new one is recognised by the count growing
    // by one and is then the last.
    auto before = messagesWith("deck").size();
    auto r = press(body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 200) << body;
    ASSERT_TRUE(test::waitFor([&] { return messagesWith("deck").size() == before + 1; })) << body;
    auto c = messagesWith("deck").back();
    EXPECT_EQ(c.at("keys"), keys) << body;
    EXPECT_EQ(c.at("devices"), devices) << body;
  }
}

TEST_F(DeckRouteTest, TheStudioPagesAnswerDecidesTheReply) {
  struct Case {
    std::string action;
    json::value result;
    int status;
    std::string body;
    bool announced;
  };
  // A result of false or null turns into 400 with the body "false"; other results give 200 with
  // the result itself as JSON. Only the exact value true announces an input, so "done" and 7 do
  // not, and "status" is not announced even with true. The object row also fixes the member order
  // of the reply: built as volume, queue, alert, extra, it is sent sorted by name.
  std::vector<Case> const cases{
      {"nextProfile", true, 200, "true", true},
      {"status", true, 200, "true", false},
      {"status", json::object{{"volume", 150}, {"queue", 3}, {"alert", "zzz"}, {"extra", "kept"}}, 200,
       R"({"alert":"zzz","extra":"kept","queue":3,"volume":150})", false},
      {"pause", false, 400, "false", false},
      {"pause", nullptr, 400, "false", false},
      {"mute", "done", 200, R"("done")", false},
      {"mark", 7, 200, "7", false},
  };
  for (auto const& [action, result, status, body, announced] : cases) {
    // Must be set before the press, because the page answers as soon as the command arrives.
    pageAnswers({true, result});
    auto before = messagesWith("acceptedInput").size();
    auto r = press(R"({"action":")" + action + R"("})");
    ASSERT_TRUE(r) << action;
    EXPECT_EQ(r->status, status) << action << " " << util::toJson(result);
    EXPECT_EQ(r->body, body) << action << " " << util::toJson(result);
    // The notice is published before the reply, so it is there (or not) by now.
    if (announced) EXPECT_TRUE(test::waitFor([&] { return messagesWith("acceptedInput").size() == before + 1; }));
    else EXPECT_FALSE(test::waitFor([&] { return messagesWith("acceptedInput").size() > before; }, 100ms));
  }
}

TEST_F(DeckRouteTest, NoAnswerWithinTheLimitGives503False) {
  // Only the first field is given, so result keeps its default and is not used.
  pageAnswers({false});
  auto const start = std::chrono::steady_clock::now();
  auto r = press(R"({"action":"pause"})");
  auto const waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "false");
  // The 50 ms allow for timer inaccuracy at the lower end. At the upper end, the 10 s read limit
  // in post() bounds the wait: a later reply would leave r empty.
  EXPECT_GE(waited, pluginWait - 50ms);
  EXPECT_EQ(state.pending.size(), 0u) << "the waiter removes its own entry";
  EXPECT_TRUE(messagesWith("acceptedInput").empty());
}

TEST_F(DeckRouteTest, BadBodiesAreRefusedWithoutARelay) {
  std::string const ok = R"({"action":"pause"})";
  struct Case {
    std::string name;
    std::optional<std::string> body;
    Headers headers;
  };
  Headers const json{{"Content-Type", "application/json"}};
  // Each row departs from an acceptable request in one respect where it can. The "too long" body,
  // for instance, is valid JSON with a valid action: 18 characters, 512 spaces and 6 more make 536
  // bytes, so only its length can get it refused.
  std::vector<Case> const cases{
      {"phone-only volume", R"({"action":"volume","level":50})", json},
      {"phone-only profile", R"({"action":"profile","level":2})", json},
      {"actions are case-sensitive", R"({"action":"Pause"})", json},
      {"key suffix is not the action", R"({"action":"hidequestion"})", json},
      {"unknown action", R"({"action":"explode"})", json},
      {"no action", R"({"keys":1})", json},
      {"action not a string", R"({"action":1})", json},
      {"not an object", R"(["pause"])", json},
      {"not JSON", "action=pause", json},
      {"trailing garbage", ok + "x", json},
      {"empty body", "", json},
      {"too long", R"({"action":"pause",)" + std::string(512, ' ') + "\"x\":1}", json},
      {"no content type", ok, {}},
      {"wrong content type", ok, {{"Content-Type", "text/plain"}}},
      {"form content type", ok, {{"Content-Type", "application/x-www-form-urlencoded"}}},
      {"no length (chunked)", std::nullopt, {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}},
  };
  // These refusals carry the body "null", which tells them apart from the "false" of a press that
  // the page turned down.
  for (auto const& c : cases) {
    std::optional<test::HttpResponse> r;
    if (c.body) {
      r = press(*c.body, c.headers);
    } else {
      // The chunked request is put together by hand, because its body must be framed in chunks and
      // its headers must not announce a length.
      Headers h = c.headers;
      h.insert(h.begin(), {"Host", host});
      h.emplace_back("Connection", "close");
      RawClient client(port);
      ASSERT_TRUE(client.connected());
      // Chunk sizes are hexadecimal: "12" is 18, the length of {"action":"pause"}. The chunk of
      // size 0 ends the body. If ok changes, this number has to change with it.
      std::string raw = test::httpRequest("POST", "/" + deckKey + "/deck", h) + "12\r\n" + ok + "\r\n0\r\n\r\n";
      ASSERT_TRUE(client.send(raw));
      r = client.readResponse(false, 10s);
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(r->body, "null") << c.name;
  }
  // No delay is needed before this check: a relayed press would have waited for the page, which
  // records a command before answering it.
  EXPECT_TRUE(messagesWith("deck").empty());
}

TEST_F(DeckRouteTest, BodyLimitAndContentTypeParameters) {
  std::string padded = R"({"action":"pause"})";
  // The JSON is 18 bytes long, so 494 spaces bring it to exactly 512. Whitespace after a JSON
  // value is allowed, which makes this the longest body accepted; the limit is inclusive.
  padded += std::string(maxPluginBody - padded.size(), ' ');
  ASSERT_EQ(padded.size(), 512u);
  for (auto const& [body, type] : std::vector<std::pair<std::string, std::string>>{
           {padded, "application/json"},
           {R"({"action":"pause"})", "application/json; charset=utf-8"},
       }) {
    // The second row shows that parameters after the media type, such as a charset, do not stop it
    // from matching.
    auto r = press(body, {{"Content-Type", type}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << type;
    EXPECT_EQ(r->body, "true");
  }
}

// Changes only the letters a to z; the digits and hyphens of a key stay as they are.
std::string upper(std::string s) {
  for (auto& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

TEST_F(DeckRouteTest, OnlyTheDeckKeyWithoutOriginReachesTheRoute) {
  std::string const ok = R"({"action":"pause"})";
  Headers const json{{"Content-Type", "application/json"}};
  struct Case {
    std::string name;
    std::string target;
    Headers extra;
    int status;
  };
  std::string const deck = "/" + deckKey + "/deck";
  // A non-empty Origin is refused even when it is the server's own address, while an empty one
  // counts as absent. The studio key and the overlay token are valid keys elsewhere on this server
  // but do not open this route. The key is compared case-sensitively, and the path must end at
  // "deck", although a query string and a doubled leading slash are tolerated.
  std::vector<Case> const cases{
      {"browser page (Origin)", deck, {{"Origin", baseUrl}}, 404},
      {"other Origin", deck, {{"Origin", "http://example.invalid"}}, 404},
      {"empty Origin", deck, {{"Origin", ""}}, 200},
      {"query string ignored", deck + "?x=1", {}, 200},
      {"extra leading slash", "/" + deck, {}, 200},
      {"studio key", "/" + studioKey + "/deck", {}, 404},
      {"overlay token", "/" + overlayToken + "/deck", {}, 404},
      {"unknown key", "/" + util::newUuidString() + "/deck", {}, 404},
      {"more after deck", deck + "/x", {}, 404},
      {"key in upper case", "/" + upper(deckKey) + "/deck", {}, 404},
  };
  for (auto const& c : cases) {
    // The content type and body are valid in every row, so a 404 comes from the routing and not
    // from the body checks, which answer 400.
    Headers h = json;
    h.insert(h.end(), c.extra.begin(), c.extra.end());
    auto r = post(c.target, ok, h);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
  }
  // A wrong Host is refused before any key is looked at.
  auto wrongHost = post(deck, ok, {{"Host", "localhost:" + std::to_string(port)}, {"Content-Type", "application/json"}},
                        /*withHost=*/false);
  ASSERT_TRUE(wrongHost);
  EXPECT_EQ(wrongHost->status, 404);
  // Other methods never reach it either.
  RawClient get(port);
  // The path is the correct one, so the method alone makes the difference, and the reply is 404
  // like that for an unknown path.
  ASSERT_TRUE(get.send(test::httpRequest("GET", deck, {{"Host", host}, {"Connection", "close"}})));
  auto g = get.readResponse();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 404);
}

// The plugin's own client (bin/plugin.js is built from it) reads the URL from
// streamdeck.json and posts the action the way the route expects.
TEST_F(DeckRouteTest, ThePluginClientPostsToTheUrlOfStreamdeckJson) {
  test::TempDir dir;
  // The space in the folder name is deliberate test input: the path goes to Node.js as an argument
  // of its own and needs no quoting.
  std::filesystem::path folder = dir / "PELDRA Studio";
  std::filesystem::create_directories(folder);
  test::writeFile(folder / "streamdeck.json", util::toJson(json::object{{"url", baseUrl + "/" + deckKey + "/deck"}}));

  std::filesystem::path client = test::sourceDir() / "src/control/packages/plugin/deck-client.js";
  // toJson turns the file URL into a quoted, escaped string literal that JavaScript can read. With
  // -e there is no script path in process.argv, so argv[1] is the action and argv[2] the folder.
  std::string script = "const m = await import(" + util::toJson(json::value("file://" + client.string())) +
                       "); const ok = await m.sendAction(process.argv[1], { keys: 15, devices: 2 }, process.argv[2]);"
                       " process.stdout.write(String(ok));";
  for (auto const& [action, result, printed] : std::vector<std::tuple<std::string, json::value, std::string>>{
           {"hideQuestion", true, "true"},
           {"endBonus", false, "false"},
       }) {
    // In the second row the page answers false, so the route replies 400 and the client must
    // report "false" rather than fail: the exit code is still 0.
    pageAnswers({true, result});
    auto before = messagesWith("deck").size();
    auto child = platform::spawnPiped({PELDRA_NODE, "--input-type=module", "-e", script, action, folder.string()});
    ASSERT_TRUE(child) << child.error();
    child->closeStdin();
    // The output is read to its end before waiting for the exit, since a child blocked on a full
    // pipe would not finish.
    auto out = child->readAll(10s);
    EXPECT_EQ(child->wait(10'000), 0);
    EXPECT_EQ(out, printed) << action;
    auto commands = messagesWith("deck");
    // Exactly one more command also shows that the client does not post again after a refusal.
    ASSERT_EQ(commands.size(), before + 1) << action;
    EXPECT_EQ(commands.back().at("deck"), json::value(action));
    EXPECT_EQ(commands.back().at("keys"), 15);
    EXPECT_EQ(commands.back().at("devices"), 2);
  }
}

}  // namespace
}  // namespace peldra::control
