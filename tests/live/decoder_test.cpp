#include <string>
#include <vector>

#include <random>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <gtest/gtest.h>

#include "live/webcast.h"
#include "live_test_support.h"

namespace peldra::live {
namespace {

using test::fixture;
using test::parsed;

std::string const cdn = "https://p16-sign.tiktokcdn.com/";
// A user block that was absent or empty.
std::string const nobody =
    R"({"userId":"0","nickname":"","uniqueId":"","profilePictureUrl":"","isModerator":false,"isSubscriber":false})";
std::string user(std::string const& id) {
  return R"({"userId":")" + id + R"(","nickname":"","uniqueId":"","profilePictureUrl":"","isModerator":false,"isSubscriber":false})";
}
// The fixtures' Ana: every user key but the identity ones, which vary.
std::string ana(std::string const& identity) {
  return R"({"userId":"42","nickname":"Ana 🌸","uniqueId":"ana.k","profilePictureUrl":")" + cdn +
         R"(ana-medium.webp","followStatus":"friend","gifterLevel":12,"isFan":true,)" + identity + "}";
}

// The fixture's event read back as a value, so expectations need not list keys in order.
std::optional<json::value> decodeFixture(std::string const& name) {
  auto const text = decodeMessage(fixture(name));
  if (!text) return std::nullopt;
  return parsed(*text);
}

