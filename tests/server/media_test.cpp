#include <gtest/gtest.h>

#include "platform/test/test_shell.h"
#include "server_fixture.h"

namespace peldra::server::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

std::string const uuid = "0b7e59d3-1c5e-4a53-9f5a-2f0c1d0e6a11";

TEST(MediaIdTest, Rules) {
  std::vector<std::pair<std::string, bool>> cases{
      {uuid + ".mp4", true},
      {uuid + ".webm", true},
      {uuid + ".jpeg", true},
      {"0B7E59D3-1C5E-4A53-9F5A-2F0C1D0E6A11.png", true},
      {uuid + ".MP4", false},
      {uuid + ".txt", false},
      {uuid + ".mp4.mp4", false},
      {uuid + ".", false},
      {uuid, false},
      {uuid.substr(1) + ".mp4", false},
      {uuid + "0.mp4", false},
      {"0b7e59d31c5e4a539f5a2f0c1d0e6a11.mp4", false},
      {"../" + uuid.substr(3) + ".mp4", false},
      {"0b7e59d3-1c5e-4a53-9f5a-2f0c1d0e6a1g.mp4", false},
      {"{b7e59d3-1c5e-4a53-9f5a-2f0c1d0e6a1}.mp4", false},
      {"", false},
  };
  for (auto const& [id, valid] : cases) EXPECT_EQ(isMediaId(id), valid) << id;
}

// ---- saveCut over sockets --------------------------------------------------------------

class SaveCutTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    fs::remove(media / mediaId);
    start();
  }

  std::optional<HttpResponse> upload(std::string_view type, std::string const& body) {
    return exchange(httpRequest("POST", path(studioKey, "saveCut"),
                                {{"Host", host}, {"Origin", baseUrl}, {"Content-Type", std::string(type)}}, body));
  }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (auto const& e : fs::directory_iterator(media)) out.push_back(e.path());
    return out;
  }
};

std::string withTail(std::string_view bytes, std::size_t total = 64) {
  std::string head(bytes);
  head.resize(std::max(total, head.size()), '.');
  return head;
}

TEST_F(SaveCutTest, AcceptedTypes) {
  struct Case {
    std::string type, body, ext, kind;
  };
  std::vector<Case> const cases{
      {"video/mp4", withTail("\0\0\0\x20" "ftypisom"sv), "mp4", "video"},
      {"video/quicktime", withTail("\0\0\0\x08" "wide"sv), "mov", "video"},
      {"video/quicktime", withTail("\0\0\0\x08" "moov"sv), "mov", "video"},
      {"video/webm", withTail("\x1A\x45\xDF\xA3"sv), "webm", "video"},
      {"video/webm; codecs=vp9", withTail("\x1A\x45\xDF\xA3"sv), "webm", "video"},
      {"audio/mpeg", withTail("ID3\x04"sv), "mp3", "audio"},
      {"audio/mpeg", withTail("\xFF\xFB\x90"sv), "mp3", "audio"},
      {"audio/wav", withTail("RIFF\x10\0\0\0WAVEfmt "sv), "wav", "audio"},
      {"audio/x-wav", withTail("RIFF\x10\0\0\0WAVEfmt "sv), "wav", "audio"},
      {"audio/mp4", withTail("\0\0\0\x20" "ftypM4A "sv), "m4a", "audio"},
      {"audio/ogg", withTail("OggS\0"sv), "ogg", "audio"},
      {"image/png", withTail("\x89PNG\r\n\x1A\n"sv), "png", "image"},
      {"image/jpeg", withTail("\xFF\xD8\xFF\xE0"sv), "jpg", "image"},
      {"image/gif", withTail("GIF89a"sv), "gif", "image"},
      {"image/gif", withTail("GIF87a"sv), "gif", "image"},
      {"image/webp", withTail("RIFF\x10\0\0\0WEBPVP8 "sv), "webp", "image"},
      {"image/png", withTail("\x89PNG\r\n\x1A\n"sv, 16), "png", "image"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.type + " " + c.ext);
    auto r = upload(c.type, c.body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto v = util::parseJson(r->body);
    ASSERT_TRUE(v && v->is_object());
    auto const& o = v->as_object();
    EXPECT_EQ(o.size(), 3u);
    ASSERT_TRUE(o.contains("id") && o.at("id").is_string());
    std::string id(o.at("id").as_string());
    EXPECT_TRUE(isMediaId(id));
    EXPECT_TRUE(id.ends_with("." + c.ext));
    EXPECT_EQ(o.at("kind"), json::value(c.kind));
    EXPECT_EQ(util::asUnsigned(o.at("size")), c.body.size());
    EXPECT_EQ(readFile(media / id), c.body);
  }
}

TEST_F(SaveCutTest, Refusals) {
  std::vector<std::tuple<std::string, std::string, std::string>> const cases{
      {"video/x-matroska", withTail("\x1A\x45\xDF\xA3"sv), "FORMAT"},
      {"", withTail("\x1A\x45\xDF\xA3"sv), "FORMAT"},
      {"VIDEO/WEBM", withTail("\x1A\x45\xDF\xA3"sv), "FORMAT"},
      {"video/webm ; codecs=vp9", withTail("\x1A\x45\xDF\xA3"sv), "FORMAT"},
      {"video/webm", withTail("\x1A\x45\xDF\xA3"sv, 15), "SIZE"},
      {"video/webm", withTail("RIFF"sv), "FORMAT"},
      {"video/mp4", withTail("\0\0\0\x20" "free"sv), "FORMAT"},
      {"audio/mpeg", withTail("\xFF\xD0"sv), "FORMAT"},
      {"audio/wav", withTail("RIFF\x10\0\0\0WEBP"sv), "FORMAT"},
      {"image/webp", withTail("RIFF\x10\0\0\0WAVE"sv), "FORMAT"},
      {"image/gif", withTail("GIF88a"sv), "FORMAT"},
  };
  for (auto const& [type, body, error] : cases) {
    SCOPED_TRACE(type + " " + error);
    auto r = upload(type, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "\"" + error + "\"");
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(SaveCutTest, LengthOutOfRange) {
  for (auto const& length : {std::string("524288001"), std::string("0")}) {
    RawClient c(port);
    ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "saveCut"),
                                   {{"Host", host},
                                    {"Origin", baseUrl},
                                    {"Content-Type", "video/webm"},
                                    {"Content-Length", length}})));
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "\"SIZE\"");
  }
  // A chunked body declares no length, which counts as 0.
  RawClient c(port);
  ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "saveCut"),
                                 {{"Host", host},
                                  {"Origin", baseUrl},
                                  {"Content-Type", "video/webm"},
                                  {"Transfer-Encoding", "chunked"}}) +
                     "14\r\n\x1A\x45\xDF\xA3................\r\n0\r\n\r\n"));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "\"SIZE\"");
}

