// peldra-cut IN OUT START END: the clip of IN between START and END seconds,
// re-encoded to WebM (VP8 + Vorbis) in OUT. Decodes from the beginning and
// keeps only the frames and samples inside the span, shifted to begin at 0,
// so every container GStreamer can read cuts the same way. Exit code 0 when
// OUT is complete; otherwise 1 and the reason on standard error.

#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Cut {
  GstElement* pipeline = nullptr;
  GstElement* mux = nullptr;
  GstClockTime start = 0, end = 0;
  bool linked = false;
};

struct Branch {
  Cut* cut;
  std::atomic<bool> done{false};
};

// Drops what lies outside [start, end), shifts the rest to begin at 0 and ends
// the branch at the first buffer past the span.
GstPadProbeReturn keepSpan(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* branch = static_cast<Branch*>(data);
  if (branch->done) return GST_PAD_PROBE_DROP;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstClockTime const pts = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(pts) || pts < branch->cut->start) return GST_PAD_PROBE_DROP;
  if (pts >= branch->cut->end) {
    branch->done = true;
    gst_pad_push_event(pad, gst_event_new_eos());
    return GST_PAD_PROBE_DROP;
  }
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_PTS(buffer) = pts - branch->cut->start;
  if (GST_CLOCK_TIME_IS_VALID(GST_BUFFER_DTS(buffer)))
    GST_BUFFER_DTS(buffer) = GST_BUFFER_DTS(buffer) > branch->cut->start ? GST_BUFFER_DTS(buffer) - branch->cut->start : 0;
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

GstElement* make(char const* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) std::fprintf(stderr, "missing GStreamer element %s\n", factory);
  return e;
}

void onPad(GstElement*, GstPad* pad, gpointer data) {
  auto* cut = static_cast<Cut*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string const type = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  gst_caps_unref(caps);
  bool const video = type.starts_with("video/");
  if (!video && !type.starts_with("audio/")) return;

  GstElement* chain[4] = {make("queue"), make(video ? "videoconvert" : "audioconvert"),
                          make(video ? "videoscale" : "audioresample"), make(video ? "vp8enc" : "vorbisenc")};
  for (GstElement* e : chain)
    if (!e) return;
  if (video) {
    g_object_set(chain[3], "deadline", static_cast<gint64>(1), "cpu-used", 8, "target-bitrate", 2'500'000, nullptr);
  }
  for (GstElement* e : chain) gst_bin_add(GST_BIN(cut->pipeline), e);
  bool ok = gst_element_link_many(chain[0], chain[1], chain[2], chain[3], cut->mux, nullptr);
  for (GstElement* e : chain) gst_element_sync_state_with_parent(e);
  GstPad* sink = gst_element_get_static_pad(chain[0], "sink");
  ok = ok && gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
  gst_object_unref(sink);
  if (!ok) return;
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, keepSpan, new Branch{cut},
                    [](gpointer b) { delete static_cast<Branch*>(b); });
  if (video) cut->linked = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: peldra-cut IN OUT START END\n");
    return 1;
  }
  gst_init(nullptr, nullptr);
  double const start = std::strtod(argv[3], nullptr), end = std::strtod(argv[4], nullptr);
  if (!(start >= 0 && end > start)) {
    std::fprintf(stderr, "bad span\n");
    return 1;
  }
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(argv[1], &error);
  if (!uri) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }

  Cut cut;
  cut.start = static_cast<GstClockTime>(start * GST_SECOND);
  cut.end = static_cast<GstClockTime>(end * GST_SECOND);
  cut.pipeline = gst_pipeline_new("cut");
  GstElement* source = make("uridecodebin");
  cut.mux = make("webmmux");
  GstElement* sink = make("filesink");
  if (!source || !cut.mux || !sink) return 1;
  g_object_set(source, "uri", uri, nullptr);
  g_free(uri);
  g_object_set(sink, "location", argv[2], nullptr);
  gst_bin_add_many(GST_BIN(cut.pipeline), source, cut.mux, sink, nullptr);
  gst_element_link(cut.mux, sink);
  g_signal_connect(source, "pad-added", G_CALLBACK(onPad), &cut);

  // The cut runs as fast as it decodes: no clock to keep up with.
  gst_pipeline_use_clock(GST_PIPELINE(cut.pipeline), nullptr);
  gst_element_set_state(cut.pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(cut.pipeline);
  int code = 1;
  for (;;) {
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
      if (cut.linked) code = 0;
      else std::fprintf(stderr, "no video in the file\n");
    } else {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      std::fprintf(stderr, "%s\n", e ? e->message : "GStreamer error");
      if (e) g_error_free(e);
    }
    gst_message_unref(m);
    break;
  }
  gst_element_set_state(cut.pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(cut.pipeline);
  return code;
}
