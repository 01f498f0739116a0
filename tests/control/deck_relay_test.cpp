// The deck relay: vocabulary, phone commands, the show-state snapshot and the
// round trip through a stand-in studio page on a real event stream.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "support.h"

namespace peldra::control {
namespace {

using namespace std::chrono_literals;
using test::Ack;
using test::Studio;
using test::StudioPage;

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value();
}

TEST(DeckVocabulary, PhoneAndPluginColumns) {
  struct Case {
    std::string_view action;
    bool phone, plugin;
  };
  Case const cases[] = {
      {"status", true, true},  {"pause", true, true},        {"endBonus", true, true},
      {"hideQuestion", true, true}, {"volume", true, false}, {"profile", true, false},
      {"nextProfile", false, true}, {"Pause", false, false}, {"hidequestion", false, false},
      {"", false, false},      {"status ", false, false},    {"reload", false, false},
  };
  for (auto const& [action, phone, plugin] : cases) {
    EXPECT_EQ(isDeckAction(action, Remote::phone), phone) << action;
    EXPECT_EQ(isDeckAction(action, Remote::plugin), plugin) << action;
  }
}

TEST(PhoneCommand, BuildsOrRefuses) {
  struct Case {
    std::string_view body;
    std::optional<std::string_view> command;  // as written by toJson
  };
  Case const cases[] = {
      {R"({"action":"pause"})", R"({"deck":"pause","phone":true})"},
      {R"({"action":"pause","level":7,"x":1})", R"({"deck":"pause","phone":true})"},
      {R"({"action":"volume","level":40})", R"({"deck":"volume","level":40,"phone":true})"},
      {R"({"action":"volume","level":250})", R"({"deck":"volume","level":100,"phone":true})"},
      {R"({"action":"volume","level":0})", R"({"deck":"volume","level":0,"phone":true})"},
      {R"({"action":"volume"})", std::nullopt},
      {R"({"action":"volume","level":-1})", std::nullopt},
      {R"({"action":"volume","level":4.5})", std::nullopt},
      {R"({"action":"volume","level":"40"})", std::nullopt},
      {R"({"action":"profile","level":1})", R"({"deck":"profile","level":1,"phone":true})"},
      {R"({"action":"profile","level":8})", R"({"deck":"profile","level":8,"phone":true})"},
      {R"({"action":"profile","level":0})", std::nullopt},
      {R"({"action":"profile","level":9})", std::nullopt},
      {R"({"action":"profile"})", std::nullopt},
      {R"({"action":"nextProfile"})", std::nullopt},
      {R"({"action":"PAUSE"})", std::nullopt},
      {R"({"action":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["pause"])", std::nullopt},
  };
  for (auto const& [body, expected] : cases) {
    auto command = phoneCommand(parse(body));
    ASSERT_EQ(command.has_value(), expected.has_value()) << body;
    if (command) {
      EXPECT_EQ(util::toJson(*command), *expected) << body;
    }
  }
}

TEST(DeckSnapshot, ClampsDefaultsAndFails) {
  struct Case {
    std::string_view answer;
    std::uint64_t remaining;
    std::optional<std::string_view> snapshot;
  };
  Case const cases[] = {
      {R"({"volume":150,"queue":99,"alert":"fireworks"})", 14400,
       R"({"activeProfile":0,"alert":"effect","battle":false,"bonus":false,"duration":0,"left":0,"manual":false,)"
       R"("next":false,"panic":false,"paused":false,"profiles":0,"question":false,"queue":24,"remaining":14400,)"
       R"("round":false,"test":false,"volume":100})"},
      {R"({"volume":40,"queue":2,"alert":"battleStart","profiles":12,"activeProfile":3,"duration":900000,)"
       R"("left":1200,"paused":true,"manual":1,"battle":true,"bonus":"yes","test":true,"panic":true,)"
       R"("question":true,"next":true,"round":true,"extra":{"a":1}})",
       99999,
       R"({"activeProfile":3,"alert":"battleStart","battle":true,"bonus":false,"duration":600000,"left":1200,)"
       R"("manual":false,"next":true,"panic":true,"paused":true,"profiles":8,"question":true,"queue":2,)"
       R"("remaining":14400,"round":true,"test":true,"volume":40})"},
      {R"({"volume":0,"queue":0,"alert":"idle","profiles":-2,"duration":"5"})", 0,
       R"({"activeProfile":0,"alert":"idle","battle":false,"bonus":false,"duration":0,"left":0,"manual":false,)"
       R"("next":false,"panic":false,"paused":false,"profiles":0,"question":false,"queue":0,"remaining":0,)"
       R"("round":false,"test":false,"volume":0})"},
      {R"({"volume":-1,"queue":0,"alert":"gift"})", 1, std::nullopt},
      {R"({"volume":2.5,"queue":0,"alert":"gift"})", 1, std::nullopt},
      {R"({"volume":"50","queue":0,"alert":"gift"})", 1, std::nullopt},
      {R"({"queue":0,"alert":"gift"})", 1, std::nullopt},
      {R"({"volume":5,"alert":"gift"})", 1, std::nullopt},
      {R"({"volume":5,"queue":-3,"alert":"gift"})", 1, std::nullopt},
      {R"({"volume":5,"queue":0})", 1, std::nullopt},
      {R"({"volume":5,"queue":0,"alert":7})", 1, std::nullopt},
      {R"(true)", 1, std::nullopt},
      {R"(null)", 1, std::nullopt},
  };
  for (auto const& [answer, remaining, expected] : cases) {
    auto snapshot = deckSnapshot(parse(answer), remaining);
    ASSERT_EQ(snapshot.has_value(), expected.has_value()) << answer;
    if (snapshot) {
      EXPECT_EQ(util::toJson(*snapshot), *expected) << answer;
    }
  }
}

TEST(DeckSnapshot, KeepsEveryListedAlertName) {
  for (std::string_view alert : {"win", "gift", "like", "chat", "join", "goal", "idle", "share", "music", "follow",
                                 "effect", "subscribe", "battleEnd", "battleStart"}) {
    json::object answer{{"volume", 1}, {"queue", 1}, {"alert", alert}};
    auto s = deckSnapshot(answer, 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->at("alert").as_string(), alert);
  }
  auto s = deckSnapshot(json::object{{"volume", 1}, {"queue", 1}, {"alert", "Gift"}}, 5);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->at("alert").as_string(), "effect");
}

