// The OBS commands: connect with the password from the argument or the secret
// store, the status, and the alert actions.
#include <algorithm>

#include <boost/json/array.hpp>

#include "commands/core_commands.h"
#include "commands/table.h"
#include "net/net.h"
#include "obs/obs.h"
#include "platform/secrets.h"
#include "util/status.h"

namespace peldra::obs {

namespace {

Error code(status::Code c) { return Error(c); }

// The kind OBS's browser plugin registers; Debian's OBS is built without it.
constexpr std::string_view browserKind = "browser_source";
constexpr std::string_view defaultUrl = net::hosts::obsWebSocketUrl;

std::optional<std::string_view> field(json::value const& arg, std::string_view key) {
  auto const* o = arg.if_object();
  return o ? stringField(*o, key) : std::nullopt;
}

Result<json::value> obsConnect(ObsState& state, json::value const& arg) {
  std::string_view const url = field(arg, "url").value_or(defaultUrl);
  auto const address = checkAddress(url.empty() ? defaultUrl : url);
  if (!address) return std::unexpected(code(status::OBS_URL));
  std::string const key = secretKey(*address);
  std::optional<std::string> password;
  bool const given = field(arg, "password").has_value();
  if (given) {
    password = std::string(*field(arg, "password"));
  } else if (auto stored = platform::loadSecret(key); stored && *stored) {
    password = std::move(**stored);
  }
  if (auto connected = state.client->connect(*address, password); !connected)
    return std::unexpected(connected.error());
  // Kept only once OBS took it; an empty one given forgets the stored one. A
  // desktop without a secret store still connects, it only asks again next time.
  if (given) (void)(password->empty() ? platform::deleteSecret(key)
                                      : platform::storeSecret(key, "PELDRA Studio · OBS " + address->url, *password));
  return json::value(state.client->status());
}

Result<double> seconds(json::object const& o) {
  auto const* v = o.if_contains("seconds");
  if (!v || !v->is_number()) return std::unexpected(code(status::OBS_ACTION));
  double const s = v->to_number<double>();
  if (!(s > 0 && s <= maxHoldSeconds)) return std::unexpected(code(status::OBS_ACTION));
  return s;
}

Result<json::value> addOverlay(commands::Context& c, Client& client, std::string_view view) {
  if (std::ranges::find(commands::overlayViews, view) == commands::overlayViews.end())
    return std::unexpected(code(status::OBS_VIEW));
  auto kinds = client.request("GetInputKindList");
  if (!kinds) return std::unexpected(kinds.error());
  bool browser = false;
  if (auto const* list = kinds->data.if_contains("inputKinds"); list && list->is_array())
    for (auto const& k : list->get_array()) browser = browser || (k.is_string() && k.get_string() == browserKind);
  if (!browser) return std::unexpected(code(status::OBS_BROWSER));
  auto video = client.request("GetVideoSettings");
  auto scene = client.request("GetCurrentProgramScene");
  if (!video) return std::unexpected(video.error());
  if (!scene) return std::unexpected(scene.error());
  auto const* width = video->data.if_contains("baseWidth");
  auto const* height = video->data.if_contains("baseHeight");
  auto const sceneName = stringField(scene->data, "currentProgramSceneName");
  if (!width || !height || !width->is_number() || !height->is_number() || !sceneName)
    return std::unexpected(code(status::OBS_FAILED));
  std::string const name = overlaySourceName(view);
  json::object settings{{"url", c.overlayBase() + "overlay.html?view=" + std::string(view)},
                        {"width", width->to_number<std::int64_t>()},
                        {"height", height->to_number<std::int64_t>()}};
  auto created = client.request("CreateInput", {{"sceneName", *sceneName},
                                                {"inputName", name},
                                                {"inputKind", browserKind},
                                                {"inputSettings", settings},
                                                {"sceneItemEnabled", true}});
  if (!created) return std::unexpected(created.error());
  if (!created->ok && created->code == statusResourceAlreadyExists) {
    // Added before: it gets the address of this run and joins this scene too.
    auto updated = client.request("SetInputSettings", {{"inputName", name}, {"inputSettings", settings}});
    if (!updated) return std::unexpected(updated.error());
    if (!updated->ok) return std::unexpected(code(status::OBS_FAILED));
    (void)client.request("CreateSceneItem", {{"sceneName", *sceneName}, {"sourceName", name}});
  } else if (!created->ok) {
    return std::unexpected(code(created->code == statusInvalidInputKind ? status::OBS_BROWSER : status::OBS_FAILED));
  }
  return json::value(json::object{{"scene", *sceneName}, {"source", name}});
}

Result<json::value> obsRun(commands::Context& c, ObsState& state, json::value const& arg) {
  auto const* o = arg.if_object();
  auto const action = o ? stringField(*o, "action") : std::nullopt;
  if (!action) return std::unexpected(code(status::OBS_ACTION));
  if (*action == "scene") {
    auto const scene = stringField(*o, "scene");
    auto const s = seconds(*o);
    if (!scene || scene->empty()) return std::unexpected(code(status::OBS_SCENE));
    if (!s) return std::unexpected(s.error());
    if (auto held = state.client->holdScene(std::string(*scene), *s); !held) return std::unexpected(held.error());
    return json::value(true);
  }
  if (*action == "source") {
    auto const scene = stringField(*o, "scene");
    auto const source = stringField(*o, "source");
    auto const s = seconds(*o);
    if (!scene || scene->empty()) return std::unexpected(code(status::OBS_SCENE));
    if (!source || source->empty()) return std::unexpected(code(status::OBS_SOURCE));
    if (!s) return std::unexpected(s.error());
    if (auto held = state.client->holdSource(std::string(*scene), std::string(*source), *s); !held)
      return std::unexpected(held.error());
    return json::value(true);
  }
  if (*action == "overlay") return addOverlay(c, *state.client, stringField(*o, "view").value_or(""));
  return std::unexpected(code(status::OBS_ACTION));
}

}  // namespace

std::string secretKey(Address const& address) { return "obs " + address.url; }

std::string overlaySourceName(std::string_view view) { return "PELDRA " + std::string(view); }

void registerModule(commands::Registry const& r, ObsState& state) {
  if (!state.client) state.client = std::make_unique<Client>(state.timings);
  commands::Context& c = r.context;
  r.commands.add("obsConnect", [&state](json::value const& arg) { return obsConnect(state, arg); });
  r.commands.add("obsStatus", [&state](json::value const&) { return Result<json::value>(state.client->status()); });
  r.commands.add("obsDisconnect", [&state](json::value const&) {
    state.client->disconnect();
    return Result<json::value>(nullptr);
  });
  r.commands.add("obsRun", [&c, &state](json::value const& arg) { return obsRun(c, state, arg); });
}

}  // namespace peldra::obs
