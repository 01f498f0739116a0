// The Codex creative bridge against a stand-in `codex` app-server (a Python
// script of ours, first on PATH) and a loopback HTTPS stand-in for the
// ElevenLabs user-content host.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "codex_standin.h"
#include "eleven/codex.h"
#include "test_support.h"
#include "tls_fixture.h"
#include "util/fields.h"

namespace peldra::eleven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peldra::test::Reply;
using peldra::test::SeenRequest;

std::string const contentHost(net::hosts::elevenUserContent);
std::string const clipUrl = "https://" + contentHost + "/audio/clip.mp3";
std::string const mp3 = "ID3\x04\x00 spoken alert";

json::value parsed(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

using test::processGone;

// Threads of this process with that name.
int threadsNamed(std::string_view name) {
  int n = 0;
  for (auto const& task : fs::directory_iterator("/proc/self/task")) {
    auto comm = test::readFile(task.path() / "comm");
    if (comm == std::string(name) + "\n") ++n;
  }
  return n;
}

class CodexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "work");
    standIn.emplace(dir.path());
    codex = standIn->executable;

    ca.writeCertFile(dir / "ca.pem");
    trust_.emplace("SSL_CERT_FILE", (dir / "ca.pem").string());
    test::ServerOptions o;
    o.tls = ca.issue({contentHost, "other.example.com"});
    o.http = [this](SeenRequest const& r) {
      std::lock_guard lock(mutex_);
      return answer_ ? answer_(r) : Reply::code(404);
    };
    server_ = std::make_unique<test::TestServer>(std::move(o));
    ASSERT_TRUE(net::setResolveOverrides(server_->resolveEntry(contentHost) + "," +
                                         server_->resolveEntry("other.example.com")));
    serveAudio(mp3);
    // As the voice client is set up: HTTPS only, no redirects, 4 s.
    net::HttpClientOptions options;
    options.timeout = 4s;
    options.connectTimeout = 4s;
    options.httpsOnly = true;
    auto c = net::HttpClient::create(options);
    ASSERT_TRUE(c) << c.error();
    http.emplace(std::move(*c));
  }
  void TearDown() override {
    server_.reset();
    net::setResolveOverrides(std::vector<net::ResolveOverride>{});
  }

  void scenario(json::object const& s) const { standIn->scenario(s); }
  void serveAudio(std::string body, std::string type = "audio/mpeg") {
    reply([body, type](SeenRequest const&) {
      Reply r = Reply::code(200, body);
      if (!type.empty()) r.headers.emplace_back("Content-Type", type);
      return r;
    });
  }
  void reply(std::function<Reply(SeenRequest const&)> f) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(f);
  }
  [[nodiscard]] std::vector<SeenRequest> downloads() const { return server_->requests(); }

  CodexSettings settings() const {
    CodexSettings s;
    s.workingFolder = dir / "work";
    return s;
  }

  std::vector<json::object> log() const { return standIn->log(); }
  // The lines our side wrote, parsed, with the stand-in's time of arrival.
  std::vector<std::pair<json::value, double>> received() const {
    std::vector<std::pair<json::value, double>> out;
    for (auto const& e : log())
      if (auto line = util::stringField(e, "line")) out.emplace_back(parsed(*line), e.at("t").to_number<double>());
    return out;
  }
  // The tool calls received, by tool name, with their arrival times.
  std::vector<std::pair<json::object, double>> toolCalls(std::string_view tool) const {
    std::vector<std::pair<json::object, double>> out;
    for (auto const& [line, t] : received()) {
      auto const* name = util::member(util::member(&line, "params"), "tool");
      if (name && name->is_string() && name->get_string() == tool) out.emplace_back(line.get_object(), t);
    }
    return out;
  }
  json::object started() const {
    auto all = standIn->starts();
    if (!all.empty()) return all.front();
    ADD_FAILURE() << "the stand-in never started";
    return {};
  }
  int pid() const { return static_cast<int>(started().at("pid").to_number<std::int64_t>()); }

  CodexConnection connected(CodexSettings const& s) {
    auto c = connectCodex(s);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? std::move(*c) : CodexConnection{};
  }

  test::TempDir dir;
  std::optional<test::CodexStandIn> standIn;
  fs::path codex;
  std::optional<net::HttpClient> http;
  test::TestCa ca;

 private:
  std::optional<test::ScopedEnv> trust_;
  std::unique_ptr<test::TestServer> server_;
  std::mutex mutex_;
  std::function<Reply(SeenRequest const&)> answer_;
};

