// Race end, restarts and race requests of the per-tick driver, on the test game's disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "screens/menus.hpp"
#include "services/loadphase.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/driver.hpp"
#include "shell/race.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/gallery_fixture.hpp"
#include "testkit/racers_fixture.hpp"

namespace gw::game {
namespace race_requests_test {
namespace {

using engine::World;
using testing::in_child;

// Turned to text because the course goes into the run's argument list, where each entry is a
// string.
const std::string RACE_COURSE = std::to_string(testkit::RACE_COURSE_ID);
constexpr PadWord CROSS = 0x4000;

// Reaches the race through the resource on each call. The source must hold a live race, since
// std::get throws when it holds a replay. A taken request puts another LiveRace in its place, so a
// reference got here must be fetched again after a run that may take one.
LiveRace& live_of(World& world) {
  return *std::get<std::unique_ptr<LiveRace>>(world.resource_mut<RaceRes>().source);
}

// Starts a live race on the test course, with `extra` placed after the fixed arguments. The menu
// state has to be inserted here because boot_for_driver adds just the pad input and the kart list.
// LoadPhase and LoadLevelOverride belong to the process and not to the world, so they are set to
// the values that mean no fade is running.
void boot(World& world, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--skip-title", "--course", RACE_COURSE};
  args.insert(args.end(), extra.begin(), extra.end());
  testing::boot_for_driver(world, args);
  world.insert_resource(MenuState{});
  LoadPhase.store(0);
  LoadLevelOverride.store(-1);
}

// Runs the driver once with both pads' words. The words say which buttons are down, not which were
// just pressed: a new press shows only as a difference from the run before, so a test that wants
// one must first run with the button up.
void run_with(World& world, PadWord p1, PadWord p2 = 0) {
  world.resource_mut<PadInput>().held = {p1, p2};
  race_tick_driver(world);
}

// Checks the decision alone, with no world and no race: the gate is a function of the request, the
// kind of run, the readiness of a test drive and the fade phase.
TEST(RaceRequestGate, TakenAtOnceOrBehindTheFade) {
  struct Row {
    std::uint8_t request;
    bool tool_run;
    bool testdrive_ready;
    std::uint8_t fade;
    RequestGate gate;
  };
  // The fields are whether the request is taken in this run, then the values for LoadPhase and
  // LoadLevelOverride, where nullopt leaves them alone. The finish test below sees the same pairs
  // in a running race: 7 and 256 when the fade out starts, 6 and 0 when the request is taken on
  // black.
  const RequestGate now{true, std::nullopt, std::nullopt};
  const RequestGate fade_out{false, 7, 256};
  const RequestGate on_black{true, 6, 0};
  const RequestGate wait{};
  // The first six rows pass whatever the phase, because of the request itself, a tool run or a
  // ready test drive. For the others the phase decides: 0, 6, 9 and 200 start a fade out, 8 is
  // black and takes the request, and 1, 5 and 7 belong to a change under way, so the request
  // waits.
  const Row rows[] = {
      {RACE_REQUEST_NONE, false, false, 3, now},
      {RACE_REQUEST_RESTART_KEEP_VIEW, false, false, 0, now},
      {RACE_REQUEST_RESTART_NOW, false, false, 7, now},
      {RACE_REQUEST_RESTART, true, false, 0, now},
      {RACE_REQUEST_NEW_RACE, true, false, 6, now},
      {RACE_REQUEST_TEST_DRIVE, false, true, 0, now},
      {RACE_REQUEST_RESTART, false, false, 0, fade_out},
      {RACE_REQUEST_RESTART, false, false, 6, fade_out},  // fading in: a new fade out at once
      {RACE_REQUEST_NEW_RACE, false, false, 9, fade_out},
      {RACE_REQUEST_TEST_DRIVE, false, false, 200, fade_out},
      {RACE_REQUEST_RESTART, false, false, 8, on_black},
      {RACE_REQUEST_NEW_RACE, false, false, 8, on_black},
      {RACE_REQUEST_RESTART, false, false, 1, wait},
      {RACE_REQUEST_RESTART, false, false, 5, wait},
      {RACE_REQUEST_NEW_RACE, false, false, 7, wait},
  };
  for (const Row& r : rows) {
    // The casts to int make the trace show numbers, since a std::uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(::testing::Message() << int{r.request} << " tool " << r.tool_run << " fade "
                                      << int{r.fade});
    EXPECT_EQ(race_request_gate(r.request, r.tool_run, r.testdrive_ready, r.fade), r.gate);
  }
}

// Holding CROSS from before the finish does nothing; a new press opens the course menu and asks
// for a restart, which waits for the screen to go black and then replaces the race.
TEST(RaceEndDeathTest, ANewPressAfterTheFinishOpensTheMenusThenRestartsBehindTheFade) {
  in_child([] {
    World world;
    boot(world);
    // CROSS goes down before the finish, so on the next run it is an old press.
    run_with(world, CROSS);
    live_of(world).session.player().finished = 1;
    run_with(world, CROSS);
    EXPECT_EQ(world.resource<MenuState>().page.tag, MenuPageTag::None);
    // The release needs a run of its own. Without it CROSS would still count as held from the run
    // before and the next run would find no new press.
    run_with(world, 0);
    run_with(world, CROSS);
    const MenuState& m = world.resource<MenuState>();
    EXPECT_EQ(m.page.tag, MenuPageTag::CourseMenu);
    EXPECT_EQ(m.flow_stage, RACE_REQUEST_RESTART);
    EXPECT_EQ(LoadPhase.load(), 7);  // the same run starts the fade out
    EXPECT_EQ(LoadLevelOverride.load(), 256);
    // Kept for comparing addresses. Once the request is taken this race is gone, so the pointer
    // must not be followed after that.
    const LiveRace* old = &live_of(world);
    LoadPhase.store(5);  // the loading screen's own states: wait
    run_with(world, 0);
    EXPECT_EQ(&live_of(world), old);
    // No loading screen runs in this test, so its part is played by hand: 5 while it is busy, then
    // 8 for black, the one phase that lets this restart through.
    LoadPhase.store(8);
    run_with(world, 0);
    EXPECT_NE(&live_of(world), old);
    EXPECT_EQ(world.resource<MenuState>().flow_stage, RACE_REQUEST_NONE);
    EXPECT_EQ(LoadPhase.load(), 6);
    EXPECT_EQ(LoadLevelOverride.load(), 0);
    // The run that takes the request also steps the new race, so it already stands at tick 1 and
    // not at 0.
    EXPECT_EQ(live_of(world).session.ticks, 1u);
  });
}

TEST(RaceEndDeathTest, TwoPlayersOutsideGameMode10AndToolRunsNeverConfirm) {
  in_child([] {
    World world;
    boot(world);
    sim::SimSession& s = live_of(world).session;
    s.player().finished = 1;
    s.race.players = 2;
    s.race.race_kind = 1;
    // A release and a new press, the same input that opens the course menu in the test above. With
    // two players and this race kind the page must stay closed.
    run_with(world, 0);
    run_with(world, CROSS);
    EXPECT_EQ(world.resource<MenuState>().page.tag, MenuPageTag::None);
  });
  in_child([] {
    World world;
    // The autopilot option makes this a tool run, which changes both the finish and the way a
    // restart is taken.
    boot(world, {"--autopilot"});
    live_of(world).session.player().finished = 1;
    run_with(world, 0);
    run_with(world, CROSS);
    EXPECT_EQ(world.resource<MenuState>().page.tag, MenuPageTag::None);
    // A tool run takes a restart at once, with no fade.
    world.resource_mut<MenuState>().flow_stage = RACE_REQUEST_RESTART;
    const LiveRace* old = &live_of(world);
    // LoadPhase is still 0 here. In an ordinary run the same request would store 7 and keep the
    // old race for now; here the race is replaced in this run and the phase stays as boot left it.
    run_with(world, 0);
    EXPECT_NE(&live_of(world), old);
    EXPECT_EQ(LoadPhase.load(), 0);
  });
}

// The race's best lap reaches save.bin once: a later tick finds nothing new to write.
TEST(RaceResultsDeathTest, ABetterLapIsSavedOnce) {
  in_child([] {
    World world;
    boot(world);
    run_with(world, 0);
    sim::SimSession& s = live_of(world).session;
    s.race.record_lap = 1234;
    s.race.record_lap_kart = 0;
    run_with(world, 0);
    const std::filesystem::path save = testing::process_data_dir() / "save.bin";
    const auto bytes = base::read_file(save);
    ASSERT_TRUE(bytes.has_value());
    // Reads the file back through the save reader, so the check covers what reached the disk and
    // not just the store in memory.
    const auto block = sim::save_file_read(*bytes);
    ASSERT_TRUE(block.has_value()) << block.error();
    // The slot is looked up from the race's own options, so the test does not depend on where the
    // save keeps this course.
    const auto slot = sim::save_store_find_course(s.session_options);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(sim::save_slot_time(*block, slot->first, slot->second), 1234);
    // With the file gone, a second write would show as the file coming back.
    std::filesystem::remove(save);
    run_with(world, 0);
    EXPECT_FALSE(std::filesystem::exists(save));
  });
}

// The wait is counted in vertical blanks, not in ticks, so it lasts equally long at both rates. At
// 60 Hz a tick is one blank and the request comes on run 35. At 30 Hz a tick is two: 17 runs make
// 34, still short, and run 18 makes 36.
TEST(CharacterSwitchDeathTest, AsksForANewRaceAfter35VBlanks) {
  for (const std::uint8_t hz : {std::uint8_t{30}, std::uint8_t{60}}) {
    in_child([hz] {
      World world;
      boot(world);
      // Replaces the booted race with one at the wanted rate. The session reference below is taken
      // after this, as one taken before would point into the destroyed race.
      world.resource_mut<RaceRes>().source =
          std::make_unique<LiveRace>(race_open_and_start(race_setup_players(hz, 0, 0)));
      sim::SimSession& s = live_of(world).session;
      s.race.switch_flag = 1;
      s.race.switch_character = 3;
      const int runs = hz == 30 ? 18 : 35;
      // Stops one run short of the limit, after 17 or 34 runs, so the next run is the one that
      // must ask.
      for (int i = 1; i < runs; ++i) run_with(world, 0);
      EXPECT_EQ(world.resource<MenuState>().flow_stage, RACE_REQUEST_NONE);
      run_with(world, 0);
      const MenuState& m = world.resource<MenuState>();
      EXPECT_EQ(m.flow_stage, RACE_REQUEST_NEW_RACE);
      EXPECT_TRUE(m.random_setup);
      // The character asked for by the switch travels to the new race as the argument of the
      // random set-up.
      EXPECT_EQ(m.random_setup_arg, 3);
      // The counter goes back to zero once the request is made, so the next switch waits its full
      // time.
      EXPECT_EQ(live_of(world).switch_wait, 0u);
    });
  }
}

TEST(RaceRequestTakeDeathTest, RestartKeepViewKeepsCameraOscillatorAndVBlanks) {
  in_child([] {
    World world;
    boot(world);
    // Moves the camera, the oscillator and the blank count away from their starting values. In a
    // race just begun, a kept value and a fresh one could not be told apart.
    for (int i = 0; i < 40; ++i) run_with(world, CROSS);
    for (const std::uint8_t v : {RACE_REQUEST_RESTART_KEEP_VIEW, RACE_REQUEST_RESTART_NOW}) {
      SCOPED_TRACE(int{v});
      std::unique_ptr<LiveRace>& live = std::get<std::unique_ptr<LiveRace>>(
          world.resource_mut<RaceRes>().source);
      const sim::SimSession& old = live->session;
      // These are copies because `old` refers into the race that the take replaces.
      const sim::RaceCamera camera = old.camera1.race_camera;
      const sim::WaterState oscillator = old.cam_wobble;
      const std::uint32_t vblanks = old.race.vblank_total;
      ASSERT_GT(vblanks, 0u);
      race_request_take(world.resource_mut<MenuState>(), v, live);
      const sim::SimSession& now = live->session;
      EXPECT_EQ(now.ticks, 0u);
      // The comparisons work both ways: the first request must carry all three values over, and
      // the second must lose all three.
      const bool kept = v == RACE_REQUEST_RESTART_KEEP_VIEW;
      EXPECT_EQ(now.camera1.race_camera == camera, kept);
      EXPECT_EQ(now.cam_wobble == oscillator, kept);
      EXPECT_EQ(now.race.vblank_total == vblanks, kept);
      // Drives the new race on, so the second request also starts from values that differ from a
      // fresh race.
      for (int i = 0; i < 40; ++i) run_with(world, CROSS);
    }
  });
}

TEST(RaceRequestTakeDeathTest, TestDriveOnTheTitleCourseStartsWhereTheLastVehicleStood) {
  in_child([] {
    World world;
    boot(world);
    for (int i = 0; i < 40; ++i) run_with(world, CROSS);
    std::unique_ptr<LiveRace>& live =
        std::get<std::unique_ptr<LiveRace>>(world.resource_mut<RaceRes>().source);
    MenuState& m = world.resource_mut<MenuState>();
    // The menus hold no test drive yet, so the request must leave the very same race object in
    // place.
    const LiveRace* before = live.get();
    race_request_take(m, RACE_REQUEST_TEST_DRIVE, live);
    EXPECT_EQ(live.get(), before) << "no vehicle list: nothing happens";

    m.test_drive_character = testkit::GAME_GALLERY_GRID[0];
    m.test_drive_state = TestDriveState{{testkit::GAME_OWN_VEHICLES[0], 3, 18}, 2, 0, 0};
    struct Case {
      const char* name;
      std::uint8_t position;
      bool changed;
      std::uint8_t vehicle;
    };
    // The list holds three vehicles, the last two being 3 and 18. Position 2 gives 18, position 1
    // gives 3, and position 7 lies past the end and gives vehicle 0 instead of reading outside the
    // list.
    const Case cases[] = {
        {"a fresh drive", 2, false, 18},
        {"another vehicle, where the last stood", 1, true, 3},
        {"a position past the list", 7, true, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (int i = 0; i < 40; ++i) run_with(world, CROSS);
      // A full copy, as the kart it comes from goes away with the old race.
      const sim::KartState old = live->session.player();
      m.test_drive_state->position = c.position;
      m.test_drive_changed = c.changed ? 1 : 0;
      race_request_take(m, RACE_REQUEST_TEST_DRIVE, live);
      const sim::SimSession& now = live->session;
      EXPECT_EQ(now.ticks, 0u);
      EXPECT_EQ(now.session_options.course, 30u);
      EXPECT_EQ(now.session_options.character, testkit::GAME_GALLERY_GRID[0]);
      EXPECT_EQ(now.session_options.vehicle, c.vehicle);
      // The take clears the flag, so a later drive does not inherit the last place unless the
      // menus set it again.
      EXPECT_EQ(m.test_drive_changed, 0);
      // Compares the first 18 bytes of the kart's state, which must match the old kart exactly
      // when another vehicle was chosen.
      const auto pose = [](const sim::KartState& k) {
        return std::vector<std::uint8_t>(k.bytes.begin(), k.bytes.begin() + 18);
      };
      EXPECT_EQ(pose(now.player()) == pose(old), c.changed);
    }
  });
}

TEST(RaceRequestTakeDeathTest, NewRaceSetUpRules) {
  in_child([] {
    World world;
    boot(world);
    // A menu state outside the world: the set-up is asked for directly, and no request is taken.
    // Each step below clears the choice before it, so one rule is tested at a time.
    MenuState m;
    m.p1_character = 2;
    m.p1_vehicle = 3;
    const sim::SessionSetup players = race_request_new_race_setup(m, 30, false);
    EXPECT_EQ(players, race_setup_players(30, 2, 3));

    m.league_race = true;
    m.league_rotation = 2;
    // The set-up uses rotation 2 as it stood at the call, and the call then moves league_rotation,
    // so asking is not free of side effects.
    const sim::SessionSetup cycle = race_request_new_race_setup(m, 30, false);
    EXPECT_EQ(cycle, race_setup_cycle(30, 2, 3, 2));
    EXPECT_EQ(m.league_rotation, 0);  // course 1 lies in world 0, its slot unmarked

    m.league_race = false;
    m.random_setup = true;
    m.random_setup_arg = 4;
    EXPECT_EQ(race_request_new_race_setup(m, 30, false), race_setup_random_pick(30, 2, 3, 4));

    m.random_setup = false;
    m.setup_kind = 1;
    m.setup_flags = 1;
    m.setup_extra = 7;
    EXPECT_EQ(race_request_new_race_setup(m, 30, false),
              race_setup_custom(30, 2, 3, 1, 1, 7, 0));

    m.setup_kind = 2;
    m.select_players = 2;
    m.p2_character = 5;
    m.p2_vehicle = 6;
    // The save's two-player game mode (byte 509, at least 1); a tool run keeps the set-up's own.
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{4}}) {
      // Mode 0 gives one lap by the lower limit and mode 4 gives four. A tool run ignores both and
      // has the laps of the plain set-up built at the start.
      sim::save_store_set_508(1, mode);
      for (const bool tool_run : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{mode} << " tool " << tool_run);
        const sim::SessionSetup two = race_request_new_race_setup(m, 30, tool_run);
        EXPECT_EQ(two.players, 2);
        EXPECT_EQ(two.character_2, 5);
        EXPECT_EQ(two.vehicle_2, 6);
        EXPECT_EQ(two.opponents, 0);
        EXPECT_EQ(two.use_roster, 0);
        EXPECT_EQ(two.laps, tool_run ? players.laps : std::max<std::uint16_t>(mode, 1));
      }
    }
  });
}

