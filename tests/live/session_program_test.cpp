// The real program in test profile against the LIVE simulator, watched the way
// the studio page watches it: commands by POST, everything else on the studio
// event stream. Uses the program's fixed ports; runs under a CTest resource lock.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include "session_events.h"
#include "session_sim.h"
#include "studio_client.h"
#include "studio_program.h"
#include "test_support.h"

namespace peldra::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LiveSim;

std::optional<json::value> parsed(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

// The program as a child, with only the environment a test gives it.
struct Studio : peldra::test::TestProfileStudio {
  Studio(peldra::test::TempDir const& dir, LiveSim const& sim)
      : TestProfileStudio(dir, {"XDG_DATA_HOME=" + (dir / "data").string(), "PELDRA_TEST_RESOLVE=" + sim.resolve(),
                                "SSL_CERT_FILE=" + sim.caFile()}) {}

  std::optional<peldra::test::HttpResponse> command(std::string const& name, std::string const& arg) const {
    return peldra::test::postCommand(port, studioKey, name, arg);
  }
};

// The next data frame of the studio stream as JSON.
std::optional<json::value> nextFrame(peldra::test::SseReader& stream, std::chrono::milliseconds timeout = 10s) {
  auto data = stream.nextData(timeout);
  if (!data) return std::nullopt;
  return parsed(*data);
}

bool programBuilt() { return fs::exists(peldra::test::buildDir() / "peldra-studio"); }

TEST(LiveProgram, ConnectGoesLiveEventsFlowAndDisconnectSilences) {
  if (!programBuilt()) GTEST_SKIP() << "peldra-studio is not built in " << peldra::test::buildDir();
  LiveSim sim("lively");
  ASSERT_TRUE(sim.ready()) << sim.why();
  peldra::test::TempDir dir;
  Studio studio(dir, sim);
  ASSERT_TRUE(studio.child);
  ASSERT_TRUE(studio.readAddresses());

  peldra::test::SseReader stream(studio.port, peldra::test::hostFor(studio.port), "/" + studio.studioKey + "/events");
  ASSERT_TRUE(stream.open());

  // Names are checked before anything starts.
  auto refused = studio.command("connect", R"("https://www.tiktok.com/@peldra_demo")");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"("Scrie numele TikTok, fără link sau spații.")");

  auto connected = studio.command("connect", R"("  @@peldra_demo ")");
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->status, 200);
  EXPECT_EQ(connected->body, "1");

  auto live = nextFrame(stream);
  ASSERT_TRUE(live);
  EXPECT_EQ(util::toJson(*live),
            R"({"event":{"confirmedTotals":{"coins":0,"gifts":0},"mode":"live","name":"peldra_demo",)"
            R"("owner":"7012345678901234567","roomId":"7301234567890123456","viewers":1234},"session":1})");

  std::vector<json::value> events;
  while (events.size() < test::livelyEvents.size()) {
    auto frame = nextFrame(stream);
    ASSERT_TRUE(frame) << "after " << events.size() << " events";
    EXPECT_EQ(frame->at("session"), json::value(1));
    events.push_back(frame->at("event"));
  }
  EXPECT_EQ(test::signatures(events), test::livelyEvents);
  EXPECT_EQ(util::toJson(events.front()), R"({"type":"viewers","viewerCount":1234})");
  ASSERT_TRUE(sim.waitFor("ack"));
  EXPECT_EQ(sim.seen("ack").at(0).at("logId"), json::value(77));

  // A gift seen in a live event has its picture before any catalogue.
  auto rose = peldra::test::getPath(studio.port, "/" + studio.studioKey + "/gifts/5655.webp");
  ASSERT_TRUE(rose);
  EXPECT_EQ(rose->status, 200);
  EXPECT_TRUE(rose->body.starts_with("\x89PNG"));
  EXPECT_TRUE(fs::exists(studio.dataRoot / "gifts" / "5655.webp"));

  // The catalogue: by price, kept in catalog.json, and its pictures served.
  auto catalog = studio.command("catalog", R"("7301234567890123456")");
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->status, 200) << catalog->body;
  auto items = parsed(catalog->body);
  ASSERT_TRUE(items && items->is_array());
  ASSERT_EQ(items->as_array().size(), 9u);
  EXPECT_EQ(util::toJson(items->as_array().front()), R"({"diamondCount":1,"giftId":6064,"name":"GG"})");
  EXPECT_EQ(util::toJson(items->as_array().back()), R"({"diamondCount":29999,"giftId":7312,"name":"Lion"})");
  EXPECT_TRUE(fs::exists(studio.dataRoot / "catalog.json"));
  auto lion = peldra::test::getPath(studio.port, "/" + studio.studioKey + "/gifts/7312.webp");
  ASSERT_TRUE(lion);
  EXPECT_EQ(lion->status, 200);
  auto bad = studio.command("catalog", R"("12a")");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body, R"("room")");

  // After disconnect the old session says nothing more, not even "demo".
  auto off = studio.command("disconnect", "null");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->body, "null");
  ASSERT_TRUE(sim.waitFor("closed"));
  auto stale = studio.command("reconnect", "1");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->body, R"("session")");
  auto none = nextFrame(stream, 1500ms);
  EXPECT_FALSE(none) << util::toJson(*none);

  // An account that is not live: one demo message, no retry.
  auto offline = studio.command("connect", R"("someone_else")");
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->body, "3");
  auto demo = nextFrame(stream);
  ASSERT_TRUE(demo);
  EXPECT_EQ(util::toJson(*demo), R"({"event":{"info":"Contul nu este în LIVE.","mode":"demo"},"session":3})");
}

TEST(LiveProgram, ReconnectReopensTheCurrentSession) {
  if (!programBuilt()) GTEST_SKIP() << "peldra-studio is not built in " << peldra::test::buildDir();
  LiveSim sim("silence");
  ASSERT_TRUE(sim.ready()) << sim.why();
  peldra::test::TempDir dir;
  Studio studio(dir, sim);
  ASSERT_TRUE(studio.child);
  ASSERT_TRUE(studio.readAddresses());
  peldra::test::SseReader stream(studio.port, peldra::test::hostFor(studio.port), "/" + studio.studioKey + "/events");
  ASSERT_TRUE(stream.open());

  ASSERT_TRUE(studio.command("connect", R"("peldra_demo")"));
  auto live = nextFrame(stream);
  ASSERT_TRUE(live);
  EXPECT_EQ(test::textOf(live->at("event"), "mode"), "live");

  auto again = studio.command("reconnect", "1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "null");
  auto retry = nextFrame(stream);
  ASSERT_TRUE(retry);
  EXPECT_EQ(util::toJson(*retry),
            R"({"event":{"info":"Se reface conexiunea…","mode":"connecting","name":"peldra_demo"},"session":1})");
  auto back = nextFrame(stream);
  ASSERT_TRUE(back);
  EXPECT_EQ(test::textOf(back->at("event"), "mode"), "live");
  EXPECT_TRUE(sim.waitFor("enter", 2));
}

}  // namespace
}  // namespace peldra::live
