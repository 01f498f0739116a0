// WebSocket client. One read stays outstanding across read() calls, so a read
// that runs out of time leaves the frame parser where it was; writes may start
// while it waits (Beast allows one read and one write at a time).
#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/detail.h"

namespace peldra::net {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using namespace detail;

namespace {

// The peer's side of the closing handshake gets this long at most.
constexpr Millis maxCloseWait = 5s;

// The connection behind WebSocket, whatever its stream type.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual Result<std::optional<WsMessage>> read(Millis timeout) = 0;
  virtual Result<void> write(std::string_view bytes, bool binary) = 0;
  virtual Result<void> close(std::optional<std::uint16_t> code) = 0;
  virtual bool isOpen() const = 0;
};

template <class Next>
class ChannelOf final : public Channel {
 public:
  using Stream = websocket::stream<Next>;

  ChannelOf(std::shared_ptr<ssl::context> tlsContext, std::unique_ptr<asio::io_context> ioc,
            std::unique_ptr<Stream> ws, WebSocketOptions const& options)
      : tlsContext_(std::move(tlsContext)), ioc_(std::move(ioc)), ws_(std::move(ws)),
        writeTimeout_(options.writeTimeout), readBuffer_(options.maxMessageBytes) {}

  ~ChannelOf() override { drop(); }

  Result<std::optional<WsMessage>> read(Millis timeout) override {
    if (broken_) return std::unexpected(*broken_);
    if (!ready_ && !reading_) startRead();
    auto const deadline = Clock::now() + timeout;
    while (!ready_) {
      if (Clock::now() >= deadline) return std::optional<WsMessage>{};
      runUntil(deadline);
    }
    auto outcome = std::move(*ready_);
    ready_.reset();
    if (outcome.ec == websocket::error::closed) {
      auto const& reason = ws_->reason();
      WsMessage m{WsMessage::Kind::close, std::string(reason.reason.c_str()), static_cast<std::uint16_t>(reason.code)};
      broken_ = Error(errors::closed);
      drop();
      return m;
    }
    if (outcome.ec) return fail(describe(outcome.ec, "websocket"));
    WsMessage m;
    m.kind = outcome.binary ? WsMessage::Kind::binary : WsMessage::Kind::text;
    m.data = beast::buffers_to_string(readBuffer_.data());
    readBuffer_.consume(readBuffer_.size());
    return m;
  }

  Result<void> write(std::string_view bytes, bool binary) override {
    if (broken_) return std::unexpected(*broken_);
    std::optional<error_code> result;
    ws_->binary(binary);
    ws_->async_write(asio::buffer(bytes.data(), bytes.size()), [&result](error_code ec, std::size_t) { result = ec; });
    auto const deadline = Clock::now() + writeTimeout_;
    while (!result && Clock::now() < deadline) runUntil(deadline);
    if (!result) {
      // The handler refers to this frame's `result`: let it run before returning.
      closeSocket();
      while (!result) runUntil(Clock::now() + 1s);
      return fail(Error(errors::timeout));
    }
    if (*result) return fail(describe(*result, "websocket"));
    return {};
  }

  Result<void> close(std::optional<std::uint16_t> code) override {
    if (broken_) {
      drop();
      return {};
    }
    std::optional<error_code> result;
    websocket::close_reason reason;
    if (code) reason.code = *code;
    ws_->async_close(reason, [&result](error_code ec) { result = ec; });
    auto const deadline = Clock::now() + std::min(writeTimeout_, maxCloseWait);
    while (!result && Clock::now() < deadline) runUntil(deadline);
    broken_ = Error(errors::closed);
    drop();  // also completes a close still waiting for the peer
    if (result && *result && *result != websocket::error::closed && *result != asio::error::operation_aborted) {
      return std::unexpected(describe(*result, "websocket"));
    }
    return {};
  }

  bool isOpen() const override { return !broken_ && ws_->is_open(); }

 private:
  struct Outcome {
    error_code ec;
    bool binary = false;
  };

