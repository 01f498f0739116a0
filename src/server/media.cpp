// The media library: one flat folder of <UUID>.<ext> files. Only valid media
// ids are ever joined to the folder's path, so nothing else can be reached,
// created or deleted through them.

#include <algorithm>
#include <array>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "server/server.h"

namespace peldra::server {

namespace {

constexpr std::array<std::string_view, 12> mediaExtensions{"webm", "mp4", "mov", "mp3", "wav", "m4a",
                                                          "ogg",  "gif", "jpg", "jpeg", "png", "webp"};
constexpr std::size_t maxImportFiles = 25;
constexpr std::uint64_t minClipBytes = 16;
constexpr std::size_t signatureBytes = 12;
// Uploads pass through this much memory, whatever their size.
constexpr std::size_t copyBufferBytes = 256 * 1024;

constexpr std::string_view invalidImport = "Alege fișiere media valide, de cel mult 500 MB fiecare.";

std::string_view kindOf(std::string_view id) {
  auto type = contentTypeFor(id);
  return type.substr(0, type.find('/'));
}

// Upload types: what the body must begin with, byte offsets from its start.
struct UploadType {
  std::string_view contentType, extension;
  bool (*matches)(std::string_view head);
};

bool at(std::string_view head, std::size_t offset, std::string_view bytes) {
  return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
}

bool isIsoMedia(std::string_view h) { return at(h, 4, "ftyp"); }
bool isQuickTime(std::string_view h) {
  return at(h, 4, "ftyp") || at(h, 4, "free") || at(h, 4, "mdat") || at(h, 4, "moov") || at(h, 4, "wide");
}
bool isWebm(std::string_view h) { return at(h, 0, "\x1A\x45\xDF\xA3"); }
bool isMp3(std::string_view h) {
  return at(h, 0, "ID3") || (h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0xFF &&
                             static_cast<unsigned char>(h[1]) >= 0xE0);
}
bool isWav(std::string_view h) { return at(h, 0, "RIFF") && at(h, 8, "WAVE"); }
bool isOgg(std::string_view h) { return at(h, 0, "OggS"); }
bool isPng(std::string_view h) { return at(h, 0, "\x89PNG\r\n\x1A\n"); }
bool isJpeg(std::string_view h) { return at(h, 0, "\xFF\xD8\xFF"); }
bool isGif(std::string_view h) { return at(h, 0, "GIF87a") || at(h, 0, "GIF89a"); }
bool isWebp(std::string_view h) { return at(h, 0, "RIFF") && at(h, 8, "WEBP"); }

constexpr std::array<UploadType, 12> uploadTypes{{
    {"video/mp4", "mp4", isIsoMedia},
    {"video/quicktime", "mov", isQuickTime},
    {"video/webm", "webm", isWebm},
    {"audio/mpeg", "mp3", isMp3},
    {"audio/wav", "wav", isWav},
    {"audio/x-wav", "wav", isWav},
    {"audio/mp4", "m4a", isIsoMedia},
    {"audio/ogg", "ogg", isOgg},
    {"image/png", "png", isPng},
    {"image/jpeg", "jpg", isJpeg},
    {"image/gif", "gif", isGif},
    {"image/webp", "webp", isWebp},
}};

// The body after the signature, straight to the file through a fixed buffer.
Result<void> copyBody(Exchange& ex, platform::File& file, std::uint64_t remaining) {
  std::vector<char> buf(copyBufferBytes);
  while (remaining > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buf.size()));
    auto n = ex.readBodySome(std::span<char>(buf.data(), want));
    // Whatever stops the body early, fewer bytes arrived than announced.
    if (!n || *n == 0) return std::unexpected(std::string(status::CUT));
    if (auto w = file.writeAll(std::string_view(buf.data(), *n)); !w) return w;
    remaining -= *n;
  }
  return file.sync();
}

}  // namespace

bool isMediaId(std::string_view id) {
  constexpr std::size_t uuidLength = 36;
  if (id.size() <= uuidLength + 1 || id[uuidLength] != '.') return false;
  if (!util::isHyphenatedUuid(id.substr(0, uuidLength))) return false;
  return std::ranges::find(mediaExtensions, id.substr(uuidLength + 1)) != mediaExtensions.end();
}

