// The `twitch` command as start-up registers it, and its relay's values on
// the studio stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/table.h"
#include "relay/relay.h"
#include "server/subscription.h"
#include "util/status.h"
#include "test_shell.h"
#include "test_support.h"
#include "twitch_standin.h"

namespace peldra::relay {
namespace {

using namespace std::chrono_literals;

class TwitchCommand : public ::testing::Test {
 protected:
  void register_() { registerModule(commands::Registry{context, table, routes}, relay); }

  Result<json::value> run(std::string const& body) { return table.dispatch("twitch", *util::parseJson(body)); }

  peldra::test::TempDir dir;
  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  RelayState relay;
  commands::CommandTable table;
  server::RouterConfig routes;
};

TEST_F(TwitchCommand, ChecksTheChannelAndCountsEpochs) {
  std::mutex m;
  std::vector<std::pair<std::string, std::uint64_t>> started;
  relay.start = [&](std::string const& channel, std::uint64_t epoch) -> Result<void> {
    std::lock_guard lock(m);
    started.emplace_back(channel, epoch);
    if (channel == "nothread") return std::unexpected(Error("Resource temporarily unavailable"));
    return {};
  };
  register_();

  struct Case {
    std::string body;
    Result<json::value> expected;
  };
  Case const cases[] = {
      {R"("@PeLdra ")", json::value(1)},
      {R"("")", json::value(2)},
      {R"("peldra-tv")", std::unexpected(Error(status::TWITCH_CHANNEL))},
      {R"("abcdefghijklmnopqrstuvwxyz")", std::unexpected(Error(status::TWITCH_CHANNEL))},
      {R"("@")", std::unexpected(Error(status::TWITCH_CHANNEL))},
      {"null", std::unexpected(Error(status::TWITCH_CHANNEL))},
      {"5", std::unexpected(Error(status::TWITCH_CHANNEL))},
      {R"(["peldra"])", std::unexpected(Error(status::TWITCH_CHANNEL))},
      {R"("abcdefghijklmnopqrstuvwxy")", json::value(3)},
      {R"("nothread")", std::unexpected(Error("Resource temporarily unavailable"))},
  };
  for (auto const& c : cases) EXPECT_EQ(run(c.body), c.expected) << c.body;
  EXPECT_EQ(relay.epoch.load(), 4u);
  std::lock_guard lock(m);
  EXPECT_EQ(started, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"peldra", 1}, {"abcdefghijklmnopqrstuvwxy", 3}, {"nothread", 4}}));
}

std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// The real relay thread: its values reach the studio hub, and an empty
// channel stops it.
TEST_F(TwitchCommand, RelayValuesReachTheStudioStream) {
  std::promise<bool> left;
  test::TwitchStandIn twitch([&](test::Chat& c) {
    if (!c.greet() || !c.join("peldra")) return;
    left.set_value(c.untilClosed());
  });
  register_();
  auto stream = context.studioHub.subscribe();
  ASSERT_TRUE(stream);

  ASSERT_EQ(run(R"("Peldra")"), json::value(1));
  // Up to 20 s for the first frame.
  std::vector<server::Frame> frames;
  for (auto const end = std::chrono::steady_clock::now() + 20s; frames.empty() && std::chrono::steady_clock::now() < end;) {
    frames = stream->takeAll();
    if (frames.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(*frames[0], "data: {\"twitch\":{\"epoch\":1,\"state\":\"chat\"}}\n\n");
  EXPECT_EQ(std::ranges::count(threadNames(), "public-twitch"), 1);

  ASSERT_EQ(run(R"("")"), json::value(2));
  auto done = left.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get()) << "the stopped relay leaves with a Close frame";
}

}  // namespace
}  // namespace peldra::relay
