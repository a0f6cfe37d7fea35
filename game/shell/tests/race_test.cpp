/*
 * Checks how a race's set-up is built from a course row, the player's picks, tables in the game's
 * executable and the save. The builders take all of these as inputs, so a small made-up executable
 * image and a recording save callback replace the disc and the store. Most tests build the plain
 * players' set-up first and change the fields that a special race should alter, then compare whole
 * set-ups, so a stray change in another field fails too.
 */
#include "shell/race.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gw::game {
namespace race_test {
namespace {

constexpr std::uint32_t EXE_BASE = 0x800AC000;
// Records of 20 bytes, one for each character. The vehicle flags below lie 4 bytes apart, and the
// cycle values are single bytes.
constexpr std::uint32_t CHARACTER_RECORDS = 0x800AC22E;
constexpr std::uint32_t VEHICLE_FLAGS = 0x800AC5E7;
constexpr std::uint32_t CYCLE_VALUES = 0x800B0A14;

// The inputs point at this object's own image, and the callback captures `this`, so a Fixture must
// stay where it was made and not be copied.
struct Fixture {
  sim::ExeText exe{std::vector<std::uint8_t>(0x5000), EXE_BASE};
  RaceSetupInputs in;
  std::vector<std::uint16_t> save_calls;

  Fixture() {
    in.row = row(7);
    in.exe = &exe;
    in.title_seed = {0x1234, 0x8001F000};
    // Logs the flags it is given, with 0xFFFF standing for none, then overwrites them. A set-up
    // that asked the save therefore shows 0x0302 as its item word and 0xABCD as its record wins.
    in.save_course = [this](std::optional<std::uint16_t>& flags) {
      save_calls.push_back(flags.value_or(0xFFFF));
      flags = 0x0302;
      return std::uint32_t{0xABCD};
    };
  }

