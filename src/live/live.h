// TikTok LIVE: the webcast decoder and intake (live/webcast.h), room lookup,
// the webcast session, the gift catalogue and pictures.
#pragma once

#include "live/webcast.h"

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
namespace peldra::server {
struct GiftPicture;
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
  // Every status message and event, as JSON bytes; registerModule passes them
  // to a server::LiveBatch, which drops those of a generation that is no
  // longer current.
  PublishFn publish;
  SessionTimings timings{};
  std::string webHost = std::string(net::hosts::tiktokWeb);
  // Tried in order.
  std::vector<std::string> socketHosts = {std::string(net::hosts::webcastSocketGlobal),
                                          std::string(net::hosts::webcastSocketUs)};
  // Called before and after the events of each push frame: what is published
  // in between may be held back and sent together (one wake-up per stream).
  std::function<void()> beginFrame{}, endFrame{};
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

// The picture a gift event names, for the studio hub's picture map; nullopt
// for other kinds.
[[nodiscard]] std::optional<server::GiftPicture> giftPicture(MessageKeys const& keys);

// connect, disconnect, reconnect, catalog, and the gift picture route.
void registerModule(commands::Registry const& r, LiveState& live);

}  // namespace peldra::live
