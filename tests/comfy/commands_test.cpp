// comfyCheck, generate and output registered as start-up does, against the
// ComfyUI stand-in: the answer rules of each request, the spending consent,
// the history as it fills in, and every way a /view body can go wrong, each
// leaving the media folder as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <boost/json.hpp>

#include "comfy/comfy.h"
#include "comfy_standin.h"
#include "command_answer.h"
#include "commands/table.h"
#include "test_shell.h"
#include "test_support.h"
#include "tls_fixture.h"
#include "util/util.h"

namespace peldra::comfy {
namespace {

namespace fs = std::filesystem;
using test::ComfyStandin;
using test::ViewBody;

json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

constexpr std::string_view objectInfo = R"({
  "CLIPTextEncode": {"input": {"required": {"text": ["STRING", {"multiline": true}]}}, "python_module": "nodes"},
  "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["wan.safetensors"], {}]}}, "python_module": "nodes"},
  "SaveVideo": {"input": {"required": {"filename_prefix": ["STRING", {}]}}, "python_module": "comfy_extras.nodes_video"},
  "KlingTextToVideoNode": {"input": {"required": {"prompt": ["STRING", {}]},
                           "hidden": {"auth_token_comfy_org": "AUTH_TOKEN_COMFY_ORG"}},
                           "python_module": "comfy_api_nodes.nodes_kling", "api_node": true,
                           "price_badge": {"expr": "0.28"}}
})";

constexpr std::string_view localWorkflow = R"({
  "9": {"class_type": "SaveVideo", "inputs": {"filename_prefix": "peldra", "images": ["6", 0]}},
  "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "wan.safetensors"}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "{{prompt}}", "clip": ["4", 1]}}
})";
constexpr std::string_view paidWorkflow = R"({
  "1": {"class_type": "KlingTextToVideoNode", "inputs": {"prompt": "{{prompt}}"}}
})";

// A real MP4 head: size, ftyp, major brand isom, minor version, compatible brands.
std::string mp4(std::size_t size, std::string_view brand = "isom") {
  std::string head = std::string("\0\0\0\x18", 4) + "ftyp" + std::string(brand) + std::string(4, '\0') + "isomavc1";
  head.resize(size, 'v');
  return head;
}
std::string webm(std::size_t size) {
  std::string head = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm";
  head.resize(size, 'w');
  return head;
}

std::string history(std::string_view id, std::string_view status, std::string_view outputs) {
  return "{\"" + std::string(id) + "\":{\"prompt\":[1,\"" + std::string(id) + "\",{},{},[]],\"status\":" +
         std::string(status) + ",\"outputs\":" + std::string(outputs) + ",\"meta\":{}}}";
}
constexpr std::string_view running = R"({"status_str":"success","completed":false,"messages":[["execution_start",{}]]})";
constexpr std::string_view done = R"({"status_str":"success","completed":true,"messages":[["execution_success",{}]]})";
std::string videoOutput(std::string_view filename, std::string_view subfolder = "", std::string_view type = "output") {
  return R"({"9":{"images":[{"filename":")" + std::string(filename) + R"(","subfolder":")" + std::string(subfolder) +
         R"(","type":")" + std::string(type) + R"("}],"animated":[true]}})";
}

using namespace std::chrono_literals;

class Comfy : public ::testing::Test {
 public:
  Comfy() {
    fs::create_directories(context.paths.media);
    registerModule(commands::Registry{context, table, routes}, state);
    comfy.objectInfo(std::string(objectInfo));
  }
  ~Comfy() override { net::setResolveOverrides(std::vector<net::ResolveOverride>{}); }

  using Answer = peldra::test::CommandAnswer;
  Answer run(std::string_view name, json::value const& arg) const { return peldra::test::runCommand(table, name, arg); }
  static Answer failure(std::string_view code) { return {true, json::value(code)}; }

