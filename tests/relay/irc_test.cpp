// Twitch's IRC lines as the relay reads them: framing, tag values and the
// chat lines that become game commands.
#include <gtest/gtest.h>

#include <random>

#include <boost/json/parse.hpp>

#include "relay/irc.h"
#include "relay/relay.h"

namespace peldra::relay {
namespace {

// A PRIVMSG as Twitch sends it with both capabilities, for `text` on #peldra.
std::string privmsg(std::string_view text, std::string_view tags = {}, std::string_view channel = "peldra") {
  std::string t = tags.empty() ? "badge-info=subscriber/8;badges=subscriber/6,premium/1;client-nonce=3f2a;"
                                 "color=#FF4500;display-name=AnaMaria;emotes=25:0-4,12-16;first-msg=0;flags=;"
                                 "id=b34ccfc7-4977-403a-8a94-33c6bac34fb8;mod=0;returning-chatter=0;room-id=12826;"
                                 "subscriber=1;tmi-sent-ts=1700000000000;turbo=0;user-id=5678;user-type="
                               : std::string(tags);
  return "@" + t + " :anamaria!anamaria@anamaria.tmi.twitch.tv PRIVMSG #" + std::string(channel) + " :" +
         std::string(text);
}

json::value event(std::string_view comment, std::string_view nickname = "AnaMaria", std::string_view userId = "5678",
                  std::string_view msgId = "b34ccfc7-4977-403a-8a94-33c6bac34fb8") {
  return json::object{{"type", "chat"},
                      {"platform", "twitch"},
                      {"msgId", msgId},
                      {"comment", comment},
                      {"user", json::object{{"userId", userId}, {"nickname", nickname}}}};
}

TEST(IrcLines, WhatTheRelaySends) {
  EXPECT_EQ(irc::capRequestLine(), "CAP REQ :twitch.tv/tags twitch.tv/commands");
  EXPECT_EQ(irc::nickLine(12345), "NICK justinfan12345");
  EXPECT_EQ(irc::nickLine(99'999'999), "NICK justinfan99999999");
  EXPECT_EQ(irc::joinLine("peldra"), "JOIN #peldra");
  EXPECT_EQ(irc::pongLine(), "PONG :tmi.twitch.tv");
}

TEST(IrcLines, TagValuesAreUnescaped) {
  struct Case {
    std::string_view raw, plain;
  };
  Case const cases[] = {
      {R"(Ana\sMaria)", "Ana Maria"},
      {R"(a\:b)", "a;b"},
      {R"(back\\slash)", R"(back\slash)"},
      {R"(\r\n)", "\r\n"},
      {R"(\b\x)", "bx"},            // an unknown escape keeps the character
      {R"(end\)", "end"},           // a lone backslash at the end goes
      {R"(\\s)", R"(\s)"},          // an escaped backslash before 's' is not a space
      {"", ""},
  };
  for (auto const& [raw, plain] : cases) EXPECT_EQ(irc::unescapeTagValue(raw), plain) << raw;

  EXPECT_EQ(irc::tagValue("a=1;display-name=Ana\\sMaria;b=2", "display-name"), "Ana Maria");
  EXPECT_EQ(irc::tagValue("id=1;id=2", "id"), "2");  // the last one counts
  EXPECT_EQ(irc::tagValue("flags;id=", "flags"), "");
  EXPECT_EQ(irc::tagValue("flags;id=", "id"), "");
  EXPECT_EQ(irc::tagValue("user-idx=5", "user-id"), std::nullopt);
  EXPECT_EQ(irc::tagValue("", "id"), std::nullopt);
}

TEST(IrcLines, GameCommands) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> command;
  };
  Case const cases[] = {
      {"!JOIN", "!join"},
      {" 3 ", "3"},
      {"\xE2\x80\x83" "b\xC2\xA0", "b"},  // Unicode spaces around
      {"!ИГРА", "!игра"},
      {"!Выход", "!выход"},
      {"!выйти", "!выйти"},
      {"!joc", "!joc"},
      {"!IES", "!ies"},
      {"!play", "!play"},
      {"!leave", "!leave"},
      {"F", "f"},
      {"7", std::nullopt},
      {"g", std::nullopt},
      {"0", std::nullopt},
      {"12", std::nullopt},
      {"I would like to play", std::nullopt},
      {"!join now", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string_view("1                               ", 33), std::nullopt},  // over 32 bytes before trimming
      {std::string_view("1                               ", 32), "1"},
  };
  for (auto const& [text, command] : cases) {
    auto const got = irc::gameCommand(text);
    if (command) {
      EXPECT_EQ(got, std::string(*command)) << text;
    } else {
      EXPECT_EQ(got, std::nullopt) << text;
    }
  }
}