TEST(AccessModeRule, ClassifiesPeers) {
  struct Case {
    std::string_view server, peer;
    std::string_view mode;
  };
  Case const cases[] = {
      {"192.168.1.20", "192.168.1.20", "local"}, {"192.168.1.20", "127.0.0.1", "local"},
      {"192.168.1.20", "127.8.9.10", "local"},   {"192.168.1.20", "192.168.1.33", "lan"},
      {"192.168.1.20", "10.1.2.3", "lan"},       {"192.168.1.20", "172.16.0.1", "lan"},
      {"192.168.1.20", "172.31.255.255", "lan"}, {"192.168.1.20", "172.32.0.1", "remote"},
      {"192.168.1.20", "100.64.1.2", "remote"},  {"192.168.1.20", "8.8.8.8", "remote"},
      {"192.168.1.20", "::1", "remote"},         {"192.168.1.20", "fe80::1", "remote"},
      {"192.168.1.20", "", "remote"},            {"127.0.0.1", "127.0.0.1", "local"},
      {"127.0.0.1", "192.168.1.33", "remote"},   {"127.0.0.1", "10.0.0.1", "remote"},
      {"10.0.0.5", "192.168.0.1", "lan"},        {"10.0.0.5", "10.0.0.5", "local"},
  };
  for (auto const& [server, peer, mode] : cases) EXPECT_EQ(accessModeName(accessMode(server, peer)), mode) << server << " " << peer;
}

TEST(PrivateAddress, Classes) {
  struct Case {
    std::string_view address;
    bool priv;
  };
  Case const cases[] = {
      {"10.0.0.1", true},     {"10.255.255.255", true}, {"172.16.0.0", true},  {"172.31.1.1", true},
      {"172.15.255.255", false}, {"172.32.0.0", false}, {"192.168.0.1", true}, {"192.169.0.1", false},
      {"100.64.1.2", false},  {"127.0.0.1", false},     {"192.0.2.1", false},  {"::1", false},
      {"", false},            {"10.0.0", false},
  };
  for (auto const& [address, priv] : cases) EXPECT_EQ(isPrivateIpv4(address), priv) << address;
}

TEST(ReplySlots, FirstSendWinsAndLateAnswersFindNothing) {
  PendingDeckReplies pending;
  auto slot = pending.open("a");
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.answer("a", 1));
  EXPECT_FALSE(pending.answer("a", 2));  // the entry went with the first answer
  EXPECT_EQ(pending.size(), 0u);
  auto v = slot->waitFor(0ms);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, json::value(1));

  ReplySlot direct;
  direct.send(true);
  direct.send(false);
  EXPECT_EQ(direct.waitFor(0ms), json::value(true));
  EXPECT_FALSE(pending.answer("", nullptr));
}

