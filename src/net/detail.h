// Shared by the HTTP and WebSocket clients: URL targets, deadlines, connecting
// and the error texts. Private to the net module (Beast lives here and below).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "net/net.h"

namespace peldra::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What a connection needs to know about its URL.
struct Target {
  std::string scheme;      // http, https, ws or wss
  bool secure = false;     // https or wss
  std::string host;        // decoded host for lookup, SNI and the certificate check
  bool hostIsAddress = false;
  std::uint16_t port = 0;
  std::string hostHeader;  // the Host value: host, and the port when it is not the default
  std::string resource;    // path and query, "/" at least
  std::string origin;      // scheme://host[:port], to tell whether a redirect leaves it
  std::string url;         // the whole URL, without a fragment
};

// Accepts absolute URLs with the schemes listed; user info is refused.
[[nodiscard]] Result<Target> parseTarget(std::string_view url, std::initializer_list<std::string_view> schemes);
// Resolves `location` against `base` (RFC 3986 section 5).
[[nodiscard]] Result<std::string> resolveLocation(std::string const& base, std::string_view location);

[[nodiscard]] inline Clock::time_point earliest(Clock::time_point deadline, Millis limit) {
  if (limit <= Millis::zero()) return deadline;
  return std::min(deadline, Clock::now() + limit);
}

// The short text for a transport failure.
[[nodiscard]] Error describe(error_code const& ec, std::string_view phase = {});
// A failed TLS handshake, with the certificate check's own reason when it has one.
[[nodiscard]] Error describeHandshake(error_code const& ec, SSL const* ssl);

// Client TLS: peer verification against OpenSSL's default trust paths.
[[nodiscard]] Result<std::shared_ptr<ssl::context>> makeTlsContext();
// SNI (names only, never addresses), peer verification and the host-name check.
[[nodiscard]] Result<void> prepareTls(TlsStream& stream, Target const& target);

// Looks the host up and connects before `deadline`, on `ioc` (run to completion
// here). The stream's expiry is left at `deadline`.
[[nodiscard]] Result<void> connectTcp(asio::io_context& ioc, beast::tcp_stream& stream, Target const& target,
                                      Clock::time_point deadline);

// Runs `ioc` until it runs out of work; `start` begins one operation whose
// completion handler gets (error_code, ...). Returns that error code.
template <class Start>
error_code runOne(asio::io_context& ioc, Start&& start) {
  error_code result;
  ioc.restart();
  start([&result](error_code ec, auto&&...) { result = ec; });
  ioc.run();
  return result;
}

[[nodiscard]] bool validHeaderName(std::string_view name);
[[nodiscard]] bool validHeaderValue(std::string_view value);

}  // namespace peldra::net::detail
