#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

#include "net/net.h"
#include "test_support.h"
#include "tls_fixture.h"

namespace peldra::net {
namespace {

using test::Reply;
using test::SeenRequest;
using test::TestCa;
using test::TestServer;

// Answers with what it saw: "<method> <target>\n<body>".
Reply echo(SeenRequest const& r) {
  Reply reply;
  reply.headers.emplace_back("Content-Type", "text/plain");
  reply.body = r.method + " " + r.target + "\n" + r.body;
  return reply;
}

std::string compress(std::string_view data, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_.writeCertFile(dir_ / "ca.pem");
    trust_.emplace("SSL_CERT_FILE", (dir_ / "ca.pem").string());
  }
  void TearDown() override {
    server_.reset();
    setResolveOverrides(std::vector<ResolveOverride>{});
  }

  // An HTTPS server for the TikTok web and webcast hosts.
  void serve(std::function<Reply(SeenRequest const&)> handler, std::optional<TestCa::Leaf> leaf = std::nullopt) {
    test::ServerOptions o;
    o.tls = leaf ? *leaf : ca_.issue({"www.tiktok.com", "webcast.tiktok.com"});
    o.http = std::move(handler);
    server_ = std::make_unique<TestServer>(std::move(o));
    ASSERT_TRUE(setResolveOverrides(server_->resolveEntry(hosts::tiktokWeb) + "," +
                                    server_->resolveEntry(hosts::tiktokWebcast)));
  }

  static HttpClient client(HttpClientOptions options = tiktokClientOptions()) {
    auto c = HttpClient::create(std::move(options));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  static HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
  }