  void startRead() {
    reading_ = true;
    ws_->async_read(readBuffer_, [this](error_code ec, std::size_t) {
      reading_ = false;
      ready_ = Outcome{ec, ws_->got_binary()};
    });
  }

  void runUntil(Clock::time_point deadline) {
    if (ioc_->stopped()) ioc_->restart();
    if (ioc_->run_one_until(deadline) == 0 && ioc_->stopped()) {
      // Nothing outstanding (should not happen while waiting); do not spin.
      std::this_thread::sleep_until(std::min(deadline, Clock::now() + 10ms));
    }
  }

  std::unexpected<Error> fail(Error e) {
    broken_ = e;
    drop();
    return std::unexpected(std::move(e));
  }

  void closeSocket() {
    error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
  }

  // Closes the socket and lets every outstanding handler finish.
  void drop() {
    if (!ws_ || dropped_) return;
    dropped_ = true;
    closeSocket();
    ioc_->restart();
    ioc_->run();
  }

  std::shared_ptr<ssl::context> tlsContext_;
  std::unique_ptr<asio::io_context> ioc_;
  std::unique_ptr<Stream> ws_;
  Millis writeTimeout_;
  beast::flat_buffer readBuffer_;  // limited to the largest message
  bool reading_ = false;
  bool dropped_ = false;
  std::optional<Outcome> ready_;
  std::optional<Error> broken_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<TlsStream>;

struct Opened {
  std::unique_ptr<Channel> channel;
  std::string subprotocol;
  Headers responseHeaders;
};

// What one upgrade attempt came to: a channel, a redirect, or a failure.
struct Attempt {
  std::optional<Opened> opened;
  std::optional<std::string> location;
};

// Takes the context and the stream only on success; otherwise the caller's
// locals destroy the stream before its context.
template <class Ws>
Result<Attempt> handshake(std::shared_ptr<ssl::context> tlsContext, std::unique_ptr<asio::io_context>& ioc,
                          std::unique_ptr<Ws>& ws, Target const& target, WebSocketOptions const& options,
                          Clock::time_point deadline) {
  ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  // The read buffer's own limit bounds a message: Beast's message limit would
  // start a closing handshake whose error hides the reason.
  ws->read_message_max(0);
  Headers headers = options.headers;
  std::string subprotocol = options.subprotocol;
  ws->set_option(websocket::stream_base::decorator([headers, subprotocol](websocket::request_type& req) {
    req.erase(http::field::user_agent);  // Beast's own, unless the caller gives one
    for (auto const& h : headers) req.set(h.name, h.value);
    if (!subprotocol.empty()) req.set(http::field::sec_websocket_protocol, subprotocol);
  }));

  websocket::response_type response;
  beast::get_lowest_layer(*ws).expires_at(deadline);
  auto ec = runOne(*ioc, [&](auto h) { ws->async_handshake(response, target.hostHeader, target.resource, std::move(h)); });
  if (ec == websocket::error::upgrade_declined) {
    int status = static_cast<int>(response.result_int());
    auto location = response.find(http::field::location);
    if (status >= 300 && status < 400 && location != response.end()) {
      return Attempt{std::nullopt, std::string(location->value())};
    }
    return std::unexpected("websocket: http " + std::to_string(status));
  }
  if (ec) return std::unexpected(describe(ec, "websocket"));
  beast::get_lowest_layer(*ws).expires_never();

  Opened opened;
  for (auto const& f : response) opened.responseHeaders.push_back({std::string(f.name_string()), std::string(f.value())});
  if (auto p = response.find(http::field::sec_websocket_protocol); p != response.end()) {
    opened.subprotocol = std::string(p->value());
  }
  opened.channel = std::make_unique<ChannelOf<typename Ws::next_layer_type>>(std::move(tlsContext), std::move(ioc),
                                                                              std::move(ws), options);
  return Attempt{std::move(opened), std::nullopt};
}

Result<Attempt> attempt(Target const& target, WebSocketOptions const& options, Clock::time_point deadline) {
  auto ioc = std::make_unique<asio::io_context>();
  if (!target.secure) {
    auto ws = std::make_unique<PlainWs>(*ioc);
    if (auto ok = connectTcp(*ioc, beast::get_lowest_layer(*ws), target, deadline); !ok) {
      return std::unexpected(ok.error());
    }
    return handshake(nullptr, ioc, ws, target, options, deadline);
  }
  auto tlsContext = makeTlsContext();
  if (!tlsContext) return std::unexpected(tlsContext.error());
  auto ws = std::make_unique<SecureWs>(*ioc, **tlsContext);
  if (auto ok = prepareTls(ws->next_layer(), target); !ok) return std::unexpected(ok.error());
  if (auto ok = connectTcp(*ioc, beast::get_lowest_layer(*ws), target, deadline); !ok) {
    return std::unexpected(ok.error());
  }
  beast::get_lowest_layer(*ws).expires_at(deadline);
  auto ec = runOne(*ioc, [&](auto h) { ws->next_layer().async_handshake(ssl::stream_base::client, std::move(h)); });
  if (ec) return std::unexpected(describeHandshake(ec, ws->next_layer().native_handle()));
  return handshake(std::move(*tlsContext), ioc, ws, target, options, deadline);
}

}  // namespace

struct WebSocket::Impl {
  std::unique_ptr<Channel> channel;
  std::string url;
  std::string subprotocol;
  Headers responseHeaders;
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

Result<WebSocket> WebSocket::connect(WebSocketOptions const& options) {
  for (auto const& h : options.headers) {
    if (!validHeaderName(h.name) || !validHeaderValue(h.value)) {
      return std::unexpected("websocket: bad header " + h.name);
    }
  }
  if (!validHeaderValue(options.subprotocol)) return std::unexpected(Error("websocket: bad subprotocol"));

  auto const deadline = Clock::now() + options.connectTimeout;
  std::string url = options.url;
  for (int hop = 0;; ++hop) {
    auto target = parseTarget(url, {"ws", "wss"});
    if (!target) return std::unexpected(target.error());
    auto result = attempt(*target, options, deadline);
    if (!result) return std::unexpected(result.error());
    if (result->opened) {
      auto impl = std::make_unique<Impl>();
      impl->channel = std::move(result->opened->channel);
      impl->url = target->url;
      impl->subprotocol = std::move(result->opened->subprotocol);
      impl->responseHeaders = std::move(result->opened->responseHeaders);
      return WebSocket(std::move(impl));
    }
    if (hop >= options.maxRedirects) {
      return std::unexpected(Error(options.maxRedirects == 0 ? "websocket: redirected" : errors::tooManyRedirects));
    }
    auto next = resolveLocation(target->url, *result->location);
    if (!next) return std::unexpected(next.error());
    // A Location may name the http form of the socket's address.
    if (next->starts_with("https:")) {
      next->replace(0, 5, "wss");
    } else if (next->starts_with("http:")) {
      next->replace(0, 4, "ws");
    }
    url = std::move(*next);
  }
}

Result<std::optional<WsMessage>> WebSocket::read(Millis timeout) { return impl_->channel->read(timeout); }

Result<void> WebSocket::writeBinary(std::span<std::uint8_t const> bytes) {
  return impl_->channel->write(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()), true);
}
Result<void> WebSocket::writeBinary(std::string_view bytes) { return impl_->channel->write(bytes, true); }
Result<void> WebSocket::writeText(std::string_view text) { return impl_->channel->write(text, false); }
Result<void> WebSocket::close(std::optional<std::uint16_t> code) { return impl_->channel->close(code); }

bool WebSocket::isOpen() const { return impl_ && impl_->channel->isOpen(); }
std::string const& WebSocket::url() const { return impl_->url; }
std::string const& WebSocket::subprotocol() const { return impl_->subprotocol; }
Headers const& WebSocket::responseHeaders() const { return impl_->responseHeaders; }

}  // namespace peldra::net
