// The live session against the LIVE simulator: real TLS, real WebSocket, real
// protobuf frames, with the session's clocks shortened.
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "live/live.h"
#include "live/session.h"
#include "session_events.h"
#include "session_sim.h"
#include "tls_fixture.h"

namespace peldra::live {
namespace {

using namespace std::chrono_literals;
using test::LiveSim;
using test::livelyEvents;
using test::signatures;

json::value parsed(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return v;
}

// ---- Formats, without a socket ------------------------------------------------------

TEST(RoomLookup, ReadsALiveRoom) {
  auto room = session::parseRoomLookup(
      R"({"data":{"user":{"id":"7012","roomId":"7301234567890123456"},
                  "liveRoom":{"status":2,"liveRoomStats":{"userCount":{"any":"value"}}}}} )"
      "\n");
  ASSERT_TRUE(room) << room.error().text;
  EXPECT_EQ(room->roomIdText, "7301234567890123456");
  EXPECT_EQ(room->roomId, 7301234567890123456u);
  EXPECT_EQ(room->owner, "7012");
  EXPECT_EQ(room->viewers, parsed(R"({"any":"value"})"));
}

TEST(RoomLookup, TellsOfflineFromLookupAndOtherFailures) {
  using session::Outcome;
  struct Case {
    std::string_view body;
    Outcome kind;
    std::string_view text;  // empty: any text
  };
  Case const cases[] = {
      {R"({"data":{"user":{"roomId":"1"},"liveRoom":{"status":4}}})", Outcome::offline, "offline"},
      {R"({"data":{"user":{"roomId":"1"},"liveRoom":{"status":"2"}}})", Outcome::offline, "offline"},
      {R"({"data":{"user":{"roomId":"1"},"liveRoom":{"status":2.0}}})", Outcome::offline, "offline"},
      {R"({"data":{"user":{"roomId":"1"}}})", Outcome::offline, "offline"},
      {R"({"data":{"user":{"roomId":1},"liveRoom":{"status":2}}})", Outcome::offline, "offline"},
      {R"({"data":{"user":{},"liveRoom":{"status":2}}})", Outcome::offline, "offline"},
      {R"({"data":{"user":"x","liveRoom":{"status":2}}})", Outcome::other, "lookup"},
      {R"({"data":{"liveRoom":{"status":2}}})", Outcome::other, "lookup"},
      {R"({"statusCode":19881007})", Outcome::other, "lookup"},
      {R"([])", Outcome::other, "lookup"},
      {R"({"data":{"user":{"roomId":""},"liveRoom":{"status":2}}})", Outcome::other, ""},
      {R"({"data":{"user":{"roomId":"+"},"liveRoom":{"status":2}}})", Outcome::other, ""},
      {R"({"data":{"user":{"roomId":"12a"},"liveRoom":{"status":2}}})", Outcome::other, ""},
      {R"({"data":{"user":{"roomId":"-1"},"liveRoom":{"status":2}}})", Outcome::other, ""},
      {R"({"data":{"user":{"roomId":"18446744073709551616"},"liveRoom":{"status":2}}})", Outcome::other, ""},
      {R"({"data":{}} x)", Outcome::other, ""},
      {"", Outcome::other, ""},
  };
  for (auto const& [body, kind, why] : cases) {
    auto room = session::parseRoomLookup(body);
    ASSERT_FALSE(room) << body;
    EXPECT_EQ(room.error().kind, kind) << body;
    if (!why.empty()) {
      EXPECT_EQ(room.error().text, why) << body;
    }
  }
}

TEST(RoomLookup, RoomIdAndOwnerForms) {
  struct Case {
    std::string_view user;
    std::uint64_t roomId;
    std::string_view owner;
  };
  Case const cases[] = {
      {R"("roomId":"+42","id":"abc")", 42, "abc"},
      {R"("roomId":"18446744073709551615","id":7012)", 18446744073709551615u, "7012"},
      {R"("roomId":"0","id":-5)", 0, ""},
      {R"("roomId":"7","id":1.5)", 7, ""},
      {R"("roomId":"7")", 7, ""},
  };
  for (auto const& [user, roomId, owner] : cases) {
    std::string const body = R"({"data":{"user":{)" + std::string(user) + R"(},"liveRoom":{"status":2}}})";
    auto room = session::parseRoomLookup(body);
    ASSERT_TRUE(room) << body;
    EXPECT_EQ(room->roomId, roomId) << body;
    EXPECT_EQ(room->owner, owner) << body;
    EXPECT_TRUE(room->viewers.is_null()) << body;
  }
}

