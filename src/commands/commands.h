// The IPC command dispatcher: POST /<studioKey>/<name> with one JSON value.
#pragma once

#include <string_view>

#include "util/util.h"

namespace peldra::app {
struct AppState;
}

namespace peldra::commands {

// Runs the named command on the caller's thread. An unknown name (or one
// whose feature has not landed) answers null.
[[nodiscard]] Result<json::value> dispatch(app::AppState& state, std::string_view name,
                                           json::value const& arg);

}  // namespace peldra::commands
