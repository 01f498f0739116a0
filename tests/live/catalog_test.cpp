// The gift catalogue and the gift pictures, against a loopback HTTPS stand-in
// for TikTok's webcast API host and image CDN.
#include <atomic>
#include <mutex>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "live/catalog.h"
#include "live/live.h"
#include "server/server.h"
#include "test_support.h"
#include "tls_fixture.h"

namespace peldra::live {
namespace {

namespace fs = std::filesystem;
using peldra::test::Reply;
using peldra::test::SeenRequest;

json::value parsed(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return v;
}

constexpr std::string_view cdnHost = "p16-webcast.tiktokcdn.com";
std::string const cdn = "https://" + std::string(cdnHost);

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_.writeCertFile(dir / "ca.pem");
    trust_.emplace("SSL_CERT_FILE", (dir / "ca.pem").string());
    peldra::test::ServerOptions o;
    o.tls = ca_.issue({std::string(net::hosts::tiktokWebcast), std::string(cdnHost), "evil.example.com"});
    o.http = [this](SeenRequest const& r) {
      std::lock_guard lock(mutex_);
      return answer ? answer(r) : Reply::code(404);
    };
    server_ = std::make_unique<peldra::test::TestServer>(std::move(o));
    ASSERT_TRUE(net::setResolveOverrides(server_->resolveEntry(net::hosts::tiktokWebcast) + "," +
                                         server_->resolveEntry(cdnHost) + "," +
                                         server_->resolveEntry("evil.example.com")));
    auto c = net::HttpClient::create(net::tiktokClientOptions());
    ASSERT_TRUE(c) << c.error();
    http.emplace(std::move(*c));
    fs::create_directories(dir / "ui" / "gifts");
    fs::create_directories(dir / "gifts");
  }
  void TearDown() override {
    server_.reset();
    net::setResolveOverrides(std::vector<net::ResolveOverride>{});
  }

  void reply(std::function<Reply(SeenRequest const&)> f) {
    std::lock_guard lock(mutex_);
    answer = std::move(f);
  }
  void replyBody(std::string body) {
    reply([body](SeenRequest const&) { return Reply::code(200, body); });
  }
  [[nodiscard]] std::vector<SeenRequest> requests() const { return server_->requests(); }

  Result<json::value> fetch(json::value const& roomId) {
    return fetchCatalog(*http, catalog, roomId);
  }
  Result<fs::path> picture(std::uint64_t id) {
    return giftPicture(*http, GiftPictureStore{dir / "ui" / "gifts", dir / "gifts", images}, id);
  }

  peldra::test::TempDir dir;
  std::optional<net::HttpClient> http;
  gifts::GiftImageMap images;
  GiftCatalog catalog{dir / "catalog.json", images};

 private:
  peldra::test::TestCa ca_;
  std::optional<peldra::test::ScopedEnv> trust_;
  std::unique_ptr<peldra::test::TestServer> server_;
  std::mutex mutex_;
  std::function<Reply(SeenRequest const&)> answer;
};

// ---- The catalog command ---------------------------------------------------------------

