// Signed updates: the check of a signed manifest, the download into a fresh
// update folder, and the apply run that starts a verified installer.
#pragma once

namespace peldra::commands {
struct Registry;
}

namespace peldra::update {

struct UpdateState {};

void registerModule(commands::Registry const& r, UpdateState& state);

}  // namespace peldra::update
