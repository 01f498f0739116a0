// URL targets, TLS set-up and error texts shared by the clients.
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "net/detail.h"

namespace peldra::net {

std::optional<std::string_view> findHeader(Headers const& headers, std::string_view name) {
  for (auto const& h : headers) {
    if (util::iequalsAscii(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> findHeaders(Headers const& headers, std::string_view name) {
  std::vector<std::string_view> out;
  for (auto const& h : headers) {
    if (util::iequalsAscii(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

}  // namespace peldra::net

namespace peldra::net::detail {

namespace urls = boost::urls;

namespace {

std::uint16_t defaultPort(std::string_view scheme) {
  return scheme == "https" || scheme == "wss" ? 443 : 80;
}

}  // namespace

Result<Target> parseTarget(std::string_view text, std::initializer_list<std::string_view> schemes) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) return std::unexpected(Error("url: " + parsed.error().message()));
  urls::url u(*parsed);
  u.remove_fragment();  // never goes on the wire
  Target t;
  t.scheme = util::asciiLower(u.scheme());
  if (std::find(schemes.begin(), schemes.end(), t.scheme) == schemes.end()) {
    return std::unexpected("url: unsupported scheme " + t.scheme);
  }
  t.secure = t.scheme == "https" || t.scheme == "wss";
  if (!u.has_authority() || u.encoded_host().empty()) return std::unexpected(Error("url: no host"));
  if (u.has_userinfo()) return std::unexpected(Error("url: credentials in the address"));

  switch (u.host_type()) {
    case urls::host_type::ipv4:
    case urls::host_type::ipv6:
      t.host = u.host_address();
      t.hostIsAddress = true;
      break;
    case urls::host_type::name:
      t.host = util::asciiLower(u.host_name());
      break;
    default:
      return std::unexpected(Error("url: unsupported host"));
  }
  if (t.host.empty()) return std::unexpected(Error("url: no host"));

  t.port = defaultPort(t.scheme);
  if (u.has_port()) {
    auto port = util::parseUnsigned(u.port());
    if (!port || *port == 0 || *port > 65535) return std::unexpected(Error("url: bad port"));
    t.port = static_cast<std::uint16_t>(*port);
  }
  std::string hostText(u.encoded_host());  // keeps the brackets of an IPv6 literal
  t.hostHeader = t.port == defaultPort(t.scheme) ? hostText : hostText + ":" + std::to_string(t.port);
  t.origin = t.scheme + "://" + t.hostHeader;

  t.resource = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.resource += "?" + std::string(u.encoded_query());
  t.url = std::string(u.buffer());
  return t;
}

Result<std::string> resolveLocation(std::string const& base, std::string_view location) {
  auto b = urls::parse_uri(base);
  if (!b) return std::unexpected(Error("url: " + b.error().message()));
  auto ref = urls::parse_uri_reference(location);
  if (!ref) return std::unexpected(Error("redirect: bad Location"));
  urls::url out;
  auto r = urls::resolve(*b, *ref, out);
  if (!r) return std::unexpected(Error("redirect: bad Location"));
  return std::string(out.buffer());
}

Error describe(error_code const& ec, std::string_view phase) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return Error(errors::timeout);
  if (ec == beast::http::error::body_limit || ec == beast::websocket::error::message_too_big ||
      ec == beast::http::error::header_limit || ec == beast::http::error::buffer_overflow ||
      ec == beast::websocket::error::buffer_overflow) {
    return Error(errors::tooLarge);
  }
  if (ec == ssl::error::stream_truncated) return "tls: stream truncated";
  if (ec.category() == asio::error::get_ssl_category()) {
    char const* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    return "tls: " + std::string(reason ? reason : ec.message());
  }
  if (ec == beast::http::error::end_of_stream || ec == asio::error::eof) return "connection closed";
  Error text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return phase.empty() ? text : std::string(phase) + ": " + text;
}

Error describeHandshake(error_code const& ec, SSL const* ssl) {
  if (ssl != nullptr) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      return "tls: certificate verify failed (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    }
  }
  auto text = describe(ec);
  return text.starts_with("tls: ") || text == errors::timeout ? text : "tls: " + text;
}

Result<std::shared_ptr<ssl::context>> makeTlsContext() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  // OpenSSL's default paths read SSL_CERT_FILE and SSL_CERT_DIR when set.
  ctx->set_default_verify_paths(ec);
  if (ec) return std::unexpected("tls: " + ec.message());
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected("tls: " + ec.message());
  return ctx;
}

Result<void> prepareTls(TlsStream& stream, Target const& target) {
  SSL* ssl = stream.native_handle();
  // RFC 6066: SNI carries host names only, never literal addresses.
  if (!target.hostIsAddress && SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) {
    return std::unexpected(Error("tls: cannot set the server name"));
  }
  // OpenSSL's own check records why a name did not match, for the error text.
  // Names count only in subjectAltName (RFC 6125): a certificate naming the
  // host in its subject CN alone is refused.
  if (SSL_set1_host(ssl, target.host.c_str()) != 1) return std::unexpected(Error("tls: bad host name"));
  X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  error_code ec;
  stream.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected("tls: " + ec.message());
  return {};
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool validHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace peldra::net::detail
