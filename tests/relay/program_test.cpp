// The real program in test profile against the Twitch stand-in, watched the way
// the studio page watches it: `twitch` by POST, the relay's values on the
// studio event stream, with the product's own clocks. Uses the program's
// fixed ports; runs under a CTest resource lock.
#include <gtest/gtest.h>

#include <future>

#include <boost/json/parse.hpp>

#include "platform/platform.h"
#include "studio_client.h"
#include "studio_program.h"
#include "test_support.h"
#include "twitch_standin.h"

namespace peldra::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program as a child, with only the environment a test gives it.
struct Studio : peldra::test::TestProfileStudio {
  Studio(peldra::test::TempDir const& dir, test::TwitchStandIn const& twitch)
      : TestProfileStudio(dir, {"PELDRA_TEST_RESOLVE=" + twitch.resolve(), "SSL_CERT_FILE=" + twitch.caFile()}) {}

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
