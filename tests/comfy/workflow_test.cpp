// Workflow preparation and the installation check, without a server: the
// limits, the links, the prompt's growth budget, and what a real-shaped
// /object_info says about missing, unavailable, paid and unlisted parts.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "comfy/comfy.h"
#include "util/util.h"

namespace peldra::comfy {
namespace {

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

// A text-to-video workflow as ComfyUI's "Save (API)" writes it.
constexpr std::string_view textToVideo = R"({
  "3": {"class_type": "KSampler", "inputs": {"seed": 5, "model": ["4", 0], "positive": ["6", 0]}},
  "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "wan2.1_t2v.safetensors"}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "{{prompt}}, cinematic", "clip": ["4", 1]}},
  "9": {"class_type": "SaveVideo", "inputs": {"filename_prefix": "peldra", "images": ["3", 0]}}
})";

std::string failureOf(Result<PreparedWorkflow> const& r) { return r ? std::string("ok") : r.error(); }

TEST(PrepareWorkflow, PutsThePromptInAndSortsTheNodes) {
  auto const workflow = parse(textToVideo);
  auto const prepared = prepareWorkflow(&workflow, "  a \"neon\" cat\n ");
  ASSERT_TRUE(prepared) << prepared.error();
  // Trimmed, escaped as string content, nodes in byte order of their ids.
  EXPECT_NE(prepared->json.find(R"("text":"a \"neon\" cat, cinematic")"), std::string::npos) << prepared->json;
  EXPECT_LT(prepared->json.find(R"("3":)"), prepared->json.find(R"("9":)"));
  EXPECT_EQ(prepared->nodes.at("6").at("inputs").at("clip"), parse(R"(["4",1])"));
  EXPECT_EQ(prepared->json, util::toJson(prepared->nodes));
}

TEST(PrepareWorkflow, RefusesWhatCannotRun) {
  std::string const many = [] {
    std::string s = "{";
    for (int i = 0; i < 1025; ++i) s += "\"" + std::to_string(i) + R"(":{"class_type":"N","inputs":{"t":"{{prompt}}"}},)";
    s.back() = '}';
    return s;
  }();
  std::string const manyMinusOne = [&] {
    auto v = parse(many);
    v.as_object().erase("1024");
    return util::toJson(v);
  }();
  struct Case {
    std::string workflow;
    std::string prompt;
    std::string expected;
  } const cases[] = {
      {std::string(textToVideo), std::string(4000, 'p'), "ok"},
      {std::string(textToVideo), std::string(4001, 'p'), "COMFY_PROMPT"},
      {std::string(textToVideo), "   \t ", "COMFY_PROMPT"},
      {std::string(textToVideo), std::string("a\0b", 3), "COMFY_PROMPT"},
      {R"({"1":{"class_type":"N","inputs":{"t":"no placeholder"}}})", "cat", "COMFY_PROMPT"},
      // A placeholder deeper than the direct inputs is not taken.
      {R"({"1":{"class_type":"N","inputs":{"t":{"x":"{{prompt}}"}}}})", "cat", "COMFY_PROMPT"},
      {R"({"1":{"class_type":"N","inputs":{"t":"{{prompt}}","m":["7",0]}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":"N","inputs":{"t":"{{prompt}}","m":["1",-1]}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":"N","inputs":{"t":"{{prompt}}","m":["1",0,1]}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":"N","inputs":{"t":"{{prompt}}","m":["1",0.5]}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":"N","inputs":{"t":"{{prompt}}","m":[1,0]}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":"N","inputs":{"t":"{{prompt}}","m":["1",0]}}})", "cat", "ok"},
      {"{}", "cat", "COMFY_WORKFLOW"},
      {"[]", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":"  ","inputs":{"t":"{{prompt}}"}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":5,"inputs":{"t":"{{prompt}}"}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"inputs":{"t":"{{prompt}}"}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":")" + std::string(257, 'c') + R"(","inputs":{"t":"{{prompt}}"}}})", "cat",
       "COMFY_WORKFLOW"},
      {R"({"1":{"class_type":")" + std::string(256, 'c') + R"(","inputs":{"t":"{{prompt}}"}}})", "cat", "ok"},
      {R"({")" + std::string(129, 'i') + R"(":{"class_type":"N","inputs":{"t":"{{prompt}}"}}})", "cat",
       "COMFY_WORKFLOW"},
      {R"({"":{"class_type":"N","inputs":{"t":"{{prompt}}"}}})", "cat", "COMFY_WORKFLOW"},
      {R"({"1":"node","2":{"class_type":"N","inputs":{"t":"{{prompt}}"}}})", "cat", "COMFY_WORKFLOW"},
      {many, "cat", "COMFY_WORKFLOW"},
      {manyMinusOne, "cat", "ok"},
  };
  for (auto const& c : cases) {
    auto const workflow = parse(c.workflow);
    EXPECT_EQ(failureOf(prepareWorkflow(&workflow, c.prompt)), c.expected)
        << c.workflow.substr(0, 120) << " / prompt of " << c.prompt.size() << " bytes";
  }
  EXPECT_EQ(failureOf(prepareWorkflow(nullptr, "cat")), "COMFY_WORKFLOW");
}

