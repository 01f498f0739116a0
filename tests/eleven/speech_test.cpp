// elevenSpeak and the speech/ route against the stand-in API: the field rules
// in order, the budget and the in-flight cap, uid idempotency and named-gift
// reuse, the MP3 check and the failure mapping, and progressive delivery to
// listeners of speech/<id> while the stand-in is still sending.
#include <thread>
#include <type_traits>

#include <boost/json/value_from.hpp>

#include "voice_fixture.h"

namespace peldra::eleven::test {
namespace {

class Speech : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(connect(limit).failed);
  }
  std::uint64_t limit = 1000;

  std::string idOf(Answer const& a) {
    EXPECT_FALSE(a.failed) << a;
    return a.failed ? std::string() : std::string(a.value.at("id").as_string());
  }
};

TEST_F(Speech, FieldRulesInOrder) {
  std::string const fourByte = "\xF0\x9F\x8E\x81";  // 🎁
  std::string gifts240, gifts241(241, 'a');
  for (int i = 0; i < 240; ++i) gifts240 += fourByte;
  json::object const good{{"uid", "gift:1"}, {"voiceId", "v1"}, {"lang", "ro"}, {"text", "Mulțumesc!"}};
  auto with = [&](std::string_view key, auto const& v) {
    json::object o = good;
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>) o.erase(key);
    else o[key] = json::value_from(v);
    return json::value(std::move(o));
  };
  struct Case {
    json::value arg;
    std::string_view code;
  } const cases[] = {
      {json::value("gift:1"), "ELEVEN_ERROR"},
      {with("uid", nullptr), "ELEVEN_ERROR"},
      {with("uid", ""), "ELEVEN_ERROR"},
      {with("uid", "a b"), "ELEVEN_ERROR"},
      {with("uid", std::string(129, 'u')), "ELEVEN_ERROR"},
      {json::object{{"uid", "bad/uid"}, {"voiceId", "no such"}}, "ELEVEN_ERROR"},  // uid first
      {with("voiceId", "v 1"), "ELEVEN_VOICE"},
      {with("voiceId", std::string(65, 'v')), "ELEVEN_VOICE"},
      {with("voiceId", "v3"), "ELEVEN_VOICE"},  // not among the stored voices
      {with("lang", "en"), "ELEVEN_VOICE"},
      {with("lang", nullptr), "ELEVEN_VOICE"},
      {json::object{{"uid", "u"}, {"voiceId", "v1"}, {"lang", "en"}, {"text", 5}}, "ELEVEN_VOICE"},  // lang first
      {with("text", 5), "ELEVEN_ERROR"},
      {with("text", gifts241), "ELEVEN_LIMIT"},
      {with("text", "   \t "), "ELEVEN_LIMIT"},
      {with("text", std::string("a\0b", 3)), "ELEVEN_LIMIT"},
      {with("text", gifts240 + "a"), "ELEVEN_LIMIT"},
  };
  for (auto const& c : cases) EXPECT_EQ(run("elevenSpeak", c.arg).error(), c.code) << util::toJson(c.arg);
  EXPECT_TRUE(api->requests().size() == 1);  // only the listing
  // 240 characters pass, even of four bytes each.
  auto a = run("elevenSpeak", with("text", gifts240));
  EXPECT_FALSE(a.failed) << a;
  EXPECT_FALSE(speak("g2", std::string(240, 'a')).failed);
  EXPECT_EQ(run("elevenStatus", nullptr).value.at("used"), json::value(480));
  // Not connected: ELEVEN_AUTH after the field rules.
  run("elevenClose", nullptr);
  EXPECT_EQ(run("elevenSpeak", good).error(), "ELEVEN_AUTH");
  EXPECT_EQ(run("elevenSpeak", with("lang", "en")).error(), "ELEVEN_VOICE");
}

