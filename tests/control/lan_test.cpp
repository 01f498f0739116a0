// The remote deck on a private network: the server side runs in a network
// namespace whose only address sits on a veth pair, so the address probe has
// something real to find and the phone side reaches it across the pair.
// Needs root and `ip netns`; skipped otherwise.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/platform.h"
#include "support.h"

namespace peldra::control {
namespace {

using namespace std::chrono_literals;

std::string run(std::string const& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A /24 of the form "<first>.<a>.<b>" that no interface here uses yet.
std::string freePrefix(std::string_view first, int lowA, int highA) {
  std::string const inUse = run("ip -4 -o addr show 2>/dev/null");
  std::random_device rd;
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string prefix = std::string(first) + "." + std::to_string(lowA + static_cast<int>(rd() % (highA - lowA + 1))) +
                         "." + std::to_string(1 + rd() % 250);
    if (inUse.find("inet " + prefix + ".") == std::string::npos) return prefix;
  }
  return {};
}

class Namespace {
 public:
  Namespace(std::string prefix) : prefix_(std::move(prefix)) {
    static std::atomic<int> serial{0};
    name_ = "pd" + std::to_string(::getpid() % 100000) + "x" + std::to_string(serial++);
    script_ = (peldra::test::sourceDir() / "tests/control/lan-netns.sh").string();
    up_ = !prefix_.empty() &&
          std::system((script_ + " up " + name_ + " " + prefix_ + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~Namespace() {
    if (up_) (void)std::system((script_ + " down " + name_ + " >/dev/null 2>&1").c_str());
  }
  [[nodiscard]] bool up() const { return up_; }
  [[nodiscard]] std::string const& name() const { return name_; }
  [[nodiscard]] std::string inside() const { return prefix_ + ".2"; }

 private:
  std::string prefix_, name_, script_;
  bool up_ = false;
};

// The deck host inside a namespace, read line by line.
class Host {
 public:
  explicit Host(Namespace const& ns) {
    auto child = platform::spawnPiped({"ip", "netns", "exec", ns.name(), PELDRA_DECK_HOST, "--lan"});
    if (child) child_.emplace(std::move(*child));
  }
  ~Host() {
    if (!child_) return;
    say("quit");
    if (!child_->wait(2000)) child_->kill();
  }
  void say(std::string const& line) {
    if (child_) (void)child_->writeLine(line, 5s);
  }
  // The next line that has `key`, within `limit`.
  std::optional<json::value> next(std::string_view key, std::chrono::milliseconds limit = 10s) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (child_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = child_->readLine(left);
      if (!line || !*line) return std::nullopt;
      auto v = util::parseJson(**line);
      if (v && v->is_object() && v->as_object().contains(key)) return v->at(key);
    }
    return std::nullopt;
  }

 private:
  std::optional<platform::ChildProcess> child_;
};

class LanDeck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for ip netns";
    if (std::system("ip netns list >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip netns does not work here";
  }
};

TEST_F(LanDeck, PhoneOnThePrivateNetworkPairsAsLan) {
  Namespace ns(freePrefix("10", 100, 250));
  if (!ns.up()) GTEST_SKIP() << "cannot make a network namespace";
  Host host(ns);
  auto link = host.next("link");
  ASSERT_TRUE(link && link->is_string());
  auto l = test::parseLink(link->as_string());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->address, ns.inside());

  std::string const hostHeader = l->address + ":" + std::to_string(l->port);
  auto page = test::exchange(l->address, l->port, test::rawRequest("GET", "/?lang=ro", {{"Host", hostHeader}}));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200u);
  EXPECT_EQ(page->body, phonePage());
  auto named = test::exchange(l->address, l->port,
                              test::rawRequest("GET", "/", {{"Host", "peldra-pc:" + std::to_string(l->port)}}));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 404u);

  auto status = test::exchange(l->address, l->port,
                               test::rawRequest("POST", "/action",
                                                {{"Host", hostHeader},
                                                 {"Origin", "http://" + hostHeader},
                                                 {"Authorization", "Bearer " + l->key},
                                                 {"Content-Type", "application/json"}},
                                                R"({"action":"status"})"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200u);
  auto accepted = host.next("message");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(util::toJson(*accepted), R"({"acceptedInput":{"action":"paired","route":"lan"}})");

  host.say("stop");
  EXPECT_TRUE(test::waitFor([&] { return !test::canConnect(l->address, l->port); }, 3s));
}

TEST_F(LanDeck, NoPrivateAddressMeansLan) {
  Namespace ns(freePrefix("100", 64, 64));
  if (!ns.up()) GTEST_SKIP() << "cannot make a network namespace";
  Host host(ns);
  auto error = host.next("error");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, json::value(status::LAN));
}

}  // namespace
}  // namespace peldra::control
