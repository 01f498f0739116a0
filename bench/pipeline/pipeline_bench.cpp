// The whole road of a live event, as bench/pipeline/run.py drives it:
//
//   pipeline_bench program <user> <streams>
//       The program's part: the local server with its router and hubs, and a
//       live session for <user> against the webcast host PELDRA_TEST_RESOLVE
//       names (trusted through SSL_CERT_FILE), publishing as the live module
//       does. Prints "<port> <studioKey>", waits for <streams> studio streams,
//       then connects; runs until killed.
//
//   pipeline_bench clients <port> <studioKey> <streams> <events>
//       Opens <streams> studio streams on one thread and prints, for each chat
//       event "f<frame>e<n>", the frame number and the moment (steady clock,
//       ns) the last stream received it; ends when every stream has <events>.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live/live.h"
#include "net/net.h"
#include "server/server.h"
#include "util/util.h"

using namespace peldra;
using Clock = std::chrono::steady_clock;

namespace {

int program(std::string const& user, std::size_t streams) {
  net::useResolveOverridesFromEnvironment();
  server::EventHub studioHub{512};
  server::EventHub overlayHub{20};
  std::atomic<std::uint64_t> overlayStreams{0};
  std::atomic<std::uint64_t> session{1};
  std::atomic<std::uint64_t> reconnect{0};
  gifts::GiftImageMap images;

  auto l = server::listenTcp("127.0.0.1", 0);
  if (!l) return std::fprintf(stderr, "listen: %s\n", l.error().c_str()), 1;
  auto const port = l->port();
  server::RouterConfig c;
  c.baseUrl = "http://127.0.0.1:" + std::to_string(port);
  c.studioKey = util::newUuidString();
  c.overlayToken = util::newUuidString();
  c.deckKey = util::newUuidString();
  c.studioHub = &studioHub;
  c.overlayHub = &overlayHub;
  c.overlayStreams = &overlayStreams;
  std::string const key = c.studioKey;
  auto s = server::HttpServer::start(std::move(*l), server::makeRouter(std::move(c)));
  if (!s) return std::fprintf(stderr, "start: %s\n", s.error().c_str()), 1;
  auto http = net::HttpClient::create(net::tiktokClientOptions());
  if (!http) return std::fprintf(stderr, "client: %s\n", http.error().c_str()), 1;

  std::printf("%u %s\n", static_cast<unsigned>(port), key.c_str());
  std::fflush(stdout);
  while (studioHub.subscriberCount() < streams) std::this_thread::sleep_for(std::chrono::milliseconds(5));

#ifdef PELDRA_PIPELINE_ONE_BY_ONE
  // The build before batches: each event published on its own.
  live::SessionDeps deps{*http, session, reconnect, [&](std::uint64_t g, std::string_view event, live::MessageKeys const& keys) {
                           server::publishLiveEvent(studioHub, session, images, g, event, live::giftPicture(keys));
                         }};
#else
  // As the live module wires it.
  auto batch = std::make_shared<server::LiveBatch>(studioHub, session, images);
  live::SessionDeps deps{*http, session, reconnect,
                         [batch](std::uint64_t g, std::string_view event, live::MessageKeys const& keys) {
                           batch->add(g, event, live::giftPicture(keys));
                         }};
  deps.beginFrame = [batch] { batch->hold(); };
  deps.endFrame = [batch] { batch->release(); };
#endif
  // Status records (not webcast events) on standard error: how the session is doing.
  auto inner = deps.publish;
  deps.publish = [inner](std::uint64_t g, std::string_view event, live::MessageKeys const& keys) {
    if (keys == live::MessageKeys{}) std::fprintf(stderr, "%.*s\n", static_cast<int>(event.size()), event.data());
    inner(g, event, keys);
  };
  live::runLiveSession(deps, user, 1);
  std::fprintf(stderr, "the session ended\n");
  return 1;
}

int connectStream(std::uint16_t port, std::string const& key) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string const request =
      "GET /" + key + "/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return -1;
  return fd;
}

int clients(std::uint16_t port, std::string const& key, std::size_t streams, std::size_t events) {
  struct Stream {
    int fd;
    std::string buf;
    std::size_t seen = 0;
  };
  std::vector<Stream> all;
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < streams; ++i) {
    int fd = connectStream(port, key);
    if (fd < 0) return std::fprintf(stderr, "connect failed\n"), 1;
    all.push_back({fd, {}});
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, all[i].fd, &e);
  }
  // Per event (frame, n): how many streams have it, and when the last one did.
  struct Arrival {
    std::size_t streams = 0;
    std::int64_t last = 0;
  };
  std::map<std::pair<long, long>, Arrival> arrivals;
  std::size_t done = 0;
  char chunk[1 << 16];
  std::vector<epoll_event> ready(streams);
  while (done < streams) {
    int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 30'000);
    if (n <= 0) return std::fprintf(stderr, "no frames for 30 s (%zu streams done)\n", done), 1;
    auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    for (int r = 0; r < n; ++r) {
      auto& s = all[ready[r].data.u64];
      ssize_t got = ::recv(s.fd, chunk, sizeof chunk, 0);
      if (got <= 0) return std::fprintf(stderr, "a stream closed\n"), 1;
      s.buf.append(chunk, static_cast<std::size_t>(got));
      std::size_t at = 0, end;
      while ((end = s.buf.find("\n\n", at)) != std::string::npos) {
        std::string_view block(s.buf.data() + at, end - at);
        at = end + 2;
        auto t = block.find("\"comment\":\"f");
        if (t == std::string_view::npos) continue;
        char* next = nullptr;
        long frame = std::strtol(block.data() + t + 12, &next, 10);
        long ev = (next && *next == 'e') ? std::strtol(next + 1, nullptr, 10) : 0;
        auto& a = arrivals[{frame, ev}];
        ++a.streams;
        a.last = now;
        if (++s.seen == events) ++done;
      }
      s.buf.erase(0, at);
    }
  }
  for (auto const& [id, a] : arrivals)
    if (a.streams == streams) std::printf("%ld %lld\n", id.first, static_cast<long long>(a.last));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "program" && argc > 3) return program(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "clients" && argc > 5)
    return clients(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::strtoul(argv[4], nullptr, 10),
                   std::strtoul(argv[5], nullptr, 10));
  std::fprintf(stderr, "usage: %s program <user> <streams> | clients <port> <studioKey> <streams> <events>\n",
               argv[0]);
  return 2;
}
