// The window title's text: the plain name, the ghost's drift rounded to whole units, and the disc
// warning after it.
#include "shell/wintitle.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace gw::game {
namespace {

RenderPose at(std::int32_t x, std::int32_t y, std::int32_t z) {
  RenderPose pose;
  pose.kart_position = {x, y, z};
  return pose;
}

TEST(WindowTitle, TextByGhostAndWarning) {
  const RenderPose player = at(1000, -2000, 4096);
  const RenderPose same = player;
  const RenderPose off = at(1000 + 300, -2000 - 400, 4096);  // 3-4-5: 500 units
  const char* warning = " | WARNING: disc image not the verified dump (disc-check.txt)";
  struct Case {
    const RenderPose* ghost;
    bool warned;
    std::string text;
  };
  const Case cases[] = {
      {nullptr, false, "Gearwhirl Racing"},
      {&same, false, "Gearwhirl Racing | ghost drift 0 units"},
      {&off, false, "Gearwhirl Racing | ghost drift 500 units"},
      {nullptr, true, std::string("Gearwhirl Racing") + warning},
      {&off, true, std::string("Gearwhirl Racing | ghost drift 500 units") + warning},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title_text(c.ghost, player, c.warned), c.text);
}

TEST(WindowTitle, DriftIsPrintedWithoutFractionalDigits) {
  const RenderPose origin = at(0, 0, 0);
  struct Case {
    RenderPose ghost;
    std::string text;
  };
  const Case cases[] = {
      {at(1, 1, 0), "Gearwhirl Racing | ghost drift 1 units"},   // 1.414...
      {at(1, 1, 1), "Gearwhirl Racing | ghost drift 2 units"},   // 1.732...
      {at(0, 0, -7), "Gearwhirl Racing | ghost drift 7 units"},  // sign does not matter
      // The far corners of the 32-bit range: differences wrap, nothing overflows.
      {at(std::numeric_limits<std::int32_t>::min(), 0, 0),
       "Gearwhirl Racing | ghost drift 2147483648 units"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title_text(&c.ghost, origin, false), c.text);
}

}  // namespace
}  // namespace gw::game
