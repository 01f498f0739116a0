// Time from elevenSpeak to the first audio byte at an overlay listener of
// speech/<id>, minus the stand-in's own delay before its first byte, with 4
// requests at once. The voice module is registered as start-up does, behind
// the real router; ElevenLabs is the stand-in of the tests (TLS on loopback
// under the real host name). Not a test: the figures depend on the machine.
//
//   build/bench/speech/speech_bench [rounds] [delay-ms] [at-once]   (defaults 50, 40 and 4)
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "commands/table.h"
#include "eleven/eleven.h"
#include "http_client.h"
#include "net/net.h"
#include "server/server.h"
#include "standin.h"
#include "test_shell.h"
#include "test_support.h"

using namespace peldra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int const rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  auto const delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 40);
  int const concurrent = argc > 3 ? std::atoi(argv[3]) : 4;

  test::TempDir dir;
  test::TestCa ca;
  ca.writeCertFile(dir / "ca.pem");
  setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);

  // The service: its delay, then the first piece, then the rest as it would
  // stream (the listener's first byte never waits for these).
  std::string const mp3 = eleven::test::fakeMp3(40'000);
  eleven::test::ElevenStandIn api(ca, [&](test::SeenRequest const& r, eleven::test::ReplyWriter& w) {
    if (r.target.starts_with("/v2/voices")) {
      w.send(200, "application/json", R"({"voices":[{"voice_id":"v1","name":"Ana"}],"has_more":false})");
      return;
    }
    std::this_thread::sleep_for(delay);
    w.start(200, "audio/mpeg");
    for (std::size_t at = 0; at < mp3.size(); at += 4000) {
      if (!w.piece(std::string_view(mp3).substr(at, 4000))) return;
      std::this_thread::sleep_for(5ms);
    }
    w.finish();
  });
  if (!net::setResolveOverrides(api.resolveEntry())) return 1;

  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  context.overlayToken = util::newUuidString();
  commands::CommandTable table;
  server::RouterConfig routes;
  auto state = std::make_unique<eleven::ElevenState>();
  eleven::registerModule(commands::Registry{context, table, routes}, *state);
  auto l = server::listenTcp("127.0.0.1", 0);
  if (!l) return 1;
  std::string const host = "127.0.0.1:" + std::to_string(l->port());
  routes.baseUrl = "http://" + host;
  routes.overlayToken = context.overlayToken;
  routes.studioKey = util::newUuidString();
  auto srv = server::HttpServer::start(std::move(*l), server::makeRouter(routes));
  if (!srv) return 1;
  auto connected = table.dispatch("elevenConnect", json::object{{"key", "sk_bench_key_0001"}, {"limit", 100000}});
  if (!connected) {
    std::fprintf(stderr, "connect: %s\n", connected.error().c_str());
    return 1;
  }

  std::vector<double> lag;  // ms, one per request
  std::vector<double> reply;  // elevenSpeak alone, ms
  std::mutex m;
  int failures = 0;
  std::barrier start(concurrent);
  auto worker = [&](int who) {
    for (int round = 0; round < rounds; ++round) {
      start.arrive_and_wait();
      auto const t0 = Clock::now();
      auto r = table.dispatch("elevenSpeak", json::object{{"uid", "bench:" + std::to_string(round) + ":" + std::to_string(who)},
                                                          {"voiceId", "v1"}, {"lang", "ro"},
                                                          {"text", "Mulțumesc pentru trandafir, Ana!"}});
      auto const t1 = Clock::now();
      bool ok = false;
      if (r) {
        test::RawClient c(srv.value()->port());
        std::string id(r->at("id").as_string());
        c.send(test::httpRequest("GET", "/" + context.overlayToken + "/speech/" + id, {{"Host", host}}));
        // The head, then the chunk size line, then the first audio byte ("I" of ID3).
        ok = c.readUntil("\r\n\r\n").has_value() && c.readUntil("ID3").has_value();
      }
      auto const t2 = Clock::now();
      std::lock_guard lock(m);
      if (!ok) {
        ++failures;
        continue;
      }
      lag.push_back(std::chrono::duration<double, std::milli>(t2 - t0 - delay).count());
      reply.push_back(std::chrono::duration<double, std::milli>(t1 - t0 - delay).count());
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < concurrent; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();

  auto pct = [](std::vector<double> v, double p) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  std::printf("speech: %zu requests (%d at once, %d failed), stand-in delay %lld ms subtracted\n", lag.size(), concurrent,
              failures, static_cast<long long>(delay.count()));
  std::printf("elevenSpeak -> first audio byte at a listener: p50 %.2f ms  p95 %.2f ms  max %.2f ms\n", pct(lag, 0.5),
              pct(lag, 0.95), pct(lag, 1.0));
  std::printf("elevenSpeak reply alone:                        p50 %.2f ms  p95 %.2f ms  max %.2f ms\n", pct(reply, 0.5),
              pct(reply, 0.95), pct(reply, 1.0));
  api.stop();
  return failures == 0 ? 0 : 1;
}
