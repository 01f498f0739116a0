// Spotify searches for song requests: a link handed to the desktop, for the
// desktop app when it is installed and wanted, else for the web player.
#include <boost/json.hpp>

#include "external/external.h"
#include "platform/platform.h"

namespace peldra::external {

// `formEncode` writes a real plus as %2B, so a '+' in its output can only be a space: "a+b c"
// becomes a%2Bb+c, then a%2Bb%20c.
std::string spotifyEncode(std::string_view query) {
  std::string const form = formEncode(query);
  std::string out;
  out.reserve(form.size());
  for (char c : form) {
    if (c == '+') out += "%20";
    else out += c;
  }
  return out;
}

// A null argument, a missing query and one that is blank after trimming all lead to the start
// pages. A query or `web` of the wrong type is an error, even when it is null.
Result<SpotifyRequest> spotifyRequest(json::value const& arg) {
  Error const bad(status::SPOTIFY_QUERY);
  SpotifyRequest req;
  std::string_view query;
  if (!arg.is_null()) {
    auto const* obj = arg.if_object();
    if (!obj) return std::unexpected(bad);
    if (auto const* q = obj->if_contains("query")) {
      if (!q->is_string()) return std::unexpected(bad);
      std::string_view const raw = q->get_string();
      // Counted before trimming, so surrounding spaces use up the 120 too.
      if (util::scalarCount(raw) > spotify::maxQueryScalars || hasControlCharacter(raw))
        return std::unexpected(bad);
      query = util::trimUnicode(raw);
      // Dots are not encoded, and as the last part of the web path these two would be resolved
      // away as path steps.
      if (query == "." || query == "..") return std::unexpected(bad);
    }
    if (auto const* w = obj->if_contains("web")) {
      if (!w->is_bool()) return std::unexpected(bad);
      req.web = w->get_bool();
    }
  }
  std::string const web = "https://" + std::string(net::hosts::spotifyWebPlayer);
  if (query.empty()) {
    req.links = {"spotify:home", web + "/"};
  } else {
    std::string const encoded = spotifyEncode(query);
    req.links = {"spotify:search:" + encoded, web + "/search/" + encoded};
  }
  return req;
}

json::value spotifyStatus(platform::Shell& shell) {
  return json::value{{"desktop", shell.hasUrlSchemeHandler(spotify::scheme)}};
}

// Tries the desktop link first unless `web` is set, then the web player; SPOTIFY_OPEN means the
// web link failed too.
Result<json::value> spotifyOpen(platform::Shell& shell, json::value const& arg) {
  auto req = spotifyRequest(arg);
  if (!req) return std::unexpected(req.error());
  // A desktop app that refuses the link leaves the web player.
  if (!req->web && shell.hasUrlSchemeHandler(spotify::scheme) && shell.openUrl(req->links.desktop))
    return json::value{{"opened", true}, {"via", "desktop"}};
  if (!shell.openUrl(req->links.web)) return std::unexpected(Error(status::SPOTIFY_OPEN));
  return json::value{{"opened", true}, {"via", "web"}};
}

}  // namespace peldra::external
