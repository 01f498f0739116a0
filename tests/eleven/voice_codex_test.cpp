// Spoken alerts through the Codex app, end to end: the real commands and the
// speech/ route, the stand-in `codex` app-server first on PATH and a loopback
// HTTPS stand-in for the ElevenLabs user-content host.
#include <array>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "codex_standin.h"
#include "voice_fixture.h"

namespace peldra::eleven::test {
namespace {

namespace fs = std::filesystem;
using peldra::test::CodexStandIn;
using peldra::test::processGone;
using peldra::test::Reply;

std::string const contentHost(net::hosts::elevenUserContent);

json::object voicesOf(std::vector<std::pair<std::string, std::string>> const& voices) {
  return json::object{{"voices", voicesJson(voices)}};
}

json::object const twoLanguages{
    {"voices", json::object{{"ro", voicesOf({{"ro1", "Ana"}})}, {"ru", voicesOf({{"ru1", "Иван"}})}}}};

// Threads of this process with that name.
int threadsNamed(std::string_view name) {
  int n = 0;
  for (auto const& task : fs::directory_iterator("/proc/self/task"))
    if (peldra::test::readFile(task.path() / "comm") == std::string(name) + "\n") ++n;
  return n;
}

std::uint64_t count(json::value const& v) { return v.to_number<std::uint64_t>(); }

// Checks `ready` until it holds or 10 s pass.
bool eventually(std::function<bool()> const& ready) {
  auto const until = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class VoiceCodexTest : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    if (HasFatalFailure()) return;
    standIn.emplace(dir / "codex");
    standIn->scenario(twoLanguages);
    // As a PC with the app: `codex` is found on PATH, run from the program's folder.
    state->settings.codexExecutable.clear();
    fs::create_directories(state->settings.programFolder);

    peldra::test::ServerOptions o;
    o.tls = ca.issue({contentHost});
    o.http = [this](peldra::test::SeenRequest const&) {
      std::unique_lock lock(mutex);
      ++downloads;
      arrived.notify_all();
      arrived.wait(lock, [&] { return !held; });
      Reply r = Reply::code(downloadStatus, audio);
      r.headers.emplace_back("Content-Type", "audio/mpeg");
      return r;
    };
    content = std::make_unique<peldra::test::TestServer>(std::move(o));
    ASSERT_TRUE(net::setResolveOverrides(api->resolveEntry() + "," + content->resolveEntry(contentHost)));
  }
  void TearDown() override {
    release();
    content.reset();
    VoiceTest::TearDown();
  }

  Answer connectCodex(json::value consent = true) const {
    json::object o{{"via", "codex"}, {"limit", 1000}};
    if (!consent.is_null()) o["consent"] = consent;
    return run("elevenConnect", o);
  }
  Answer speakRo(std::string_view uid, std::string_view text = "Mulțumesc, Ana!") const {
    return speak(uid, text, "ro1");
  }
  // Downloads wait until released.
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    arrived.notify_all();
  }
  void answerDownloads(int status, std::optional<std::string> body = std::nullopt) {
    std::lock_guard lock(mutex);
    downloadStatus = status;
    if (body) audio = std::move(*body);
  }
  int downloadCount() {
    std::lock_guard lock(mutex);
    return downloads;
  }
  void awaitDownload(int count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return downloads >= count; }));
  }
  // Tool calls of that name the stand-in has received so far.
  std::size_t toolCalls(std::string_view tool) const {
    std::size_t n = 0;
    for (auto const& e : standIn->log())
      if (auto line = util::stringField(e, "line"); line && line->find(tool) != std::string_view::npos) ++n;
    return n;
  }
  double credits() const { return run("elevenStatus", nullptr).value.at("credits").to_number<double>(); }

  std::optional<CodexStandIn> standIn;
  std::unique_ptr<peldra::test::TestServer> content;
  std::string audio = fakeMp3(20'000, 'c');
  std::mutex mutex;
  std::condition_variable arrived;
  int downloads = 0;  // under mutex
  bool held = false;
  int downloadStatus = 200;
};

