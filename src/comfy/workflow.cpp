// Workflow preparation and the installation check: what `comfyCheck` and
// `generate` decide before anything is queued.
#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include <boost/json.hpp>

#include "comfy/comfy.h"
#include "util/status.h"

namespace peldra::comfy {

namespace {

Error fail(status::Code code) { return Error(code); }

// The inputs that name a model file, checked in this order.
constexpr std::array<std::string_view, 7> modelInputs = {"ckpt_name",        "vae_name",   "unet_name", "clip_name",
                                                         "lora_name",        "control_net_name", "model_name"};

bool isLink(json::array const& a, std::set<std::string_view> const& ids) {
  if (a.size() != 2 || !a[0].is_string()) return false;
  if (!ids.contains(std::string_view(a[0].get_string()))) return false;
  return a[1].is_uint64() || (a[1].is_int64() && a[1].get_int64() >= 0);
}

std::size_t countOccurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

bool endsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && util::iequalsAscii(text.substr(text.size() - tail.size()), tail);
}

bool listHolds(json::array const& list, std::string_view value, bool ignoreCase) {
  return std::ranges::any_of(list, [&](json::value const& entry) {
    if (!entry.is_string()) return false;
    std::string_view const e = entry.get_string();
    return ignoreCase ? util::iequalsAscii(e, value) : e == value;
  });
}

}  // namespace

Result<PreparedWorkflow> prepareWorkflow(json::value const* workflow, std::string_view prompt) {
  if (workflow == nullptr) return std::unexpected(fail(status::COMFY_WORKFLOW));
  std::string_view const text = util::trimUnicode(prompt);
  if (text.empty() || text.size() > limits::promptBytes || text.find('\0') != std::string_view::npos)
    return std::unexpected(fail(status::COMFY_PROMPT));

  std::size_t const before = util::toJson(*workflow).size();
  if (before > limits::workflowBytes) return std::unexpected(fail(status::COMFY_LIMIT));
  // What substitution may add before the result outgrows the same ceiling.
  std::size_t budget = limits::workflowBytes - before;

  auto const* nodes = workflow->if_object();
  if (!nodes || nodes->empty() || nodes->size() > limits::nodes) return std::unexpected(fail(status::COMFY_WORKFLOW));
  std::set<std::string_view> ids;
  for (auto const& entry : *nodes) ids.insert(entry.key());

  std::size_t const growthEach = text.size() > placeholder.size() ? text.size() - placeholder.size() : 0;
  bool replaced = false;
  json::object out;
  for (std::string_view id : ids) {
    json::value node = nodes->at(id);
    auto* n = node.if_object();
    if (id.empty() || id.size() > limits::nodeIdBytes || !n) return std::unexpected(fail(status::COMFY_WORKFLOW));
    auto const* classType = n->if_contains("class_type");
    if (!classType || !classType->is_string() || classType->get_string().size() > limits::classTypeBytes ||
        util::trimUnicode(classType->get_string()).empty())
      return std::unexpected(fail(status::COMFY_WORKFLOW));
    if (auto* inputs = n->contains("inputs") ? n->at("inputs").if_object() : nullptr) {
      for (auto& input : *inputs) {
        json::value& v = input.value();
        if (auto const* s = v.if_string()) {
          std::size_t const k = countOccurrences(*s, placeholder);
          if (k == 0) continue;
          if (growthEach > 0) {
            if (k > budget / growthEach) return std::unexpected(fail(status::COMFY_LIMIT));
            budget -= k * growthEach;
          }
          v = json::string(replaceAll(*s, placeholder, text));
          replaced = true;
        } else if (auto const* a = v.if_array()) {
          if (!isLink(*a, ids)) return std::unexpected(fail(status::COMFY_WORKFLOW));
        }
      }
    }
    out.emplace(id, std::move(node));
  }
  if (!replaced) return std::unexpected(fail(status::COMFY_PROMPT));

  PreparedWorkflow prepared{std::move(out), {}};
  prepared.json = util::toJson(prepared.nodes);
  if (prepared.json.size() > limits::workflowBytes) return std::unexpected(fail(status::COMFY_LIMIT));
  return prepared;
}