TEST(TiebreakDeathTest, OnlyPlayer2TiedDrivesWithPlayer2sPad) {
  struct Case {
    std::vector<std::uint8_t> tie;
    PadWord taken;
  };
  // The tie lists racers by index, 0 and 1 being the two players. {1, 3} and {3, 1, 4} hold player
  // 2 without player 1, so pad 2's word 0x0010 drives, wherever the 1 stands. With 0 in the list,
  // as in {0, 3} and {0, 1}, pad 1's 0x0020 stays.
  const Case cases[] = {{{1, 3}, 0x0010}, {{0, 3}, 0x0020}, {{3, 1, 4}, 0x0010}, {{0, 1}, 0x0020}};
  for (const Case& c : cases) {
    in_child([&c] {
      World world;
      boot(world);
      LeagueRecord league;
      league.race = 6;
      league.players = 2;
      league.tie = c.tie;
      world.resource_mut<MenuState>().league_in_progress = league;
      run_with(world, 0x0020, 0x0010);
      EXPECT_EQ(live_of(world).pad_log.back(), c.taken);
      // When pad 2 drives the first kart its own place is emptied, so one word is not used twice.
      // Otherwise it passes through unchanged.
      EXPECT_EQ(live_of(world).session.pad2, c.taken == 0x0010 ? 0 : 0x0010);
    });
  }
}

}  // namespace
}  // namespace race_requests_test
}  // namespace gw::game
