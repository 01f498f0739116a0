// Generated clips: ComfyUI workflows run from the studio, and the finished
// video fetched into the media library.
//
// Three commands, each answered to completion on its own request thread and
// keeping nothing between calls: `comfyCheck` (validate a workflow against the
// local installation), `generate` (the same, then queue it) and `output` (poll
// a queued job; save its video once there is one). ComfyUI is only ever
// reached at its fixed loopback address (net::hosts::comfyUi), and a saved
// video is only ever written under a fresh UUID name inside the media folder:
// nothing ComfyUI or the page sends chooses where we connect or write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "util/util.h"

namespace peldra::commands {
struct Registry;
}

namespace peldra::comfy {

namespace fs = std::filesystem;

namespace limits {
inline constexpr std::size_t workflowBytes = 2'097'152;  // 2 MiB, before and after the prompt goes in
inline constexpr std::size_t nodes = 1024;
inline constexpr std::size_t nodeIdBytes = 128;
inline constexpr std::size_t classTypeBytes = 256;
inline constexpr std::size_t promptBytes = 4000;
inline constexpr std::size_t answerBytes = 8'388'608;  // 8 MiB, every JSON answer of ComfyUI
inline constexpr std::size_t promptIdBytes = 96;
inline constexpr std::uint64_t videoBytes = 524'288'000;  // 500 MiB, as any media file
inline constexpr std::uint64_t budgetCents = 100'000'000;
inline constexpr std::size_t sniffBytes = 1024;           // the head a container is recognised by
inline constexpr std::size_t copyPieceBytes = 64 * 1024;
}  // namespace limits

inline constexpr std::string_view placeholder = "{{prompt}}";

// ---- Workflows (no network) ------------------------------------------------------

// A workflow with the prompt put in: its nodes, and the compact JSON of them
// (keys in byte order) that `generate` posts.
struct PreparedWorkflow {
  json::object nodes;
  std::string json;
};

// Checks `workflow` (null: missing) and puts `prompt` (untrimmed) into every
// placeholder of a node's direct string inputs. COMFY_WORKFLOW, COMFY_PROMPT or
// COMFY_LIMIT when it cannot be used.
[[nodiscard]] Result<PreparedWorkflow> prepareWorkflow(json::value const* workflow, std::string_view prompt);

// One node that runs on a paid outside service, for the page to show.
struct PaidNode {
  std::string node;
  std::string classType;
  std::string badge;  // the definition's price badge as ComfyUI words it; empty when it has none
  friend bool operator==(PaidNode const&, PaidNode const&) = default;
};

// What the local installation lacks, and what would cost money.
struct WorkflowCheck {
  std::uint64_t missing = 0;         // unknown class_type
  std::uint64_t unavailable = 0;     // model files the installation does not list
  std::uint64_t external = 0;        // nodes running on a paid outside service
  std::uint64_t unlistedVideos = 0;  // LoadVideo files the installation does not list
  std::vector<PaidNode> paid{};      // the first maxPaidNodes of the external ones, in key order
  // The four counts, and `paid` as [{node, classType, badge}] for the page's price badges.
  [[nodiscard]] json::value toJson() const;
  friend bool operator==(WorkflowCheck const&, WorkflowCheck const&) = default;
};
inline constexpr std::size_t maxPaidNodes = 64;
inline constexpr std::size_t maxBadgeBytes = 200;

// The text of a price badge: a string badge, or the `expr` of an object
// badge; empty when neither is short, printable text.
[[nodiscard]] std::string badgeText(json::value const* badge);

// The prepared nodes against `/object_info` (class name -> definition).
[[nodiscard]] WorkflowCheck checkInstallation(json::object const& nodes, json::object const& objectInfo);

// The option list ComfyUI gives for the input `name` of a node definition:
// input.required.<name>[0], else input.required.<name>[1].options; null when
// neither is an array.
[[nodiscard]] json::array const* optionList(json::object const& definition, std::string_view name);

// Whether a definition runs on a paid outside service.
[[nodiscard]] bool isExternalNode(json::object const& definition);

// 1 to 96 bytes of A-Z a-z 0-9 - _.
[[nodiscard]] bool isPromptId(std::string_view id);

// ---- History (no network) ----------------------------------------------------------

// An output file worth fetching: its name and folder as `/view` wants them.
struct VideoRecord {
  std::string filename;
  std::string subfolder;  // '/'-separated
  std::string ext;        // "mp4" or "webm"
  friend bool operator==(VideoRecord const&, VideoRecord const&) = default;
};

// The `/history/<id>` answer read for the job `promptId`: nullopt while it is
// pending, the first qualifying video once it has one, COMFY_FAILED when the
// answer is unusable or the job failed, COMFY_VIDEO when it finished without
// a video.
[[nodiscard]] Result<std::optional<VideoRecord>> readHistory(json::value const& history, std::string_view promptId);

// One file record of an output list, when it names a video we may fetch.
[[nodiscard]] std::optional<VideoRecord> qualifyingRecord(json::value const& record);

// Whether the first bytes of a body are a real container of `ext`.
[[nodiscard]] bool looksLikeContainer(std::string_view head, std::string_view ext);

// ---- Commands (reach ComfyUI) ------------------------------------------------------

// How long each request to ComfyUI may take, connect included (shorter only
// in tests).
struct Deadlines {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds objectInfo{10000};
  std::chrono::milliseconds prompt{30000};
  std::chrono::milliseconds history{15000};
  std::chrono::milliseconds view{150000};
};

[[nodiscard]] Result<json::value> comfyCheck(json::value const& arg, Deadlines const& deadlines = {});
[[nodiscard]] Result<json::value> generate(json::value const& arg, Deadlines const& deadlines = {});
// `videoLimit` is the ceiling of one video (smaller only in tests).
[[nodiscard]] Result<json::value> output(json::value const& arg, fs::path const& mediaDir,
                                         std::uint64_t videoLimit = limits::videoBytes,
                                         Deadlines const& deadlines = {});

// Nothing is kept between commands; the deadlines are a test seam, set before
// the commands run.
struct ComfyState {
  Deadlines deadlines;
};

void registerModule(commands::Registry const& r, ComfyState& state);

}  // namespace peldra::comfy
