// The external module registered as start-up does, with a scripted desktop.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "commands/table.h"
#include "external/external.h"
#include "test_shell.h"
#include "test_support.h"
#include "util/util.h"

namespace peldra::external {

struct ExternalModule {
  ExternalModule() { registerModule(commands::Registry{context, table, routes}, state); }

  // The command's reply, or its failure text as a JSON string beside `failed`.
  struct Answer {
    bool failed = false;
    json::value value;
  };
  Answer run(std::string_view name, json::value const& arg) const {
    auto r = table.dispatch(name, arg);
    if (!r) return {true, json::value(r.error())};
    return {false, *r};
  }
  Answer runText(std::string_view name, std::string_view argJson) const {
    auto arg = util::parseJson(argJson);
    EXPECT_TRUE(arg) << argJson;
    return run(name, arg ? *arg : json::value(nullptr));
  }

  test::TempDir dir;
  platform::TestShell shell;
  commands::Context context{shell, commands::AppPaths::under(dir / "data", dir / "bin")};
  commands::CommandTable table;
  server::RouterConfig routes;
  ExternalState state;
};

inline std::ostream& operator<<(std::ostream& os, ExternalModule::Answer const& a) {
  return os << (a.failed ? "failure " : "reply ") << util::toJson(a.value);
}

}  // namespace peldra::external
