#include <gtest/gtest.h>

#include "server_fixture.h"

namespace peldra::server::test {
namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(ContentTypeTest, ByLastExtension) {
  std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"index.html", "text/html; charset=utf-8"},
      {"studio.css", "text/css"},
      {"studio.bundle.js", "text/javascript"},
      {"logo.svg", "image/svg+xml"},
      {"latin.woff2", "font/woff2"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"gifts/1.webp", "image/webp"},
      {"a.mp4", "video/mp4"},
      {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"},
      {"media/sfx001.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.m4a", "audio/mp4"},
      {"a.ogg", "audio/ogg"},
      {"a.PNG", "application/octet-stream"},
      {"a.txt", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"a.png.exe", "application/octet-stream"},
      {"a.exe.png", "image/png"},
      {"a.", "application/octet-stream"},
  };
  for (auto const& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

TEST(ContentSecurityPolicyTest, Variants) {
  EXPECT_EQ(contentSecurityPolicy(Role::overlay),
            "default-src 'self';img-src 'self' data: https://*.tiktokcdn.com https://*.tiktokcdn-us.com "
            "https://*.tiktokcdn-eu.com;style-src 'self' 'unsafe-inline';frame-ancestors 'none';base-uri 'none';"
            "object-src 'none';form-action 'none'");
  EXPECT_EQ(contentSecurityPolicy(Role::studio),
            "default-src 'self';img-src 'self' data: blob: https://*.tiktokcdn.com https://*.tiktokcdn-us.com "
            "https://*.tiktokcdn-eu.com;connect-src 'self' ws://127.0.0.1:4455;style-src 'self' 'unsafe-inline';"
            "frame-ancestors 'none';base-uri 'none';object-src 'none';form-action 'none'");
}

class ResponderTest : public ServerTest {
 protected:
  std::string const fileId = "7d1f0c55-3a0b-4c4e-8b7a-0d6c2b1e9f00.mp4";
  std::string const content = pattern(1000);

  void SetUp() override {
    ServerTest::SetUp();
    writeFile(media / fileId, content);
    start();
  }
};

TEST_F(ResponderTest, RangesOfA1000ByteFile) {
  struct Case {
    std::string range;
    int status;
    std::string contentRange;  // "" when absent
    std::size_t from, length;  // expected body
  };
  std::vector<Case> const cases{
      {"", 200, "", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=995-2000", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=+10-+19", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=0-1,5-6", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=5-x", 206, "bytes 5-999/1000", 5, 995},
      {"bytes=-0", 416, "", 0, 0},
      {"bytes=-", 416, "", 0, 0},
      {"bytes=1000-", 416, "", 0, 0},
      {"bytes=99999999999999999999-", 416, "", 0, 0},
      {"bytes=500-100", 416, "", 0, 0},
      {"items=0-5", 200, "", 0, 1000},
      {"bytes=5", 200, "", 0, 1000},
      {"Bytes=0-5", 200, "", 0, 1000},
  };
  // A media file, a kept UI file and a buffer answer alike.
  writeFile(ui / "scene.css", content);
  for (auto const& target :
       {path(studioKey, "media/" + fileId), path(overlayToken, "scene.css"), path(overlayToken, "speech/clip")}) {
    for (auto const& c : cases) {
      SCOPED_TRACE(target + " " + c.range);
      Headers h;
      if (!c.range.empty()) h.emplace_back("Range", c.range);
      auto r = exchange(get(target, h));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->header("Content-Range").value_or(""), c.contentRange);
      if (c.status == 416) {
        EXPECT_EQ(r->body, "null");
        EXPECT_EQ(r->header("Content-Type"), "application/json");
        EXPECT_EQ(r->header("Accept-Ranges"), std::nullopt);
      } else {
        EXPECT_EQ(r->body, content.substr(c.from, c.length));
        EXPECT_EQ(r->header("Content-Length"), std::to_string(c.length));
      }
    }
  }
}

// A link in media/ under a valid id is refused, whatever it points at; the
// file it names is still served under its own id.
TEST_F(ResponderTest, LinksInTheMediaFolderAreNotFollowed) {
  std::string const secret = "outside the data root";
  writeFile(dir / "secret.mp4", secret);
  std::string const linkId = "0b6c2f0e-1d2a-4e5f-9a8b-7c6d5e4f3a21.mp4";
  fs::create_symlink(dir / "secret.mp4", media / linkId);
  for (std::string method : {"GET", "HEAD"}) {
    auto r = exchange(get(path(studioKey, "media/" + linkId), {}, method), method == "HEAD");
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 404) << method;
    EXPECT_EQ(r->body.find(secret), std::string::npos) << method;
  }
  auto own = exchange(get(path(studioKey, "media/" + fileId)));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, content);
}

