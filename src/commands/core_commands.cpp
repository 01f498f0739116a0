#include "commands/core_commands.h"

#include <algorithm>
#include <thread>

#include <boost/json.hpp>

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

}  // namespace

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

json::value ConfigStore::read() const {
  json::value file = util::readJsonOrNull(file_);
  if (auto const* obj = file.if_object())
    if (auto const* c = obj->if_contains("config")) return *c;
  return nullptr;
}

Result<void> ConfigStore::write(json::value const& config, std::string_view overlayToken) {
  std::lock_guard lock(writeLock_);
  return util::writeJsonAtomic(file_, json::value{{"config", config}, {"token", overlayToken}});
}

namespace {

Result<json::value> init(Context& c, CoreState& core, json::value const&) {
  return json::value{{"base", c.overlayBase()}, {"config", core.config.read()}};
}

Result<json::value> save(Context& c, CoreState& core, json::value const& arg) {
  // What is stored must come back from init and after a restart: the file
  // wraps the settings in one object, read with the same depth rule.
  if (auto const loss = util::storeLoss(arg, 1); !loss.empty()) return std::unexpected("config: " + loss);
  if (auto r = core.config.write(arg, c.overlayToken); !r) return std::unexpected(r.error());
  return json::value(true);
}

Result<json::value> copy(Context& c, CoreState&, json::value const& arg) {
  auto const* view = arg.if_string();
  if (!view || std::ranges::find(overlayViews, std::string_view(*view)) == overlayViews.end())
    return std::unexpected(Error("view"));
  std::string const text = c.overlayBase() + "overlay.html?view=" + std::string(*view);
  for (int attempt = 0; attempt < clipboardAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(clipboardRetryDelay);
    if (c.shell.setClipboardText(text)) return json::value(true);
  }
  return std::unexpected(Error("Clipboard"));
}

Result<json::value> exportCsv(Context& c, CoreState&, json::value const& arg) {
  auto chosen = c.shell.saveFileDialog({.proposedName = "PELDRA.csv", .filter = {"CSV", {"csv"}}});
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return json::value(false);
  if (!hasExtension(**chosen, "csv")) return std::unexpected(Error(status::CSV));
  auto const* text = arg.if_string();
  if (!text) return std::unexpected(Error(status::CSV));
  if (auto r = writeUserFile(**chosen, *text); !r) return std::unexpected(r.error());
  return json::value(true);
}

Result<json::value> png(Context& c, CoreState&, json::value const& arg) {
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
  // The page may name its language; the dialog's texts follow it.
  std::optional<platform::Language> lang;
  if (auto const* l = obj->if_contains("lang"); l && l->is_string()) lang = platform::languageOf(l->get_string());
  auto chosen = c.shell.saveFileDialog({.proposedName = "PELDRA-" + std::to_string(*id) + ".png",
                                            .filter = {"PNG", {"png"}},
                                            .folder = platform::FolderKind::pictures,
                                            .language = lang});
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return json::value(false);
  if (!hasExtension(**chosen, "png")) return std::unexpected(Error(status::PNG));
  std::span<char const> raw(reinterpret_cast<char const*>(bytes->data()), bytes->size());
  if (auto r = writeUserFile(**chosen, raw); !r) return std::unexpected(r.error());
  return json::value(true);
}

Result<json::value> publish(Context& c, CoreState&, json::value const& arg) {
  c.overlayHub.publish(arg, /*sticky=*/true);
  return json::value(c.overlayStreams.load());
}

Result<json::value> importMedia(Context& c, CoreState&, json::value const& arg) {
  return server::importMedia(c.shell, c.paths.media, arg);
}

Result<json::value> deleteMedia(Context& c, CoreState&, json::value const& arg) {
  return server::deleteMedia(c.paths.media, arg);
}

// A cut of a long source decodes everything before it: two minutes is ample
// for the longest cut of a long stream recording.
constexpr std::chrono::milliseconds cutLimit{120'000};

Result<json::value> cutMedia(Context& c, CoreState&, json::value const& arg) {
  return server::cutMedia(c.paths.media, c.paths.executableDir / "peldra-cut", arg, cutLimit);
}

using CoreCommand = Result<json::value> (*)(Context&, CoreState&, json::value const&);

}  // namespace

void registerModule(Registry const& r, CoreState& core) {
  Context& c = r.context;
  auto bind = [&c, &core](CoreCommand run) {
    return [&c, &core, run](json::value const& arg) { return run(c, core, arg); };
  };
  r.commands.add("init", bind(init));
  r.commands.add("save", bind(save));
  r.commands.add("copy", bind(copy));
  r.commands.add("export", bind(exportCsv));
  r.commands.add("png", bind(png));
  r.commands.add("publish", bind(publish));
  r.commands.add("import", bind(importMedia));
  r.commands.add("deleteMedia", bind(deleteMedia));
  r.commands.add("cutMedia", bind(cutMedia));
}

}  // namespace peldra::commands
