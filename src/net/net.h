// Outgoing connections: every HTTP and WebSocket client of the program goes
// through this module, and every outside host is named here, so tests can
// point them at loopback (PELDRA_TEST_RESOLVE, SSL_CERT_FILE).
//
// Each request or socket runs its own I/O context on the calling thread, so the
// calls below block, but every one of them is bound by a deadline.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/util.h"

namespace peldra::net {

// All outside hosts of the program, in one place.
namespace hosts {
inline constexpr std::string_view tiktokWeb = "www.tiktok.com";
inline constexpr std::string_view tiktokWebcast = "webcast.tiktok.com";
inline constexpr std::string_view webcastSocketGlobal = "webcast-ws.tiktok.com";
inline constexpr std::string_view webcastSocketUs = "webcast16-ws-useast1a.tiktok.com";
inline constexpr std::string_view elevenApi = "api.elevenlabs.io";  // ElevenLabs voices and text to speech
inline constexpr std::string_view twitchChat = "irc-ws.chat.twitch.tv";  // Twitch chat's IRC WebSocket
// TikTok image CDN suffixes: global, US, EU (the order of the overlay CSP).
inline constexpr std::array<std::string_view, 3> tiktokImageCdns = {
    "tiktokcdn.com", "tiktokcdn-us.com", "tiktokcdn-eu.com"};
// The Spotify web player, for song searches opened in the browser.
inline constexpr std::string_view spotifyWebPlayer = "open.spotify.com";
// Where ElevenLabs serves generated audio (the Codex bridge's content links).
inline constexpr std::string_view elevenUserContent = "user-content.elevenlabs.io";
// The fixed local endpoints of the two automation tools on this PC.
inline constexpr std::string_view localActionUrl = "http://127.0.0.1:7474/DoAction";
inline constexpr std::string_view lumiaSendUrl = "http://127.0.0.1:39231/api/send";
inline constexpr std::string_view comfyUi = "http://127.0.0.1:8188";  // the local ComfyUI server, fixed
// OBS's WebSocket server on this PC, unless the streamer gives another address.
inline constexpr std::string_view obsWebSocketUrl = "ws://127.0.0.1:4455";
}  // namespace hosts

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// ---- Error texts ---------------------------------------------------------------
// Failures are short texts: "timeout", "too large", "too many redirects",
// "closed", "http 503", "dns: <why>", "connect: <why>",
// "tls: certificate verify failed (hostname mismatch)", "url: <why>", ...
// The ones below are stable so that callers can tell them apart.
namespace errors {
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view tooLarge = "too large";
inline constexpr std::string_view tooManyRedirects = "too many redirects";
inline constexpr std::string_view closed = "closed";          // WebSocket already closed
inline constexpr std::string_view httpsOnly = "https only";   // plain http refused by the client
}  // namespace errors

[[nodiscard]] inline bool isTimeout(Error const& e) { return e == errors::timeout; }

// ---- Name resolution -----------------------------------------------------------

struct Endpoint {
  std::string address;  // numeric IPv4 or IPv6 address
  std::uint16_t port = 0;
  friend bool operator==(Endpoint const&, Endpoint const&) = default;
};

// One "host:port=ip:port" entry (IPv6 addresses in brackets).
struct ResolveOverride {
  std::string host;  // compared without regard to ASCII case
  std::uint16_t port = 0;
  Endpoint target;
  friend bool operator==(ResolveOverride const&, ResolveOverride const&) = default;
};

// Comma-separated entries, white space around entries ignored; empty text is
// an empty list. Any malformed entry fails the whole text.
[[nodiscard]] Result<std::vector<ResolveOverride>> parseResolveOverrides(std::string_view text);

// Every connection looks its host up in the override list first (like curl's
// --resolve), else asks the system resolver. The list comes from
// PELDRA_TEST_RESOLVE, read once on first use; a malformed variable makes every
// lookup fail rather than silently reach the real host.
// Tests replace the list here (thread-safe; takes effect for new connections).
void setResolveOverrides(std::vector<ResolveOverride> entries);
[[nodiscard]] Result<void> setResolveOverrides(std::string_view text);
// Forgets the list so that the next lookup reads PELDRA_TEST_RESOLVE again.
void useResolveOverridesFromEnvironment();

[[nodiscard]] std::optional<Endpoint> findResolveOverride(std::string_view host, std::uint16_t port);

// The override when there is one, else every address the system resolver gives.
[[nodiscard]] Result<std::vector<Endpoint>> resolve(std::string_view host, std::uint16_t port,
                                                    Millis timeout = 10s);

// ---- HTTP/1.1 client -----------------------------------------------------------

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(Header const&, Header const&) = default;
};
using Headers = std::vector<Header>;