// One HTTPS connection answered with a head and part of its body, then
// nothing more until the server is dropped: a download that stalls midway.
class StallingServer {
 public:
  explicit StallingServer(test::TestCa::Leaf const& leaf) {
    namespace asio = boost::asio;
    tls_.use_certificate_chain(asio::buffer(leaf.certPem));
    tls_.use_private_key(asio::buffer(leaf.keyPem), asio::ssl::context::pem);
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      asio::ssl::stream<asio::ip::tcp::socket> stream(io_, tls_);
      acceptor_.accept(stream.lowest_layer(), ec);
      if (!ec) stream.handshake(asio::ssl::stream_base::server, ec);
      asio::streambuf head;
      if (!ec) asio::read_until(stream, head, "\r\n\r\n", ec);
      std::string const reply = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 1000\r\n\r\nID3 part";
      if (!ec) asio::write(stream, asio::buffer(reply), ec);
      std::unique_lock lock(mutex_);
      stopping_.wait(lock, [&] { return stop_; });
    });
  }
  ~StallingServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopping_.notify_all();
    // Wakes an accept still waiting, when nobody came.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket knock(io_);
    knock.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
  }
  [[nodiscard]] std::string resolveEntry(std::string_view host) const {
    return std::string(host) + ":443=127.0.0.1:" + std::to_string(port_);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::thread thread_;
};

json::object voicesOf(std::initializer_list<std::pair<char const*, char const*>> voices) {
  json::array list;
  for (auto const& [id, name] : voices) list.push_back(json::object{{"voice_id", id}, {"name", name}});
  return json::object{{"voices", list}};
}

std::vector<std::pair<std::string, std::string>> pairs(std::vector<CodexVoice> const& voices) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto const& v : voices) out.emplace_back(v.id, v.name);
  return out;
}

// ---- Connect ----------------------------------------------------------------------

