// checkUpdate and installUpdate against an HTTPS stand-in of the update host
// on loopback, and from a file picked in the dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>

#include "net/net.h"
#include "platform/platform.h"
#include "signer.h"
#include "test_shell.h"
#include "tls_fixture.h"
#include "update/update.h"
#include "update/verify.h"
#include "util/status.h"

namespace peldra::update {
namespace {

using namespace std::chrono_literals;
using peldra::test::readFile;
using peldra::test::ScopedEnv;
using peldra::test::TempDir;
using peldra::test::waitFor;
using peldra::test::writeFile;
using test::manifestFor;
using test::Signer;
using test::text;
namespace fs = std::filesystem;

constexpr char const* host = "updates.peldra.test";
std::string const source = std::string("https://") + host + "/stable/latest.json";
std::string const installerBody = "#!/bin/sh\necho 'PELDRA 0.6.0'\n";

class UpdateInstall : public ::testing::Test {
 protected:
  UpdateInstall() {
    ca.writeCertFile(dir / "ca.pem");
    server.emplace(peldra::test::ServerOptions{
        .tls = ca.issue({host}),
        .http = [this](peldra::test::SeenRequest const& r) {
          std::lock_guard lock(m);
          auto it = files.find(r.target);
          if (it == files.end()) return peldra::test::Reply::code(404);
          return it->second;
        },
        .upgrade = {},
        .websocket = {}});
    EXPECT_TRUE(net::setResolveOverrides(server->resolveEntry(host)));
    // The apply run is played by a script that notes its arguments.
    writeFile(dir / "apply.sh", "#!/bin/sh\necho \"$@\" > '" + (dir / "apply-args").string() + "'\n");
    ::chmod((dir / "apply.sh").c_str(), 0755);
    state.program = dir / "apply.sh";
    state.testRun = true;
    state.endApplication = [this] { ++ends; };
  }
  ~UpdateInstall() override { net::setResolveOverrides(std::vector<net::ResolveOverride>{}); }

  void serve(std::string const& path, std::string body, int status = 200) {
    std::lock_guard lock(m);
    files[path] = peldra::test::Reply::code(status, std::move(body));
  }
  // latest.json for this manifest, and the installer beside it.
  void publish(json::object const& manifest, std::string const& installer = installerBody) {
    serve("/stable/latest.json", signer.envelope(text(manifest)));
    serve("/stable/" + std::string(manifest.at("file").as_string()), installer);
  }
  Result<json::value> check(json::value const& arg = json::value(source)) {
    return checkUpdate(shell, state, arg);
  }
  Result<json::value> install(std::string const& id) { return installUpdate(state, json::value(id)); }
  fs::path updateFolder(std::string const& id) const { return dir / "local" / "PELDRA Studio" / "updates" / id; }