TEST_F(VoiceCodexTest, ConnectThroughCodexNeedsConsent) {
  // Without consent the request is a direct connect, and it has no key.
  for (json::value consent : {json::value(nullptr), json::value(false), json::value("true")}) {
    auto a = connectCodex(consent);
    EXPECT_EQ(a.error(), status::ELEVEN_AUTH) << util::toJson(consent);
  }
  EXPECT_TRUE(standIn->starts().empty());

  auto a = connectCodex();
  ASSERT_FALSE(a.failed) << a;
  auto reply = a.value.as_object();
  EXPECT_EQ(reply.at("credits").to_number<double>(), 0);
  reply.erase("credits");
  auto expected = parse(R"({"connected":true,"voices":[{"id":"ro1","name":"RO · Ana"},)"
                        R"({"id":"ru1","name":"RU · Иван"}],"used":0,"limit":1000,"via":"codex"})");
  EXPECT_EQ(util::toJson(reply), util::toJson(expected));
  EXPECT_EQ(util::stringField(standIn->starts().front(), "cwd"), state->settings.programFolder.string());

  auto status = run("elevenStatus", nullptr).value.as_object();
  EXPECT_EQ(util::stringField(status, "via"), "codex");
  EXPECT_EQ(status.at("voices"), expected.at("voices"));
  // A second connect needs a close first; the running app-server stays.
  EXPECT_EQ(connectCodex().error(), status::ELEVEN_ERROR);
  EXPECT_EQ(standIn->starts().size(), 1u);
  EXPECT_FALSE(processGone(standIn->pid()));
}

// Credits add up across speeches, also for one whose download then fails; the
// speech id serves the whole MP3 with ranges.
TEST_F(VoiceCodexTest, SpeechesAddUpCreditsAndServeTheirMp3) {
  ASSERT_FALSE(connectCodex().failed);
  auto first = speakRo("gift:1", "Mulțumesc, Ana!");
  ASSERT_FALSE(first.failed) << first;
  EXPECT_EQ(first.value.at("credits").to_number<double>(), 12.5);
  EXPECT_EQ(count(first.value.at("used")), 15u);

  standIn->scenario({{"voices", twoLanguages.at("voices")}, {"generation", {{"price", {{"credits", 7}}}}}});
  auto second = speakRo("gift:2", "Bun venit");
  ASSERT_FALSE(second.failed) << second;
  EXPECT_EQ(second.value.at("credits").to_number<double>(), 19.5);
  EXPECT_EQ(count(second.value.at("used")), 24u);

  std::string const id(first.value.at("id").as_string());
  auto whole = fetch(id);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(whole->body, audio);
  auto part = fetch(id, "bytes=10-19");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, audio.substr(10, 10));
  EXPECT_EQ(part->header("Content-Range"), "bytes 10-19/20000");

  // Generated (and paid for) but not downloaded: the credits still count.
  answerDownloads(500);
  EXPECT_EQ(speakRo("gift:3", "La mulți ani").error(), status::ELEVEN_ERROR);
  EXPECT_EQ(credits(), 26.5);
  auto status = run("elevenStatus", nullptr).value;
  EXPECT_EQ(count(status.at("used")), 36u);
  // The uid was spent with it.
  answerDownloads(200);
  EXPECT_EQ(speakRo("gift:3", "La mulți ani").error(), status::ELEVEN_ERROR);
  EXPECT_EQ(credits(), 26.5);
}

TEST_F(VoiceCodexTest, OneSpeechAtATimeThroughCodex) {
  ASSERT_FALSE(connectCodex().failed);
  hold();
  auto first = std::async(std::launch::async, [this] { return speakRo("gift:1"); });
  awaitDownload(1);
  EXPECT_EQ(speakRo("gift:2", "Altcineva").error(), status::ELEVEN_ERROR);
  release();
  auto a = first.get();
  ASSERT_FALSE(a.failed) << a;
  // Refused, so neither counted nor spent: it may come again.
  EXPECT_EQ(count(a.value.at("used")), 15u);
  EXPECT_FALSE(speakRo("gift:2", "Altcineva").failed);
  EXPECT_EQ(toolCalls("creative_generate_speech"), 2u);
}

