// cutMedia with the real cutter program on clips made by gst-launch-1.0.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/platform.h"
#include "server/server.h"
#include "util/status.h"

namespace peldra::server::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPicture[] =
    "videotestsrc num-buffers=90 ! video/x-raw,width=160,height=120,framerate=30/1 ! videoconvert";
constexpr char kTone[] = "audiotestsrc num-buffers=130 ! audioconvert ! audioresample";

std::string run(std::string const& command) {
  std::string out;
  auto child = platform::spawnPiped({"sh", "-c", command + " 2>/dev/null"});
  if (!child) return out;
  child->closeStdin();
  if (auto all = child->readAll(60s)) out = *all;
  return out;
}

// Seconds of the file as gst-discoverer-1.0 reads it; negative when it cannot.
double durationOf(fs::path const& file) {
  std::string info = run(std::string(PELDRA_GST_DISCOVERER) + " " + file.string());
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))"))) return -1;
  return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
}

class CutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("peldra-cut-" + util::newUuidString());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A 3 s clip of picture and tone under a new media id.
  std::string make(char const* ext, std::string const& videoTail, std::string const& audioTail) {
    std::string id = util::newUuidString() + "." + ext;
    std::string pipeline = std::string(PELDRA_GST_LAUNCH) + " -q " + kPicture + " ! " + videoTail + " name=mux ! filesink location=" +
                           (dir / id).string() + " " + kTone + " ! " + audioTail + " ! mux.";
    run(pipeline);
    return id;
  }

  Result<json::value> cut(json::value const& arg, std::chrono::milliseconds limit = 60s) {
    return cutMedia(dir, PELDRA_CUTTER, arg, limit);
  }

  std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

  fs::path dir;
};

struct Source {
  char const* name;
  char const* ext;
  char const* video;  // encoder and muxer
  char const* audio;
};

void PrintTo(Source const& s, std::ostream* os) { *os << s.name; }

class CutSourceTest : public CutTest, public ::testing::WithParamInterface<Source> {};

TEST_P(CutSourceTest, CutsTheSpanIntoANewWebm) {
  auto const& s = GetParam();
  std::string id = make(s.ext, s.video, s.audio);
  ASSERT_GT(durationOf(dir / id), 2.5) << "the source clip was not made";

  auto r = cut(json::object{{"id", id}, {"start", 0.5}, {"end", 2}});
  ASSERT_TRUE(r) << r.error();
  auto const& rec = r->as_object();
  std::string newId(rec.at("id").as_string());
  EXPECT_TRUE(isMediaId(newId));
  EXPECT_TRUE(newId.ends_with(".webm"));
  EXPECT_EQ(rec.at("kind").as_string(), "video");
  EXPECT_EQ(rec.at("size").to_number<std::uint64_t>(), fs::file_size(dir / newId));
  EXPECT_NEAR(durationOf(dir / newId), 1.5, 0.25);
  EXPECT_TRUE(fs::exists(dir / id)) << "the source is kept";
  std::ifstream in(dir / newId, std::ios::binary);
  char head[4]{};
  in.read(head, 4);
  EXPECT_EQ(std::string_view(head, 4), "\x1A\x45\xDF\xA3");
}

INSTANTIATE_TEST_SUITE_P(Formats, CutSourceTest,
                         ::testing::Values(Source{"WebmVp8Opus", "webm", "vp8enc deadline=1 ! webmmux", "opusenc"},
                                           Source{"Mp4H264Aac", "mp4", "openh264enc ! h264parse ! mp4mux",
                                                  "voaacenc ! aacparse"}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(CutTest, EndPastTheClipStopsAtItsEnd) {
  std::string id = make("webm", "vp8enc deadline=1 ! webmmux", "opusenc");
  auto r = cut(json::object{{"id", id}, {"start", 2}, {"end", 100}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(durationOf(dir / std::string(r->at("id").as_string())), 1.0, 0.25);
}

TEST_F(CutTest, RefusesFieldByField) {
  std::string id = make("webm", "vp8enc deadline=1 ! webmmux", "opusenc");
  std::string audio = util::newUuidString() + ".wav";
  std::ofstream(dir / audio) << "RIFF....WAVE";
  std::string absent = util::newUuidString() + ".mp4";
  auto with = [](std::string const& idv, json::value start, json::value end) {
    return json::value(json::object{{"id", idv}, {"start", std::move(start)}, {"end", std::move(end)}});
  };
  struct Case {
    char const* what;
    json::value arg;
    std::string_view code;
  };
  Case const cases[] = {
      {"not an object", json::value("x"), status::ID},
      {"no id", json::object{{"start", 0}, {"end", 1}}, status::ID},
      {"id not a string", json::object{{"id", 7}, {"start", 0}, {"end", 1}}, status::ID},
      {"not a media id", with("../" + id, 0, 1), status::ID},
      {"no such file", with(absent, 0, 1), status::ID},
      {"not a video", with(audio, 0, 1), status::ID},
      {"negative start", with(id, -0.5, 1.0), status::RANGE},
      {"end before start", with(id, 2, 1), status::RANGE},
      {"empty span", with(id, 1, 1), status::RANGE},
      {"too long", with(id, 0, 121), status::RANGE},
      {"too late", with(id, 6 * 3600, 6 * 3600 + 1), status::RANGE},
      {"start as text", with(id, json::string("0"), 1), status::RANGE},
      {"no end", json::object{{"id", id}, {"start", 0}}, status::RANGE},
  };
  for (auto const& c : cases) {
    auto r = cut(c.arg);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.code) << c.what;
  }
  EXPECT_EQ(files(), 2u) << "nothing new in the folder";
}

TEST_F(CutTest, FailedCutsLeaveNothingBehind) {
  std::string broken = util::newUuidString() + ".mp4";
  std::ofstream(dir / broken) << std::string(4096, 'x');
  auto r = cut(json::object{{"id", broken}, {"start", 0}, {"end", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), status::CUT);
  EXPECT_EQ(files(), 1u);

  // A cut past its deadline is stopped and its partial output removed.
  std::string id = make("webm", "vp8enc deadline=1 ! webmmux", "opusenc");
  r = cut(json::object{{"id", id}, {"start", 0}, {"end", 3}}, 1ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), status::CUT);
  EXPECT_EQ(files(), 2u);
}

}  // namespace
}  // namespace peldra::server::test
