// A whole one-player league on the test game's disc, with the process's own save store, save file
// and league file: LEAGUES starts it, six races (their results set by hand) go through STANDINGS,
// and PRESENTATION over the end course ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "engine/app/app.hpp"
#include "screens/league.hpp"
#include "screens/leaguepages.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "sim/save_store.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "services/settings.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace leaguepages_run_test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> row_name(std::uint8_t id) {
  return league_course_name(course_race_list(), id);
}

// One press of `button` on the open page: a step with nothing held (a page just entered takes
// every held button as old), then a step holding it.
MenuEffects press(MenuState& s, std::uint16_t button) {
  menus_input(s, menu_tables_lazy_init(), 0, false, 0);
  return menus_input(s, menu_tables_lazy_init(), button, false, 0);
}

std::optional<LeagueRecord> league_on_disc(const fs::path& file) {
  const auto text = base::read_text_file(file);
  if (!text) return std::nullopt;
  return league_text_parse(*text);
}

// A change to the stored save that only a write brings to the file (the league count byte of
// league 1, which this league never reads).
void save_store_touch(std::uint8_t value) {
  sim::save_store_with([value](sim::SaveStore& store) { sim::save_set_u8(store.block, 505, value); });
}

// The save file holds the stored save as it is now.
bool save_file_current(const fs::path& file) {
  const auto bytes = base::read_file(file);
  const auto image = sim::save_store_with(
      [](sim::SaveStore& store) { return sim::save_file_write(store.block); });
  return bytes && *bytes == image;
}

// What the race driver leaves after a race: player 1 first, the computer racers behind in slot
// order; each racer's four results and the points of its place.
void race_run_by_hand(LeagueRecord& league) {
  constexpr std::array<std::uint8_t, 6> PLACE_POINTS = {10, 6, 4, 3, 2, 1};
  for (std::uint8_t place = 0; place < LEAGUE_RACERS; ++place) {
    league.finish[place] = place;
    league.last[place] = {static_cast<std::uint8_t>(place + 1), 1, 0, 0, PLACE_POINTS[place]};
    league.points[place] = static_cast<std::uint8_t>(league.points[place] + PLACE_POINTS[place]);
  }
}

TEST(LeagueRun, SixRacesThroughStandingsTheEndCourseAndThePresentation) {
  testing::in_child([] {
    testing::use_test_game_disc();
    const testkit::TempDir dir;
    const fs::path save_file = dir.path() / "save.bin";
    const fs::path league_file = dir.path() / "league.txt";
    args_set_process(testing::run_args({"--save", save_file.string(), "--league"}));
    (void)settings_store_reload();
    courses_reset_current();
    save_install();

    // The race list holds the league's courses and its end course.
    for (const std::uint8_t id : {0, 1, 4, 5, 8, 9, 26}) EXPECT_TRUE(row_name(id)) << int{id};

    // LEAGUES: league 0, open in the menus' copy of the save.
    MenuState s;
    s.page = menu_page(MenuPageTag::Leagues);
    sim::save_set_u8(s.save_copy, 288, 1);
    MenuEffects out = press(s, PAD_CROSS);
    ASSERT_TRUE(s.league_in_progress);
    EXPECT_EQ(s.league_in_progress->courses,
              (std::array<std::uint8_t, 6>{0, 1, 4, 5, 8, 9}));  // the test tables' league 0
    EXPECT_EQ(league_on_disc(league_file), s.league_in_progress);
    EXPECT_EQ(out.course, row_name(0));
    EXPECT_EQ(out.league, 1);

    // The character page gives the league its racers and starts it.
    LeagueRecord& league = *s.league_in_progress;
    league.karts = {{{0, 10}, {1, 11}, {2, 12}, {4, 14}, {5, 15}, {6, 16}}};
    league.started = true;
    for (std::uint8_t race = 0; race < 6; ++race) {
      SCOPED_TRACE(int{race});
      race_run_by_hand(*s.league_in_progress);
      menus_after_race(s);
      ASSERT_EQ(s.page, menu_page(MenuPageTag::Standings, 1));
      EXPECT_TRUE(press(s, PAD_CROSS).course == std::nullopt);
      ASSERT_EQ(s.page, menu_page(MenuPageTag::Standings, 2));
      save_store_touch(static_cast<std::uint8_t>(race + 2));
      out = press(s, PAD_CROSS);
      ASSERT_TRUE(s.league_in_progress);
      EXPECT_TRUE(save_file_current(save_file));  // the progress written as the league moves on
      EXPECT_EQ(league_on_disc(league_file), s.league_in_progress);
      EXPECT_EQ(out.league, 1);
      if (race < 5) {
        EXPECT_EQ(s.league_in_progress->race, race + 1);
        EXPECT_EQ(out.course, row_name(s.league_in_progress->courses[race + 1]));
      } else {
        EXPECT_EQ(s.league_in_progress->race, 7);  // player 1 won every race: no tie
        EXPECT_EQ(out.course, row_name(26));
      }
    }
    EXPECT_EQ(s.league_in_progress->points, (std::array<std::uint8_t, 6>{60, 36, 24, 18, 12, 6}));

    // The relaunch into the end course: the menus' start-up opens PRESENTATION.
    const std::vector<std::string> end_args = testing::run_args(
        {"--save", save_file.string(), "--league", "--course", "26", "--skip-title", "--menu"});
    args_set_relaunch(end_args);
    courses_reset_current();
    engine::World world;
    menus_startup(world);
    MenuState& end = world.resource_mut<MenuState>();
    EXPECT_EQ(end.page, menu_page(MenuPageTag::Presentation));
    ASSERT_TRUE(end.league_in_progress);
    EXPECT_EQ(end.league_in_progress->race, 7);
    EXPECT_FALSE(menus_build_page(end).empty());

    save_store_touch(9);
    out = press(end, PAD_START);
    EXPECT_FALSE(end.league_in_progress);
    EXPECT_FALSE(fs::exists(league_file));
    EXPECT_TRUE(save_file_current(save_file));
    EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
    EXPECT_EQ(out.league, 0);
    // No tie-break was run: the end course opens only when the save already had it open.
    const bool end_open = sim::save_store_course_open(26);
    EXPECT_EQ(out.course, end_open ? row_name(26) : std::nullopt);
    EXPECT_EQ(out.leave, end_open ? 0 : 1);
  });
}

}  // namespace
}  // namespace leaguepages_run_test
}  // namespace gw::game
