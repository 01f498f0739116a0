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

#include "net/net.h"
#include "util/util.h"

namespace peldra::server {
class GiftImageMap;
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
  // Every status message and event; the app passes server::publishLiveEvent,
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

struct CatalogStore {
  std::filesystem::path file;  // catalog.json in the data root
  std::mutex& fileLock;        // held while the file is written and the map loaded
  server::GiftImageMap& images;
  // The catalogue kept in memory, replaced under fileLock; may be null.
  json::value* current = nullptr;
};

// The `catalog` command: the room's gift list from TikTok, kept in catalog.json
// and in the image map; answers [{giftId, name, diamondCount}] by price.
// Errors: "room", "Catalog", or the transport or JSON error's text.
[[nodiscard]] Result<json::value> fetchCatalog(net::HttpClient const& http, CatalogStore const& store,
                                               json::value const& roomId,
                                               std::string_view apiHost = net::hosts::tiktokWebcast,
                                               std::string_view webHost = net::hosts::tiktokWeb);

// Records giftId -> imageUrl of every catalogue item that has both (catalog.json
// at start-up). Anything but an array loads nothing.
void loadGiftImages(server::GiftImageMap& images, json::value const& catalog);

struct GiftPictureStore {
  std::filesystem::path uiGifts;  // ui/gifts beside the program: wins over the cache
  std::filesystem::path cache;    // gifts/ in the data root
  server::GiftImageMap const& images;
};

// The file to serve for gifts/<id>.webp: placed beside the program, cached, or
// downloaded once from TikTok's image CDN into the cache. Errors: "missing" (no
// address known), "CDN" (not https on the CDN), "image" (over 2 MiB, or not
// RIFF, PNG or JPEG), or the URL, transport or file error's text.
[[nodiscard]] Result<std::filesystem::path> giftPicture(net::HttpClient const& http, GiftPictureStore const& store,
                                                        std::uint64_t giftId);

}  // namespace peldra::live