TEST(SocketUrl, HasTheBrowsersQueryInOrder) {
  // Written out by hand, not built from the same pieces as the code.
  EXPECT_EQ(session::socketUrl("webcast-ws.tiktok.com", "7301234567890123456"),
            "wss://webcast-ws.tiktok.com/webcast/im/ws_proxy/ws_reuse_supplement/?version_code=180800"
            "&device_platform=web&cookie_enabled=true&screen_width=1920&screen_height=1080&browser_language=en-US"
            "&browser_platform=Win32&browser_name=Mozilla&browser_online=true&tz_name=Europe%2FRome"
            "&app_name=tiktok_web&sup_ws_ds_opt=1&update_version_code=2.0.0&compress=gzip&webcast_language=en"
            "&ws_direct=1&aid=1988&live_id=12&app_language=en&client_enter=1&identity=audience"
            "&history_comment_count=6&heartbeat_duration=10000&resp_content_type=protobuf&did_rule=3"
            "&browser_version=5.0+%28Windows+NT+10.0%3B+Win64%3B+x64%29+AppleWebKit%2F537.36+%28KHTML%2C+like"
            "+Gecko%29+Chrome%2F155.0.0.0+Safari%2F537.36&room_id=7301234567890123456");
  // 25 fixed pairs and two appended ones.
  std::string const url = session::socketUrl("h", "+1");
  EXPECT_EQ(std::count(url.begin(), url.end(), '&') + 1, 27);
  EXPECT_TRUE(url.ends_with("&room_id=%2B1"));
}

TEST(SocketUrl, FormEncoding) {
  std::pair<std::string_view, std::string_view> const cases[] = {
      {"aZ09*-._", "aZ09*-._"}, {"a b", "a+b"}, {"~/?&=+%", "%7E%2F%3F%26%3D%2B%25"},
      {"é", "%C3%A9"},          {"", ""},
  };
  for (auto const& [in, out] : cases) EXPECT_EQ(session::formUrlEncode(in), out) << in;
}

TEST(Ttwid, FirstCookieThatIsOne) {
  net::Headers const headers = {
      {"Set-Cookie", "tt_csrf_token=a; Path=/"},
      {"Content-Type", "text/html"},
      {"set-cookie", " ttwid=spaced; Path=/"},
      {"SET-COOKIE", "ttwid=1%7Cabc; Path=/; Secure"},
      {"Set-Cookie", "ttwid=second"},
  };
  EXPECT_EQ(session::ttwidCookie(headers), "ttwid=1%7Cabc");
  EXPECT_EQ(session::ttwidCookie({{"Set-Cookie", "ttwid="}}), "ttwid=");
  EXPECT_EQ(session::ttwidCookie({{"Set-Cookie", "ttwidx=1"}, {"Cookie", "ttwid=1"}}), std::nullopt);
  EXPECT_TRUE(session::isHeaderValue("ttwid=1%7Cabc\t x"));
  EXPECT_FALSE(session::isHeaderValue("ttwid=1\r\nX-Evil: 1"));
  EXPECT_FALSE(session::isHeaderValue("ttwid=\x7f"));
  EXPECT_FALSE(session::isHeaderValue("ttwid=\xc3\xa9"));
}

