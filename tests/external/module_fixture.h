// The external module registered as start-up does, with a scripted desktop.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "command_answer.h"
#include "commands/table.h"
#include "external/external.h"
#include "test_shell.h"
#include "test_support.h"
#include "util/util.h"

namespace peldra::external {

struct ExternalModule {
  ExternalModule() { registerModule(commands::Registry{context, table, routes}, state); }

  // The command's reply, or its failure text as a JSON string beside `failed`.
  using Answer = peldra::test::CommandAnswer;
  Answer run(std::string_view name, json::value const& arg) const { return peldra::test::runCommand(table, name, arg); }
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

}  // namespace peldra::external
