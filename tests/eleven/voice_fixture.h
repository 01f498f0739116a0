// The voice module registered as start-up does, its speech/ route served by
// the real router, and a stand-in ElevenLabs API on loopback under the real
// host name. Each test scripts the listing and the speech replies.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include <boost/json.hpp>

#include "commands/table.h"
#include "eleven/eleven.h"
#include "http_client.h"
#include "net/net.h"
#include "server/server.h"
#include "standin.h"
#include "test_shell.h"
#include "test_support.h"
#include "util/util.h"

namespace peldra::eleven::test {

using namespace std::chrono_literals;
using peldra::test::RawClient;
using peldra::test::ScopedEnv;
using peldra::test::TempDir;

inline constexpr std::string_view apiKey = "sk_test.Key-0123456789";

inline json::value parse(std::string_view text) {
  auto v = util::parseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::value(nullptr);
}

// Voices as a listing page holds them.
inline json::array voicesJson(std::vector<std::pair<std::string, std::string>> const& voices) {
  json::array a;
  for (auto const& [id, name] : voices) a.push_back(json::object{{"voice_id", id}, {"name", name}});
  return a;
}

struct Answer {
  bool failed = false;
  json::value value;
  [[nodiscard]] std::string error() const { return failed ? std::string(value.as_string()) : "(none)"; }
};
inline std::ostream& operator<<(std::ostream& os, Answer const& a) {
  return os << (a.failed ? "failure " : "reply ") << util::toJson(a.value);
}

// One body of a chunked response; nullopt when it is cut short.
std::optional<std::string> dechunk(std::string_view raw);

using ReplyScript = std::function<void(SeenRequest const&, ReplyWriter&)>;

class VoiceTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestCa ca;
  ScopedEnv certs{"SSL_CERT_FILE", (dir / "ca.pem").string()};
  ScopedEnv localData{"XDG_DATA_HOME", (dir / "local").string()};

  // The stand-in's scripts, by path; they run on its connection threads.
  ReplyScript listing;
  ReplyScript speech;
  std::unique_ptr<ElevenStandIn> api;

  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  commands::CommandTable table;
  server::RouterConfig routes;
  std::unique_ptr<ElevenState> state = std::make_unique<ElevenState>();
  std::unique_ptr<server::HttpServer> server;
  std::string host;

  void SetUp() override;
  void TearDown() override;

  Answer run(std::string_view name, json::value const& arg) const {
    auto r = table.dispatch(name, arg);
    if (!r) return {true, json::value(r.error())};
    return {false, *r};
  }
  Answer connect(std::uint64_t limit = 1000) const {
    return run("elevenConnect", json::object{{"key", apiKey}, {"limit", limit}});
  }
  Answer speak(std::string_view uid, std::string_view text, std::string_view voice = "v1",
               bool namedGift = false) const {
    json::object o{{"uid", uid}, {"voiceId", voice}, {"lang", "ro"}, {"text", text}};
    if (namedGift) o["namedGift"] = true;
    return run("elevenSpeak", o);
  }

  [[nodiscard]] std::string speechPath(std::string_view id) const {
    return "/" + context.overlayToken + "/speech/" + std::string(id);
  }
  // GET (or HEAD) speech/<id> with optional extra headers; the whole response.
  std::optional<peldra::test::HttpResponse> fetch(std::string_view id, std::string_view range = {},
                                                  std::string_view method = "GET") const;
  // A listener that has sent its request and reads the answer as it comes.
  RawClient listen(std::string_view id) const;
};

}  // namespace peldra::eleven::test
