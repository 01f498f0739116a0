// The real program, started the way tests and users start it. Uses the
// program's fixed port range; runs under a CTest resource lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "app/startup.h"
#include "fixed_ports.h"
#include "studio_client.h"
#include "test_support.h"

extern char** environ;

namespace peldra::app {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// A child process of the program binary with its own environment, its
// standard output and error in pipes.
class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::string> env) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::string const exe = (test::buildDir() / "peldra-studio").string();
    args.insert(args.begin(), exe);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Program(Program const&) = delete;
  Program& operator=(Program const&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // The next line of standard output; nullopt on time-out or end of output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
        std::string line = outBuf_.substr(0, nl);
        outBuf_.erase(0, nl + 1);
        return line;
      }
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      outBuf_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The exit code; nullopt when it has not ended in time or died by a signal.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    int status = 0;
    bool const ended = test::waitFor(
        [&] {
          pid_t r = ::waitpid(pid_, &status, WNOHANG);
          return r == pid_;
        },
        timeout);
    if (!ended) return std::nullopt;
    exited_ = true;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  [[nodiscard]] bool running() {
    if (exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return false;
    }
    return true;
  }

  // Everything left on both outputs (after the exit).
  std::string restOfOutput() { return outBuf_ + drain(out_); }
  std::string errorOutput() { return drain(err_); }

 private:
  static std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string outBuf_;
};

// The environment of a child: only what is named, in folders of the test.
std::vector<std::string> environment(TempDir const& dir, std::vector<std::string> extra) {
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "tmp");
  std::vector<std::string> env = {
      "HOME=" + (dir / "home").string(),
      "XDG_CONFIG_HOME=" + (dir / "config").string(),
      "XDG_DATA_HOME=" + (dir / "data").string(),
      "XDG_RUNTIME_DIR=" + (dir / "run").string(),
      "TMPDIR=" + (dir / "tmp").string(),
      "PATH=/usr/bin:/bin",
  };
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool programBuilt() { return fs::exists(test::buildDir() / "peldra-studio"); }

struct Addresses {
  std::uint16_t port = 0;
  std::string baseUrl, studioKey, overlayToken, deckKey;
  fs::path dataRoot;
};

// Checks the shape of the test-profile line and takes it apart.
std::optional<Addresses> parseLine(std::string const& line) {
  auto v = util::parseJson(line);
  if (!v || !v->is_object() || v->as_object().size() != 4) return std::nullopt;
  auto const& o = v->as_object();
  for (auto key : {"dataRoot", "deck", "overlay", "studio"})
    if (!o.contains(key) || !o.at(key).is_string()) return std::nullopt;
  Addresses a;
  a.dataRoot = std::string(o.at("dataRoot").as_string());
  std::string const studio(o.at("studio").as_string());
  std::string const prefix = "http://127.0.0.1:";
  if (!studio.starts_with(prefix)) return std::nullopt;
  auto const slash = studio.find('/', prefix.size());
  auto const port = util::parseUnsigned(studio.substr(prefix.size(), slash - prefix.size()));
  if (!port) return std::nullopt;
  a.port = static_cast<std::uint16_t>(*port);
  a.baseUrl = studio.substr(0, slash);
  a.studioKey = studio.substr(slash + 1, 36);
  if (studio != a.baseUrl + "/" + a.studioKey + "/index.html") return std::nullopt;
  std::string const overlay(o.at("overlay").as_string()), deck(o.at("deck").as_string());
  a.overlayToken = overlay.substr(a.baseUrl.size() + 1, 36);
  a.deckKey = deck.substr(a.baseUrl.size() + 1, 36);
  if (overlay != a.baseUrl + "/" + a.overlayToken + "/" || deck != a.baseUrl + "/" + a.deckKey + "/deck")
    return std::nullopt;
  return a;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programBuilt()) GTEST_SKIP() << "peldra-studio is not built in " << test::buildDir();
  }
  TempDir dir;
};

TEST_F(ProgramTest, TestProfileServesCommandsAndEndsCleanly) {
  fs::path const shellDir = dir / "shell";
  Program p({"--test-profile"}, environment(dir, {"PELDRA_TEST_SHELL=" + shellDir.string(), "PELDRA_TEST_PORT=+9333"}));
  ASSERT_TRUE(p.started());
  auto line = p.readLine();
  ASSERT_TRUE(line) << p.errorOutput();
  auto a = parseLine(*line);
  ASSERT_TRUE(a) << *line;

  EXPECT_GE(a->port, firstPort);
  EXPECT_LT(a->port, firstPort + portCount);
  for (auto const& key : {a->studioKey, a->overlayToken, a->deckKey}) EXPECT_TRUE(util::isHyphenatedUuid(key)) << key;
  EXPECT_EQ(a->dataRoot.parent_path(), dir / "tmp");
  EXPECT_TRUE(a->dataRoot.filename().string().starts_with("peldra-"));
  for (auto sub : {"media", "gifts", "WebView"}) EXPECT_TRUE(fs::is_directory(a->dataRoot / sub)) << sub;
  EXPECT_EQ(readFile(a->dataRoot / "studio.json"), R"({"token":")" + a->overlayToken + R"("})");
  EXPECT_EQ(readFile(a->dataRoot / "streamdeck.json"), R"({"url":")" + a->baseUrl + "/" + a->deckKey + R"(/deck"})");
  EXPECT_FALSE(fs::exists(dir / "config")) << "a test profile leaves the user's data alone";

  auto init = test::postCommand(a->port, a->studioKey, "init", "{}");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->status, 200);
  EXPECT_EQ(util::parseJson(init->body), (json::value{{"base", a->baseUrl + "/" + a->overlayToken + "/"}, {"config", nullptr}}));

  // Without the page's own origin a command is not reachable.
  auto foreign = test::postCommand(a->port, a->studioKey, "init", "{}", "http://evil.example");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 404);

  auto copy = test::postCommand(a->port, a->studioKey, "copy", R"("alerts")");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->body, "true");
  EXPECT_EQ(readFile(shellDir / "clipboard.txt"), a->baseUrl + "/" + a->overlayToken + "/overlay.html?view=alerts\n");

  auto index = test::getPath(a->port, "/" + a->studioKey + "/index.html");
  ASSERT_TRUE(index);
  if (fs::exists(test::buildDir() / "ui" / "index.html")) {
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->header("Content-Type"), "text/html; charset=utf-8");
  } else {
    EXPECT_EQ(index->status, 404) << "no ui/ folder in this build";
  }

  ASSERT_TRUE(test::waitFor([&] { return fs::exists(shellDir / "window.json"); }));
  EXPECT_EQ(util::readJsonOrNull(shellDir / "window.json"),
            (json::value{{"title", "PELDRA Studio"},
                         {"url", a->baseUrl + "/" + a->studioKey + "/index.html"},
                         {"browserDataDir", (a->dataRoot / "WebView").string()},
                         {"developerExtras", true},
                         {"inspectorPort", 9333},
                         {"muted", true}}));

  writeFile(shellDir / "close", "");
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_EQ(p.restOfOutput(), "") << "one line only";
  EXPECT_FALSE(fs::exists(a->dataRoot)) << "a test profile's data root goes with it";
}

