// Reading a job's `/history/<id>` entry: failed, pending, or which output file
// is its video; and recognising a real MP4 or WebM by its first bytes.
#include <algorithm>
#include <array>
#include <vector>

#include <boost/json.hpp>

#include "comfy/comfy.h"
#include "util/status.h"

namespace peldra::comfy {

namespace {

// U+0000-001F and U+007F-009F (C2 80 - C2 9F in UTF-8).
bool hasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto const c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      auto const next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

constexpr std::size_t maxFilenameBytes = 255;
constexpr std::size_t maxSubfolderBytes = 1024;

bool goodSubfolder(std::string_view folder) {
  if (folder.size() > maxSubfolderBytes) return false;
  if (folder.empty()) return true;
  std::size_t from = 0;
  for (;;) {
    auto const slash = folder.find('/', from);
    auto const segment = folder.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (segment.empty() || segment == "." || segment == ".." || hasControl(segment) ||
        segment.find(':') != std::string_view::npos)
      return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

bool isTrue(json::object const* o, std::string_view key) {
  auto const* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_bool() && v->get_bool();
}
bool isFalse(json::object const* o, std::string_view key) {
  auto const* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_bool() && !v->get_bool();
}
std::string_view stringOr(json::object const* o, std::string_view key) {
  auto const* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view{};
}

bool jobFailed(json::object const* jobStatus) {
  if (!jobStatus) return false;
  if (auto const* messages = jobStatus->if_contains("messages"); messages && messages->is_array()) {
    for (auto const& m : messages->get_array()) {
      auto const* pair = m.if_array();
      if (!pair || pair->empty() || !(*pair)[0].is_string()) continue;
      std::string_view const event = (*pair)[0].get_string();
      if (event == "execution_error" || event == "execution_interrupted") return true;
    }
  }
  auto const state = stringOr(jobStatus, "status_str");
  return state == "error" || state == "failed" || state == "interrupted";
}

}  // namespace

std::optional<VideoRecord> qualifyingRecord(json::value const& record) {
  auto const* r = record.if_object();
  if (!r || stringOr(r, "type") != "output") return std::nullopt;
  auto const* name = r->if_contains("filename");
  if (!name || !name->is_string()) return std::nullopt;
  std::string_view const filename = name->get_string();
  if (filename.empty() || filename.size() > maxFilenameBytes || filename == "." || filename == ".." ||
      hasControl(filename) || filename.find_first_of("/:\\") != std::string_view::npos)
    return std::nullopt;

  std::string subfolder(stringOr(r, "subfolder"));
  std::ranges::replace(subfolder, '\\', '/');
  if (!goodSubfolder(subfolder)) return std::nullopt;

  auto const dot = filename.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = util::asciiLower(filename.substr(dot + 1));
  if (ext != "mp4" && ext != "webm") return std::nullopt;
  return VideoRecord{std::string(filename), std::move(subfolder), std::move(ext)};
}

Result<std::optional<VideoRecord>> readHistory(json::value const& history, std::string_view promptId) {
  auto const* all = history.if_object();
  if (!all) return std::unexpected(Error(status::COMFY_FAILED));
  auto const* entry = all->if_contains(promptId);
  if (!entry) return std::nullopt;  // not started, or not recorded yet
  auto const* job = entry->if_object();
  if (!job) return std::unexpected(Error(status::COMFY_FAILED));

  auto const* statusValue = job->if_contains("status");
  auto const* jobStatus = statusValue ? statusValue->if_object() : nullptr;
  if (jobFailed(jobStatus)) return std::unexpected(Error(status::COMFY_FAILED));
  if (isFalse(jobStatus, "completed")) return std::nullopt;

  if (auto const* outputsValue = job->if_contains("outputs"); outputsValue && outputsValue->is_object()) {
    auto const& outputs = outputsValue->get_object();
    std::vector<std::string_view> nodes;
    for (auto const& o : outputs) nodes.push_back(o.key());
    std::ranges::sort(nodes);
    for (std::string_view node : nodes) {
      auto const* files = outputs.at(node).if_object();
      if (!files) continue;
      for (std::string_view list : {"videos", "gifs", "images"}) {
        auto const* records = files->if_contains(list);
        if (!records || !records->is_array()) continue;
        for (auto const& record : records->get_array())
          if (auto video = qualifyingRecord(record)) return video;
      }
    }
  }
  if (isTrue(jobStatus, "completed") || stringOr(jobStatus, "status_str") == "success")
    return std::unexpected(Error(status::COMFY_VIDEO));
  return std::nullopt;
}

bool looksLikeContainer(std::string_view head, std::string_view ext) {
  if (ext == "mp4") {
    static constexpr std::array<std::string_view, 8> brands = {"avc1", "dash", "iso2", "iso5",
                                                               "iso6", "isom", "mp41", "mp42"};
    return head.size() >= 24 && head.substr(4, 4) == "ftyp" && std::ranges::find(brands, head.substr(8, 4)) != brands.end();
  }
  if (ext == "webm") {
    return head.size() >= 4 && head.substr(0, 4) == "\x1A\x45\xDF\xA3" && head.find("webm") != std::string_view::npos;
  }
  return false;
}

}  // namespace peldra::comfy
