// The whole program on the test kit's disc with no display: `--fx-shots DIR LIST` saves one
// picture of the window per listed VBlank (and with GWR_FX_DUMP the effects pages) and ends the
// run; a folder it cannot write to ends it with code 1 and a warning line per lost picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/tests/e2e/game_run.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;

TEST(FxShotsE2e, SavesAPictureAtEachTargetAndEnds) {
  testkit::TempDir data;
  const fs::path out = data.path() / "shots";
  fs::create_directories(out);
  const testing::GameRun run =
      testing::run_game(data.path(), {"--skip-title", "--fx-shots", out.string(), "120,60"},
                        "resolution = 320x240\n", testing::environment_with({"GWR_FX_DUMP="}, {}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // With GWR_FX_DUMP every converted effects page is written beside each shot.
  std::size_t pages = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("page_") && name.ends_with("_60.png")) ++pages;
  }
  EXPECT_GT(pages, 0u);
  for (const char* name : {"b_60.png", "b_120.png"}) {
    SCOPED_TRACE(name);
    const auto png = testing::png_load(out / name);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 320u);
    EXPECT_EQ(png->height, 240u);
  }
  // The shots come in ascending order, each when its VBlank is reached.
  const auto first = run.err.find("fx-shot target 60 vblank ");
  const auto second = run.err.find("fx-shot target 120 vblank ");
  EXPECT_NE(first, std::string::npos) << run.err;
  EXPECT_NE(second, std::string::npos) << run.err;
  EXPECT_LT(first, second);
}

TEST(FxShotsE2e, AFolderThatDoesNotExistEndsTheRunWithCodeOne) {
  testkit::TempDir data;
  const fs::path out = data.path() / "missing";
  const testing::GameRun run =
      testing::run_game(data.path(), {"--skip-title", "--fx-shots", out.string(), "2"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("\tWARNING: shot: cannot write " + (out / "b_2.png").string() + ": "),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace gw::game