// A workflow of exactly `bytes` compact bytes whose one input holds the
// placeholder `k` times.
json::value workflowOfSize(std::size_t bytes, int k) {
  std::string text;
  for (int i = 0; i < k; ++i) text += "{{prompt}}";
  json::value v = {{"1", {{"class_type", "N"}, {"inputs", {{"t", text}, {"pad", ""}}}}}};
  std::size_t const now = util::toJson(v).size();
  v.at("1").at("inputs").at("pad") = json::string(std::string(bytes - now, 'x'));
  EXPECT_EQ(util::toJson(v).size(), bytes);
  return v;
}

TEST(PrepareWorkflow, ChargesTheGrowthBudget) {
  std::size_t const max = limits::workflowBytes;
  struct Case {
    std::size_t size;
    int placeholders;
    std::size_t promptBytes;
    std::string expected;
  } const cases[] = {
      // Up to 10 bytes a prompt is no longer than the placeholder it replaces.
      {max, 3, 5, "ok"},
      {max, 3, 10, "ok"},
      {max, 3, 11, "COMFY_LIMIT"},
      // 110 bytes in three places cost 3 * 100 bytes.
      {max - 300, 3, 110, "ok"},
      {max - 299, 3, 110, "COMFY_LIMIT"},
      {max + 1, 1, 5, "COMFY_LIMIT"},
  };
  for (auto const& c : cases) {
    auto const workflow = workflowOfSize(c.size, c.placeholders);
    auto const prepared = prepareWorkflow(&workflow, std::string(c.promptBytes, 'p'));
    EXPECT_EQ(failureOf(prepared), c.expected) << c.size << " " << c.placeholders << " " << c.promptBytes;
    if (prepared) {
      EXPECT_LE(prepared->json.size(), max);
    }
  }
  // An oversized non-object is refused for its size first.
  json::value const big = json::array{json::string(std::string(max, 'x'))};
  EXPECT_EQ(failureOf(prepareWorkflow(&big, "cat")), "COMFY_LIMIT");
}

// Node definitions shaped as ComfyUI 0.3's /object_info gives them.
constexpr std::string_view objectInfo = R"({
  "KSampler": {"input": {"required": {"seed": ["INT", {"default": 0}]}}, "python_module": "nodes",
               "output": ["LATENT"], "name": "KSampler"},
  "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["wan2.1_t2v.safetensors", "sd15.ckpt"],
                             {"tooltip": "model"}]}}, "python_module": "nodes", "api_node": false},
  "CLIPTextEncode": {"input": {"required": {"text": ["STRING", {"multiline": true}]}}, "python_module": "nodes",
                     "price_badge": null},
  "SaveVideo": {"input": {"required": {"filename_prefix": ["STRING", {}]}}, "python_module": "comfy_extras.nodes_video"},
  "LoadVideo": {"input": {"required": {"file": ["COMBO", {"options": ["clip.mp4", "intro.webm"], "video_upload": true}]}},
                "python_module": "comfy_extras.nodes_video"},
  "LoraLoader": {"input": {"required": {"lora_name": [[]], "model": ["MODEL"]}}, "python_module": "nodes"},
  "KlingTextToVideoNode": {"input": {"required": {"prompt": ["STRING", {}]},
                           "hidden": {"auth_token_comfy_org": "AUTH_TOKEN_COMFY_ORG", "api_key_comfy_org": "API_KEY_COMFY_ORG"}},
                           "python_module": "comfy_api_nodes.nodes_kling", "api_node": true,
                           "price_badge": {"depends_on": {"widgets": ["duration"]}, "expr": "0.28"}},
  "BadgeFalse": {"input": {"required": {}}, "price_badge": false},
  "HiddenKey": {"input": {"required": {}, "hidden": {"api_key_comfy_org": "API_KEY_COMFY_ORG"}}},
  "ApiModule": {"input": {"required": {}}, "python_module": "comfy_api_nodes.nodes_veo2"},
  "NotApiModule": {"input": {"required": {}}, "python_module": "custom_nodes.comfy_api_nodes.x"}
})";