TEST(StatusMessages, TheirKeysAndTexts) {
  EXPECT_EQ(util::toJson(session::connectingStatus("ana")),
            R"({"info":"Se reface conexiunea…","mode":"connecting","name":"ana"})");
  session::Room room{"+7", 7, "", nullptr};
  EXPECT_EQ(util::toJson(session::liveStatus(room, "ana", {3, 18446744073709551615u})),
            R"({"confirmedTotals":{"coins":18446744073709551615,"gifts":3},"mode":"live","name":"ana",)"
            R"("owner":"","roomId":"+7","viewers":null})");
  using session::Outcome;
  EXPECT_EQ(util::toJson(session::demoStatus(Outcome::ended)), R"({"info":"Transmisia s-a încheiat.","mode":"demo"})");
  EXPECT_EQ(util::toJson(session::demoStatus(Outcome::offline)), R"({"info":"Contul nu este în LIVE.","mode":"demo"})");
  for (auto kind : {Outcome::other, Outcome::reopen})
    EXPECT_EQ(util::toJson(session::demoStatus(kind)),
              R"({"info":"TikTok nu a răspuns. Verifică internetul și încearcă din nou.","mode":"demo"})");
}

// ---- Sessions against the simulator ---------------------------------------------------

constexpr std::string_view connecting = R"({"info":"Se reface conexiunea…","mode":"connecting","name":"peldra_demo"})";
constexpr std::string_view demoEnded = R"({"info":"Transmisia s-a încheiat.","mode":"demo"})";
constexpr std::string_view demoOffline = R"({"info":"Contul nu este în LIVE.","mode":"demo"})";
constexpr std::string_view demoNetwork =
    R"({"info":"TikTok nu a răspuns. Verifică internetul și încearcă din nou.","mode":"demo"})";

std::string liveStatus(std::uint64_t gifts = 0, std::uint64_t coins = 0) {
  return R"({"confirmedTotals":{"coins":)" + std::to_string(coins) + R"(,"gifts":)" + std::to_string(gifts) +
         R"(},"mode":"live","name":"peldra_demo","owner":"7012345678901234567","roomId":"7301234567890123456",)"
         R"("viewers":1234})";
}

// Fast clocks: limits in tenths of a second, short retry waits.
SessionTimings fastTimings() {
  SessionTimings t;
  t.grain = 100ms;
  t.readSlice = 100ms;
  t.retryUnit = 100ms;
  return t;
}

// One session run on a thread of its own, publishing into a list.
class SessionRun {
 public:
  explicit SessionRun(LiveSim const& sim) : sim_(sim), ca_("SSL_CERT_FILE", sim.caFile()) {
    EXPECT_TRUE(net::setResolveOverrides(sim.resolve()));
    auto http = net::HttpClient::create(net::tiktokClientOptions());
    EXPECT_TRUE(http) << http.error();
    if (http) http_.emplace(std::move(*http));
  }
  ~SessionRun() {
    stop();
    net::useResolveOverridesFromEnvironment();
  }

