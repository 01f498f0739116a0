// `deckStore`: finds the Stream Deck app, our installed plugin and a matching
// profile, checks the two install packages shipped beside the executable, and
// on the user's confirmation hands one of them to the Stream Deck app.
//
// Every call scans the disk afresh, within fixed bounds, and follows no
// symbolic link: a link planted in one of these folders can neither redirect
// a read nor make a package look installed.

#include <algorithm>
#include <set>

#include "control/streamdeck.h"
#include "control/streamdeck_digests.h"
#include "platform/desktop_apps.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "util/fields.h"

namespace peldra::control {

namespace sd = streamdeck;
namespace fs = std::filesystem;

std::string_view pluginPackageSha256() { return packages::pluginSha256; }
std::string_view profilePackageSha256() { return packages::profileSha256; }

static_assert(packages::pluginFile == pluginPackageFile && packages::profileFile == profilePackageFile,
              "the build and the program must agree on the package names");

namespace streamdeck {

namespace {

// Where the Stream Deck app and its data live is the platform's knowledge
// (platform/desktop_apps.h).

// A string member, or "" when it is missing or not a string.
std::string_view stringMember(json::object const& o, std::string_view key) {
  return util::stringField(o, key).value_or(std::string_view{});
}

bool hasExtension(fs::path const& p, std::string_view ext) { return p.extension() == ext; }

// The profile's own manifest names the MK.2 and our profile name.
bool isMatchingProfile(fs::path const& folder) {
  auto manifest = readManifest(folder);
  if (!manifest || !manifest->is_object()) return false;
  auto const& m = manifest->get_object();
  auto const* device = util::objectField(m, "Device");
  return device && stringMember(*device, "Model") == mk2Model && stringMember(m, "Name") == profileName;
}

// The highest page count of one profile, stopping early at the full 15.
unsigned bestPageCount(fs::path const& pages) {
  unsigned best = 0;
  std::error_code ec;
  fs::directory_iterator it(pages, ec), end;
  for (std::size_t seen = 0; !ec && it != end && seen < maxPageEntries; it.increment(ec), ++seen) {
    auto page = readManifest(it->path());
    if (!page) continue;
    best = std::max(best, pageActionCount(*page));
    if (best == keySuffixes.size()) break;
  }
  return best;
}

}  // namespace

bool isRealDirectory(fs::path const& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory && !ec;
}

bool isRegularFile(fs::path const& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular && !ec;
}

std::optional<std::string> readRegularFile(fs::path const& file, std::uintmax_t limit) {
  // A link is refused at the open; a FIFO does not stall it and is refused
  // by the type check right after.
  auto f = platform::openFile(file, platform::OpenFor::readNoFollow);
  if (!f) return std::nullopt;
  auto info = f->info();
  if (!info || !info->regular || info->size > limit) return std::nullopt;
  auto content = f->readAll(static_cast<std::size_t>(std::min<std::uintmax_t>(limit, SIZE_MAX - 1)));
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<json::value> readManifest(fs::path const& folder) {
  if (!isRealDirectory(folder)) return std::nullopt;
  auto text = readRegularFile(folder / "manifest.json");
  if (!text) return std::nullopt;
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return util::parseJson(body);
}

bool packageReady(fs::path const& integrations, std::string_view file, std::string_view sha256) {
  if (!isRealDirectory(integrations)) return false;
  auto content = readRegularFile(integrations / file);
  if (!content) return false;
  return util::hexLower(util::sha256(*content)) == sha256;
}

bool isPluginVersion(std::string_view version) {
  unsigned parts = 0;
  std::size_t digits = 0;
  for (char c : version) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 5) return false;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 3;
}

std::optional<fs::path> findStreamDeckApp(Environment const& env) {
  for (auto const& candidate : platform::streamDeckAppCandidates(env))
    if (isRegularFile(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> streamDeckDataDir(Environment const& env) { return platform::streamDeckDataDir(env); }

std::optional<std::string> installedPluginVersion(fs::path const& dataDir) {
  fs::path const folder = dataDir / "Plugins" / (std::string(pluginUuid) + ".sdPlugin");
  auto manifest = readManifest(folder);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  auto const& m = manifest->get_object();
  if (stringMember(m, "UUID") != pluginUuid || stringMember(m, "CodePath") != pluginCodePath) return std::nullopt;
  if (!isRealDirectory(folder / "bin") || !isRegularFile(folder / pluginCodePath)) return std::nullopt;
  auto version = util::stringField(m, "Version");
  if (!version || !isPluginVersion(*version)) return std::nullopt;
  return std::string(*version);
}

unsigned pageActionCount(json::value const& page) {
  auto const* p = page.if_object();
  if (!p) return 0;
  auto const* controllers = p->if_contains("Controllers");
  if (!controllers || !controllers->is_array()) return 0;

  std::string const prefix = std::string(pluginUuid) + ".";
  std::set<std::string_view> found;
  for (auto const& c : controllers->get_array()) {
    auto const* controller = c.if_object();
    if (!controller || stringMember(*controller, "Type") != "Keypad") continue;
    auto const* actions = util::objectField(*controller, "Actions");
    if (!actions) continue;
    for (unsigned col = 0; col < keyColumns; ++col) {
      for (unsigned row = 0; row < keyRows; ++row) {
        auto const* key = actions->if_contains(std::to_string(col) + "," + std::to_string(row));
        auto const* action = key ? key->if_object() : nullptr;
        if (!action) continue;
        auto const* plugin = util::objectField(*action, "Plugin");
        if (!plugin || stringMember(*plugin, "UUID") != pluginUuid) continue;
        std::string_view uuid = stringMember(*action, "UUID");
        if (!uuid.starts_with(prefix)) continue;
        uuid.remove_prefix(prefix.size());
        if (auto it = std::ranges::find(keySuffixes, uuid); it != keySuffixes.end()) found.insert(*it);
      }
    }
  }
  return static_cast<unsigned>(found.size());
}

unsigned profileKeys(fs::path const& dataDir) {
  fs::path const profiles = dataDir / "ProfilesV3";
  if (!isRealDirectory(profiles)) return 0;
  unsigned best = 0;
  std::error_code ec;
  fs::directory_iterator it(profiles, ec), end;
  for (std::size_t seen = 0; !ec && it != end && seen < maxProfileEntries; it.increment(ec), ++seen) {
    fs::path const profile = it->path();
    if (!hasExtension(profile, ".sdProfile") || !isMatchingProfile(profile)) continue;
    if (!isRealDirectory(profile / "Profiles")) continue;
    best = std::max(best, bestPageCount(profile / "Profiles"));
    if (best == keySuffixes.size()) break;
  }
  return best;
}

}  // namespace streamdeck

// ---- The command --------------------------------------------------------------------

namespace {

enum class StoreAction { status, plugin, profile };

// Exactly {"action": "status"} or {"action": "plugin"|"profile", "confirm": true}.
std::optional<StoreAction> storeAction(json::value const& arg) {
  auto const* o = arg.if_object();
  if (!o) return std::nullopt;
  auto name = util::stringField(*o, "action");
  if (!name) return std::nullopt;
  if (*name == "status") return o->size() == 1 ? std::optional(StoreAction::status) : std::nullopt;
  if (*name != "plugin" && *name != "profile") return std::nullopt;
  if (o->size() != 2 || !util::flagField(*o, "confirm")) return std::nullopt;
  return *name == "plugin" ? StoreAction::plugin : StoreAction::profile;
}

Result<json::value> fail(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

DeckStoreContext deckStoreContext(std::filesystem::path exeDir, bool testProfile) {
  DeckStoreContext c;
  if (exeDir.is_absolute()) c.executableDir = std::move(exeDir);
  c.testProfile = testProfile;
  c.environment = platform::processEnvironment();
  return c;
}

Result<json::value> deckStore(DeckStoreContext const& context, json::value const& arg) {
  auto action = storeAction(arg);
  if (!action) return fail(status::DECK_ACTION);

  if (!context.executableDir) return fail(status::DECK_PACKAGE);
  fs::path const integrations = *context.executableDir / integrationsFolder;
  bool const pluginReady = sd::packageReady(integrations, pluginPackageFile, pluginPackageSha256());
  bool const profileReady = sd::packageReady(integrations, profilePackageFile, profilePackageSha256());

  sd::Environment const& env = context.environment;
  auto const app = sd::findStreamDeckApp(env);
  auto const dataDir = sd::streamDeckDataDir(env);
  auto const pluginVersion = dataDir ? sd::installedPluginVersion(*dataDir) : std::nullopt;

  if (*action == StoreAction::status) {
    unsigned const keys = dataDir ? sd::profileKeys(*dataDir) : 0;
    json::object status;
    status["elgato"] = app.has_value();
    status["plugin"] = pluginVersion.has_value();
    status["pluginVersion"] = pluginVersion.value_or("");
    status["profile"] = keys > 0;
    status["keys"] = keys;
    status["pluginReady"] = pluginReady;
    status["profileReady"] = profileReady;
    return status;
  }

  if (context.testProfile) return fail(status::DECK_ACTION);
  if (!app) return fail(status::DECK_APP);
  bool const plugin = *action == StoreAction::plugin;
  if (!plugin && !pluginVersion) return fail(status::DECK_PLUGIN);
  if (!(plugin ? pluginReady : profileReady)) return fail(status::DECK_PACKAGE);

  fs::path const package = integrations / (plugin ? pluginPackageFile : profilePackageFile);
  if (!platform::spawnDetached({app->string(), package.string()})) return fail(status::DECK_OPEN);
  json::object reply;
  reply["open"] = true;
  return reply;
}

}  // namespace peldra::control