// Whole events, one or more per message type.
TEST(Decoder, EventsOfEachType) {
  struct Case {
    std::string fixture;
    std::string event;  // empty: the message yields nothing
  };
  std::vector<Case> const cases = {
      {"chat_full", R"({"type":"chat","comment":"salut 👋","msgId":"1001","user":)" +
                        ana(R"("isModerator":true,"isSubscriber":true,"isFollower":true)") + "}"},
      {"chat_common_id", R"({"type":"chat","comment":"hi","msgId":"77","user":)" + nobody + "}"},
      {"gift_streak_open", ""},
      {"gift_streak_end",
       R"({"type":"gift","giftId":5655,"giftName":"Rose","diamondCount":1,"repeatCount":7,)"
       R"("giftImageUrl":"http://any.example/rose.png","groupId":"900","receiver":{"userId":"5"},)"
       R"("pkLog":"pk_123-a","msgId":"2002","user":)" +
           ana(R"("isModerator":true,"isSubscriber":false)") + "}"},
      {"gift_plain", R"({"type":"gift","giftId":1,"giftName":"GG","diamondCount":10,"repeatCount":1,)"
                     R"("giftImageUrl":"","msgId":"2003","user":)" + user("3") + "}"},
      {"like", R"({"type":"like","likeCount":15,"msgId":"3001","user":{"userId":"4","nickname":"Bo",)"
               R"("uniqueId":"","profilePictureUrl":"","isModerator":false,"isSubscriber":false}})"},
      {"join", R"({"type":"join","msgId":"3002","user":)" + user("5") + "}"},
      {"join_other_action", ""},
      {"social_key_follow", R"({"type":"follow","msgId":"3004","user":)" + user("6") + "}"},
      {"social_action_share", R"({"type":"share","msgId":"3006","user":)" + user("6") + "}"},
      {"subscribe", R"({"type":"subscribe","subMonth":3,"msgId":"3010","user":)" + user("7") + "}"},
      {"viewers", R"({"type":"viewers","viewerCount":1234})"},
      {"control_2", ""},
      {"control_3", R"({"type":"streamEnd"})"},
      {"control_4", R"({"type":"streamEnd"})"},
      {"unknown_method", ""},
      {"method_bad_utf8", ""},
      {"method_lower_case", ""},
      {"battle",
       R"({"type":"battle","battleId":"7001","status":"started","action":"open",
           "hosts":[{"user":{"userId":"11","uniqueId":"host.a","nickname":"Host A","profilePictureUrl":")" + cdn +
           R"(a.webp"},"score":90},
                    {"user":{"userId":"12","uniqueId":"","nickname":"","profilePictureUrl":""},"score":40}],
           "teams":[{"hostUserId":"11","score":90,"topGifters":[
                       {"user":{"userId":"21","nickname":"Fan","profilePictureUrl":")" + cdn + R"(fan.webp"},"score":60},
                       {"user":{"userId":"23","nickname":"","profilePictureUrl":""},"score":0}]},
                    {"hostUserId":"12","score":null,"topGifters":[]}],
           "groups":[{"teamId":"31","members":["11","13"],
                      "topGifters":[{"user":{"userId":"24","nickname":"","profilePictureUrl":""},"score":5}]},
                     {"teamId":"32","members":["12","14","15"]},
                     {"teamId":"41","members":["11"],"score":70,
                      "topGifters":[{"user":{"userId":"25","nickname":"","profilePictureUrl":""},"score":2}]},
                     {"teamId":"42","members":[],"score":null},
                     {"teamId":"51","members":["12"],"score":33}],
           "startedAt":1700000000,"durationSeconds":300,"endAt":1700000300})"},
      {"battle_bare", R"({"type":"battle","battleId":"7002","status":"unknown","action":"cutShort","hosts":[],
                          "teams":[],"groups":[],"startedAt":0,"durationSeconds":0,"endAt":0})"},
      {"battle_empty", R"({"type":"battle","battleId":"0","status":"notStarted","action":"unknown","hosts":[],
                           "teams":[],"groups":[],"startedAt":0,"durationSeconds":0,"endAt":0})"},
      {"armies_update",
       R"({"type":"battleScore","battleId":"7001","reason":"scoreUpdate",
           "teams":[{"hostUserId":"11","score":0,"topGifters":[]}],
           "groups":[{"teamId":"41","members":["11"],"score":70,
                      "topGifters":[{"user":{"userId":"25","nickname":"G","profilePictureUrl":""},"score":2}]},
                     {"teamId":"42","members":[],"score":null}],
           "startedAt":1700000000,"durationSeconds":300,"endAt":1700000300,
           "pkCredit":{"sender":"21","giftId":"5655","log":"credit_1","at":1700000123}})"},
      {"armies_bad_log",
       R"({"type":"battleScore","battleId":"7001","reason":"scoreUpdate","teams":[],"groups":[],
           "startedAt":0,"durationSeconds":0,"endAt":0,"pkCredit":{"sender":"21","giftId":"5655","log":null,"at":5}})"},
      {"armies_end", R"({"type":"battleScore","battleId":"7001","reason":"battleEnd","teams":[],"groups":[],
                         "startedAt":0,"durationSeconds":0,"endAt":0})"},
      {"task_offer", R"({"type":"battleScore","battleId":"7001","reason":"bonus",
                         "pkTask":{"phase":"offer","factor":2,"duration":30,"at":1700000000123}})"},
      {"task_won_timestamp", R"({"type":"battleScore","battleId":"7001","reason":"bonus",
                                 "pkTask":{"phase":"won","at":1700000000123}})"},
      {"task_clear", R"({"type":"battleScore","battleId":"7001","reason":"bonus","pkTask":{"phase":"clear"}})"},
  };
  for (auto const& [name, event] : cases) {
    SCOPED_TRACE(name);
    auto const got = decodeFixture(name);
    if (event.empty()) {
      EXPECT_FALSE(got.has_value()) << json::serialize(*got);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, parsed(event)) << json::serialize(*got);
    }
  }
}

