#include "commands/core_commands.h"

#include <algorithm>
#include <thread>

#include <boost/json.hpp>

#include "app/state.h"
#include "control/control.h"
#include "live/live.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "server/server.h"

namespace peldra::commands {
namespace {

namespace fs = std::filesystem;

bool hasExtension(fs::path const& file, std::string_view ext) {
  auto const e = file.extension().string();  // ".csv"
  return e.size() == ext.size() + 1 && util::iequalsAscii(std::string_view(e).substr(1), ext);
}

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool isUserNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

std::optional<std::string> tiktokUserName(json::value const& arg) {
  std::string_view name;
  if (auto const* s = arg.if_string()) name = *s;
  name = util::trimUnicode(name);
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  if (name.size() < minUserNameBytes || name.size() > maxUserNameBytes) return std::nullopt;
  if (!std::ranges::all_of(name, isUserNameByte)) return std::nullopt;
  return std::string(name);
}

void closeWindowAfter(platform::Shell& shell, std::chrono::milliseconds delay) {
  auto thread = platform::startThread("delayed-exit", [&shell, delay] {
    std::this_thread::sleep_for(delay);
    shell.post(platform::WindowEvent::close);
  });
  // Without a thread to wait on, the program ends now rather than not at all.
  if (!thread) shell.post(platform::WindowEvent::close);
}

Result<void> writeUserFile(fs::path const& file, std::span<char const> bytes) {
  auto out = platform::openFile(file, platform::OpenFor::replace);
  if (!out) return std::unexpected(out.error());
  if (auto w = out->writeAll(std::string_view(bytes.data(), bytes.size())); !w) return w;
  return out->close();
}

Result<json::value> init(app::AppState& state, json::value const&) {
  json::value file = util::readJsonOrNull(state.paths.studioJson);
  json::value config = nullptr;
  if (auto const* obj = file.if_object())
    if (auto const* c = obj->if_contains("config")) config = *c;
  return json::value{{"base", state.overlayBase()}, {"config", std::move(config)}};
}

Result<json::value> save(app::AppState& state, json::value const& arg) {
  std::lock_guard lock(state.configLock);
  json::value doc{{"config", arg}, {"token", state.overlayToken}};
  if (auto r = util::writeJsonAtomic(state.paths.studioJson, doc); !r) return std::unexpected(r.error());
  return json::value(true);
}

Result<json::value> copy(app::AppState& state, json::value const& arg) {
  auto const* view = arg.if_string();
  if (!view || std::ranges::find(overlayViews, std::string_view(*view)) == overlayViews.end())
    return std::unexpected(Error("view"));
  std::string const text = state.overlayBase() + "overlay.html?view=" + std::string(*view);
  for (int attempt = 0; attempt < clipboardAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(clipboardRetryDelay);
    if (state.shell.setClipboardText(text)) return json::value(true);
  }
  return std::unexpected(Error("Clipboard"));
}

Result<json::value> exportCsv(app::AppState& state, json::value const& arg) {
  auto chosen = state.shell.saveFileDialog({.proposedName = "PELDRA.csv", .filter = {"CSV", {"csv"}}});
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return json::value(false);
  if (!hasExtension(**chosen, "csv")) return std::unexpected(Error(status::CSV));
  auto const* text = arg.if_string();
  if (!text) return std::unexpected(Error(status::CSV));
  if (auto r = writeUserFile(**chosen, *text); !r) return std::unexpected(r.error());
  return json::value(true);
}

Result<json::value> png(app::AppState& state, json::value const& arg) {
  auto const* obj = arg.if_object();
  json::value const* idValue = obj ? obj->if_contains("id") : nullptr;
  auto const id = idValue ? util::asUnsigned(*idValue) : std::nullopt;
  if (!id) return std::unexpected(Error(status::ID));
  json::value const* pngValue = obj->if_contains("png");
  if (!pngValue || !pngValue->is_string()) return std::unexpected(Error(status::PNG));
  auto bytes = util::base64Decode(pngValue->get_string());
  if (!bytes) return std::unexpected(bytes.error());
  // Checked before the dialog so a bad picture never asks the user anything.
  if (bytes->size() < pngSignature.size() || !std::equal(pngSignature.begin(), pngSignature.end(), bytes->begin()))
    return std::unexpected(Error(status::PNG));
  auto chosen = state.shell.saveFileDialog(
      {.proposedName = "PELDRA-" + std::to_string(*id) + ".png", .filter = {"PNG", {"png"}}});
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return json::value(false);
  if (!hasExtension(**chosen, "png")) return std::unexpected(Error(status::PNG));
  std::span<char const> raw(reinterpret_cast<char const*>(bytes->data()), bytes->size());
  if (auto r = writeUserFile(**chosen, raw); !r) return std::unexpected(r.error());
  return json::value(true);
}

Result<json::value> publish(app::AppState& state, json::value const& arg) {
  state.overlayHub.publish(arg, /*sticky=*/true);
  return json::value(state.overlayStreams.load());
}

Result<json::value> importMedia(app::AppState& state, json::value const& arg) {
  return server::importMedia(state.shell, state.paths.media, arg);
}

Result<json::value> deleteMedia(app::AppState& state, json::value const& arg) {
  return server::deleteMedia(state.paths.media, arg);
}

Result<json::value> connect(app::AppState& state, json::value const& arg) {
  auto name = tiktokUserName(arg);
  if (!name) return std::unexpected(Error(userNameError));
  // One atomic add: of two racing connects only the later stays current.
  std::uint64_t const session = state.liveSession.fetch_add(1) + 1;
  if (state.startLiveSession) state.startLiveSession(*name, session);
  return json::value(session);
}

Result<json::value> disconnect(app::AppState& state, json::value const&) {
  state.liveSession.fetch_add(1);
  return json::value(nullptr);
}

Result<json::value> reconnect(app::AppState& state, json::value const& arg) {
  auto const session = util::asUnsigned(arg);
  if (!session || *session == 0 || *session != state.liveSession.load()) return std::unexpected(Error("session"));
  state.reconnectRequest.store(*session);
  return json::value(nullptr);
}

Result<json::value> catalog(app::AppState& state, json::value const& arg) {
  if (!state.tiktokHttp) return json::value(nullptr);
  return live::fetchCatalog(*state.tiktokHttp,
                            live::CatalogStore{state.paths.catalogJson, state.catalogMutex, state.giftImages, &state.catalog},
                            arg);
}

Result<json::value> twitch(app::AppState& state, json::value const& arg) {
  auto const* channel = arg.if_string();
  if (!channel) return std::unexpected(Error(status::TWITCH_CHANNEL));
  if (channel->empty()) return json::value(state.twitchEpoch.fetch_add(1) + 1);
  // FIXME: joining a channel arrives with the Twitch relay.
  return json::value(nullptr);
}

Result<json::value> light(app::AppState& state, json::value const&) {
  std::unique_lock lock(state.lightLock, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(Error(status::BUSY));
  // FIXME: the light pulse arrives with the WLED module.
  return json::value(nullptr);
}

Result<json::value> spotifyStatus(app::AppState& state, json::value const&) {
  return json::value{{"desktop", state.shell.hasUrlSchemeHandler("spotify")}};
}

Result<json::value> remoteStart(app::AppState& state, json::value const& arg) {
  return control::remoteStart(state.controlDeps(), arg);
}

// Moves the deck generation on and wakes the session, so its listener closes at once.
Result<json::value> remoteStop(app::AppState& state, json::value const&) {
  return control::remoteStop(state.controlDeps());
}

Result<json::value> deckAck(app::AppState& state, json::value const& arg) {
  return control::deckAck(state.control.pending, arg);
}

Result<json::value> deckStore(app::AppState& state, json::value const& arg) {
  return control::deckStore(control::deckStoreContext(state.paths.executableDir, state.testProfile), arg);
}

Result<json::value> bridge(app::AppState& state, json::value const& arg) {
  return control::bridge(state.controlDeps(), arg);
}

Result<json::value> renewBridge(app::AppState& state, json::value const&) {
  return control::renewBridge(state.controlDeps());
}

Result<json::value> checkUpdate(app::AppState&, json::value const& arg) {
  if (!arg.is_string()) return std::unexpected(Error(status::UPDATE_SOURCE));
  // FIXME: the manifest check arrives with the update module.
  return json::value(nullptr);
}

Result<json::value> installUpdate(app::AppState&, json::value const& arg) {
  if (!arg.is_string()) return std::unexpected(Error(status::UPDATE_INVALID));
  // FIXME: once the update module hands the installer over, answer true and
  // end the program with closeWindowAfter(state.shell).
  return json::value(nullptr);
}

}  // namespace peldra::commands
