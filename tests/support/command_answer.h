// A command run through a module's command table, its answer as a value to
// compare: the reply, or the failure text as a JSON string beside `failed`.
#pragma once

#include <ostream>
#include <string_view>

#include <boost/json/value.hpp>

#include "util/util.h"

namespace peldra::test {

struct CommandAnswer {
  bool failed = false;
  boost::json::value value;
  bool operator==(CommandAnswer const&) const = default;
};

template <class Table>
CommandAnswer runCommand(Table const& table, std::string_view name, boost::json::value const& arg) {
  auto r = table.dispatch(name, arg);
  if (!r) return {true, boost::json::value(r.error())};
  return {false, *r};
}

inline std::ostream& operator<<(std::ostream& os, CommandAnswer const& a) {
  return os << (a.failed ? "failure " : "reply ") << util::toJson(a.value);
}

}  // namespace peldra::test
