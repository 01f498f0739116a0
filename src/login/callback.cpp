// The browser's return to the loopback listener: which request is the
// callback, and the page it leaves the browser on.
#include <boost/url/pct_string_view.hpp>

#include "login/core.h"

namespace peldra::login {

namespace urls = boost::urls;

namespace {

// One name or value of a form-encoded query: '+' is a space, %XX a byte.
// nullopt for a malformed escape.
std::optional<std::string> formDecode(std::string_view text) {
  // Boost.URL 1.81's params views can decode past the end of a query that
  // is not followed by a NUL (it was read from the request head, which is
  // not); a pct_string_view made from the piece alone measures it anew.
  auto pct = urls::make_pct_string_view(text);
  if (!pct) return std::nullopt;
  return pct->decode(urls::encoding_opts{true});
}

}  // namespace

std::optional<Callback> checkCallback(CallbackRequest const& request, std::string_view redirectUri,
                                      std::string_view state) {
  if (request.method != "GET" || request.target.size() > maxCallbackTarget) return std::nullopt;
  auto const q = request.target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto const path = request.target.substr(0, q);
  if (path != callbackPath) return std::nullopt;
  // Only the exact address TikTok was given: a browser sent to "localhost"
  // or to any other name for this port is not the one we opened.
  if (!request.host || "http://" + std::string(*request.host) + std::string(path) != redirectUri) return std::nullopt;

  std::optional<std::string> code, seenState;
  bool refused = false;
  std::string_view rest = request.target.substr(q + 1);
  for (;;) {
    auto const amp = rest.find('&');
    auto const pair = rest.substr(0, amp);
    auto const eq = pair.find('=');
    auto const key = formDecode(pair.substr(0, eq));
    auto value = formDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    if (*key == "code") {
      if (code) return std::nullopt;
      code = std::move(*value);
    } else if (*key == "state") {
      if (seenState) return std::nullopt;
      seenState = std::move(*value);
    } else if (*key == "error") {
      refused = true;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!seenState || *seenState != state) return std::nullopt;
  if (!code && !refused) return std::nullopt;
  return Callback{refused, std::move(code)};
}

bool isUsableCode(std::string_view code) {
  return !code.empty() && code.size() <= maxCodeBytes && util::isValidUtf8(code) && !hasControlCharacter(code);
}

std::string callbackPage(platform::Language language, bool valid) {
  bool const ru = language == platform::Language::russian;
  std::string_view text;
  if (ru) {
    text = valid ? "Вернитесь в PELDRA Studio, чтобы проверить подключение. Эту вкладку можно закрыть."
                 : "Недействительный запрос. Вернитесь в PELDRA Studio.";
  } else {
    text = valid ? "Revino în PELDRA Studio ca să verifici conectarea. Poți închide această filă."
                 : "Solicitare nevalidă. Revino în PELDRA Studio.";
  }
  std::string page = "<!doctype html><html lang=\"";
  page += ru ? "ru" : "ro";
  page +=
      "\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>PELDRA Studio</title><style>"
      "body{margin:20vh auto;padding:24px;max-width:29em;color:#eee;background:#111;font:18px/1.5 system-ui}"
      "h1{letter-spacing:-.05em}p{color:#ccc}"
      "</style></head><body><h1>PELDRA Studio</h1><p>";
  page += text;
  page += "</p></body></html>";
  return page;
}

}  // namespace peldra::login
