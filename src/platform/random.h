// The system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

namespace peldra::platform {

// Fills `out`; ends the process when the source cannot give bytes, since keys
// and ids must never be guessable.
void systemRandomBytes(std::span<std::uint8_t> out);

}  // namespace peldra::platform
