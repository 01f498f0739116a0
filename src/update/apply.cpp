#include <chrono>
#include <cstdlib>
#include <limits>

#include "platform/files.h"
#include "platform/platform.h"
#include "update/source.h"
#include "update/update.h"

namespace peldra::update {

namespace {

// How long the apply run waits for the program it replaces to end.
constexpr std::chrono::milliseconds oldProcessWait{30000};

std::unexpected<Error> fail(status::Code code) { return std::unexpected(Error(code)); }

// Decimal, an optional leading '+', fitting 32 bits.
std::optional<int> parsePid(std::string_view text) {
  auto n = util::parseUnsigned(text);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<int>(static_cast<std::uint32_t>(*n));
}

bool startedFromTestProfile() {
  char const* v = std::getenv(std::string(applyFromTestProfileVariable).c_str());
  return v && std::string_view(v) == "1";
}

}  // namespace

Result<void> applyUpdate(std::span<char const* const> args) {
  if (args.size() != 2) return fail(status::UPDATE_INVALID);
  auto const id = util::parseUuid(args[0]);
  auto const pid = parsePid(args[1]);
  if (!id || !pid) return fail(status::UPDATE_INVALID);

  auto parent = updatesFolder();
  if (!parent) return std::unexpected(parent.error());
  std::filesystem::path const folder = *parent / id->str();
  auto latestFile = platform::openFile(folder / "latest.json", platform::OpenFor::read);
  if (!latestFile) return fail(status::UPDATE_FAILED);
  auto latest = latestFile->readAll(maxLatestBytes);
  if (!latest) return fail(status::UPDATE_INVALID);
  auto verified = verifyLatest(*latest, updateKey(startedFromTestProfile()));
  if (!verified) return std::unexpected(verified.error());
  if (!verified->newer) return fail(status::UPDATE_STALE);
  Manifest const& m = verified->manifest;

  if (*pid != 0 && *pid != platform::currentProcessId()) {
    auto waited = platform::waitForProcessEnd(*pid, oldProcessWait);
    if (!waited || *waited == platform::ProcessWait::timedOut) return fail(status::UPDATE_FAILED);
  }

  // From here until the start, nobody may write the installer: what is
  // checked now is what runs.
  std::filesystem::path const installerPath = folder / m.file;
  auto installer = platform::openFileDenyingWriters(installerPath);
  if (!installer) return fail(status::UPDATE_INVALID);
  auto checked = copyAndHash(
      [&](std::span<char> b) -> Result<std::size_t> {
        auto n = installer->read(b);
        if (!n) return fail(status::UPDATE_INVALID);
        return *n;
      },
      [](std::string_view) -> Result<void> { return {}; },  // only hashed this time
      m);
  if (!checked) return std::unexpected(checked.error());
  if (auto started = platform::startProgramFile(*installer, installerPath); !started)
    return fail(status::UPDATE_FAILED);
  return {};
}

}  // namespace peldra::update
