// The whole program on the test kit's disc with no display: `--shot` saves an opaque picture of
// the window's size, with the HUD once the race runs, and ends the run; a path it cannot write
// ends it with code 1 and a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "shell/tests/e2e/game_run.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;
using testing::GameRun;

// Runs gw-game on the test disc's race course.
GameRun run_game(const fs::path& data, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--skip-title", "--course",
                                   std::to_string(testkit::RACE_COURSE_ID)};
  args.insert(args.end(), extra.begin(), extra.end());
  return testing::run_game(data, args);
}

TEST(ShotE2e, SavesAnOpaquePictureOfTheWindowAndEnds) {
  testkit::TempDir data;
  const fs::path out = data.path() / "out.png";
  const GameRun run = run_game(data.path(), {"--shot", out.string(), "--shot-at", "60"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto png = testing::png_load(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 320u);
  EXPECT_EQ(png->height, 240u);
  bool opaque = true;
  for (std::size_t i = 3; i < png->rgba.size(); i += 4) opaque = opaque && png->rgba[i] == 255;
  EXPECT_TRUE(opaque);
}

// With nothing but the shot asked for, the race runs on the course a run starts on and the shot,
// past the countdown, shows the HUD's clock and lap counter in the ink of the disc's HUD pages.
TEST(ShotE2e, AShotPastTheCountdownShowsTheHud) {
  testkit::TempDir data;
  const fs::path out = data.path() / "s.png";
  const GameRun run =
      testing::run_game(data.path(), {"--skip-title", "--shot", out.string(), "--shot-at", "640"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto png = testing::png_load(out);
  ASSERT_TRUE(png.has_value());
  for (const auto& [what, box] :
       {std::pair{"clock", testing::CLOCK}, {"lap counter", testing::LAP_COUNTER}}) {
    SCOPED_TRACE(what);
    const float area = (box.x1 - box.x0) * (box.y1 - box.y0) * 320 * 240 / (512 * 240);
    EXPECT_GE(static_cast<float>(testing::ink_in(*png, box)), area / 8);
  }
}

// The shot's folder is checked before the run starts, so a run is never raced only to lose its
// picture at the end.
TEST(ShotE2e, AFolderThatDoesNotExistStopsTheRunBeforeItStarts) {
  testkit::TempDir data;
  const fs::path out = data.path() / "missing" / "out.png";
  const GameRun run = run_game(data.path(), {"--shot", out.string(), "--shot-at", "-5"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--shot " + out.string() + ": the folder " + out.parent_path().string() +
                         " does not exist"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace gw::game
