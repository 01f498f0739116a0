// The local HTTP service: a generic HTTP/1.1 server (also used by the remote
// deck), the studio/overlay router, the event hubs and streams, the file and
// buffer responders and the media library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gifts/image_map.h"
#include "util/util.h"

namespace peldra::platform {
class Shell;
}

namespace peldra::server {

namespace fs = std::filesystem;

enum class Role { studio, overlay };

// ---- One request on its handler thread -------------------------------------------

class Connection;  // private to the server

class Exchange {
 public:
  explicit Exchange(Connection& c) : c_(c) {}
  Exchange(Exchange const&) = delete;
  Exchange& operator=(Exchange const&) = delete;

  [[nodiscard]] std::string_view method() const;  // "GET", "POST", ...
  [[nodiscard]] bool isHead() const { return method() == "HEAD"; }
  [[nodiscard]] std::string_view target() const;  // raw request target, query included
  // The first header of that name (names compare case-insensitively).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] std::optional<std::uint64_t> contentLength() const;
  [[nodiscard]] std::string peerAddress() const;   // "127.0.0.1"; "" when unknown
  [[nodiscard]] std::string localAddress() const;

  // The whole body when it is at most `limit` bytes: error "SIZE" when longer
  // (nothing beyond the limit is read), "CUT" when the peer ends early, else the
  // I/O error text. Each read has a deadline.
  [[nodiscard]] Result<std::string> readBody(std::size_t limit);
  // Streams the body: fills up to buf.size() bytes; 0 at its end.
  [[nodiscard]] Result<std::size_t> readBodySome(std::span<char> buf);

  // Replies; one per exchange. Errors while writing are ignored.
  void replyJson(unsigned status, json::value const& v);
  void replyNull(unsigned status) { replyJson(status, nullptr); }
  // Any status, headers in the given order, body (not sent for HEAD).
  void reply(unsigned status, std::vector<std::pair<std::string, std::string>> const& headers,
             std::string_view body);

  // Takes over the raw connection: the caller writes its own response head and
  // then raw bytes; the connection closes afterwards. Writes have a deadline
  // and report false once the peer is gone or stuck.
  [[nodiscard]] bool writeRaw(std::string_view bytes);

  [[nodiscard]] Connection& connection() { return c_; }

