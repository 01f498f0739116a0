// Video cuts run in the peldra-cut helper, one child process per cut.

#include <cstdio>
#include <filesystem>

#include "platform/platform.h"

namespace peldra::platform {

namespace {

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

}  // namespace

Result<void> cutVideo(fs::path const& cutter, fs::path const& in, fs::path const& out, double start, double end,
                      std::chrono::milliseconds limit) {
  auto fail = [&out](std::string why) -> Result<void> {
    std::error_code ec;
    fs::remove(out, ec);
    return std::unexpected(std::move(why));
  };
  auto child = spawnPiped({cutter.string(), in.string(), out.string(), seconds(start), seconds(end)});
  if (!child) return fail(child.error());
  child->closeStdin();
  auto const deadline = std::chrono::steady_clock::now() + limit;
  // It says nothing on its standard output: the read ends when it does.
  if (auto output = child->readAll(limit); !output) {
    child->kill();
    return fail(output.error());
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto code = child->wait(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
  if (!code) {
    child->kill();
    return fail(std::string(ChildProcess::timedOut));
  }
  if (*code != 0) return fail("cutter exit " + std::to_string(*code));
  return {};
}

}  // namespace peldra::platform