TEST_F(Speech, TheRequestSent) {
  auto a = run("elevenSpeak", json::object{{"uid", "chat:9"}, {"voiceId", "v2"}, {"lang", "ru"},
                                           {"text", "  Привет, Ana!  "}});
  ASSERT_FALSE(a.failed) << a;
  auto const r = api->requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/text-to-speech/v2/stream?output_format=mp3_44100_128");
  EXPECT_EQ(r.header("xi-api-key"), apiKey);
  EXPECT_EQ(r.header("Accept"), "audio/mpeg");
  EXPECT_EQ(parse(r.body),
            parse(R"({"text":"  Привет, Ana!  ","language_code":"ru","model_id":"eleven_flash_v2_5"})"));
  EXPECT_EQ(a.value.at("used"), json::value(16));
  EXPECT_EQ(a.value.at("limit"), json::value(1000));
  EXPECT_FALSE(a.value.as_object().contains("credits"));
  EXPECT_EQ(a.value.at("id").as_string().size(), 40u);
  EXPECT_EQ(util::toJson(a.value).find(apiKey), std::string::npos);
}

class SmallBudget : public Speech {
 protected:
  void SetUp() override {
    limit = 100;
    Speech::SetUp();
  }
};

TEST_F(SmallBudget, ChargedPerCharacterUntilTheLimit) {
  auto a = speak("a", std::string(90, 'x'));
  ASSERT_FALSE(a.failed) << a;
  EXPECT_EQ(a.value.at("used"), json::value(90));
  EXPECT_EQ(speak("b", std::string(11, 'x')).error(), "ELEVEN_LIMIT");
  EXPECT_EQ(run("elevenStatus", nullptr).value.at("used"), json::value(90));  // nothing charged
  // A refusal from the service keeps the characters charged and the uid spoken.
  speech = [](SeenRequest const&, ReplyWriter& w) { w.send(429, "application/json", "{}"); };
  EXPECT_EQ(speak("c", "xxxx").error(), "ELEVEN_LIMIT");
  EXPECT_EQ(run("elevenStatus", nullptr).value.at("used"), json::value(94));
  speech = [](SeenRequest const&, ReplyWriter& w) { w.send(200, "audio/mpeg", fakeMp3(100)); };
  EXPECT_EQ(speak("c", "xxxx").error(), "ELEVEN_ERROR");
  auto b = speak("d", std::string(6, 'x'));
  ASSERT_FALSE(b.failed) << b;
  EXPECT_EQ(b.value.at("used"), json::value(100));
}

TEST_F(Speech, ReplyBodiesAndStatuses) {
  std::string const frame = "\xFF\xFB\x90\x64" + std::string(400, 'f');
  struct Case {
    int status;
    std::string_view type;
    std::string body;
    std::string_view code;  // empty: speaks
  } const cases[] = {
      {200, "audio/mpeg", fakeMp3(500), ""},
      {200, "audio/mp3", frame, ""},
      {200, "application/octet-stream; charset=binary", std::string("\xFF\xF3\x00\x00rest", 8), ""},
      {200, "application/octet-stream", R"({"detail":{"status":"quota_exceeded"}})", "ELEVEN_ERROR"},
      {200, "audio/mpeg", "\xFF\xFC\x90\x64rest", "ELEVEN_ERROR"},  // layer II
      {200, "text/html", fakeMp3(500), "ELEVEN_ERROR"},
      {200, "", fakeMp3(500), "ELEVEN_ERROR"},
      {200, "audio/mpeg", "ID3", "ELEVEN_ERROR"},
      {201, "audio/mpeg", fakeMp3(500), "ELEVEN_ERROR"},
      {401, "application/json", "{}", "ELEVEN_AUTH"},
      {402, "application/json", "{}", "ELEVEN_LIMIT"},
      {422, "application/json", "{}", "ELEVEN_VOICE"},
      {504, "application/json", "{}", "ELEVEN_TIMEOUT"},
      {500, "application/json", "{}", "ELEVEN_ERROR"},
  };
  int n = 0;
  for (auto const& c : cases) {
    speech = [&c](SeenRequest const&, ReplyWriter& w) { w.send(c.status, c.type, c.body); };
    auto a = speak("u" + std::to_string(++n), "Salut");
    if (c.code.empty()) {
      auto id = idOf(a);
      ASSERT_TRUE(peldra::test::waitFor([&] {
        auto audio = findSpeech(*state, id);
        return audio && audio->complete();
      }));
      auto r = fetch(id);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, c.body) << c.type;
    } else {
      EXPECT_EQ(a.error(), c.code) << c.status << " " << c.type << " " << c.body.size();
    }
  }
}

