// `actionOutput`: one POST to a local automation tool (its fixed endpoint, or
// a webhook on 127.0.0.1), and only whether it took it.
#include <algorithm>
#include <array>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "external/external.h"

namespace peldra::external {

// Works on bytes, not code points. C2 only ever starts a two-byte character in UTF-8, so bytes 80
// to 9F count just after it: C2 85 is refused, while the 80 inside E2 80 93 (a dash) passes.
bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto const c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080-009F are C2 80 … C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      // C2 A0, the no-break space, lies just past the range and passes.
      auto const n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

std::string formEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Without the cast a byte above 7F could be negative, and `c >> 4` would index before `hex`.
    // The two bytes C3 A9 come out as %C3%A9.
    auto const c = static_cast<unsigned char>(ch);
    bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                       c == '-' || c == '.' || c == '_';
    if (plain) out += ch;
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

Result<std::string> webhookUrl(std::string_view text) {
  auto url = boost::urls::parse_uri(text);
  if (!url) return std::unexpected(url.error().message());
  auto const port = util::parseUnsigned(url->port());
  bool const local = url->scheme_id() == boost::urls::scheme::http &&
                     url->host_type() == boost::urls::host_type::ipv4 && url->encoded_host() == "127.0.0.1" &&
                     url->has_port() && port && *port >= bridges::minWebhookPort && *port <= 65535 &&
                     url->port().front() != '+' && !url->has_userinfo() &&
                     !url->has_query() && !url->has_fragment();
  if (!local) return std::unexpected(Error(status::LOCAL_ONLY));
  return std::string(text);
}

namespace {

// A missing key and a value of another type look the same to the caller. The view points into
// `obj`, so it must not outlive it.
std::optional<std::string_view> stringField(json::object const& obj, std::string_view key) {
  auto const* v = obj.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

}  // namespace

Result<json::value> actionOutput(json::value const& arg) {
  auto const* obj = arg.if_object();
  if (!obj) return std::unexpected(Error(status::COMMAND));
  auto const rawCommand = stringField(*obj, "command");
  if (!rawCommand) return std::unexpected(Error(status::COMMAND));
  std::string_view const command = util::trimUnicode(*rawCommand);
  // The limit is in bytes of the trimmed text: 200 two-byte characters fill it.
  if (command.empty() || command.size() > bridges::maxCommandBytes || hasControlCharacter(command))
    return std::unexpected(Error(status::COMMAND));
  auto const port = stringField(*obj, "port");
  static constexpr std::array<std::string_view, 4> targets = {"streamer", "key", "lumia", "webhook"};
  // An unknown target ends here, so the last branch below can only be the webhook.
  if (!port || std::ranges::find(targets, *port) == targets.end()) return std::unexpected(Error(status::COMMAND));

  std::string url;
  json::value body;
  if (*port == "streamer" || *port == "key") {
    url = std::string(net::hosts::localActionUrl);
    body = json::value{{"action", json::object{{"name", command}}}};
  } else if (*port == "lumia") {
    // The length is checked before encoding; a token of 1023 bytes may grow to 3069 in the URL.
    auto const token = stringField(*obj, "token");
    if (!token || token->empty() || token->size() > bridges::maxTokenBytes)
      return std::unexpected(Error(status::TOKEN));
    // Encoding keeps an & or # in the token from ending the parameter early.
    url = std::string(net::hosts::lumiaSendUrl) + "?token=" + formEncode(*token);
    body = json::value{{"type", "chat-command"}, {"params", json::object{{"value", command}}}};
  } else {
    // For a webhook the command is itself the URL, so the body is fixed and carries no user text.
    auto hook = webhookUrl(command);
    if (!hook) return std::unexpected(hook.error());
    url = std::move(*hook);
    body = json::value{{"source", "peldra"}, {"type", "action"}};
  }

  auto http = net::HttpClient::create();
  if (!http) return std::unexpected(Error(status::UNAVAILABLE));
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = util::toJson(body);
  req.timeout = bridges::requestLimit;
  // A redirect could carry the POST to a host that was never checked, so none is followed.
  req.maxRedirects = 0;
  // Only the status counts: the body is never read.
  auto reply = http->open(req);
  // Transport errors and refusals by the tool both become UNAVAILABLE; the caller cannot tell them
  // apart.
  if (!reply) return std::unexpected(Error(status::UNAVAILABLE));
  int const code = reply->response().status;
  // 204 counts as taken, 302 does not.
  if (code < 200 || code > 299) return std::unexpected(Error(status::UNAVAILABLE));
  return json::value(true);
}

}  // namespace peldra::external
