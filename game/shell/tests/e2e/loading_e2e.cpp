// The whole program on the test kit's disc with no display: the boot soak relaunches between the
// race list's courses and the title, printing a settled line per boot, and the loading shot saves
// the loading picture; a shot that cannot be written ends the run with code 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/tests/e2e/game_run.hpp"
#include "testkit/screen_pictures.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;
using testing::GameRun;

constexpr char SETTINGS[] = "resolution = 320x240\nskip_intro_movies = true\n";

std::array<std::uint8_t, 3> rgb_of(std::uint16_t c) {
  return {static_cast<std::uint8_t>((c & 31) << 3), static_cast<std::uint8_t>(((c >> 5) & 31) << 3),
          static_cast<std::uint8_t>(((c >> 10) & 31) << 3)};
}

TEST(LoadingE2e, BootSoakRelaunchesAndTheLoadingShotShowsAPicture) {
  testkit::TempDir data;
  const fs::path out = data.path() / "l.png";
  const GameRun run = testing::run_game(
      data.path(), {"--boot-soak", "6", "--loading-shot", out.string()}, SETTINGS);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (int boot = 0; boot <= 6; ++boot) {
    const std::string line = "soak: boot " + std::to_string(boot) + " ";
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  }
  EXPECT_EQ(run.err.find("soak: boot 7 "), std::string::npos);
  // Boots 1, 3 and 5 are race-list entries 0, 5 and 10; the even boots are the title.
  EXPECT_NE(run.err.find("soak: boot 2 TITLE settled: entities "), std::string::npos) << run.err;
  const auto png = testing::png_load(out);
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->width, 320u);
  ASSERT_EQ(png->height, 240u);
  // Output row 120 is source row 128, an even band in the picture's own colour; row 8 is source
  // row 16, an odd band at half brightness. Two of the pictures decode to black.
  const std::uint8_t* centre = png->at(160, 120);
  bool found = centre[0] == 0 && centre[1] == 0 && centre[2] == 0;
  for (std::uint32_t n = 0; n < 22 && !found; ++n) {
    const auto full = rgb_of(testkit::loading_picture_colour(n));
    const auto half = rgb_of(testkit::loading_picture_pixel(n, 0, 16));
    const std::uint8_t* band = png->at(160, 8);
    found = centre[0] == full[0] && centre[1] == full[1] && centre[2] == full[2] &&
            band[0] == half[0] && band[1] == half[1] && band[2] == half[2];
  }
  EXPECT_TRUE(found) << "centre " << int(centre[0]) << " " << int(centre[1]) << " "
                     << int(centre[2]);
}

TEST(LoadingE2e, ALoadingShotIntoAMissingFolderEndsTheRunWithCode1) {
  testkit::TempDir data;
  const fs::path out = data.path() / "missing" / "l.png";
  const GameRun run = testing::run_game(
      data.path(), {"--boot-soak", "1", "--loading-shot", out.string()}, SETTINGS);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("shot: cannot write " + out.string()), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("soak: boot 1 "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace gw::game