  test::TempDir dir_;
  TestCa ca_;
  std::optional<test::ScopedEnv> trust_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(HttpClientTest, GetAndPostOverHttps) {
  serve(echo);
  auto c = client();

  auto got = c.get("https://www.tiktok.com/api-live/user/room/?aid=1988&uniqueId=some.user#frag",
                   {{"Accept-Language", "en-US,en;q=0.9"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "GET /api-live/user/room/?aid=1988&uniqueId=some.user\n");
  EXPECT_EQ(got->header("content-TYPE"), "text/plain");
  EXPECT_FALSE(got->header("X-Missing"));
  EXPECT_EQ(got->url, "https://www.tiktok.com/api-live/user/room/?aid=1988&uniqueId=some.user");

  HttpRequest post;
  post.method = "POST";
  post.url = "https://webcast.tiktok.com/form";
  post.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Custom/1"}};
  post.body = R"({"a":1})";
  auto posted = c.request(post);
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->body, "POST /form\n{\"a\":1}");

  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Host"), "www.tiktok.com");
  EXPECT_EQ(seen[0].header("User-Agent"), tiktokUserAgent);
  EXPECT_EQ(seen[0].header("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_FALSE(seen[0].hasHeader("Accept-Encoding"));
  EXPECT_EQ(seen[1].header("Host"), "webcast.tiktok.com");
  EXPECT_EQ(seen[1].header("User-Agent"), "Custom/1");
  EXPECT_EQ(seen[1].header("Content-Length"), "7");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, PlainHttpToAnAddressWithAPort) {
  test::ServerOptions o;
  o.http = echo;
  TestServer plain(std::move(o));
  auto c = client(HttpClientOptions{});
  auto url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/object_info";
  auto got = c.get(url);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "GET /object_info\n");
  EXPECT_EQ(plain.requests().at(0).header("Host"), "127.0.0.1:" + std::to_string(plain.port()));
  EXPECT_FALSE(plain.requests().at(0).hasHeader("User-Agent"));

  HttpClientOptions secureOnly;
  secureOnly.httpsOnly = true;
  auto refused = client(secureOnly).get(url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::httpsOnly);
  EXPECT_EQ(plain.connections(), 1);
}

TEST_F(HttpClientTest, RedirectsFollowTheMethodRulesAndRelativeLocations) {
  struct Case {
    int status;
    std::string method;
    std::string expectedBody;  // echo of the final request
  };
  Case const cases[] = {
      {301, "POST", "GET /dir/next?x=1\n"},       {302, "POST", "GET /dir/next?x=1\n"},
      {303, "POST", "GET /dir/next?x=1\n"},       {303, "PUT", "GET /dir/next?x=1\n"},
      {307, "POST", "POST /dir/next?x=1\ndata"},  {308, "POST", "POST /dir/next?x=1\ndata"},
      {301, "PUT", "PUT /dir/next?x=1\ndata"},    {302, "GET", "GET /dir/next?x=1\n"},
  };
  int status = 0;
  serve([&](SeenRequest const& r) {
    if (r.target == "/dir/start") return Reply::redirect(status, "next?x=1");
    return echo(r);
  });
  auto c = client();
  for (auto const& [code, method, expectedBody] : cases) {
    status = code;
    HttpRequest r;
    r.method = method;
    r.url = "https://www.tiktok.com/dir/start";
    if (method != "GET") {
      r.headers = {{"Content-Type", "text/plain"}};
      r.body = "data";
    }
    auto got = c.request(r);
    ASSERT_TRUE(got) << code << " " << method << ": " << got.error();
    EXPECT_EQ(got->body, expectedBody) << code << " " << method;
    EXPECT_EQ(got->url, "https://www.tiktok.com/dir/next?x=1");
    auto final = server_->requests().back();
    EXPECT_EQ(final.hasHeader("Content-Type"), final.method != "GET") << code << " " << method;
  }
}

TEST_F(HttpClientTest, RedirectLimitIsEnforced) {
  // /r/0 -> /r/1 -> /r/2 -> /r/3 (200): three redirects.
  serve([](SeenRequest const& r) {
    if (r.target == "/r/3") return echo(r);
    return Reply::redirect(302, "/r/" + std::to_string(r.target.back() - '0' + 1));
  });
  auto request = [&](int limit) {
    auto r = get("https://www.tiktok.com/r/0");
    r.maxRedirects = limit;
    return client().request(r);
  };

  auto enough = request(3);
  ASSERT_TRUE(enough) << enough.error();
  EXPECT_EQ(enough->body, "GET /r/3\n");

  auto tooFew = request(2);
  ASSERT_FALSE(tooFew);
  EXPECT_EQ(tooFew.error(), errors::tooManyRedirects);

  auto none = request(0);  // the redirect itself is the answer
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("Location"), "/r/1");
}

TEST_F(HttpClientTest, CrossOriginRedirectDropsCredentialsAndCookiesAreCaptured) {
  serve([](SeenRequest const& r) {
    if (r.target == "/") {
      Reply reply = Reply::redirect(302, "https://webcast.tiktok.com/landing");
      reply.headers.emplace_back("Set-Cookie", "first=1; Path=/");
      return reply;
    }
    Reply reply = echo(r);
    reply.headers.emplace_back("Set-Cookie", "ttwid=1%7Cabc; Path=/; Secure; HttpOnly");
    reply.headers.emplace_back("set-cookie", "other=2");
    return reply;
  });
  auto r = get("https://www.tiktok.com/");
  r.headers = {{"Cookie", "secret=1"}, {"Authorization", "Bearer x"}, {"Accept", "text/html"}};
  r.captureCookies = true;
  auto got = client().request(r);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->url, "https://webcast.tiktok.com/landing");
  EXPECT_EQ(got->cookies,
            (std::vector<std::string>{"first=1; Path=/", "ttwid=1%7Cabc; Path=/; Secure; HttpOnly", "other=2"}));
  EXPECT_EQ(findHeaders(got->headers, "Set-Cookie").size(), 2u);

  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Cookie"), "secret=1");
  EXPECT_FALSE(seen[1].hasHeader("Cookie"));
  EXPECT_FALSE(seen[1].hasHeader("Authorization"));
  EXPECT_EQ(seen[1].header("Accept"), "text/html");
  EXPECT_EQ(seen[1].header("Host"), "webcast.tiktok.com");
}

TEST_F(HttpClientTest, TimeoutsEndTheRequestWithinTheDeadline) {
  serve([](SeenRequest const&) { return Reply::hangs(); });
  test::SilentListener silent;  // TCP opens, the TLS handshake never answers
  ASSERT_TRUE(setResolveOverrides(server_->resolveEntry(hosts::tiktokWeb) + ",silent.example:443=127.0.0.1:" +
                                  std::to_string(silent.port())));

  struct Case {
    std::string url;
    HttpClientOptions options;
  };
  HttpClientOptions whole;
  whole.timeout = 300ms;
  HttpClientOptions connect;
  connect.timeout = 30s;
  connect.connectTimeout = 300ms;
  HttpClientOptions perRead;
  perRead.timeout = 30s;
  perRead.readTimeout = 300ms;
  Case const cases[] = {
      {"https://www.tiktok.com/", whole},
      {"https://silent.example/", whole},
      {"https://silent.example/", connect},
      {"https://www.tiktok.com/", perRead},
  };
  for (auto const& [url, options] : cases) {
    auto start = std::chrono::steady_clock::now();
    auto got = client(options).get(url);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(isTimeout(got.error())) << url << ": " << got.error();
    EXPECT_LT(elapsed, 10s) << url;
  }
}

TEST_F(HttpClientTest, BodyCapIsEnforced) {
  serve([](SeenRequest const& r) {
    Reply reply;
    reply.body = std::string(1000, 'x');
    reply.chunked = r.target == "/chunked";
    return reply;
  });
  for (std::string path : {"/sized", "/chunked"}) {
    for (auto [cap, fits] : {std::pair{1000, true}, std::pair{999, false}}) {
      auto r = get("https://www.tiktok.com" + path);
      r.maxBodyBytes = cap;
      auto got = client().request(r);
      if (fits) {
        ASSERT_TRUE(got) << path << " " << cap << ": " << got.error();
        EXPECT_EQ(got->body.size(), 1000u);
      } else {
        ASSERT_FALSE(got) << path << " " << cap;
        EXPECT_EQ(got.error(), errors::tooLarge) << path;
      }
    }
  }
}

TEST_F(HttpClientTest, CertificateProblemsAreRefused) {
  TestCa stranger("Someone Else's CA");
  struct Case {
    TestCa::Leaf leaf;
    std::string reason;
  };
  Case const cases[] = {
      {ca_.issue({"other.example"}), "hostname mismatch"},
      // The name only in the subject CN does not count.
      {ca_.issueCommonNameOnly("www.tiktok.com"), "hostname mismatch"},
      {stranger.issue({"www.tiktok.com"}), "unable to get local issuer certificate"},
  };
  for (auto const& [leaf, reason] : cases) {
    serve(echo, leaf);
    auto got = client().get("https://www.tiktok.com/");
    ASSERT_FALSE(got) << reason;
    EXPECT_EQ(got.error(), "tls: certificate verify failed (" + reason + ")");
    EXPECT_TRUE(server_->requests().empty());
  }
}

TEST_F(HttpClientTest, TransportAndStatusErrors) {
  serve([](SeenRequest const&) { return Reply::code(503, "busy"); });
  auto c = client();

  auto plain = c.get("https://www.tiktok.com/");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->status, 503);
  EXPECT_EQ(plain->body, "busy");

