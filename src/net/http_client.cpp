// HTTP/1.1 client: one connection per hop, every step under the request's deadline.
#include <array>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <zlib.h>

#include "net/detail.h"

namespace peldra::net {

namespace http = boost::beast::http;
using namespace detail;

namespace {

// Set-Cookie headers and CSPs of big sites outgrow Beast's 8 KiB default.
constexpr std::uint32_t maxHeaderBytes = 64 * 1024;
// A peer that answers close_notify late must not hold a finished response.
constexpr Millis tlsShutdownLimit = 500ms;
// Read size of request() and download().
constexpr std::size_t pieceBytes = 64 * 1024;

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool validMethod(std::string_view method) { return validHeaderName(method); }

void eraseHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](Header const& h) { return util::iequalsAscii(h.name, name); });
}

// gzip, zlib or raw deflate, decided from the data; capped at `cap` bytes.
Result<std::string> inflateBody(std::string_view in, bool rawFallback, std::size_t cap) {
  for (int windowBits : {15 + 32, -15}) {
    if (windowBits < 0 && !rawFallback) break;
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK) return std::unexpected(Error("content decoding"));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    std::array<char, 16384> chunk;
    int rc = Z_OK;
    while (rc == Z_OK) {
      zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
      zs.avail_out = static_cast<uInt>(chunk.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      std::size_t produced = chunk.size() - zs.avail_out;
      if (out.size() + produced > cap) {
        inflateEnd(&zs);
        return std::unexpected(Error(errors::tooLarge));
      }
      out.append(chunk.data(), produced);
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended early
    }
    bool startedBadly = rc == Z_DATA_ERROR && zs.total_out == 0;
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return out;
    if (!startedBadly) return std::unexpected(Error("content decoding"));
  }
  return std::unexpected(Error("content decoding"));
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  std::shared_ptr<ssl::context> tls;
};

// One hop's connection and the final response's parser. Members are destroyed
// bottom-up: streams before the context they run on, the TLS context last.
struct HttpBodyStream::Impl {
  std::shared_ptr<ssl::context> tlsContext;
  asio::io_context ioc;
  std::optional<beast::tcp_stream> plain;
  std::optional<TlsStream> tls;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;

  HttpResponse response;
  Clock::time_point deadline;
  Millis readTimeout{0};
  bool finished = false;
  std::optional<Error> failure;

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

  template <class F>
  error_code onStream(F&& f) {
    return tls ? f(*tls) : f(*plain);
  }

  void drop() {
    if (plain || tls) {
      error_code ec;
      lowest().socket().close(ec);
    }
    parser.reset();
    tls.reset();
    plain.reset();
    buffer.clear();
  }

  Result<void> connect(Target const& t, Clock::time_point connectDeadline) {
    drop();
    if (!t.secure) {
      plain.emplace(ioc);
      return connectTcp(ioc, *plain, t, connectDeadline);
    }
    tls.emplace(ioc, *tlsContext);
    if (auto ok = prepareTls(*tls, t); !ok) return ok;
    if (auto ok = connectTcp(ioc, beast::get_lowest_layer(*tls), t, connectDeadline); !ok) return ok;
    beast::get_lowest_layer(*tls).expires_at(connectDeadline);
    auto ec = runOne(ioc, [&](auto h) { tls->async_handshake(ssl::stream_base::client, std::move(h)); });
    if (ec) return std::unexpected(describeHandshake(ec, tls->native_handle()));
    return {};
  }

  // Sends the request and reads the response head.
  Result<void> exchange(Target const& t, std::string const& method, Headers const& headers,
                        std::string const& body, std::string const& userAgent, std::size_t maxBody) {
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(t.resource);
    req.version(11);
    req.set(http::field::host, t.hostHeader);
    if (!userAgent.empty() && !findHeader(headers, "User-Agent")) req.set(http::field::user_agent, userAgent);
    for (auto const& h : headers) {
      if (!util::iequalsAscii(h.name, "Host")) req.insert(h.name, h.value);
    }
    req.body() = body;
    req.prepare_payload();

    lowest().expires_at(deadline);
    auto ec = onStream([&](auto& s) {
      return runOne(ioc, [&](auto h) { http::async_write(s, req, std::move(h)); });
    });
    if (ec) return std::unexpected(describe(ec, "send"));

    parser.emplace();
    parser->header_limit(maxHeaderBytes);
    parser->body_limit(maxBody);
    if (method == "HEAD") parser->skip(true);
    lowest().expires_at(earliest(deadline, readTimeout));
    ec = onStream([&](auto& s) {
      return runOne(ioc, [&](auto h) { http::async_read_header(s, buffer, *parser, std::move(h)); });
    });
    if (ec) return std::unexpected(describe(ec, "receive"));
    return {};
  }

  void finish() {
    finished = true;
    if (tls) {
      beast::get_lowest_layer(*tls).expires_at(earliest(deadline, tlsShutdownLimit));
      // The body is complete: whatever the peer does with close_notify
      // (eof, stream_truncated, silence) changes nothing.
      (void)runOne(ioc, [&](auto h) { tls->async_shutdown(std::move(h)); });
    }
    drop();
  }

  Result<std::size_t> read(std::span<char> out) {
    if (failure) return std::unexpected(*failure);
    if (finished || !parser) return 0;
    auto& body = parser->get().body();
    std::size_t got = 0;
    while (got == 0 && !parser->is_done() && !out.empty()) {
      body.data = out.data();
      body.size = out.size();
      lowest().expires_at(earliest(deadline, readTimeout));
      auto ec = onStream([&](auto& s) {
        return runOne(ioc, [&](auto h) { http::async_read_some(s, buffer, *parser, std::move(h)); });
      });
      got = out.size() - body.size;
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        failure = describe(ec, "receive");
        drop();
        return std::unexpected(*failure);
      }
    }
    if (parser->is_done()) finish();
    return got;
  }
};

