// Picture offset and game viewport: the settings' clamp, the live offset, and the arithmetic of
// moving and fitting the game's 4:3 picture in windows of any shape.
#include "services/screen.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace gw::game {
namespace {

TEST(ScreenOffset, SettingIsClampedAndDefaulted) {
  struct Case {
    const char* x;
    const char* y;
    PictureOffset expect;
  };
  // Numbers are held to 0..32, and text that is no number gives the default, 8 for x and 2 for y.
  // In the last row -99999999999 still fits 64 bits and is clamped to 0, while the longer number
  // doesn't fit and counts as unreadable.
  const Case cases[] = {
      {"8", "2", {8, 2}},
      {"40", "2", {32, 2}},
      {"-3", "2", {0, 2}},
      {"abc", "x", {8, 2}},
      {"", "33", {8, 32}},
      {"+16", "0", {16, 0}},
      {"99999999999999999999", "-99999999999", {8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + "," + c.y);
    Settings s = settings_default_map();
    s.values["screen_x"] = c.x;
    s.values["screen_y"] = c.y;
    EXPECT_EQ(screen_offset_setting(s), c.expect);
  }
  // Settings without any entries take the same defaults as unreadable ones.
  Settings none;
  EXPECT_EQ(screen_offset_setting(none), (PictureOffset{8, 2}));
}

TEST(ScreenViewport, GameViewportTable) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool force;
    PictureOffset offset;
    Viewport expect;
  };
  // Offset (8, 2) is neutral and one step is the picture's height / 240. Forced 4:3 at 1920x1080
  // is 1440 wide, centred at x 240; offset 16 adds (16 - 8) x 4.5 = 36 and gives 276. The result
  // is then held inside the window, so a picture as tall as the window can't move in y. An
  // unforced wide window is filled completely, and a zero window gives 1x1.
  const Case cases[] = {
      {"wide window, native aspect", 1920, 1080, false, {32, 0}, {0, 0, 1920, 1080}},
      {"forced 4:3, centred", 1920, 1080, true, {8, 2}, {240, 0, 1440, 1080}},
      {"offset right", 1920, 1080, true, {16, 2}, {276, 0, 1440, 1080}},
      {"offset left", 1920, 1080, true, {0, 2}, {204, 0, 1440, 1080}},
      {"offset up clamped", 1920, 1080, true, {8, 0}, {240, 0, 1440, 1080}},
      {"narrow window letterboxed", 1000, 1000, false, {8, 2}, {0, 125, 1000, 750}},
      {"letterbox moved down", 1000, 1000, false, {8, 10}, {0, 150, 1000, 750}},
      {"letterbox x clamped", 1000, 1000, false, {20, 2}, {0, 125, 1000, 750}},
      {"zero window", 0, 0, false, {8, 2}, {0, 0, 1, 1}},
      {"zero window forced", 0, 0, true, {8, 2}, {0, 0, 1, 1}},
      {"exactly 4:3", 1280, 960, false, {0, 0}, {0, 0, 1280, 960}},
      {"exactly 4:3 forced", 1280, 960, true, {0, 0}, {0, 0, 1280, 960}},
      {"rounded width", 1000, 101, true, {8, 2}, {432, 0, 135, 101}},
      {"rounded height", 101, 1000, false, {8, 2}, {0, 462, 101, 76}},
      // A step is 60 / 240 = 0.25 pixels: (6 - 8) x 0.25 = -0.5 rounds away from zero to -1.
      {"half rounds away from zero", 400, 60, true, {6, 2}, {159, 0, 80, 60}},
      {"half rounds away from zero, positive", 400, 60, true, {10, 2}, {161, 0, 80, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen_game_viewport_by(c.offset, c.w, c.h, c.force), c.expect);
  }
}

TEST(ScreenViewport, OffsetKeepsTheViewportInsideTheWindow) {
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  // A live offset is used as it is, however large.
  const PictureOffset huge{std::numeric_limits<std::int32_t>::max(),
                           std::numeric_limits<std::int32_t>::min()};
  // The free space is 1920 - 1440 = 480 across and 0 down, so even the largest 32-bit offsets stop
  // there.
  EXPECT_EQ(screen_offset_viewport_by(huge, 1920, 1080, 240, 0, 1440, 1080), (Pair{480, 0}));
  EXPECT_EQ(screen_offset_viewport_by({8, 2}, 1920, 1080, 240, 0, 1440, 1080), (Pair{240, 0}));
  // A viewport larger than the window sits at 0.
  EXPECT_EQ(screen_offset_viewport_by({20, 20}, 100, 100, 50, 50, 200, 200), (Pair{0, 0}));
  // Height 0 moves nothing.
  EXPECT_EQ(screen_offset_viewport_by({32, 32}, 100, 100, 10, 10, 50, 0), (Pair{10, 10}));
}

TEST(ScreenViewport, LiveOffsetReplacesTheSettings) {
  // The live offset is shared by the whole process, so this check relies on earlier tests having
  // left it unset.
  EXPECT_EQ(screen_live_offset(), std::nullopt);
  screen_set_live_offset(PictureOffset{16, 2});
  EXPECT_EQ(screen_current_offset(), (PictureOffset{16, 2}));
  // The live offset alone moves the picture: 240 + (16 - 8) x 4.5 = 276.
  EXPECT_EQ(screen_game_viewport(1920, 1080, true), (Viewport{276, 0, 1440, 1080}));
  const auto [x, y] = screen_offset_viewport(1920, 1080, 240, 0, 1440, 1080);
  EXPECT_EQ(x, 276u);
  EXPECT_EQ(y, 0u);
  // Clears the shared value again, or later tests would see this offset instead of the settings.
  screen_set_live_offset(std::nullopt);
  EXPECT_EQ(screen_live_offset(), std::nullopt);
}

}  // namespace
}  // namespace gw::game
