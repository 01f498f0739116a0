// `actionOutput` against stand-ins of the local tools: the two fixed endpoints
// on their own loopback ports, and webhook servers that answer each status,
// redirect or never answer.
#include <boost/url/parse.hpp>

#include "module_fixture.h"
#include "tls_fixture.h"

namespace peldra::external {
namespace {

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

json::value action(std::string_view command, std::string_view port) {
  return json::value{{"command", command}, {"port", port}};
}

// A local tool on a fixed loopback port answering every request with `status`.
test::ServerOptions toolOn(std::uint16_t port, int status = 200) {
  return {.port = port, .http = [status](auto const&) { return test::Reply::code(status, "{}"); }};
}

constexpr std::uint16_t actionPort = 7474;
constexpr std::uint16_t lumiaPort = 39231;

class ActionOutput : public ::testing::Test {
 protected:
  ExternalModule module;
};

TEST_F(ActionOutput, ArgumentRules) {
  struct Case {
    json::value arg;
    std::string failure;
  } const cases[] = {
      {action("   ", "streamer"), "COMMAND"},
      {action(std::string(401, 'a'), "streamer"), "COMMAND"},
      {action("scene\tone", "streamer"), "COMMAND"},
      {action("scene\x7f", "streamer"), "COMMAND"},
      {action("scene \xc2\x85 one", "streamer"), "COMMAND"},
      {action("ok", "Streamer"), "COMMAND"},
      {action("ok", "obs"), "COMMAND"},
      {json::value{{"command", "ok"}}, "COMMAND"},
      {json::value{{"port", "key"}}, "COMMAND"},
      {json::value{{"command", 5}, {"port", "key"}}, "COMMAND"},
      {json::value("ok"), "COMMAND"},
      {action("ok", "lumia"), "TOKEN"},
      {json::value{{"command", "ok"}, {"port", "lumia"}, {"token", ""}}, "TOKEN"},
      {json::value{{"command", "ok"}, {"port", "lumia"}, {"token", std::string(1024, 't')}}, "TOKEN"},
      {json::value{{"command", "ok"}, {"port", "lumia"}, {"token", 12}}, "TOKEN"},
      {action("http://localhost:8080/hook", "webhook"), "LOCAL_ONLY"},
      {action("https://127.0.0.1:8443/hook", "webhook"), "LOCAL_ONLY"},
      {action("http://127.0.0.1/hook", "webhook"), "LOCAL_ONLY"},
      {action("http://127.0.0.1:80/hook", "webhook"), "LOCAL_ONLY"},
      {action("http://127.0.0.1:1023/hook", "webhook"), "LOCAL_ONLY"},
      {action("http://127.0.0.1:8080/hook?x=1", "webhook"), "LOCAL_ONLY"},
      {action("http://127.0.0.1:8080/hook#top", "webhook"), "LOCAL_ONLY"},
      {action("http://user:pw@127.0.0.1:8080/hook", "webhook"), "LOCAL_ONLY"},
      {action("http://127.0.0.2:8080/hook", "webhook"), "LOCAL_ONLY"},
      {action("http://192.168.1.5:8080/hook", "webhook"), "LOCAL_ONLY"},
      {action("http://127.0.0.1:99999/hook", "webhook"), "LOCAL_ONLY"},
  };
  for (auto const& c : cases) {
    auto const a = module.run("actionOutput", c.arg);
    EXPECT_TRUE(a.failed) << util::toJson(c.arg) << " " << a;
    EXPECT_EQ(a.value, json::value(c.failure)) << util::toJson(c.arg);
  }
  // Not a URL at all: the URL parser's own words.
  auto const notUrl = module.run("actionOutput", action("just words", "webhook"));
  ASSERT_TRUE(notUrl.failed);
  EXPECT_EQ(notUrl.value, json::value(boost::urls::parse_uri("just words").error().message()));
  // 400 bytes are fine once the white space around them is gone.
  test::TestServer tool(toolOn(actionPort));
  EXPECT_EQ(module.run("actionOutput", action("  " + std::string(400, 'a') + "\n", "key")).value, json::value(true));
}

TEST_F(ActionOutput, FixedEndpointsGetTheirRequestForms) {
  test::TestServer actions(toolOn(actionPort));
  test::TestServer lumia(toolOn(lumiaPort));
  for (auto port : {"streamer", "key"}) {
    auto const a = module.run("actionOutput", action(" Scene: Intro ", port));
    EXPECT_FALSE(a.failed) << port << " " << a;
    EXPECT_EQ(a.value, json::value(true));
  }
  auto const lumiaAnswer = module.run(
      "actionOutput", json::value{{"command", "!lights on"}, {"port", "lumia"}, {"token", "a&b c+d=é"}});
  EXPECT_EQ(lumiaAnswer.value, json::value(true)) << lumiaAnswer;

  auto const sent = actions.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (auto const& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/DoAction");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(parse(r.body), parse(R"({"action":{"name":"Scene: Intro"}})"));
  }
  auto const toLumia = lumia.requests();
  ASSERT_EQ(toLumia.size(), 1u);
  EXPECT_EQ(toLumia[0].target, "/api/send?token=a%26b+c%2Bd%3D%C3%A9");
  auto const query = boost::urls::parse_origin_form(toLumia[0].target);
  ASSERT_TRUE(query);
  auto const params = query->params();
  ASSERT_TRUE(params.contains("token"));
  EXPECT_EQ((*params.find("token")).value, "a&b c+d=é") << "the tool receives the token whole";
  EXPECT_EQ(parse(toLumia[0].body), parse(R"({"params":{"value":"!lights on"},"type":"chat-command"})"));
}

TEST_F(ActionOutput, WebhookAnswersByStatus) {
  test::TestServer elsewhere({.http = [](auto const&) { return test::Reply::code(200); }});
  struct Case {
    test::Reply reply;
    bool taken;
  } const cases[] = {
      {test::Reply::code(200), true},
      {test::Reply::code(204), true},
      {test::Reply::code(299, std::string(100'000, 'x')), true},
      {test::Reply::code(300), false},
      {test::Reply::redirect(302, "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/"), false},
      {test::Reply::redirect(307, "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/"), false},
      {test::Reply::code(404), false},
      {test::Reply::code(500), false},
      {test::Reply::hangs(), false},
  };
  for (auto const& c : cases) {
    test::TestServer hook({.http = [&](auto const&) { return c.reply; }});
    std::string const url = "http://127.0.0.1:" + std::to_string(hook.port()) + "/hooks/peldra";
    auto const a = module.run("actionOutput", action(url, "webhook"));
    if (c.taken) {
      EXPECT_EQ(a.value, json::value(true)) << c.reply.status << " " << a;
    } else {
      EXPECT_TRUE(a.failed) << c.reply.status;
      EXPECT_EQ(a.value, json::value("UNAVAILABLE")) << c.reply.status;
    }
    auto const seen = hook.requests();
    ASSERT_EQ(seen.size(), 1u) << c.reply.status << ": one request, no retry";
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/hooks/peldra");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(parse(seen[0].body), parse(R"({"source":"peldra","type":"action"})"));
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "redirects are not followed";
}

TEST_F(ActionOutput, AToolThatIsNotRunningIsUnavailable) {
  std::uint16_t const port = test::closedPort();
  auto const hook = module.run("actionOutput", action("http://127.0.0.1:" + std::to_string(port) + "/", "webhook"));
  EXPECT_EQ(hook.value, json::value("UNAVAILABLE"));
  // Nothing listens on the fixed ports either.
  EXPECT_EQ(module.run("actionOutput", action("x", "streamer")).value, json::value("UNAVAILABLE"));
  EXPECT_EQ(module.run("actionOutput", json::value{{"command", "x"}, {"port", "lumia"}, {"token", "t"}}).value,
            json::value("UNAVAILABLE"));
}

}  // namespace
}  // namespace peldra::external