 private:
  Connection& c_;
};

// ---- The generic HTTP server ---------------------------------------------------------

struct Limits {
  unsigned maxHandlers = 32;                            // running request handlers
  unsigned preStartedHandlers = 32;                     // handler threads kept started, waiting for work
  std::chrono::milliseconds headDeadline{10'000};       // whole request head
  std::chrono::milliseconds idleDeadline{60'000};       // keep-alive wait for the next head
  std::chrono::milliseconds ioDeadline{30'000};         // each body read or reply write
  std::size_t maxHeadBytes = 64 * 1024;                  // request line + headers
};

class Listener {
 public:
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string const& address() const { return address_; }
  int releaseFd();

 private:
  friend Result<Listener> listenTcp(std::string const&, std::uint16_t);
  Listener(int fd, std::string address, std::uint16_t port) : fd_(fd), address_(std::move(address)), port_(port) {}
  int fd_ = -1;
  std::string address_;
  std::uint16_t port_ = 0;
};

// Binds and listens; port 0 lets the system choose.
[[nodiscard]] Result<Listener> listenTcp(std::string const& ipv4, std::uint16_t port);

using Handler = std::function<void(Exchange&)>;

class LoopExchange;  // a request on its connection's event loop; private to the server

// What a server does with each request: `onLoop` first, on the connection's
// own event loop, for what can be answered without blocking (it returns
// false to pass the request on); `handler` on a handler thread for the rest.
struct Service {
  std::function<bool(LoopExchange&)> onLoop;
  Handler handler;
};

class HttpServer {
 public:
  // Starts the accept thread. Heads are read there (with deadlines); each
  // complete request runs `handler` on a thread of its own, at most
  // limits.maxHandlers at once; beyond that the request gets 503 `null`.
  // Threads: "http-accept" (accepts and reads heads), "http-head" (reads
  // heads), "http-handler" (runs requests; limits.preStartedHandlers of them
  // wait for work from the start).
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> start(Listener listener, Handler handler,
                                                                 Limits limits = {});
  // The same with requests answered on the event loops first. Event streams
  // opened there live on one loop of their own ("http-streams"), each holding
  // its handler slot while open but no thread.
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> start(Listener listener, Service service,
                                                                 Limits limits = {});
  ~HttpServer();  // stops accepting (tests only; the program's server never stops)
  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] unsigned runningHandlers() const;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- Event hubs ---------------------------------------------------------------------

// A frame: "data: " + compact JSON + "\n\n", built once, shared by all.
using Frame = std::shared_ptr<std::string const>;

[[nodiscard]] Frame makeFrame(json::value const& v);
// The studio stream's {"event": event, "session": session} around an event's
// JSON bytes (keys "event" < "session", as the serialiser orders them): the
// bytes are copied once, straight into the frame.
[[nodiscard]] Frame liveEventFrame(std::uint64_t session, std::string_view eventJson);

class Subscription;  // one open stream's channel; private to the server
class Wakes;         // the channels one publish tells; private to the hub

class EventHub {
 public:
  static constexpr std::size_t maxSubscribers = 16;
  explicit EventHub(std::size_t channelCapacity) : capacity_(channelCapacity) {}

  // Sends to every subscriber without waiting; a subscriber whose channel is
  // full or closed is dropped. Sticky also keeps the frame for later subscribers.
  // Streams with nothing in flight are written on the caller's thread, after
  // the hub's lock is released, with writes that never block.
  // The value is serialised before the hub's lock is taken, and not at all
  // when nobody listens to a frame that is not sticky.
  void publish(json::value const& v, bool sticky = false);
  // Frames that belong together, in order: each subscriber is offered all of
  // them in one go and woken once (not sticky).
  void publish(std::span<Frame const> frames);
  [[nodiscard]] std::size_t subscriberCount() const;
  // Without the lock: a publisher may skip building frames nobody would get.
  [[nodiscard]] bool hasSubscribers() const { return count_.load(std::memory_order_relaxed) > 0; }

  // For the stream route: nullptr when the hub is full. `notify` tells the
  // reader that frames wait (Subscription). The last sticky frame comes first.
  [[nodiscard]] std::shared_ptr<Subscription> subscribe(std::function<void()> notify = {});

 private:
  void fanOutLocked(std::span<Frame const> frames, Wakes& wakes);

  mutable std::mutex mutex_;  // guards everything below; never held while writing to a socket
  std::size_t capacity_;
  std::vector<std::shared_ptr<Subscription>> subscribers_;
  std::atomic<std::size_t> count_{0};  // subscribers_.size(), written under mutex_
  Frame last_;
};

// The picture a gift event names: giftId and giftImageUrl as the event has them.
struct GiftPicture {
  std::uint64_t giftId = 0;
  std::string_view url;
};

// Drops the event unless `session` is the current live session; records its
// gift picture, if any; publishes {"event": event, "session": session} on the
// studio hub. `eventJson` is the event as sent, compact JSON.
void publishLiveEvent(EventHub& studio, std::atomic<std::uint64_t> const& currentSession,
                      gifts::GiftImageMap& images, std::uint64_t session, std::string_view eventJson,
                      std::optional<GiftPicture> picture = std::nullopt);

// publishLiveEvent for the events of one push frame: while held, each event is
// checked, its picture recorded and its frame built at once (the bytes need
// not outlive the call), and the frames go out together on release, one
// wake-up and one write per stream. Not held, an event is published at once.
// Used by one thread (a live session's).
class LiveBatch {
 public:
  LiveBatch(EventHub& studio, std::atomic<std::uint64_t> const& currentSession, gifts::GiftImageMap& images)
      : studio_(studio), current_(currentSession), images_(images) {}
  void add(std::uint64_t session, std::string_view eventJson, std::optional<GiftPicture> picture = std::nullopt);
  void hold() { held_ = true; }
  void release();

 private:
  EventHub& studio_;
  std::atomic<std::uint64_t> const& current_;
  gifts::GiftImageMap& images_;
  bool held_ = false;
  std::vector<Frame> frames_;
};

// ---- Router -----------------------------------------------------------------------

enum class Report { source, receipt };

struct RouterConfig {
  std::string baseUrl;  // http://127.0.0.1:<port>
  std::string studioKey, overlayToken, deckKey;
  fs::path mediaDir;
  std::function<fs::path()> uiDir;  // taken anew for each request

  EventHub* studioHub = nullptr;
  EventHub* overlayHub = nullptr;
  std::atomic<std::uint64_t>* overlayStreams = nullptr;
  // A stream with nothing to send writes a comment this often, which also
  // finds dead peers; tests shorten it.
  std::chrono::milliseconds keepInterval{3000};

  // Work owned by other modules; an empty function answers 404.
  Handler deck;                                         // POST /<deckKey>/deck
  std::function<std::optional<std::string>()> bridgeKey;  // current key, if any
  Handler bridge;                                       // POST /<bridgeKey>/bridge
  std::function<void(Exchange&, Report)> report;        // POST source / receipt
  std::function<Result<json::value>(std::string_view name, json::value const& arg)> command;
  std::function<void(Exchange&, Role, std::string_view id)> speech;  // GET speech/<id>
  std::function<std::optional<fs::path>(std::uint64_t giftId)> giftImage;
};

// Event streams are served with channel capacities 512 (studio) and 20 (overlay).
// Event streams, refusals, UI, sound effect and media files are answered on
// the event loop; the fixed UI files' bytes (or descriptors) and headers are
// kept between requests.
[[nodiscard]] Service makeRouter(RouterConfig config);

// ---- Responses and media ---------------------------------------------------------

inline constexpr std::size_t maxCommandBody = 4 * 1024 * 1024;  // 4 MiB

// By the text after the last '.', exact lower case; application/octet-stream otherwise.
[[nodiscard]] std::string_view contentTypeFor(std::string_view path);
[[nodiscard]] std::string contentSecurityPolicy(Role role);

// Sends a file with content type, cache, security headers and a single byte range.
void replyFile(Exchange& ex, fs::path const& file, std::string_view rest, Role role, bool giftImage);
// The same for bytes in memory (always no-store).
void replyBuffer(Exchange& ex, std::string_view bytes, std::string_view rest, Role role);

inline constexpr std::uint64_t maxMediaBytes = 524'288'000;  // 500 MiB
[[nodiscard]] bool isMediaId(std::string_view id);
// IPC `import`: open-files dialog, copies into mediaDir, array of media records.
[[nodiscard]] Result<json::value> importMedia(platform::Shell& shell, fs::path const& mediaDir,
                                              json::value const& lang);
// IPC `deleteMedia`.
[[nodiscard]] Result<json::value> deleteMedia(fs::path const& mediaDir, json::value const& id);
// The longest video cut and the latest moment a cut may end at, in seconds.
inline constexpr double maxCutSeconds = 120;
inline constexpr double maxCutEnd = 6 * 3600;
// {id, start, end}: the video `id` of the media folder from `start` to `end`
// seconds, cut by the program `cutter` into a new WebM file of the folder
// within `limit`; answers its record as saveCut does. Errors: "ID" (not a
// video of the folder), "RANGE" (start/end), "CUT" (the file could not be cut).
[[nodiscard]] Result<json::value> cutMedia(fs::path const& mediaDir, fs::path const& cutter, json::value const& arg,
                                           std::chrono::milliseconds limit);
// POST saveCut: streams the body into a new media file.
[[nodiscard]] Result<json::value> saveCut(Exchange& ex, fs::path const& mediaDir);

}  // namespace peldra::server
