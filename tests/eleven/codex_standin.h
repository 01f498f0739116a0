// The stand-in `codex` app-server (codex_standin.py) as the tests meet it: a
// `codex` executable in <dir>/bin put first on PATH, the scenario file it
// reads at every request, and the log of every line it received.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "test_support.h"
#include "tls_fixture.h"
#include "util/fields.h"
#include "util/util.h"

namespace peldra::test {

inline bool processGone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

class CodexStandIn {
 public:
  explicit CodexStandIn(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "bin");
    executable = dir_ / "bin" / "codex";
    writeFile(executable,
                            "#!/bin/sh\nexec /usr/bin/python3 " + std::string(PELDRA_CODEX_STANDIN) + " \"$@\"\n");
    ::chmod(executable.c_str(), 0755);
    char const* path = std::getenv("PATH");
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    scenarioEnv_.emplace("PELDRA_CODEX_SCENARIO", (dir_ / "scenario.json").string());
    logEnv_.emplace("PELDRA_CODEX_LOG", (dir_ / "log.jsonl").string());
    scenario({});
  }

  // What the stand-in answers from its next request on (keys: codex_standin.py).
  void scenario(json::object const& s) const { writeFile(dir_ / "scenario.json", util::toJson(s)); }

  // Everything the stand-in noted, in order (every run of it in this folder).
  [[nodiscard]] std::vector<json::object> log() const {
    std::vector<json::object> out;
    std::string const text = readFile(dir_ / "log.jsonl");
    // A line still being written (no line feed yet) is left for the next look.
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      auto v = util::parseJson(std::string_view(text).substr(at, nl - at));
      EXPECT_TRUE(v && v->is_object()) << text.substr(at, nl - at);
      if (v && v->is_object()) out.push_back(v->get_object());
    }
    return out;
  }
  // The start notes of its runs, first run first.
  [[nodiscard]] std::vector<json::object> starts() const {
    std::vector<json::object> out;
    for (auto const& e : log())
      if (auto const* s = util::objectField(e, "start")) out.push_back(*s);
    return out;
  }
  // The process id of its latest run.
  [[nodiscard]] int pid() const {
    auto all = starts();
    if (all.empty()) {
      ADD_FAILURE() << "the stand-in never started";
      return -1;
    }
    return static_cast<int>(all.back().at("pid").to_number<std::int64_t>());
  }

  std::filesystem::path executable;

 private:
  std::filesystem::path dir_;
  std::optional<ScopedEnv> path_, scenarioEnv_, logEnv_;
};

}  // namespace peldra::test