// The whole opening conversation, through notifications, stray lines, a flood
// larger than the line channel, and a request of the app-server's own that
// arrives while a tool call is pending.
TEST_F(CodexTest, ConnectSpeaksTheAppServersJsonLines) {
  scenario({{"noise", true},
            {"flood", 60},
            {"ask_at", "tool:creative_list_voices"},
            {"voices", json::object{{"ro", voicesOf({{"ro1", "Ana"}})}, {"ru", voicesOf({{"ru1", "Olga"}})}}}});
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  EXPECT_EQ(pairs(c.voices),
            (std::vector<std::pair<std::string, std::string>>{{"ro1", "RO · Ana"}, {"ru1", "RU · Olga"}}));

  auto const start = started();
  EXPECT_EQ(util::toJson(start.at("argv")), R"(["app-server","--listen","stdio://"])");
  EXPECT_EQ(start.at("cwd").as_string(), fs::canonical(dir / "work").string());
  EXPECT_EQ(start.at("stderr").as_string(), "/dev/null");

  std::string const work = (dir / "work").string();
  std::string const context = R"("context":"PELDRA Studio. Speech for a TikTok LIVE alert or private voice preview.")";
  std::vector<std::string> const expected = {
      R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
      R"("clientInfo":{"name":"peldra_studio","title":"PELDRA Studio","version":"0.5.2"}}})",
      R"({"method":"initialized"})",
      R"({"id":2,"method":"thread/start","params":{"cwd":")" + work + R"(","ephemeral":true}})",
      R"({"id":3,"method":"mcpServerStatus/list","params":{"detail":"toolsAndAuthOnly",)"
      R"("serverName":"elevenlabs","threadId":"thread-1"}})",
      R"({"id":4,"method":"mcpServer/tool/call","params":{"arguments":{)" + context +
          R"(,"languages":["ro"],"page_size":25},"server":"elevenlabs","threadId":"thread-1",)"
          R"("tool":"creative_list_voices"}})",
      R"({"error":{"code":-32601,"message":"No interactive requests"},"id":"ask-1"})",
      R"({"id":5,"method":"mcpServer/tool/call","params":{"arguments":{)" + context +
          R"(,"languages":["ru"],"page_size":25},"server":"elevenlabs","threadId":"thread-1",)"
          R"("tool":"creative_list_voices"}})",
      R"({"error":{"code":-32601,"message":"No interactive requests"},"id":"ask-1"})",
  };
  std::vector<std::string> seen;
  for (auto const& [line, t] : received()) seen.push_back(util::toJson(line));
  EXPECT_EQ(seen, expected);

  // Ending the bridge ends the app-server (and reaps it) and its reader thread.
  int const child = pid();
  EXPECT_FALSE(processGone(child));
  EXPECT_EQ(threadsNamed("eleven-plugin"), 1);
  c.bridge.reset();
  EXPECT_TRUE(processGone(child));
  EXPECT_EQ(threadsNamed("eleven-plugin"), 0);
}

TEST_F(CodexTest, VoicesAreCheckedNamedByLanguageAndKeptOnce) {
  std::string const longName(70, 'n');
  std::string const cyrillic = "Ю" + std::string(69, 'z');  // 65 characters kept, not 65 bytes
  scenario(
      {{"voices",
        json::object{{"ro", voicesOf({{"shared", "  Ioana  "},
                                      {"bad id!", "Skipped"},
                                      {"", "Empty id"},
                                      {"spaces", "   "},
                                      {"ctl", "Tab\there"},
                                      {"c1", "Next\u0085line"},
                                      {"long", longName.c_str()},
                                      {std::string(65, 'i').c_str(), "Id too long"}})},
                     {"ru", json::object{{"voices", json::array{json::object{{"voice_id", "shared"}, {"name", "Ioana"}},
                                                                json::object{{"voice_id", 7}, {"name", "Number id"}},
                                                                json::object{{"voice_id", "noname"}}, "not an object",
                                                                json::object{{"voice_id", "cyr"}, {"name", cyrillic}},
                                                                json::object{{"voice_id", std::string(64, 'i')},
                                                                             {"name", "Longest id"}}}}}}}}});
  auto c = connected(settings());
  EXPECT_EQ(pairs(c.voices),
            (std::vector<std::pair<std::string, std::string>>{{"shared", "RO · Ioana"},
                                                              {"long", "RO · " + std::string(65, 'n')},
                                                              {"cyr", "RU · Ю" + std::string(64, 'z')},
                                                              {std::string(64, 'i'), "RU · Longest id"}}));
}

TEST_F(CodexTest, ConnectRefusalsEndTheAppServer) {
  json::array const twoTools{"creative_list_voices", "creative_generate_speech"};
  json::object const threeTools{{"creative_list_voices", json::object{}},
                                {"creative_generate_speech", json::object{}},
                                {"creative_get_flow_run_status", nullptr}};
  struct Case {
    std::string_view name;
    json::object scenario;
    std::string_view code;
  };
  Case const cases[] = {
      {"signed in with a bearer token", {{"auth", "bearerToken"}}, status::ELEVEN_CODEX},
      {"a tool missing", {{"tools", twoTools}}, status::ELEVEN_CODEX},
      {"a tool entry null",
       {{"results", json::object{{"mcpServerStatus/list",
                                  json::object{{"data", json::array{json::object{{"name", "elevenlabs"},
                                                                                 {"authStatus", "oAuth"},
                                                                                 {"tools", threeTools}}}}}}}}},
       status::ELEVEN_CODEX},
      {"no elevenlabs server",
       {{"results", json::object{{"mcpServerStatus/list", json::object{{"data", json::array{}}}}}}},
       status::ELEVEN_CODEX},
      {"thread id not a string",
       {{"results", json::object{{"thread/start", json::object{{"thread", json::object{{"id", 5}}}}}}}},
       status::ELEVEN_CODEX},
      {"error response", {{"errors", json::array{"thread/start"}}}, status::ELEVEN_CODEX},
      {"app-server gone", {{"exit_at", "initialize"}}, status::ELEVEN_CODEX},
      {"a line over 4 MiB", {{"huge_at", "initialize"}}, status::ELEVEN_CODEX},
      {"voices not an array",
       {{"voices", json::object{{"ro", voicesOf({{"a", "A"}})}, {"ru", json::object{{"voices", "none"}}}}}},
       status::ELEVEN_VOICE},
      {"tool refused",
       {{"results", json::object{{"tool:creative_list_voices",
                                  json::object{{"isError", true}, {"structuredContent", json::object{}}}}}}},
       status::ELEVEN_ERROR},
      {"no structured content",
       {{"results", json::object{{"tool:creative_list_voices", json::object{{"content", json::array{}}}}}}},
       status::ELEVEN_ERROR},
  };
  for (auto const& [name, s, code] : cases) {
    SCOPED_TRACE(name);
    fs::remove(dir / "log.jsonl");
    scenario(s);
    auto c = connectCodex(settings());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), code);
    EXPECT_TRUE(processGone(pid()));
  }
}

