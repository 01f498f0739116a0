// One fuzz input through the comfy readers of outside JSON: the history
// reader (ComfyUI's /history answer), the installation check (its
// /object_info answer) and workflow preparation (the page's workflow), with
// the promises each makes checked. The first byte picks the reader. Shared by
// the libFuzzer target and the regression test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "comfy/comfy.h"

namespace peldra::comfy::fuzz {

inline void check(bool ok, char const* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// A workflow touching every part of the check: model inputs, LoadVideo, links.
inline json::object const& sampleNodes() {
  static json::object const nodes = boost::json::parse(R"({
    "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors", "vae_name": "v"}},
    "2": {"class_type": "LoadVideo", "inputs": {"file": "Clip.MP4"}},
    "3": {"class_type": "KlingTextToVideoNode", "inputs": {"prompt": "cat", "model": ["1", 0]}},
    "4": {"class_type": "LoraLoader", "inputs": {"lora_name": "l", "clip_name": "c", "model_name": "m",
                                               "unet_name": "u", "control_net_name": "n"}}
  })").as_object();
  return nodes;
}

inline void history(json::value const& v) {
  std::string id = "job";
  if (auto const* o = v.if_object(); o && !o->empty()) id = std::string(o->begin()->key());
  auto const read = readHistory(v, id);
  if (!read) {
    check(read.error() == "COMFY_FAILED" || read.error() == "COMFY_VIDEO", "history failures");
    return;
  }
  if (!*read) return;
  VideoRecord const& r = **read;
  check(r.ext == "mp4" || r.ext == "webm", "extension");
  check(!r.filename.empty() && r.filename.size() <= 255, "file name length");
  check(r.filename.find_first_of("/\\:") == std::string::npos && r.filename != "..", "file name stays put");
  check(r.subfolder.find('\\') == std::string::npos && r.subfolder.size() <= 1024, "subfolder form");
  std::string const wrapped = "/" + r.subfolder + "/";
  check(wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos, "no dot segments");
  check(r.subfolder.empty() || wrapped.find("//") == std::string::npos, "no empty segments");
}

inline void objectInfo(json::value const& v) {
  auto const* info = v.if_object();
  if (!info) return;
  auto const counts = checkInstallation(sampleNodes(), *info);
  check(counts.missing + counts.external <= sampleNodes().size(), "one missing or external count per node");
  check(counts.unavailable <= 7 * sampleNodes().size() && counts.unlistedVideos <= 1, "bounded counts");
  for (auto const& entry : *info) {
    if (auto const* d = entry.value().if_object()) {
      (void)isExternalNode(*d);
      (void)optionList(*d, "file");
    }
  }
}

inline void workflow(json::value const& v) {
  for (std::string_view prompt : {"cat", "a much longer prompt than the placeholder it replaces"}) {
    auto const prepared = prepareWorkflow(&v, prompt);
    if (!prepared) {
      auto const& e = prepared.error();
      check(e == "COMFY_WORKFLOW" || e == "COMFY_PROMPT" || e == "COMFY_LIMIT", "preparation failures");
      continue;
    }
    check(prepared->json.size() <= limits::workflowBytes, "prepared size");
    check(prepared->nodes.size() == v.as_object().size(), "every node kept");
    boost::system::error_code ec;
    auto const back = boost::json::parse(prepared->json, ec);
    check(!ec && back.is_object() && back.as_object().size() == prepared->nodes.size(), "prepared JSON reads back");
  }
}

inline void runOne(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return;
  std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
  (void)looksLikeContainer(text, "mp4");
  (void)looksLikeContainer(text, "webm");
  boost::system::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 32;
  auto const v = boost::json::parse(text, ec, {}, options);
  if (ec) return;
  switch (data[0] % 3) {
    case 0: history(v); break;
    case 1: objectInfo(v); break;
    default: workflow(v); break;
  }
}

}  // namespace peldra::comfy::fuzz
