// The voice account: elevenConnect (a key, the local key file or the Codex
// app), elevenClose, elevenStatus, the paged voice listing and the failure
// mapping shared by every ElevenLabs request.

#include <algorithm>
#include <system_error>

#include <boost/json.hpp>
#include <boost/url/url.hpp>

#include "eleven/codex.h"
#include "eleven/codex_rpc.h"
#include "eleven/eleven.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "util/fields.h"
#include "util/status.h"

namespace peldra::eleven {

namespace {

Error code(status::Code c) { return Error(c); }

bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

constexpr std::size_t minKeyBytes = 8, maxKeyBytes = 256;

// The limit of a connect: a JSON integer from 1 to 100000 (not a float).
std::optional<std::uint64_t> limitOf(json::object const* o) {
  if (!o) return std::nullopt;
  auto const* v = o->if_contains("limit");
  if (!v) return std::nullopt;
  auto n = util::asUnsigned(*v);
  if (!n || *n < 1 || *n > maxCharacterLimit) return std::nullopt;
  return n;
}

// ASCII white space at both ends (the key's alphabet is ASCII anyway).
std::string_view trimAscii(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

bool isVoiceId(std::string_view id) {
  if (id.empty() || id.size() > maxVoiceIdBytes) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// ---- The shared client and the failure mapping ----------------------------------

Result<net::HttpClient> VoiceHttpClient::get() {
  std::lock_guard lock(mutex_);
  if (!client_) {
    net::HttpClientOptions o;
    o.timeout = limit_;
    o.connectTimeout = limit_;
    o.maxRedirects = 0;
    o.httpsOnly = true;
    auto made = net::HttpClient::create(o);
    if (!made) return std::unexpected(code(status::ELEVEN_ERROR));
    client_ = std::move(*made);
  }
  return *client_;
}

Error failureOf(Error const& transport) {
  return code(net::isTimeout(transport) ? status::ELEVEN_TIMEOUT : status::ELEVEN_ERROR);
}

std::optional<std::string_view> failureOfStatus(int s) {
  switch (s) {
    case 401:
    case 403:
      return status::ELEVEN_AUTH;
    case 402:
    case 429:
      return status::ELEVEN_LIMIT;
    case 404:
    case 422:
      return status::ELEVEN_VOICE;
    case 408:
    case 504:
      return status::ELEVEN_TIMEOUT;
    default:
      return std::nullopt;
  }
}

// ---- The key file --------------------------------------------------------------------

std::optional<std::filesystem::path> keyFilePath() {
  auto base = platform::localDataDir();
  if (!base) return std::nullopt;
  return *base / "PELDRA Studio" / "ElevenLabs" / "voice.env";
}

bool keyFileQualifies(std::filesystem::path const& file) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(file, ec);
  if (ec || st.type() != std::filesystem::file_type::regular) return false;
  auto size = std::filesystem::file_size(file, ec);
  return !ec && size <= maxKeyFileBytes;
}

namespace {

// The value of the ELEVENLABS_API_KEY line, quotes stripped.
std::optional<std::string> keyFromFile() {
  auto path = keyFilePath();
  if (!path || !keyFileQualifies(*path)) return std::nullopt;
  auto file = platform::openFile(*path, platform::OpenFor::readNoFollow);
  if (!file) return std::nullopt;
  // Measured again on the open file: it may have been swapped since.
  auto info = file->info();
  if (!info || !info->regular || info->size > maxKeyFileBytes) return std::nullopt;
  auto text = file->readAll(maxKeyFileBytes);
  if (!text || !util::isValidUtf8(*text)) return std::nullopt;
  std::string_view rest(*text);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  constexpr std::string_view prefix = "ELEVENLABS_API_KEY=";
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trimUnicode(line);
    if (line.starts_with(prefix)) {
      std::string_view value = util::trimUnicode(line.substr(prefix.size()));
      auto quote = [](char c) { return c == '"' || c == '\''; };
      while (!value.empty() && quote(value.front())) value.remove_prefix(1);
      while (!value.empty() && quote(value.back())) value.remove_suffix(1);
      return std::string(value);
    }
    if (nl == std::string_view::npos) return std::nullopt;
    rest = rest.substr(nl + 1);
  }
}

// ---- The voice listing -------------------------------------------------------------

// Code points below U+0020, or from U+007F to U+009F.
bool hasVoiceControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto step = util::detail::decodeUtf8(s, i);
    if (step.valid && (step.scalar < 0x20 || (step.scalar >= 0x7F && step.scalar <= 0x9F))) return true;
    i += step.size;
  }
  return false;
}

// The first `n` scalar values of valid UTF-8 text.
std::string firstChars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < s.size() && count < n; ++count) at += util::detail::decodeUtf8(s, at).size;
  return std::string(s.substr(0, at));
}

