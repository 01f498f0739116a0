// What the login broker's replies must hold to be taken.
#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "live/webcast.h"
#include "login/core.h"

namespace peldra::login {

namespace urls = boost::urls;

Result<json::object> brokerReply(int status, std::string_view body) {
  switch (status) {
    case 200: break;
    case 400: case 404: case 503: return std::unexpected(Error(words::setup));
    case 401: case 403: return std::unexpected(Error(words::denied));
    case 422: return std::unexpected(Error(words::profile));
    default: return std::unexpected(Error(words::network));
  }
  if (body.size() > maxBrokerReply) return std::unexpected(Error(words::profile));
  auto v = util::parseJson(body);
  if (!v || !v->is_object()) return std::unexpected(Error(words::profile));
  return std::move(v->as_object());
}

bool isSessionToken(std::string_view text) {
  auto isHex = [](unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto isWord = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  if (text.size() == 64) {
    bool allHex = true;
    for (unsigned char c : text) allHex = allHex && isHex(c);
    if (allHex) return true;
  }
  constexpr std::string_view prefix = "v1.";
  constexpr std::size_t minV1 = 51, maxV1 = 8195;
  if (!text.starts_with(prefix) || text.size() < minV1 || text.size() > maxV1) return false;
  for (unsigned char c : text.substr(prefix.size()))
    if (!isWord(c)) return false;
  return true;
}

std::optional<std::string> displayNameOf(json::value const& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view const raw = v.get_string();
  if (!util::isValidUtf8(raw)) return std::nullopt;
  auto const name = util::trimUnicode(raw);
  if (name.empty() || name.size() > maxDisplayNameBytes || hasControlCharacter(name)) return std::nullopt;
  return std::string(name);
}

std::string avatarOf(json::value const* v) {
  if (!v || !v->is_string()) return {};
  std::string_view const text = v->get_string();
  if (text.size() > maxAvatarUrlBytes || !util::isValidUtf8(text)) return {};
  auto u = urls::parse_absolute_uri(text);
  if (!u || u->scheme_id() != urls::scheme::https || u->has_userinfo()) return {};
  if (u->host_type() != urls::host_type::name || !live::isTikTokImageHost(u->encoded_host())) return {};
  return std::string(text);
}

}  // namespace peldra::login
