#include "eleven/codex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>

#include "eleven/codex_rpc.h"
#include "platform/desktop_apps.h"
#include "util/fields.h"
#include "util/status.h"

namespace peldra::eleven {

namespace {

using codex::Clock;
using codex::Deadline;

constexpr std::string_view serverName = "elevenlabs";
constexpr std::string_view listVoicesTool = "creative_list_voices";
constexpr std::string_view generateTool = "creative_generate_speech";
constexpr std::string_view flowStatusTool = "creative_get_flow_run_status";
constexpr std::array<std::string_view, 3> knownTools = {listVoicesTool, generateTool, flowStatusTool};
constexpr std::string_view toolContext = "PELDRA Studio. Speech for a TikTok LIVE alert or private voice preview.";
constexpr std::string_view speechModel = "eleven_flash_v2_5";
// The voice languages of the studio, in the order their voices are listed.
constexpr std::array<std::string_view, 2> voiceLanguages = {"ro", "ru"};
constexpr std::int64_t voicesPageSize = 25;

constexpr std::size_t maxVoiceIdBytes = 64;
constexpr std::size_t maxVoiceNameChars = 65;  // of the voice's own name, after "RO · "
constexpr std::size_t maxVoices = 300;         // what the voice state keeps
constexpr int maxStatusPolls = 5;
constexpr double defaultPollSeconds = 1.0;
constexpr double minPollSeconds = 0.5;
constexpr double maxPollSeconds = 15.0;
constexpr double maxCredits = 1000000.0;  // a price at or above this is not believed
constexpr std::size_t maxContentUrlBytes = 8192;
constexpr std::size_t maxAudioBytes = 512 * 1024;

Error fail(status::Code code) { return Error(code); }

bool isVoiceId(std::string_view id) {
  return !id.empty() && id.size() <= maxVoiceIdBytes && std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Control characters as the voice list counts them: C0, DEL and C1.
bool hasControlOrC1(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto const step = util::detail::decodeUtf8(text, i);
    if (step.valid && (step.scalar < 0x20 || (step.scalar >= 0x7F && step.scalar <= 0x9F))) return true;
    i += step.size;
  }
  return false;
}

// The first `count` characters (invalid bytes count as one each).
std::string_view firstChars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += util::detail::decodeUtf8(text, at).size;
  return text.substr(0, at);
}

std::string upper(std::string_view code) {
  std::string out(code);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<double> number(json::value const* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

bool isTrue(json::value const* v) { return v != nullptr && v->is_bool() && v->get_bool(); }

// One call of one of the three tools; its structured content.
Result<json::object> callTool(CodexBridge& bridge, std::string_view tool, json::object arguments, Deadline deadline) {
  if (std::ranges::find(knownTools, tool) == knownTools.end()) return std::unexpected(fail(status::ELEVEN_ERROR));
  arguments["context"] = toolContext;
  auto result = bridge.request("mcpServer/tool/call",
                               json::object{{"server", serverName},
                                            {"threadId", bridge.threadId},
                                            {"tool", tool},
                                            {"arguments", std::move(arguments)}},
                               deadline);
  if (!result) return std::unexpected(result.error());
  if (isTrue(util::member(&*result, "isError"))) return std::unexpected(fail(status::ELEVEN_ERROR));
  auto const* content = util::member(&*result, "structuredContent");
  if (content == nullptr || !content->is_object()) return std::unexpected(fail(status::ELEVEN_ERROR));
  return content->get_object();
}

// The `elevenlabs` server is there, signed in with OAuth and offers every tool.
bool serverReady(json::value const& statusList) {
  auto const* data = util::member(&statusList, "data");
  if (data == nullptr || !data->is_array()) return false;
  for (auto const& server : data->get_array()) {
    auto const* name = util::member(&server, "name");
    if (name == nullptr || !name->is_string() || name->get_string() != serverName) continue;
    auto const* auth = util::member(&server, "authStatus");
    if (auth == nullptr || !auth->is_string() || auth->get_string() != "oAuth") return false;
    auto const* tools = util::member(&server, "tools");
    if (tools == nullptr || !tools->is_object()) return false;
    return std::ranges::all_of(knownTools, [&](std::string_view tool) {
      auto const* entry = tools->get_object().if_contains(tool);
      return entry != nullptr && !entry->is_null();
    });
  }
  return false;
}

Result<void> listVoices(CodexBridge& bridge, std::string_view lang, Deadline deadline,
                        std::unordered_set<std::string>& kept, std::vector<CodexVoice>& out) {
  auto content = callTool(bridge, listVoicesTool,
                          json::object{{"languages", json::array{lang}}, {"page_size", voicesPageSize}}, deadline);
  if (!content) return std::unexpected(content.error());
  auto const* voices = content->if_contains("voices");
  if (voices == nullptr || !voices->is_array()) return std::unexpected(fail(status::ELEVEN_VOICE));
  std::string const prefix = upper(lang) + " \u00B7 ";
  for (auto const& voice : voices->get_array()) {
    if (out.size() >= maxVoices) break;
    auto const* id = util::member(&voice, "voice_id");
    auto const* name = util::member(&voice, "name");
    if (id == nullptr || !id->is_string() || !isVoiceId(id->get_string())) continue;
    if (name == nullptr || !name->is_string()) continue;
    auto const trimmed = util::trimUnicode(name->get_string());
    if (trimmed.empty() || hasControlOrC1(trimmed)) continue;
    if (!kept.emplace(id->get_string()).second) continue;
    out.push_back({std::string(id->get_string()), prefix + std::string(firstChars(trimmed, maxVoiceNameChars))});
  }
  return {};
}

Result<std::string> contentMediaType(net::HttpResponse const& head) {
  auto type = head.header("Content-Type");
  if (!type) return std::unexpected(fail(status::ELEVEN_ERROR));
  auto const essence = util::asciiLower(util::trimUnicode(type->substr(0, type->find(';'))));
  if (essence != "audio/mpeg" && essence != "audio/mp3" && essence != "application/octet-stream")
    return std::unexpected(fail(status::ELEVEN_ERROR));
  return essence;
}

// The finished audio from the user-content host; no key goes with it.
Result<std::string> download(net::HttpClient const& client, std::string_view url) {
  net::HttpRequest request;
  request.url = std::string(url);
  request.maxBodyBytes = maxAudioBytes;
  auto stream = client.open(request);
  if (!stream) return std::unexpected(fail(status::ELEVEN_ERROR));
  if (auto type = contentMediaType(stream->response()); !type) return std::unexpected(type.error());
  if (stream->response().status != 200) return std::unexpected(fail(status::ELEVEN_ERROR));
  std::string body;
  std::array<char, 16 * 1024> piece;
  for (;;) {
    auto n = stream->read(piece);
    if (!n) return std::unexpected(fail(net::isTimeout(n.error()) ? status::ELEVEN_TIMEOUT : status::ELEVEN_ERROR));
    if (*n == 0) return body;
    if (body.size() + *n > maxAudioBytes) return std::unexpected(fail(status::ELEVEN_ERROR));
    body.append(piece.data(), *n);
  }
}

// A generation's link must point at ElevenLabs' own content host, plainly.
Result<void> checkContentUrl(std::string_view url) {
  if (url.size() > maxContentUrlBytes) return std::unexpected(fail(status::ELEVEN_LIMIT));
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected(fail(status::ELEVEN_ERROR));
  if (parsed->scheme_id() != boost::urls::scheme::https || parsed->host_type() != boost::urls::host_type::name ||
      parsed->encoded_host() != net::hosts::elevenUserContent || parsed->has_userinfo())
    return std::unexpected(fail(status::ELEVEN_AUTH));
  return {};
}

}  // namespace

Result<CodexConnection> connectCodex(CodexSettings const& given,
                                     std::function<void(std::shared_ptr<CodexBridge> const&)> const& started) {
  CodexSettings settings = given;
  if (settings.workingFolder.empty()) settings.workingFolder = platform::executableDir();
  if (settings.executable.empty()) {
    auto found = platform::codexAppExecutable(platform::processEnvironment());
    if (!found) return std::unexpected(fail(status::ELEVEN_CODEX));
    settings.executable = *found;
  }
  std::error_code ec;
  settings.executable = std::filesystem::absolute(settings.executable, ec);
  if (ec || !std::filesystem::is_regular_file(settings.executable, ec))
    return std::unexpected(fail(status::ELEVEN_CODEX));

  Deadline const deadline = Clock::now() + settings.connectDeadline;
  auto child = platform::spawnPiped({settings.executable.string(), "app-server", "--listen", "stdio://"},
                                    platform::PipedOptions{.workingFolder = settings.workingFolder,
                                                           .discardStderr = true});
  if (!child) return std::unexpected(fail(status::ELEVEN_CODEX));
  // From here on, every early return ends the app-server with the bridge.
  auto bridge = std::make_shared<CodexBridge>(std::move(*child), settings);
  if (auto reading = bridge->startReader(); !reading) return std::unexpected(reading.error());
  if (started) started(bridge);
  std::lock_guard calls(bridge->calls);

  json::object init{{"clientInfo", json::object{{"name", "peldra_studio"},
                                                {"title", "PELDRA Studio"},
                                                {"version", "0.5.2"}}},
                    {"capabilities", json::object{{"experimentalApi", true}}}};
  if (auto r = bridge->request("initialize", std::move(init), deadline); !r) return std::unexpected(r.error());
  if (auto r = bridge->notify("initialized", deadline); !r) return std::unexpected(r.error());

  auto thread = bridge->request(
      "thread/start", json::object{{"cwd", settings.workingFolder.string()}, {"ephemeral", true}}, deadline);
  if (!thread) return std::unexpected(thread.error());
  auto const* threadId = util::member(util::member(&*thread, "thread"), "id");
  if (threadId == nullptr || !threadId->is_string()) return std::unexpected(fail(status::ELEVEN_CODEX));
  bridge->threadId = std::string(threadId->get_string());

  auto servers = bridge->request("mcpServerStatus/list",
                                 json::object{{"serverName", serverName},
                                              {"threadId", bridge->threadId},
                                              {"detail", "toolsAndAuthOnly"}},
                                 deadline);
  if (!servers) return std::unexpected(servers.error());
  if (!serverReady(*servers)) return std::unexpected(fail(status::ELEVEN_CODEX));

  CodexConnection connection;
  std::unordered_set<std::string> kept;
  for (auto lang : voiceLanguages)
    if (auto listed = listVoices(*bridge, lang, deadline, kept, connection.voices); !listed)
      return std::unexpected(listed.error());
  connection.bridge = std::move(bridge);
  return connection;
}

CodexSpeech generateCodexSpeech(CodexBridge& bridge, std::string_view voiceId, std::string_view text,
                                net::HttpClient const& client) {
  std::lock_guard calls(bridge.calls);
  Deadline const deadline = Clock::now() + bridge.settings.speechDeadline;
  CodexSpeech speech{std::unexpected(fail(status::ELEVEN_ERROR)), 0};
  auto failed = [&](Error e) {
    speech.audio = std::unexpected(std::move(e));
    return speech;
  };

  auto latest = callTool(bridge, generateTool,
                         json::object{{"prompt", text},
                                      {"voice_id", voiceId},
                                      {"model_id", speechModel},
                                      {"generations_count", 1}},
                         deadline);
  if (!latest) return failed(latest.error());
  auto const* sessions = latest->if_contains("session_ids");
  auto const* flow = latest->if_contains("flow_id");
  if (sessions == nullptr || !sessions->is_array() || sessions->get_array().size() != 1 || flow == nullptr ||
      !flow->is_string())
    return failed(fail(status::ELEVEN_ERROR));
  json::value const sessionIds = *sessions;
  json::value const flowId = *flow;

  for (int poll = 1;; ++poll) {
    double const seconds =
        std::clamp(number(latest->if_contains("poll_after_seconds")).value_or(defaultPollSeconds), minPollSeconds,
                   maxPollSeconds);
    auto const wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (Clock::now() + wait >= deadline) return failed(fail(status::ELEVEN_TIMEOUT));
    if (!bridge.pause(wait)) return failed(fail(status::ELEVEN_CODEX));
    latest = callTool(bridge, flowStatusTool, json::object{{"flow_id", flowId}, {"session_ids", sessionIds}},
                      deadline);
    if (!latest) return failed(latest.error());
    if (isTrue(latest->if_contains("has_failures"))) return failed(fail(status::ELEVEN_ERROR));
    if (isTrue(latest->if_contains("all_completed"))) break;
    if (poll == maxStatusPolls) return failed(fail(status::ELEVEN_TIMEOUT));
  }

  auto const* generations = latest->if_contains("generations");
  if (generations == nullptr || !generations->is_array() || generations->get_array().empty())
    return failed(fail(status::ELEVEN_ERROR));
  json::value const& first = generations->get_array().front();
  if (auto credits = number(util::member(util::member(&first, "price"), "credits"));
      credits && *credits >= 0 && *credits < maxCredits)
    speech.credits = *credits;
  auto textOf = [&](std::string_view key) -> std::optional<std::string_view> {
    auto const* v = util::member(&first, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
  };
  auto const url = textOf("content_url");
  if (textOf("status") != "completed" || textOf("modality") != "audio" || textOf("prompt") != text || !url)
    return failed(fail(status::ELEVEN_ERROR));
  if (auto checked = checkContentUrl(*url); !checked) return failed(checked.error());
  auto audio = download(client, *url);
  if (!audio) return failed(audio.error());
  speech.audio = std::move(*audio);
  return speech;
}

}  // namespace peldra::eleven
