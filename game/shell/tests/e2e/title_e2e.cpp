// The whole program on the test kit's disc with no display: the title shot freezes the title and
// saves it, with the main menu over the scene once START was forced, the confirmation sound heard
// on the disk driver; a shot that cannot be written ends the run with code 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shell/tests/e2e/game_run.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/tone.hpp"

namespace title_e2e {
namespace {

namespace fs = std::filesystem;
using gw::game::testing::environment_with;
using gw::game::testing::GameRun;
using gw::game::testing::Png;

constexpr char SETTINGS[] = "resolution = 320x240\nskip_intro_movies = true\n";

struct TitleRun {
  GameRun run;
  std::optional<Png> png;
  std::vector<float> left;  // the disk driver's left channel
};

TitleRun title_run(const fs::path& data, const std::string& shot, std::vector<std::string> extra) {
  const fs::path raw = data / "disk.raw";
  std::vector<std::string> args = {"--title-shot", shot, "--title-shot-at", "100"};
  args.insert(args.end(), extra.begin(), extra.end());
  TitleRun out;
  out.run = gw::game::testing::run_game(
      data, args, SETTINGS,
      environment_with({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                        "GWR_LOG=info"},
                       {"SDL_DISKAUDIODELAY"}));
  out.png = gw::game::testing::png_load(shot);
  if (const auto samples = gw::testkit::read_disk_audio(raw))
    out.left = gw::testkit::stereo_channel(*samples, 0);
  return out;
}

// The strongest share of the confirmation sound's low sweep (90 down to 50 Hz) in any 0.1 s of
// what was rendered: the silent stretches the device filled in while the program fell behind
// (the test build runs slower than real time) are taken out, for their edges would count as low
// tones.
double loudest_thud(const std::vector<float>& left) {
  constexpr std::size_t GAP = 16;  // exact zeros in a row that no sounding voice makes
  std::vector<float> heard;
  std::size_t zeros = 0;
  for (const float x : left) {
    if (x == 0.0f) {
      ++zeros;
      continue;
    }
    if (zeros < GAP && !heard.empty()) heard.insert(heard.end(), zeros, 0.0f);
    zeros = 0;
    heard.push_back(x);
  }
  constexpr std::size_t WINDOW = 4410;
  double best = 0.0;
  for (std::size_t at = 0; at + WINDOW <= heard.size(); at += WINDOW / 2)
    best = std::max(best,
                    gw::testkit::tone_power(std::span(heard).subspan(at, WINDOW), 75.0));
  return best;
}

TEST(TitleE2e, TheShotShowsTheMainMenuOverTheTitleAfterAForcedStart) {
  gw::testkit::TempDir data;
  const fs::path with_menu = data.path() / "t.png";
  const TitleRun start = title_run(data.path(), with_menu.string(), {"--title-press-start", "40"});
  ASSERT_EQ(start.run.exit_code, 0) << start.run.err;
  EXPECT_NE(start.run.err.find("title: START -> main menu (counter 4"), std::string::npos)
      << start.run.err;
  ASSERT_TRUE(start.png.has_value());
  EXPECT_EQ(start.png->width, 320u);
  EXPECT_EQ(start.png->height, 240u);

  const fs::path bare = data.path() / "bare.png";
  const TitleRun title = title_run(data.path(), bare.string(), {});
  ASSERT_EQ(title.run.exit_code, 0) << title.run.err;
  EXPECT_EQ(title.run.err.find("title: START"), std::string::npos) << title.run.err;
  ASSERT_TRUE(title.png.has_value());

  // The title has faded in: the scene is not black. The menu's rows lie in the middle of the
  // picture; the frames are otherwise the same title scene at the same VBlank.
  std::size_t lit = 0;
  std::size_t rows_differ = 0;
  for (std::uint32_t y = 0; y < 240; ++y) {
    for (std::uint32_t x = 0; x < 320; ++x) {
      const std::uint8_t* a = start.png->at(x, y);
      const std::uint8_t* b = title.png->at(x, y);
      lit += (b[0] | b[1] | b[2]) != 0 ? 1 : 0;
      if (y >= 60 && y < 200 && x >= 60 && x < 260 &&
          (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]))
        ++rows_differ;
    }
  }
  EXPECT_GT(lit, 320u * 240u / 2);
  EXPECT_GT(rows_differ, 200u);

  // The confirmation sound is heard in the run that pressed START. A run without START can hear
  // the same sound too, for the menus play it when they ask for their track while no music plays
  // (the kit's disc has none), so only its presence is checked here; that the title plays it on
  // START alone is pinned where the title's frame runs on its own. Late blocks on a loaded machine
  // cut the sweep up, so its share falls well below a quiet run's (about 0.14); silence gives 0.
  ASSERT_FALSE(start.left.empty());
  EXPECT_GT(loudest_thud(start.left), 0.01);
}

TEST(TitleE2e, AShotIntoAMissingFolderEndsTheRunWithCode1) {
  gw::testkit::TempDir data;
  const fs::path out = data.path() / "missing" / "t.png";
  const GameRun run = gw::game::testing::run_game(
      data.path(), {"--title-shot", out.string(), "--title-shot-at", "40"}, SETTINGS);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("shot: cannot write " + out.string()), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace title_e2e