Result<json::value> importMedia(platform::Shell& shell, fs::path const& mediaDir, json::value const& lang) {
  bool const russian = lang.is_string() && lang.get_string() == "ru";
  platform::OpenDialog dialog;
  dialog.title = russian ? "Добавить файлы" : "Importă fișiere";
  dialog.filter.name = "Media";
  dialog.filter.extensions.assign(mediaExtensions.begin(), mediaExtensions.end());
  dialog.multiple = true;
  dialog.folder = platform::FolderKind::videos;
  dialog.language = russian ? platform::Language::russian : platform::Language::romanian;

  auto picked = shell.openFilesDialog(dialog);
  if (!picked) return std::unexpected(picked.error());

  json::array records;
  std::size_t const count = std::min(picked->size(), maxImportFiles);
  for (std::size_t i = 0; i < count; ++i) {
    fs::path const& source = (*picked)[i];
    std::string ext = source.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    ext = util::isValidUtf8(ext) ? util::asciiLower(ext) : std::string();
    std::string id = util::newUuidString() + "." + ext;

    std::error_code ec;
    auto size = fs::file_size(source, ec);
    if (ec) return std::unexpected(ec.message());
    if (!isMediaId(id) || size == 0 || size > maxMediaBytes) return std::unexpected(std::string(invalidImport));
    fs::copy_file(source, mediaDir / id, fs::copy_options::none, ec);
    if (ec) return std::unexpected(ec.message());

    records.push_back(json::object{
        {"id", id},
        {"kind", kindOf(id)},
        {"name", util::toValidUtf8(source.filename().string())},
        {"size", size},
    });
  }
  return records;
}

Result<json::value> deleteMedia(fs::path const& mediaDir, json::value const& id) {
  if (!id.is_string() || !isMediaId(id.get_string())) return std::unexpected(std::string("Media"));
  fs::path file = mediaDir / std::string(id.get_string());
  std::error_code ec;
  (void)fs::symlink_status(file, ec);
  if (ec) return nullptr;  // already gone
  if (!fs::remove(file, ec) && ec) return std::unexpected(ec.message());
  return nullptr;
}

Result<json::value> saveCut(Exchange& ex, fs::path const& mediaDir) {
  auto contentType = ex.header("Content-Type").value_or("");
  contentType = contentType.substr(0, contentType.find(';'));
  auto type = std::ranges::find_if(uploadTypes, [&](UploadType const& t) { return t.contentType == contentType; });
  if (type == uploadTypes.end()) return std::unexpected(std::string(status::FORMAT));

  std::uint64_t const length = ex.contentLength().value_or(0);
  if (length < minClipBytes || length > maxMediaBytes) return std::unexpected(std::string(status::SIZE));

  std::array<char, signatureBytes> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = ex.readBodySome(std::span<char>(head.data() + got, head.size() - got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(std::string(status::CUT));
    got += *n;
  }
  if (!type->matches(std::string_view(head.data(), head.size()))) return std::unexpected(std::string(status::FORMAT));

  std::string id = util::newUuidString() + "." + std::string(type->extension);
  fs::path file = mediaDir / id;
  auto out = platform::openFile(file, platform::OpenFor::createNew);
  if (!out) return std::unexpected(out.error());

  auto written = out->writeAll(std::string_view(head.data(), head.size()));
  if (written) written = copyBody(ex, *out, length - signatureBytes);
  (void)out->close();
  if (!written) {
    // Only complete clips exist in the library.
    std::error_code ec;
    fs::remove(file, ec);
    return std::unexpected(written.error());
  }
  return json::object{{"id", id}, {"kind", kindOf(id)}, {"size", length}};
}

Result<json::value> cutMedia(fs::path const& mediaDir, fs::path const& cutter, json::value const& arg,
                             std::chrono::milliseconds limit) {
  auto const* obj = arg.if_object();
  if (!obj) return std::unexpected(std::string(status::ID));
  auto const* id = obj->if_contains("id");
  if (!id || !id->is_string() || !isMediaId(id->get_string()) || kindOf(id->get_string()) != "video")
    return std::unexpected(std::string(status::ID));
  fs::path const source = mediaDir / std::string(id->get_string());
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(source, ec))) return std::unexpected(std::string(status::ID));

  auto number = [obj](char const* name) -> std::optional<double> {
    auto const* v = obj->if_contains(name);
    if (!v || !(v->is_double() || v->is_int64() || v->is_uint64())) return std::nullopt;
    return v->to_number<double>();
  };
  auto start = number("start"), end = number("end");
  if (!start || !end || !(*start >= 0) || !(*end > *start) || *end - *start > maxCutSeconds || *end > maxCutEnd)
    return std::unexpected(std::string(status::RANGE));

  std::string newId = util::newUuidString() + ".webm";
  fs::path const file = mediaDir / newId;
  if (auto r = platform::cutVideo(cutter, source, file, *start, *end, limit); !r)
    return std::unexpected(std::string(status::CUT));
  auto size = fs::file_size(file, ec);
  if (ec || size < minClipBytes) {
    fs::remove(file, ec);
    return std::unexpected(std::string(status::CUT));
  }
  return json::object{{"id", newId}, {"kind", "video"}, {"size", size}};
}

}  // namespace peldra::server
