#include "platform/gtk/studio_webkit.h"

namespace peldra::platform {

// Past these marks the web process drops its caches and collects garbage (a
// conservative pass at half the limit, a thorough one at three quarters)
// instead of growing through the evening.
WebKitMemoryPressureSettings* studioMemoryPressure() {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, 320);  // MB
  // Strict first: the conservative mark must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(s, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(s, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(s, 10);
  return s;
}

void applyStudioSettings(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace peldra::platform