  auto strict = get("https://www.tiktok.com/");
  strict.failOnErrorStatus = true;
  auto failed = c.request(strict);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "http 503");

  ASSERT_TRUE(setResolveOverrides("www.tiktok.com:443=127.0.0.1:" + std::to_string(test::closedPort())));
  auto refused = c.get("https://www.tiktok.com/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "connect: connection refused");

  for (std::string url : {"ftp://www.tiktok.com/", "not a url", "https://user:pw@www.tiktok.com/"}) {
    auto bad = c.get(url);
    ASSERT_FALSE(bad) << url;
    EXPECT_TRUE(bad.error().starts_with("url: ")) << url << ": " << bad.error();
  }
  auto injected = c.get("https://www.tiktok.com/", {{"X-A", "1\r\nX-B: 2"}});
  ASSERT_FALSE(injected);
}

TEST_F(HttpClientTest, StreamingDownloadDeliversPiecesUnderTheCap) {
  std::string big;
  for (int i = 0; big.size() < 1'000'000; ++i) big += std::to_string(i) + ",";
  serve([&](SeenRequest const&) {
    Reply r = Reply::code(200, big);
    r.chunked = true;
    return r;
  });
  auto c = client();

  std::string received;
  int pieces = 0;
  auto done = c.download(get("https://www.tiktok.com/installer.exe"), [&](std::string_view piece) -> Result<void> {
    received.append(piece);
    ++pieces;
    return {};
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->status, 200);
  EXPECT_TRUE(done->body.empty());
  EXPECT_EQ(received, big);
  EXPECT_GT(pieces, 1);

  // Pulling in small reads, as the audio relay does.
  auto stream = c.open(get("https://www.tiktok.com/audio"));
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(stream->response().status, 200);
  std::string pulled;
  std::array<char, 4> first{};
  auto n = stream->read(first);
  ASSERT_TRUE(n) << n.error();
  ASSERT_EQ(*n, 4u);
  pulled.append(first.data(), 4);
  std::vector<char> buffer(8192);
  while (!stream->done()) {
    auto got = stream->read(buffer);
    ASSERT_TRUE(got) << got.error();
    pulled.append(buffer.data(), *got);
  }
  EXPECT_EQ(pulled, big);
  EXPECT_EQ(*stream->read(buffer), 0u);

  auto capped = get("https://www.tiktok.com/installer.exe");
  capped.maxBodyBytes = big.size() - 1;
  auto over = c.download(capped, [](std::string_view) -> Result<void> { return {}; });
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), errors::tooLarge);

  auto refusedBySink = c.download(get("https://www.tiktok.com/installer.exe"),
                                  [](std::string_view) -> Result<void> { return std::unexpected(Error("disk full")); });
  ASSERT_FALSE(refusedBySink);
  EXPECT_EQ(refusedBySink.error(), "disk full");
}

TEST_F(HttpClientTest, CompressedBodiesAreInflatedOnlyWhenAsked) {
  std::string const text = std::string(5000, 'a') + "end";
  serve([&](SeenRequest const& r) {
    Reply reply;
    bool gzip = r.target == "/gzip";
    reply.headers.emplace_back("Content-Encoding", gzip ? "gzip" : "deflate");
    reply.body = compress(text, gzip ? 15 + 16 : 15);
    return reply;
  });
  auto c = client();
  for (std::string path : {"/gzip", "/deflate"}) {
    auto raw = c.get("https://www.tiktok.com" + path);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_NE(raw->body, text);

    auto r = get("https://www.tiktok.com" + path);
    r.decodeContent = true;
    auto inflated = c.request(r);
    ASSERT_TRUE(inflated) << path << ": " << inflated.error();
    EXPECT_EQ(inflated->body, text);

    r.maxBodyBytes = text.size() - 1;
    auto over = c.request(r);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), errors::tooLarge);
  }
}

}  // namespace
}  // namespace peldra::net
