// TikTok LIVE: webcast push frames and messages turned into live events, and
// the intake every event passes before it reaches the studio page.
//
// A LiveEvent is a JSON object with `type` and per-type keys (numbers are
// unsigned, ids are decimal texts); it is serialised later through
// util::toJson. Nothing here fails: unusable input yields nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

namespace peldra {
namespace json = boost::json;
}

namespace peldra::live {

using Bytes = std::span<std::uint8_t const>;

// A gunzipped push frame payload keeps at most this much; the rest is ignored.
inline constexpr std::size_t maxPayloadBytes = 8 * 1024 * 1024;  // 8 MiB
// Messages handled from one push frame's batch; the rest are dropped.
inline constexpr std::size_t maxBatchMessages = 5000;
// Message ids and gift streak keys remembered for spotting repeats.
inline constexpr std::size_t dedupWindow = 5000;

// ---- TikTok image addresses ----------------------------------------------------

// The host is on one of TikTok's image CDN domains (net::hosts::tiktokImageCdns,
// each matched with its leading dot, ASCII case ignored).
[[nodiscard]] bool isTikTokImageHost(std::string_view host);
// Valid UTF-8, 8 to 2048 bytes, "https://", a URL without user name, password or
// explicit port, on a TikTok image CDN host. Profile and gifter pictures are only
// passed on when this holds.
[[nodiscard]] bool isTikTokImageUrl(std::string_view url);

// ---- Messages ------------------------------------------------------------------

// One webcast message (one entry of a batch) as a LiveEvent, or nothing when it
// is of no known kind or unusable. The event's memory comes from `sp`.
[[nodiscard]] std::optional<json::value> decodeMessage(Bytes message, json::storage_ptr sp = {});
[[nodiscard]] inline std::optional<json::value> decodeMessage(std::string_view message,
                                                              json::storage_ptr sp = {}) {
  return decodeMessage(Bytes(reinterpret_cast<std::uint8_t const*>(message.data()), message.size()),
                       std::move(sp));
}

// Replayed history: such messages are skipped, never decoded.
[[nodiscard]] bool isHistoryMessage(Bytes message);

// ---- Push frames ---------------------------------------------------------------

struct PushFrame {
  std::uint64_t logId = 0;  // non-zero: the server wants an ack with it
  Bytes payload;            // a message batch, possibly gzipped; points into the frame
};

// A binary frame from the webcast socket; nullopt for frames that are not a
// "pb" "msg" frame and are to be ignored.
[[nodiscard]] std::optional<PushFrame> readPushFrame(Bytes frame);

// Frames we send, in protobuf wire format.
[[nodiscard]] std::string enterRoomFrame(std::uint64_t roomId);
[[nodiscard]] std::string heartbeatFrame(std::uint64_t roomId);
[[nodiscard]] std::string ackFrame(std::uint64_t logId);

// ---- Intake --------------------------------------------------------------------

struct ConfirmedTotals {
  std::uint64_t gifts = 0;
  std::uint64_t coins = 0;
};

// Hands an event on (the app passes server::publishLiveEvent); the event lives
// only for the call.
using PublishFn = std::function<void(std::uint64_t generation, json::value const& event)>;

// The repeat windows and confirmed totals of one live session run, shared by
// all its attempts. Only the session thread uses it; no lock.
class EventLedger {
 public:
  EventLedger();
  // Starting from given totals (how tests reach the saturation point).
  explicit EventLedger(ConfirmedTotals start);
  ~EventLedger();
  EventLedger(EventLedger const&) = delete;
  EventLedger& operator=(EventLedger const&) = delete;

  // Drops repeats (by message id, and gifts by streak key), counts gifts, and
  // publishes the event under `generation`. True when the event ends the stream;
  // such an event is not published.
  [[nodiscard]] bool intake(std::uint64_t generation, Bytes message, json::value const& event,
                            PublishFn const& publish);

  [[nodiscard]] ConfirmedTotals totals() const { return totals_; }

  struct Windows;

 private:
  std::unique_ptr<Windows> windows_;
  ConfirmedTotals totals_;
};

enum class FrameOutcome {
  done,     // the batch was handled
  dropped,  // the gzip payload did not inflate; nothing was handled
  ended,    // a stream end arrived; the rest of the batch was dropped
};

// Turns push frame payloads into events. Keeps its buffers from frame to frame,
// so one decoder per session thread.
class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(FrameDecoder const&) = delete;
  FrameDecoder& operator=(FrameDecoder const&) = delete;

  // Each event of the payload's batch in order, with the message it came from,
  // until `sink` returns false (then `ended`). History messages are skipped.
  // The event and the message live only for the call.
  using Sink = std::function<bool(Bytes message, json::value const& event)>;
  FrameOutcome decodePayload(Bytes payload, Sink const& sink);

  // decodePayload through the ledger's intake.
  FrameOutcome process(Bytes payload, EventLedger& ledger, std::uint64_t generation, PublishFn const& publish);

  struct Buffers;