TEST_F(CodexTest, ConnectDeadlineCoversEveryStep) {
  scenario({{"silent_at", "mcpServerStatus/list"}});
  auto s = settings();
  s.connectDeadline = 1500ms;
  auto const begun = std::chrono::steady_clock::now();
  auto c = connectCodex(s);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), status::ELEVEN_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1500ms);
  EXPECT_TRUE(processGone(pid()));
}

TEST_F(CodexTest, FindsTheAppOnPathOrWhereTold) {
  test::ScopedEnv noCodex("PATH", "/usr/bin:/bin");
  auto missing = connectCodex(settings());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), status::ELEVEN_CODEX);

  auto told = settings();
  told.executable = dir / "bin" / "absent";
  auto absent = connectCodex(told);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), status::ELEVEN_CODEX);

  told.executable = codex;
  EXPECT_TRUE(connectCodex(told));

  // On PATH, a `codex` that cannot run (not executable, a folder) is passed
  // over for the next one.
  fs::create_directories(dir / "plain");
  test::writeFile(dir / "plain" / "codex", "#!/bin/sh\nexit 1\n");
  ::chmod((dir / "plain" / "codex").c_str(), 0644);
  fs::create_directories(dir / "folder" / "codex");
  test::ScopedEnv later("PATH",
                        (dir / "plain").string() + ":" + (dir / "folder").string() + ":" + (dir / "bin").string());
  EXPECT_TRUE(connectCodex(settings()));
}

// ---- Speech -----------------------------------------------------------------------

TEST_F(CodexTest, GeneratesPollsAndDownloads) {
  scenario({{"noise", true}, {"ask_at", "tool:creative_get_flow_run_status"}});
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  auto speech = generateCodexSpeech(*c.bridge, "voice-1", "Mulțumesc, Ana!", *http);
  ASSERT_TRUE(speech.audio) << speech.audio.error();
  EXPECT_EQ(*speech.audio, mp3);
  EXPECT_EQ(speech.credits, 12.5);

  auto const generate = toolCalls("creative_generate_speech");
  ASSERT_EQ(generate.size(), 1u);
  EXPECT_EQ(util::toJson(generate[0].first.at("params").at("arguments")),
            R"({"context":"PELDRA Studio. Speech for a TikTok LIVE alert or private voice preview.",)"
            R"("generations_count":1,"model_id":"eleven_flash_v2_5","prompt":"Mulțumesc, Ana!","voice_id":"voice-1"})");
  auto const polls = toolCalls("creative_get_flow_run_status");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(util::toJson(polls[0].first.at("params")),
            R"({"arguments":{"context":"PELDRA Studio. Speech for a TikTok LIVE alert or private voice preview.",)"
            R"("flow_id":"flow-1","session_ids":["session-1"]},"server":"elevenlabs","threadId":"thread-1",)"
            R"("tool":"creative_get_flow_run_status"})");
  // The approval request met during the poll was refused, and the poll still completed.
  auto const lines = received();
  EXPECT_EQ(util::toJson(lines.back().first),
            R"({"error":{"code":-32601,"message":"No interactive requests"},"id":"ask-1"})");

  auto const seen = downloads();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/audio/clip.mp3");
  EXPECT_FALSE(seen[0].hasHeader("xi-api-key"));
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
}

