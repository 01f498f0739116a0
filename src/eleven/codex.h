// The Codex creative bridge: the Codex app's app-server run as a child
// process, spoken to in JSON Lines over its pipes, whose `elevenlabs` MCP
// server lists voices and generates speech for a streamer without an
// ElevenLabs key of their own. Failures are the ELEVEN_* status codes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/net.h"
#include "util/util.h"

namespace peldra::eleven {

struct CodexSettings {
  // The app-server's executable; empty: the `codex` executable found on PATH.
  std::filesystem::path executable;
  // The app-server's working folder and the thread's cwd: the program's own folder.
  std::filesystem::path workingFolder;
  std::chrono::milliseconds connectDeadline{40000};
  std::chrono::milliseconds speechDeadline{15000};
};

// One running app-server and its conversation thread. Calls through one
// bridge are serialised by its own lock; destroying the last handle ends the
// child process.
class CodexBridge;

struct CodexVoice {
  std::string id;    // voice_id
  std::string name;  // "<LANG> · <name>", as listed
};

struct CodexConnection {
  std::shared_ptr<CodexBridge> bridge;
  std::vector<CodexVoice> voices;  // may be empty: the caller answers ELEVEN_VOICE
};

// Starts the app-server, checks the signed-in `elevenlabs` server and its
// tools, and lists the Romanian, then the Russian voices. The error is a
// status code.
// `started` is told of the bridge as soon as its app-server runs, so that a
// close can end a connect still under way (CodexBridge::end).
[[nodiscard]] Result<CodexConnection> connectCodex(
    CodexSettings const& settings, std::function<void(std::shared_ptr<CodexBridge> const&)> const& started = {});

struct CodexSpeech {
  Result<std::string> audio;  // the MP3 bytes, or a status code
  double credits = 0;         // credits spent, reported even when a later step failed
};

// One generation through the bridge, its poll for completion and the download
// of the finished audio with `client` (the voice HTTP client: HTTPS only, no
// redirects, 4 s).
[[nodiscard]] CodexSpeech generateCodexSpeech(CodexBridge& bridge, std::string_view voiceId,
                                              std::string_view text, net::HttpClient const& client);

}  // namespace peldra::eleven
