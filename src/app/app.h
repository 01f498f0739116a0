// The program's entry sequence.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace peldra::app {

// Makes the window thread's host of a normal run (the program passes
// platform::makeDesktopShell, which only the program links).
using ShellFactory = std::function<platform::Result<std::unique_ptr<platform::Shell>>()>;

// Start-up in its fixed order, then the studio window's event loop.
// Returns the process exit code.
int run(int argc, char** argv, ShellFactory const& desktopShell);

}  // namespace peldra::app