// Two speeches at once through one bridge take turns: each generation is
// polled and fetched before the next one starts.
TEST_F(CodexTest, CallsThroughOneBridgeTakeTurns) {
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  CodexSpeech first, second;
  std::thread other([&] { first = generateCodexSpeech(*c.bridge, "v", "Prima", *http); });
  second = generateCodexSpeech(*c.bridge, "v", "A doua", *http);
  other.join();
  EXPECT_TRUE(first.audio) << first.audio.error();
  EXPECT_TRUE(second.audio) << second.audio.error();
  std::vector<std::string> tools;
  for (auto const& [line, t] : received())
    if (auto const* tool = util::member(util::member(&line, "params"), "tool"); tool && tool->is_string())
      tools.emplace_back(tool->get_string());
  EXPECT_EQ(tools, (std::vector<std::string>{"creative_list_voices", "creative_list_voices", "creative_generate_speech",
                                             "creative_get_flow_run_status", "creative_generate_speech",
                                             "creative_get_flow_run_status"}));
}

TEST_F(CodexTest, PollWaitsAreRaisedToHalfASecondAndDefaultToOne) {
  // 0.1 s asked before the first poll; nothing said before the second.
  scenario(
      {{"generate", json::object{{"session_ids", json::array{"s"}}, {"flow_id", "f"}, {"poll_after_seconds", 0.1}}},
       {"polls", json::array{json::object{{"all_completed", false}},
                             json::object{{"all_completed", true},
                                          {"generations", json::array{json::object{{"status", "completed"},
                                                                                   {"modality", "audio"},
                                                                                   {"prompt", "Salut"},
                                                                                   {"content_url", clipUrl}}}}}}}});
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
  ASSERT_TRUE(speech.audio) << speech.audio.error();
  EXPECT_EQ(speech.credits, 0);  // no price given
  auto const generate = toolCalls("creative_generate_speech");
  auto const polls = toolCalls("creative_get_flow_run_status");
  ASSERT_EQ(generate.size(), 1u);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_GE(polls[0].second - generate[0].second, 0.5 - 0.02);
  EXPECT_GE(polls[1].second - polls[0].second, 1.0 - 0.02);
}

TEST_F(CodexTest, PollLimitsEndInTimeout) {
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);

  // 60 s is capped at 15 s, which reaches the 15 s deadline: no poll at all.
  scenario(
      {{"generate", json::object{{"session_ids", json::array{"s"}}, {"flow_id", "f"}, {"poll_after_seconds", 60}}}});
  auto const begun = std::chrono::steady_clock::now();
  auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
  ASSERT_FALSE(speech.audio);
  EXPECT_EQ(speech.audio.error(), status::ELEVEN_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  EXPECT_TRUE(toolCalls("creative_get_flow_run_status").empty());

  // Never completed: five polls, then the time-out.
  scenario({{"polls", json::array{json::object{{"all_completed", false}, {"poll_after_seconds", 0}}}}});
  speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
  ASSERT_FALSE(speech.audio);
  EXPECT_EQ(speech.audio.error(), status::ELEVEN_TIMEOUT);
  EXPECT_EQ(toolCalls("creative_get_flow_run_status").size(), 5u);
}

