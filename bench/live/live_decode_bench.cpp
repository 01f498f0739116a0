// How fast the webcast decoder turns a message into the event's JSON bytes,
// against libprotobuf parsing the same bytes into generated classes (which
// builds no JSON at all), against libprotobuf parsing them and printing the
// payload with its own JSON printer (MessageToJsonString), and against a reader
// that rescans its block for every lookup.
//
// Timings on a shared machine wander; for figures that do not,
//   live_decode_bench --repeat <case> <count>
// runs one case a fixed number of times without Google Benchmark, so that
//   valgrind --tool=callgrind live_decode_bench --repeat gift 2000   (minus the same with 1000)
// gives the instructions of 1000 decodes. Cases: chat, gift, battle, frame, and the
// same with a "libprotobuf-" prefix (parse alone) or "libprotobuf-json-" (parse
// and print).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include "live/field_reader.h"
#include "live/live.h"
#include "webcast.pb.h"

namespace {

using namespace peldra::live;

std::string const cdn = "https://p16-sign.tiktokcdn.com/tos-maliva-avt-0068/7310000000000000000~c5_100x100.webp";

void fillUser(fixtures::User* u) {
  u->set_id(7310000000000000001ull);
  u->set_nickname("Ana Maria 🌸");
  u->set_unique_id("ana.maria.live");
  u->mutable_avatar_thumb()->add_url(cdn);
  u->mutable_avatar_thumb()->add_url(cdn + "?x=2");
  u->mutable_follow_info()->set_follow_status(1);
  auto* b = u->add_badges();
  b->mutable_display()->mutable_combine()->set_name("grade_badge_v2");
  b->mutable_privilege()->set_level("23");
}

std::string wrap(char const* method, std::string const& payload, std::uint64_t id) {
  fixtures::Message m;
  m.set_method(method);
  m.set_payload(payload);
  m.set_msg_id(id);
  return m.SerializeAsString();
}

std::string chatMessage() {
  fixtures::ChatMessage c;
  c.mutable_common()->set_msg_id(7310000000000000100ull);
  fillUser(c.mutable_user());
  c.set_content("salut tuturor, ce faceți?");
  c.mutable_identity()->set_is_subscriber(1);
  return wrap("WebcastChatMessage", c.SerializeAsString(), 7310000000000000100ull);
}

std::string giftMessage() {
  fixtures::GiftMessage g;
  g.mutable_common()->set_msg_id(7310000000000000200ull);
  g.set_gift_id(5655);
  g.set_repeat_count(12);
  fillUser(g.mutable_user());
  g.set_repeat_end(1);
  g.set_group_id(1700000000123ull);
  auto* d = g.mutable_details();
  d->mutable_image()->add_url(cdn);
  d->set_type(1);
  d->set_diamond_count(1);
  d->set_name("Rose");
  g.mutable_identity()->set_is_moderator(1);
  return wrap("WebcastGiftMessage", g.SerializeAsString(), 7310000000000000200ull);
}

std::string battleMessage() {
  fixtures::LinkMicBattle b;
  b.set_battle_id(7310000000000000300ull);
  b.mutable_settings()->set_started_at(1700000000);
  b.mutable_settings()->set_duration(300);
  b.mutable_settings()->set_status(1);
  b.set_action(4);
  for (std::uint64_t h : {11ull, 12ull}) {
    auto* host = b.add_hosts();
    host->set_id(h);
    host->mutable_info()->mutable_user()->set_nickname("Host");
    host->mutable_info()->mutable_user()->set_unique_id("host.live");
    host->mutable_info()->mutable_user()->mutable_avatar()->add_url(cdn);
    auto* s = b.add_scores();
    s->set_host_id(h);
    s->mutable_detail()->set_score(h * 10);
    auto* t = b.add_teams();
    t->set_host_id(h);
    t->mutable_detail()->set_score(h * 10);
    for (int i = 0; i < 3; ++i) {
      auto* g = t->mutable_detail()->add_gifters();
      g->set_user_id(100 + i);
      g->set_score(50 - i);
      g->set_nickname("Gifter");
      g->mutable_avatar()->add_url(cdn);
    }
  }
  return wrap("WebcastLinkMicBattle", b.SerializeAsString(), 0);
}

bool parse(google::protobuf::Message& m, std::string_view bytes) {
  return m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// What libprotobuf does with the same bytes: the envelope, then the typed payload.
template <class Payload>
void libprotobuf(benchmark::State& state, std::string const& bytes) {
  fixtures::Message m;
  Payload p;
  for (auto _ : state) {
    parse(m, bytes);
    parse(p, m.payload());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The same, and the payload printed as JSON by libprotobuf's own printer into
// a reused string: the nearest thing libprotobuf has to what the decoder does.
[[gnu::noinline]] bool parseAndPrint(fixtures::Message& m, google::protobuf::Message& payload,
                                     std::string_view bytes, std::string& json) {
  if (!parse(m, bytes) || !parse(payload, m.payload())) return false;
  json.clear();
  return google::protobuf::util::MessageToJsonString(payload, &json).ok();
}

template <class Payload>
void libprotobufJson(benchmark::State& state, std::string const& bytes) {
  fixtures::Message m;
  Payload p;
  std::string json;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parseAndPrint(m, p, bytes, json));
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The whole decode into the event's JSON bytes, into a reused string as in a frame.
void decoder(benchmark::State& state, std::string const& bytes) {
  std::string out;
  MessageKeys keys;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(decodeInto(asBytes(bytes), out, keys));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The lookups the decoder makes for a gift (envelope, payload, user, details),
// first through the one-pass index, then by rescanning the block each time.
std::uint64_t scanVarint(Bytes b, std::uint32_t n) {
  FieldCursor c(b);
  for (Field f; c.next(f);)
    if (f.number == n && f.wire == wire::varint) return f.value;
  return 0;
}
Bytes scanBlock(Bytes b, std::uint32_t n) {
  FieldCursor c(b);
  for (Field f; c.next(f);)
    if (f.number == n && f.wire == wire::block) return f.data;
  return {};
}

// One message's lookups; out of line so that a profiler can count them per call.
[[gnu::noinline]] std::uint64_t giftLookupsOnce(std::string const& bytes) {
  FieldReader m(bytes);
  FieldReader p(m.block(2));
  FieldReader d(p.block(15));
  FieldReader u(p.block(7));
  FieldReader c(p.block(1));
  return m.varint(3) + c.varint(2) + p.varint(2) + p.varint(5) + p.varint(9) + p.varint(11) + d.varint(11) +
         d.varint(12) + u.varint(1) + m.text(1).size() + d.text(16).size() + u.text(3).size() +
         u.text(38).size() + p.block(8).size() + p.text(45).size() + p.text(16).size() + p.block(32).size() +
         u.block(22).size() + u.block(10).size() + u.block(9).size() + u.block(11).size() + u.block(64).size();
}

[[gnu::noinline]] std::uint64_t giftLookupsRescanningOnce(std::string const& bytes) {
  Bytes const mb = asBytes(bytes);
  Bytes const p = scanBlock(mb, 2);
  Bytes const d = scanBlock(p, 15);
  Bytes const u = scanBlock(p, 7);
  Bytes const c = scanBlock(p, 1);
  return scanVarint(mb, 3) + scanVarint(c, 2) + scanVarint(p, 2) + scanVarint(p, 5) + scanVarint(p, 9) +
         scanVarint(p, 11) + scanVarint(d, 11) + scanVarint(d, 12) + scanVarint(u, 1) + scanBlock(mb, 1).size() +
         scanBlock(d, 16).size() + scanBlock(u, 3).size() + scanBlock(u, 38).size() + scanBlock(p, 8).size() +
         scanBlock(p, 45).size() + scanBlock(p, 16).size() + scanBlock(p, 32).size() + scanBlock(u, 22).size() +
         scanBlock(u, 10).size() + scanBlock(u, 9).size() + scanBlock(u, 11).size() + scanBlock(u, 64).size();
}

void giftLookupsIndexed(benchmark::State& state) {
  std::string const bytes = giftMessage();
  for (auto _ : state) benchmark::DoNotOptimize(giftLookupsOnce(bytes));
}

void giftLookupsRescanning(benchmark::State& state) {
  std::string const bytes = giftMessage();
  for (auto _ : state) benchmark::DoNotOptimize(giftLookupsRescanningOnce(bytes));
}

// A batch of 100 mixed messages, as one push frame payload.
std::string batch() {
  fixtures::Batch b;
  for (int i = 0; i < 100; ++i) b.add_messages(i % 3 == 0 ? giftMessage() : i % 3 == 1 ? chatMessage() : battleMessage());
  return b.SerializeAsString();
}

void frameDecoder(benchmark::State& state) {
  std::string const bytes = batch();
  FrameDecoder d;
  std::size_t events = 0;
  for (auto _ : state) {
    (void)d.decodePayload(asBytes(bytes), [&](std::string_view json, MessageKeys const&) {
      events += json.size();
      return true;
    });
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The session's own path over a frame: decoder, ledger, published events.
// The ledger drops the repeated ids after the first round, as it would a
// server's resend, so what is measured is the decoding and the intake.
void frameIntake(benchmark::State& state) {
  std::string const bytes = batch();
  FrameDecoder d;
  EventLedger ledger;
  std::size_t events = 0;
  PublishFn const publish = [&](std::uint64_t, std::string_view e, MessageKeys const&) { events += e.size(); };
  for (auto _ : state) (void)d.process(asBytes(bytes), ledger, 1, publish);
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// libprotobuf over a frame: the batch, each envelope and its typed payload,
// and with `json` each payload printed too.
struct LibprotobufFrame {
  fixtures::Batch b;
  fixtures::Message m;
  fixtures::GiftMessage g;
  fixtures::ChatMessage c;
  fixtures::LinkMicBattle l;
  std::string json;

  std::size_t run(std::string const& bytes, bool print) {
    std::size_t seen = 0;
    parse(b, bytes);
    for (auto const& raw : b.messages()) {
      parse(m, raw);
      google::protobuf::Message& p = m.method() == "WebcastGiftMessage"   ? static_cast<google::protobuf::Message&>(g)
                                     : m.method() == "WebcastChatMessage" ? static_cast<google::protobuf::Message&>(c)
                                                                          : static_cast<google::protobuf::Message&>(l);
      seen += parse(p, m.payload());
      if (print) {
        json.clear();
        seen += google::protobuf::util::MessageToJsonString(p, &json).ok();
      }
    }
    return seen;
  }
};

void frameLibprotobuf(benchmark::State& state, bool print) {
  std::string const bytes = batch();
  LibprotobufFrame f;
  for (auto _ : state) benchmark::DoNotOptimize(f.run(bytes, print));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

std::string const chat = chatMessage();
std::string const gift = giftMessage();
std::string const battle = battleMessage();

void libprotobufChat(benchmark::State& s, std::string const& b) { libprotobuf<fixtures::ChatMessage>(s, b); }
void libprotobufGift(benchmark::State& s, std::string const& b) { libprotobuf<fixtures::GiftMessage>(s, b); }
void libprotobufBattle(benchmark::State& s, std::string const& b) { libprotobuf<fixtures::LinkMicBattle>(s, b); }
void libprotobufJsonChat(benchmark::State& s, std::string const& b) { libprotobufJson<fixtures::ChatMessage>(s, b); }
void libprotobufJsonGift(benchmark::State& s, std::string const& b) { libprotobufJson<fixtures::GiftMessage>(s, b); }
void libprotobufJsonBattle(benchmark::State& s, std::string const& b) {
  libprotobufJson<fixtures::LinkMicBattle>(s, b);
}

BENCHMARK_CAPTURE(decoder, chat, chat);
BENCHMARK_CAPTURE(libprotobufChat, chat, chat);
BENCHMARK_CAPTURE(libprotobufJsonChat, chat, chat);
BENCHMARK_CAPTURE(decoder, gift, gift);
BENCHMARK_CAPTURE(libprotobufGift, gift, gift);
BENCHMARK_CAPTURE(libprotobufJsonGift, gift, gift);
BENCHMARK_CAPTURE(decoder, battle, battle);
BENCHMARK_CAPTURE(libprotobufBattle, battle, battle);
BENCHMARK_CAPTURE(libprotobufJsonBattle, battle, battle);
BENCHMARK(giftLookupsIndexed);
BENCHMARK(giftLookupsRescanning);
BENCHMARK(frameDecoder);
BENCHMARK(frameIntake);
BENCHMARK_CAPTURE(frameLibprotobuf, parse, false);
BENCHMARK_CAPTURE(frameLibprotobuf, json, true);

// One case `count` times, out of Google Benchmark's hands.
int repeat(std::string_view name, long count) {
  std::string const bytes = batch();
  fixtures::Message m;
  fixtures::GiftMessage g;
  fixtures::ChatMessage c;
  fixtures::LinkMicBattle l;
  LibprotobufFrame f;
  FrameDecoder d;
  std::string out;
  std::string json;
  MessageKeys keys;
  std::size_t seen = 0;
  EventLedger ledger;
  PublishFn const publish = [&](std::uint64_t, std::string_view, MessageKeys const&) { ++seen; };
  auto decodeOnce = [&](std::string const& message) {
    out.clear();
    seen += decodeInto(asBytes(message), out, keys);
  };
  auto parseOnce = [&](std::string const& message, google::protobuf::Message& payload) {
    parse(m, message);
    seen += parse(payload, m.payload());
  };
  auto printOnce = [&](std::string const& message, google::protobuf::Message& payload) {
    seen += parseAndPrint(m, payload, message, json);
  };
  for (long i = 0; i < count; ++i) {
    if (name == "chat") decodeOnce(chat);
    else if (name == "gift") decodeOnce(gift);
    else if (name == "battle") decodeOnce(battle);
    else if (name == "libprotobuf-chat") parseOnce(chat, c);
    else if (name == "libprotobuf-gift") parseOnce(gift, g);
    else if (name == "libprotobuf-battle") parseOnce(battle, l);
    else if (name == "libprotobuf-json-chat") printOnce(chat, c);
    else if (name == "libprotobuf-json-gift") printOnce(gift, g);
    else if (name == "libprotobuf-json-battle") printOnce(battle, l);
    else if (name == "frame")
      (void)d.decodePayload(asBytes(bytes), [&](std::string_view, MessageKeys const&) { return ++seen != 0; });
    else if (name == "frame-intake") (void)d.process(asBytes(bytes), ledger, 1, publish);
    else if (name == "libprotobuf-frame") seen += f.run(bytes, false);
    else if (name == "libprotobuf-json-frame") seen += f.run(bytes, true);
    else {
      std::fprintf(stderr, "unknown case %.*s\n", static_cast<int>(name.size()), name.data());
      return 2;
    }
  }
  std::printf("%zu\n", seen);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--repeat") == 0) return repeat(argv[2], std::atol(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