WorkflowCheck checkOf(std::string_view nodes) {
  auto const info = parse(objectInfo);
  return checkInstallation(parse(nodes).as_object(), info.as_object());
}

TEST(InstallationCheck, CountsWhatTheInstallationLacksAndWhatCosts) {
  struct Case {
    std::string_view nodes;
    WorkflowCheck expected;
  } const cases[] = {
      {textToVideo, {}},
      {R"({"1":{"class_type":"WanVideoSampler","inputs":{"ckpt_name":"nope"}},"2":{"class_type":"KSampler"}})",
       {.missing = 1}},
      // Model names are compared exactly; an empty list lists nothing.
      {R"({"1":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"SD15.ckpt"}}})", {.unavailable = 1}},
      {R"({"1":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"sd15.ckpt"}}})", {}},
      {R"({"1":{"class_type":"LoraLoader","inputs":{"lora_name":"x.safetensors"}}})", {.unavailable = 1}},
      // No option list for the input: nothing to compare with.
      {R"({"1":{"class_type":"KSampler","inputs":{"ckpt_name":"anything"}}})", {}},
      {R"({"1":{"class_type":"KlingTextToVideoNode","inputs":{"prompt":"x"}}})", {.external = 1}},
      {R"({"1":{"class_type":"BadgeFalse"},"2":{"class_type":"HiddenKey"},"3":{"class_type":"ApiModule"},
           "4":{"class_type":"NotApiModule"},"5":{"class_type":"CLIPTextEncode"}})",
       {.external = 3}},
      // Videos: compared without regard to case; paths, placeholders and
      // other extensions are not checked.
      {R"({"1":{"class_type":"LoadVideo","inputs":{"file":"Clip.MP4"}}})", {}},
      {R"({"1":{"class_type":"LoadVideo","inputs":{"file":"outro.webm"}}})", {.unlistedVideos = 1}},
      {R"({"1":{"class_type":"LoadVideo","inputs":{"file":"sub/outro.webm"}},
           "2":{"class_type":"LoadVideo","inputs":{"file":"sub\\outro.webm"}},
           "3":{"class_type":"LoadVideo","inputs":{"file":"{{prompt}}.mp4"}},
           "4":{"class_type":"LoadVideo","inputs":{"file":"outro.gif"}}})",
       {}},
  };
  for (auto const& [nodes, expected] : cases) {
    auto counts = checkOf(nodes);
    counts.paid.clear();
    EXPECT_EQ(util::toJson(counts.toJson()), util::toJson(expected.toJson())) << nodes;
  }
}

TEST(InstallationCheck, NamesThePaidNodesWithTheirBadges) {
  auto const check = checkOf(R"({"5":{"class_type":"BadgeFalse"},"12":{"class_type":"KlingTextToVideoNode"},
                                 "3":{"class_type":"KSampler"},"4":{"class_type":"HiddenKey"}})");
  EXPECT_EQ(check.paid, (std::vector<PaidNode>{{"12", "KlingTextToVideoNode", "0.28"},
                                               {"4", "HiddenKey", ""},
                                               {"5", "BadgeFalse", ""}}));
  struct Case {
    std::string badge;
    std::string text;
  } const cases[] = {
      {R"("$0.50 per run")", "$0.50 per run"},
      {R"({"depends_on":{"widgets":["duration"]},"expr":" 0.28 "})", "0.28"},
      {R"({"expr":5})", ""},
      {"\"" + std::string(201, 'x') + "\"", ""},
      {R"("a\nb")", ""},
      {"null", ""},
      {"true", ""},
  };
  for (auto const& [badge, text] : cases) {
    auto const v = parse(badge);
    EXPECT_EQ(badgeText(&v), text) << badge;
  }
  // The list stops at its cap; the count does not.
  std::string many = "{";
  for (int i = 0; i < 70; ++i) many += "\"" + std::to_string(i) + R"(":{"class_type":"ApiModule"},)";
  many.back() = '}';
  auto const capped = checkOf(many);
  EXPECT_EQ(capped.external, 70u);
  EXPECT_EQ(capped.paid.size(), maxPaidNodes);
}

TEST(PromptIds, AllowedCharactersAndLength) {
  struct Case {
    std::string id;
    bool ok;
  } const cases[] = {
      {"6f1c2a4e-93b1-4a57-a3c4-1d2e3f4a5b6c", true}, {"a_B-9", true}, {std::string(96, 'a'), true},
      {std::string(97, 'a'), false}, {"", false}, {"a/b", false}, {"a b", false}, {"ä", false}, {"a.b", false},
  };
  for (auto const& [id, ok] : cases) EXPECT_EQ(isPromptId(id), ok) << id;
}

}  // namespace
}  // namespace peldra::comfy