  void start(SessionTimings timings = fastTimings(), std::string name = {}, std::uint64_t runGeneration = 1) {
    ASSERT_TRUE(http_);
    deps_.emplace(SessionDeps{*http_, generation, reconnect,
                              [this](std::uint64_t g, std::string_view v, MessageKeys const&) {
                                std::lock_guard lock(mutex_);
                                published_.push_back({g, g == generation.load(), parsed(v)});
                                changed_.notify_all();
                              },
                              timings});
    if (!socketHosts.empty()) deps_->socketHosts = socketHosts;
    thread_ = std::thread([this, name = name.empty() ? sim_.user() : name, runGeneration] {
      runLiveSession(*deps_, name, runGeneration);
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }

  // Makes the run stale and waits for its thread.
  void stop() {
    generation.fetch_add(1);
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] std::vector<std::string> statuses() const { return pick("mode"); }
  [[nodiscard]] std::vector<json::value> events() const {
    std::lock_guard lock(mutex_);
    std::vector<json::value> out;
    for (auto const& p : published_)
      if (p.current && p.value.as_object().contains("type")) out.push_back(p.value);
    return out;
  }
  [[nodiscard]] std::size_t publishedCount() const {
    std::lock_guard lock(mutex_);
    return published_.size();
  }

  bool waitStatuses(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return wait([&] { return pickLocked("mode").size() >= n; }, timeout);
  }
  bool waitEvents(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return wait([&] { return pickLocked("type").size() >= n; }, timeout);
  }
  // The run ended by itself (gave up).
  bool waitEnded(std::chrono::milliseconds timeout = 10s) {
    return wait([&] { return ended_; }, timeout);
  }

  std::atomic<std::uint64_t> generation{1};
  std::atomic<std::uint64_t> reconnect{0};
  std::vector<std::string> socketHosts;  // empty: the real ones

 private:
  struct Published {
    std::uint64_t generation;
    bool current;
    json::value value;
  };

  bool wait(std::function<bool()> const& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
  }
  std::vector<std::string> pickLocked(std::string_view key) const {
    std::vector<std::string> out;
    for (auto const& p : published_)
      if (p.current && p.value.as_object().contains(key)) out.push_back(util::toJson(p.value));
    return out;
  }
  std::vector<std::string> pick(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return pickLocked(key);
  }

  LiveSim const& sim_;
  peldra::test::ScopedEnv ca_;
  std::optional<net::HttpClient> http_;
  std::optional<SessionDeps> deps_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Published> published_;
  bool ended_ = false;
};

#define START_SIM(var, ...)                       \
  LiveSim var{__VA_ARGS__};                       \
  ASSERT_TRUE(var.ready()) << var.why();

TEST(LiveSession, ALivelyRoomGoesLiveAndDeliversEachEventOnceInOrder) {
  START_SIM(sim, "lively");
  SessionRun run(sim);
  run.start();
  ASSERT_TRUE(run.waitEvents(livelyEvents.size())) << ::testing::PrintToString(signatures(run.events()));
  // The last frame's events are in; anything repeated would follow them.
  ASSERT_TRUE(sim.waitFor("sent", 8));
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(run.statuses(), std::vector<std::string>{liveStatus()});
  auto const events = run.events();
  EXPECT_EQ(signatures(events), livelyEvents);

  // The whole record of two of them.
  EXPECT_EQ(util::toJson(events.at(2)),
            R"({"comment":"salut 👋","msgId":"7312000000000000003","type":"chat","user":{"followStatus":"friend",)"
            R"("gifterLevel":12,"isFan":true,"isFollower":true,"isModerator":true,"isSubscriber":true,)"
            R"("nickname":"Ana 🌸","profilePictureUrl":"https://p16-webcast.tiktokcdn.com/avatar/1.png",)"
            R"("uniqueId":"ana.k","userId":"6900000000000000101"}})");
  EXPECT_EQ(util::toJson(events.at(6)),
            R"({"diamondCount":1,"giftId":5655,"giftImageUrl":"https://p16-webcast.tiktokcdn.com/gift/5655.png",)"
            R"("giftName":"Rose","groupId":"1700000000001","msgId":"7312000000000000010","repeatCount":3,)"
            R"("type":"gift","user":{"followStatus":"friend","gifterLevel":12,"isFan":true,"isFollower":true,)"
            R"("isModerator":true,"isSubscriber":true,"nickname":"Ana 🌸",)"
            R"("profilePictureUrl":"https://p16-webcast.tiktokcdn.com/avatar/1.png","uniqueId":"ana.k",)"
            R"("userId":"6900000000000000101"}})");
  EXPECT_EQ(util::toJson(events.at(0)), R"({"type":"viewers","viewerCount":1234})");

  // The first frame asked for an acknowledgement with log id 77; no other did.
  ASSERT_TRUE(sim.waitFor("ack"));
  auto const acks = sim.seen("ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].at("logId"), json::value(77));
  EXPECT_TRUE(sim.seen("rejected").empty());
  EXPECT_TRUE(sim.seen("bad").empty());
  EXPECT_TRUE(sim.seen("unexpected").empty());
  auto const enter = sim.seen("enter");
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0].at("host"), json::value("webcast-ws.tiktok.com"));

  // Leaving sends a Close frame without a code (the peer sees 1005).
  run.stop();
  ASSERT_TRUE(sim.waitFor("closed"));
  EXPECT_EQ(sim.seen("closed").at(0).at("code"), json::value(1005));
}

TEST(LiveSession, ReconnectReopensAtOnceAndKeepsTheLedger) {
  START_SIM(sim, "lively");
  SessionRun run(sim);
  SessionTimings t = fastTimings();
  t.retryUnit = 60s;  // a wait would outlast the test
  run.start(t);
  ASSERT_TRUE(run.waitEvents(livelyEvents.size()));

  run.reconnect.store(run.generation.load());
  ASSERT_TRUE(run.waitStatuses(3, 5s)) << ::testing::PrintToString(run.statuses());
  EXPECT_EQ(run.reconnect.load(), 0u);
  // The same room replays the same messages on the new socket: all known already.
  ASSERT_TRUE(sim.waitFor("sent", 16));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(run.statuses(), (std::vector<std::string>{liveStatus(), std::string(connecting), liveStatus(4, 1003)}));
  EXPECT_EQ(signatures(run.events()), livelyEvents);
  EXPECT_EQ(sim.seen("enter").size(), 2u);
  EXPECT_EQ(sim.seen("lookup").size(), 2u);

  // A request for an older generation is not this run's.
  run.reconnect.store(run.generation.load() + 5);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(run.statuses().size(), 3u);
}

TEST(LiveSession, RepeatsAndHistoryAreDropped) {
  struct Case {
    std::string_view scenario;
    std::size_t frames;
    std::vector<std::string> events;
  };
  Case const cases[] = {
      {"duplicates", 5, {"chat first", "like 3", "gift Rose x2", "chat second"}},
      {"history", 2, {"chat live 1", "like 4"}},
  };
  for (auto const& [scenario, frames, expected] : cases) {
    START_SIM(sim, std::string(scenario));
    SessionRun run(sim);
    run.start();
    ASSERT_TRUE(run.waitEvents(expected.size())) << scenario;
    ASSERT_TRUE(sim.waitFor("sent", frames)) << scenario;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(signatures(run.events()), expected) << scenario;
    EXPECT_EQ(run.statuses(), std::vector<std::string>{liveStatus()}) << scenario;
  }
}

TEST(LiveSession, ACorruptGzipPayloadDropsThatFrameOnly) {
  START_SIM(sim, "corrupt-gzip");
  SessionRun run(sim);
  run.start();
  ASSERT_TRUE(run.waitEvents(2));
  ASSERT_TRUE(sim.waitFor("sent", 3));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(signatures(run.events()), (std::vector<std::string>{"chat before", "chat after"}));
  EXPECT_EQ(run.statuses(), std::vector<std::string>{liveStatus()});
}

TEST(LiveSession, HeartbeatsOnceTheIntervalHasPassed) {
  START_SIM(sim, "silence");
  SessionRun run(sim);
  SessionTimings t = fastTimings();
  t.heartbeatAfter = 300ms;  // more than 3 tenths: every 0.4 s
  run.start(t);
  ASSERT_TRUE(run.waitStatuses(1));
  ASSERT_TRUE(sim.waitFor("heartbeat", 3));
  EXPECT_TRUE(sim.seen("unexpected").empty());
  EXPECT_EQ(run.statuses(), std::vector<std::string>{liveStatus()});
}

TEST(LiveSession, SilenceEndsTheAttemptAndItRetries) {
  START_SIM(sim, "silence");
  SessionRun run(sim);
  SessionTimings t = fastTimings();
  t.silenceLimit = 500ms;
  run.start(t);
  ASSERT_TRUE(run.waitStatuses(3)) << ::testing::PrintToString(run.statuses());
  // The new socket is silent too, so more of the same may follow.
  auto const statuses = run.statuses();
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 3),
            (std::vector<std::string>{liveStatus(), std::string(connecting), liveStatus()}));
  ASSERT_TRUE(sim.waitFor("enter", 2));
  EXPECT_TRUE(sim.seen("heartbeat").empty());
}

