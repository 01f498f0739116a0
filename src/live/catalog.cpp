// The gift catalogue (the room's gift list, kept in catalog.json) and the gift
// pictures served from ui/gifts, the cache, or TikTok's image CDN.
#include "live/catalog.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "platform/files.h"

namespace peldra::live {

namespace catalog {

// Digits alone can go into the request URL unencoded. An empty text passes too, and `fetchCatalog`
// then sends an empty room_id.
bool isRoomIdText(std::string_view text) {
  constexpr std::size_t maxRoomIdChars = 24;
  return text.size() <= maxRoomIdChars && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Turns the service's reply into the records kept in the catalogue, cheapest first. A reply
// without a gift array, or with no usable gift, is an error, so `fetchCatalog` never replaces a
// good list with an empty one.
Result<json::array> catalogItems(json::value const& reply) {
  json::value const* gifts = nullptr;
  if (auto const* o = reply.if_object())
    if (auto const* data = o->if_contains("data"); data && data->is_object())
      gifts = data->get_object().if_contains("gifts");
  if (gifts == nullptr || !gifts->is_array()) return std::unexpected(Error("Catalog"));

  json::array items;
  std::size_t seen = 0;
  for (json::value const& gift : gifts->get_array()) {
    // Counts skipped entries as well, so the limit bounds the work done and not just the result.
    if (++seen > maxGiftItems) break;
    auto const* g = gift.if_object();
    if (g == nullptr) continue;
    json::value const* id = g->if_contains("id");
    json::value const* name = g->if_contains("name");
    auto const giftId = id ? util::asUnsigned(*id) : std::nullopt;
    // One bad entry is dropped and the rest are kept.
    if (!giftId || name == nullptr || !name->is_string()) continue;

    // Stays null unless the first address in the list is a string; later addresses are not tried.
    json::value imageUrl = nullptr;
    if (auto const* image = g->if_contains("image"); image && image->is_object())
      if (auto const* list = image->get_object().if_contains("url_list"); list && list->is_array())
        if (!list->get_array().empty() && list->get_array().front().is_string())
          imageUrl = list->get_array().front();
    json::value const* price = g->if_contains("diamond_count");
    // The price is copied as it came, whatever its type, and the sort deals with odd values.
    items.push_back(json::object{
        {"giftId", *giftId},
        {"name", *name},
        {"diamondCount", price ? *price : json::value(nullptr)},
        {"imageUrl", std::move(imageUrl)},
    });
  }
  if (items.empty()) return std::unexpected(Error("Catalog"));

  auto priceOf = [](json::value const& item) {
    // `at` finds the key in each item because the loop above always writes it. A null or
    // unreadable price sorts as 0.
    return util::asUnsigned(item.get_object().at("diamondCount")).value_or(0);
  };
  // Stable, so gifts of equal price keep the order of the reply: prices 5, null, 1 become null, 1,
  // 5.
  std::ranges::stable_sort(items, [&](json::value const& a, json::value const& b) { return priceOf(a) < priceOf(b); });
  return items;
}

// Looks only at the leading bytes, for WebP's RIFF container, PNG and JPEG; nothing is decoded. An
// error page in HTML or an empty body fails.
bool looksLikePicture(std::string_view bytes) {
  return bytes.starts_with("RIFF") || bytes.starts_with("\x89PNG") || bytes.starts_with("\xFF\xD8\xFF");
}

}  // namespace catalog

namespace {

using namespace catalog;

net::Headers lookupHeaders(std::string_view webHost) {
  return {{"Accept-Language", "en-US,en;q=0.9"},
          {"Referer", "https://" + std::string(webHost) + "/"},
          {"Accept", "application/json"}};
}

// Writes a file beside the final one and renames it over; the temporary file
// never survives a failure.
Result<void> writeThenRename(std::filesystem::path const& temp, std::filesystem::path const& target,
                             std::string_view bytes) {
  // The error from the removal is dropped so that the caller sees the one that caused it.
  auto fail = [&](std::string text) -> Result<void> {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(std::move(text));
  };
  auto f = platform::openFile(temp, platform::OpenFor::createNew);
  if (!f) return fail(f.error());
  if (auto w = f->writeAll(bytes); !w) return fail(w.error());
  // Closed and checked before the rename, since a write error may show up only on closing.
  if (auto c = f->close(); !c) return fail(c.error());
  std::error_code ec;
  // The target name appears only once the content is complete, so `giftPicture` cannot find a
  // half-written picture in the cache.
  std::filesystem::rename(temp, target, ec);
  if (ec) return fail(ec.message());
  return {};
}

bool isFile(std::filesystem::path const& p) {
  std::error_code ec;
  // With an error code the call does not throw; a path that cannot be examined counts as no file.
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

void loadGiftImages(gifts::GiftImageMap& images, json::value const& catalogValue) {
  auto const* items = catalogValue.if_array();
  if (items == nullptr) return;
  for (json::value const& item : *items) {
    auto const* o = item.if_object();
    if (o == nullptr) continue;
    json::value const* id = o->if_contains("giftId");
    json::value const* url = o->if_contains("imageUrl");
    auto const giftId = id ? util::asUnsigned(*id) : std::nullopt;
    // An item without an address is skipped and does not erase one the map already holds.
    if (giftId && url && url->is_string()) images.set(*giftId, std::string(url->get_string()));
  }
}

void GiftCatalog::load() {
  // The file is read before the lock is taken, so `snapshot` does not wait for the disk.
  json::value items = util::readJsonOrNull(file_);
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
  loadGiftImages(images_, items_);
}

void GiftCatalog::replace(json::array const& items) {
  // Held across the file write as well, so two calls at once leave the file and the memory with
  // the same list. The write's result is ignored: the new list is used for this run even if it
  // could not be saved.
  std::lock_guard lock(mutex_);
  (void)util::writeJsonAtomic(file_, items);
  loadGiftImages(images_, items);
  items_ = items;
}

json::value GiftCatalog::snapshot() const {
  // Returns a copy, so the caller can use it after the lock is gone.
  std::lock_guard lock(mutex_);
  return items_;
}

Result<json::value> fetchCatalog(net::HttpClient const& http, GiftCatalog& catalog, json::value const& roomId,
                                 std::string_view apiHost, std::string_view webHost) {
  // A room id that is not a string, null included, counts as empty.
  std::string_view const room = roomId.is_string() ? std::string_view(roomId.get_string()) : std::string_view();
  if (!isRoomIdText(room)) return std::unexpected(Error("room"));

  net::HttpRequest request;
  request.url = "https://" + std::string(apiHost) +
                "/webcast/gift/list/?aid=1988&app_name=tiktok_web&device_platform=web_pc&browser_language=en-US"
                "&room_id=" +
                std::string(room);
  request.headers = lookupHeaders(webHost);
  request.failOnErrorStatus = true;
  auto reply = http.request(request);
  if (!reply) return std::unexpected(reply.error());
  boost::system::error_code ec;
  json::value const doc = json::parse(reply->body, ec);
  if (ec) return std::unexpected(ec.message());

  auto items = catalogItems(doc);
  if (!items) return std::unexpected(items.error());

  // Done before the answer is built, so the picture addresses are known by the time the caller
  // sees the gifts.
  catalog.replace(*items);

  json::array answer;
  answer.reserve(items->size());
  for (json::value const& item : *items) {
    auto const& o = item.get_object();
    // Leaves out `imageUrl`, which stays inside for `giftPicture`.
    answer.push_back(json::object{{"giftId", o.at("giftId")}, {"name", o.at("name")}, {"diamondCount", o.at("diamondCount")}});
  }
  return answer;
}

// Looks in ui/gifts, then the cache, and downloads only when both lack the file; a picture placed
// in ui/gifts therefore wins over a cached one.
Result<std::filesystem::path> giftPicture(net::HttpClient const& http, GiftPictureStore const& store,
                                          std::uint64_t giftId) {
  std::string const id = std::to_string(giftId);
  if (auto placed = store.uiGifts / (id + ".webp"); isFile(placed)) return placed;
  // The name ends in .webp whatever the bytes are; a PNG or JPEG is stored under it too.
  auto const cached = store.cache / (id + ".webp");
  if (isFile(cached)) return cached;

  auto const url = store.images.get(giftId);
  if (!url) return std::unexpected(Error("missing"));
  // The address came from outside, from a reply or a saved file, so scheme and host are checked
  // before each download.
  auto const parsed = boost::urls::parse_uri(*url);
  if (!parsed) return std::unexpected(parsed.error().message());
  // The host as written: a percent-encoded dot cannot pass for a real one.
  if (parsed->scheme_id() != boost::urls::scheme::https || !isTikTokImageHost(parsed->encoded_host()))
    return std::unexpected(Error("CDN"));

  net::HttpRequest request;
  request.url = *url;
  request.maxBodyBytes = maxPictureBytes;
  auto reply = http.request(request);
  // A picture over the size limit is reported like a body that is no picture; other errors pass
  // through.
  if (!reply) return std::unexpected(reply.error() == net::errors::tooLarge ? Error("image") : reply.error());
  if (!looksLikePicture(reply->body)) return std::unexpected(Error("image"));

  // The fresh UUID gives two simultaneous downloads of one gift separate temporary files; the
  // later rename replaces the earlier.
  if (auto written = writeThenRename(store.cache / (id + "." + util::newUuidString()), cached, reply->body); !written)
    return std::unexpected(written.error());
  return cached;
}

}  // namespace peldra::live
