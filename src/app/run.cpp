#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app.h"
#include "app/startup.h"
#include "platform/thread.h"
#include "update/update.h"
#include "test_shell.h"

namespace peldra::app {
namespace {

// The process ends without unwinding: workers are never joined and may still
// be using what destructors would tear down.
[[noreturn]] void endProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The window thread's host: the desktop, or in a test profile with
// PELDRA_TEST_SHELL a scripted one that needs no display.
Result<std::unique_ptr<platform::Shell>> makeShell(bool testProfile, ShellFactory const& desktopShell) {
  if (testProfile)
    if (char const* folder = std::getenv("PELDRA_TEST_SHELL"); folder && *folder) {
      auto shell = platform::TestShell::fromFolder(folder);
      if (!shell) return std::unexpected(shell.error());
      return std::unique_ptr<platform::Shell>(std::move(*shell));
    }
  return desktopShell();
}

// Apply mode of the updater: it owns the run when the first argument asks for
// it, opens no window and takes no lock; a failure shows its code in the fatal
// dialog. Started from a test-profile run, it uses the test shell like one.
int applyUpdateRun(std::span<char const* const> afterFlag, ShellFactory const& desktopShell) {
  auto applied = update::applyUpdate(afterFlag);
  if (applied) return 0;
  char const* fromTest = std::getenv(std::string(update::applyFromTestProfileVariable).c_str());
  auto shell = makeShell(fromTest && std::string_view(fromTest) == "1", desktopShell);
  if (shell)
    (*shell)->fatalMessage(applied.error());
  else
    std::cerr << "PELDRA: " << applied.error() << '\n';
  return 1;
}

}  // namespace

int run(int argc, char** argv, ShellFactory const& desktopShell) {
  std::span<char const* const> argList(const_cast<char const* const*>(argv) + (argc > 0 ? 1 : 0),
                                       argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  Arguments const args = parseArguments(argList);
  if (args.applyUpdate) return applyUpdateRun(argList.subspan(1), desktopShell);

  // A write to a peer or child that has gone must fail with EPIPE, never end
  // the program in front of an audience; children get the default back.
  platform::ignoreBrokenPipes();
  (void)platform::raiseOpenFileLimit();  // idle connections each hold a descriptor

  // A failed start-up needs somewhere to show its text, even before the
  // window event loop would normally be created.
  std::unique_ptr<platform::Shell> shell;
  bool threadsRunning = false;
  // A test profile's data root lives as long as the run, whichever way it ends.
  std::filesystem::path throwaway;
  auto removeThrowaway = [&throwaway] {
    std::error_code ignored;
    if (!throwaway.empty()) std::filesystem::remove_all(throwaway, ignored);
  };
  auto fatal = [&](std::string_view text) -> int {
    if (!shell)
      if (auto s = makeShell(args.testProfile, desktopShell)) shell = std::move(*s);
    if (shell)
      shell->fatalMessage(text);
    else
      std::cerr << "PELDRA: " << text << '\n';
    removeThrowaway();
    if (threadsRunning) endProcess(1);
    return 1;
  };

  if (!args.testProfile) {
    // A second start in the same session leaves no trace; a lock that cannot
    // be taken for another reason does not stop the program.
    if (platform::acquireInstanceLock(instanceLockName) == platform::InstanceLock::alreadyRunning) return 0;
  }

  auto root = dataRootFor(args.testProfile);
  if (!root) return fatal(root.error());
  if (args.testProfile) throwaway = *root;
  AppPaths paths = AppPaths::under(*root, platform::executableDir());
  if (auto r = createDataFolders(paths); !r) return fatal(r.error());

  if (!args.testProfile && studioJsonMissing(paths))
    if (auto r = migrateLegacy(paths.dataRoot.parent_path() / legacyFolderName, paths); !r) return fatal(r.error());

  auto overlayToken = loadOverlayToken(paths);
  if (!overlayToken) return fatal(overlayToken.error());

  auto listener = listenOnFirstFreePort(std::string(loopback), firstPort, portCount);
  if (!listener) return fatal(listener.error());
  std::uint16_t const port = listener->port();
  std::string const baseUrl = "http://" + std::string(loopback) + ":" + std::to_string(port);
  std::string const studioKey = util::newUuidString();

  if (!shell) {
    auto s = makeShell(args.testProfile, desktopShell);
    if (!s) {
      std::cerr << "PELDRA: " << s.error() << '\n';
      return 1;
    }
    shell = std::move(*s);
  }
  threadsRunning = true;

  auto tiktok = net::HttpClient::create(net::tiktokClientOptions());
  if (!tiktok) return fatal(tiktok.error());
  auto state = std::make_shared<AppState>(*shell, std::move(paths));
  commands::Context& context = state->context;
  context.tiktokHttp.emplace(std::move(*tiktok));
  context.testProfile = args.testProfile;
  context.port = port;
  context.baseUrl = baseUrl;
  context.studioKey = studioKey;
  context.overlayToken = std::move(*overlayToken);
  context.deckKey = util::newUuidString();

  if (auto r = writeStreamdeckJson(context); !r) return fatal(r.error());
  loadCatalog(*state);

  auto server = server::HttpServer::start(std::move(*listener), server::makeRouter(routerConfigFor(state)));
  if (!server) return fatal(server.error());
  if (args.testProfile) {
    std::cout << testProfileLine(context) << std::endl;  // endl: the reader waits for this line
  }

  auto const inspector = args.testProfile ? parseInspectorPort(std::getenv("PELDRA_TEST_PORT")) : std::nullopt;
  auto code = shell->runWindow(windowSpecFor(context, inspector));
  if (!code) return fatal(code.error());
  removeThrowaway();
  endProcess(*code);
}

}  // namespace peldra::app