TEST(LiveSession, RetriesAndGivingUp) {
  struct Case {
    std::string_view scenario;
    std::vector<std::string> statuses;
    std::vector<std::string> events;
  };
  std::string const live = liveStatus();
  std::string const retry(connecting);
  Case const cases[] = {
      // Never connected: two tries, one connecting message, then the network sentence.
      {"lookup-error", {retry, std::string(demoNetwork)}, {}},
      {"no-cookie", {retry, std::string(demoNetwork)}, {}},
      // No retry for an account that is not live.
      {"offline", {std::string(demoOffline)}, {}},
      // A socket closed mid-stream is retried; a changed room ends the run.
      {"room-change", {live, retry, std::string(demoEnded)}, {"chat first room"}},
      {"stream-end", {live, std::string(demoEnded)}, {"chat bye soon"}},
      // Connected once: four failures are tolerated, the fifth gives up.
      {"flaky",
       {live, retry, live, retry, live, retry, live, retry, live, std::string(demoNetwork)},
       {"chat attempt 1", "chat attempt 2", "chat attempt 3", "chat attempt 4", "chat attempt 5"}},
  };
  for (auto const& [scenario, statuses, events] : cases) {
    START_SIM(sim, std::string(scenario));
    SessionRun run(sim);
    run.start();
    ASSERT_TRUE(run.waitEnded()) << scenario << ": " << ::testing::PrintToString(run.statuses());
    EXPECT_EQ(run.statuses(), statuses) << scenario;
    EXPECT_EQ(signatures(run.events()), events) << scenario;
  }
}

