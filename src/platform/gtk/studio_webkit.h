// How the studio window sets up WebKitGTK beyond its defaults. Shared by the
// window and by the tests that check, in a real WebKit view, what these
// settings make possible (playback with bounded memory).
#pragma once

#include <webkit2/webkit2.h>

namespace peldra::platform {

// The web process's memory marks for a window that stays open all evening;
// the caller frees the result.
[[nodiscard]] WebKitMemoryPressureSettings* studioMemoryPressure();

// The studio's page settings beyond WebKit's defaults: drawn without
// compositing. The studio is a flat control panel beside an encoder; composited
// layers on software GL cost it about 240 MB and three to four times the CPU.
void applyStudioSettings(WebKitSettings* settings);

}  // namespace peldra::platform