  json::value generateArg(std::string_view workflow, std::string prompt = "a neon cat") const {
    return {{"workflow", parse(workflow)}, {"prompt", prompt}, {"priceCents", 0}, {"budgetCents", 0},
            {"external", false}, {"consent", true}, {"externalConsent", false}};
  }

  [[nodiscard]] std::vector<fs::path> mediaFiles() const {
    std::vector<fs::path> out;
    for (auto const& e : fs::directory_iterator(context.paths.media)) out.push_back(e.path());
    return out;
  }

  peldra::test::TempDir dir;
  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  commands::CommandTable table;
  server::RouterConfig routes;
  ComfyState state;
  ComfyStandin comfy;
};

TEST_F(Comfy, CheckReportsTheCountsAndQueuesNothing) {
  json::value const arg = {{"workflow", parse(R"({
    "1": {"class_type": "KlingTextToVideoNode", "inputs": {"prompt": "{{prompt}}"}},
    "2": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "WAN.safetensors"}},
    "3": {"class_type": "WanVideoSampler", "inputs": {}}
  })")}};
  EXPECT_EQ(run("comfyCheck", arg),
            (Answer{false, parse(R"({"external":1,"missing":1,"unavailable":1,"unlistedVideos":0,
                                  "paid":[{"node":"1","classType":"KlingTextToVideoNode","badge":"0.28"}]})")}));
  EXPECT_TRUE(comfy.seen("/prompt").empty());
  // The check takes the placeholder as its prompt, so a workflow must still have one.
  EXPECT_EQ(run("comfyCheck", json::value{{"workflow", parse(R"({"1":{"class_type":"SaveVideo"}})")}}),
            failure("COMFY_PROMPT"));
  EXPECT_EQ(run("comfyCheck", json::value{{"flow", parse(localWorkflow)}}), failure("COMFY_WORKFLOW"));
  EXPECT_EQ(run("comfyCheck", json::value("workflow")), failure("COMFY_WORKFLOW"));
}

TEST_F(Comfy, ObjectInfoAnswerRules) {
  struct Case {
    std::string body;
    int status;
    std::string expected;
  } const cases[] = {
      {std::string(objectInfo), 500, "COMFY_WORKFLOW"},
      {std::string(objectInfo), 204, "COMFY_WORKFLOW"},
      {"[]", 200, "COMFY_WORKFLOW"},
      {"{\"CLIPTextEncode\":", 200, "COMFY_FAILED"},
      // One byte over 8 MiB of valid JSON.
      {"{\"pad\":\"" + std::string(limits::answerBytes - 9, 'x') + "\"}", 200, "COMFY_LIMIT"},
  };
  for (auto const& c : cases) {
    comfy.objectInfo(c.body, c.status);
    EXPECT_EQ(run("comfyCheck", json::value{{"workflow", parse(localWorkflow)}}), failure(c.expected))
        << c.status << " " << c.body.substr(0, 40);
    EXPECT_EQ(run("generate", generateArg(localWorkflow)), failure(c.expected));
  }
  // Exactly 8 MiB is read.
  comfy.objectInfo("{\"pad\":\"" + std::string(limits::answerBytes - 10, 'x') + "\"}");
  EXPECT_EQ(run("comfyCheck", json::value{{"workflow", parse(localWorkflow)}}),
            (Answer{false, parse(R"({"external":0,"missing":3,"unavailable":0,"unlistedVideos":0,"paid":[]})")}));
  EXPECT_TRUE(comfy.seen("/prompt").empty());
}

TEST_F(Comfy, OfflineWhenNothingListens) {
  net::setResolveOverrides({{"127.0.0.1", 8188, {"127.0.0.1", peldra::test::closedPort()}}});
  EXPECT_EQ(run("comfyCheck", json::value{{"workflow", parse(localWorkflow)}}), failure("COMFY_OFFLINE"));
  EXPECT_EQ(run("generate", generateArg(localWorkflow)), failure("COMFY_OFFLINE"));
  EXPECT_EQ(run("output", json::value("job-1")), failure("COMFY_OFFLINE"));
}

TEST_F(Comfy, GeneratePostsThePreparedWorkflow) {
  auto const answer = run("generate", generateArg(localWorkflow, "  a \"neon\" cat "));
  EXPECT_EQ(answer, (Answer{false, json::value("job-1")}));
  auto const posts = comfy.seen("/prompt");
  ASSERT_EQ(posts.size(), 1u);
  auto prepared = parse(localWorkflow);
  prepared.at("6").at("inputs").at("text") = "a \"neon\" cat";
  EXPECT_EQ(posts[0].body, "{\"prompt\":" + util::toJson(prepared) + "}");
  // Nodes in the order of their ids.
  EXPECT_LT(posts[0].body.find("\"4\":"), posts[0].body.find("\"9\":"));
}

TEST_F(Comfy, SpendingConsent) {
  // Checked before anything else: nothing reaches ComfyUI.
  auto const with = [&](std::initializer_list<std::pair<std::string_view, json::value>> changes) {
    auto arg = generateArg(localWorkflow);
    for (auto const& [key, value] : changes) {
      if (value.is_null()) arg.as_object().erase(key);
      else arg.as_object()[key] = value;
    }
    return arg;
  };
  json::value const refused[] = {
      with({{"consent", false}}),
      with({{"consent", nullptr}}),
      with({{"consent", "true"}}),
      with({{"priceCents", 5}, {"budgetCents", 10}}),  // a price, but nothing external was declared
      with({{"priceCents", -1}}),
      with({{"budgetCents", 1.5}}),
      with({{"priceCents", 20}, {"budgetCents", 10}, {"external", true}, {"externalConsent", true}}),
      with({{"budgetCents", 100000001}}),
      with({{"external", true}, {"externalConsent", false}}),
      with({{"external", true}, {"externalConsent", nullptr}}),
      with({{"external", 1}}),
      json::value("generate"),
  };
  for (auto const& arg : refused) EXPECT_EQ(run("generate", arg), failure("COMFY_CONSENT")) << util::toJson(arg);
  EXPECT_TRUE(comfy.seen().empty());

  // A local workflow passes with price 0, a paid one needs both answers.
  EXPECT_EQ(run("generate", with({{"budgetCents", 100000000}})), (Answer{false, json::value("job-1")}));
  auto paid = generateArg(paidWorkflow);
  EXPECT_EQ(run("generate", paid), failure("COMFY_CONSENT"));
  EXPECT_EQ(comfy.seen("/prompt").size(), 1u);
  paid.as_object()["external"] = true;
  paid.as_object()["externalConsent"] = true;
  paid.as_object()["priceCents"] = 28;
  paid.as_object()["budgetCents"] = 28;
  EXPECT_EQ(run("generate", paid), (Answer{false, json::value("job-1")}));
  EXPECT_EQ(comfy.seen("/prompt").size(), 2u);
}

TEST_F(Comfy, GenerateRefusesMissingPartsAndBadAnswers) {
  EXPECT_EQ(run("generate",
                generateArg(R"({"1":{"class_type":"WanVideoSampler","inputs":{"text":"{{prompt}}"}}})")),
            failure("COMFY_WORKFLOW"));
  EXPECT_EQ(run("generate", generateArg(R"({"1":{"class_type":"CheckpointLoaderSimple",
                                             "inputs":{"ckpt_name":"other","t":"{{prompt}}"}}})")),
            failure("COMFY_WORKFLOW"));
  auto noPrompt = generateArg(localWorkflow);
  noPrompt.as_object()["prompt"] = 7;
  EXPECT_EQ(run("generate", noPrompt), failure("COMFY_PROMPT"));
  noPrompt.as_object().erase("workflow");
  EXPECT_EQ(run("generate", noPrompt), failure("COMFY_WORKFLOW"));
  EXPECT_TRUE(comfy.seen("/prompt").empty());

  struct Case {
    std::string body;
    int status;
    std::string expected;
  } const cases[] = {
      {R"({"error":{"type":"prompt_outputs_failed_validation","message":"Prompt outputs failed validation"},
          "node_errors":{"6":{"errors":[]}}})", 400, "COMFY_WORKFLOW"},
      {R"({"error":{"type":"invalid_prompt"},"node_errors":{}})", 200, "COMFY_WORKFLOW"},
      {R"({"prompt_id":"job-2","number":3,"node_errors":{},"error":null})", 200, "job-2"},
      {R"({"prompt_id":"job/2","number":3,"node_errors":{}})", 200, "COMFY_FAILED"},
      {R"({"prompt_id":"","number":3,"node_errors":{}})", 200, "COMFY_FAILED"},
      {R"({"prompt_id":12,"number":3,"node_errors":{}})", 200, "COMFY_FAILED"},
      {R"({"number":3})", 200, "COMFY_FAILED"},
      {R"(["job-2"])", 200, "COMFY_FAILED"},
      {"not json", 200, "COMFY_FAILED"},
  };
  for (auto const& c : cases) {
    comfy.promptAnswer(c.body, c.status);
    auto const expected = c.expected == "job-2" ? Answer{false, json::value("job-2")} : failure(c.expected);
    EXPECT_EQ(run("generate", generateArg(localWorkflow)), expected) << c.body;
  }
}