TEST_F(Speech, StallsTimeOut) {
  struct Case {
    std::string_view what;
    std::string first;  // sent before the stall (after a chunked head); nothing: no head either
  } const cases[] = {{"before the head", ""}, {"within the first four bytes", "ID"}};
  int n = 0;
  for (auto const& c : cases) {
    speech = [&c](SeenRequest const&, ReplyWriter& w) {
      if (!c.first.empty()) {
        w.start(200, "audio/mpeg");
        w.piece(c.first);
      }
      w.waitUntil([] { return false; });
    };
    EXPECT_EQ(speak("s" + std::to_string(++n), "Salut").error(), "ELEVEN_TIMEOUT") << c.what;
  }
}

// The stand-in sends the first piece, then waits for the test before the rest.
struct GatedSpeech {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::string first = fakeMp3(1000, 'f');
  std::string rest = std::string(20000, 'r');
  bool cutShort = false;  // stop without the last chunk
  bool tooLong = false;   // send more than 512 KiB
};

ReplyScript gated(GatedSpeech& g, ElevenStandIn& api) {
  return [&g, &api](SeenRequest const&, ReplyWriter& w) {
    // Counted before the first bytes leave: the reply they let through may
    // be looked at before this thread runs again.
    ++g.started;
    w.start(200, "audio/mpeg");
    w.piece(g.first);
    api.poke();
    if (!w.waitUntil([&] { return g.release.load(); })) return;
    if (g.tooLong) {
      for (int i = 0; i < 70; ++i) w.piece(std::string(8000, 'L'));
    }
    if (g.cutShort) return (void)w.piece(g.rest.substr(0, 100));
    for (std::size_t at = 0; at < g.rest.size(); at += 3000) w.piece(g.rest.substr(at, 3000));
    w.finish();
  };
}

TEST_F(Speech, ProgressiveDelivery) {
  GatedSpeech g;
  speech = gated(g, *api);
  auto id = idOf(speak("alert:1", "Mulțumesc pentru trandafir!"));  // replied before the stand-in finished
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(findSpeech(*state, id)->complete(), nullptr);

  // A listener gets the head and the bytes so far while the rest is held back.
  auto early = listen(id);
  auto head = early.readUntil("\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("200 OK"), std::string::npos);
  for (auto h : {"Content-Type: audio/mpeg", "Cache-Control: no-store", "X-Content-Type-Options: nosniff",
                 "Accept-Ranges: none", "Transfer-Encoding: chunked"})
    EXPECT_NE(head->find(h), std::string::npos) << h;
  EXPECT_EQ(head->find("Content-Length"), std::string::npos);
  auto earlyFirst = early.readUntil(g.first.substr(g.first.size() - 10));
  ASSERT_TRUE(earlyFirst);
  EXPECT_EQ(g.release.load(), false);

  // HEAD while streaming: the streaming head alone.
  auto headWhileStreaming = fetch(id, {}, "HEAD");
  ASSERT_TRUE(headWhileStreaming);
  EXPECT_EQ(headWhileStreaming->status, 200);
  EXPECT_EQ(headWhileStreaming->header("Accept-Ranges"), "none");
  EXPECT_EQ(headWhileStreaming->body, "");

  // A second listener joining mid-stream starts from byte 0 too.
  auto second = listen(id);
  auto secondFirst = second.readUntil(g.first.substr(g.first.size() - 10));
  ASSERT_TRUE(secondFirst);
  auto secondHead = secondFirst->find("\r\n\r\n");
  ASSERT_NE(secondHead, std::string::npos);

  g.release = true;
  api->poke();
  std::string const whole = g.first + g.rest;
  struct Listener {
    RawClient& client;
    std::string soFar;
  } listeners[] = {{early, *earlyFirst}, {second, secondFirst->substr(secondHead + 4)}};
  for (auto& l : listeners) {
    auto tail = l.client.readUntil("\r\n0\r\n\r\n");
    ASSERT_TRUE(tail);
    auto body = dechunk(l.soFar + *tail);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, whole);
  }

  // A late listener gets the whole MP3 from memory, and byte ranges.
  ASSERT_TRUE(peldra::test::waitFor([&] { return findSpeech(*state, id)->complete() != nullptr; }));
  auto late = fetch(id);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  EXPECT_EQ(late->body, whole);
  EXPECT_EQ(late->header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(late->header("Accept-Ranges"), "bytes");
  auto part = fetch(id, "bytes=100-199");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole.substr(100, 100));
  EXPECT_EQ(part->header("Content-Range"), "bytes 100-199/" + std::to_string(whole.size()));
  auto headOnly = fetch(id, {}, "HEAD");
  ASSERT_TRUE(headOnly);
  EXPECT_EQ(headOnly->status, 200);
  EXPECT_EQ(headOnly->header("Content-Length"), std::to_string(whole.size()));
}