TEST(LiveSession, ASocketClosedMidStreamReconnects) {
  START_SIM(sim, "closed");
  SessionRun run(sim);
  run.start();
  ASSERT_TRUE(run.waitEvents(3));
  EXPECT_EQ(run.statuses(), (std::vector<std::string>{liveStatus(), std::string(connecting), liveStatus()}));
  EXPECT_EQ(signatures(run.events()), (std::vector<std::string>{"chat one", "chat two", "chat three"}));
}

TEST(LiveSession, TheUsHostServesWhenTheGlobalOneRefuses) {
  START_SIM(sim, "global-refuses");
  SessionRun run(sim);
  run.start();
  ASSERT_TRUE(run.waitEvents(1));
  EXPECT_EQ(run.statuses(), std::vector<std::string>{liveStatus()});
  EXPECT_EQ(signatures(run.events()), std::vector<std::string>{"chat via us"});
  ASSERT_TRUE(sim.waitFor("enter"));  // its output may trail what the session saw
  EXPECT_EQ(sim.seen("refused").size(), 1u);
  auto const enter = sim.seen("enter");
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0].at("host"), json::value("webcast16-ws-useast1a.tiktok.com"));
}

TEST(LiveSession, NeitherSocketHostOpeningCountsAsAFailure) {
  START_SIM(sim, "lively");
  SessionRun run(sim);
  std::string const closed = "127.0.0.1:" + std::to_string(peldra::test::closedPort());
  ASSERT_TRUE(net::setResolveOverrides(sim.resolve() + ",ws-a.tiktok.com:443=" + closed + ",ws-b.tiktok.com:443=" + closed));
  run.socketHosts = {"ws-a.tiktok.com", "ws-b.tiktok.com"};
  run.start();
  ASSERT_TRUE(run.waitEnded());
  EXPECT_EQ(run.statuses(), (std::vector<std::string>{std::string(connecting), std::string(demoNetwork)}));
  EXPECT_TRUE(sim.waitFor("lookup", 2));
  EXPECT_TRUE(sim.seen("upgrade").empty());
}

TEST(LiveSession, DisconnectSilencesTheRun) {
  START_SIM(sim, "silence");
  SessionRun run(sim);
  run.start();
  ASSERT_TRUE(run.waitStatuses(1));
  std::size_t const before = run.publishedCount();
  run.stop();  // returns once the thread has ended
  EXPECT_EQ(run.publishedCount(), before);
  ASSERT_TRUE(sim.waitFor("closed"));
  EXPECT_EQ(sim.seen("closed").at(0).at("code"), json::value(1005));
}

TEST(LiveSession, AStaleRunDoesNothing) {
  START_SIM(sim, "lively");
  SessionRun run(sim);
  run.generation.store(2);
  run.start(fastTimings(), {}, 1);
  ASSERT_TRUE(run.waitEnded());
  EXPECT_EQ(run.publishedCount(), 0u);
  EXPECT_TRUE(sim.seen("lookup").empty());
}

}  // namespace
}  // namespace peldra::live
