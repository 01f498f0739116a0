#include "app/startup.h"

#include <cstdio>

#include <boost/json.hpp>

#include "platform/files.h"

#include "commands/table.h"

namespace peldra::app {

Arguments parseArguments(std::span<char const* const> args) {
  Arguments a;
  a.applyUpdate = !args.empty() && std::string_view(args.front()) == "--apply-update";
  for (char const* arg : args)
    if (std::string_view(arg) == "--test-profile") a.testProfile = true;
  return a;
}

std::optional<std::uint16_t> parseInspectorPort(char const* value) {
  if (!value) return std::nullopt;
  auto const port = util::parseUnsigned(value);
  if (!port || *port < minInspectorPort || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

Result<fs::path> dataRootFor(bool testProfile) {
  if (testProfile) return platform::tempDir() / ("peldra-" + util::newUuidString());
  auto roaming = platform::roamingDataDir();
  if (!roaming) return std::unexpected(roaming.error());
  return *roaming / dataFolderName;
}

Result<void> createDataFolders(AppPaths const& paths) {
  for (fs::path const* dir : {&paths.media, &paths.gifts, &paths.webView}) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

bool studioJsonMissing(AppPaths const& paths) {
  std::error_code ec;
  auto const st = fs::status(paths.studioJson, ec);
  return ec || !fs::exists(st);
}

Result<void> migrateLegacy(fs::path const& legacyRoot, AppPaths const& paths) {
  json::value legacy = util::readJsonOrNull(legacyRoot / "studio.json");
  auto* doc = legacy.if_object();
  json::value const* config = doc ? doc->if_contains("config") : nullptr;
  if (!config || !config->is_object()) return {};

  if (auto const* media = config->get_object().if_contains("media"); media && media->is_array()) {
    for (json::value const& item : media->get_array()) {
      auto const* record = item.if_object();
      json::value const* id = record ? record->if_contains("id") : nullptr;
      // Only a valid media id is ever joined to a folder path.
      if (!id || !id->is_string() || !server::isMediaId(id->get_string())) continue;
      std::string const name(id->get_string());
      std::error_code ec;
      fs::copy_file(legacyRoot / "media" / name, paths.media / name, fs::copy_options::overwrite_existing, ec);
    }
  }
  // The old token is not carried over: overlays get a fresh address.
  (*doc)["token"] = nullptr;
  return util::writeJsonAtomic(paths.studioJson, legacy);
}

namespace {

// How deep a stored file may nest and still give its token: older builds
// stored settings one level deeper than the reader takes, and overlay links
// pasted into a broadcasting program depend on that token.
constexpr std::size_t tokenReadDepth = 4096;

std::optional<std::string> tokenOf(json::value const& studio) {
  if (auto const* obj = studio.if_object())
    if (auto const* token = obj->if_contains("token"); token && token->is_string())
      if (auto uuid = util::parseUuid(token->get_string())) return uuid->str();
  return std::nullopt;
}

// The top-level token of a file the settings reader refused, read past the
// nesting rule.
std::optional<std::string> deepStoredToken(fs::path const& file) {
  auto opened = platform::openFile(file, platform::OpenFor::read);
  if (!opened) return std::nullopt;
  auto text = opened->readAll();
  if (!text) return std::nullopt;
  auto const deep = util::parseJson(*text, tokenReadDepth);
  return deep ? tokenOf(*deep) : std::nullopt;
}

}  // namespace

std::string overlayTokenFrom(json::value const& studio) {
  if (auto token = tokenOf(studio)) return *token;
  return util::newUuidString();
}

Result<std::string> loadOverlayToken(AppPaths const& paths) {
  json::value const studio = util::readJsonOrNull(paths.studioJson);
  bool const missing = studioJsonMissing(paths);
  std::optional<std::string> token = tokenOf(studio);
  if (!token && !missing && studio.is_null()) token = deepStoredToken(paths.studioJson);
  if (!token) {
    token = util::newUuidString();
    // Never silently: overlay links change at each start until the next save.
    if (!missing)
      std::fprintf(stderr, "PELDRA: %s holds no overlay token; overlay links use a new one until the next save\n",
                   paths.studioJson.string().c_str());
  }
  if (missing)
    if (auto r = util::writeJsonAtomic(paths.studioJson, json::value{{"token", *token}}); !r)
      return std::unexpected(r.error());
  return *token;
}

Result<server::Listener> listenOnFirstFreePort(std::string const& address, std::uint16_t first, unsigned count) {
  for (unsigned i = 0; i < count && first + i <= 65535; ++i)
    if (auto l = server::listenTcp(address, static_cast<std::uint16_t>(first + i))) return std::move(*l);
  return std::unexpected(Error("Local port"));
}

std::string deckUrl(commands::Context const& c) { return c.baseUrl + "/" + c.deckKey + "/deck"; }

Result<void> writeStreamdeckJson(commands::Context const& c) {
  return util::writeJsonAtomic(c.paths.streamdeckJson, json::value{{"url", deckUrl(c)}});
}

void loadCatalog(AppState& state) { state.live.catalog.load(); }

server::RouterConfig routerConfigFor(std::shared_ptr<AppState> const& state) {
  commands::Context& ctx = state->context;
  server::RouterConfig c;
  c.baseUrl = ctx.baseUrl;
  c.studioKey = ctx.studioKey;
  c.overlayToken = ctx.overlayToken;
  c.deckKey = ctx.deckKey;
  c.mediaDir = ctx.paths.media;
  c.uiDir = [&ctx] { return ctx.paths.uiDir(); };
  c.studioHub = &ctx.studioHub;
  c.overlayHub = &ctx.overlayHub;
  c.overlayStreams = &ctx.overlayStreams;

  auto table = std::make_shared<commands::CommandTable>();
  registerModules(commands::Registry{ctx, *table, c}, *state);
  // The module handlers keep references into the state; the router keeps the state.
  c.command = [state, table](std::string_view name, json::value const& arg) { return table->dispatch(name, arg); };
  return c;
}

std::string testProfileLine(commands::Context const& c) {
  return util::toJson(json::value{
      {"dataRoot", c.paths.dataRoot.string()},
      {"deck", deckUrl(c)},
      {"overlay", c.overlayBase()},
      {"studio", c.studioUrl()},
  });
}

platform::WindowSpec windowSpecFor(commands::Context const& c, std::optional<std::uint16_t> inspectorPort) {
  platform::WindowSpec spec;
  spec.title = "PELDRA Studio";
  spec.url = c.studioUrl();
  spec.browserDataDir = c.paths.webView;
  spec.developerExtras = c.testProfile;
  if (c.testProfile) spec.inspectorPort = inspectorPort;
  spec.muted = spec.inspectorPort.has_value();
  return spec;
}

}  // namespace peldra::app
