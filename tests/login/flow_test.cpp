// The four login commands as start-up registers them, against a stand-in
// login broker over TLS on loopback, with a test browser that follows the
// authorization link to the loopback callback. The clock is the test's and
// moves only when told, so the 180 s wait and the session's expiry pass at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "commands/table.h"
#include "http_client.h"
#include "login/login.h"
#include "net/net.h"
#include "test_shell.h"
#include "test_support.h"
#include "tls_fixture.h"

namespace peldra::login {
namespace {

using namespace std::chrono_literals;
using peldra::test::Reply;
using peldra::test::SeenRequest;

std::string const goodToken(64, 'a');

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

Reply jsonReply(int status, json::value const& v) {
  Reply r = Reply::code(status, util::toJson(v));
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply sessionReply(json::object extra = {}) {
  json::object o{{"session", goodToken},
                 {"display_name", "  Ana Pop\u3000"},
                 {"expires_in", 3600},
                 {"avatar_url", "https://p16-sign.tiktokcdn.com/ana.webp?x=1"}};
  for (auto const& [k, v] : extra) o[k] = v;
  return jsonReply(200, o);
}

// The broker: one reply per operation, set by the test; an exchange may be
// held until the test lets it go.
class Broker {
 public:
  void setExchange(Reply r) {
    std::lock_guard lock(mutex_);
    exchange_ = std::move(r);
  }
  void setDisconnect(Reply r) {
    std::lock_guard lock(mutex_);
    disconnect_ = std::move(r);
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    released_.notify_all();
  }
  Reply answer(SeenRequest const& r) {
    std::unique_lock lock(mutex_);
    if (r.target == "/tiktok/exchange") {
      released_.wait(lock, [&] { return !held_; });
      return exchange_;
    }
    if (r.target == "/tiktok/disconnect") return disconnect_;
    return Reply::code(404);
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  Reply exchange_ = sessionReply();
  Reply disconnect_ = jsonReply(200, json::object{{"revoked", true}});
};

// The authorization link's query pairs, in order.
std::vector<std::pair<std::string, std::string>> queryOf(std::string const& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto u = boost::urls::parse_uri(url);
  EXPECT_TRUE(u) << url;
  if (!u) return pairs;
  for (auto const& p : u->params()) pairs.emplace_back(p.key, p.value);
  return pairs;
}

// Threads of this process by name.
std::map<std::string, int> threadNames() {
  std::map<std::string, int> names;
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

class Login : public ::testing::Test {
 protected:
  Login() {
    ca.writeCertFile(dir / "ca.pem");
    net::setResolveOverrides(std::vector<net::ResolveOverride>{});
    EXPECT_TRUE(net::setResolveOverrides(brokerServer.resolveEntry("broker.test")));
  }

  ~Login() override {
    broker.hold(false);
    (void)run("tiktokLoginCancel");
    // Every login and revoke thread lets go of the state before the stand-ins go.
    if (state.core) {
      EXPECT_TRUE(test::waitFor([&] { return state.core.use_count() == 1; }, 30s));
    }
    net::useResolveOverridesFromEnvironment();
  }

  void register_(bool configured = true) {
    std::map<std::string, std::string, std::less<>> vars;
    if (configured) {
      vars["PELDRA_TIKTOK_CLIENT_KEY"] = "awx_test-key";
      vars["PELDRA_TIKTOK_BROKER"] = "https://broker.test/";
    }
    state.environment = [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    // Time stands still unless the test moves it.
    state.clock = [this] { return base + std::chrono::milliseconds(offsetMs.load()); };
    registerModule(commands::Registry{context, table, routes}, state);
  }

  json::object run(std::string_view name, std::string_view arg = "null") {
    auto r = table.dispatch(name, parse(arg));
    EXPECT_TRUE(r) << name;
    return r && r->is_object() ? r->as_object() : json::object{};
  }
  json::object status() { return run("tiktokLoginStatus"); }
  bool waitStatus(std::function<bool(json::object const&)> const& done) {
    return test::waitFor([&] { return done(status()); }, 15s);
  }
  bool waitSettled() {
    return waitStatus([](json::object const& s) { return !s.at("pending").as_bool(); });
  }

  // Starts an attempt and returns the link the browser was handed.
  std::string startAttempt(std::string_view lang = "ro") {
    auto const before = shell.openedUrls().size();
    auto s = run("tiktokLoginStart", R"({"lang":")" + std::string(lang) + R"("})");
    EXPECT_TRUE(s.at("pending").as_bool());
    EXPECT_TRUE(test::waitFor([&] { return shell.openedUrls().size() > before; }));
    auto urls = shell.openedUrls();
    if (urls.size() <= before) return {};
    link = urls.back();
    for (auto const& [k, v] : queryOf(link)) params[k] = v;
    port = static_cast<std::uint16_t>(std::stoi(params["redirect_uri"].substr(std::string("http://127.0.0.1:").size())));
    return link;
  }

  // The test browser: one request to the loopback listener.
  std::optional<test::HttpResponse> browse(std::string const& target, std::string method = "GET",
                                           std::optional<std::string> host = std::nullopt) {
    test::RawClient c(port);
    if (!c.connected()) return std::nullopt;
    std::string const hostValue = host.value_or("127.0.0.1:" + std::to_string(port));
    c.send(test::httpRequest(method, target, {{"Host", hostValue}, {"Connection", "close"}}));
    return c.readResponse(method == "HEAD");
  }
  std::optional<test::HttpResponse> callback(std::string const& query) {
    return browse("/tiktok/callback/?" + query);
  }
  std::string stateQuery() const { return "state=" + params.at("state"); }

  // Requests the broker saw for an operation.
  std::vector<SeenRequest> seen(std::string_view operation) const {
    std::vector<SeenRequest> out;
    for (auto const& r : brokerServer.requests())
      if (r.target == "/tiktok/" + std::string(operation)) out.push_back(r);
    return out;
  }

  void signIn() {
    startAttempt();
    auto page = callback("code=code-1&" + stateQuery());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(status().at("connected").as_bool()) << util::toJson(status());
  }

  test::TempDir dir;
  test::TestCa ca;
  test::ScopedEnv trust{"SSL_CERT_FILE", (dir / "ca.pem").string()};
  Broker broker;
  test::TestServer brokerServer{{.tls = ca.issue({"broker.test"}),
                                 .http = [this](SeenRequest const& r) { return broker.answer(r); },
                                 .upgrade = {},
                                 .websocket = {}}};
  Clock::time_point const base = Clock::now();
  std::atomic<std::int64_t> offsetMs{0};

  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  commands::CommandTable table;
  server::RouterConfig routes;
  LoginState state;

  std::string link;
  std::map<std::string, std::string> params;
  std::uint16_t port = 0;
};

TEST_F(Login, WithoutConfigurationNothingOpens) {
  register_(false);
  auto s = run("tiktokLoginStart", R"({"lang":"ru"})");
  EXPECT_EQ(json::value(s), parse(R"({"avatarUrl":"","configured":false,"connected":false,"displayName":"",
      "error":"setup","expiresIn":0,"pending":false,"redirectUri":"http://127.0.0.1:*/tiktok/callback/",
      "revoking":false})"));
  EXPECT_TRUE(shell.openedUrls().empty());
  EXPECT_EQ(status().at("error"), "setup");
  EXPECT_EQ(run("tiktokLoginCancel").at("error"), "");
}

TEST_F(Login, SignsInThroughTheBrowserAndSignsOut) {
  register_();
  auto const s0 = status();
  EXPECT_EQ(s0.at("configured"), true);
  EXPECT_EQ(s0.at("error"), "");

  startAttempt("ro");
  std::vector<std::string> names;
  for (auto const& [k, v] : queryOf(link)) names.push_back(k);
  EXPECT_TRUE(link.starts_with("https://www.tiktok.com/v2/auth/authorize/?")) << link;
  EXPECT_EQ(names, (std::vector<std::string>{"client_key", "response_type", "scope", "state", "code_challenge",
                                             "code_challenge_method", "redirect_uri"}));
  EXPECT_EQ(params["client_key"], "awx_test-key");
  EXPECT_EQ(params["response_type"], "code");
  EXPECT_EQ(params["scope"], "user.info.basic");
  EXPECT_EQ(params["code_challenge_method"], "S256");
  EXPECT_EQ(params["redirect_uri"], "http://127.0.0.1:" + std::to_string(port) + "/tiktok/callback/");

  // Stray requests get the invalid-request page, and the listener keeps waiting.
  auto const state_ = params["state"];
  auto const host = "127.0.0.1:" + std::to_string(port);
  struct Stray {
    std::string method, target, host;
  } const strays[] = {
      {"GET", "/favicon.ico", host},
      {"GET", "/tiktok/callback/?code=c&state=" + std::string(36, '0'), host},
      {"GET", "/tiktok/callback/?code=c&state=" + state_ + "&state=" + state_, host},
      {"GET", "/tiktok/callback/?code=c&code=d&state=" + state_, host},
      {"GET", "/tiktok/callback/?code=c&state=" + state_, "localhost:" + std::to_string(port)},
      {"GET", "/tiktok/callback?code=c&state=" + state_, host},
      {"POST", "/tiktok/callback/?code=c&state=" + state_, host},
  };
  for (auto const& s : strays) {
    auto r = browse(s.target, s.method, s.host);
    ASSERT_TRUE(r) << s.target;
    EXPECT_EQ(r->status, 400) << s.target;
    EXPECT_NE(r->body.find("Solicitare nevalidă. Revino în PELDRA Studio."), std::string::npos) << r->body;
  }
  EXPECT_TRUE(status().at("pending").as_bool());
  EXPECT_TRUE(seen("exchange").empty());

  auto page = callback("code=the%2Bcode&scopes=user.info.basic&" + stateQuery());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->header("Cache-Control"), "no-store");
  EXPECT_EQ(page->header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page->header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'");
  EXPECT_NE(page->body.find("Revino în PELDRA Studio ca să verifici conectarea."), std::string::npos);

  ASSERT_TRUE(waitSettled());
  auto s = status();
  EXPECT_EQ(s.at("connected"), true) << util::toJson(s);
  EXPECT_EQ(s.at("displayName"), "Ana Pop");
  EXPECT_EQ(s.at("avatarUrl"), "https://p16-sign.tiktokcdn.com/ana.webp?x=1");
  EXPECT_EQ(s.at("expiresIn"), 3600);
  EXPECT_EQ(s.at("error"), "");
  EXPECT_EQ(s.find("session"), s.end());

  // What the broker was given: the code and the verifier behind the challenge.
  auto const ex = seen("exchange");
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].method, "POST");
  EXPECT_EQ(ex[0].header("Cache-Control"), "no-store");
  auto const body = parse(ex[0].body).as_object();
  EXPECT_EQ(body.size(), 4u);
  EXPECT_EQ(body.at("client_key"), "awx_test-key");
  EXPECT_EQ(body.at("code"), "the+code");
  EXPECT_EQ(body.at("redirect_uri"), json::value(params["redirect_uri"]));
  EXPECT_EQ(util::hexLower(util::sha256(std::string_view(body.at("code_verifier").as_string()))),
            params["code_challenge"]);

  // One-shot: the listener is gone, and a second start while connected opens nothing.
  EXPECT_FALSE(test::RawClient(port).connected());
  auto const opened = shell.openedUrls().size();
  EXPECT_EQ(run("tiktokLoginStart").at("pending"), false);
  EXPECT_EQ(shell.openedUrls().size(), opened);

  run("tiktokLoginDisconnect");
  ASSERT_TRUE(waitSettled());
  s = status();
  EXPECT_EQ(s.at("connected"), false);
  EXPECT_EQ(s.at("displayName"), "");
  EXPECT_EQ(s.at("error"), "");
  auto const dis = seen("disconnect");
  ASSERT_EQ(dis.size(), 1u);
  EXPECT_EQ(parse(dis[0].body), (json::value{{"session", goodToken}}));
  EXPECT_EQ(dis[0].header("Cache-Control"), "no-store");
}

TEST_F(Login, EveryBrokerAnswerHasItsWord) {
  register_();
  std::string const longBody = R"({"session":")" + goodToken + R"(","pad":")" + std::string(16'384, 'x') + "\"}";
  struct Case {
    std::string label;
    Reply exchange;
    Reply disconnect;
    std::string error;  // empty: connected
    std::size_t revokes;
    std::string avatar = "https://p16-sign.tiktokcdn.com/ana.webp?x=1";
  };
  auto const revoked = jsonReply(200, json::object{{"revoked", true}});
  Case const cases[] = {
      {"400", Reply::code(400), revoked, "setup", 0},
      {"404", Reply::code(404), revoked, "setup", 0},
      {"503", Reply::code(503), revoked, "setup", 0},
      {"401", Reply::code(401), revoked, "denied", 0},
      {"403", Reply::code(403), revoked, "denied", 0},
      {"422", Reply::code(422), revoked, "profile", 0},
      {"409", Reply::code(409), revoked, "network", 0},
      {"500", Reply::code(500, std::string(100'000, 'x')), revoked, "network", 0},
      {"302 is not followed", Reply::redirect(302, "https://broker.test/tiktok/other"), revoked, "network", 0},
      {"not JSON", Reply::code(200, "<html>"), revoked, "profile", 0},
      {"too large", Reply::code(200, longBody), revoked, "profile", 0},
      {"too large, chunked", [&] { auto r = Reply::code(200, longBody); r.chunked = true; return r; }(), revoked,
       "profile", 0},
      {"bad session", sessionReply({{"session", "v1.short"}}), revoked, "profile", 0},
      {"no session", jsonReply(200, json::object{{"display_name", "x"}, {"expires_in", 60}}), revoked, "profile", 0},
      {"expires_in 10", sessionReply({{"expires_in", 10}}), revoked, "profile", 1},
      {"expires_in 7201", sessionReply({{"expires_in", 7201}}), revoked, "profile", 1},
      {"expires_in text", sessionReply({{"expires_in", "60"}}), revoked, "profile", 1},
      {"empty name", sessionReply({{"display_name", " \t "}}), revoked, "profile", 1},
      {"bad name, revoke refused", sessionReply({{"display_name", "a\x01"}}),
       jsonReply(200, json::object{{"revoked", false}}), "revoke", 1},
      {"bad name, revoke fails", sessionReply({{"display_name", 5}}), Reply::code(500), "revoke", 1},
      {"expires_in 30, other avatar", sessionReply({{"expires_in", 30}, {"avatar_url", "https://evil.example/a.png"}}),
       revoked, "", 0, ""},
      {"v1 session, no avatar",
       jsonReply(200, json::object{{"session", "v1." + std::string(60, 'Z')},
                                   {"display_name", "Z"},
                                   {"expires_in", 7200}}),
       revoked, "", 0, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    broker.setExchange(c.exchange);
    broker.setDisconnect(c.disconnect);
    auto const revokesBefore = seen("disconnect").size();
    startAttempt();
    auto page = callback("code=abc&" + stateQuery());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    ASSERT_TRUE(waitSettled());
    auto const s = status();
    EXPECT_EQ(s.at("error"), json::value(c.error));
    EXPECT_EQ(s.at("connected").as_bool(), c.error.empty());
    EXPECT_EQ(seen("disconnect").size() - revokesBefore, c.revokes);
    if (c.error.empty()) {
      EXPECT_EQ(s.at("avatarUrl"), json::value(c.avatar));
      broker.setDisconnect(revoked);
      run("tiktokLoginDisconnect");
      ASSERT_TRUE(waitStatus([](json::object const& st) { return !st.at("connected").as_bool(); }));
    }
  }

  // A broker that cannot be reached.
  ASSERT_TRUE(net::setResolveOverrides("broker.test:443=127.0.0.1:" + std::to_string(test::closedPort())));
  startAttempt();
  ASSERT_TRUE(callback("code=abc&" + stateQuery()));
  ASSERT_TRUE(waitSettled());
  EXPECT_EQ(status().at("error"), "network");
}

TEST_F(Login, RefusalsAndUnusableCodesAreDenied) {
  register_();
  std::string const queries[] = {
      "error=access_denied&error_description=The+user+denied",
      "code=&",
      "code=a%01b&",
      "code=a%C2%85b&",
      "code=" + std::string(4097, 'c') + "&",
      "code=ok&error=server_error&",
  };
  for (auto const& q : queries) {
    SCOPED_TRACE(q.substr(0, 60));
    startAttempt("ru");
    auto page = callback(q + (q.ends_with("&") ? "" : "&") + stateQuery());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body << " port " << port << " " << link;
    EXPECT_NE(page->body.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page->body.find("Вернитесь в PELDRA Studio, чтобы проверить подключение."), std::string::npos);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(status().at("error"), "denied");
  }
  EXPECT_TRUE(seen("exchange").empty());
}

TEST_F(Login, NoCallbackInTimeEndsTheAttempt) {
  register_();
  startAttempt();
  EXPECT_TRUE(test::RawClient(port).connected());
  offsetMs += 179'000;
  EXPECT_TRUE(status().at("pending").as_bool());
  offsetMs += 1'000;
  ASSERT_TRUE(waitSettled());
  EXPECT_EQ(status().at("error"), "timeout");
  EXPECT_TRUE(test::waitFor([&] { return !test::RawClient(port).connected(); }));
}

TEST_F(Login, CancelEndsTheWaitAndTheListener) {
  register_();
  auto const before = threadNames();
  startAttempt();
  // One browser to serve: the listener keeps a handful of threads, not a
  // server's worth. (Names are not counted: a new thread bears its starter's
  // name until it names itself.)
  auto const during = threadNames();
  int added = 0;
  for (auto const& [name, n] : during) added += n - (before.count(name) ? before.at(name) : 0);
  EXPECT_LE(added, 8) << "threads started for one attempt";
  RecordProperty("threadsPerAttempt", added);
  auto const s = run("tiktokLoginCancel");
  EXPECT_EQ(s.at("pending"), false);
  EXPECT_EQ(s.at("error"), "");
  EXPECT_TRUE(test::waitFor([&] { return !test::RawClient(port).connected(); }));
  EXPECT_EQ(status().at("error"), "");
  // A new attempt gets a new state.
  auto const first = params["state"];
  startAttempt();
  EXPECT_NE(params["state"], first);
}

TEST_F(Login, ABrowserThatDoesNotOpenEndsTheAttempt) {
  register_();
  shell.setOpenUrlError("no default browser");
  auto const s = run("tiktokLoginStart");
  EXPECT_TRUE(s.at("pending").as_bool());
  ASSERT_TRUE(waitSettled());
  EXPECT_EQ(status().at("error"), "browser");
  // The link was never handed out, so the next attempt starts afresh.
  shell.setOpenUrlError(std::nullopt);
  startAttempt();
  EXPECT_EQ(status().at("error"), "");
}

TEST_F(Login, CancelDuringTheExchangeRevokesTheNewSession) {
  register_();
  for (bool const revokeWorks : {true, false}) {
    SCOPED_TRACE(revokeWorks ? "revoked" : "revoke fails");
    broker.setDisconnect(revokeWorks ? jsonReply(200, json::object{{"revoked", true}}) : Reply::code(503));
    auto const revokesBefore = seen("disconnect").size();
    auto const exchangesBefore = seen("exchange").size();
    broker.hold(true);
    startAttempt();
    ASSERT_TRUE(callback("code=abc&" + stateQuery()));
    ASSERT_TRUE(test::waitFor([&] { return seen("exchange").size() > exchangesBefore; }));

    auto s = run("tiktokLoginCancel");
    EXPECT_TRUE(s.at("pending").as_bool());  // still exchanging
    auto const opened = shell.openedUrls().size();
    run("tiktokLoginStart");
    EXPECT_EQ(shell.openedUrls().size(), opened);

    broker.hold(false);
    ASSERT_TRUE(waitStatus([&](json::object const& st) {
      return !st.at("pending").as_bool() && seen("disconnect").size() > revokesBefore &&
             st.at("error") == (revokeWorks ? "" : "revoke");
    }));
    s = status();
    EXPECT_EQ(s.at("connected"), false);
    auto const dis = seen("disconnect");
    EXPECT_EQ(parse(dis.back().body), (json::value{{"session", goodToken}}));
  }
}

TEST_F(Login, TheSessionExpires) {
  register_();
  broker.setExchange(sessionReply({{"expires_in", 60}}));
  signIn();
  EXPECT_EQ(status().at("expiresIn"), 60);
  offsetMs += 30'500;
  EXPECT_EQ(status().at("expiresIn"), 30);
  offsetMs += 29'400;
  EXPECT_EQ(status().at("expiresIn"), 1);
  offsetMs += 200;
  auto const s = status();
  EXPECT_EQ(s.at("connected"), false);
  EXPECT_EQ(s.at("expiresIn"), 0);
  EXPECT_EQ(s.at("displayName"), "");
  EXPECT_EQ(s.at("error"), "timeout");
  // Expired is gone: a new sign-in may start.
  offsetMs = 0;
  startAttempt();
}

TEST_F(Login, AnUnconfirmedDisconnectKeepsTheSession) {
  register_();
  signIn();
  Reply const refusals[] = {jsonReply(200, json::object{{"revoked", false}}), jsonReply(200, json::object{}),
                            jsonReply(200, json::object{{"revoked", "true"}}), Reply::code(500), Reply::code(401)};
  for (auto const& r : refusals) {
    broker.setDisconnect(r);
    run("tiktokLoginDisconnect");
    ASSERT_TRUE(waitSettled());
    auto const s = status();
    EXPECT_EQ(s.at("connected"), true) << r.body;
    EXPECT_EQ(s.at("error"), "revoke") << r.body;
    EXPECT_EQ(s.at("displayName"), "Ana Pop");
  }
  broker.setDisconnect(jsonReply(200, json::object{{"revoked", true}}));
  run("tiktokLoginDisconnect");
  ASSERT_TRUE(waitStatus([](json::object const& s) { return !s.at("connected").as_bool(); }));
  EXPECT_EQ(status().at("error"), "");
}

}  // namespace
}  // namespace peldra::login
