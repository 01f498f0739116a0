// Spoken alerts: the ElevenLabs account and its voices, speech for alerts
// (direct or through the Codex app) and the `speech/` route.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/net.h"
#include "util/util.h"

namespace peldra::commands {
struct Registry;
}
namespace peldra::server {
class Exchange;
enum class Role;
}

namespace peldra::eleven {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CodexBridge;

// ---- Limits ---------------------------------------------------------------------

inline constexpr std::size_t maxVoices = 300;               // kept per connection
inline constexpr std::size_t maxVoiceIdBytes = 64;
inline constexpr std::size_t maxVoiceNameChars = 80;
inline constexpr std::size_t maxListingPages = 3;
inline constexpr std::size_t maxListingBytes = 4 * 1024 * 1024;  // 4 MiB, one page of the listing
inline constexpr std::size_t maxPageTokenBytes = 2048;
inline constexpr std::uint64_t maxCharacterLimit = 100'000;  // budget of one connection
inline constexpr std::size_t maxKeyFileBytes = 16'383;       // the key file must be smaller than 16 KiB
inline constexpr std::size_t maxAudioBytes = 524'288;       // 512 KiB of MP3 per speech entry
inline constexpr std::size_t maxCachedSpeeches = 8;
inline constexpr std::size_t maxInFlight = 4;        // direct speech requests at once
inline constexpr std::size_t maxInFlightCodex = 1;   // through the Codex app
inline constexpr std::size_t maxTextChars = 240;
inline constexpr std::size_t maxTextBytes = 960;
inline constexpr std::size_t maxUidBytes = 128;
inline constexpr std::size_t audioPieceBytes = 8192;  // one read of the streamed body

// ---- The audio of one speech ------------------------------------------------------

// MP3 bytes shared by the thread that receives them and every listener. It
// moves from streaming to complete or to failed, never back. All members are
// guarded by its own lock, which may be taken while VoiceState's is held,
// never the other way round.
class ProgressiveAudio {
 public:
  // Streaming, with the bytes received so far.
  explicit ProgressiveAudio(std::string first);
  // Already whole (audio that arrived in one piece).
  [[nodiscard]] static std::shared_ptr<ProgressiveAudio> whole(std::string bytes);

  // The receiving side. Each wakes every reader.
  void append(std::string_view piece);  // one byte beyond maxAudioBytes fails it
  void finish();
  void fail();

  // The whole MP3 once complete; null while streaming or after a failure.
  [[nodiscard]] std::shared_ptr<std::string const> complete() const;
  [[nodiscard]] bool failed() const;

  // Copies bytes from `position` on into `out`, waiting up to `wait` for
  // something beyond `position`. 0 at the end of complete audio; the error
  // "Audio unavailable" when the audio failed or nothing arrived in time.
  [[nodiscard]] Result<std::size_t> readAt(std::size_t position, std::span<char> out,
                                           std::chrono::milliseconds wait) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::string buffer_;                          // while streaming
  std::shared_ptr<std::string const> complete_;  // once whole
  bool failed_ = false;
};

inline constexpr std::string_view audioUnavailable = "Audio unavailable";

// Whether the first bytes look like MP3: an ID3v2 tag or a layer III frame header.
[[nodiscard]] bool looksLikeMp3(std::string_view first);

// ---- Voice state ------------------------------------------------------------------

struct VoiceEntry {
  std::string id;    // voice_id
  std::string name;  // at most 80 characters, no control characters
};

struct DigestHash {
  std::size_t operator()(util::Sha256Digest const& d) const noexcept;
};
using DigestSet = std::unordered_set<util::Sha256Digest, DigestHash>;

struct SpeechCacheEntry {
  std::string id;  // <uuid>.mp3, 40 characters
  Clock::time_point expiresAt;
  std::shared_ptr<ProgressiveAudio> audio;
  util::Sha256Digest uid{};
  std::optional<util::Sha256Digest> namedGift;  // voiceId \0 lang \0 text
};

// The one voice connection of the process. Every member is guarded by
// `mutex`; no network work runs while it is held (the connecting flag and the
// epoch cover the gaps). `changed` wakes waiters for a uid in flight.
struct VoiceState {
  std::mutex mutex;
  std::condition_variable changed;