std::string listingUrl(std::optional<std::string> const& token) {
  boost::urls::url u;
  u.set_scheme("https");
  u.set_encoded_host(net::hosts::elevenApi);
  u.set_path("/v2/voices");
  u.params().append({"page_size", "100"});
  if (token) u.params().append({"next_page_token", *token});
  return std::string(u.buffer());
}

Result<std::vector<VoiceEntry>> listVoices(VoiceHttpClient& http, std::string const& key) {
  auto client = http.get();
  if (!client) return std::unexpected(client.error());
  std::vector<VoiceEntry> kept;
  std::unordered_set<std::string> seen;
  std::optional<std::string> token;
  for (std::size_t page = 1;; ++page) {
    net::HttpRequest req;
    req.url = listingUrl(token);
    req.headers = {{"xi-api-key", key}, {"Accept", "application/json"}};
    req.maxBodyBytes = maxListingBytes;
    auto res = client->request(req);
    if (!res) return std::unexpected(failureOf(res.error()));
    if (auto failed = failureOfStatus(res->status)) return std::unexpected(Error(*failed));
    if (res->status != 200) return std::unexpected(code(status::ELEVEN_ERROR));
    auto doc = util::parseJson(res->body);
    if (!doc) return std::unexpected(code(status::ELEVEN_ERROR));

    if (auto const* voices = util::member(&*doc, "voices"); voices && voices->is_array()) {
      for (auto const& v : voices->get_array()) {
        auto const* idv = util::member(&v, "voice_id");
        if (!idv || !idv->is_string()) continue;
        std::string_view id = idv->get_string();
        if (!isVoiceId(id) || id.find(key) != std::string_view::npos) continue;
        if (!seen.emplace(id).second) continue;
        auto const* nv = util::member(&v, "name");
        std::string_view name = nv && nv->is_string() ? std::string_view(nv->get_string()) : std::string_view();
        if (!util::isValidUtf8(name)) continue;
        name = util::trimUnicode(name);
        if (name.empty() || name.find(key) != std::string_view::npos || hasVoiceControl(name)) continue;
        kept.push_back({std::string(id), firstChars(name, maxVoiceNameChars)});
        if (kept.size() == maxVoices) return kept;
      }
    }

    auto const* more = util::member(&*doc, "has_more");
    if (!more || !more->is_bool() || !more->get_bool()) return kept;
    auto const* next = util::member(&*doc, "next_page_token");
    if (!next || !next->is_string() || next->get_string().empty() || next->get_string().size() > maxPageTokenBytes)
      return std::unexpected(code(status::ELEVEN_ERROR));
    std::string nextToken(next->get_string());
    if (token == nextToken || page == maxListingPages) return kept;
    token = std::move(nextToken);
  }
}

// ---- Status and connect -------------------------------------------------------------

struct Listed {
  std::vector<VoiceEntry> voices;
  std::shared_ptr<std::string const> key;
  std::shared_ptr<CodexBridge> codex;
};

// Steps 2 to 6 of a connect, given the way to list the voices.
template <class List>
Result<json::value> connectWith(ElevenState& s, std::uint64_t limit, List&& list) {
  VoiceState& v = s.voice;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(v.mutex);
    if (v.connecting || v.key || v.codex) return std::unexpected(code(status::ELEVEN_ERROR));
    v.connecting = true;
    epoch = v.epoch;
  }
  Result<Listed> listed = list(epoch);
  // A bridge that is not kept ends after the lock is released (declared first,
  // destroyed last).
  std::shared_ptr<CodexBridge> discard;
  if (listed) discard = listed->codex;
  std::lock_guard lock(v.mutex);
  v.connectingCodex.reset();
  if (v.epoch != epoch) {
    if (listed) listed->codex.reset();
    return std::unexpected(code(status::ELEVEN_AUTH));
  }
  v.connecting = false;
  if (!listed) return std::unexpected(listed.error());
  if (listed->voices.empty()) {
    listed->codex.reset();
    return std::unexpected(code(status::ELEVEN_VOICE));
  }
  v.voices = std::move(listed->voices);
  v.limit = limit;
  v.key = std::move(listed->key);
  v.codex = std::move(listed->codex);
  return voiceStatus(v);
}

