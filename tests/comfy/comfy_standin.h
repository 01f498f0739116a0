// A stand-in for a local ComfyUI server on a loopback port of its own, speaking
// the parts of ComfyUI's HTTP API the program uses: /object_info, /prompt,
// /history/<id> (each job's entry filling in poll by poll) and /view (whose
// bodies the test shapes: slow, cut short, oversized, endless, any bytes).
// The program's fixed address 127.0.0.1:8188 is pointed at it through the
// resolve overrides, so tests never need that port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "net/net.h"

namespace peldra::comfy::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// How /view answers for one file name.
struct ViewBody {
  int status = 200;
  std::string bytes;
  // Content-Length to announce; unset: the real length. Ignored when chunked.
  std::optional<std::uint64_t> announced{};
  bool chunked = false;
  // Chunked, the bytes repeated without end until the client goes away.
  bool endless = false;
  // The bytes sent this many times over, then `tail` (a large body without
  // holding it in memory).
  std::size_t repeat = 1;
  std::string tail{};
  // Close the connection after this many body bytes.
  std::optional<std::size_t> cutAfter{};
  // Written in pieces of this size with a pause after each.
  std::size_t piece = 64 * 1024;
  std::chrono::milliseconds pause{0};
};

struct Seen {
  std::string method;
  std::string path;                           // without the query
  std::map<std::string, std::string> query;   // decoded
  std::string body;
};

