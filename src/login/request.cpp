// The login configuration, the PKCE values and the authorization link.
#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>

#include "login/login.h"
#include "net/net.h"

namespace peldra::login {

namespace urls = boost::urls;

namespace {
constexpr std::size_t minClientKey = 4, maxClientKey = 128;
}  // namespace

bool isClientKey(std::string_view text) {
  if (text.size() < minClientKey || text.size() > maxClientKey) return false;
  for (unsigned char c : text) {
    bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> brokerBaseOf(std::string_view text) {
  auto u = urls::parse_uri(text);
  if (!u) return std::nullopt;
  if (u->scheme_id() != urls::scheme::https) return std::nullopt;
  if (!u->has_authority() || u->encoded_host().empty() || u->has_userinfo()) return std::nullopt;
  if (u->encoded_path() != "/" || u->has_query() || u->has_fragment()) return std::nullopt;
  // The port as written: "https://broker.example:8443/" keeps ":8443".
  return "https://" + std::string(u->encoded_host_and_port());
}

std::optional<LoginConfig> loginConfigFrom(platform::Environment const& env) {
  auto key = env("PELDRA_TIKTOK_CLIENT_KEY");
  auto broker = env("PELDRA_TIKTOK_BROKER");
  if (!key || !broker || !isClientKey(*key)) return std::nullopt;
  auto base = brokerBaseOf(*broker);
  if (!base) return std::nullopt;
  return LoginConfig{*key, *base};
}

Pkce newPkce() {
  auto hex32 = [] {
    auto id = util::newUuid();
    return util::hexLower(id.bytes);
  };
  Pkce p;
  p.state = util::newUuidString();
  p.verifier = hex32() + hex32();
  p.challenge = util::hexLower(util::sha256(p.verifier));
  return p;
}

std::string formEncode(std::string_view text) {
  static constexpr auto kept = urls::grammar::lut_chars(urls::grammar::alnum_chars) + urls::grammar::lut_chars("*-._");
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return urls::encode(text, kept, opts);
}

std::string authorizationUrl(std::string_view clientKey, Pkce const& pkce, std::string_view redirectUri) {
  std::pair<std::string_view, std::string_view> const pairs[] = {
      {"client_key", clientKey},
      {"response_type", "code"},
      {"scope", "user.info.basic"},
      {"state", pkce.state},
      {"code_challenge", pkce.challenge},
      {"code_challenge_method", "S256"},
      {"redirect_uri", redirectUri},
  };
  std::string url = "https://" + std::string(net::hosts::tiktokWeb) + "/v2/auth/authorize/";
  char sep = '?';
  for (auto const& [name, value] : pairs) {
    url += sep;
    url += name;
    url += '=';
    url += formEncode(value);
    sep = '&';
  }
  return url;
}

}  // namespace peldra::login
