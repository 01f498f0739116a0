#include "standin.h"

#include <sys/socket.h>

#include <map>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "net/net.h"

namespace peldra::eleven::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct ElevenStandIn::Impl {
  Script script;
  ssl::context tls{ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread acceptThread;

  mutable std::mutex mutex;
  std::condition_variable poked;
  bool stopping = false;
  std::vector<SeenRequest> seen;
  std::map<int, int> openFds;
  std::vector<std::thread> threads;
  int next = 0;

  void acceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket socket(ioc);
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      if (stopping || ec) return;
      int id = ++next;
      openFds[id] = socket.native_handle();
      threads.emplace_back([this, id, s = std::move(socket)]() mutable { serve(id, std::move(s)); });
    }
  }

  struct Writer final : ReplyWriter {
    Impl& impl;
    ssl::stream<tcp::socket>& stream;
    bool ok = true;
    Writer(Impl& i, ssl::stream<tcp::socket>& s) : impl(i), stream(s) {}

    bool write(std::string_view bytes) {
      if (!ok) return false;
      error_code ec;
      asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
      ok = !ec;
      return ok;
    }
    std::string head(int status, std::string_view type) {
      std::string h = "HTTP/1.1 " + std::to_string(status) + " Reply\r\nConnection: close\r\n";
      if (!type.empty()) h.append("Content-Type: ").append(type).append("\r\n");
      return h;
    }
    bool send(int status, std::string_view type, std::string_view body) override {
      return write(head(status, type) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                   std::string(body));
    }
    bool start(int status, std::string_view type) override {
      return write(head(status, type) + "Transfer-Encoding: chunked\r\n\r\n");
    }
    bool piece(std::string_view bytes) override {
      if (bytes.empty()) return ok;
      char size[20];
      int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
      return write(std::string(size, static_cast<std::size_t>(n)) + std::string(bytes) + "\r\n");
    }
    bool finish() override { return write("0\r\n\r\n"); }
    bool waitUntil(std::function<bool()> const& ready) override {
      std::unique_lock lock(impl.mutex);
      impl.poked.wait(lock, [&] { return impl.stopping || ready(); });
      return !impl.stopping;
    }
  };

  void serve(int id, tcp::socket socket) {
    error_code ec;
    // Each piece leaves when written, as a streaming service sends it.
    socket.set_option(tcp::no_delay(true), ec);
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) {
      beast::flat_buffer buffer;
      http::request_parser<http::string_body> parser;
      parser.body_limit(1 << 20);
      http::read(stream, buffer, parser, ec);
      if (!ec) {
        auto req = parser.release();
        SeenRequest s;
        s.method = std::string(req.method_string());
        s.target = std::string(req.target());
        for (auto const& f : req) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        s.body = req.body();
        {
          std::lock_guard lock(mutex);
          seen.push_back(s);
        }
        Writer w(*this, stream);
        script(s, w);
        stream.shutdown(ec);
      }
    }
    std::lock_guard lock(mutex);
    openFds.erase(id);
  }
};

ElevenStandIn::ElevenStandIn(TestCa const& ca, Script script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  auto leaf = ca.issue({std::string(net::hosts::elevenApi)});
  impl_->tls.use_certificate_chain(asio::buffer(leaf.certPem));
  impl_->tls.use_private_key(asio::buffer(leaf.keyPem), ssl::context::pem);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

ElevenStandIn::~ElevenStandIn() { stop(); }

std::uint16_t ElevenStandIn::port() const { return impl_->port; }

std::string ElevenStandIn::resolveEntry() const {
  return std::string(net::hosts::elevenApi) + ":443=127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SeenRequest> ElevenStandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

void ElevenStandIn::poke() {
  { std::lock_guard lock(impl_->mutex); }
  impl_->poked.notify_all();
}

void ElevenStandIn::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto const& [id, fd] : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->poked.notify_all();
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  {
    std::lock_guard lock(impl_->mutex);
    threads = std::move(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

std::string fakeMp3(std::size_t size, char fill) {
  std::string s = "ID3\x04";
  s.resize(std::max<std::size_t>(size, 4), fill);
  return s;
}

}  // namespace peldra::eleven::test
