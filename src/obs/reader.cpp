#include "obs/reader.h"

#include <charconv>

#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "util/util.h"

namespace peldra::obs {

namespace {

std::optional<std::int64_t> integer(json::value const* v) {
  if (!v) return std::nullopt;
  if (auto const* i = v->if_int64()) return *i;
  if (auto const* u = v->if_uint64(); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

json::object objectOrEmpty(json::object const& o, std::string_view key) {
  auto const* v = o.if_contains(key);
  if (v && v->is_object()) return v->get_object();
  return {};
}

// 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16.
bool isPrivate4(std::array<unsigned char, 4> const& b) {
  return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254);
}

// ::1, fc00::/7 (unique local), fe80::/10 (link local).
bool isPrivate6(std::array<unsigned char, 16> const& b) {
  bool loopback = b[15] == 1;
  for (int i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  return loopback || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace

std::optional<Message> readMessage(std::string_view text) {
  auto parsed = util::parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto& o = parsed->get_object();
  auto const op = integer(o.if_contains("op"));
  auto* d = o.if_contains("d");
  if (!op || *op < 0 || *op > 255 || !d || !d->is_object()) return std::nullopt;
  return Message{static_cast<int>(*op), std::move(d->get_object())};
}

std::optional<std::string_view> stringField(json::object const& o, std::string_view key) {
  auto const* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

std::optional<Hello> readHello(json::object const& d) {
  Hello h;
  auto const version = stringField(d, "obsWebSocketVersion");
  auto const rpc = integer(d.if_contains("rpcVersion"));
  if (!version || !rpc || *rpc < 0 || *rpc > INT32_MAX) return std::nullopt;
  h.version = *version;
  h.rpcVersion = static_cast<int>(*rpc);
  if (auto const* auth = d.if_contains("authentication")) {
    if (!auth->is_object()) return std::nullopt;
    auto const challenge = stringField(auth->get_object(), "challenge");
    auto const salt = stringField(auth->get_object(), "salt");
    if (!challenge || !salt) return std::nullopt;
    h.authRequired = true;
    h.challenge = *challenge;
    h.salt = *salt;
  }
  return h;
}

bool helloSupported(Hello const& hello) {
  int major = 0;
  auto const* begin = hello.version.data();
  auto const* end = begin + hello.version.size();
  auto const [at, ec] = std::from_chars(begin, end, major);
  if (ec != std::errc{} || (at != end && *at != '.')) return false;
  return major >= oldestServerMajor && hello.rpcVersion >= rpcVersion;
}

std::optional<Response> readResponse(json::object const& d) {
  auto const type = stringField(d, "requestType");
  auto const id = stringField(d, "requestId");
  auto const* status = d.if_contains("requestStatus");
  if (!type || !id || !status || !status->is_object()) return std::nullopt;
  auto const& s = status->get_object();
  auto const* result = s.if_contains("result");
  auto const code = integer(s.if_contains("code"));
  if (!result || !result->is_bool() || !code || *code < 0 || *code > INT32_MAX) return std::nullopt;
  Response r;
  r.type = *type;
  r.id = *id;
  r.ok = result->get_bool();
  r.code = static_cast<int>(*code);
  r.comment = stringField(s, "comment").value_or("");
  r.data = objectOrEmpty(d, "responseData");
  return r;
}

std::optional<Event> readEvent(json::object const& d) {
  auto const type = stringField(d, "eventType");
  if (!type) return std::nullopt;
  return Event{std::string(*type), objectOrEmpty(d, "eventData")};
}

std::string identifyText(std::optional<std::string> const& authentication) {
  json::object d{{"rpcVersion", rpcVersion}, {"eventSubscriptions", eventSubscriptions}};
  if (authentication) d["authentication"] = *authentication;
  return util::toJson(json::object{{"op", static_cast<int>(Op::identify)}, {"d", std::move(d)}});
}

std::string requestText(std::string_view type, std::string_view id, json::object const& data) {
  json::object d{{"requestType", type}, {"requestId", id}};
  if (!data.empty()) d["requestData"] = data;
  return util::toJson(json::object{{"op", static_cast<int>(Op::request)}, {"d", std::move(d)}});
}

std::optional<Address> checkAddress(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  auto const& u = *parsed;
  if (u.scheme() != "ws" || u.has_userinfo() || u.has_query() || u.has_fragment()) return std::nullopt;
  if (!u.encoded_path().empty() && u.encoded_path() != "/") return std::nullopt;
  Address a;
  if (u.has_port()) {
    // port_number() wraps what does not fit in 16 bits; read the text.
    std::string_view const text = u.port();
    unsigned port = 0;
    auto const [at, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || at != text.data() + text.size() || port == 0 || port > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(port);
  }
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4: {
      if (!isPrivate4(u.host_ipv4_address().to_bytes())) return std::nullopt;
      a.host = u.host_ipv4_address().to_string();
      a.url = "ws://" + a.host + ":" + std::to_string(a.port);
      return a;
    }
    case boost::urls::host_type::ipv6: {
      if (!isPrivate6(u.host_ipv6_address().to_bytes())) return std::nullopt;
      a.host = u.host_ipv6_address().to_string();
      a.url = "ws://[" + a.host + "]:" + std::to_string(a.port);
      return a;
    }
    case boost::urls::host_type::name:
      // Only this one name: any other would need a lookup whose answer could point anywhere.
      if (util::asciiLower(std::string(u.encoded_host())) != "localhost") return std::nullopt;
      a.host = "127.0.0.1";
      a.url = "ws://127.0.0.1:" + std::to_string(a.port);
      return a;
    default:
      return std::nullopt;
  }
}

}  // namespace peldra::obs
