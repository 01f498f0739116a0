// The relay against a stand-in of Twitch's chat socket: real TLS, real
// WebSocket, Twitch's own line formats, with the relay's clocks shortened.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include <boost/json/object.hpp>

#include "relay/relay.h"
#include "twitch_standin.h"

namespace peldra::relay {
namespace {

using test::Chat;
using test::Published;
using test::state;
using test::TwitchStandIn;
using namespace std::chrono_literals;

// Grains of 10 ms: the join limit is passed after 150 ms, waits are 10 ms to 160 ms.
RelayTimings fast() {
  RelayTimings t;
  t.grain = 10ms;
  t.joinLimit = 140ms;
  t.activityLimit = 20000ms;
  t.readSlice = 20ms;
  t.waitStep = 5ms;
  t.retryUnit = 5ms;
  return t;
}

std::string const tags =
    "badge-info=subscriber/8;badges=subscriber/6,premium/1;client-nonce=3f2a;color=#FF4500;"
    "display-name=Ana\\sMaria;emotes=25:0-4;first-msg=0;flags=;id=b34ccfc7-4977-403a-8a94-33c6bac34fb8;mod=0;"
    "returning-chatter=0;room-id=12826;subscriber=1;tmi-sent-ts=1700000000000;turbo=0;user-id=5678;user-type=";

std::string privmsg(std::string_view text, std::string_view id = "b34ccfc7-4977-403a-8a94-33c6bac34fb8",
                    std::string_view channel = "peldra") {
  std::string t = tags;
  t.replace(t.find("id=b34ccfc7-4977-403a-8a94-33c6bac34fb8"), 39, "id=" + std::string(id));
  return "@" + t + " :anamaria!anamaria@anamaria.tmi.twitch.tv PRIVMSG #" + std::string(channel) + " :" +
         std::string(text) + "\r\n";
}

json::value chat(std::string_view comment, std::string_view id, std::uint64_t epoch) {
  return json::object{
      {"twitch", json::object{{"epoch", epoch},
                              {"event", json::object{{"type", "chat"},
                                                     {"platform", "twitch"},
                                                     {"msgId", id},
                                                     {"comment", comment},
                                                     {"user", json::object{{"userId", "5678"},
                                                                           {"nickname", "Ana Maria"}}}}}}}};
}

// A relay for #peldra under epoch 1 on a thread of its own; stopped and
// joined when the object goes.
class RunningRelay {
 public:
  explicit RunningRelay(Published& published, RelayTimings timings = fast())
      : deps_{epoch_, published.sink(), timings} {
    epoch_ = 1;
    done_ = std::async(std::launch::async, [this] { runRelay(deps_, "peldra", 1); });
  }
  ~RunningRelay() {
    stop();
    done_.wait();
  }
  void stop() { epoch_ = 2; }
  // True when the relay thread ended within 10 s.
  bool ended() { return done_.wait_for(10s) == std::future_status::ready; }

 private:
  std::atomic<std::uint64_t> epoch_{0};
  RelayDeps deps_;
  std::future<void> done_;
};

TEST(Relay, JoinsAnonymouslyAndPublishesOnlyGameCommands) {
  std::promise<bool> closedCleanly;
  TwitchStandIn twitch([&](Chat& c) {
    if (!c.greet() || !c.join("peldra")) return;
    // A ROOMSTATE of another channel, a USERNOTICE, and chat lines of every
    // kind in one message; a command split across two messages.
    std::string const batch =
        "@slow=0 :tmi.twitch.tv ROOMSTATE #peldra2\r\n" + privmsg("!JOIN", "m1") + privmsg("salut tuturor", "m2") +
        privmsg(" 3 ", "m3") + privmsg("7", "m4") + privmsg("1", "m5", "other") +
        "@badge-info=;badges=;display-name=Ana;id=m6;login=anamaria;msg-id=sub;system-msg=Ana\\ssubscribed;"
        "user-id=5678 :tmi.twitch.tv USERNOTICE #peldra :3\r\n";
    if (!c.send(batch)) return;
    std::string const split = privmsg("!Игра", "m7");
    if (!c.send(split.substr(0, 40)) || !c.send(split.substr(40))) return;
    if (!c.send("PING :tmi.twitch.tv\r\n")) return;
    auto pong = c.next();
    if (!pong || *pong != "PONG :tmi.twitch.tv") return;
    if (!c.send(privmsg("b", "m8"))) return;
    closedCleanly.set_value(c.untilClosed());
  });

  Published published;
  {
    RunningRelay relay(published);
    auto const values = published.waitFor(5);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], state("chat", 1));
    EXPECT_EQ(values[1], chat("!join", "m1", 1));
    EXPECT_EQ(values[2], chat("3", "m3", 1));
    EXPECT_EQ(values[3], chat("!игра", "m7", 1));
    EXPECT_EQ(values[4], chat("b", "m8", 1));

