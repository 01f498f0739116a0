// elevenSpeak: one alert text to MP3, direct from ElevenLabs (streamed into a
// ProgressiveAudio by an `eleven-audio` thread, so the reply leaves once the
// first bytes are in) or through the Codex app (whole), kept in the speech
// cache for the `speech/` route.

#include <algorithm>
#include <cstring>

#include <boost/json.hpp>

#include "eleven/codex.h"
#include "eleven/eleven.h"
#include "platform/thread.h"
#include "util/fields.h"
#include "util/status.h"

namespace peldra::eleven {

namespace {

Error code(status::Code c) { return Error(c); }

}  // namespace

// ---- ProgressiveAudio ----------------------------------------------------------------

ProgressiveAudio::ProgressiveAudio(std::string first) : buffer_(std::move(first)) {}

std::shared_ptr<ProgressiveAudio> ProgressiveAudio::whole(std::string bytes) {
  auto a = std::make_shared<ProgressiveAudio>(std::string());
  a->complete_ = std::make_shared<std::string const>(std::move(bytes));
  return a;
}

void ProgressiveAudio::append(std::string_view piece) {
  {
    std::lock_guard lock(mutex_);
    if (failed_ || complete_) return;
    if (buffer_.size() + piece.size() > maxAudioBytes) {
      failed_ = true;
      std::string().swap(buffer_);
    } else {
      buffer_.append(piece);
    }
  }
  arrived_.notify_all();
}

void ProgressiveAudio::finish() {
  {
    std::lock_guard lock(mutex_);
    if (failed_ || complete_) return;
    complete_ = std::make_shared<std::string const>(std::move(buffer_));
    std::string().swap(buffer_);
  }
  arrived_.notify_all();
}

void ProgressiveAudio::fail() {
  {
    std::lock_guard lock(mutex_);
    if (complete_) return;
    failed_ = true;
    std::string().swap(buffer_);
  }
  arrived_.notify_all();
}

std::shared_ptr<std::string const> ProgressiveAudio::complete() const {
  std::lock_guard lock(mutex_);
  return complete_;
}

bool ProgressiveAudio::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

Result<std::size_t> ProgressiveAudio::readAt(std::size_t position, std::span<char> out,
                                             std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, wait, [&] { return failed_ || complete_ || buffer_.size() > position; });
  if (failed_) return std::unexpected(Error(audioUnavailable));
  std::string_view bytes = complete_ ? std::string_view(*complete_) : std::string_view(buffer_);
  if (position >= bytes.size()) {
    if (complete_) return 0;
    return std::unexpected(Error(audioUnavailable));  // nothing new in time
  }
  std::size_t n = std::min(out.size(), bytes.size() - position);
  std::memcpy(out.data(), bytes.data() + position, n);
  return n;
}

bool looksLikeMp3(std::string_view b) {
  if (b.size() < 4) return false;
  if (b.starts_with("ID3")) return true;
  auto const b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
  return b0 == 0xFF && (b1 & 0xE6) == 0xE2;
}

// ---- The cache -----------------------------------------------------------------------------

std::size_t DigestHash::operator()(util::Sha256Digest const& d) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);  // already uniformly spread
  return h;
}

void dropExpired(VoiceState& v, Clock::time_point now) {
  std::erase_if(v.cache, [now](SpeechCacheEntry const& e) { return e.expiresAt <= now; });
}

std::shared_ptr<ProgressiveAudio> findSpeech(ElevenState& s, std::string_view id) {
  constexpr std::string_view suffix = ".mp3";
  if (id.size() != 40 || !id.ends_with(suffix) || !util::isHyphenatedUuid(id.substr(0, 36))) return nullptr;
  std::shared_ptr<ProgressiveAudio> audio;
  {
    std::lock_guard lock(s.voice.mutex);
    dropExpired(s.voice, Clock::now());
    auto it = std::ranges::find_if(s.voice.cache, [&](SpeechCacheEntry const& e) { return e.id == id; });
    if (it == s.voice.cache.end()) return nullptr;
    audio = it->audio;
  }
  if (audio->failed()) return nullptr;
  return audio;
}