// elevenClose while a speech waits for the app-server, waits between its
// polls or downloads its audio: the app-server ends at once and the speech
// answers ELEVEN_AUTH.
TEST_F(VoiceCodexTest, CloseDuringACodexSpeechEndsTheAppServer) {
  enum class Stage { pollingTheAppServer, betweenPolls, downloading };
  for (auto stage : {Stage::pollingTheAppServer, Stage::betweenPolls, Stage::downloading}) {
    SCOPED_TRACE((std::array{"polling", "between polls", "downloading"}[static_cast<int>(stage)]));
    json::object s = twoLanguages;
    if (stage == Stage::pollingTheAppServer) s["silent_at"] = "tool:creative_get_flow_run_status";
    // Just inside the 15 s a speech is given.
    if (stage == Stage::betweenPolls)
      s["generate"] = {{"session_ids", {"session-1"}}, {"flow_id", "flow-1"}, {"poll_after_seconds", 14}};
    standIn->scenario(s);
    ASSERT_FALSE(connectCodex().failed);
    int const child = standIn->pid();
    if (stage == Stage::downloading) hold();
    std::size_t const polls = toolCalls("creative_get_flow_run_status");
    std::size_t const generations = toolCalls("creative_generate_speech");
    auto speech = std::async(std::launch::async, [this] { return speakRo("gift:1"); });
    if (stage == Stage::downloading) awaitDownload(downloadCount() + 1);
    else if (stage == Stage::betweenPolls)
      ASSERT_TRUE(eventually([&] { return toolCalls("creative_generate_speech") > generations; }));
    else ASSERT_TRUE(eventually([&] { return toolCalls("creative_get_flow_run_status") > polls; }));

    auto closed = run("elevenClose", nullptr);
    EXPECT_EQ(closed.value.at("connected"), false);
    EXPECT_TRUE(processGone(child));
    release();
    // Well before the 15 s the app-server would be given.
    ASSERT_EQ(speech.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(speech.get().error(), status::ELEVEN_AUTH);
    EXPECT_EQ(threadsNamed("eleven-plugin"), 0);
    auto status = run("elevenStatus", nullptr).value.as_object();
    EXPECT_EQ(status.at("connected"), false);
    EXPECT_FALSE(status.contains("via"));
  }
}

// A close while the app-server is still being asked for its voices ends it
// there and then: the connect answers long before its 40 s are up.
TEST_F(VoiceCodexTest, CloseDuringACodexConnectEndsTheAppServer) {
  json::object s = twoLanguages;
  s["silent_at"] = "tool:creative_list_voices";
  standIn->scenario(s);
  auto connect = std::async(std::launch::async, [this] { return connectCodex(); });
  ASSERT_TRUE(eventually([&] { return toolCalls("creative_list_voices") > 0; }));
  int const child = standIn->pid();

  EXPECT_EQ(run("elevenClose", nullptr).value.at("connected"), false);
  ASSERT_EQ(connect.wait_for(10s), std::future_status::ready);
  auto const answer = connect.get();
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.error(), status::ELEVEN_AUTH);
  EXPECT_TRUE(eventually([&] { return processGone(child); }));
  EXPECT_EQ(threadsNamed("eleven-plugin"), 0);
  EXPECT_EQ(run("elevenStatus", nullptr).value.at("connected"), false);

  // The next connect starts afresh.
  standIn->scenario(twoLanguages);
  EXPECT_FALSE(connectCodex().failed);
}

// What goes wrong in the app-server or with its generation answers its code,
// and a failed connect leaves no app-server behind.
TEST_F(VoiceCodexTest, CodexFailuresAnswerTheirCodes) {
  struct Case {
    char const* name;
    json::object scenario;  // merged into the two voice lists
    bool atConnect;
    std::string_view code;
  };
  std::vector<Case> const cases{
      {"not signed in", {{"auth", "none"}}, true, status::ELEVEN_CODEX},
      {"no voices", {{"voices", json::object{}}}, true, status::ELEVEN_VOICE},
      {"thread refused", {{"errors", json::array{"thread/start"}}}, true, status::ELEVEN_CODEX},
      {"generation refused", {{"errors", json::array{"tool:creative_generate_speech"}}}, false, status::ELEVEN_CODEX},
      {"app-server exits", {{"exit_at", "tool:creative_generate_speech"}}, false, status::ELEVEN_CODEX},
      {"generation failed",
       {{"polls", json::array{json::object{{"has_failures", true}, {"all_completed", true}}}}},
       false,
       status::ELEVEN_ERROR},
      {"another host's audio", {{"content_url", "https://other.example.com/a.mp3"}}, false, status::ELEVEN_AUTH},
      {"another prompt", {{"generation", {{"prompt", "something else"}}}}, false, status::ELEVEN_ERROR},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    json::object s = twoLanguages;
    for (auto const& [k, v] : c.scenario) s[k] = v;
    standIn->scenario(s);
    auto connected = connectCodex();
    if (c.atConnect) {
      EXPECT_EQ(connected.error(), c.code);
      EXPECT_TRUE(processGone(standIn->pid()));
      EXPECT_EQ(run("elevenStatus", nullptr).value.at("connected"), false);
      continue;
    }
    ASSERT_FALSE(connected.failed) << connected;
    EXPECT_EQ(speakRo("gift:1").error(), c.code);
    int const child = standIn->pid();
    (void)run("elevenClose", nullptr);
    EXPECT_TRUE(processGone(child));
  }
  // A download that is not MP3.
  standIn->scenario(twoLanguages);
  answerDownloads(200, "<html>not audio</html>");
  ASSERT_FALSE(connectCodex().failed);
  EXPECT_EQ(speakRo("gift:1").error(), status::ELEVEN_ERROR);
}

}  // namespace
}  // namespace peldra::eleven::test
