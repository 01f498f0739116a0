#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "commands/table.h"
#include "live/live.h"
#include "test_shell.h"
#include "test_support.h"

namespace peldra::live {
namespace {

// The live module registered into a table of its own, as start-up registers it.
class LiveCommands : public ::testing::Test {
 protected:
  void SetUp() override { registerModule(commands::Registry{context, table, routes}, live); }

  void expectError(std::string const& name, std::string const& body, std::string_view error) {
    auto const r = table.dispatch(name, *util::parseJson(body));
    ASSERT_FALSE(r) << name << " " << body;
    EXPECT_EQ(r.error(), error) << name << " " << body;
  }
  void expectOk(std::string const& name, std::string const& body, json::value const& expected) {
    auto const r = table.dispatch(name, *util::parseJson(body));
    ASSERT_TRUE(r) << name << " " << body << ": " << r.error();
    EXPECT_EQ(*r, expected) << name << " " << body;
  }

  test::TempDir dir;
  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  LiveState live{context.paths.catalogJson};
  commands::CommandTable table;
  server::RouterConfig routes;
};

TEST_F(LiveCommands, NoTikTokClientMeansNoSessionAndNoPictures) {
  EXPECT_FALSE(live.startSession);
  expectOk("catalog", R"("123")", nullptr);
  ASSERT_TRUE(routes.giftImage);
  EXPECT_EQ(routes.giftImage(5655), std::nullopt);
}

TEST_F(LiveCommands, ConnectChecksTheNameAndCountsSessions) {
  std::vector<std::pair<std::string, std::uint64_t>> started;
  std::mutex m;
  live.startSession = [&](std::string const& name, std::uint64_t session) {
    std::lock_guard lock(m);
    started.emplace_back(name, session);
  };
  expectOk("connect", R"("  @@streamer_01 ")", 1);
  expectOk("connect", R"("streamer_01")", 2);
  EXPECT_EQ(live.session.load(), 2u);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(started, (std::vector<std::pair<std::string, std::uint64_t>>{{"streamer_01", 1}, {"streamer_01", 2}}));
  }
  for (std::string body : {R"("a")", R"("https://www.tiktok.com/@streamer")", R"("abcdefghijklmnopqrstuvwxy")",
                           "12", "null"})
    expectError("connect", body, userNameError);
  EXPECT_EQ(live.session.load(), 2u) << "a refused name starts nothing";

  expectOk("disconnect", "{}", nullptr);
  EXPECT_EQ(live.session.load(), 3u);
}

TEST_F(LiveCommands, ConcurrentConnectsGetDistinctSessions) {
  constexpr int callers = 8;
  std::vector<std::uint64_t> sessions(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      auto r = table.dispatch("connect", json::value("streamer"));
      sessions[i] = r && r->is_uint64() ? r->get_uint64() : 0;
    });
  for (auto& t : threads) t.join();
  std::ranges::sort(sessions);
  for (int i = 0; i < callers; ++i) EXPECT_EQ(sessions[i], static_cast<std::uint64_t>(i + 1));
  EXPECT_EQ(live.session.load(), static_cast<std::uint64_t>(callers));
}

TEST(UserName, TrimmedAtStrippedAndLimited) {
  std::pair<json::value, std::optional<std::string>> const cases[] = {
      {"  @@streamer_01 ", "streamer_01"},
      {"\xC2\xA0@dj.mara\xE3\x80\x80", "dj.mara"},  // no-break space, ideographic space
      {"\t\n@ab\r", "ab"},
      {"ab", "ab"},
      {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},  // 24
      {"abcdefghijklmnopqrstuvwxy", std::nullopt},               // 25
      {"a", std::nullopt},
      {"@a", std::nullopt},
      {"@@@", std::nullopt},
      {"", std::nullopt},
      {"ab cd", std::nullopt},
      {"a@b", std::nullopt},
      {"https://www.tiktok.com/@x", std::nullopt},
      {"ștefan", std::nullopt},
      {"ab-c", std::nullopt},
      {12, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (auto const& [arg, expected] : cases) EXPECT_EQ(tiktokUserName(arg), expected) << util::toJson(arg);
}

TEST_F(LiveCommands, ReconnectOnlyForTheCurrentSession) {
  expectError("reconnect", "0", "session");  // no session yet
  expectOk("connect", R"("streamer")", 1);
  for (std::string body : {"2", "0", R"("1")", "1.0", "-1", "null", "[1]"}) expectError("reconnect", body, "session");
  EXPECT_EQ(live.reconnectRequest.load(), 0u);
  expectOk("reconnect", "1", nullptr);
  EXPECT_EQ(live.reconnectRequest.load(), 1u);
  expectOk("disconnect", "null", nullptr);
  expectError("reconnect", "1", "session");
  expectOk("reconnect", "2", nullptr);
  EXPECT_EQ(live.reconnectRequest.load(), 2u);
}

}  // namespace
}  // namespace peldra::live
