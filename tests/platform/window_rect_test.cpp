#include <gtest/gtest.h>

#include "platform/platform.h"

namespace peldra::platform {
namespace {

TEST(StudioWindowRect, SizesAndCentresInTheWorkArea) {
  struct Case {
    Rect area, expected;
  };
  Case const cases[] = {
      {{0, 0, 1920, 1040}, {275, 75, 1370, 890}},     // large: both maxima
      {{0, 0, 800, 600}, {0, 10, 800, 580}},          // narrower than the minimum width
      {{0, 0, 1200, 800}, {20, 24, 1160, 752}},       // between the limits: margins apply
      {{0, 0, 960, 628}, {20, 24, 920, 580}},         // exactly at both minima plus margins
      {{0, 0, 930, 600}, {5, 10, 920, 580}},          // margin would go below the minima
      {{0, 0, 500, 300}, {0, 0, 500, 300}},           // tiny: the whole area
      {{0, 0, 1, 1}, {0, 0, 1, 1}},
      {{100, 50, 1920, 1040}, {375, 125, 1370, 890}}, // work area not at the origin
      {{-1920, 0, 1920, 1040}, {-1645, 75, 1370, 890}},
      {{0, 28, 2560, 1412}, {595, 289, 1370, 890}},   // panel on top
      {{0, 0, 1371, 891}, {20, 24, 1331, 843}},
  };
  for (auto const& [area, expected] : cases) {
    Rect r = studioWindowRect(area);
    SCOPED_TRACE(testing::Message() << area.x << "," << area.y << " " << area.width << "x" << area.height);
    EXPECT_EQ(r.x, expected.x);
    EXPECT_EQ(r.y, expected.y);
    EXPECT_EQ(r.width, expected.width);
    EXPECT_EQ(r.height, expected.height);
  }
}

TEST(WindowMessage, HonouredOnlyFromTheStudioPage) {
  std::string const studio = "http://127.0.0.1:17961/0b8e3f7c-8f63-4c62-9b55-2f0c2f1d6a10/index.html";
  struct Case {
    std::string page, text;
    std::optional<WindowEvent> expected;
  };
  Case const cases[] = {
      {studio, "window:move", WindowEvent::drag},
      {studio, "window:minimize", WindowEvent::minimize},
      {studio, "window:close", WindowEvent::close},
      {studio, "window:maximize", std::nullopt},
      {studio, "Window:close", std::nullopt},
      {studio, "window:close ", std::nullopt},
      {studio, "", std::nullopt},
      {studio + "#x", "window:close", std::nullopt},
      {studio + "?a=1", "window:close", std::nullopt},
      {"http://127.0.0.1:17961/0b8e3f7c-8f63-4c62-9b55-2f0c2f1d6a10/other.html", "window:close", std::nullopt},
      {"http://127.0.0.1:17962/0b8e3f7c-8f63-4c62-9b55-2f0c2f1d6a10/index.html", "window:close", std::nullopt},
      {"HTTP://127.0.0.1:17961/0b8e3f7c-8f63-4c62-9b55-2f0c2f1d6a10/index.html", "window:close", std::nullopt},
      {"", "window:close", std::nullopt},
  };
  for (auto const& [page, text, expected] : cases) {
    SCOPED_TRACE(page + " " + text);
    EXPECT_EQ(windowMessage(page, studio, text), expected);
  }
  // No studio page known yet: nothing is honoured, not even from an empty URL.
  EXPECT_EQ(windowMessage("", "", "window:close"), std::nullopt);
}

}  // namespace
}  // namespace peldra::platform