TEST_F(Comfy, OutputFollowsTheHistoryUntilTheVideoIsSaved) {
  std::string const id = "6f1c2a4e-93b1-4a57";
  comfy.history(id, {"{}", history(id, running, videoOutput("peldra_00001.mp4", "clips\\\\day1")),
                     history(id, done, videoOutput("peldra_00001.mp4", "clips\\\\day1"))});
  std::string const bytes = mp4(300'000);
  comfy.view("peldra_00001.mp4", {.bytes = bytes, .piece = 50'000, .pause = 5ms});

  EXPECT_EQ(run("output", json::value(id)), (Answer{false, nullptr}));  // not recorded yet
  EXPECT_EQ(run("output", json::value(id)), (Answer{false, nullptr}));  // still running, outputs or not
  EXPECT_TRUE(comfy.seen("/view").empty());
  auto const saved = run("output", json::value(id));
  ASSERT_FALSE(saved.failed) << saved;
  auto const& item = saved.value.as_object();
  std::string const file(item.at("id").as_string());
  EXPECT_TRUE(file.ends_with(".mp4") && util::isHyphenatedUuid(file.substr(0, 36))) << file;
  EXPECT_EQ(item.at("name"), json::value("ComfyUI-6f1c2a4e-93b.mp4"));
  EXPECT_EQ(item.at("size"), json::value(bytes.size()));
  EXPECT_EQ(item.at("kind"), json::value("video"));
  EXPECT_EQ(item.size(), 4u);
  EXPECT_EQ(peldra::test::readFile(context.paths.media / file), bytes);

  auto const views = comfy.seen("/view");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].query, (std::map<std::string, std::string>{
                                {"filename", "peldra_00001.mp4"}, {"subfolder", "clips/day1"}, {"type", "output"}}));

  // Polled again, saved again under a new name.
  auto const again = run("output", json::value(id));
  ASSERT_FALSE(again.failed) << again;
  EXPECT_NE(again.value.at("id"), item.at("id"));
  EXPECT_EQ(mediaFiles().size(), 2u);
}

TEST_F(Comfy, OutputPicksTheFirstQualifyingRecord) {
  struct Case {
    std::string status;
    std::string outputs;
    std::string expected;  // the file fetched, or the answer
  } const cases[] = {
      {std::string(done), videoOutput("a.mp4", "", "temp"), "COMFY_VIDEO"},
      {std::string(done), videoOutput("../x.mp4"), "COMFY_VIDEO"},
      {std::string(done), videoOutput("x.mp4", "a/../b"), "COMFY_VIDEO"},
      {std::string(done), videoOutput("x.mp4", "a//b"), "COMFY_VIDEO"},
      {std::string(done), videoOutput("c:x.mp4"), "COMFY_VIDEO"},
      {std::string(done), videoOutput("x\\u0085.mp4"), "COMFY_VIDEO"},
      {std::string(done), videoOutput("x.gif"), "COMFY_VIDEO"},
      {std::string(done), videoOutput("mp4"), "COMFY_VIDEO"},
      {std::string(done), "{}", "COMFY_VIDEO"},
      // Nothing usable, but not known to be finished either.
      {R"({"status_str":"running"})", videoOutput("x.gif"), "null"},
      {R"({"status_str":"success"})", "{}", "COMFY_VIDEO"},
      {"{}", "{}", "null"},
      // Node ids in key order, then videos, gifs, images; bad records skipped.
      {std::string(done),
       R"({"7":{"images":[{"filename":"late.mp4","subfolder":"","type":"output"}]},
           "12":{"images":[{"filename":"b.png","subfolder":"","type":"output"},
                           {"filename":"Final.MP4","subfolder":"","type":"output"}],
                 "gifs":[{"filename":"g.webm","subfolder":7,"type":"output"}],
                 "videos":[{"filename":"v.mp4","subfolder":"","type":"temp"}]}})",
       "g.webm"},
      {std::string(done), R"({"3":{"images":[{"filename":"Final.MP4","subfolder":"","type":"output"}]}})",
       "Final.MP4"},
      // Failures win over a present video.
      {R"({"status_str":"error","completed":false,"messages":[]})", videoOutput("x.mp4"), "COMFY_FAILED"},
      {R"({"status_str":"success","completed":true,"messages":[["execution_interrupted",{}]]})",
       videoOutput("x.mp4"), "COMFY_FAILED"},
      {R"({"completed":true,"messages":[["execution_start",{}],["execution_error",{"node_id":"3"}]]})",
       videoOutput("x.mp4"), "COMFY_FAILED"},
      {R"({"status_str":"interrupted"})", "{}", "COMFY_FAILED"},
  };
  comfy.view("g.webm", {.bytes = webm(100)});
  comfy.view("Final.MP4", {.bytes = mp4(100)});
  int n = 0;
  for (auto const& c : cases) {
    std::string const id = "job" + std::to_string(n++);
    comfy.history(id, {history(id, c.status, c.outputs)});
    auto const before = comfy.seen("/view").size();
    auto const answer = run("output", json::value(id));
    if (c.expected == "null") {
      EXPECT_EQ(answer, (Answer{false, nullptr})) << c.outputs;
    } else if (c.expected.starts_with("COMFY_")) {
      EXPECT_EQ(answer, failure(c.expected)) << c.status << " " << c.outputs;
    } else {
      ASSERT_FALSE(answer.failed) << answer << " " << c.outputs;
      auto const views = comfy.seen("/view");
      ASSERT_EQ(views.size(), before + 1);
      EXPECT_EQ(views.back().query.at("filename"), c.expected);
      auto const ext = c.expected.ends_with("webm") ? ".webm" : ".mp4";
      EXPECT_TRUE(std::string(answer.value.at("id").as_string()).ends_with(ext)) << answer;
      EXPECT_EQ(answer.value.at("name"), json::value("ComfyUI-" + id + ext));
    }
    if (c.expected.starts_with("COMFY_") || c.expected == "null") {
      EXPECT_EQ(comfy.seen("/view").size(), before);
    }
  }
}

