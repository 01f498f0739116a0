// Spoken alerts: the ElevenLabs account and its voices, speech for alerts
// (direct or through the Codex app) and the `speech/` route.
#pragma once

namespace peldra::commands {
struct Registry;
}

namespace peldra::eleven {

struct ElevenState {};

void registerModule(commands::Registry const& r, ElevenState& state);

}  // namespace peldra::eleven