TEST(DeckAckCommand, AlwaysNullAndIgnoresStrangers) {
  PendingDeckReplies pending;
  auto slot = pending.open("");
  // A non-string id counts as the empty string.
  EXPECT_EQ(deckAck(pending, parse(R"({"id":5,"result":"x"})")), json::value(nullptr));
  EXPECT_EQ(slot->waitFor(0ms), json::value("x"));
  for (std::string_view arg : {"null", "[]", R"({"id":"nobody","result":true})", R"("text")"})
    EXPECT_EQ(deckAck(pending, parse(arg)), json::value(nullptr)) << arg;

  // A missing result is handed over as null.
  auto second = pending.open("k");
  EXPECT_TRUE(deckAck(pending, parse(R"({"id":"k"})")).is_null());
  auto v = second->waitFor(0ms);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_null());
}

// ---- Round trips through the studio stream ------------------------------------------------

class DeckRelay : public ::testing::Test {
 protected:
  Studio studio;
};

TEST_F(DeckRelay, CommandReachesThePageAndItsAnswerComesBack) {
  StudioPage page(studio, [](json::object const& c) -> std::optional<Ack> {
    return Ack{json::object{{"echo", c.at("deck")}}};
  });
  ASSERT_TRUE(page.connected());
  auto command = *phoneCommand(parse(R"({"action":"pause"})"));
  auto answer = deckRelay(studio.hub, studio.state.pending, command, phoneWait);
  ASSERT_TRUE(answer);
  EXPECT_EQ(util::toJson(*answer), R"({"echo":"pause"})");
  EXPECT_EQ(studio.state.pending.size(), 0u);

  auto frames = page.frames();
  ASSERT_EQ(frames.size(), 1u);
  // Keys in ascending byte order: deck, id, phone.
  auto const& f = frames[0];
  ASSERT_TRUE(f.starts_with(R"({"deck":"pause","id":")")) << f;
  ASSERT_TRUE(f.ends_with(R"(","phone":true})")) << f;
  std::string id = f.substr(22, 36);
  EXPECT_TRUE(util::isHyphenatedUuid(id));
  EXPECT_EQ(util::asciiLower(id), id);
  EXPECT_EQ(id[14], '4');  // version 4
}

TEST_F(DeckRelay, NoAnswerEndsTheWaitAndALateAckIsIgnored) {
  StudioPage page(studio, [](json::object const&) -> std::optional<Ack> { return Ack{true, 600ms}; });
  ASSERT_TRUE(page.connected());
  auto answer = deckRelay(studio.hub, studio.state.pending, json::object{{"deck", "stop"}}, 200ms);
  EXPECT_FALSE(answer);
  EXPECT_EQ(studio.state.pending.size(), 0u);
  // The late deckAck still succeeds with null and changes nothing.
  auto msg = page.waitFor("deck");
  ASSERT_TRUE(msg);
  auto late = page.ack(json::object{{"id", msg->at("id")}, {"result", true}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200u);
  EXPECT_EQ(late->body, "null");
  EXPECT_EQ(studio.state.pending.size(), 0u);
}

TEST_F(DeckRelay, NobodyListening) {
  EXPECT_FALSE(deckRelay(studio.hub, studio.state.pending, json::object{{"deck", "stop"}}, 50ms));
  EXPECT_EQ(studio.state.pending.size(), 0u);
}

TEST_F(DeckRelay, SimultaneousRemotesGetTheirOwnAnswers) {
  StudioPage page(studio, [](json::object const& c) -> std::optional<Ack> {
    // Each answer names its own command; the first one comes last.
    return Ack{c.at("id"), c.contains("phone") ? 300ms : 0ms};
  });
  ASSERT_TRUE(page.connected());
  auto phone = std::async(std::launch::async, [&] {
    return deckRelay(studio.hub, studio.state.pending, json::object{{"deck", "mute"}, {"phone", true}}, phoneWait);
  });
  auto plugin = std::async(std::launch::async, [&] {
    return deckRelay(studio.hub, studio.state.pending, json::object{{"deck", "mute"}}, pluginWait);
  });
  auto a = phone.get(), b = plugin.get();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  std::set<std::string> sent;
  for (auto const& m : page.messages()) sent.insert(std::string(m.at("id").as_string()));
  EXPECT_EQ(sent, (std::set<std::string>{std::string(a->as_string()), std::string(b->as_string())}));
}

TEST_F(DeckRelay, AcceptedInputNotice) {
  StudioPage page(studio);
  ASSERT_TRUE(page.connected());
  publishAcceptedInput(studio.hub, "plugin", "pause");
  ASSERT_TRUE(page.waitFor("acceptedInput"));
  EXPECT_EQ(page.frames().at(0), R"({"acceptedInput":{"action":"pause","route":"plugin"}})");
}

}  // namespace
}  // namespace peldra::control
