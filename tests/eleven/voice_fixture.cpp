#include "voice_fixture.h"

namespace peldra::eleven::test {

std::optional<std::string> dechunk(std::string_view raw) {
  std::string body;
  for (;;) {
    auto eol = raw.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    for (char c : raw.substr(0, eol)) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      size = size * 16 + static_cast<std::size_t>(d);
    }
    raw.remove_prefix(eol + 2);
    if (size == 0) return raw.starts_with("\r\n") ? std::optional(body) : std::nullopt;
    if (raw.size() < size + 2) return std::nullopt;
    body.append(raw.substr(0, size));
    raw.remove_prefix(size + 2);
  }
}

void VoiceTest::SetUp() {
  ca.writeCertFile(dir / "ca.pem");
  listing = [](SeenRequest const&, ReplyWriter& w) {
    json::object page{{"voices", voicesJson({{"v1", "Ana"}, {"v2", "Ion"}})}, {"has_more", false}};
    w.send(200, "application/json", util::toJson(page));
  };
  speech = [](SeenRequest const&, ReplyWriter& w) { w.send(200, "audio/mpeg", fakeMp3(3000)); };
  api = std::make_unique<ElevenStandIn>(ca, [this](SeenRequest const& r, ReplyWriter& w) {
    if (r.target.starts_with("/v2/voices")) return listing(r, w);
    if (r.target.starts_with("/v1/text-to-speech/")) return speech(r, w);
    w.send(404, "application/json", "{}");
  });
  ASSERT_TRUE(net::setResolveOverrides(api->resolveEntry()));

  context.overlayToken = util::newUuidString();
  context.studioKey = util::newUuidString();
  // Codex is never found here: a connect through it fails like on a PC without the app.
  state->settings.codexExecutable = dir / "no-codex";
  registerModule(commands::Registry{context, table, routes}, *state);

  auto l = server::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(l) << l.error();
  host = "127.0.0.1:" + std::to_string(l->port());
  routes.baseUrl = "http://" + host;
  routes.studioKey = context.studioKey;
  routes.overlayToken = context.overlayToken;
  routes.mediaDir = dir / "media";
  routes.uiDir = [this] { return dir / "ui"; };
  auto s = server::HttpServer::start(std::move(*l), server::makeRouter(routes));
  ASSERT_TRUE(s) << s.error();
  server = std::move(*s);
}

void VoiceTest::TearDown() {
  api->stop();
  server.reset();
  net::useResolveOverridesFromEnvironment();
}

std::optional<peldra::test::HttpResponse> VoiceTest::fetch(std::string_view id, std::string_view range,
                                                           std::string_view method) const {
  RawClient c(server->port());
  std::vector<std::pair<std::string, std::string>> h{{"Host", host}, {"Connection", "close"}};
  if (!range.empty()) h.emplace_back("Range", std::string(range));
  c.send(peldra::test::httpRequest(method, speechPath(id), h));
  return c.readResponse(method == "HEAD");
}

RawClient VoiceTest::listen(std::string_view id) const {
  RawClient c(server->port());
  c.send(peldra::test::httpRequest("GET", speechPath(id), {{"Host", host}}));
  return c;
}

}  // namespace peldra::eleven::test