TEST_F(SaveCutTest, BodyEndingEarlyLeavesNoFile) {
  for (std::size_t sent : {std::size_t{5}, std::size_t{12}, std::size_t{300'000}}) {
    SCOPED_TRACE(sent);
    RawClient c(port);
    std::string body = withTail("\x1A\x45\xDF\xA3"sv, sent);
    ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "saveCut"),
                                   {{"Host", host},
                                    {"Origin", baseUrl},
                                    {"Content-Type", "video/webm"},
                                    {"Content-Length", "1000000"}}) +
                       body));
    c.shutdownWrite();
    auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "\"CUT\"");
    EXPECT_TRUE(handlersReach(0));
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(SaveCutTest, LargeClipIsStreamed) {
  std::string body = withTail("\x1A\x45\xDF\xA3"sv, 5 * 1024 * 1024 + 3);
  for (std::size_t i = 12; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  RawClient c(port);
  ASSERT_TRUE(c.send(httpRequest("POST", path(studioKey, "saveCut"),
                                 {{"Host", host}, {"Origin", baseUrl}, {"Content-Type", "video/webm"}}, body)));
  auto r = c.readResponse(false, 20s);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto f = files();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(readFile(f[0]) == body);
  // The connection goes on.
  ASSERT_TRUE(c.send(get(path(studioKey, "index.html"))));
  auto next = c.readResponse();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "index.html");
}

TEST_F(SaveCutTest, NeedsStudioKeyAndOrigin) {
  std::string const body = withTail("\x1A\x45\xDF\xA3"sv);
  for (auto const& req : {
           httpRequest("POST", path(overlayToken, "saveCut"),
                       {{"Host", host}, {"Origin", baseUrl}, {"Content-Type", "video/webm"}}, body),
           httpRequest("POST", path(studioKey, "saveCut"), {{"Host", host}, {"Content-Type", "video/webm"}}, body),
       }) {
    auto r = exchange(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }
  EXPECT_TRUE(files().empty());
}

// ---- import and deleteMedia --------------------------------------------------------------

class MediaLibraryTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path media = dir / "media";
  fs::path picks = dir / "picks";
  platform::TestShell shell;

  void SetUp() override {
    fs::create_directories(media);
    fs::create_directories(picks);
  }

  fs::path pick(std::string const& name, std::string const& bytes = "data") {
    writeFile(picks / name, bytes);
    return picks / name;
  }

  std::size_t mediaCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(media), fs::directory_iterator()));
  }
};

