// The whole program in a started league with no display, driven by a key script: LEAGUE MENU,
// LEAGUE POINTS and back, LEAGUE QUIT and its "yes", which ends the league in the course menu
// with league.txt gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "testkit/menu_script.hpp"
#include "testkit/tempdir.hpp"

namespace league_e2e {
namespace {

namespace fs = std::filesystem;
using gw::game::testing::GameRun;
using gw::testkit::MenuScript;

// Steps far enough apart that a slow frame of the test build on a loaded machine never swallows
// one, the first well after the first frames (the script clock counts real time through them).
constexpr std::int32_t GAP = 80;
constexpr std::int32_t FIRST_STEP = 900;

// League 0 in its second race, on course 1 of the test disc, its racers chosen among the
// characters and vehicles the disc has models for (the league's race seats them).
constexpr std::string_view LEAGUE_FILE =
    "karts 0 0 1 3 2 18 4 25 6 30 8 6\n"
    "courses 0 1 4 5 8 9\n"
    "points 10 6 4 3 2 1\n"
    "last 1 1 0 0 10 2 1 0 0 6 3 1 0 0 4 4 0 0 0 3 5 0 0 0 2 6 0 0 0 1\n"
    "finish 0 1 2 3 4 5\n"
    "started 1\n"
    "league 0\n"
    "race 1\n"
    "players 1\n";

TEST(LeagueE2e, PointsAndBackThenQuitEndsTheLeagueInTheCourseMenu) {
  gw::testkit::TempDir data;
  const fs::path dir = data.path();
  const fs::path league = dir / "league.txt";
  ASSERT_TRUE(gw::base::write_file_atomic(league, std::string(LEAGUE_FILE), "txt.tmp"));
  // Each step, then a shot of the page it left the menus on.
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"down", "page LeagueMenu row 1"},      {"cross", "page LeaguePoints row 0"},
      {"triangle", "page LeagueMenu row 1"},  {"down", "page LeagueMenu row 2"},
      {"cross", "page LeagueQuit row 1"},     {"up", "page LeagueQuit row 0"},
      {"cross", "page CourseMenu row 0"}};
  MenuScript keys;
  MenuScript shots;
  shots.shot(FIRST_STEP - GAP, (dir / "start.png").string());
  std::int32_t t = FIRST_STEP;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    keys.press(t, steps[i].first, GAP);
    shots.shot(t + GAP, (dir / ("step" + std::to_string(i) + ".png")).string());
    t += 2 * GAP;
  }
  const GameRun run = gw::game::testing::run_game(
      dir, {"--save", (dir / "save.bin").string(), "--league", "--skip-title", "--course", "1",
            "--menu", "--menu-keys", keys.text(), "--menu-shots", shots.text()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::size_t from = run.err.find("page LeagueMenu row 0");
  ASSERT_NE(from, std::string::npos) << run.err;
  for (const auto& [key, page] : steps) {
    SCOPED_TRACE(key);
    from = run.err.find(page, from);
    ASSERT_NE(from, std::string::npos) << page << "\n" << run.err;
  }
  EXPECT_FALSE(fs::exists(league));
}

}  // namespace
}  // namespace league_e2e