  TempDir dir;
  Signer signer;
  peldra::test::TestCa ca;
  ScopedEnv trust{"SSL_CERT_FILE", (dir / "ca.pem").string()};
  ScopedEnv local{"XDG_DATA_HOME", (dir / "local").string()};
  ScopedEnv key{"PELDRA_TEST_UPDATE_KEY", signer.publicKey()};
  std::mutex m;
  std::map<std::string, peldra::test::Reply> files;
  std::optional<peldra::test::TestServer> server;
  platform::TestShell shell;
  UpdateState state;
  std::atomic<int> ends{0};
};

TEST_F(UpdateInstall, CheckThenInstallStartsTheApplyRun) {
  publish(manifestFor(installerBody));
  auto found = check(json::value("  " + source + "\n"));
  ASSERT_TRUE(found) << found.error();
  auto const& o = found->as_object();
  EXPECT_EQ(o.at("available"), true);
  EXPECT_EQ(o.at("current"), "0.5.2");
  EXPECT_EQ(o.at("version"), "0.6.0");
  EXPECT_EQ(o.at("size"), installerBody.size());
  EXPECT_EQ(util::toJson(o.at("notes")), R"({"ro":["Alerte mai rapide"],"ru":["Быстрые оповещения"]})");
  std::string const id(o.at("id").as_string());
  EXPECT_TRUE(util::isHyphenatedUuid(id));

  auto installed = install(id);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, true);
  fs::path const folder = updateFolder(id);
  EXPECT_EQ(readFile(folder / "PELDRA-Setup-0.6.0-x64.exe"), installerBody);
  EXPECT_EQ(readFile(folder / "latest.json"), signer.envelope(text(manifestFor(installerBody))));
  EXPECT_NE(fs::status(folder / "PELDRA-Setup-0.6.0-x64.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "apply-args") && !readFile(dir / "apply-args").empty(); }));
  EXPECT_EQ(readFile(dir / "apply-args"), "--apply-update " + id + " " + std::to_string(platform::currentProcessId()) + "\n");
  EXPECT_TRUE(waitFor([&] { return ends.load() == 1; })) << "the program ends after answering";

  // The update was taken out of the slot.
  EXPECT_EQ(install(id).error(), status::UPDATE_STALE);

  // Every request: GET, our name, no compression, no cache.
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/stable/PELDRA-Setup-0.6.0-x64.exe");
  for (auto const& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "PELDRA-Studio/0.5.2");
    EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  }
}

TEST_F(UpdateInstall, InstallerMustMatchTheManifest) {
  std::string upper = util::hexLower(util::sha256(installerBody));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    char const* what;
    std::string served;
    std::optional<std::string> sha;
  };
  Case const cases[] = {
      {"one byte too long", installerBody + "x", std::nullopt},
      {"far too long", installerBody + std::string(200000, 'x'), std::nullopt},
      {"one byte short", installerBody.substr(1), std::nullopt},
      {"one byte changed", "#" + installerBody.substr(1, installerBody.size() - 2) + "!", std::nullopt},
      {"digest in upper case", installerBody, upper},
  };
  for (auto const& c : cases) {
    json::object m = manifestFor(installerBody);
    if (c.sha) m["sha256"] = *c.sha;
    publish(m, c.served);
    auto found = check();
    ASSERT_TRUE(found) << c.what << ": " << found.error();
    std::string const id(found->at("id").as_string());
    EXPECT_EQ(install(id).error(), status::UPDATE_INVALID) << c.what;
    EXPECT_EQ(install(id).error(), status::UPDATE_STALE) << c.what << ": a failed install used the update up";
  }
  EXPECT_FALSE(fs::exists(dir / "apply-args")) << "nothing unverified is started";
  EXPECT_EQ(ends.load(), 0);
}

TEST_F(UpdateInstall, StaleAndFailedChecks) {
  // A newer update waits in the slot.
  publish(manifestFor(installerBody));
  auto first = check();
  ASSERT_TRUE(first);
  std::string const firstId(first->at("id").as_string());

  // A failed check leaves it there.
  serve("/stable/latest.json", "{}");
  EXPECT_EQ(check().error(), status::UPDATE_INVALID);
  serve("/stable/latest.json", "", 503);
  EXPECT_EQ(check().error(), status::UPDATE_NETWORK);
  {
    std::lock_guard lock(m);
    files["/stable/latest.json"] = peldra::test::Reply::redirect(302, "https://updates.peldra.test/old/latest.json");
  }
  EXPECT_EQ(check().error(), status::UPDATE_NETWORK) << "redirects are not followed";
  serve("/stable/latest.json", std::string(maxLatestBytes + 1, ' '));
  EXPECT_EQ(check().error(), status::UPDATE_INVALID);
  EXPECT_EQ(check(json::value("https://updates.peldra.test/stable/latest.json?x=1")).error(), status::UPDATE_SOURCE);
  EXPECT_EQ(check(json::value(5)).error(), status::UPDATE_SOURCE);
  EXPECT_EQ(installUpdate(state, json::value(5)).error(), status::UPDATE_INVALID);
  EXPECT_EQ(install(util::newUuidString()).error(), status::UPDATE_STALE) << "another id leaves the slot";
  EXPECT_TRUE(install(firstId)) << "the failed checks left the update in the slot";

  // The same version as ours: not offered, and the slot is emptied.
  publish(manifestFor(installerBody));
  auto again = check();
  ASSERT_TRUE(again);
  publish(manifestFor(installerBody, "0.5.2"));
  auto same = check();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->at("available"), false);
  EXPECT_EQ(same->at("version"), "0.5.2");
  EXPECT_EQ(install(std::string(again->at("id").as_string())).error(), status::UPDATE_STALE);
  EXPECT_EQ(install(std::string(same->at("id").as_string())).error(), status::UPDATE_STALE);
}

TEST_F(UpdateInstall, TheSlotMatchesTheIdExactly) {
  publish(manifestFor(installerBody));
  auto found = check();
  ASSERT_TRUE(found);
  std::string const id(found->at("id").as_string());
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string const& other : {upper, "{" + id + "}", id + " ", std::string()})
    EXPECT_EQ(install(other).error(), status::UPDATE_STALE) << other;
  EXPECT_TRUE(install(id));
}

