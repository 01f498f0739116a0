// WebKitGTK set up as the studio window sets it up (studio_webkit.h), on a
// real (usually virtual) X display: the media a streamer imports plays in
// every common format. The files are made for each run with GStreamer's own
// encoders.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/gtk/studio_webkit.h"
#include "test_support.h"

namespace peldra::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kGiveUp = 30s;  // a broken run ends here instead of hanging the suite

// One second of 160×120 test picture and tone.
constexpr char kPicture[] =
    "videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=30/1 ! videoconvert";
constexpr char kTone[] = "audiotestsrc num-buffers=44 ! audioconvert ! audioresample";

struct Format {
  char const* name;
  char const* file;
  char const* tag;  // video or audio
  std::string pipeline;  // gst-launch-1.0 arguments; OUT stands for the file
};

void PrintTo(Format const& f, std::ostream* os) { *os << f.file; }

std::string h264Aac(char const* mux) {
  return std::string(kPicture) + " ! openh264enc ! h264parse ! " + mux + " name=mux ! filesink location=OUT " + kTone +
         " ! voaacenc ! aacparse ! mux.";
}

std::string vpxOpus(char const* encoder) {
  return std::string(kPicture) + " ! " + encoder + " deadline=1 ! webmmux name=mux ! filesink location=OUT " + kTone +
         " ! opusenc ! mux.";
}

Format const kFormats[] = {
    {"Mp4H264Aac", "clip.mp4", "video", h264Aac("mp4mux")},
    {"MovH264Aac", "clip.mov", "video", h264Aac("qtmux")},
    {"WebmVp8Opus", "vp8.webm", "video", vpxOpus("vp8enc")},
    {"WebmVp9Opus", "vp9.webm", "video", vpxOpus("vp9enc cpu-used=8")},
    {"Mp3", "tone.mp3", "audio", std::string(kTone) + " ! lamemp3enc ! filesink location=OUT"},
    {"OggVorbis", "tone.ogg", "audio", std::string(kTone) + " ! vorbisenc ! oggmux ! filesink location=OUT"},
    {"Wav", "tone.wav", "audio", std::string(kTone) + " ! wavenc ! filesink location=OUT"},
    {"M4aAac", "tone.m4a", "audio", std::string(kTone) + " ! voaacenc ! aacparse ! mp4mux ! filesink location=OUT"},
};

// Turns the loop until done() or the time is up.
template <class F>
bool turnUntil(F done, std::chrono::steady_clock::duration limit = kGiveUp) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

class WindowEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    char const* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    std::string data = (dir / "WebView").string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
    WebKitMemoryPressureSettings* pressure = studioMemoryPressure();
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    applyStudioSettings(settings);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    webkit_web_view_set_is_muted(view, TRUE);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<WindowEngineTest*>(self)->loaded = true;
                     }),
                     this);
    std::string base = "file://" + dir.path().string() + "/";
    webkit_web_view_load_html(view, "<!doctype html><body></body>", base.c_str());
    ASSERT_TRUE(turnUntil([this] { return loaded; })) << "the page never loaded";
  }

  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs the script in the page; its value as a string.
  std::string evaluate(std::string const& script) {
    struct Call {
      bool done = false;
      std::string value;
    } call;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          auto* c = static_cast<Call*>(p);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v) {
            gchar* s = jsc_value_to_string(v);
            c->value = s;
            g_free(s);
            g_object_unref(v);
          } else {
            c->value = std::string("script error: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          c->done = true;
        },
        &call);
    turnUntil([&] { return call.done; });
    return call.value;
  }

  // Starts a script that sets window.result when it is done, and waits for it.
  std::string outcome(std::string const& script) {
    evaluate("window.result = ''; " + script + "; 'started'");
    std::string r;
    bool got = turnUntil([&] {
      r = evaluate("window.result || ''");
      return !r.empty();
    });
    return got ? r : "no outcome within the time limit";
  }

  // Plays the file in a muted element of the tag; "{...}" with the time reached and the picture size, or an error.
  std::string play(std::string const& file, std::string const& tag) {
    return outcome("const m = document.createElement('" + tag + "'); m.muted = true; m.src = '" + file +
                   "';"
                   "m.onerror = () => { window.result = 'error ' + (m.error ? m.error.code + ' ' + m.error.message : ''); };"
                   "m.ontimeupdate = () => { if (m.currentTime > 0.3 && !window.result) { window.result = "
                   "JSON.stringify({ w: m.videoWidth || 0, h: m.videoHeight || 0 }); m.pause(); } };"
                   "document.body.append(m); m.play().catch((e) => { window.result ||= 'play ' + e; })");
  }

  test::TempDir dir;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  bool loaded = false;
};

class WindowPlaysTest : public WindowEngineTest, public testing::WithParamInterface<Format> {};

TEST_P(WindowPlaysTest, CommonFormatPlays) {
  Format const& f = GetParam();
  std::string pipeline = f.pipeline;
  pipeline.replace(pipeline.find("OUT"), 3, (dir / f.file).string());
  std::string make = std::string(PELDRA_GST_LAUNCH) + " -q " + pipeline + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "could not make the file: " << make;

  std::string r = play(f.file, f.tag);
  ASSERT_EQ(r.front(), '{') << f.file << ": " << r;
  if (std::string(f.tag) == "video") {
    EXPECT_EQ(r, R"({"w":160,"h":120})") << f.file;
  }
}

// The media library's thumbnails: a seek into an MP4, the frame drawn small on
// a canvas and read back, as media-thumbs.ts does.
TEST_F(WindowEngineTest, VideoFrameDrawsIntoACanvas) {
  std::string pipeline = h264Aac("mp4mux");
  pipeline.replace(pipeline.find("OUT"), 3, (dir / "clip.mp4").string());
  std::string make = std::string(PELDRA_GST_LAUNCH) + " -q " + pipeline + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  std::string r = outcome(
      "const v = document.createElement('video'); v.muted = true; v.preload = 'metadata'; v.src = 'clip.mp4';"
      "v.onerror = () => { window.result = 'error ' + (v.error ? v.error.code : ''); };"
      "v.onloadedmetadata = () => { v.currentTime = Math.min(1, v.duration / 3); };"
      "v.onseeked = () => { try { const c = document.createElement('canvas'); c.width = 104; c.height = 78;"
      "  const g = c.getContext('2d'); g.drawImage(v, 0, 0, 104, 78);"
      "  const px = g.getImageData(52, 39, 1, 1).data; const url = c.toDataURL('image/jpeg', 0.7);"
      "  window.result = JSON.stringify({ jpeg: url.startsWith('data:image/jpeg'), painted: px[3] === 255 && px[0] + px[1] + px[2] > 0 });"
      "} catch (e) { window.result = 'error ' + e; } }");
  EXPECT_EQ(r, R"({"jpeg":true,"painted":true})");
}

INSTANTIATE_TEST_SUITE_P(Formats, WindowPlaysTest, testing::ValuesIn(kFormats),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace peldra::platform