TEST_F(Comfy, HistoryAnswerRules) {
  struct Case {
    std::string body;
    int status;
    std::string expected;
  } const cases[] = {
      {"{}", 500, "COMFY_FAILED"},
      {"{}", 404, "COMFY_FAILED"},
      {"[]", 200, "COMFY_FAILED"},
      {R"({"job":[]})", 200, "COMFY_FAILED"},
      {R"({"job":{"status":)", 200, "COMFY_FAILED"},
      {"{\"job\":\"" + std::string(limits::answerBytes, 'x') + "\"}", 200, "COMFY_LIMIT"},
  };
  for (auto const& c : cases) {
    comfy.history("job", {c.body}, c.status);
    EXPECT_EQ(run("output", json::value("job")), failure(c.expected)) << c.status << " " << c.body.substr(0, 30);
  }
  for (auto const& bad : {json::value("job/../x"), json::value(""), json::value(std::string(97, 'a')),
                          json::value(5), json::value(nullptr)})
    EXPECT_EQ(run("output", bad), failure("COMFY_FAILED")) << util::toJson(bad);
  EXPECT_EQ(comfy.seen("/history/").size(), std::size(cases));
}

TEST_F(Comfy, DownloadFailuresLeaveNoFile) {
  constexpr std::uint64_t limit = 300'000;
  struct Case {
    std::string name;
    ViewBody body;
    std::string expected;
  } const cases[] = {
      {"refused.mp4", {.status = 404, .bytes = "{}"}, "COMFY_VIDEO"},
      {"brand.mp4", {.bytes = mp4(5000, "3gp4")}, "COMFY_VIDEO"},
      {"short.mp4", {.bytes = mp4(23)}, "COMFY_VIDEO"},
      {"mkv.webm", {.bytes = std::string("\x1A\x45\xDF\xA3") + "matroska" + std::string(100, 'm')}, "COMFY_VIDEO"},
      {"png.mp4", {.bytes = "\x89PNG\r\n\x1a\n" + std::string(100, 'p')}, "COMFY_VIDEO"},
      {"empty.webm", {.bytes = ""}, "COMFY_VIDEO"},
      // Cut short inside the head, and after it, with the length announced.
      {"cut-head.mp4", {.bytes = mp4(5000), .cutAfter = 500}, "COMFY_VIDEO"},
      {"cut-body.mp4", {.bytes = mp4(200'000), .cutAfter = 150'000}, "COMFY_VIDEO"},
      {"cut-chunked.mp4", {.bytes = mp4(200'000), .chunked = true, .cutAfter = 150'000}, "COMFY_VIDEO"},
      // Announced above the ceiling: refused before a file exists.
      {"announced.mp4", {.bytes = mp4(1000), .announced = limit + 1}, "COMFY_LIMIT"},
      // Counted above the ceiling.
      {"over.mp4", {.bytes = mp4(limit + 1), .chunked = true}, "COMFY_LIMIT"},
      {"endless.mp4", {.bytes = mp4(70'000), .endless = true}, "COMFY_LIMIT"},
  };
  int n = 0;
  for (auto const& c : cases) {
    std::string const id = "dl" + std::to_string(n++);
    comfy.history(id, {history(id, done, videoOutput(c.name))});
    comfy.view(c.name, c.body);
    auto const answer = output(json::value(id), context.paths.media, limit);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.expected) << c.name;
    EXPECT_TRUE(mediaFiles().empty()) << c.name;
  }

  // Exactly at the ceiling is fine, with or without a length.
  for (bool chunked : {false, true}) {
    std::string const id = chunked ? "at-chunked" : "at";
    comfy.history(id, {history(id, done, videoOutput(id + ".webm"))});
    comfy.view(id + ".webm", {.bytes = webm(limit), .chunked = chunked});
    auto const answer = output(json::value(id), context.paths.media, limit);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("size"), json::value(limit));
  }
  EXPECT_EQ(mediaFiles().size(), 2u);
}

// A ComfyUI that hangs holds no command past its request's deadline: no
// answer at all is a transport failure, a body that stops midway a failed
// read, and a download that stops leaves no file behind.
TEST_F(Comfy, AHungComfyUiEndsAtTheDeadline) {
  state.deadlines = {.connect = 300ms, .objectInfo = 400ms, .prompt = 400ms, .history = 400ms, .view = 400ms};
  comfy.history("job-1", {history("job-1", done, videoOutput("clip.mp4"))});
  comfy.view("clip.mp4", {.bytes = mp4(4096)});
  struct Case {
    std::string path;
    std::optional<std::size_t> after;  // body bytes sent before it hangs; nullopt: no answer at all
    std::string command;
    json::value arg;
    std::string expected;
  } const cases[] = {
      {"/object_info", std::nullopt, "comfyCheck", {{"workflow", parse(localWorkflow)}}, "COMFY_OFFLINE"},
      {"/object_info", 10, "comfyCheck", {{"workflow", parse(localWorkflow)}}, "COMFY_FAILED"},
      {"/prompt", std::nullopt, "generate", generateArg(localWorkflow), "COMFY_OFFLINE"},
      {"/prompt", 5, "generate", generateArg(localWorkflow), "COMFY_FAILED"},
      {"/history/", std::nullopt, "output", "job-1", "COMFY_OFFLINE"},
      {"/history/", 5, "output", "job-1", "COMFY_FAILED"},
      {"/view", std::nullopt, "output", "job-1", "COMFY_OFFLINE"},
      {"/view", 2048, "output", "job-1", "COMFY_VIDEO"},
  };
  for (auto const& c : cases) {
    std::string const label = c.path + " after " + (c.after ? std::to_string(*c.after) : "-");
    comfy.stall(c.path, c.after);
    auto answer = std::async(std::launch::async, [&] { return run(c.command, c.arg); });
    // Far past the deadline: a command that hangs is the fault.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << label;
    EXPECT_EQ(answer.get(), failure(c.expected)) << label;
    EXPECT_TRUE(mediaFiles().empty()) << label;
    comfy.unstall(c.path);
  }
  // The same requests answered in time go through.
  EXPECT_FALSE(run("output", json::value("job-1")).failed);
}

// 500 MiB through loopback onto the disk, once at the ceiling and once a
// byte over it (about a second each here).
TEST_F(Comfy, TheRealCeiling) {
  constexpr std::size_t piece = 65'536;
  static_assert(limits::videoBytes % piece == 0);
  std::size_t const pieces = limits::videoBytes / piece;
  comfy.history("at", {history("at", done, videoOutput("at.mp4"))});
  comfy.view("at.mp4", {.bytes = mp4(piece), .repeat = pieces});
  auto const at = run("output", json::value("at"));
  ASSERT_FALSE(at.failed) << at;
  EXPECT_EQ(at.value.at("size"), json::value(limits::videoBytes));
  EXPECT_EQ(fs::file_size(context.paths.media / std::string(at.value.at("id").as_string())), limits::videoBytes);
  fs::remove(context.paths.media / std::string(at.value.at("id").as_string()));

  comfy.history("over", {history("over", done, videoOutput("over.mp4"))});
  comfy.view("over.mp4", {.bytes = mp4(piece), .chunked = true, .repeat = pieces, .tail = "x"});
  EXPECT_EQ(run("output", json::value("over")), failure("COMFY_LIMIT"));
  EXPECT_TRUE(mediaFiles().empty());
}

TEST_F(Comfy, TheRealCeilingAndAMissingMediaFolder) {
  comfy.history("big", {history("big", done, videoOutput("big.mp4"))});
  comfy.view("big.mp4", {.bytes = mp4(1000), .announced = limits::videoBytes + 1});
  EXPECT_EQ(run("output", json::value("big")), failure("COMFY_LIMIT"));
  EXPECT_TRUE(mediaFiles().empty());

  fs::remove_all(context.paths.media);
  comfy.view("big.mp4", {.bytes = mp4(1000)});
  EXPECT_EQ(run("output", json::value("big")), failure("COMFY_SAVE"));
}

}  // namespace
}  // namespace peldra::comfy