json::array const* optionList(json::object const& definition, std::string_view name) {
  auto const* input = definition.if_contains("input");
  auto const* required = input && input->is_object() ? input->get_object().if_contains("required") : nullptr;
  auto const* spec = required && required->is_object() ? required->get_object().if_contains(name) : nullptr;
  auto const* parts = spec ? spec->if_array() : nullptr;
  if (!parts || parts->empty()) return nullptr;
  if (auto const* list = (*parts)[0].if_array()) return list;
  if (parts->size() < 2) return nullptr;
  auto const* extra = (*parts)[1].if_object();
  auto const* options = extra ? extra->if_contains("options") : nullptr;
  return options ? options->if_array() : nullptr;
}

bool isExternalNode(json::object const& definition) {
  if (auto const* api = definition.if_contains("api_node"); api && api->is_bool() && api->get_bool()) return true;
  if (auto const* badge = definition.if_contains("price_badge"); badge && !badge->is_null()) return true;
  auto const* input = definition.if_contains("input");
  auto const* hidden = input && input->is_object() ? input->get_object().if_contains("hidden") : nullptr;
  if (hidden && hidden->is_object() &&
      (hidden->get_object().contains("api_key_comfy_org") || hidden->get_object().contains("auth_token_comfy_org")))
    return true;
  auto const* module = definition.if_contains("python_module");
  return module && module->is_string() && std::string_view(module->get_string()).starts_with("comfy_api_nodes.");
}

WorkflowCheck checkInstallation(json::object const& nodes, json::object const& objectInfo) {
  WorkflowCheck check;
  std::vector<std::string_view> ids;
  for (auto const& entry : nodes) ids.push_back(entry.key());
  std::ranges::sort(ids);
  for (std::string_view id : ids) {
    auto const* node = nodes.at(id).if_object();
    if (!node) continue;
    auto const* classType = node->if_contains("class_type");
    if (!classType || !classType->is_string()) continue;
    auto const* found = objectInfo.if_contains(classType->get_string());
    auto const* definition = found ? found->if_object() : nullptr;
    if (!definition) {
      ++check.missing;
      continue;
    }
    if (isExternalNode(*definition)) {
      ++check.external;
      if (check.paid.size() < maxPaidNodes)
        check.paid.push_back({std::string(id), std::string(classType->get_string()),
                              badgeText(definition->if_contains("price_badge"))});
    }

    auto const* inputsValue = node->if_contains("inputs");
    auto const* inputs = inputsValue ? inputsValue->if_object() : nullptr;
    if (!inputs) continue;
    auto const stringInput = [&](std::string_view name) -> std::optional<std::string_view> {
      auto const* v = inputs->if_contains(name);
      if (!v || !v->is_string()) return std::nullopt;
      return std::string_view(v->get_string());
    };

    if (classType->get_string() == "LoadVideo") {
      auto const file = stringInput("file");
      auto const* list = optionList(*definition, "file");
      if (file && list) {
        bool const ignored = file->find_first_of("/\\") != std::string_view::npos ||
                             file->find(placeholder) != std::string_view::npos ||
                             !(endsWithNoCase(*file, ".mp4") || endsWithNoCase(*file, ".webm"));
        if (!ignored && !listHolds(*list, *file, true)) ++check.unlistedVideos;
      }
    }
    for (std::string_view name : modelInputs) {
      auto const value = stringInput(name);
      auto const* list = value ? optionList(*definition, name) : nullptr;
      if (list && !listHolds(*list, *value, false)) ++check.unavailable;
    }
  }
  return check;
}

std::string badgeText(json::value const* badge) {
  if (badge && badge->is_object()) badge = badge->get_object().if_contains("expr");
  if (!badge || !badge->is_string()) return {};
  std::string_view const text = util::trimUnicode(badge->get_string());
  if (text.size() > maxBadgeBytes || util::hasControlChars(text)) return {};
  return std::string(text);
}

json::value WorkflowCheck::toJson() const {
  json::array nodes;
  for (auto const& p : paid) nodes.push_back(json::object{{"badge", p.badge}, {"classType", p.classType}, {"node", p.node}});
  return json::object{{"external", external},       {"missing", missing},
                      {"paid", std::move(nodes)},   {"unavailable", unavailable},
                      {"unlistedVideos", unlistedVideos}};
}

bool isPromptId(std::string_view id) {
  if (id.empty() || id.size() > limits::promptIdBytes) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace peldra::comfy