TEST_F(ProgramTest, InspectorPortOutsideTheRangeIsIgnored) {
  fs::path const shellDir = dir / "shell";
  Program p({"--test-profile"}, environment(dir, {"PELDRA_TEST_SHELL=" + shellDir.string(), "PELDRA_TEST_PORT=1024"}));
  ASSERT_TRUE(p.readLine()) << p.errorOutput();
  ASSERT_TRUE(test::waitFor([&] { return fs::exists(shellDir / "window.json"); }));
  auto const w = util::readJsonOrNull(shellDir / "window.json");
  EXPECT_EQ(w.at("inspectorPort"), json::value(nullptr));
  EXPECT_EQ(w.at("muted"), json::value(false));
  writeFile(shellDir / "close", "");
  EXPECT_EQ(p.waitExit(), 0);
}

TEST_F(ProgramTest, SecondNormalStartExitsSilently) {
  // The first instance: this process holds the session's lock as the
  // program does (a normal start needs a display for its window).
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  fs::create_directories(dir / "run");
  ASSERT_EQ(platform::acquireInstanceLock(instanceLockName), platform::InstanceLock::acquired);

  Program second({}, environment(dir, {"DISPLAY=:9999"}));
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.restOfOutput(), "");
  EXPECT_EQ(second.errorOutput(), "");
  EXPECT_FALSE(fs::exists(dir / "config")) << "no file is touched";

  // A test profile runs beside it.
  fs::path const shellDir = dir / "shell";
  Program beside({"--test-profile"}, environment(dir, {"PELDRA_TEST_SHELL=" + shellDir.string()}));
  auto line = beside.readLine();
  ASSERT_TRUE(line) << beside.errorOutput();
  EXPECT_TRUE(parseLine(*line));
  writeFile(shellDir / "close", "");
  EXPECT_EQ(beside.waitExit(), 0);
}

TEST_F(ProgramTest, SecondStartBesideARealFirstInstance) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for a normal start's window";
  std::vector<std::string> extra = {std::string("DISPLAY=") + std::getenv("DISPLAY")};
  if (char const* auth = std::getenv("XAUTHORITY")) extra.push_back(std::string("XAUTHORITY=") + auth);
  std::vector<std::string> env = environment(dir, extra);
  Program first({}, env);
  ASSERT_TRUE(test::waitFor([&] { return fs::exists(dir / "config" / "PELDRA Studio" / "streamdeck.json") || !first.running(); },
                            std::chrono::seconds(15)));
  if (!first.running()) GTEST_SKIP() << "the desktop shell could not start: " << first.errorOutput();

  Program second({}, env);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.restOfOutput(), "");
  EXPECT_EQ(second.errorOutput(), "");
  EXPECT_TRUE(first.running());
}

TEST_F(ProgramTest, ApplyUpdateRunOpensNothing) {
  // No such update on disk: the run ends with its code shown, and nothing else.
  fs::path const shellDir = dir / "shell";
  Program p({"--apply-update", "3b241101-e2bb-4255-8caf-4136c566a962", "1"},
            environment(dir, {"PELDRA_APPLY_FROM_TEST_PROFILE=1", "PELDRA_TEST_SHELL=" + shellDir.string()}));
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_EQ(readFile(shellDir / "fatal.txt"), "UPDATE_FAILED\n");
  EXPECT_FALSE(fs::exists(shellDir / "window.json"));
  EXPECT_FALSE(fs::exists(dir / "config"));
  EXPECT_FALSE(fs::exists(dir / "run" / "PELDRA.Native.02.lock")) << "not even the instance lock";
}

TEST_F(ProgramTest, NoFreePortShowsLocalPort) {
  test::HeldPorts held(firstPort, portCount);
  if (held.busy()) GTEST_SKIP() << "port " << *held.busy() << " is in use by another program";
  fs::path const shellDir = dir / "shell";
  Program p({"--test-profile"}, environment(dir, {"PELDRA_TEST_SHELL=" + shellDir.string()}));
  auto code = p.waitExit();
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_EQ(readFile(shellDir / "fatal.txt"), "Local port\n");
  EXPECT_EQ(p.restOfOutput(), "");
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "nor after a failed start";
}

}  // namespace
}  // namespace peldra::app