// One key of an event, by JSON pointer; `value` empty: the key is absent.
TEST(Decoder, KeysThatDependOnTheMessage) {
  struct Case {
    std::string fixture, pointer, value;
  };
  std::vector<Case> const cases = {
      // Texts that are not valid UTF-8 read as empty.
      {"chat_bad_utf8", "/comment", R"("")"},
      {"chat_bad_utf8", "/user/nickname", R"("")"},
      // Identity values other than 1 mean no.
      {"chat_identity_zero", "/user/isModerator", "false"},
      {"chat_identity_zero", "/user/isFollower", ""},
      {"chat_identity_zero", "/user/followStatus", R"("none")"},
      {"chat_follow_unknown", "/user/followStatus", R"("unknown")"},
      {"chat_follow_info_empty", "/user/followStatus", ""},
      // Pictures: http, ports, credentials, a bare or a look-alike domain never; 6 URLs a block.
      {"chat_pictures", "/user/profilePictureUrl", R"("https://p77.tiktokcdn-eu.com/eu.webp")"},
      {"chat_no_picture", "/user/profilePictureUrl", R"("")"},
      // Badges: levels 1 to 100, the later one wins; 32 badges read.
      {"chat_badges", "/user/gifterLevel", "5"},
      {"chat_badges", "/user/isFan", "true"},
      {"chat_badge_levels_late", "/user/gifterLevel", "100"},
      {"chat_badge_levels_late", "/user/isFan", ""},
      {"chat_badge_fans_badge", "/user/isFan", "true"},
      {"chat_badge_fans_badge", "/user/gifterLevel", ""},
      {"chat_badge_33rd", "/user/gifterLevel", ""},
      {"chat_badge_33rd", "/user/isFan", ""},
      // A broken field ends its block; what came before it stands.
      {"chat_cut_key", "/comment", R"("before")"},
      {"chat_cut_key", "/user/userId", R"("9")"},
      {"chat_cut_length", "/comment", R"("")"},
      {"chat_cut_length", "/user/userId", R"("9")"},
      // Gift receivers.
      {"gift_ambiguous", "/pkAmbiguous", "true"},
      {"gift_ambiguous", "/receiver", ""},
      {"gift_ambiguous", "/repeatCount", "1"},
      {"gift_receiver_text", "/receiver", R"({"userId":"7"})"},
      {"gift_receiver_text", "/pkAmbiguous", ""},
      {"gift_receiver_bad", "/receiver", ""},
      {"gift_receiver_bad", "/pkLog", ""},
      {"gift_pklog_long", "/receiver", R"({"userId":"8"})"},
      {"gift_pklog_long", "/pkLog", ""},
      {"gift_pklog_96", "/pkLog", "\"" + std::string(96, 'Z') + "\""},
      {"gift_plain", "/groupId", ""},
      {"gift_common_id", "/msgId", R"("2009")"},
      {"gift_common_id", "/giftId", "3"},
      // Follow or share: the display key first, then the action.
      {"social_action_follow", "/type", R"("follow")"},
      {"social_key_share", "/type", R"("share")"},
      // Messages without a user carry no id.
      {"viewers", "/msgId", ""},
      {"battle", "/msgId", ""},
      {"armies_update", "/msgId", ""},
      // Battle limits: 8 member items, 8 ids, 8 host blocks (zero ids count).
      {"battle_members_cap", "/groups/0/members", R"(["1","2","3","4","5","6","7","8"])"},
      {"battle_members_cap", "/groups/1/members", R"(["1","2","3","4","5","6","7","8"])"},
      {"battle_hosts_cap", "/hosts/6/user/userId", R"("106")"},
      {"battle_hosts_cap", "/hosts/7", ""},
      {"battle_hosts_cap", "/hosts/0/score", "null"},
      {"armies_end", "/pkCredit", ""},
      {"armies_other", "/reason", R"("other")"},
      {"armies_no_gift", "/pkCredit", ""},
      // Bonus tasks.
      {"task_offer_fallback", "/pkTask", R"({"phase":"offer","factor":3,"duration":20,"at":1700000000})"},
      {"task_offer_no_time", "/pkTask", R"({"phase":"offer","factor":3,"duration":0,"at":null})"},
      {"task_won_state0", "/pkTask", R"({"phase":"won","at":1700000000})"},
      {"task_won_state2", "/pkTask", R"({"phase":"won","at":null})"},
      {"task_clear_state1", "/pkTask", R"({"phase":"clear"})"},
  };
  for (auto const& [name, pointer, value] : cases) {
    SCOPED_TRACE(name + " " + pointer);
    auto const got = decodeFixture(name);
    ASSERT_TRUE(got.has_value());
    boost::system::error_code ec;
    json::value const* v = got->find_pointer(pointer, ec);
    if (value.empty())
      EXPECT_EQ(v, nullptr) << json::serialize(*got);
    else if (v == nullptr)
      ADD_FAILURE() << "absent in " << json::serialize(*got);
    else
      EXPECT_EQ(*v, parsed(value)) << json::serialize(*v);
  }
}

TEST(Decoder, MessagesThatYieldNothing) {
  for (char const* name : {"social_action_other", "social_key_other", "task_offer_factor4", "task_state5",
                           "task_text_state", "task_no_time", "task_empty_result", "task_kind1", "task_no_battle"}) {
    EXPECT_FALSE(decodeFixture(name).has_value()) << name;
  }
  EXPECT_FALSE(decodeMessage(std::string_view()).has_value());
  EXPECT_FALSE(decodeMessage(std::string_view("\xff\xff\xff")).has_value());
}

TEST(Decoder, HistoryIsToldApart) {
  EXPECT_TRUE(isHistoryMessage(asBytes(fixture("history"))));
  EXPECT_FALSE(isHistoryMessage(asBytes(fixture("chat_full"))));
}

// What the intake gets with each event, read from the same pass as the event:
// every kind's message id (also where the event has no msgId), gift streak
// keys, counts and picture (as the event states them), and the stream's end.
TEST(Decoder, HandsTheIntakeItsKeys) {
  using K = MessageKind;
  struct Case {
    char const* fixture;
    MessageKeys keys;
  };
  std::vector<Case> const cases{
      {"chat_full", {.messageId = 1001}},
      {"chat_common_id", {.messageId = 77}},
      {"gift_streak_end",
       {.messageId = 2002, .kind = K::gift, .giftGroup = 900, .giftUser = 42, .giftId = 5655, .giftRepeat = 7,
        .giftDiamonds = 1, .giftImageUrl = "http://any.example/rose.png"}},
      {"gift_plain",
       {.messageId = 2003, .kind = K::gift, .giftGroup = 0, .giftUser = 3, .giftId = 1, .giftRepeat = 1,
        .giftDiamonds = 10}},  // no picture: ""
      {"gift_common_id",
       {.messageId = 2009, .kind = K::gift, .giftGroup = 0, .giftUser = 0, .giftId = 3, .giftRepeat = 1,
        .giftDiamonds = 1, .giftImageUrl = "http://any.example/rose.png"}},
      {"viewers", {.messageId = 4001}},
      {"control_3", {.messageId = 4103, .kind = K::streamEnd}},
      {"control_4", {.messageId = 4104, .kind = K::streamEnd}},
      {"battle", {.messageId = 5001}},
  };
  for (auto const& [name, keys] : cases) {
    auto const d = decode(fixture(name));
    ASSERT_TRUE(d) << name;
    EXPECT_EQ(d->keys, keys) << name;
    EXPECT_EQ(d->json, *decodeMessage(fixture(name))) << name;
  }
  // The batch decoder skips history without decoding it; decode alone does not.
  EXPECT_FALSE(decodeLive(asBytes(fixture("history"))));
  EXPECT_TRUE(decodeLive(asBytes(fixture("chat_full"))));
}

TEST(ImageUrl, TheTikTokImageRule) {
  struct Case {
    std::string url;
    bool ok;
  };
  std::vector<Case> const cases = {
      {"https://p16-sign.tiktokcdn.com/a.webp", true},
      {"https://p16.tiktokcdn-us.com/a.webp?x=1&y=%20", true},
      {"https://p77.tiktokcdn-eu.com/", true},
      {"https://P16.TikTokCDN.com/a.webp", true},  // hosts ignore ASCII case
      {"https://a.b.tiktokcdn.com", true},
      {"http://p16.tiktokcdn.com/a.webp", false},
      {"HTTPS://p16.tiktokcdn.com/a.webp", false},
      {"https://tiktokcdn.com/a.webp", false},      // the suffix is matched with its dot
      {"https://eviltiktokcdn.com/a.webp", false},
      {"https://p16.tiktokcdn.com.evil.com/a.webp", false},
      {"https://p16.tiktokcdn.com:443/a.webp", false},
      {"https://p16.tiktokcdn.com:/a.webp", false},
      {"https://user@p16.tiktokcdn.com/a.webp", false},
      {"https://user:pw@p16.tiktokcdn.com/a.webp", false},
      {"https://@p16.tiktokcdn.com/a.webp", false},
      {"https://p16.tiktokcdn.com/a b", false},     // not a URL
      {"https://p16.tiktokcdn.com/\xff", false},
      {"https://1.2.3.4/a.webp", false},
      {"https://[::1]/a.webp", false},
      {"https:/", false},
      {"https://", false},
      {"", false},
      {"https://p.tiktokcdn.com/" + std::string(2048 - 24, 'a'), true},   // 2048 bytes
      {"https://p.tiktokcdn.com/" + std::string(2049 - 24, 'a'), false},  // 2049 bytes
  };
  for (auto const& [url, ok] : cases) EXPECT_EQ(isTikTokImageUrl(url), ok) << url;
}

// The rule through a general URL parser: what the decoder's own grammar check
// must agree with.
bool imageUrlByBoostUrl(std::string_view url) {
  if (url.size() < 8 || url.size() > 2048 || !url.starts_with("https://") || !validUtf8(url)) return false;
  auto const parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->has_userinfo() || parsed->has_port()) return false;
  if (parsed->host_type() != boost::urls::host_type::name) return false;
  return isTikTokImageHost(parsed->encoded_host());
}