TEST_F(CatalogTest, TheRoomIdMustBeDigits) {
  for (std::string_view bad : {"12a", "1234567890123456789012345", "-1", " 1", "1.0", "١٢"}) {
    auto r = fetch(json::value(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "room") << bad;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(CatalogTest, AskesTikTokAsTheWebPlayerDoes) {
  replyBody(R"({"data":{"gifts":[{"id":1,"name":"Rose","diamond_count":1}]}})");
  struct Case {
    json::value arg;
    std::string_view roomId;
  };
  Case const cases[] = {{json::value("123456789012345678901234"), "123456789012345678901234"},
                        {json::value(""), ""},
                        {json::value(nullptr), ""},
                        {json::value(42), ""}};
  for (auto const& [arg, roomId] : cases) ASSERT_TRUE(fetch(arg)) << roomId;
  auto const seen = requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].target, "/webcast/gift/list/?aid=1988&app_name=tiktok_web&device_platform=web_pc"
                              "&browser_language=en-US&room_id=" +
                                  std::string(cases[i].roomId));
    EXPECT_EQ(seen[i].header("Host"), "webcast.tiktok.com");
    EXPECT_EQ(seen[i].header("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(seen[i].header("Referer"), "https://www.tiktok.com/");
    EXPECT_EQ(seen[i].header("Accept"), "application/json");
    EXPECT_EQ(seen[i].header("User-Agent"), net::tiktokUserAgent);
  }
}

TEST_F(CatalogTest, KeepsUsableItemsByPriceInFileAndMap) {
  replyBody(R"({"data":{"gifts":[
      {"id":10,"name":"Five","diamond_count":5,"image":{"url_list":["https://p16-webcast.tiktokcdn.com/10.png","x"]}},
      {"id":11,"name":"One","diamond_count":1,"image":{"url_list":[]}},
      {"id":12,"name":"Also one","diamond_count":1,"image":{"url_list":[7]}},
      {"id":"13","name":"Text id"},
      {"id":-14,"name":"Negative id"},
      {"id":15.0,"name":"Float id"},
      {"id":16,"name":{"en":"not text"}},
      {"id":17,"name":"Priced oddly","diamond_count":"9","image":{"url_list":["https://evil.example.com/17.png"]}},
      "not an object",
      {"id":18,"name":"Free"}
    ]}})");
  auto r = fetch(json::value("7301234567890123456"));
  ASSERT_TRUE(r) << r.error();
  // Odd prices sort as 0, equal prices keep TikTok's order.
  EXPECT_EQ(util::toJson(*r),
            R"([{"diamondCount":"9","giftId":17,"name":"Priced oddly"},{"diamondCount":null,"giftId":18,"name":"Free"},)"
            R"({"diamondCount":1,"giftId":11,"name":"One"},{"diamondCount":1,"giftId":12,"name":"Also one"},)"
            R"({"diamondCount":5,"giftId":10,"name":"Five"}])");
  std::string const stored =
      R"([{"diamondCount":"9","giftId":17,"imageUrl":"https://evil.example.com/17.png","name":"Priced oddly"},)"
      R"({"diamondCount":null,"giftId":18,"imageUrl":null,"name":"Free"},)"
      R"({"diamondCount":1,"giftId":11,"imageUrl":null,"name":"One"},)"
      R"({"diamondCount":1,"giftId":12,"imageUrl":null,"name":"Also one"},)"
      R"({"diamondCount":5,"giftId":10,"imageUrl":"https://p16-webcast.tiktokcdn.com/10.png","name":"Five"}])";
  EXPECT_EQ(peldra::test::readFile(dir / "catalog.json"), stored);
  EXPECT_EQ(util::toJson(catalog.snapshot()), stored);
  EXPECT_EQ(images.get(10), "https://p16-webcast.tiktokcdn.com/10.png");
  EXPECT_EQ(images.get(17), "https://evil.example.com/17.png");
  EXPECT_EQ(images.get(11), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "catalog.tmp"));
}

TEST_F(CatalogTest, PricesFiveOneOneAreStoredOneOneFive) {
  replyBody(R"({"data":{"gifts":[{"id":10,"name":"a","diamond_count":5},{"id":11,"name":"b","diamond_count":1},)"
            R"({"id":12,"name":"c","diamond_count":1}]}})");
  auto r = fetch(json::value("1"));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::uint64_t> order;
  for (auto const& item : r->as_array()) order.push_back(item.at("giftId").to_number<std::uint64_t>());
  EXPECT_EQ(order, (std::vector<std::uint64_t>{11, 12, 10}));
}