TEST_F(CodexTest, GenerationRecordsAreChecked) {
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  auto generation = [](json::object fields) { return json::object{{"generation", std::move(fields)}}; };
  auto generated = [](json::value content) { return json::object{{"generate", std::move(content)}}; };
  struct Case {
    std::string_view name;
    json::object scenario;
    std::string_view code;
  };
  Case const cases[] = {
      {"prompt trimmed", generation({{"prompt", "Salut"}}), status::ELEVEN_ERROR},
      {"status failed", generation({{"status", "failed"}}), status::ELEVEN_ERROR},
      {"not audio", generation({{"modality", "image"}}), status::ELEVEN_ERROR},
      {"no content url", generation({{"content_url", nullptr}}), status::ELEVEN_ERROR},
      {"failures reported",
       {{"polls", json::array{json::object{{"has_failures", true}, {"all_completed", true}}}}},
       status::ELEVEN_ERROR},
      {"no generations", {{"polls", json::array{json::object{{"all_completed", true}}}}}, status::ELEVEN_ERROR},
      {"two sessions", generated(json::object{{"session_ids", json::array{"a", "b"}}, {"flow_id", "f"}}),
       status::ELEVEN_ERROR},
      {"sessions not an array", generated(json::object{{"session_ids", "a"}, {"flow_id", "f"}}), status::ELEVEN_ERROR},
      {"flow id not a string", generated(json::object{{"session_ids", json::array{"a"}}, {"flow_id", 3}}),
       status::ELEVEN_ERROR},
      {"tool refused",
       {{"results", json::object{{"tool:creative_generate_speech",
                                  json::object{{"isError", true}, {"structuredContent", json::object{}}}}}}},
       status::ELEVEN_ERROR},
      {"error response", {{"errors", json::array{"tool:creative_get_flow_run_status"}}}, status::ELEVEN_CODEX},
  };
  for (auto const& [name, s, code] : cases) {
    SCOPED_TRACE(name);
    scenario(s);
    auto speech = generateCodexSpeech(*c.bridge, "v", " Salut ", *http);
    ASSERT_FALSE(speech.audio);
    EXPECT_EQ(speech.audio.error(), code);
  }
  EXPECT_TRUE(downloads().empty());

  // The app-server gone in the middle of a generation.
  scenario({{"exit_at", "tool:creative_get_flow_run_status"}});
  auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
  ASSERT_FALSE(speech.audio);
  EXPECT_EQ(speech.audio.error(), status::ELEVEN_CODEX);
  speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
  ASSERT_FALSE(speech.audio);
  EXPECT_EQ(speech.audio.error(), status::ELEVEN_CODEX);
}

TEST_F(CodexTest, CreditsOutsideTheirRangeCountAsNone) {
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  struct Case {
    json::value credits;
    double expected;
  };
  Case const cases[] = {{-1, 0}, {2000000, 0},          {1000000, 0}, {999999.5, 999999.5},
                        {0, 0},  {json::value("7"), 0}, {3, 3}};
  for (auto const& [credits, expected] : cases) {
    SCOPED_TRACE(util::toJson(credits));
    scenario({{"generation", json::object{{"price", json::object{{"credits", credits}}}}}});
    auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
    EXPECT_TRUE(speech.audio);
    EXPECT_EQ(speech.credits, expected);
  }
  // Spent credits are reported even when a later step fails.
  scenario({{"generation", json::object{{"price", json::object{{"credits", 4}}}, {"modality", "video"}}}});
  auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
  ASSERT_FALSE(speech.audio);
  EXPECT_EQ(speech.credits, 4);
}