TEST_F(UpdateInstall, FromAFilePickedInTheDialog) {
  fs::path const release = dir / "release";
  fs::create_directories(release);
  writeFile(release / "latest.json", signer.envelope(text(manifestFor(installerBody))));
  writeFile(release / "PELDRA-Setup-0.6.0-x64.exe", installerBody);

  shell.pushOpenAnswer({});  // cancelled
  auto cancelled = check(json::value(" "));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  ASSERT_EQ(shell.openRequests().size(), 1u);
  EXPECT_EQ(shell.openRequests()[0].title, "PELDRA Studio · latest.json");
  EXPECT_EQ(shell.openRequests()[0].filter.name, "PELDRA");
  EXPECT_EQ(shell.openRequests()[0].filter.extensions, std::vector<std::string>{"json"});

  shell.pushOpenAnswer({release / "missing.json"});
  EXPECT_EQ(check(json::value("")).error(), status::UPDATE_FAILED);

  shell.pushOpenAnswer({release / "latest.json"});
  auto found = check(json::value(""));
  ASSERT_TRUE(found) << found.error();
  std::string const id(found->at("id").as_string());
  ASSERT_TRUE(install(id));
  EXPECT_EQ(readFile(updateFolder(id) / "PELDRA-Setup-0.6.0-x64.exe"), installerBody);
  EXPECT_TRUE(server->requests().empty());

  // The installer beside the file went missing before the install.
  shell.pushOpenAnswer({release / "latest.json"});
  auto second = check(json::value(""));
  ASSERT_TRUE(second);
  fs::remove(release / "PELDRA-Setup-0.6.0-x64.exe");
  EXPECT_EQ(install(std::string(second->at("id").as_string())).error(), status::UPDATE_FAILED);
}

TEST_F(UpdateInstall, BuiltInKeyOutsideATestRun) {
  state.testRun = false;
  publish(manifestFor(installerBody));
  EXPECT_EQ(check().error(), status::UPDATE_INVALID) << "PELDRA_TEST_UPDATE_KEY counts only in a test profile";
}

TEST_F(UpdateInstall, NoUsableLocalDataFolder) {
  publish(manifestFor(installerBody));
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  ScopedEnv relativeHome("HOME", "relative/home");
  auto found = check();
  ASSERT_TRUE(found);
  EXPECT_EQ(install(std::string(found->at("id").as_string())).error(), status::UPDATE_FAILED);
}

// The whole road: what installUpdate leaves is what the real program's apply
// run checks and starts. The "apply program" here is a script that may change
// the installer first (between the two checks) and then hands its arguments
// to the real program, with no old process to wait for.
TEST_F(UpdateInstall, TheApplyRunStartsOnlyTheInstallerThatWasCopied) {
  std::string const setup = "#!/bin/sh\necho started > started.txt\n";
  ScopedEnv fromTest("PELDRA_APPLY_FROM_TEST_PROFILE", "1");
  ScopedEnv shellDir("PELDRA_TEST_SHELL", (dir / "shell").string());
  fs::path const program = peldra::test::buildDir() / "peldra-studio";
  struct Case {
    char const* what;
    std::string change;  // shell commands run in the update folder before the apply run
    std::string fatal;
  };
  Case const cases[] = {
      {"as copied", "", ""},
      {"a byte changed", "printf 'echo evil > evil.txt\\n' | dd of=PELDRA-Setup-0.6.0-x64.exe bs=1 seek=10 conv=notrunc 2>/dev/null",
       "UPDATE_INVALID\n"},
      {"replaced by another file", "cp PELDRA-Setup-0.6.0-x64.exe x && printf '#' >> x && mv x PELDRA-Setup-0.6.0-x64.exe",
       "UPDATE_INVALID\n"},
  };
  for (auto const& c : cases) {
    fs::remove(dir / "shell" / "fatal.txt");
    writeFile(dir / "apply.sh", "#!/bin/sh\ncd \"$XDG_DATA_HOME/PELDRA Studio/updates/$2\" || exit 1\n" + c.change +
                                    "\n'" + program.string() + "' \"$1\" \"$2\" 0\necho $? > '" +
                                    (dir / "apply-code").string() + "'\n");
    fs::remove(dir / "apply-code");
    publish(manifestFor(setup), setup);
    auto found = check();
    ASSERT_TRUE(found) << c.what;
    std::string const id(found->at("id").as_string());
    ASSERT_TRUE(install(id)) << c.what;
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "apply-code") && !readFile(dir / "apply-code").empty(); }, 30s))
        << c.what;
    EXPECT_EQ(readFile(dir / "apply-code"), c.fatal.empty() ? "0\n" : "1\n") << c.what;
    if (c.fatal.empty()) {
      EXPECT_TRUE(waitFor([&] { return fs::exists(updateFolder(id) / "started.txt"); })) << c.what;
      EXPECT_FALSE(fs::exists(dir / "shell" / "fatal.txt"));
    } else {
      EXPECT_EQ(readFile(dir / "shell" / "fatal.txt"), c.fatal) << c.what;
      EXPECT_FALSE(fs::exists(updateFolder(id) / "started.txt")) << c.what;
      EXPECT_FALSE(fs::exists(updateFolder(id) / "evil.txt")) << c.what;
    }
  }
}

}  // namespace
}  // namespace peldra::update