TEST(IrcLines, ChatLinesBecomeEventsOnlyWhenEveryRuleHolds) {
  std::string const longName(40, 'x');
  // 33 Cyrillic letters: cut to 32 characters, not 32 bytes.
  std::string cyrillic;
  for (int i = 0; i < 33; ++i) cyrillic += "ж";
  struct Case {
    std::string name;
    std::string line;
    std::optional<json::value> expected;
  };
  Case const cases[] = {
      {"tagged command", privmsg("!JOIN"), event("!join")},
      {"digit with spaces", privmsg(" 3 "), event("3")},
      {"ordinary sentence", privmsg("salut tuturor"), std::nullopt},
      {"digit 7", privmsg("7"), std::nullopt},
      {"another channel", privmsg("1", {}, "other"), std::nullopt},
      {"channel prefix only", privmsg("1", {}, "peldra2"), std::nullopt},
      {"escaped display name", privmsg("a", "display-name=Ana\\sMaria\\:;id=m1;user-id=9"), event("a", "Ana Maria;", "9", "m1")},
      {"empty display name", privmsg("a", "display-name=;id=m1;user-id=9"), event("a", "anamaria", "9", "m1")},
      {"no display name", privmsg("a", "id=m1;user-id=9"), event("a", "anamaria", "9", "m1")},
      {"display name with a line break", privmsg("a", "display-name=x\\ny;id=m1;user-id=9"), event("a", "anamaria", "9", "m1")},
      {"long display name", privmsg("a", "display-name=" + longName + ";id=m1;user-id=9"), event("a", std::string(32, 'x'), "9", "m1")},
      {"long Cyrillic name", privmsg("a", "display-name=" + cyrillic + ";id=m1;user-id=9"),
       event("a", cyrillic.substr(0, 64), "9", "m1")},
      {"no user-id", privmsg("1", "display-name=A;id=m1"), std::nullopt},
      {"user-id 0", privmsg("1", "id=m1;user-id=0"), std::nullopt},
      {"user-id 000", privmsg("1", "id=m1;user-id=000"), std::nullopt},
      {"user-id signed", privmsg("1", "id=m1;user-id=+5"), std::nullopt},
      {"user-id text", privmsg("1", "id=m1;user-id=abc"), std::nullopt},
      {"no id", privmsg("1", "user-id=9"), std::nullopt},
      {"empty id", privmsg("1", "id=;user-id=9"), std::nullopt},
      {"id of 100 bytes", privmsg("1", "id=" + std::string(100, 'i') + ";user-id=9"), event("1", "anamaria", "9", std::string(100, 'i'))},
      {"id of 101 bytes", privmsg("1", "id=" + std::string(101, 'i') + ";user-id=9"), std::nullopt},
      {"no tags", ":anamaria!anamaria@anamaria.tmi.twitch.tv PRIVMSG #peldra :1", std::nullopt},
      {"tags without prefix", "@id=m1;user-id=9 PRIVMSG #peldra :1", std::nullopt},
      {"prefix without '!'", "@id=m1;user-id=9 :tmi.twitch.tv PRIVMSG #peldra :1", std::nullopt},
      {"USERNOTICE", "@badge-info=;badges=;display-name=Ana;id=m1;login=ana;msg-id=sub;system-msg=Ana\\ssubscribed;"
                     "user-id=9 :tmi.twitch.tv USERNOTICE #peldra :3",
       std::nullopt},
      {"no message", "@id=m1;user-id=9 :a!a@a.tmi.twitch.tv PRIVMSG #peldra", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (auto const& c : cases) {
    auto const got = irc::chatEvent(c.line, "peldra");
    if (c.expected) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
  }
}

TEST(IrcLines, ServerLines) {
  using irc::LineKind;
  EXPECT_EQ(irc::classify("PING :tmi.twitch.tv"), LineKind::ping);
  EXPECT_EQ(irc::classify(":tmi.twitch.tv 001 justinfan1 :Welcome, GLHF!"), LineKind::welcome);
  EXPECT_EQ(irc::classify(":tmi.twitch.tv 001 "), LineKind::welcome);
  EXPECT_EQ(irc::classify(":tmi.twitch.tv 002 justinfan1 :Your host is tmi.twitch.tv"), LineKind::other);
  EXPECT_EQ(irc::classify(":tmi.twitch.tv RECONNECT"), LineKind::reconnect);
  EXPECT_EQ(irc::classify(":tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands"), LineKind::other);
  EXPECT_EQ(irc::classify("PONG :tmi.twitch.tv"), LineKind::other);

  EXPECT_TRUE(irc::isJoinSignal(
      "@emote-only=0;followers-only=-1;r9k=0;room-id=12826;slow=0;subs-only=0 :tmi.twitch.tv ROOMSTATE #peldra",
      "peldra"));
  EXPECT_FALSE(irc::isJoinSignal("@slow=0 :tmi.twitch.tv ROOMSTATE #peldra2", "peldra"));
  EXPECT_FALSE(irc::isJoinSignal(":justinfan1!justinfan1@justinfan1.tmi.twitch.tv JOIN #peldra", "peldra"));
}

// The same bytes cut into text messages anywhere give the same lines.
TEST(IrcLines, LinesSurviveAnyChunking) {
  std::string const stream = ":tmi.twitch.tv 001 justinfan1 :Welcome, GLHF!\r\n" + privmsg("!JOIN") + "\r\n" +
                             privmsg("Ana\xC8\x99 3") + "\nPING :tmi.twitch.tv\r\n\r\n" + privmsg(" 3 ") + "\r\n";
  std::vector<std::string> const expected = {":tmi.twitch.tv 001 justinfan1 :Welcome, GLHF!", privmsg("!JOIN"),
                                             privmsg("Ana\xC8\x99 3"), "PING :tmi.twitch.tv", "", privmsg(" 3 ")};
  std::mt19937 random(20261230);
  for (int round = 0; round < 200; ++round) {
    irc::LineBuffer buffer;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t const n = std::uniform_int_distribution<std::size_t>(1, 40)(random);
      for (auto& line : buffer.feed(std::string_view(stream).substr(at, n))) lines.push_back(std::move(line));
      at += n;
    }
    ASSERT_EQ(lines, expected) << "round " << round;
    EXPECT_EQ(buffer.pendingBytes(), 0u);
  }
}

TEST(IrcLines, AnUnfinishedLineWaitsAndAnOverlongOneIsDropped) {
  irc::LineBuffer buffer;
  EXPECT_TRUE(buffer.feed(privmsg("1")).empty());  // no LF yet: "1" may still become "12"
  EXPECT_EQ(buffer.feed("2\r\n"), std::vector<std::string>{privmsg("12")});

  std::string const huge(irc::LineBuffer::maxLineBytes + 1, 'x');
  EXPECT_TRUE(buffer.feed(huge).empty());
  EXPECT_TRUE(buffer.feed("still the same line\r\nPING :tmi.twitch.tv\r\n") ==
              std::vector<std::string>{"PING :tmi.twitch.tv"});
  EXPECT_TRUE(buffer.feed(std::string(irc::LineBuffer::maxLineBytes, 'y') + "z\nPING :x\n") ==
              std::vector<std::string>{"PING :x"});
}

TEST(TwitchChannel, Names) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> channel;
  };
  Case const cases[] = {
      {"@@PeLdra_TV ", "peldra_tv"},
      {"\xE2\x80\x83peldra\t", "peldra"},
      {"a", "a"},
      {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy"},
      {"abcdefghijklmnopqrstuvwxyz", std::nullopt},
      {"peldra-tv", std::nullopt},
      {"peldra tv", std::nullopt},
      {"@", std::nullopt},
      {"  ", std::nullopt},
      {"pel@dra", std::nullopt},
      {"twitch.tv/peldra", std::nullopt},
      {"peldră", std::nullopt},
  };
  for (auto const& [text, channel] : cases) {
    auto const got = twitchChannel(text);
    if (channel) {
      EXPECT_EQ(got, std::string(*channel)) << text;
    } else {
      EXPECT_EQ(got, std::nullopt) << text;
    }
  }
}

}  // namespace
}  // namespace peldra::relay
