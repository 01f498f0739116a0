// The remote deck server over real HTTP: pairing link, the exact Host, Origin
// and Authorization gate, /action bodies and every reply status, and the end
// of a session by remoteStop, by a newer session and by age.

#include "control/remote_deck.h"

#include <gtest/gtest.h>

#include <future>

#include "support.h"

namespace peldra::control {
namespace {

using namespace std::chrono_literals;
using test::Ack;
using test::Headers;
using test::Link;
using test::Reply;
using test::Studio;
using test::StudioPage;

// Replaces (or, without a value, removes) one header.
Headers with(Headers h, std::string const& name, std::optional<std::string> value) {
  std::erase_if(h, [&](auto const& p) { return p.first == name; });
  if (value) h.emplace_back(name, *value);
  return h;
}

std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

json::value const showState = json::object{{"volume", 50}, {"queue", 1}, {"alert", "gift"}, {"profiles", 3}};

class RemoteDeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = std::make_unique<StudioPage>(studio, [this](json::object const& c) -> std::optional<Ack> {
      std::lock_guard lock(answerMutex);
      return answer(c);
    });
    ASSERT_TRUE(page->connected());
    auto started = remoteStart(studio.deps(), json::object{{"local", true}});
    ASSERT_TRUE(started) << started.error();
    auto parsed = test::parseLink(started->as_string());
    ASSERT_TRUE(parsed);
    link = *parsed;
  }
  void TearDown() override { studio.stopSessions(); }

  void answerWith(std::function<std::optional<Ack>(json::object const&)> f) {
    std::lock_guard lock(answerMutex);
    answer = std::move(f);
  }

  [[nodiscard]] std::string host() const { return link.address + ":" + std::to_string(link.port); }
  [[nodiscard]] Headers good() const {
    return {{"Host", host()},
            {"Origin", "http://" + host()},
            {"Authorization", "Bearer " + link.key},
            {"Content-Type", "application/json"}};
  }
  std::optional<Reply> send(std::string_view method, std::string_view target, Headers const& headers,
                            std::string_view body = {}, bool withLength = true) {
    return test::exchange(link.address, link.port, test::rawRequest(method, target, headers, body, withLength));
  }
  std::optional<Reply> act(std::string_view body) { return send("POST", "/action", good(), body); }

  Studio studio;
  std::unique_ptr<StudioPage> page;
  Link link;
  std::mutex answerMutex;
  std::function<std::optional<Ack>(json::object const&)> answer = [](json::object const& c) -> std::optional<Ack> {
    if (c.at("deck") == "status") return Ack{showState};
    return Ack{true};
  };
};

TEST_F(RemoteDeckTest, PairingLink) {
  EXPECT_EQ(link.address, "127.0.0.1");
  EXPECT_NE(link.port, 0);
  EXPECT_EQ(link.lang, "ro");
  EXPECT_TRUE(util::isHyphenatedUuid(link.key));
  EXPECT_EQ(util::asciiLower(link.key), link.key);
  EXPECT_EQ(studio.generation.load(), 1u);

  struct Case {
    json::value arg;
    std::string_view lang;
  };
  Case const cases[] = {
      {json::object{{"local", true}, {"lang", "ru"}}, "ru"},
      {json::object{{"local", true}, {"lang", "RU"}}, "ro"},
      {json::object{{"local", true}, {"lang", 5}}, "ro"},
      {json::object{{"local", true}, {"lang", "ro"}}, "ro"},
  };
  for (auto const& [arg, lang] : cases) {
    auto started = remoteStart(studio.deps(), arg);
    ASSERT_TRUE(started);
    auto l = test::parseLink(started->as_string());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->lang, lang);
    EXPECT_EQ(started->as_string(), "http://127.0.0.1:" + std::to_string(l->port) + "/?lang=" + std::string(lang) +
                                        "#" + l->key);
  }
}