// First value of the header named `name` (ASCII case-insensitive).
[[nodiscard]] std::optional<std::string_view> findHeader(Headers const& headers, std::string_view name);
// Every value of that header, in order.
[[nodiscard]] std::vector<std::string_view> findHeaders(Headers const& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// URL
  // Sent as given, after Host. A User-Agent here replaces the client's.
  // Accept-Encoding is the caller's choice; none is added.
  Headers headers;
  std::string body;  // Content-Length is set for a body, and for POST, PUT and PATCH

  // Unset: the client's settings.
  std::optional<Millis> timeout;             // the whole request: every hop and the body
  std::optional<int> maxRedirects;           // 0: a 3xx is handed back as the response
  std::optional<std::size_t> maxBodyBytes;   // a longer body fails with "too large"

  // Collects the Set-Cookie values of every response on the way, redirects included.
  bool captureCookies = false;
  // A final status of 400 or more fails with "http <status>".
  bool failOnErrorStatus = false;
  // Inflates a gzip or deflate Content-Encoding (request() only; the cap
  // applies to the inflated size).
  bool decodeContent = false;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  Headers headers;  // of the final response, in order
  std::string body;
  std::string url;                   // the final URL, after redirects
  std::vector<std::string> cookies;  // Set-Cookie values, when captureCookies was asked

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

struct HttpClientOptions {
  std::string userAgent;  // empty: no User-Agent unless the request sets one
  Millis timeout = 30s;   // the whole request, redirects and body included
  Millis connectTimeout = 0ms;  // per hop: lookup, TCP connect and TLS handshake; 0: only `timeout`
  Millis readTimeout = 0ms;     // per socket read; 0: only `timeout`
  int maxRedirects = 0;         // 301, 302, 303, 307 and 308 are followed up to this many times
  std::size_t maxBodyBytes = 8 * 1024 * 1024;
  bool httpsOnly = false;  // every hop must be https ("https only" otherwise)
};

class HttpBodyStream;

// Holds the TLS context (trust from OpenSSL's default paths, so SSL_CERT_FILE
// applies; read when the client is created) and the default settings. Copies
// share the context; one client may serve any number of threads at once.
// Every request opens its own connection.
//
// Redirects: 303 turns anything but HEAD into GET, 301 and 302 turn POST into
// GET (dropping the body), 307 and 308 keep method and body. Location is
// resolved against the current URL. A hop to another origin drops the
// request's Authorization and Cookie headers.
class HttpClient {
 public:
  [[nodiscard]] static Result<HttpClient> create(HttpClientOptions options = {});

  // The whole body in memory.
  [[nodiscard]] Result<HttpResponse> request(HttpRequest const& request) const;
  [[nodiscard]] Result<HttpResponse> get(std::string url, Headers headers = {}) const;

  // Follows redirects and reads the final response head; the body is then
  // pulled from the stream, still within the request's overall deadline.
  [[nodiscard]] Result<HttpBodyStream> open(HttpRequest const& request) const;

  // The body handed to `sink` in pieces as it arrives (the response returned
  // has an empty body). An error from the sink ends the download with it.
  [[nodiscard]] Result<HttpResponse> download(
      HttpRequest const& request, std::function<Result<void>(std::string_view piece)> const& sink) const;

  [[nodiscard]] HttpClientOptions const& options() const;

 private:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl const> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl const> impl_;
};

// An open response whose body is read piece by piece. Movable; use from one
// thread at a time (it may be handed to another thread).
class HttpBodyStream {
 public:
  HttpBodyStream(HttpBodyStream&&) noexcept;
  HttpBodyStream& operator=(HttpBodyStream&&) noexcept;
  ~HttpBodyStream();

  // Status, headers, final URL and cookies; the body is empty.
  [[nodiscard]] HttpResponse const& response() const;

  // Up to buffer.size() bytes, at least one unless the body has ended (0).
  // A failure ends the stream; later reads repeat it.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer);
  [[nodiscard]] bool done() const;

  struct Impl;
  explicit HttpBodyStream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The browser identity TikTok sees from the program.
inline constexpr std::string_view tiktokUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/155.0.0.0 Safari/537.36";

// The settings of the shared TikTok client: browser user agent, 14 s per
// request, at most 5 redirects.
[[nodiscard]] inline HttpClientOptions tiktokClientOptions() {
  HttpClientOptions o;
  o.userAgent = std::string(tiktokUserAgent);
  o.timeout = 14s;
  o.maxRedirects = 5;
  return o;
}

// ---- WebSocket client ----------------------------------------------------------

struct WebSocketOptions {
  std::string url;  // ws:// or wss://
  // Sent with the upgrade request (Origin, Cookie, User-Agent, ...).
  Headers headers;
  std::string subprotocol;  // offered in Sec-WebSocket-Protocol when not empty
  int maxRedirects = 0;     // 3xx answers to the upgrade with a Location
  Millis connectTimeout = 10s;  // the whole opening, redirects included
  Millis writeTimeout = 5s;     // each write and the closing handshake
  std::size_t maxMessageBytes = 8 * 1024 * 1024;
};

struct WsMessage {
  enum class Kind { text, binary, close };
  Kind kind = Kind::binary;
  std::string data;              // payload; for close, the peer's reason
  std::uint16_t closeCode = 0;   // close only; 0 when the peer gave none
};

// One client connection, used from one thread. A read that times out leaves
// the connection intact (the message keeps arriving in the background of the
// next read), and writes may go out between reads, so one thread can wait for
// messages in short slices and send heartbeats in between. Pings are answered
// while reading.
class WebSocket {
 public:
  [[nodiscard]] static Result<WebSocket> connect(WebSocketOptions const& options);

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();  // drops the connection without a closing handshake

  // nullopt: nothing complete arrived within `timeout`. A close message from the
  // peer is returned once; reads after it fail with "closed". Other failures
  // end the connection.
  [[nodiscard]] Result<std::optional<WsMessage>> read(Millis timeout);

  [[nodiscard]] Result<void> writeBinary(std::span<std::uint8_t const> bytes);
  [[nodiscard]] Result<void> writeBinary(std::string_view bytes);
  [[nodiscard]] Result<void> writeText(std::string_view text);

  // Sends a Close frame (with `code` when given, else none), waits for the
  // peer's within the write time-out, then drops the connection.
  Result<void> close(std::optional<std::uint16_t> code = std::nullopt);

  [[nodiscard]] bool isOpen() const;
  [[nodiscard]] std::string const& url() const;          // after redirects
  [[nodiscard]] std::string const& subprotocol() const;  // as the server agreed; may be empty
  [[nodiscard]] Headers const& responseHeaders() const;  // of the upgrade answer

  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace peldra::net
