// The real program in test profile, configured for sign-in by its
// environment, against the TLS broker stand-in: the studio's commands by
// POST, the link the scripted desktop was handed, the browser's return to
// the loopback callback. Uses the program's fixed ports; runs under a CTest
// resource lock.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "http_client.h"
#include "platform/platform.h"
#include "studio_client.h"
#include "studio_program.h"
#include "test_support.h"
#include "tls_fixture.h"
#include "util/util.h"

namespace peldra::login {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peldra::test::Reply;

struct Studio : peldra::test::TestProfileStudio {
  Studio(peldra::test::TempDir const& dir, std::string const& resolve, fs::path const& caFile)
      : TestProfileStudio(dir, {"PELDRA_TEST_RESOLVE=" + resolve, "SSL_CERT_FILE=" + caFile.string(),
                                "PELDRA_TIKTOK_CLIENT_KEY=awx_program", "PELDRA_TIKTOK_BROKER=https://broker.test/"}) {}

  json::object command(std::string const& name, std::string const& arg = "null") const {
    auto r = peldra::test::postCommand(port, studioKey, name, arg);
    EXPECT_TRUE(r && r->status == 200) << name;
    auto v = r ? util::parseJson(r->body) : std::nullopt;
    return v && v->is_object() ? v->as_object() : json::object{};
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::string const text = fs::exists(shellDir / "opened.txt") ? peldra::test::readFile(shellDir / "opened.txt") : "";
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1))
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
};

TEST(LoginProgram, SignsInAndOutWithTheBrokerNamedByTheEnvironment) {
  if (!fs::exists(peldra::test::buildDir() / "peldra-studio"))
    GTEST_SKIP() << "peldra-studio is not built in " << peldra::test::buildDir();
  peldra::test::TempDir dir;
  peldra::test::TestCa ca;
  ca.writeCertFile(dir / "ca.pem");
  peldra::test::TestServer broker({.tls = ca.issue({"broker.test"}),
                                   .http = [](peldra::test::SeenRequest const& r) {
                                     json::value v = r.target == "/tiktok/exchange"
                                                         ? json::value{{"session", std::string(64, 'b')},
                                                                       {"display_name", "Марина"},
                                                                       {"expires_in", 600},
                                                                       {"avatar_url", ""}}
                                                         : json::value{{"revoked", true}};
                                     return Reply::code(200, util::toJson(v));
                                   },
                                   .upgrade = {},
                                   .websocket = {}});
  Studio studio(dir, broker.resolveEntry("broker.test"), dir / "ca.pem");
  ASSERT_TRUE(studio.child);
  ASSERT_TRUE(studio.readAddresses());

  auto s = studio.command("tiktokLoginStart", R"({"lang":"ru"})");
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["pending"], true);
  ASSERT_TRUE(peldra::test::waitFor([&] { return !studio.opened().empty(); }, 15s));
  auto const link = studio.opened().front();
  auto u = boost::urls::parse_uri(link);
  ASSERT_TRUE(u) << link;
  EXPECT_EQ(u->host(), "www.tiktok.com");
  std::map<std::string, std::string> params;
  for (auto const& p : u->params()) params[p.key] = p.value;
  EXPECT_EQ(params["client_key"], "awx_program");
  auto const redirect = params["redirect_uri"];
  auto const port = util::parseUnsigned(redirect.substr(17, redirect.find('/', 17) - 17));
  ASSERT_TRUE(port) << redirect;

  peldra::test::RawClient browser(static_cast<std::uint16_t>(*port));
  ASSERT_TRUE(browser.connected());
  browser.send(peldra::test::httpRequest("GET", "/tiktok/callback/?code=c0de&state=" + params["state"],
                                         {{"Host", "127.0.0.1:" + std::to_string(*port)}, {"Connection", "close"}}));
  auto page = browser.readResponse();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Эту вкладку можно закрыть."), std::string::npos);

  ASSERT_TRUE(peldra::test::waitFor([&] { return studio.command("tiktokLoginStatus")["connected"] == true; }, 15s));
  s = studio.command("tiktokLoginStatus");
  EXPECT_EQ(s["displayName"], "Марина");
  EXPECT_EQ(s["expiresIn"], 600);

  studio.command("tiktokLoginDisconnect");
  ASSERT_TRUE(peldra::test::waitFor([&] { return studio.command("tiktokLoginStatus")["pending"] == false; }, 15s));
  s = studio.command("tiktokLoginStatus");
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["error"], "");
  auto const seen = broker.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/tiktok/disconnect");
  EXPECT_EQ(seen[1].body, R"({"session":")" + std::string(64, 'b') + R"("})");
}

}  // namespace
}  // namespace peldra::login