TEST_F(RemoteDeckTest, ServesThePageOnlyUnderItsOwnHost) {
  auto page = send("GET", "/", {{"Host", host()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200u);
  EXPECT_EQ(page->body, phonePage());
  EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->header("Cache-Control"), "no-store");
  EXPECT_EQ(page->header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page->header("Content-Security-Policy"),
            "default-src 'none'; script-src 'unsafe-inline';style-src 'unsafe-inline';connect-src 'self';"
            "base-uri 'none';frame-ancestors 'none'");

  struct Case {
    std::string_view method, target;
    std::optional<std::string> hostHeader;
    unsigned status;
  };
  Case const cases[] = {
      {"GET", "/?lang=ru", host(), 200},
      {"GET", "/?lang=ru#x", host(), 200},
      {"GET", "/", "localhost:" + std::to_string(link.port), 404},
      {"GET", "/", "127.0.0.1", 404},
      {"GET", "/", std::nullopt, 404},
      {"GET", "/", "127.0.0.1:" + std::to_string(link.port + 1), 404},
      {"POST", "/action", "peldra-pc:" + std::to_string(link.port), 404},
      {"HEAD", "/", host(), 403},
      {"GET", "/index.html", host(), 403},
      {"GET", "//", host(), 403},
      {"GET", "/action", host(), 403},
      {"POST", "/", host(), 403},
      {"PUT", "/action", host(), 403},
  };
  for (auto const& [method, target, hostHeader, status] : cases) {
    Headers h;
    if (hostHeader) h.emplace_back("Host", *hostHeader);
    auto r = send(method, target, h);
    ASSERT_TRUE(r) << method << " " << target;
    EXPECT_EQ(r->status, status) << method << " " << target << " " << hostHeader.value_or("(none)");
    if (status != 200) {
      EXPECT_EQ(r->body, method == "HEAD" ? "" : "null");
      EXPECT_EQ(r->header("Content-Type"), "application/json");
    }
  }
}

TEST_F(RemoteDeckTest, ActionsNeedExactOriginAndAuthorization) {
  std::string const origin = "http://" + host();
  struct Case {
    std::string_view what;
    std::string_view target;
    Headers headers;
    unsigned status;
  };
  Case const cases[] = {
      {"all exact", "/action", good(), 200},
      {"query", "/action?x=1", good(), 403},
      {"double slash", "//action", good(), 403},
      {"trailing slash", "/action/", good(), 403},
      {"no origin", "/action", with(good(), "Origin", std::nullopt), 403},
      {"other origin", "/action", with(good(), "Origin", "http://localhost:" + std::to_string(link.port)), 403},
      {"origin slash", "/action", with(good(), "Origin", origin + "/"), 403},
      {"origin https", "/action", with(good(), "Origin", "https://" + host()), 403},
      {"no authorization", "/action", with(good(), "Authorization", std::nullopt), 403},
      {"lower-case bearer", "/action", with(good(), "Authorization", "bearer " + link.key), 403},
      {"upper-case key", "/action", with(good(), "Authorization", "Bearer " + upper(link.key)), 403},
      {"other key", "/action", with(good(), "Authorization", "Bearer " + util::newUuidString()), 403},
      {"bare key", "/action", with(good(), "Authorization", link.key), 403},
      {"wrong host", "/action", with(good(), "Host", "localhost:" + std::to_string(link.port)), 404},
  };
  for (auto const& c : cases) {
    auto r = send("POST", c.target, c.headers, R"({"action":"status"})");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
}

TEST_F(RemoteDeckTest, ActionBodies) {
  std::string padded = R"({"action":"pause"})";
  padded.insert(1, 512 - padded.size(), ' ');
  ASSERT_EQ(padded.size(), 512u);
  struct Case {
    std::string_view what;
    Headers headers;
    std::string body;
    bool withLength;
    unsigned status;
  };
  Case const cases[] = {
      {"pause", good(), R"({"action":"pause"})", true, 202},
      {"type parameters", with(good(), "Content-Type", "application/json; charset=utf-8"), R"({"action":"pause"})",
       true, 202},
      {"512 bytes", good(), padded, true, 202},
      {"513 bytes", good(), " " + padded, true, 400},
      {"no length", with(good(), "Transfer-Encoding", "chunked"), "12\r\n{\"action\":\"pause\"}\r\n0\r\n\r\n", false,
       400},
      {"text/plain", with(good(), "Content-Type", "text/plain"), R"({"action":"pause"})", true, 400},
      {"no type", with(good(), "Content-Type", std::nullopt), R"({"action":"pause"})", true, 400},
      {"json-ish type", with(good(), "Content-Type", "application/jsonx"), R"({"action":"pause"})", true, 400},
      {"empty", good(), "", true, 400},
      {"not json", good(), "action=pause", true, 400},
      {"two values", good(), R"({"action":"pause"} {})", true, 400},
      {"unknown action", good(), R"({"action":"reboot"})", true, 400},
      {"plugin only", good(), R"({"action":"nextProfile"})", true, 400},
      {"profile 0", good(), R"({"action":"profile","level":0})", true, 400},
      {"profile 9", good(), R"({"action":"profile","level":9})", true, 400},
      {"profile 8", good(), R"({"action":"profile","level":8})", true, 202},
      {"volume no level", good(), R"({"action":"volume"})", true, 400},
      {"volume 250", good(), R"({"action":"volume","level":250})", true, 202},
  };
  for (auto const& c : cases) {
    auto r = send("POST", "/action", c.headers, c.body, c.withLength);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body, c.status == 202 ? "true" : "null") << c.what;
  }
  // The clamped level is what the studio page was asked for.
  bool sawClamped = false;
  for (auto const& m : page->messages())
    if (m.as_object().contains("deck") && m.at("deck") == "volume") sawClamped = m.at("level") == 100;
  EXPECT_TRUE(sawClamped);
}

TEST_F(RemoteDeckTest, StatusGivesTheSnapshotAndPairs) {
  studio.advance(100s);
  auto r = act(R"({"action":"status"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200u);
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  EXPECT_EQ(r->header("Cache-Control"), "no-store");
  auto snapshot = r->json();
  ASSERT_TRUE(snapshot.is_object()) << r->body;
  EXPECT_EQ(snapshot.at("volume"), 50);
  EXPECT_EQ(snapshot.at("profiles"), 3);
  auto remaining = snapshot.at("remaining").to_number<std::uint64_t>();
  EXPECT_TRUE(remaining == 14300 || remaining == 14299) << remaining;

  auto paired = page->waitFor("acceptedInput");
  ASSERT_TRUE(paired);
  EXPECT_EQ(util::toJson(*paired), R"({"acceptedInput":{"action":"paired","route":"local"}})");
  // The phone's command on the stream: deck, id, phone.
  auto command = page->waitFor("deck");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->at("phone"), true);
  EXPECT_EQ(command->as_object().size(), 3u);
}

TEST_F(RemoteDeckTest, RepliesFollowTheStudioAnswer) {
  struct Case {
    std::string_view what;
    std::string body;
    std::optional<json::value> answer;  // nullopt: the page stays silent
    unsigned status;
    std::string_view reply;
    std::optional<std::string_view> accepted;
  };
  Case const cases[] = {
      {"done", R"({"action":"pause"})", json::value(true), 202, "true", "pause"},
      {"refused", R"({"action":"pause"})", json::value(false), 409, "false", std::nullopt},
      {"truthy string", R"({"action":"mark"})", json::value("yes"), 409, "false", std::nullopt},
      {"one", R"({"action":"mark"})", json::value(1), 409, "false", std::nullopt},
      {"null", R"({"action":"stop"})", json::value(nullptr), 409, "false", std::nullopt},
      {"bad show state", R"({"action":"status"})", json::value(json::object{{"volume", -5}, {"queue", 1}}), 503,
       "null", std::nullopt},
      {"status true", R"({"action":"status"})", json::value(true), 503, "null", std::nullopt},
      {"silent", R"({"action":"pause"})", std::nullopt, 503, "null", std::nullopt},
  };
  for (auto const& c : cases) {
    answerWith([&](json::object const&) -> std::optional<Ack> {
      if (!c.answer) return std::nullopt;
      return Ack{*c.answer};
    });
    auto before = page->count();
    auto r = act(c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body, c.reply) << c.what;
    auto accepted = page->waitFor("acceptedInput", before, c.accepted ? 5000ms : 50ms);
    EXPECT_EQ(accepted.has_value(), c.accepted.has_value()) << c.what;
    if (accepted && c.accepted) {
      EXPECT_EQ(accepted->at("acceptedInput").at("action"), json::value(*c.accepted)) << c.what;
      EXPECT_EQ(accepted->at("acceptedInput").at("route"), "local") << c.what;
    }
  }
  EXPECT_EQ(studio.state.pending.size(), 0u);
}

TEST_F(RemoteDeckTest, StopDuringTheRelayGives410ThenTheListenerGoes) {
  answerWith([](json::object const&) -> std::optional<Ack> { return Ack{true, 400ms}; });
  auto before = page->count();
  auto reply = std::async(std::launch::async, [&] { return act(R"({"action":"pause"})"); });
  ASSERT_TRUE(page->waitFor("deck", before));
  EXPECT_EQ(remoteStop(studio.deps()), json::value(nullptr));
  auto r = reply.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 410u);
  EXPECT_EQ(r->body, "null");
  // A late confirmation must not reach the studio page as accepted input.
  EXPECT_FALSE(page->waitFor("acceptedInput", before, 100ms));

  EXPECT_TRUE(waitRemoteSessionsEnded(studio.state, 3s));
  EXPECT_FALSE(test::canConnect(link.address, link.port));
}

