// The real program in test profile against the Twitch stand-in, watched the way
// the studio page watches it: `twitch` by POST, the relay's values on the
// studio event stream, with the product's own clocks. Uses the program's
// fixed ports; runs under a CTest resource lock.
#include <gtest/gtest.h>

#include <future>

#include <boost/json/parse.hpp>

#include "platform/platform.h"
#include "studio_client.h"
#include "test_support.h"
#include "twitch_standin.h"

namespace peldra::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program as a child, with only the environment a test gives it.
struct Studio {
  std::optional<platform::ChildProcess> child;
  std::uint16_t port = 0;
  std::string studioKey;
  fs::path shellDir;

  Studio(peldra::test::TempDir const& dir, test::TwitchStandIn const& twitch) {
    shellDir = dir / "shell";
    for (auto sub : {"home", "run", "tmp"}) fs::create_directories(dir / sub);
    auto c = platform::spawnPiped({
        "/usr/bin/env", "-i",
        "HOME=" + (dir / "home").string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "TMPDIR=" + (dir / "tmp").string(),
        "PATH=/usr/bin:/bin",
        "PELDRA_TEST_SHELL=" + shellDir.string(),
        "PELDRA_TEST_RESOLVE=" + twitch.resolve(),
        "SSL_CERT_FILE=" + twitch.caFile(),
        (peldra::test::buildDir() / "peldra-studio").string(),
        "--test-profile",
    });
    if (c) child.emplace(std::move(*c));
  }
  ~Studio() {
    if (!child) return;
    peldra::test::writeFile(shellDir / "close", "");
    if (!child->wait(10'000)) child->kill();
  }

  // The test-profile line's studio address gives the port and the key.
  bool readAddresses() {
    auto read = child->readLine(std::chrono::milliseconds(15'000), 4096);
    if (!read || !*read) return false;
    auto v = util::parseJson(**read);
    if (!v || !v->is_object() || !v->as_object().contains("studio")) return false;
    std::string const studio(v->at("studio").as_string());
    std::string const prefix = "http://127.0.0.1:";
    auto const slash = studio.find('/', prefix.size());
    if (!studio.starts_with(prefix) || slash == std::string::npos) return false;
    auto const p = util::parseUnsigned(studio.substr(prefix.size(), slash - prefix.size()));
    if (!p) return false;
    port = static_cast<std::uint16_t>(*p);
    studioKey = studio.substr(slash + 1, 36);
    return true;
  }

  std::optional<peldra::test::HttpResponse> command(std::string const& arg) const {
    return peldra::test::postCommand(port, studioKey, "twitch", arg);
  }
};

std::string nextFrame(peldra::test::SseReader& stream, std::chrono::milliseconds timeout = 10s) {
  return stream.nextData(timeout).value_or("(nothing)");
}

TEST(RelayProgram, JoinsRelaysSurvivesReconnectAndStops) {
  if (!fs::exists(peldra::test::buildDir() / "peldra-studio"))
    GTEST_SKIP() << "peldra-studio is not built in " << peldra::test::buildDir();
  std::promise<bool> left;
  test::TwitchStandIn twitch([&](test::Chat& c) {
    if (!c.greet() || !c.join("peldra")) return;
    if (c.index() == 0) {
      (void)c.send("@display-name=Ana;id=m1;user-id=5678 :ana!ana@ana.tmi.twitch.tv PRIVMSG #peldra :!JOIN\r\n"
                   ":tmi.twitch.tv RECONNECT\r\n");
      (void)c.untilClosed();
      return;
    }
    left.set_value(c.untilClosed());
  });
  peldra::test::TempDir dir;
  Studio studio(dir, twitch);
  ASSERT_TRUE(studio.child);
  ASSERT_TRUE(studio.readAddresses());
  peldra::test::SseReader stream(studio.port, peldra::test::hostFor(studio.port), "/" + studio.studioKey + "/events");
  ASSERT_TRUE(stream.open());

  auto refused = studio.command(R"("peldra-tv")");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"("TWITCH_CHANNEL")");

  auto joined = studio.command(R"(" @PeLdra ")");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->body, "1");
  EXPECT_EQ(nextFrame(stream), R"({"twitch":{"epoch":1,"state":"chat"}})");
  EXPECT_EQ(nextFrame(stream),
            R"({"twitch":{"epoch":1,"event":{"comment":"!join","msgId":"m1","platform":"twitch","type":"chat",)"
            R"("user":{"nickname":"Ana","userId":"5678"}}}})");
  // RECONNECT: a retry, and after its 2 s wait the channel is joined again.
  EXPECT_EQ(nextFrame(stream), R"({"twitch":{"epoch":1,"state":"retry"}})");
  EXPECT_EQ(nextFrame(stream), R"({"twitch":{"epoch":1,"state":"chat"}})");

  auto stopped = studio.command(R"("")");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->body, "2");
  auto done = left.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get()) << "the relay leaves with a Close frame";
  EXPECT_EQ(nextFrame(stream, 1500ms), "(nothing)") << "a stopped relay says nothing more";
  EXPECT_EQ(twitch.sent().size(), 2u);
}

}  // namespace
}  // namespace peldra::relay
