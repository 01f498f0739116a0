// The sign-in's rules without a network: the configuration, the
// authorization link, which requests count as the callback, and what a
// broker reply must hold.
#include <gtest/gtest.h>

#include <map>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "login/login.h"

namespace peldra::login {
namespace {

platform::Environment envOf(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LoginConfig, BothVariablesMustHold) {
  struct Case {
    std::optional<std::string> key, broker;
    std::optional<std::string> base;  // nullopt: not configured
  } const cases[] = {
      {"awx_client-01", "https://login.peldra.app/", "https://login.peldra.app"},
      {"abcd", "https://Broker.Example:8443/", "https://Broker.Example:8443"},
      {std::string(128, 'k'), "https://10.0.0.5/", "https://10.0.0.5"},
      {std::nullopt, "https://login.peldra.app/", std::nullopt},
      {"awx_client", std::nullopt, std::nullopt},
      {"abc", "https://login.peldra.app/", std::nullopt},
      {std::string(129, 'k'), "https://login.peldra.app/", std::nullopt},
      {"key with space", "https://login.peldra.app/", std::nullopt},
      {"key.dot", "https://login.peldra.app/", std::nullopt},
      {"awx_client", "http://login.peldra.app/", std::nullopt},
      {"awx_client", "https://login.peldra.app", std::nullopt},
      {"awx_client", "https://login.peldra.app/api/", std::nullopt},
      {"awx_client", "https://login.peldra.app/?x=1", std::nullopt},
      {"awx_client", "https://login.peldra.app/#top", std::nullopt},
      {"awx_client", "https://user@login.peldra.app/", std::nullopt},
      {"awx_client", "https://user:pw@login.peldra.app/", std::nullopt},
      {"awx_client", "https:///", std::nullopt},
      {"awx_client", "login.peldra.app", std::nullopt},
      {"awx_client", "", std::nullopt},
  };
  for (auto const& c : cases) {
    std::map<std::string, std::string, std::less<>> vars;
    if (c.key) vars["PELDRA_TIKTOK_CLIENT_KEY"] = *c.key;
    if (c.broker) vars["PELDRA_TIKTOK_BROKER"] = *c.broker;
    auto const config = loginConfigFrom(envOf(vars));
    std::string const label = c.key.value_or("-") + " " + c.broker.value_or("-");
    ASSERT_EQ(config.has_value(), c.base.has_value()) << label;
    if (config) {
      EXPECT_EQ(config->brokerBase, *c.base) << label;
      EXPECT_EQ(config->clientKey, *c.key) << label;
    }
  }
}

bool isLowerHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(AuthorizationLink, PairsInOrderWithAFreshHexChallenge) {
  Pkce const a = newPkce(), b = newPkce();
  EXPECT_TRUE(util::isHyphenatedUuid(a.state));
  EXPECT_EQ(a.state, util::asciiLower(a.state));
  ASSERT_EQ(a.verifier.size(), 64u);
  EXPECT_TRUE(isLowerHex(a.verifier));
  // Each half is a version 4 UUID's 32 digits.
  EXPECT_EQ(a.verifier[12], '4');
  EXPECT_EQ(a.verifier[32 + 12], '4');
  EXPECT_EQ(a.challenge, util::hexLower(util::sha256(a.verifier)));
  EXPECT_NE(a.state, b.state);
  EXPECT_NE(a.verifier, b.verifier);

  std::string const redirect = "http://127.0.0.1:40123/tiktok/callback/";
  auto const url = authorizationUrl("awx_key", a, redirect);
  EXPECT_EQ(url, "https://www.tiktok.com/v2/auth/authorize/?client_key=awx_key&response_type=code"
                 "&scope=user.info.basic&state=" + a.state + "&code_challenge=" + a.challenge +
                     "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123%2Ftiktok%2Fcallback%2F");
  EXPECT_EQ(formEncode("a b*c-d.e_f~g/h&i=ă"), "a+b*c-d.e_f%7Eg%2Fh%26i%3D%C4%83");
}

TEST(CallbackRequest, OnlyTheAttemptsOwnCallbackCounts) {
  std::string const redirect = "http://127.0.0.1:40123/tiktok/callback/";
  std::string const state = "0b7c2c1e-8f6d-4d47-9d0e-2f1a3c5b7d9e";
  std::string const host = "127.0.0.1:40123";
  std::string const q = "?state=" + state;
  struct Case {
    std::string method, target;
    std::optional<std::string> host;
    std::optional<Callback> expected;
  };
  auto code = [](std::string c) { return Callback{false, std::move(c)}; };
  Case const cases[] = {
      {"GET", "/tiktok/callback/" + q + "&code=abc", host, code("abc")},
      {"GET", "/tiktok/callback/?code=a%2Bb+c&scopes=user.info.basic&state=" + state, host,
       code("a+b c")},
      {"GET", "/tiktok/callback/" + q + "&error=access_denied&error_description=x", host, Callback{true, {}}},
      {"GET", "/tiktok/callback/" + q + "&error", host, Callback{true, {}}},
      {"GET", "/tiktok/callback/" + q + "&code=", host, code("")},
      // Not the callback: method, path, host name, state, repeats.
      {"POST", "/tiktok/callback/" + q + "&code=abc", host, std::nullopt},
      {"HEAD", "/tiktok/callback/" + q + "&code=abc", host, std::nullopt},
      {"GET", "/tiktok/callback" + q + "&code=abc", host, std::nullopt},
      {"GET", "/tiktok/callback/x" + q + "&code=abc", host, std::nullopt},
      {"GET", "/TIKTOK/callback/" + q + "&code=abc", host, std::nullopt},
      {"GET", "/tiktok/callback/", host, std::nullopt},
      {"GET", "/favicon.ico", host, std::nullopt},
      {"GET", "/tiktok/callback/" + q + "&code=abc", "localhost:40123", std::nullopt},
      {"GET", "/tiktok/callback/" + q + "&code=abc", "127.0.0.1:40124", std::nullopt},
      {"GET", "/tiktok/callback/" + q + "&code=abc", "127.0.0.1", std::nullopt},
      {"GET", "/tiktok/callback/" + q + "&code=abc", std::nullopt, std::nullopt},
      {"GET", "/tiktok/callback/?code=abc", host, std::nullopt},
      {"GET", "/tiktok/callback/?state=" + state.substr(1) + "&code=abc", host, std::nullopt},
      {"GET", "/tiktok/callback/" + q + "&state=" + state + "&code=abc", host, std::nullopt},
      {"GET", "/tiktok/callback/" + q + "&code=abc&code=abc", host, std::nullopt},
      {"GET", "/tiktok/callback/" + q, host, std::nullopt},
      {"GET", "/tiktok/callback/" + q + "&code=abc&" + std::string(8192, 'x'), host, std::nullopt},
  };
  for (auto const& c : cases) {
    auto const got = checkCallback({c.method, c.target, c.host}, redirect, state);
    std::string const label = c.method + " " + c.target.substr(0, 120) + " Host " + c.host.value_or("-");
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << label;
    if (got) {
      EXPECT_EQ(got->refused, c.expected->refused) << label;
      EXPECT_EQ(got->code, c.expected->code) << label;
    }
  }
  // A target read from a request head is a view into a longer buffer: nothing
  // past its end may leak into the last value.
  std::string const lasts[] = {"state=" + state, "code=abc"};
  for (auto const& last : lasts) {
    std::string const head = "/tiktok/callback/?" + (last.starts_with("state") ? "code=abc&" : q.substr(1) + "&") + last;
    std::string const buffer = head + "tle HTTP/1.1\r\n";
    auto const got = checkCallback({"GET", std::string_view(buffer).substr(0, head.size()), host}, redirect, state);
    ASSERT_TRUE(got) << head;
    EXPECT_EQ(got->code, "abc");
  }

  // The longest target taken is 8192 bytes.
  std::string target = "/tiktok/callback/" + q + "&code=abc&pad=";
  target += std::string(maxCallbackTarget - target.size(), 'x');
  EXPECT_TRUE(checkCallback({"GET", target, host}, redirect, state));
}

TEST(CallbackRequest, UsableCodes) {
  std::pair<std::string, bool> const cases[] = {
      {"abc", true},
      {std::string(4096, 'c'), true},
      {"код-ă", true},
      {"", false},
      {std::string(4097, 'c'), false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},  // U+0085
      {"a\xc2\xa0", true},   // U+00A0 is no control character
      {"a\xff", false},
  };
  for (auto const& [code, usable] : cases) EXPECT_EQ(isUsableCode(code), usable) << code;
}

TEST(CallbackPage, BothLanguagesBothOutcomes) {
  struct Case {
    platform::Language language;
    bool valid;
    std::string_view lang, text;
  } const cases[] = {
      {platform::Language::romanian, true, "ro",
       "Revino în PELDRA Studio ca să verifici conectarea. Poți închide această filă."},
      {platform::Language::romanian, false, "ro", "Solicitare nevalidă. Revino în PELDRA Studio."},
      {platform::Language::russian, true, "ru",
       "Вернитесь в PELDRA Studio, чтобы проверить подключение. Эту вкладку можно закрыть."},
      {platform::Language::russian, false, "ru", "Недействительный запрос. Вернитесь в PELDRA Studio."},
  };
  for (auto const& c : cases) {
    auto const page = callbackPage(c.language, c.valid);
    EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"" + std::string(c.lang) + "\">")) << page;
    EXPECT_NE(page.find("<p>" + std::string(c.text) + "</p>"), std::string::npos) << page;
    EXPECT_NE(page.find("<title>PELDRA Studio</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>PELDRA Studio</h1>"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("content=\"width=device-width,initial-scale=1\""), std::string::npos);
    EXPECT_NE(page.find("<style>body{margin:20vh auto;padding:24px;max-width:29em;color:#eee;background:#111;"
                        "font:18px/1.5 system-ui}h1{letter-spacing:-.05em}p{color:#ccc}</style>"),
              std::string::npos);
  }
}

TEST(BrokerReply, StatusesToWords) {
  std::pair<int, std::string_view> const cases[] = {
      {400, words::setup},   {404, words::setup},   {503, words::setup},   {401, words::denied},
      {403, words::denied},  {422, words::profile}, {402, words::network}, {405, words::network},
      {421, words::network}, {500, words::network}, {502, words::network}, {504, words::network},
      {201, words::network}, {204, words::network}, {302, words::network}, {100, words::network},
  };
  for (auto const& [status, word] : cases) {
    auto r = brokerReply(status, R"({"session":"x"})");
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), word) << status;
  }
  EXPECT_TRUE(brokerReply(200, R"({"revoked":true})"));
  std::string const big = R"({"pad":")" + std::string(maxBrokerReply, 'x') + R"("})";
  std::string const fits = R"({"pad":")" + std::string(maxBrokerReply - 10, 'x') + R"("})";
  ASSERT_EQ(fits.size(), maxBrokerReply);
  EXPECT_TRUE(brokerReply(200, fits));
  std::string_view const unusable[] = {big, "", "nope", "[1]", "\"text\"", R"({"a":1} x)"};
  for (std::string_view body : unusable)
    EXPECT_EQ(brokerReply(200, body), std::unexpected(Error(words::profile))) << body.substr(0, 40);
}