TEST_F(CodexTest, ContentLinksMustBePlainHttpsOnTheContentHost) {
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  std::string const base = "https://" + contentHost + "/a/";
  struct Case {
    std::string url;
    std::string_view code;  // empty: downloaded; "passes": past the link checks
  };
  Case const cases[] = {
      {"http://" + contentHost + "/a/clip.mp3", status::ELEVEN_AUTH},
      {"https://other.example.com/a/clip.mp3", status::ELEVEN_AUTH},
      {"https://" + contentHost + ".other.example.com/clip.mp3", status::ELEVEN_AUTH},
      {"https://user:secret@" + contentHost + "/clip.mp3", status::ELEVEN_AUTH},
      {"https://user@" + contentHost + "/clip.mp3", status::ELEVEN_AUTH},
      {"wss://" + contentHost + "/clip.mp3", status::ELEVEN_AUTH},
      {"not a url", status::ELEVEN_ERROR},
      {"/relative/clip.mp3", status::ELEVEN_ERROR},
      {base + std::string(8192 - base.size() + 1, 'x'), status::ELEVEN_LIMIT},
      // Allowed, though longer than the stand-in host takes in a request line.
      {base + std::string(8192 - base.size(), 'x'), "passes"},
      {clipUrl + "?sig=abc", ""},
  };
  for (auto const& [url, code] : cases) {
    SCOPED_TRACE(url.substr(0, 80));
    scenario({{"content_url", url}, {"generation", json::object{{"price", json::object{{"credits", 2}}}}}});
    auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
    EXPECT_EQ(speech.credits, 2);
    if (code.empty()) {
      EXPECT_TRUE(speech.audio) << speech.audio.error();
    } else if (code == "passes") {
      ASSERT_FALSE(speech.audio);
      EXPECT_EQ(speech.audio.error(), status::ELEVEN_ERROR);
    } else {
      ASSERT_FALSE(speech.audio);
      EXPECT_EQ(speech.audio.error(), code);
    }
  }
  // Only the good link reached the host.
  auto const seen = downloads();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/audio/clip.mp3?sig=abc");
}

TEST_F(CodexTest, DownloadsOnlyAudioUnderTheCap) {
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  std::string const full = "ID3" + std::string(512 * 1024 - 3, 'a');
  struct Case {
    std::string_view name;
    Reply reply;
    std::string_view code;  // empty: the body comes back
  };
  auto typed = [](int status, std::string body, std::string type) {
    Reply r = Reply::code(status, std::move(body));
    if (!type.empty()) r.headers.emplace_back("Content-Type", std::move(type));
    return r;
  };
  Reply chunked = typed(200, full, "audio/mpeg");
  chunked.chunked = true;
  Reply hangs = Reply::hangs();
  Case const cases[] = {
      {"audio/mpeg", typed(200, mp3, "audio/mpeg"), ""},
      {"audio/mp3 with a parameter", typed(200, mp3, "Audio/MP3; rate=44100"), ""},
      {"octet stream", typed(200, mp3, "application/octet-stream"), ""},
      {"512 KiB", typed(200, full, "audio/mpeg"), ""},
      {"512 KiB chunked", chunked, ""},
      {"one byte more", typed(200, full + "a", "audio/mpeg"), status::ELEVEN_ERROR},
      {"html", typed(200, mp3, "text/html"), status::ELEVEN_ERROR},
      {"no media type", typed(200, mp3, ""), status::ELEVEN_ERROR},
      {"not found", typed(404, mp3, "audio/mpeg"), status::ELEVEN_ERROR},
      {"refused", typed(403, mp3, "audio/mpeg"), status::ELEVEN_ERROR},
      {"partial content", typed(206, mp3, "audio/mpeg"), status::ELEVEN_ERROR},
      {"redirect", Reply::redirect(302, "https://other.example.com/clip.mp3"), status::ELEVEN_ERROR},
      {"no answer", hangs, status::ELEVEN_ERROR},
  };
  for (auto const& [name, r, code] : cases) {
    SCOPED_TRACE(name);
    reply([r](SeenRequest const&) { return r; });
    auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
    if (code.empty()) {
      ASSERT_TRUE(speech.audio) << speech.audio.error();
      EXPECT_EQ(*speech.audio, r.body);
    } else {
      ASSERT_FALSE(speech.audio);
      EXPECT_EQ(speech.audio.error(), code);
    }
  }
}

// A body that stops arriving is a time-out, not any other failure.
TEST_F(CodexTest, AStalledDownloadTimesOut) {
  auto c = connected(settings());
  ASSERT_TRUE(c.bridge);
  StallingServer stalling(ca.issue({contentHost}));
  ASSERT_TRUE(net::setResolveOverrides(stalling.resolveEntry(contentHost)));
  auto speech = generateCodexSpeech(*c.bridge, "v", "Salut", *http);
  ASSERT_FALSE(speech.audio);
  EXPECT_EQ(speech.audio.error(), status::ELEVEN_TIMEOUT);
}

}  // namespace
}  // namespace peldra::eleven