    relay.stop();
    ASSERT_TRUE(relay.ended());
  }
  auto done = closedCleanly.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get()) << "the relay leaves with a Close frame";
  EXPECT_EQ(published.values().size(), 5u) << "nothing after the stop";

  auto const sent = twitch.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 4u);
  EXPECT_EQ(sent[0][0], "CAP REQ :twitch.tv/tags twitch.tv/commands");
  EXPECT_TRUE(std::regex_match(sent[0][1], std::regex("NICK justinfan(0|[1-9][0-9]{0,7})"))) << sent[0][1];
  EXPECT_EQ(sent[0][2], "JOIN #peldra");
  EXPECT_EQ(sent[0][3], "PONG :tmi.twitch.tv");
  EXPECT_EQ(twitch.server().requests().at(0).header("Host"), net::hosts::twitchChat);
}

// RECONNECT, a server that drops the connection in the middle of a line, and
// one that closes properly: each ends the attempt, `retry` is published, and
// the next connection joins again.
TEST(Relay, SurvivesReconnectAndDrops) {
  TwitchStandIn twitch([&](Chat& c) {
    if (!c.greet() || !c.join("peldra")) return;
    switch (c.index()) {
      case 0:
        (void)c.send(":tmi.twitch.tv RECONNECT\r\n");
        (void)c.untilClosed();
        return;
      case 1:
        // "1" of "12": the half line never becomes a command.
        (void)c.send(privmsg("12", "cut").substr(0, privmsg("12", "cut").size() - 3));
        return;  // the connection drops without a Close frame
      case 2:
        c.peer().close(1000, "bye");
        return;
      default:
        (void)c.send(privmsg("a", "m1"));
        (void)c.untilClosed();
    }
  });
  Published published;
  RunningRelay relay(published);
  auto const values = published.waitFor(8);
  ASSERT_EQ(values.size(), 8u);
  std::vector<json::value> const expected = {state("chat", 1), state("retry", 1), state("chat", 1),
                                             state("retry", 1), state("chat", 1), state("retry", 1),
                                             state("chat", 1), chat("a", "m1", 1)};
  EXPECT_EQ(values, expected);
  EXPECT_EQ(twitch.sent().size(), 4u);
}

// No ROOMSTATE: every attempt ends at the join limit; after six short
// attempts, with waits of 2, 4, 8, 16 and 32 units between them, `stopped`.
TEST(Relay, NoJoinSignalRetriesFiveTimesThenStops) {
  TwitchStandIn twitch([&](Chat& c) {
    if (!c.greet() || !c.join("peldra", /*roomState=*/false)) return;
    (void)c.untilClosed();
  });
  Published published;
  RelayTimings t = fast();
  t.retryUnit = 20ms;
  RunningRelay relay(published, t);
  auto const values = published.waitFor(6);
  ASSERT_EQ(values.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], state("retry", 1)) << i;
  EXPECT_EQ(values[5], state("stopped", 1));
  ASSERT_TRUE(relay.ended()) << "the relay ends after stopped";

  auto const opened = twitch.opened();
  ASSERT_EQ(opened.size(), 6u);
  for (std::size_t i = 1; i < opened.size(); ++i) {
    // Each gap holds the join limit (150 ms) and the wait (2^i units).
    auto const least = 150ms + t.retryUnit * (1 << i);
    EXPECT_GE(opened[i] - opened[i - 1], least) << "gap " << i;
  }
}

// An attempt that stayed longer than the long-attempt mark restarts the count:
// a server that drops every connection after a while never stops the relay.
TEST(Relay, LongAttemptsRestartTheWaits) {
  TwitchStandIn twitch([&](Chat& c) {
    if (!c.greet() || !c.join("peldra")) return;
    std::this_thread::sleep_for(60ms);  // longer than the relay's long-attempt mark below
  });
  Published published;
  RelayTimings t = fast();
  t.longAttempt = 30ms;
  RunningRelay relay(published, t);
  ASSERT_TRUE(twitch.waitFor([](auto const& sent) { return sent.size() >= 8; }));
  relay.stop();
  ASSERT_TRUE(relay.ended());
  for (auto const& v : published.values()) EXPECT_NE(v, state("stopped", 1));
}

// A server that joins and then says nothing is left after the activity limit.
TEST(Relay, SilenceEndsTheAttempt) {
  TwitchStandIn twitch([&](Chat& c) {
    if (!c.greet() || !c.join("peldra")) return;
    (void)c.untilClosed();
  });
  Published published;
  RelayTimings t = fast();
  t.activityLimit = 290ms;
  RunningRelay relay(published, t);
  auto const values = published.waitFor(3);
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values[0], state("chat", 1));
  EXPECT_EQ(values[1], state("retry", 1));
  EXPECT_EQ(values[2], state("chat", 1));
}

// Stopping during a long retry wait ends the thread within a wait step, and
// nothing more is published.
TEST(Relay, StopsDuringAWait) {
  TwitchStandIn twitch([&](Chat&) {});  // every connection is dropped at once
  Published published;
  RelayTimings t = fast();
  t.retryUnit = 60s;
  t.waitStep = 250ms;
  RunningRelay relay(published, t);
  ASSERT_EQ(published.waitFor(1).size(), 1u);
  relay.stop();
  ASSERT_TRUE(relay.ended());
  EXPECT_EQ(published.values(), std::vector<json::value>{state("retry", 1)});
  EXPECT_EQ(twitch.server().connections(), 1);
}

}  // namespace
}  // namespace peldra::relay