TEST_F(CatalogTest, FailuresLeaveFileAndMapAsTheyWere) {
  peldra::test::writeFile(dir / "catalog.json", "[\"before\"]");
  images.set(1, "https://p16-webcast.tiktokcdn.com/before.png");
  std::string manyBad = R"({"data":{"gifts":[)";
  for (int i = 0; i < 5000; ++i) manyBad += R"({"name":"no id"},)";
  manyBad += R"({"id":1,"name":"the 5001st"}]}})";

  struct Case {
    Reply reply;
    std::string_view error;  // empty: any text but "Catalog"
  };
  Case const cases[] = {
      {Reply::code(200, R"({"data":{"gifts":[{"id":"1","name":"a"},{"name":"b"}]}})"), "Catalog"},
      {Reply::code(200, R"({"data":{"gifts":[]}})"), "Catalog"},
      {Reply::code(200, R"({"data":{"gifts":{}}})"), "Catalog"},
      {Reply::code(200, R"({"data":[]})"), "Catalog"},
      {Reply::code(200, R"({})"), "Catalog"},
      {Reply::code(200, manyBad), "Catalog"},
      {Reply::code(500, R"({"data":{"gifts":[{"id":1,"name":"a"}]}})"), "http 500"},
      {Reply::code(200, R"({"data":{"gifts":[{"id":1,"name":"a"}]}} trailing)"), ""},
      {Reply::code(200, "<html>"), ""},
  };
  for (auto const& [answer, error] : cases) {
    reply([answer](SeenRequest const&) { return answer; });
    auto r = fetch(json::value("1"));
    ASSERT_FALSE(r) << answer.body.substr(0, 80);
    if (error.empty()) {
      EXPECT_FALSE(r.error().empty());
      EXPECT_NE(r.error(), "Catalog");
    } else {
      EXPECT_EQ(r.error(), error);
    }
  }
  EXPECT_EQ(peldra::test::readFile(dir / "catalog.json"), "[\"before\"]");
  EXPECT_EQ(images.get(1), "https://p16-webcast.tiktokcdn.com/before.png");
  EXPECT_TRUE(catalog.snapshot().is_null());
}

TEST(GiftImages, LoadFromACatalogue) {
  gifts::GiftImageMap images;
  images.set(3, "old");
  loadGiftImages(images, parsed(R"([{"giftId":1,"imageUrl":"u1"},{"giftId":2,"imageUrl":null},)"
                                R"({"giftId":"4","imageUrl":"u4"},{"giftId":3,"imageUrl":"u3"},7,)"
                                R"({"imageUrl":"u5"}])"));
  EXPECT_EQ(images.get(1), "u1");
  EXPECT_EQ(images.get(2), std::nullopt);
  EXPECT_EQ(images.get(3), "u3");  // a later entry replaces the earlier one
  EXPECT_EQ(images.get(4), std::nullopt);
  for (auto const& other : {parsed("null"), parsed(R"({"giftId":9,"imageUrl":"u9"})"), parsed(R"("x")")})
    loadGiftImages(images, other);
  EXPECT_EQ(images.get(9), std::nullopt);
}

// ---- Gift pictures -------------------------------------------------------------------

std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

TEST_F(CatalogTest, APictureBesideTheProgramWinsOverTheCache) {
  peldra::test::writeFile(dir / "ui" / "gifts" / "7.webp", "placed");
  peldra::test::writeFile(dir / "gifts" / "7.webp", "cached");
  peldra::test::writeFile(dir / "gifts" / "8.webp", "cached");
  EXPECT_EQ(picture(7), dir / "ui" / "gifts" / "7.webp");
  EXPECT_EQ(picture(8), dir / "gifts" / "8.webp");
  EXPECT_TRUE(requests().empty());
}

TEST_F(CatalogTest, WithoutAKnownAddressThePictureIsMissing) {
  auto r = picture(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing");
}

TEST_F(CatalogTest, OnlyTikToksImageCdnOverHttpsIsAsked) {
  std::pair<std::string_view, std::string_view> const cases[] = {
      {"https://evil.example.com/x.png", "CDN"},
      {"http://p16-webcast.tiktokcdn.com/x.png", "CDN"},
      {"https://p16-webcast.tiktokcdn.com.evil.example.com/x.png", "CDN"},
      {"https://evil.example.com%2Etiktokcdn.com/x.png", "CDN"},
      {"https://tiktokcdn.com/x.png", "CDN"},
      {"ftp://p16-webcast.tiktokcdn.com/x.png", "CDN"},
  };
  std::uint64_t id = 100;
  for (auto const& [url, error] : cases) {
    images.set(++id, std::string(url));
    auto r = picture(id);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), error) << url;
  }
  images.set(++id, "not a url at all");
  auto r = picture(id);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_NE(r.error(), "CDN");
  EXPECT_TRUE(requests().empty());
}

