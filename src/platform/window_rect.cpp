#include <algorithm>

#include "platform/platform.h"

namespace peldra::platform {

namespace {
// The studio page is laid out for this range; margins leave room for a panel
// and the desktop's edges.
constexpr int kMinWidth = 920, kMaxWidth = 1370, kWidthMargin = 40;
constexpr int kMinHeight = 580, kMaxHeight = 890, kHeightMargin = 48;
}  // namespace

Rect studioWindowRect(Rect workArea) {
  Rect r;
  r.width = std::min(std::clamp(workArea.width - kWidthMargin, kMinWidth, kMaxWidth), workArea.width);
  r.height = std::min(std::clamp(workArea.height - kHeightMargin, kMinHeight, kMaxHeight), workArea.height);
  r.x = workArea.x + (workArea.width - r.width) / 2;
  r.y = workArea.y + (workArea.height - r.height) / 2;
  return r;
}

}  // namespace peldra::platform
