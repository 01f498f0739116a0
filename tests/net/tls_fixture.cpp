#include "tls_fixture.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace peldra::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// ---- Certificates -------------------------------------------------------------

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, char const* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, std::string const& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr newCert(EVP_PKEY* subjectKey, std::string const& commonName, X509* issuer) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<unsigned char const*>(commonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string toPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string toPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
  std::string pem;
};

TestCa::TestCa(std::string commonName) : impl_(std::make_shared<Impl>()) {
  impl_->key = newKey();
  impl_->cert = newCert(impl_->key.get(), commonName, nullptr);
  X509* c = impl_->cert.get();
  addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(c, c, NID_subject_key_identifier, "hash");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "sign");
  impl_->pem = toPem(c);
}

TestCa::Leaf TestCa::issue(std::vector<std::string> const& names) const {
  check(!names.empty(), "no names");
  KeyPtr key = newKey();
  CertPtr cert = newCert(key.get(), names.front(), impl_->cert.get());
  std::string san;
  for (auto const& n : names) {
    error_code ec;
    asio::ip::make_address(n, ec);
    if (!san.empty()) san += ",";
    san += (ec ? "DNS:" : "IP:") + n;
  }
  X509* c = cert.get();
  addExtension(c, impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(c, impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(c, impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(c, impl_->cert.get(), NID_subject_alt_name, san);
  addExtension(c, impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "sign");
  return Leaf{toPem(c), toPem(key.get())};
}

TestCa::Leaf TestCa::issueCommonNameOnly(std::string const& name) const {
  KeyPtr key = newKey();
  CertPtr cert = newCert(key.get(), name, impl_->cert.get());
  X509* c = cert.get();
  addExtension(c, impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(c, impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(c, impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(c, impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "sign");
  return Leaf{toPem(c), toPem(key.get())};
}

std::string const& TestCa::certPem() const { return impl_->pem; }

void TestCa::writeCertFile(fs::path const& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << impl_->pem;
  check(static_cast<bool>(out), "write");
}

// ---- Environment ----------------------------------------------------------------

ScopedEnv::ScopedEnv(std::string name, std::string const& value) : name_(std::move(name)) {
  if (char const* old = std::getenv(name_.c_str())) old_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// ---- Requests -----------------------------------------------------------------

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string SeenRequest::header(std::string_view name) const {
  for (auto const& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return {};
}

bool SeenRequest::hasHeader(std::string_view name) const {
  for (auto const& [n, v] : headers) {
    if (iequals(n, name)) return true;
  }
  return false;
}

// ---- Server ---------------------------------------------------------------------

namespace {

constexpr std::size_t maxRequestBody = 64 * 1024 * 1024;

template <class Stream>
class WsPeerOf final : public WsPeer {
 public:
  WsPeerOf(Stream& next, SeenRequest seen) : ws_(next), seen_(std::move(seen)) {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs_;
    });
  }

  websocket::stream<Stream&>& ws() { return ws_; }

  SeenRequest const& request() const override { return seen_; }

  std::optional<Message> read() override {
    beast::flat_buffer buffer;
    error_code ec;
    ws_.read(buffer, ec);
    if (ec == websocket::error::closed) closeCode_ = static_cast<std::uint16_t>(ws_.reason().code);
    if (ec) return std::nullopt;
    return Message{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }

  bool write(std::string_view data, bool binary) override {
    error_code ec;
    ws_.binary(binary);
    ws_.write(asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  bool writeSplit(std::string_view first, std::string_view second, std::chrono::milliseconds pause,
                  bool binary) override {
    error_code ec;
    ws_.binary(binary);
    ws_.write_some(false, asio::buffer(first.data(), first.size()), ec);
    if (ec) return false;
    std::this_thread::sleep_for(pause);
    ws_.write_some(true, asio::buffer(second.data(), second.size()), ec);
    return !ec;
  }

  bool ping(std::string_view payload) override {
    error_code ec;
    ws_.ping(websocket::ping_data(payload.data(), payload.size()), ec);
    return !ec;
  }

  int pongs() const override { return pongs_.load(); }

  void close(std::uint16_t code, std::string_view reason) override {
    error_code ec;
    ws_.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
  }

  std::optional<std::uint16_t> clientCloseCode() const override { return closeCode_; }

 private:
  websocket::stream<Stream&> ws_;
  SeenRequest seen_;
  std::atomic<int> pongs_{0};
  std::optional<std::uint16_t> closeCode_;
};

SeenRequest toSeen(http::request<http::string_body> const& req) {
  SeenRequest s;
  s.method = std::string(req.method_string());
  s.target = std::string(req.target());
  for (auto const& f : req) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  s.body = req.body();
  return s;
}

}  // namespace

struct TestServer::Impl {
  ServerOptions options;
  std::optional<ssl::context> tls;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread acceptThread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<SeenRequest> seen;
  int connections = 0;
  std::map<int, int> openFds;  // connection number -> socket descriptor
  std::vector<std::thread> threads;

  // True when the server is stopping (before or during the wait).
  bool waitStop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, limit, [&] { return stopping; });
  }

  void acceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket socket(ioc);
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) {
        if (ec == asio::error::connection_aborted) continue;
        return;
      }
      int id = ++connections;
      openFds[id] = socket.native_handle();
      threads.emplace_back([this, id, s = std::move(socket)]() mutable { serve(id, std::move(s)); });
    }
  }

  void serve(int id, tcp::socket socket) {
    if (tls) {
      ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec) {
        serveStream(stream);
        // Best effort: the client may already be gone. Done before forget() so
        // that stop() can still wake it.
        stream.shutdown(ec);
      }
      forget(id);
    } else {
      serveStream(socket);
      forget(id);
      error_code ec;
      socket.shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // The descriptor is closed right after this; stop() must not touch it then.
  void forget(int id) {
    std::lock_guard lock(mutex);
    openFds.erase(id);
  }

  template <class Stream>
  void writeReply(Stream& stream, Reply const& reply, unsigned version, bool keepAlive) {
    http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
    for (auto const& [n, v] : reply.headers) res.insert(n, v);
    res.body() = reply.body;
    res.keep_alive(keepAlive);
    if (reply.chunked) {
      res.chunked(true);
    } else {
      res.prepare_payload();
    }
    error_code ec;
    http::write(stream, res, ec);
  }

  template <class Stream>
  void serveStream(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(maxRequestBody);
      error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      auto req = parser.release();
      auto seenReq = toSeen(req);
      {
        std::lock_guard lock(mutex);
        seen.push_back(seenReq);
      }
      if (websocket::is_upgrade(req)) {
        std::optional<Reply> answer;
        if (!options.websocket) {
          answer = Reply::code(404);
        } else if (options.upgrade) {
          answer = options.upgrade(seenReq);
        }
        if (!answer) {
          WsPeerOf<Stream> peer(stream, seenReq);
          // Agree to the first subprotocol offered, as a real service would.
          std::string protocol = seenReq.header("Sec-WebSocket-Protocol");
          protocol = protocol.substr(0, protocol.find(','));
          peer.ws().set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
            if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
          }));
          peer.ws().accept(req, ec);
          if (!ec) options.websocket(peer);
          return;
        }
        writeReply(stream, *answer, req.version(), false);
        return;
      }
      Reply reply = options.http ? options.http(seenReq) : Reply::code(404);
      if (reply.hang) {
        waitStop(std::chrono::hours(1));
        return;
      }
      if (reply.delay.count() > 0 && waitStop(reply.delay)) return;
      writeReply(stream, reply, req.version(), req.keep_alive());
      if (!req.keep_alive()) return;
    }
  }
};

TestServer::TestServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    auto& ctx = impl_->tls.emplace(ssl::context::tls_server);
    auto const& leaf = *impl_->options.tls;
    ctx.use_certificate_chain(asio::buffer(leaf.certPem));
    ctx.use_private_key(asio::buffer(leaf.keyPem), ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

TestServer::~TestServer() { stop(); }

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::resolveEntry(std::string_view host, std::uint16_t hostPort) const {
  return std::string(host) + ":" + std::to_string(hostPort) + "=127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SeenRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

int TestServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

void TestServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // shutdown(2) wakes a thread blocked in accept() or recv() on Linux;
    // each descriptor stays open until its own thread closes it.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto const& [id, fd] : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->wake.notify_all();
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  {
    std::lock_guard lock(impl_->mutex);
    threads = std::move(impl_->threads);
  }
  for (auto& t : threads) t.join();
  error_code ec;
  impl_->acceptor.close(ec);
}

// ---- Odd listeners ----------------------------------------------------------------

namespace {

int bindLoopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  check(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

SilentListener::SilentListener() {
  fd_ = bindLoopback(port_);
  check(::listen(fd_, 64) == 0, "listen");
}

SilentListener::~SilentListener() { ::close(fd_); }

std::uint16_t closedPort() {
  std::uint16_t port = 0;
  int fd = bindLoopback(port);
  ::close(fd);
  return port;
}

}  // namespace peldra::test