TEST_F(CatalogTest, DownloadsOnceIntoTheCache) {
  reply([](SeenRequest const&) { return Reply::code(200, png); });
  images.set(5655, cdn + "/gift/5655.png?x-expires=1");
  auto r = picture(5655);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dir / "gifts" / "5655.webp");
  EXPECT_EQ(peldra::test::readFile(*r), png);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].target, "/gift/5655.png?x-expires=1");
  EXPECT_EQ(requests()[0].header("User-Agent"), net::tiktokUserAgent);

  EXPECT_EQ(picture(5655), dir / "gifts" / "5655.webp");
  EXPECT_EQ(requests().size(), 1u);
  // Nothing but the picture is left in the cache.
  std::vector<fs::path> files;
  for (auto const& e : fs::directory_iterator(dir / "gifts")) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"5655.webp"});
}

TEST_F(CatalogTest, OnlyPicturesUpToTwoMebibytesAreKept) {
  constexpr std::size_t limit = 2 * 1024 * 1024;
  struct Case {
    std::string body;
    int status;
    bool kept;
  };
  Case const cases[] = {
      {"RIFF....WEBPVP8 ", 200, true},
      {png, 200, true},
      {"\xFF\xD8\xFF", 200, true},
      {std::string("\xFF\xD8\xFF") + std::string(limit - 3, 'j'), 200, true},
      {std::string("\xFF\xD8\xFF") + std::string(limit - 2, 'j'), 200, false},
      {"RIFF" + std::string(3'000'000, 'w'), 200, false},
      {"\xFF\xD8", 200, false},
      {"RIF", 200, false},
      {"GIF89a....", 200, false},
      {"", 200, false},
      {"<html>not found</html>", 404, false},
  };
  std::uint64_t id = 0;
  for (auto const& [body, status, kept] : cases) {
    ++id;
    reply([body, status](SeenRequest const&) { return Reply::code(status, body); });
    images.set(id, cdn + "/gift/" + std::to_string(id) + ".webp");
    auto r = picture(id);
    auto const cached = dir / "gifts" / (std::to_string(id) + ".webp");
    if (kept) {
      ASSERT_TRUE(r) << id << ": " << r.error();
      EXPECT_EQ(peldra::test::readFile(cached).size(), body.size());
    } else {
      ASSERT_FALSE(r) << id;
      EXPECT_EQ(r.error(), "image") << id;
      EXPECT_FALSE(fs::exists(cached)) << id;
    }
  }
  std::size_t files = 0;
  for ([[maybe_unused]] auto const& e : fs::directory_iterator(dir / "gifts")) ++files;
  EXPECT_EQ(files, 4u);  // no temporary file stayed behind
}

TEST_F(CatalogTest, AFailedDownloadIsTriedAgainNextTime) {
  std::atomic<int> calls = 0;
  reply([&](SeenRequest const&) { return ++calls == 1 ? Reply::code(200, "junk") : Reply::code(200, png); });
  images.set(9, cdn + "/gift/9.png");
  EXPECT_FALSE(picture(9));
  EXPECT_TRUE(picture(9));
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(CatalogTest, AfterARestartTheCatalogueFileIsEnough) {
  replyBody(R"({"data":{"gifts":[{"id":5655,"name":"Rose","diamond_count":1,)"
            R"("image":{"url_list":["https://p16-webcast.tiktokcdn.com/gift/5655.png"]}}]}})");
  ASSERT_TRUE(fetch(json::value("1")));
  // A new process: an empty map, filled from catalog.json alone.
  gifts::GiftImageMap fresh;
  loadGiftImages(fresh, util::readJsonOrNull(dir / "catalog.json"));
  reply([](SeenRequest const&) { return Reply::code(200, png); });
  auto r = giftPicture(*http, GiftPictureStore{dir / "ui" / "gifts", dir / "gifts", fresh}, 5655);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(peldra::test::readFile(*r), png);
}

TEST(CatalogChecks, PictureSignatures) {
  EXPECT_TRUE(catalog::looksLikePicture("RIFF"));
  EXPECT_TRUE(catalog::looksLikePicture("\x89PNG"));
  EXPECT_TRUE(catalog::looksLikePicture("\xFF\xD8\xFF"));
  EXPECT_FALSE(catalog::looksLikePicture("\x89PN"));
  EXPECT_FALSE(catalog::looksLikePicture("\xFF\xD8\xFE"));
  EXPECT_FALSE(catalog::looksLikePicture("riff"));
}

}  // namespace
}  // namespace peldra::live