  static sim::CourseRow row(std::uint8_t id) {
    sim::CourseRow r;
    r.id = id;
    r.world = 2;
    r.kart_count = 6;
    r.record_lap = 4321;
    return r;
  }
  // Takes an address as the game sees it. The checked access throws for one outside the image, so
  // a wrong table address cannot pass unnoticed.
  void put(std::uint32_t addr, std::uint8_t value) { exe.bytes.at(addr - EXE_BASE) = value; }
  // For character 5 the record starts 100 bytes in, at 0x800AC292: that byte becomes 1 and the
  // next one holds the vehicle.
  void own_vehicle(std::uint8_t character, std::uint8_t vehicle) {
    put(CHARACTER_RECORDS + 20u * character, 1);
    put(CHARACTER_RECORDS + 20u * character + 1, vehicle);
  }
};

// The seed and the cursor come from the fixture's title seed, and the record lap is a fixed value,
// not the row's 4321.
sim::SessionSetup expected_title(std::uint8_t rate) {
  sim::SessionSetup s;
  s.course_word = 30;
  s.record_lap = 12186;
  s.seed = 0x1234;
  s.table_cursor = 0x8001F000;
  s.race_flags = 8;
  s.course = 30;
  s.world = 255;
  s.opponents = 2;
  s.logic_hz = rate;
  return s;
}

TEST(RaceSetup, TitleSetUpIgnoresPicksAndSettings) {
  Fixture f;
  f.in.row = Fixture::row(30);
  f.in.p1_config_b = true;
  f.in.p2_config_b = true;
  f.in.demo = true;
  EXPECT_EQ(race_setup_players_in(f.in, 60, {5, 6}), expected_title(60));
  EXPECT_TRUE(f.save_calls.empty());
  // The other builders start from it.
  sim::SessionSetup restart = expected_title(30);
  restart.start_slot = 0;
  restart.opponents = 0;
  EXPECT_EQ(race_setup_restart_in(f.in, 30, {1, 2}), restart);
}

// With both picks at zero the row is ignored, and so is the title seed. Player 2's pad layout
// still applies, unlike on the title course.
TEST(RaceSetup, CourseThreeWithoutPicksIsTheFixedSetUp) {
  Fixture f;
  f.in.row = Fixture::row(3);
  f.in.tool_run = true;
  sim::SessionSetup fixed;
  fixed.course_word = 3;
  fixed.record_lap = 12186;
  fixed.course = 3;
  fixed.world = 4;
  fixed.opponents = 5;
  fixed.logic_hz = 60;
  fixed.pad_layout_2 = 1;
  f.in.p2_config_b = true;
  EXPECT_EQ(race_setup_players_in(f.in, 60, {0, 0}), fixed);

  // One pick other than zero is enough to go back to the row's own set-up.
  const struct { RacePicks picks; } cases[] = {{{1, 0}}, {{0, 3}}, {{4, 18}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.picks.character) << "/" << int(c.picks.vehicle));
    sim::SessionSetup row = sim::course_setup_for_row(f.in.row);
    row.character = c.picks.character;
    row.vehicle = c.picks.vehicle;
    row.logic_hz = 60;
    row.pad_layout_2 = 1;
    EXPECT_EQ(race_setup_players_in(f.in, 60, c.picks), row);
  }
}

TEST(RaceSetup, EndingDemoAndControllerSettings) {
  Fixture f;
  f.in.row = Fixture::row(29);
  // The demo flag is set for both courses, but the ending course must ignore it.
  f.in.demo = true;
  const sim::SessionSetup ending = race_setup_players_in(f.in, 30, {});
  EXPECT_EQ(ending.opponents, 0);
  EXPECT_EQ(ending.quiet_ten_laps, 0);

  f.in.row = Fixture::row(7);
  f.in.p1_config_b = true;
  const sim::SessionSetup demo = race_setup_players_in(f.in, 30, {});
  EXPECT_EQ(demo.quiet_ten_laps, 1);
  EXPECT_EQ(demo.opponents, 5);
  EXPECT_EQ(demo.pad_layout_1, 1);
  EXPECT_EQ(demo.pad_layout_2, 0);
}

TEST(RaceSetup, RandomPickWithOwnVehicle) {
  Fixture f;
  f.own_vehicle(5, 18);
  const sim::SessionSetup s = race_setup_random_pick_in(f.in, 30, {1, 2}, 5);
  sim::SessionSetup want = race_setup_players_in(f.in, 30, {1, 2});
  want.use_roster = 1;
  want.roster.fill({5, 18});
  want.draw_slot_with_roster = 1;
  want.opponents = 1;
  want.laps = 3;
  want.race_flags = 16;
  want.record_slot = 5;
  want.item_word = 0x0302;
  want.record_wins = 0xABCD;
  EXPECT_EQ(s, want);
  // One call in all, made with the flags present and zero. The plain set-up built for comparison
  // does not ask the save.
  EXPECT_EQ(f.save_calls, std::vector<std::uint16_t>{0});
}

TEST(RaceSetup, RandomPickWithoutOwnVehicleDrawsFromTheSeed) {
  Fixture f;
  f.in.tool_run = true;
  // Vehicle 255 marks a character without one of its own, which leads to a draw among the flagged
  // vehicles.
  f.own_vehicle(8, 255);
  for (std::uint32_t v : {3u, 11u, 40u}) f.put(VEHICLE_FLAGS + 4 * v, 1);
  const sim::SessionSetup a = race_setup_random_pick_in(f.in, 30, {}, 8);
  const sim::SessionSetup b = race_setup_random_pick_in(f.in, 30, {}, 8);
  EXPECT_EQ(a, b);
  const std::uint8_t v = a.roster[0][1];
  EXPECT_TRUE(v == 3 || v == 11 || v == 40) << int(v);
  for (const auto& racer : a.roster) EXPECT_EQ(racer, (std::array<std::uint8_t, 2>{8, v}));
  EXPECT_TRUE(f.save_calls.empty());
  // The draw follows the game's generator from the set-up's seed.
  std::uint32_t seed = a.seed;
  std::uint32_t i = 0;
  // The middle 15 bits of the seed are scaled to an index from 0 to 47: the largest, 32767, gives
  // 47. Vehicles without a flag are drawn again, so the seed advances until 3, 11 or 40 comes up.
  do {
    seed = seed * 1103515245u + 12345u;
    i = (((seed >> 16) & 0x7FFF) * 49129u) >> 25;
  } while (i != 3 && i != 11 && i != 40);
  EXPECT_EQ(v, i);
}

// The image is all zeros apart from the character's record, so no vehicle is flagged and drawing
// again would never end.
TEST(RaceSetupDeathTest, RandomPickWithNoDrawableVehicleStops) {
  Fixture f;
  f.own_vehicle(8, 255);
  EXPECT_EXIT(race_setup_random_pick_in(f.in, 30, {}, 8), ::testing::ExitedWithCode(101),
              "vehicle table at 0x800AC5E7: no vehicle can be drawn");
}

TEST(RaceSetup, CustomStartModeFollowsTheRowFlags) {
  // Just the third row loses an opponent: flags 1 in world 7 gives four. Worlds 4 and 255 keep
  // five with the same flags, as do the rows with other flags.
  const struct {
    std::uint8_t world;
    std::uint16_t flags;
    std::uint8_t opponents;
  } cases[] = {{4, 1, 5}, {255, 1, 5}, {7, 1, 4}, {200, 3, 5}, {4, 2, 5}, {9, 0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.world) << " " << c.flags);
    Fixture f;
    f.in.row.world = c.world;
    // The last three arguments differ from each other, so a mix-up between the fields would show.
    const sim::SessionSetup s = race_setup_custom_in(f.in, 30, {}, c.flags, 2, 3, 4);
    EXPECT_EQ(s.opponents, c.opponents);
    EXPECT_EQ(s.race_flags, c.flags);
    EXPECT_EQ(s.arena_rules, 2);
    EXPECT_EQ(s.pair_index, 3);
    EXPECT_EQ(s.rotation, 4);
    EXPECT_EQ(s.record_wins, 0xABCDu);
    EXPECT_EQ(s.item_word, 0x0302);
  }
}

TEST(RaceSetup, CycleValueFromTheTable) {
  Fixture f;
  f.in.tool_run = true;
  f.put(CYCLE_VALUES + 0, 21);
  f.put(CYCLE_VALUES + 1, 22);
  f.put(CYCLE_VALUES + 2, 23);
  const struct {
    std::uint32_t cycle;
    std::uint8_t value;
  } cases[] = {{0, 21}, {1, 22}, {2, 23}, {3, 21}, {7, 22}, {0xFFFFFFFF, 21}};
  // The cycle wraps around the three values: 7 leaves 1 and gives 22. The largest unsigned number
  // divides by 3 evenly and gives 21, so the count must not be treated as signed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycle);
    const sim::SessionSetup s = race_setup_cycle_in(f.in, 30, {1, 2}, c.cycle);
    sim::SessionSetup want = race_setup_players_in(f.in, 30, {1, 2});
    want.opponents = 0;
    want.time_trial = 1;
    want.rival_vehicle = c.value;
    EXPECT_EQ(s, want);
  }
  EXPECT_TRUE(f.save_calls.empty());
}

}  // namespace
}  // namespace race_test
}  // namespace gw::game