 private:
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace peldra::live

// ==== Room lookup, webcast session, gift catalogue and pictures =================

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "gifts/image_map.h"
#include "net/net.h"
#include "util/util.h"

namespace peldra::commands {
struct Registry;
}

namespace peldra::live {

// ---- Live session ----------------------------------------------------------------

// The session's clocks. The defaults are the product's; tests shorten them.
// A limit counts as passed once the clock shows more than that many whole
// `grain`s (with 1 s: a heartbeat once 10 s have gone by, silence after 61 s).
struct SessionTimings {
  std::chrono::milliseconds grain{1000};
  std::chrono::milliseconds heartbeatAfter{9000};
  std::chrono::milliseconds silenceLimit{60000};
  // The longest a socket read waits, so staleness, reconnect requests,
  // heartbeats and silence are checked at least this often.
  std::chrono::milliseconds readSlice{1000};
  // Retry waits are this times 1, 2, 4 and 8.
  std::chrono::milliseconds retryUnit{1000};
};

// What one session run needs from the program; everything it shares with
// other threads is atomic or locks itself.
struct SessionDeps {
  net::HttpClient http;  // the shared TikTok client (copies share its TLS context)
  std::atomic<std::uint64_t> const& generation;  // the live session counter
  std::atomic<std::uint64_t>& reconnectRequest;  // 0 when empty
  // Every status message and event; registerModule passes server::publishLiveEvent,
  // which drops values of a generation that is no longer current.
  PublishFn publish;
  SessionTimings timings{};
  std::string webHost = std::string(net::hosts::tiktokWeb);
  // Tried in order.
  std::vector<std::string> socketHosts = {std::string(net::hosts::webcastSocketGlobal),
                                          std::string(net::hosts::webcastSocketUs)};
};

// One run for a validated user name under `generation`, on the calling thread,
// until it gives up (after publishing the "demo" status) or goes stale
// (silently). Status messages have "mode" "connecting", "live" or "demo".
void runLiveSession(SessionDeps const& deps, std::string const& userName, std::uint64_t generation);

// The same on a detached thread of its own.
void startLiveSession(SessionDeps deps, std::string userName, std::uint64_t generation);

// ---- Gift catalogue and pictures -------------------------------------------------

// The gift catalogue as catalog.json keeps it, feeding the gift image map.
// Its lock is held while the file is written and the map loaded, never during
// a network request.
class GiftCatalog {
 public:
  GiftCatalog(std::filesystem::path file, gifts::GiftImageMap& images) : file_(std::move(file)), images_(images) {}
  GiftCatalog(GiftCatalog const&) = delete;
  GiftCatalog& operator=(GiftCatalog const&) = delete;

  // catalog.json (null when missing or unreadable) into memory and the map; at start-up.
  void load();
  // A freshly fetched list: written to catalog.json (a failed write is
  // ignored: pictures keep working from memory), loaded into the map, kept.
  void replace(json::array const& items);
  // A copy of the catalogue in memory; null before anything was loaded.
  [[nodiscard]] json::value snapshot() const;

 private:
  std::filesystem::path const file_;
  gifts::GiftImageMap& images_;
  mutable std::mutex mutex_;  // guards items_ and the file
  json::value items_;
};

// The `catalog` command: the room's gift list from TikTok, kept in catalog.json
// and in the image map; answers [{giftId, name, diamondCount}] by price.
// Errors: "room", "Catalog", or the transport or JSON error's text.
[[nodiscard]] Result<json::value> fetchCatalog(net::HttpClient const& http, GiftCatalog& catalog,
                                               json::value const& roomId,
                                               std::string_view apiHost = net::hosts::tiktokWebcast,
                                               std::string_view webHost = net::hosts::tiktokWeb);

// Records giftId -> imageUrl of every catalogue item that has both (catalog.json
// at start-up). Anything but an array loads nothing.
void loadGiftImages(gifts::GiftImageMap& images, json::value const& catalog);

struct GiftPictureStore {
  std::filesystem::path uiGifts;  // ui/gifts beside the program: wins over the cache
  std::filesystem::path cache;    // gifts/ in the data root
  gifts::GiftImageMap const& images;
};

// The file to serve for gifts/<id>.webp: placed beside the program, cached, or
// downloaded once from TikTok's image CDN into the cache. Errors: "missing" (no
// address known), "CDN" (not https on the CDN), "image" (over 2 MiB, or not
// RIFF, PNG or JPEG), or the URL, transport or file error's text.
[[nodiscard]] Result<std::filesystem::path> giftPicture(net::HttpClient const& http, GiftPictureStore const& store,
                                                        std::uint64_t giftId);

// ---- Module state and registration -----------------------------------------------

// TikTok user names: bytes, after trimming and dropping leading '@'.
inline constexpr std::size_t minUserNameBytes = 2;
inline constexpr std::size_t maxUserNameBytes = 24;
inline constexpr std::string_view userNameError = "Scrie numele TikTok, fără link sau spații.";

// The user name `connect` accepts, or nullopt.
[[nodiscard]] std::optional<std::string> tiktokUserName(json::value const& arg);

struct LiveState {
  explicit LiveState(std::filesystem::path catalogJson) : catalog(std::move(catalogJson), giftImages) {}

  // The live session counter: a session thread stops once its number is no
  // longer current. The reconnect request holds a session number; 0 when empty.
  std::atomic<std::uint64_t> session{0};
  std::atomic<std::uint64_t> reconnectRequest{0};

  gifts::GiftImageMap giftImages;
  GiftCatalog catalog;  // after giftImages, which it feeds

  // Starts the connection worker for (user name, session number). registerModule
  // sets the real one when a TikTok client exists and none is set yet; empty,
  // `connect` only counts.
  std::function<void(std::string const& userName, std::uint64_t session)> startSession;
};

// connect, disconnect, reconnect, catalog, and the gift picture route.
void registerModule(commands::Registry const& r, LiveState& live);

}  // namespace peldra::live
