#include "eleven/codex.h"

#include "util/status.h"

namespace peldra::eleven {

class CodexBridge {};

Result<CodexConnection> connectCodex(CodexSettings const& /*settings*/) {
  return std::unexpected(Error(status::ELEVEN_CODEX));
}

CodexSpeech generateCodexSpeech(CodexBridge& /*bridge*/, std::string_view /*voiceId*/, std::string_view /*text*/,
                                net::HttpClient const& /*client*/) {
  return {std::unexpected(Error(status::ELEVEN_CODEX)), 0};
}

}  // namespace peldra::eleven
