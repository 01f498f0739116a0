#include <system_error>

#include "platform/files.h"
#include "util/util.h"

namespace peldra::util {

namespace {

Result<void> writeAndSync(std::filesystem::path const& tmp, std::string_view bytes) {
  auto file = platform::openFile(tmp, platform::OpenFor::replace);
  if (!file) return std::unexpected(file.error());
  if (auto r = file->writeAll(bytes); !r) return r;
  if (auto r = file->sync(); !r) return r;
  return file->close();
}

std::optional<std::string> readAll(std::filesystem::path const& file) {
  auto f = platform::openFile(file, platform::OpenFor::read);
  if (!f) return std::nullopt;
  auto text = f->readAll();  // fails for a folder
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

json::value readJsonOrNull(std::filesystem::path const& file) {
  auto const text = readAll(file);
  if (!text) return nullptr;
  auto v = parseJson(*text);
  return v ? std::move(*v) : json::value(nullptr);
}

Result<void> writeFileAtomic(std::filesystem::path const& file, std::string_view bytes) {
  auto tmp = file;
  tmp.replace_extension(".tmp");
  // "x.tmp" would be its own temporary
  if (tmp == file) return std::unexpected(std::make_error_code(std::errc::invalid_argument).message());
  if (auto r = writeAndSync(tmp, bytes); !r) return r;
  return platform::renameDurably(tmp, file);
}

Result<void> writeJsonAtomic(std::filesystem::path const& file, json::value const& v) {
  return writeFileAtomic(file, toJson(v));
}

}  // namespace peldra::util