class ComfyStandin {
 public:
  ComfyStandin() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    net::setResolveOverrides({{"127.0.0.1", 8188, {"127.0.0.1", acceptor_.local_endpoint().port()}}});
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~ComfyStandin() {
    stopping_ = true;
    boost::system::error_code ec;
    {
      // A blocked accept() does not wake when another thread closes its
      // socket: one last connection does it.
      asio::io_context own;
      tcp::socket poke(own);
      poke.connect(acceptor_.local_endpoint(), ec);
    }
    accepter_.join();
    acceptor_.close(ec);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  ComfyStandin(ComfyStandin const&) = delete;
  ComfyStandin& operator=(ComfyStandin const&) = delete;

  // ---- Script (set before the requests it answers) --------------------------
  void objectInfo(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    objectInfo_ = {status, std::move(body)};
  }
  void promptAnswer(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    prompt_ = {status, std::move(body)};
  }
  // The answers to successive polls of /history/<id>; the last one repeats.
  void history(std::string const& id, std::vector<std::string> answers, int status = 200) {
    std::lock_guard lock(mutex_);
    history_[id] = {std::move(answers), status, 0};
  }
  void view(std::string const& filename, ViewBody body) {
    std::lock_guard lock(mutex_);
    views_[filename] = std::move(body);
  }

  // Requests whose path starts with `path` get no answer at all (nullopt), or
  // their head and the first `afterBytes` of their body, and then nothing
  // more until the stand-in goes: a ComfyUI that hangs.
  void stall(std::string path, std::optional<std::size_t> afterBytes = std::nullopt) {
    std::lock_guard lock(mutex_);
    stalls_[std::move(path)] = afterBytes;
  }

  void unstall(std::string const& path) {
    std::lock_guard lock(mutex_);
    stalls_.erase(path);
  }

  [[nodiscard]] std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  [[nodiscard]] std::vector<Seen> seen(std::string_view path) const {
    std::vector<Seen> out;
    for (auto& s : seen())
      if (s.path == path || (path.ends_with('/') && s.path.starts_with(path))) out.push_back(s);
    return out;
  }

 private:
  struct Fixed {
    int status = 200;
    std::string body;
  };
  struct Polls {
    std::vector<std::string> answers;
    int status = 200;
    std::size_t next = 0;
  };

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      threads_.emplace_back([this, socket] { serve(*socket); });
    }
  }

  static bool write(tcp::socket& s, std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  static std::string head(int status, std::string_view type, std::string_view length) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\nContent-Type: ";
    h.append(type);
    h += "\r\n";
    h.append(length);
    h += "\r\n\r\n";
    return h;
  }

  static void replyJson(tcp::socket& s, Fixed const& f) {
    write(s, head(f.status, "application/json", "Content-Length: " + std::to_string(f.body.size())) + f.body);
  }

  void serve(tcp::socket& s) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    http::read(s, buffer, parser, ec);
    if (ec) return;
    auto const& req = parser.get();
    Seen seen{std::string(req.method_string()), {}, {}, req.body()};
    auto target = boost::urls::parse_origin_form(std::string_view(req.target()));
    if (!target) return;
    seen.path = std::string(target->path());
    for (auto const& p : target->params()) seen.query[p.key] = p.value;

    std::optional<Fixed> fixed;
    std::optional<ViewBody> view;
    std::optional<std::optional<std::size_t>> stall;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      for (auto const& [prefix, after] : stalls_)
        if (seen.path.starts_with(prefix)) stall = after;
      if (seen.path == "/object_info" && seen.method == "GET") {
        fixed = objectInfo_;
      } else if (seen.path == "/prompt" && seen.method == "POST") {
        fixed = prompt_;
      } else if (seen.path.starts_with("/history/") && seen.method == "GET") {
        auto found = history_.find(seen.path.substr(9));
        if (found == history_.end()) {
          fixed = Fixed{200, "{}"};
        } else {
          auto& polls = found->second;
          fixed = Fixed{polls.status, polls.answers.at(std::min(polls.next, polls.answers.size() - 1))};
          ++polls.next;
        }
      } else if (seen.path == "/view" && seen.method == "GET") {
        auto found = views_.find(seen.query["filename"]);
        if (found != views_.end()) view = found->second;
      }
    }
    if (stall) {
      if (*stall) {
        std::string_view const body = fixed ? fixed->body : view ? view->bytes : "{}";
        std::string const length = "Content-Length: " + std::to_string(body.size());
        write(s, head(fixed ? fixed->status : 200, fixed ? "application/json" : "video/mp4", length) +
                     std::string(body.substr(0, std::min(**stall, body.size()))));
      }
      while (!stopping_) std::this_thread::sleep_for(10ms);
      return;
    }
    if (fixed) replyJson(s, *fixed);
    else if (!view) replyJson(s, {404, "{}"});
    else sendView(s, *view);
    s.shutdown(tcp::socket::shutdown_send, ec);
  }

  void sendView(tcp::socket& s, ViewBody const& v) {
    bool const chunked = v.chunked || v.endless;
    std::uint64_t const size = v.bytes.size() * v.repeat + v.tail.size();
    std::string length =
        chunked ? "Transfer-Encoding: chunked" : "Content-Length: " + std::to_string(v.announced.value_or(size));
    if (!write(s, head(v.status, "video/mp4", length))) return;
    std::size_t sent = 0;
    auto const piece = [&](std::string_view bytes) {
      if (v.cutAfter && sent + bytes.size() > *v.cutAfter) bytes = bytes.substr(0, *v.cutAfter - sent);
      sent += bytes.size();
      if (bytes.empty()) return false;
      std::string out;
      if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        out = std::string(size) + std::string(bytes) + "\r\n";
      } else {
        out = std::string(bytes);
      }
      if (!write(s, out)) return false;
      if (v.pause.count() > 0) std::this_thread::sleep_for(v.pause);
      return !stopping_ && !(v.cutAfter && sent >= *v.cutAfter);
    };
    for (std::size_t round = 0; v.endless || round < v.repeat; ++round) {
      for (std::size_t at = 0; at < v.bytes.size(); at += v.piece)
        if (!piece(std::string_view(v.bytes).substr(at, v.piece))) return;
    }
    if (!v.tail.empty() && !piece(v.tail)) return;
    if (chunked) write(s, "0\r\n\r\n");
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread accepter_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::vector<Seen> seen_;
  Fixed objectInfo_{200, "{}"};
  Fixed prompt_{200, R"({"prompt_id":"job-1","number":1,"node_errors":{}})"};
  std::map<std::string, Polls> history_;
  std::map<std::string, ViewBody> views_;
  std::map<std::string, std::optional<std::size_t>> stalls_;
};

}  // namespace peldra::comfy::test