HttpBodyStream::HttpBodyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpBodyStream::HttpBodyStream(HttpBodyStream&&) noexcept = default;
HttpBodyStream& HttpBodyStream::operator=(HttpBodyStream&&) noexcept = default;
HttpBodyStream::~HttpBodyStream() = default;

HttpResponse const& HttpBodyStream::response() const { return impl_->response; }
Result<std::size_t> HttpBodyStream::read(std::span<char> buffer) { return impl_->read(buffer); }
bool HttpBodyStream::done() const { return impl_->finished; }

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto tls = makeTlsContext();
  if (!tls) return std::unexpected(tls.error());
  return HttpClient(std::make_shared<Impl const>(Impl{std::move(options), std::move(*tls)}));
}

HttpClientOptions const& HttpClient::options() const { return impl_->options; }

Result<HttpBodyStream> HttpClient::open(HttpRequest const& request) const {
  auto const& o = impl_->options;
  auto const deadline = Clock::now() + request.timeout.value_or(o.timeout);
  int const maxRedirects = request.maxRedirects.value_or(o.maxRedirects);
  std::size_t const maxBody = request.maxBodyBytes.value_or(o.maxBodyBytes);

  if (!validMethod(request.method)) return std::unexpected(Error("http: bad method"));
  for (auto const& h : request.headers) {
    if (!validHeaderName(h.name) || !validHeaderValue(h.value)) {
      return std::unexpected("http: bad header " + h.name);
    }
  }

  auto impl = std::make_unique<HttpBodyStream::Impl>();
  impl->tlsContext = impl_->tls;
  impl->deadline = deadline;
  impl->readTimeout = o.readTimeout;

  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  Headers headers = request.headers;
  std::vector<std::string> cookies;

  for (int hop = 0;; ++hop) {
    auto target = parseTarget(url, {"http", "https"});
    if (!target) return std::unexpected(target.error());
    if (o.httpsOnly && !target->secure) return std::unexpected(Error(errors::httpsOnly));

    if (auto ok = impl->connect(*target, earliest(deadline, o.connectTimeout)); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = impl->exchange(*target, method, headers, body, o.userAgent, maxBody); !ok) {
      return std::unexpected(ok.error());
    }

    auto const& head = impl->parser->get();
    int const status = static_cast<int>(head.result_int());
    if (request.captureCookies) {
      for (auto const& f : head) {
        if (f.name() == http::field::set_cookie) cookies.emplace_back(f.value());
      }
    }
    auto location = head.find(http::field::location);
    if (!isRedirectStatus(status) || maxRedirects <= 0 || location == head.end()) {
      impl->response.status = status;
      impl->response.reason = std::string(head.reason());
      for (auto const& f : head) impl->response.headers.push_back({std::string(f.name_string()), std::string(f.value())});
      impl->response.url = target->url;
      break;
    }
    if (hop == maxRedirects) return std::unexpected(Error(errors::tooManyRedirects));

    auto next = resolveLocation(target->url, location->value());
    if (!next) return std::unexpected(next.error());
    auto nextTarget = parseTarget(*next, {"http", "https"});
    if (!nextTarget) return std::unexpected("redirect: " + nextTarget.error());
    if (nextTarget->origin != target->origin) {
      // Credentials meant for one site must not follow a redirect to another.
      eraseHeader(headers, "Authorization");
      eraseHeader(headers, "Cookie");
    }
    bool toGet = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
    if (toGet) {
      method = "GET";
      body.clear();
      eraseHeader(headers, "Content-Type");
      eraseHeader(headers, "Content-Length");
    }
    impl->drop();
    url = std::move(nextTarget->url);
  }

  impl->response.cookies = std::move(cookies);
  if (request.failOnErrorStatus && impl->response.status >= 400) {
    return std::unexpected("http " + std::to_string(impl->response.status));
  }
  if (impl->parser->is_done()) impl->finish();
  return HttpBodyStream(std::move(impl));
}

Result<HttpResponse> HttpClient::download(HttpRequest const& request,
                                          std::function<Result<void>(std::string_view)> const& sink) const {
  auto stream = open(request);
  if (!stream) return std::unexpected(stream.error());
  std::vector<char> piece(pieceBytes);
  for (;;) {
    auto n = stream->read(piece);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto ok = sink(std::string_view(piece.data(), *n)); !ok) return std::unexpected(ok.error());
  }
  return stream->response();
}

Result<HttpResponse> HttpClient::request(HttpRequest const& request) const {
  std::string body;
  auto head = download(request, [&](std::string_view piece) -> Result<void> {
    body.append(piece);
    return {};
  });
  if (!head) return std::unexpected(head.error());
  HttpResponse response = std::move(*head);
  if (request.decodeContent) {
    if (auto coding = response.header("Content-Encoding")) {
      auto c = util::asciiLower(util::trimUnicode(*coding));
      if (c == "gzip" || c == "x-gzip" || c == "deflate") {
        auto inflated = inflateBody(body, c == "deflate", request.maxBodyBytes.value_or(impl_->options.maxBodyBytes));
        if (!inflated) return std::unexpected(inflated.error());
        body = std::move(*inflated);
      } else if (c != "identity" && !c.empty()) {
        return std::unexpected("content decoding: " + c);
      }
    }
  }
  response.body = std::move(body);
  return response;
}

Result<HttpResponse> HttpClient::get(std::string url, Headers headers) const {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return request(r);
}

}  // namespace peldra::net