Result<json::value> connectDirect(ElevenState& s, json::object const* o) {
  auto const* kv = o ? o->if_contains("key") : nullptr;
  if (!kv || !kv->is_string()) return std::unexpected(code(status::ELEVEN_AUTH));
  std::string_view key = trimAscii(kv->get_string());
  if (key.size() < minKeyBytes || key.size() > maxKeyBytes || !std::ranges::all_of(key, isKeyChar))
    return std::unexpected(code(status::ELEVEN_AUTH));
  auto limit = limitOf(o);
  if (!limit) return std::unexpected(code(status::ELEVEN_LIMIT));
  auto shared = std::make_shared<std::string const>(key);
  return connectWith(s, *limit, [&](std::uint64_t) -> Result<Listed> {
    auto voices = listVoices(s.http, *shared);
    if (!voices) return std::unexpected(voices.error());
    return Listed{std::move(*voices), shared, nullptr};
  });
}

Result<json::value> connectCodexRoute(ElevenState& s, json::object const* o) {
  auto limit = limitOf(o);
  if (!limit) return std::unexpected(code(status::ELEVEN_LIMIT));
  return connectWith(s, *limit, [&](std::uint64_t epoch) -> Result<Listed> {
    CodexSettings settings;
    settings.executable = s.settings.codexExecutable;
    settings.workingFolder = s.settings.programFolder;
    // A close while the app-server starts up ends it at once, not when the
    // connect's 40 s are up.
    auto connected = connectCodex(settings, [&](std::shared_ptr<CodexBridge> const& bridge) {
      bool closed = false;
      {
        std::lock_guard lock(s.voice.mutex);
        closed = s.voice.epoch != epoch;
        if (!closed) s.voice.connectingCodex = bridge;
      }
      if (closed) bridge->end();
    });
    if (!connected) return std::unexpected(connected.error());
    Listed l;
    for (auto& cv : connected->voices) l.voices.push_back({std::move(cv.id), std::move(cv.name)});
    l.codex = std::move(connected->bridge);
    return l;
  });
}

}  // namespace

json::value voiceStatus(VoiceState const& v) {
  json::array voices;
  for (auto const& e : v.voices) voices.push_back(json::object{{"id", e.id}, {"name", e.name}});
  json::object o{{"connected", v.key != nullptr || v.codex != nullptr},
                 {"voices", std::move(voices)},
                 {"used", v.used},
                 {"limit", v.limit}};
  if (v.codex) {
    o["via"] = "codex";
    o["credits"] = v.credits;
  }
  return o;
}

Result<json::value> elevenConnect(ElevenState& s, json::value const& arg) {
  auto const* o = arg.if_object();
  auto const* via = o ? o->if_contains("via") : nullptr;
  bool const consent = o && util::flagField(*o, "consent");
  auto isVia = [&](std::string_view name) { return via && via->is_string() && via->get_string() == name; };
  if (isVia("codex") && consent) return connectCodexRoute(s, o);
  if (isVia("local") && consent) {
    auto key = keyFromFile();
    if (!key) return std::unexpected(code(status::ELEVEN_AUTH));
    json::object req{{"key", *key}};
    if (auto const* limit = o->if_contains("limit")) req["limit"] = *limit;
    return connectDirect(s, &req);
  }
  return connectDirect(s, o);
}

json::value elevenClose(ElevenState& s) {
  VoiceState& v = s.voice;
  std::shared_ptr<CodexBridge> ending;  // its app-server ends once the lock is released
  std::shared_ptr<CodexBridge> connecting;  // a connect's app-server, ended at once
  json::value reply;
  {
    std::lock_guard lock(v.mutex);
    v.voices.clear();
    v.cache.clear();
    v.spoken.clear();
    v.inFlight.clear();
    ++v.epoch;
    v.key.reset();
    ending = std::move(v.codex);
    v.codex.reset();
    connecting = v.connectingCodex.lock();
    v.connectingCodex.reset();
    v.credits = 0;
    v.used = 0;
    v.limit = 0;
    v.connecting = false;
    reply = voiceStatus(v);
  }
  v.changed.notify_all();
  // A speech running through the bridge still holds it: the app-server ends
  // now all the same, and that speech answers ELEVEN_AUTH. Held by nobody
  // else (nobody can take it any more), it ends in order when `ending` goes.
  if (ending && ending.use_count() > 1) ending->end();
  // The connect then fails its next call and answers ELEVEN_AUTH.
  if (connecting) connecting->end();
  return reply;
}

json::value elevenStatus(ElevenState& s) {
  json::value reply;
  {
    std::lock_guard lock(s.voice.mutex);
    dropExpired(s.voice, Clock::now());
    reply = voiceStatus(s.voice);
  }
  if (auto path = keyFilePath(); path && keyFileQualifies(*path)) reply.as_object()["localKey"] = true;
  return reply;
}

}  // namespace peldra::eleven