TEST(BrokerReply, SessionNameAndAvatarRules) {
  std::string const v1 = "v1." + std::string(48, 'A');
  std::pair<std::string, bool> const tokens[] = {
      {std::string(64, 'a'), true},
      {std::string(32, 'F') + std::string(32, '0'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {v1, true},
      {"v1." + std::string(47, 'A'), false},
      {"v1." + std::string(8192, '-'), true},
      {"v1." + std::string(8193, '_'), false},
      {"v1." + std::string(47, 'A') + ".", false},
      {"v2." + std::string(48, 'A'), false},
      {"V1." + std::string(48, 'A'), false},
      {"", false},
  };
  for (auto const& [token, ok] : tokens) EXPECT_EQ(isSessionToken(token), ok) << token.substr(0, 70);

  std::pair<json::value, std::optional<std::string>> const names[] = {
      {json::value("Ana Pop"), "Ana Pop"},
      {json::value("\u3000 Марина\t\n"), "Марина"},
      {json::value(std::string(512, 'n')), std::string(512, 'n')},
      {json::value(" " + std::string(512, 'n') + " "), std::string(512, 'n')},
      {json::value(std::string(513, 'n')), std::nullopt},
      {json::value("   "), std::nullopt},
      {json::value(""), std::nullopt},
      {json::value("a\x01z"), std::nullopt},
      {json::value("a\xc2\x9fz"), std::nullopt},
      {json::value(5), std::nullopt},
      {json::value(nullptr), std::nullopt},
  };
  for (auto const& [v, name] : names) EXPECT_EQ(displayNameOf(v), name) << util::toJson(v);

  std::pair<json::value, std::string> const avatars[] = {
      {json::value("https://p16-sign.tiktokcdn.com/a.webp?x=1"), "https://p16-sign.tiktokcdn.com/a.webp?x=1"},
      {json::value("https://p77.TIKTOKCDN-EU.com/a.jpeg"), "https://p77.TIKTOKCDN-EU.com/a.jpeg"},
      {json::value("https://tiktokcdn-us.com/a"), ""},  // subdomains only, as for event pictures
      {json::value("http://p16.tiktokcdn.com/a.webp"), ""},
      {json::value("https://user@p16.tiktokcdn.com/a.webp"), ""},
      {json::value("https://u:p@p16.tiktokcdn.com/a.webp"), ""},
      {json::value("https://p16.tiktokcdn.com.evil.example/a.webp"), ""},
      {json::value("https://eviltiktokcdn.com/a.webp"), ""},
      {json::value("https://p16.tiktokcdn.com/" + std::string(4096, 'a')), ""},
      {json::value("//p16.tiktokcdn.com/a.webp"), ""},
      {json::value(7), ""},
  };
  for (auto const& [v, avatar] : avatars) EXPECT_EQ(avatarOf(&v), avatar) << util::toJson(v).substr(0, 80);
  EXPECT_EQ(avatarOf(nullptr), "");
  std::string edge = "https://p16.tiktokcdn.com/";
  edge += std::string(maxAvatarUrlBytes - edge.size(), 'a');
  json::value const longest(edge);
  EXPECT_EQ(avatarOf(&longest), edge);
}

}  // namespace
}  // namespace peldra::login