TEST_F(Speech, BrokenStreamsEndTheirListeners) {
  enum class Break { cut, tooLong, stall };
  for (auto how : {Break::cut, Break::tooLong, Break::stall}) {
    GatedSpeech g;
    g.cutShort = how == Break::cut;
    g.tooLong = how == Break::tooLong;
    if (how == Break::stall) g.rest.clear();
    std::atomic<bool> never{false};
    speech = how != Break::stall ? gated(g, *api) : ReplyScript([&](SeenRequest const&, ReplyWriter& w) {
      // The first piece, then nothing: the 4 s limit of the request ends it.
      w.start(200, "audio/mpeg");
      w.piece(g.first);
      w.waitUntil([&] { return never.load(); });
    });
    int const n = static_cast<int>(how);
    auto id = idOf(speak("broken" + std::to_string(n), "Salut"));
    auto l = listen(id);
    ASSERT_TRUE(l.readUntil(g.first.substr(g.first.size() - 10))) << n;
    g.release = true;
    api->poke();
    EXPECT_TRUE(l.waitClosed(10s)) << n;
    EXPECT_EQ(l.pending().find("\r\n0\r\n\r\n"), std::string::npos) << n;
    ASSERT_TRUE(peldra::test::waitFor([&] { return findSpeech(*state, id) == nullptr; }, 10s)) << n;
    auto r = fetch(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << n;
  }
}

TEST_F(Speech, RouteIdsAndEviction) {
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(idOf(speak("e" + std::to_string(i), "Salut")));
  ASSERT_TRUE(peldra::test::waitFor([&] {
    auto audio = findSpeech(*state, ids.back());
    return audio && audio->complete();
  }));
  std::string upper = ids[8];
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.replace(36, 4, ".mp3");
  struct Case {
    std::string id;
    int status;
  } const cases[] = {
      {ids[8], 200}, {ids[1], 200},  {ids[0], 404},  // evicted by the ninth
      {upper, 404},  {ids[8].substr(1), 404}, {ids[8].substr(0, 36) + ".wav", 404},
      {util::newUuidString() + ".mp3", 404},
  };
  for (auto const& c : cases) {
    auto r = fetch(c.id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.id;
  }
  // Close forgets every id at once.
  run("elevenClose", nullptr);
  EXPECT_EQ(fetch(ids[8])->status, 404);
}

TEST_F(Speech, TheFifthRequestInFlightIsRefused) {
  GatedSpeech g;
  ReplyScript const streaming = gated(g, *api);
  // One script for the whole test: the first streams keep running in it while
  // the later requests are held before their head.
  std::atomic<bool> holdHeads{false}, release{false};
  std::atomic<int> waiting{0};
  speech = [&](SeenRequest const& r, ReplyWriter& w) {
    if (!holdHeads) return streaming(r, w);
    ++waiting;
    api->poke();
    if (!w.waitUntil([&] { return release.load(); })) return;
    w.send(200, "audio/mpeg", fakeMp3(300));
  };
  std::vector<std::thread> threads;
  std::vector<Answer> answers(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { answers[i] = speak("f" + std::to_string(i), "Salut"); });
  // Each of the four replies once its first bytes are in; their streams stay open.
  for (auto& t : threads) t.join();
  for (auto const& a : answers) EXPECT_FALSE(a.failed) << a;
  EXPECT_EQ(g.started.load(), 4);

  // In flight means until the first bytes: hold the next ones before their head.
  holdHeads = true;
  threads.clear();
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { answers[i] = speak("h" + std::to_string(i), "Salut"); });
  ASSERT_TRUE(peldra::test::waitFor([&] { return waiting.load() == 4; }));
  EXPECT_EQ(speak("h4", "Salut").error(), "ELEVEN_ERROR");
  release = true;
  api->poke();
  for (auto& t : threads) t.join();
  for (auto const& a : answers) EXPECT_FALSE(a.failed) << a;
  EXPECT_FALSE(speak("h5", "Salut").failed);
  g.release = true;
  // The streams use g and this test's script: they end before those do.
  api->stop();
}

TEST_F(Speech, SameUidOnceAndNamedGiftsShared) {
  state->settings.speechLifetime = 1500ms;
  state->settings.namedGiftMargin = 500ms;
  std::atomic<bool> release{false};
  std::atomic<int> asked{0};
  speech = [&](SeenRequest const&, ReplyWriter& w) {
    ++asked;
    api->poke();
    if (!w.waitUntil([&] { return release.load(); })) return;
    w.send(200, "audio/mpeg", fakeMp3(300));
  };
  // A duplicate while the first is in flight waits for it and gets its id.
  Answer first, dup;
  std::thread t1([&] { first = speak("gift:77", "Salut"); });
  ASSERT_TRUE(peldra::test::waitFor([&] { return asked.load() == 1; }));
  std::thread t2([&] { dup = speak("gift:77", "Salut"); });
  release = true;
  api->poke();
  t1.join();
  t2.join();
  EXPECT_EQ(idOf(first), idOf(dup));
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(dup.value.at("used"), json::value(5));

  // Named gifts with the same voice, language and text share complete audio.
  auto g1 = speak("named:1", "Trandafir de la Ana", "v1", true);
  ASSERT_TRUE(peldra::test::waitFor([&] { return findSpeech(*state, idOf(g1))->complete() != nullptr; }));
  auto g2 = speak("named:2", "Trandafir de la Ana", "v1", true);
  auto other = speak("named:3", "Trandafir de la Ana", "v2", true);
  auto plain = speak("named:4", "Trandafir de la Ana", "v1", false);
  EXPECT_EQ(idOf(g1), idOf(g2));
  EXPECT_NE(idOf(g1), idOf(other));
  EXPECT_NE(idOf(g1), idOf(plain));
  EXPECT_EQ(g2.value.at("used"), json::value(5 + 19));
  EXPECT_EQ(asked.load(), 4);

  // After expiry the id is gone and the uid is never spoken again; the named
  // gift is no longer shared close to expiry.
  ASSERT_TRUE(peldra::test::waitFor([&] { return speak("gift:77", "Salut").failed; }, 5s));
  EXPECT_EQ(speak("gift:77", "Salut").error(), "ELEVEN_ERROR");
  EXPECT_EQ(fetch(idOf(first))->status, 404);
}

TEST_F(Speech, CloseWhileSpeaking) {
  std::atomic<bool> asked{false};
  speech = [&](SeenRequest const&, ReplyWriter& w) {
    asked = true;
    api->poke();
    if (!w.waitUntil([] { return false; })) return;
  };
  Answer a, dup;
  std::thread t([&] { a = speak("x", "Salut"); });
  ASSERT_TRUE(peldra::test::waitFor([&] { return asked.load(); }));
  std::thread t2([&] { dup = speak("x", "Salut"); });
  // The duplicate is waiting (or about to); close wakes it.
  run("elevenClose", nullptr);
  t2.join();
  EXPECT_EQ(dup.error(), "ELEVEN_AUTH");
  api->stop();  // ends the stalled reply at once
  t.join();
  EXPECT_EQ(a.error(), "ELEVEN_AUTH");
}

}  // namespace
}  // namespace peldra::eleven::test