TEST_F(MediaLibraryTest, ImportCopiesInOrder) {
  shell.pushOpenAnswer({pick("Clip.MP4", "video!"), pick("song.mp3", "ID3 tune"), pick("still.jpeg", "img")});
  auto r = importMedia(shell, media, json::value("ro"));
  ASSERT_TRUE(r) << r.error();
  auto const& items = r->as_array();
  ASSERT_EQ(items.size(), 3u);
  struct Expected {
    std::string ext, kind, name, bytes;
  };
  std::vector<Expected> const expected{
      {".mp4", "video", "Clip.MP4", "video!"}, {".mp3", "audio", "song.mp3", "ID3 tune"},
      {".jpeg", "image", "still.jpeg", "img"}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto const& o = items[i].as_object();
    std::string id(o.at("id").as_string());
    EXPECT_TRUE(isMediaId(id));
    EXPECT_TRUE(id.ends_with(expected[i].ext)) << id;
    EXPECT_EQ(o.at("kind"), json::value(expected[i].kind));
    EXPECT_EQ(o.at("name"), json::value(expected[i].name));
    EXPECT_EQ(util::asUnsigned(o.at("size")), expected[i].bytes.size());
    EXPECT_EQ(readFile(media / id), expected[i].bytes);
  }
  auto requests = shell.openRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Importă fișiere");
  EXPECT_EQ(requests[0].filter.name, "Media");
  EXPECT_EQ(requests[0].filter.extensions,
            (std::vector<std::string>{"webm", "mp4", "mov", "mp3", "wav", "m4a", "ogg", "gif", "jpg", "jpeg", "png",
                                      "webp"}));
  EXPECT_TRUE(requests[0].multiple);
}

TEST_F(MediaLibraryTest, DialogTitleByLanguage) {
  for (auto const& [lang, title] : std::vector<std::pair<json::value, std::string>>{
           {json::value("ru"), "Добавить файлы"},
           {json::value("ro"), "Importă fișiere"},
           {json::value("RU"), "Importă fișiere"},
           {json::value(nullptr), "Importă fișiere"}}) {
    auto r = importMedia(shell, media, lang);  // cancelled
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, json::array());
    EXPECT_EQ(shell.openRequests().back().title, title);
  }
}

TEST_F(MediaLibraryTest, InvalidFilesFailTheImport) {
  std::string const sentence = "Alege fișiere media valide, de cel mult 500 MB fiecare.";
  std::vector<std::pair<std::string, std::vector<fs::path>>> const cases{
      {"text file", {pick("notes.txt")}},
      {"no extension", {pick("README")}},
      {"empty file", {pick("empty.mp4", "")}},
      {"hidden name", {pick(".mp4")}},
  };
  for (auto const& [name, files] : cases) {
    SCOPED_TRACE(name);
    shell.pushOpenAnswer(files);
    auto r = importMedia(shell, media, json::value("ro"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sentence);
  }
  // Files before the bad one stay; a missing one fails with the system's text.
  shell.pushOpenAnswer({pick("a.png"), picks / "gone.png"});
  auto r = importMedia(shell, media, json::value("ro"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error(), sentence);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(mediaCount(), 1u);
}

TEST_F(MediaLibraryTest, AtMost25Files) {
  std::vector<fs::path> files;
  for (int i = 0; i < 30; ++i) files.push_back(pick("f" + std::to_string(i) + ".png"));
  shell.pushOpenAnswer(files);
  auto r = importMedia(shell, media, json::value("ro"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->as_array().size(), 25u);
  EXPECT_EQ(r->as_array()[24].as_object().at("name"), json::value("f24.png"));
  EXPECT_EQ(mediaCount(), 25u);
}

TEST_F(MediaLibraryTest, Delete) {
  std::string const id = uuid + ".mp4";
  writeFile(media / id, "x");
  writeFile(dir / "studio.json", "{}");
  EXPECT_EQ(deleteMedia(media, json::value(id)), json::value(nullptr));
  EXPECT_FALSE(fs::exists(media / id));
  EXPECT_EQ(deleteMedia(media, json::value(id)), json::value(nullptr));  // already gone
  for (auto const& bad : {json::value("../studio.json"), json::value(5), json::value(uuid + ".MP4")}) {
    auto r = deleteMedia(media, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Media");
  }
  EXPECT_TRUE(fs::exists(dir / "studio.json"));
  // A link is removed itself, never its target.
  fs::create_symlink(dir / "studio.json", media / id);
  EXPECT_EQ(deleteMedia(media, json::value(id)), json::value(nullptr));
  EXPECT_TRUE(fs::exists(dir / "studio.json"));
}

}  // namespace
}  // namespace peldra::server::test