namespace {

// ---- Direct synthesis ------------------------------------------------------------------------

void receive(std::shared_ptr<ProgressiveAudio> const& audio, net::HttpBodyStream& body) {
  std::array<char, audioPieceBytes> piece{};
  for (;;) {
    auto n = body.read(piece);
    if (!n) return audio->fail();
    if (*n == 0) return audio->finish();
    audio->append(std::string_view(piece.data(), *n));
    if (audio->failed()) return;
  }
}

bool isAudioType(std::optional<std::string_view> contentType) {
  if (!contentType) return false;
  std::string_view t = contentType->substr(0, contentType->find(';'));
  return t == "audio/mpeg" || t == "audio/mp3" || t == "application/octet-stream";
}

Result<std::shared_ptr<ProgressiveAudio>> synthesiseDirect(net::HttpClient const& client, std::string const& key,
                                                           std::string_view voiceId, std::string_view lang,
                                                           std::string_view text) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = "https://" + std::string(net::hosts::elevenApi) + "/v1/text-to-speech/" + std::string(voiceId) +
            "/stream?output_format=mp3_44100_128";
  req.headers = {{"xi-api-key", key}, {"Accept", "audio/mpeg"}, {"Content-Type", "application/json"}};
  req.body = util::toJson(json::object{{"text", text}, {"language_code", lang}, {"model_id", "eleven_flash_v2_5"}});
  auto opened = client.open(req);
  if (!opened) return std::unexpected(failureOf(opened.error()));
  auto const& head = opened->response();
  if (auto failed = failureOfStatus(head.status)) return std::unexpected(Error(*failed));
  if (head.status != 200 || !isAudioType(head.header("Content-Type")))
    return std::unexpected(code(status::ELEVEN_ERROR));

  std::string first(4, '\0');
  for (std::size_t got = 0; got < first.size();) {
    auto n = opened->read(std::span<char>(first.data() + got, first.size() - got));
    if (!n) return std::unexpected(failureOf(n.error()));
    if (*n == 0) return std::unexpected(code(status::ELEVEN_ERROR));  // shorter than 4 bytes
    got += *n;
  }
  if (!looksLikeMp3(first)) return std::unexpected(code(status::ELEVEN_ERROR));

  auto audio = std::make_shared<ProgressiveAudio>(std::move(first));
  auto body = std::make_shared<net::HttpBodyStream>(std::move(*opened));
  auto started = platform::startThread("eleven-audio", [audio, body] { receive(audio, *body); });
  if (!started) return std::unexpected(code(status::ELEVEN_ERROR));
  return audio;
}

Result<std::shared_ptr<ProgressiveAudio>> synthesiseCodex(CodexBridge& bridge, net::HttpClient const& client,
                                                          std::string_view voiceId, std::string_view text,
                                                          double& credits) {
  auto speech = generateCodexSpeech(bridge, voiceId, text, client);
  credits = speech.credits;
  if (!speech.audio) return std::unexpected(speech.audio.error());
  if (speech.audio->size() > maxAudioBytes || !looksLikeMp3(*speech.audio))
    return std::unexpected(code(status::ELEVEN_ERROR));
  return ProgressiveAudio::whole(std::move(*speech.audio));
}

// ---- The request's fields ---------------------------------------------------------------------