// An unparsable start counts as absent: the suffix form with n = B.
TEST_F(ResponderTest, AbsentStartIsTheSuffixForm) {
  auto r = exchange(get(path(studioKey, "media/" + fileId), {{"Range", "bytes=x-10"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Content-Range"), "bytes 990-999/1000");
}

TEST_F(ResponderTest, HeadersInOrder) {
  auto r = exchange(get(path(studioKey, "media/" + fileId), {{"Range", "bytes=0-9"}}));
  ASSERT_TRUE(r);
  auto names = r->headerNames();
  std::vector<std::string> const expected{"Content-Type",     "Cache-Control",          "Referrer-Policy",
                                          "X-Content-Type-Options", "Accept-Ranges", "Content-Security-Policy",
                                          "Content-Range"};
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7), expected);
  EXPECT_EQ(r->header("Content-Type"), "video/mp4");
  EXPECT_EQ(r->header("Cache-Control"), "no-store");
  EXPECT_EQ(r->header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->header("Accept-Ranges"), "bytes");
  EXPECT_EQ(r->header("Content-Security-Policy"), contentSecurityPolicy(Role::studio));

  auto overlay = exchange(get(path(overlayToken, "overlay.html")));
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->header("Content-Security-Policy"), contentSecurityPolicy(Role::overlay));
  EXPECT_EQ(overlay->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(overlay->header("Content-Range"), std::nullopt);
}

TEST_F(ResponderTest, GiftImagesAreCached) {
  auto gift = exchange(get(path(overlayToken, "gifts/5655.webp")));
  ASSERT_TRUE(gift);
  EXPECT_EQ(gift->header("Cache-Control"), "private,max-age=86400");
  EXPECT_EQ(gift->header("Content-Type"), "image/webp");
  for (auto const& target : {path(studioKey, "index.html"), path(studioKey, "media/" + fileId),
                             path(studioKey, "media/sfx001.mp3"), path(studioKey, "speech/x")}) {
    auto r = exchange(get(target));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Cache-Control"), "no-store") << target;
  }
}

TEST_F(ResponderTest, HeadOfARange) {
  auto r = exchange(get(path(studioKey, "media/" + fileId), {{"Range", "bytes=10-19"}}, "HEAD"), true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->header("Content-Length"), "10");
  EXPECT_EQ(r->header("Content-Range"), "bytes 10-19/1000");
}

TEST_F(ResponderTest, EmptyBuffer) {
  auto whole = exchange(get(path(studioKey, "speech/empty")));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "");
  auto ranged = exchange(get(path(studioKey, "speech/empty"), {{"Range", "bytes=0-"}}));
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 416);
}

// Large files go out with sendfile; ranges inside them must be exact.
TEST_F(ResponderTest, LargeFileRanges) {
  std::string const big = pattern(3 * 1024 * 1024 + 17);
  std::string const id = "1e2d3c4b-5a69-4788-9a0b-1c2d3e4f5a6b.webm";
  writeFile(media / id, big);
  // A UI file that large stays open between requests rather than in memory.
  writeFile(ui / "studio.bundle.js", big);
  for (auto const& target : {path(studioKey, "media/" + id), path(studioKey, "studio.bundle.js")}) {
  RawClient c(port);
  struct Case {
    std::string range;
    std::size_t from, length;
  };
  for (auto const& [range, from, length] : std::vector<Case>{
           {"", 0, big.size()},
           {"bytes=1000000-2999999", 1000000, 2000000},
           {"bytes=-17", big.size() - 17, 17},
           {"bytes=20000-", 20000, big.size() - 20000},
       }) {
    SCOPED_TRACE(range);
    Headers h;
    if (!range.empty()) h.emplace_back("Range", range);
    ASSERT_TRUE(c.send(get(target, h)));
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), length);
    EXPECT_TRUE(r->body == big.substr(from, length));
  }
  }
}

}  // namespace
}  // namespace peldra::server::test

namespace peldra::server::test {
namespace {

// A file reply waiting on a reader that stopped reading holds its slot on the
// loop; stopping the server does not wait for it (nor for the reader).
TEST_F(ResponderTest, ServerStopsWhileAFileWaitsForItsReader) {
  std::string const id = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e.webm";
  writeFile(media / id, pattern(8 * 1024 * 1024));
  RawClient c(port);
  c.setReceiveBuffer(4096);
  ASSERT_TRUE(c.send(get(path(studioKey, "media/" + id))));
  ASSERT_TRUE(handlersReach(1));
  // Would never return while it waited for that slot.
  server.reset();
}

}  // namespace
}  // namespace peldra::server::test

namespace peldra::server::test {
namespace {

// A UI file is kept in memory up to a size and sent from the file past it;
// rewritten under the same name from one side to the other (a rebuild),
// every answer still has the new file's bytes, whole and in ranges.
TEST_F(ResponderTest, UiFilesEitherSideOfTheMemoryLimit) {
  RawClient c(port);
  for (std::size_t size : {32u * 1024 + 1, 32u * 1024, 32u * 1024 - 1, 64u * 1024 + 3, 100u}) {
    // A different pattern per size, so bytes kept from an earlier file show.
    std::string const body = pattern(size + 26).substr(size % 26, size);
    writeFile(ui / "latin.woff2", body);
    struct Case {
      std::string range;
      std::size_t from, length;
    };
    for (auto const& [range, from, length] : std::vector<Case>{
             {"", 0, size},
             {"bytes=0-0", 0, 1},
             {"bytes=-1", size - 1, 1},
             {"bytes=17-", 17, size - 17},
             {"bytes=10-" + std::to_string(size + 5), 10, size - 10},
         }) {
      SCOPED_TRACE(std::to_string(size) + " " + range);
      Headers h;
      if (!range.empty()) h.emplace_back("Range", range);
      ASSERT_TRUE(c.send(get(path(overlayToken, "latin.woff2"), h)));
      auto r = c.readResponse();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, range.empty() ? 200 : 206);
      EXPECT_EQ(r->header("Content-Length"), std::to_string(length));
      EXPECT_TRUE(r->body == body.substr(from, length));
    }
  }
}

}  // namespace
}  // namespace peldra::server::test
