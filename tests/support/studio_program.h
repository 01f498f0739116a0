// The real program (peldra-studio from the build folder) in test profile, as
// a child with only the environment a test gives it. Closing goes through the
// scripted desktop's "close" file, as the window's own close does.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"
#include "util/util.h"

namespace peldra::test {

struct TestProfileStudio {
  std::optional<platform::ChildProcess> child;
  std::uint16_t port = 0;
  std::string studioKey;
  std::filesystem::path dataRoot;
  std::filesystem::path shellDir;

  // HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR lie under `dir`, the
  // scripted desktop in dir/shell; `env` adds the test's own entries.
  TestProfileStudio(TempDir const& dir, std::vector<std::string> const& env) {
    shellDir = dir / "shell";
    for (auto sub : {"home", "run", "tmp"}) std::filesystem::create_directories(dir / sub);
    std::vector<std::string> argv = {
        "/usr/bin/env",
        "-i",
        "HOME=" + (dir / "home").string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "TMPDIR=" + (dir / "tmp").string(),
        "PATH=/usr/bin:/bin",
        "PELDRA_TEST_SHELL=" + shellDir.string(),
    };
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back((buildDir() / "peldra-studio").string());
    argv.push_back("--test-profile");
    if (auto c = platform::spawnPiped(argv)) child.emplace(std::move(*c));
  }
  TestProfileStudio(TestProfileStudio const&) = delete;
  TestProfileStudio& operator=(TestProfileStudio const&) = delete;
  ~TestProfileStudio() {
    if (!child) return;
    writeFile(shellDir / "close", "");
    if (!child->wait(10'000)) child->kill();
  }

  // Reads the test-profile line ({"dataRoot", "deck", "overlay", "studio"});
  // the studio address gives the port and the key.
  bool readAddresses() {
    auto read = child->readLine(std::chrono::milliseconds(15'000), 4096);
    if (!read || !*read) return false;
    auto v = util::parseJson(**read);
    if (!v || !v->is_object()) return false;
    auto const& o = v->as_object();
    auto const text = [&](char const* key) {
      auto const* f = o.if_contains(key);
      return f && f->is_string() ? std::string(f->get_string()) : std::string();
    };
    std::string const studio = text("studio");
    dataRoot = text("dataRoot");
    std::string const prefix = "http://127.0.0.1:";
    auto const slash = studio.find('/', prefix.size());
    if (!studio.starts_with(prefix) || slash == std::string::npos) return false;
    auto const p = util::parseUnsigned(studio.substr(prefix.size(), slash - prefix.size()));
    if (!p) return false;
    port = static_cast<std::uint16_t>(*p);
    studioKey = studio.substr(slash + 1, 36);
    return true;
  }
};

}  // namespace peldra::test