bool isUid(std::string_view uid) {
  if (uid.empty() || uid.size() > maxUidBytes) return false;
  return std::ranges::all_of(uid, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

struct SpeechRequest {
  std::string uid, voiceId, lang, text;
  std::size_t chars = 0;
  bool namedGift = false;
};

// The fields in the order their rules are checked.
Result<SpeechRequest> readRequest(json::value const& arg) {
  static json::object const empty;
  json::object const& o = arg.is_object() ? arg.get_object() : empty;
  SpeechRequest r;
  auto uid = util::stringField(o, "uid");
  if (!uid || !isUid(*uid)) return std::unexpected(code(status::ELEVEN_ERROR));
  auto voice = util::stringField(o, "voiceId");
  if (!voice || !isVoiceId(*voice)) return std::unexpected(code(status::ELEVEN_VOICE));
  auto lang = util::stringField(o, "lang");
  if (lang != std::optional<std::string_view>("ro") && lang != std::optional<std::string_view>("ru"))
    return std::unexpected(code(status::ELEVEN_VOICE));
  auto text = util::stringField(o, "text");
  if (!text) return std::unexpected(code(status::ELEVEN_ERROR));
  r.chars = util::scalarCount(*text);
  if (text->size() > maxTextBytes || util::trimUnicode(*text).empty() ||
      text->find('\0') != std::string_view::npos || r.chars > maxTextChars)
    return std::unexpected(code(status::ELEVEN_LIMIT));
  r.uid = std::string(*uid);
  r.voiceId = std::string(*voice);
  r.lang = std::string(*lang);
  r.text = std::string(*text);
  r.namedGift = util::flagField(o, "namedGift");
  return r;
}

util::Sha256Digest namedGiftDigest(SpeechRequest const& r) {
  std::string bytes = r.voiceId;
  bytes.push_back('\0');
  bytes += r.lang;
  bytes.push_back('\0');
  bytes += r.text;
  return util::sha256(bytes);
}

json::value speechReply(VoiceState const& v, std::string const& id) {
  json::object o{{"id", id}, {"used", v.used}, {"limit", v.limit}};
  if (v.codex) o["credits"] = v.credits;
  return o;
}

}  // namespace

Result<json::value> elevenSpeak(ElevenState& s, json::value const& arg) {
  auto req = readRequest(arg);
  if (!req) return std::unexpected(req.error());
  auto const uid = util::sha256(req->uid);
  VoiceState& v = s.voice;

  std::shared_ptr<std::string const> key;
  std::shared_ptr<CodexBridge> codex;
  std::uint64_t epoch = 0;
  {
    std::unique_lock lock(v.mutex);
    epoch = v.epoch;
    if (!v.key && !v.codex) return std::unexpected(code(status::ELEVEN_AUTH));
    if (std::ranges::none_of(v.voices, [&](VoiceEntry const& e) { return e.id == req->voiceId; }))
      return std::unexpected(code(status::ELEVEN_VOICE));

    // A duplicate of an alert being synthesised waits for its outcome.
    if (v.inFlight.contains(uid)) {
      v.changed.wait_for(lock, s.settings.duplicateWait,
                         [&] { return v.epoch != epoch || !v.inFlight.contains(uid); });
      if (v.epoch != epoch) return std::unexpected(code(status::ELEVEN_AUTH));
      if (v.inFlight.contains(uid)) return std::unexpected(code(status::ELEVEN_TIMEOUT));
    }

    auto const now = Clock::now();
    dropExpired(v, now);
    if (auto it = std::ranges::find_if(v.cache, [&](SpeechCacheEntry const& e) { return e.uid == uid; });
        it != v.cache.end())
      return speechReply(v, it->id);
    if (v.spoken.contains(uid)) return std::unexpected(code(status::ELEVEN_ERROR));

    std::optional<util::Sha256Digest> gift;
    if (req->namedGift) {
      gift = namedGiftDigest(*req);
      auto it = std::ranges::find_if(v.cache, [&](SpeechCacheEntry const& e) {
        return e.namedGift == gift && e.expiresAt - now > s.settings.namedGiftMargin && e.audio->complete();
      });
      if (it != v.cache.end()) return speechReply(v, it->id);
    }

    if (v.used + req->chars > v.limit) return std::unexpected(code(status::ELEVEN_LIMIT));
    if (v.inFlight.size() >= maxInFlight || (v.codex && v.inFlight.size() >= maxInFlightCodex))
      return std::unexpected(code(status::ELEVEN_ERROR));

    v.used += req->chars;
    v.spoken.insert(uid);
    v.inFlight.insert(uid);
    key = v.key;
    codex = v.codex;
  }

  // Outside the lock: the network.
  double credits = 0;
  Result<std::shared_ptr<ProgressiveAudio>> audio = std::unexpected(code(status::ELEVEN_ERROR));
  if (auto client = s.http.get(); !client) {
    audio = std::unexpected(client.error());
  } else if (codex) {
    audio = synthesiseCodex(*codex, *client, req->voiceId, req->text, credits);
  } else {
    audio = synthesiseDirect(*client, *key, req->voiceId, req->lang, req->text);
  }

  std::optional<util::Sha256Digest> gift;
  if (req->namedGift) gift = namedGiftDigest(*req);
  json::value reply;
  {
    std::lock_guard lock(v.mutex);
    if (v.epoch != epoch) return std::unexpected(code(status::ELEVEN_AUTH));
    v.inFlight.erase(uid);
    v.credits += credits;
    v.changed.notify_all();
    if (!audio) return std::unexpected(audio.error());

    std::string id = util::newUuidString() + ".mp3";
    auto const now = Clock::now();
    dropExpired(v, now);
    if (v.cache.size() >= maxCachedSpeeches) v.cache.pop_front();
    v.cache.push_back({id, now + s.settings.speechLifetime, std::move(*audio), uid, gift});
    reply = speechReply(v, id);
  }
  return reply;
}

}  // namespace peldra::eleven