TEST_F(RemoteDeckTest, StopEndsTheSessionAtOnce) {
  auto const before = studio.generation.load();
  EXPECT_EQ(remoteStop(studio.deps()), json::value(nullptr));
  EXPECT_EQ(studio.generation.load(), before + 1);
  // Whatever still reaches the old server is refused; then the listener is gone.
  if (auto r = act(R"({"action":"status"})")) {
    EXPECT_EQ(r->status, 404u);
  }
  EXPECT_TRUE(waitRemoteSessionsEnded(studio.state, 3s));
  EXPECT_FALSE(test::canConnect(link.address, link.port));
}

TEST_F(RemoteDeckTest, ANewSessionLocksTheOldPhoneOut) {
  auto started = remoteStart(studio.deps(), json::object{{"local", true}});
  ASSERT_TRUE(started);
  auto second = test::parseLink(started->as_string());
  ASSERT_TRUE(second);
  EXPECT_NE(second->port, link.port);
  EXPECT_NE(second->key, link.key);
  EXPECT_EQ(studio.generation.load(), 2u);

  if (auto old = act(R"({"action":"status"})")) {
    EXPECT_EQ(old->status, 404u);
  }
  EXPECT_TRUE(test::waitFor([&] { return !test::canConnect(link.address, link.port); }, 3s));

  link = *second;
  auto r = act(R"({"action":"status"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200u);
}

TEST_F(RemoteDeckTest, SessionEndsWhenItsLifeIsOver) {
  studio.advance(14399s);
  auto r = act(R"({"action":"status"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200u);
  EXPECT_LE(r->json().at("remaining").to_number<std::uint64_t>(), 1u);

  studio.advance(1s);
  EXPECT_TRUE(test::waitFor([&] { return !test::canConnect(link.address, link.port); }, 3s));
  EXPECT_TRUE(waitRemoteSessionsEnded(studio.state, 3s));
}

// The handler of one session on a server of the test's own, so that the
// moments between "ended" and "listener gone" can be looked at.
class SessionHandler : public ::testing::Test {
 protected:
  void start(Clock::time_point started) {
    auto listener = server::listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    RemoteDeckSession s;
    s.address = "127.0.0.1";
    s.port = listener->port();
    s.host = "127.0.0.1:" + std::to_string(s.port);
    s.origin = "http://" + s.host;
    key = util::newUuidString();
    s.authorization = "Bearer " + key;
    s.generation = studio.generation.fetch_add(1) + 1;
    s.started = started;
    deck = std::make_shared<RemoteDeck>(studio.deps(), s);
    auto srv = server::HttpServer::start(std::move(*listener), [d = deck](server::Exchange& ex) { d->serve(ex); });
    ASSERT_TRUE(srv);
    server = std::move(*srv);
  }
  std::optional<Reply> request(std::string_view method, std::string_view target, std::string_view body = {}) {
    auto const& s = deck->session();
    return test::exchange(s.address, s.port,
                          test::rawRequest(method, target,
                                           {{"Host", s.host},
                                            {"Origin", s.origin},
                                            {"Authorization", s.authorization},
                                            {"Content-Type", "application/json"}},
                                           body));
  }

  Studio studio;
  std::string key;
  std::shared_ptr<RemoteDeck> deck;
  std::unique_ptr<server::HttpServer> server;
};

TEST_F(SessionHandler, AnEndedSessionAnswers404) {
  StudioPage page(studio, [](json::object const&) -> std::optional<Ack> { return Ack{showState}; });
  start(studio.state.clock());
  auto ok = request("POST", "/action", R"({"action":"status"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200u);

  (void)remoteStop(studio.deps());
  EXPECT_FALSE(deck->current());
  for (auto [method, target] : {std::pair{"GET", "/"}, std::pair{"POST", "/action"}, std::pair{"GET", "/x"}}) {
    auto r = request(method, target, R"({"action":"status"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404u) << method << " " << target;
    EXPECT_EQ(r->body, "null");
  }
}

TEST_F(SessionHandler, AnOldSessionRefusesActionsWith410) {
  StudioPage page(studio, [](json::object const&) -> std::optional<Ack> { return Ack{true}; });
  start(studio.state.clock() - sessionLife);
  EXPECT_FALSE(deck->withinLife());
  EXPECT_EQ(deck->remaining(), 0u);
  auto before = page.count();
  auto r = request("POST", "/action", R"({"action":"pause"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 410u);
  // Refused before any relay.
  EXPECT_FALSE(page.waitFor("deck", before, 100ms));
  // Bodies are checked first.
  auto bad = request("POST", "/action", R"({"action":"reboot"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400u);
}

TEST_F(SessionHandler, RemainingCountsWholeSeconds) {
  start(studio.state.clock() - std::chrono::milliseconds(2500));
  EXPECT_EQ(deck->remaining(), 14398u);
  EXPECT_TRUE(deck->withinLife());
}

}  // namespace
}  // namespace peldra::control