TEST(ImageUrl, AgreesWithAGeneralUrlParser) {
  std::mt19937 rng(11);
  std::vector<std::string> const hosts = {"p16.tiktokcdn.com", "a.tiktokcdn-us.com", "x.TIKTOKCDN-EU.COM",
                                          "tiktokcdn.com",     "p%41.tiktokcdn.com", "u@p.tiktokcdn.com",
                                          "p.tiktokcdn.com:1", "[::1]",              "1.2.3.4",
                                          "p!$&'()*+,;=.tiktokcdn.com", "p~_-.tiktokcdn.com", ""};
  std::string const alphabet = "aZ09-._~!$&'()*+,;=:@/?#%[]{}| \"<>^`Ã©";
  for (int i = 0; i < 50000; ++i) {
    std::string url = "https://" + hosts[rng() % hosts.size()];
    for (std::size_t n = rng() % 12; n > 0; --n) {
      char const c = alphabet[rng() % alphabet.size()];
      url += c;
      if (c == '%' && rng() % 2) url += "4f";
    }
    ASSERT_EQ(isTikTokImageUrl(url), imageUrlByBoostUrl(url)) << url;
  }
  // Real addresses are long runs of plain characters with the odd special one,
  // which the check reads eight at a time.
  for (int i = 0; i < 20000; ++i) {
    std::string url = "https://" + hosts[rng() % 3] + "/";
    for (std::size_t n = rng() % 48; n > 0; --n) url += rng() % 6 ? "aZ09-._~/"[rng() % 9] : alphabet[rng() % alphabet.size()];
    ASSERT_EQ(isTikTokImageUrl(url), imageUrlByBoostUrl(url)) << url;
  }
}

}  // namespace
}  // namespace peldra::live
