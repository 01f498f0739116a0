// The local server as the benchmark sees it. Two modes:
//
//   http_bench_server serve <ui folder>
//       Serves the folder through the real router on a system-chosen port of
//       127.0.0.1 and prints one line "<port> <studioKey>"; runs until killed.
//
//   http_bench_server fanout [frames] [reader cpus]
//       Opens 16 overlay event streams on real sockets, publishes frames one
//       by one and prints the time from publish to each frame's arrival on
//       every stream (median and 99th percentile, microseconds). The reading
//       threads move to the given cores ("12-14", "3,5"), so that the server
//       side keeps the cores the process was started on (taskset).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/server.h"
#include "util/util.h"

using namespace peldra;
using Clock = std::chrono::steady_clock;

namespace {

struct Served {
  server::EventHub studioHub{512};
  server::EventHub overlayHub{20};
  std::atomic<std::uint64_t> overlayStreams{0};
  std::string studioKey = util::newUuidString();
  std::string overlayToken = util::newUuidString();
  std::unique_ptr<server::HttpServer> http;
  std::uint16_t port = 0;

  bool start(std::filesystem::path ui) {
    auto l = server::listenTcp("127.0.0.1", 0);
    if (!l) {
      std::fprintf(stderr, "listen: %s\n", l.error().c_str());
      return false;
    }
    port = l->port();
    server::RouterConfig c;
    c.baseUrl = "http://127.0.0.1:" + std::to_string(port);
    c.studioKey = studioKey;
    c.overlayToken = overlayToken;
    c.deckKey = util::newUuidString();
    c.mediaDir = ui / "media";
    c.uiDir = [ui] { return ui; };
    c.studioHub = &studioHub;
    c.overlayHub = &overlayHub;
    c.overlayStreams = &overlayStreams;
    auto s = server::HttpServer::start(std::move(*l), server::makeRouter(std::move(c)));
    if (!s) {
      std::fprintf(stderr, "start: %s\n", s.error().c_str());
      return false;
    }
    http = std::move(*s);
    return true;
  }
};

int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A taskset-style core list ("12-14", "3,5,8-9"); empty when it names none.
cpu_set_t parseCpus(std::string const& list, bool& any) {
  cpu_set_t set;
  CPU_ZERO(&set);
  any = false;
  char const* p = list.c_str();
  while (*p) {
    char* end = nullptr;
    long a = std::strtol(p, &end, 10);
    if (end == p) break;
    long b = a;
    if (*end == '-') {
      p = end + 1;
      b = std::strtol(p, &end, 10);
    }
    for (long c = a; c <= b && c >= 0 && c < CPU_SETSIZE; ++c) {
      CPU_SET(static_cast<int>(c), &set);
      any = true;
    }
    p = *end == ',' ? end + 1 : end;
  }
  return set;
}

// Reads one stream, noting for each frame {"at": <publish time>, ...} its delay.
void readStream(int fd, std::size_t frames, std::vector<double>& delaysUs) {
  std::string buf;
  char chunk[65536];
  std::size_t seen = 0;
  bool pastHead = false;
  while (seen < frames) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    auto now = Clock::now().time_since_epoch();
    buf.append(chunk, static_cast<std::size_t>(n));
    if (!pastHead) {
      auto at = buf.find(": ok\n\n");
      if (at == std::string::npos) continue;
      buf.erase(0, at + 6);
      pastHead = true;
    }
    std::size_t end;
    while ((end = buf.find("\n\n")) != std::string::npos) {
      std::string block = buf.substr(0, end);
      buf.erase(0, end + 2);
      constexpr std::string_view prefix = "data: {\"at\":";
      if (!block.starts_with(prefix)) continue;
      long long t = std::atoll(block.c_str() + prefix.size());
      delaysUs.push_back(
          static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - t) / 1000.0);
      ++seen;
    }
  }
}

int fanout(std::size_t frames, std::string const& readerCpus) {
  constexpr std::size_t streamCount = 16;
  Served s;
  auto ui = std::filesystem::temp_directory_path();
  if (!s.start(ui)) return 1;

  std::vector<int> fds;
  std::string const request = "GET /" + s.overlayToken + "/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(s.port) + "\r\n\r\n";
  for (std::size_t i = 0; i < streamCount; ++i) {
    int fd = connectLoopback(s.port);
    if (fd < 0 || ::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
      std::fprintf(stderr, "connect failed\n");
      return 1;
    }
    fds.push_back(fd);
  }
  while (s.overlayStreams.load() < streamCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::vector<double>> delays(streamCount);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < streamCount; ++i)
    readers.emplace_back([&, i] {
      bool pin = false;
      cpu_set_t const set = parseCpus(readerCpus, pin);
      if (pin) ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
      readStream(fds[i], frames, delays[i]);
    });

  // Paced, so each sample is one frame's own trip and not a queue's.
  for (std::size_t i = 0; i < frames; ++i) {
    auto t = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    s.overlayHub.publish(json::object{{"at", t}, {"scene", "alert"}, {"user", "ana.maria.live"}, {"coins", 100}});
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (auto& r : readers) r.join();
  for (int fd : fds) ::close(fd);

  std::vector<double> all;
  for (auto const& d : delays) all.insert(all.end(), d.begin(), d.end());
  if (all.size() != frames * streamCount) {
    std::fprintf(stderr, "only %zu of %zu frames arrived\n", all.size(), frames * streamCount);
    return 1;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))]; };
  std::printf("fan-out to %zu overlay streams, %zu frames: median %.1f us, p99 %.1f us, max %.1f us\n",
              streamCount, frames, pct(0.5), pct(0.99), all.back());
  return 0;
}

int serve(std::filesystem::path ui) {
  Served s;
  if (!s.start(std::move(ui))) return 1;
  std::printf("%u %s\n", static_cast<unsigned>(s.port), s.studioKey.c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc > 2) return serve(argv[2]);
  if (mode == "fanout")
    return fanout(argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 2000, argc > 3 ? argv[3] : "");
  std::fprintf(stderr, "usage: %s serve <ui folder> | fanout [frames] [reader cpus]\n", argv[0]);
  return 2;
}