  std::vector<VoiceEntry> voices;
  std::deque<SpeechCacheEntry> cache;  // oldest first
  DigestSet spoken;                    // uids accepted during this connection
  DigestSet inFlight;                  // uids being synthesised now
  std::uint64_t epoch = 0;             // moved on by every elevenClose
  std::shared_ptr<std::string const> key;  // direct connection
  std::shared_ptr<CodexBridge> codex;      // connection through the Codex app
  std::weak_ptr<CodexBridge> connectingCodex;  // the app-server of a connect under way
  double credits = 0;
  std::uint64_t used = 0;
  std::uint64_t limit = 0;  // 0 when not connected
  bool connecting = false;
};

// The one HTTP client of every ElevenLabs request: HTTPS only, no redirects,
// 4 s to connect and 4 s for each whole request, body included. Made on first
// use; a failed creation is tried again on the next.
class VoiceHttpClient {
 public:
  explicit VoiceHttpClient(std::chrono::milliseconds limit = 4s) : limit_(limit) {}
  // The client, or ELEVEN_ERROR.
  [[nodiscard]] Result<net::HttpClient> get();

 private:
  std::mutex mutex_;  // guards client_
  std::optional<net::HttpClient> client_;
  std::chrono::milliseconds limit_;
};

// The ElevenLabs failure mapping: a transport failure, or an HTTP status the
// request failed with. nullopt for a status the mapping does not name.
[[nodiscard]] Error failureOf(Error const& transport);
[[nodiscard]] std::optional<std::string_view> failureOfStatus(int status);

struct VoiceSettings {
  // How long a speech entry stays playable and a duplicate uid may wait;
  // tests shorten them.
  std::chrono::milliseconds speechLifetime = 120s;
  std::chrono::milliseconds namedGiftMargin = 8s;  // shared only this far from expiry
  std::chrono::milliseconds duplicateWait = 4s;
  std::chrono::milliseconds listenerWait = 4s;  // a listener waiting for the next bytes
  // The Codex app-server (empty: `codex` on PATH) and its working folder.
  std::filesystem::path codexExecutable;
  std::filesystem::path programFolder;
};

struct ElevenState {
  VoiceState voice;
  VoiceHttpClient http;
  VoiceSettings settings;
};

// ---- Commands -----------------------------------------------------------------------

// 1 to 64 bytes of A-Z, a-z, 0-9, '_' and '-'.
[[nodiscard]] bool isVoiceId(std::string_view id);
// The VoiceStatus reply (without localKey). Under v.mutex.
[[nodiscard]] json::value voiceStatus(VoiceState const& v);

// The key file: <local data>/PELDRA Studio/ElevenLabs/voice.env.
[[nodiscard]] std::optional<std::filesystem::path> keyFilePath();
// Whether the key file may be read: not a link, not a folder, under 16 KiB.
[[nodiscard]] bool keyFileQualifies(std::filesystem::path const& file);

[[nodiscard]] Result<json::value> elevenConnect(ElevenState& s, json::value const& arg);
[[nodiscard]] json::value elevenClose(ElevenState& s);
[[nodiscard]] json::value elevenStatus(ElevenState& s);
[[nodiscard]] Result<json::value> elevenSpeak(ElevenState& s, json::value const& arg);

// The audio of a speech id, when it is cached and has not failed.
[[nodiscard]] std::shared_ptr<ProgressiveAudio> findSpeech(ElevenState& s, std::string_view id);

// Drops entries whose expiry is at or before `now`. Under s.voice.mutex.
void dropExpired(VoiceState& v, Clock::time_point now);

// The speech/<id> route (RouterConfig's `speech` handler).
void serveSpeech(ElevenState& s, server::Exchange& ex, server::Role role, std::string_view id);

void registerModule(commands::Registry const& r, ElevenState& state);

}  // namespace peldra::eleven
