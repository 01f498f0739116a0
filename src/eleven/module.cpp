// The voice module's commands (elevenConnect, elevenClose, elevenStatus,
// elevenSpeak) and its speech/ route.

#include "commands/table.h"
#include "eleven/eleven.h"

namespace peldra::eleven {

void registerModule(commands::Registry const& r, ElevenState& state) {
  if (state.settings.programFolder.empty()) state.settings.programFolder = r.context.paths.executableDir;
  r.commands.add("elevenConnect", [&state](json::value const& arg) { return elevenConnect(state, arg); });
  r.commands.add("elevenClose", [&state](json::value const&) -> Result<json::value> { return elevenClose(state); });
  r.commands.add("elevenStatus", [&state](json::value const&) -> Result<json::value> { return elevenStatus(state); });
  r.commands.add("elevenSpeak", [&state](json::value const& arg) { return elevenSpeak(state, arg); });
  r.routes.speech = [&state](server::Exchange& ex, server::Role role, std::string_view id) {
    serveSpeech(state, ex, role, id);
  };
}

}  // namespace peldra::eleven
