/*
 * Checks the per-tick driver of a race by setting resources in a World, running race_tick_driver
 * and reading back what it left there. The first tests cover the pure helpers for pad words, route
 * steps and column names, and the replay test feeds the driver a recorded trace without a session.
 * The live tests boot a race inside a child process, then steer it through PadInput or through
 * fields of the LiveRace, whose logs show what each tick received. The last test lets a third tick
 * fail in a child and reads the crash report from the parent.
 */
#include "shell/driver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "karts/karts.hpp"
#include "screens/save.hpp"
#include "services/crash.hpp"
#include "shell/race.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/queries.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/kart_record.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace driver_test {
namespace {

using engine::World;
using testing::in_child;

const std::string RACE_COURSE = std::to_string(testkit::RACE_COURSE_ID);

// The race source must hold a LiveRace: std::get throws on another alternative. The reference ends
// when restart_at replaces the source, so take it again after a restart.
LiveRace& live_of(World& world) {
  return *std::get<std::unique_ptr<LiveRace>>(world.resource_mut<RaceRes>().source);
}

// A live race on the test course at `hz` ticks a second, in place of the booted one.
void restart_at(World& world, std::uint8_t hz) {
  // The new race is fully built before it is moved in; the move then destroys the old LiveRace
  // together with its logs, so each restart begins with empty ones.
  auto live = std::make_unique<LiveRace>(race_open_and_start(race_setup_players(hz, 0, 0)));
  world.resource_mut<RaceRes>().source = std::move(live);
}

TEST(PadTake, PressesReachTheTickOnlyWithLowLatency) {
  for (const bool low : {false, true}) {
    // Built anew for each mode, because the call under test changes both the presses and the
    // sequence numbers.
    PadInput in;
    in.low_latency = low;
    in.held = {PAD_UP, 0};
    in.pressed = {PAD_CROSS, PAD_START};
    in.sample_seq = 7;
    in.tick_seq = 3;
    const auto words = pad_take_for_tick(in);
    EXPECT_EQ(words[0], low ? (PAD_UP | PAD_CROSS) : PAD_UP);
    EXPECT_EQ(words[1], low ? PAD_START : 0);
    // Presses are cleared in both modes, so with low latency off they are dropped and do not turn
    // up in a later tick.
    EXPECT_EQ(in.pressed, (std::array<PadWord, 2>{0, 0}));
    // The sequence numbers shift along: the old tick_seq 3 becomes tick_seq_prev, and sample_seq 7
    // becomes tick_seq.
    EXPECT_EQ(in.tick_seq_prev, 3u);
    EXPECT_EQ(in.tick_seq, 7u);
  }
}

TEST(RoutePad, LastStepInListOrderAtOrBeforeTheFrame) {
  const std::vector<RouteStep> steps = {{10, PAD_CROSS}, {20, PAD_UP}, {15, PAD_LEFT}};
  EXPECT_EQ(route_pad_at({}, 5), 0);
  EXPECT_EQ(route_pad_at(steps, 9), 0);
  EXPECT_EQ(route_pad_at(steps, 10), PAD_CROSS);
  // At frame 17 the entries for 10 and 15 have been reached and 20 has not; the later of the two
  // in the list is PAD_LEFT.
  EXPECT_EQ(route_pad_at(steps, 17), PAD_LEFT);
  EXPECT_EQ(route_pad_at(steps, 25), PAD_LEFT);  // unsorted: the later entry wins
}

// Values are found by position, so a moved name would mislabel a logged column. The route test
// below relies on index 21 being dt.
TEST(TickColumns, NamesInValueOrder) {
  EXPECT_EQ(TICK_COLUMNS.size(), 34u);
  EXPECT_EQ(TICK_COLUMNS[11], "m0");
  EXPECT_EQ(TICK_COLUMNS[20], "clock");
  EXPECT_EQ(TICK_COLUMNS[21], "dt");
  EXPECT_EQ(TICK_COLUMNS[25], "c0");
  EXPECT_EQ(TICK_COLUMNS[33], "c8");
}

// ---- replay (no session) -----------------------------------------------------------------

trace::Trace row_trace(std::size_t rows) {
  // Row i holds v, 2v, 3v, v with v = i + 1, so row 2 is 3, 6, 9, 3. No two rows are equal, which
  // lets a test tell which one was shown.
  trace::Trace t = trace::trace_new("test", "route", {"x", "y", "z", "heading"});
  for (std::size_t i = 0; i < rows; ++i) {
    const auto v = static_cast<std::int64_t>(i + 1);
    trace::trace_push_row(t, i, 0, {v, 2 * v, 3 * v, v});
  }
  return t;
}

// Records are laid end to end with no header. Record i is seeded with i, so a test can make the
// expected bytes again from the row number alone.
std::vector<std::uint8_t> sidecar(std::size_t rows) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < rows; ++i) {
    const auto r = testkit::random_kart_record(static_cast<std::uint32_t>(i));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

TEST(RaceTickDriver, ReplayShowsOneRowPerRunThenStays) {
  // Ten records cover each row of the trace; with four, rows 4 to 9 must show a pose but no
  // record.
  for (const std::size_t records : {10u, 4u}) {
    SCOPED_TRACE(records);
    World world;
    RaceRes race;
    race.source = ReplaySource{row_trace(10), sidecar(records), 0};
    world.insert_resource(std::move(race));
    world.insert_resource(KartRecords{});
    const trace::Trace shown = row_trace(10);
    // Two runs more than there are rows, to see the driver stay on the last one.
    for (std::uint64_t run = 1; run <= 12; ++run) {
      // A copy, since the driver overwrites the pose in place.
      const RenderPose before = world.resource<RaceRes>().pose;
      race_tick_driver(world);
      const RaceRes& r = world.resource<RaceRes>();
      // Run 1 shows row 0 and run 10 shows row 9; runs 11 and 12 are held at row 9.
      const std::size_t row = std::min<std::size_t>(run - 1, 9);
      RenderPose want;
      trace_row_pose(want, shown, shown.rows[row]);
      EXPECT_EQ(r.pose, want) << run;
      EXPECT_EQ(r.pose_prev, before) << run;
      EXPECT_EQ(r.app_tick, run);
      if (row < records) {
        ASSERT_TRUE(r.record.has_value()) << run;
        EXPECT_EQ(*r.record, testkit::random_kart_record(static_cast<std::uint32_t>(row)));
      } else {
        EXPECT_FALSE(r.record.has_value()) << run;
      }
      // replay_row is the next row to show: 3 after run 3, and it stops at 10, the row count,
      // while app_tick goes on to 12.
      EXPECT_EQ(std::get<ReplaySource>(r.source).replay_row, std::min<std::uint64_t>(run, 10));
    }
    EXPECT_TRUE(world.resource<KartRecords>().current.empty()) << "a replay leaves the kart lists";
    EXPECT_FALSE(world.resource<KartRecords>().frozen);
  }
}

// ---- live races (each in a process of its own) -----------------------------------------

TEST(RaceTickDriverDeathTest, TapBetweenTicksReachesTheTickOnlyWithLowLatency) {
  in_child([] {
    World world;
    testing::boot_for_driver(world, {"--skip-title", "--course", RACE_COURSE});
    // The off case runs first: its tap must be gone by the next tick and not merely late. Together
    // the two runs log 0, then PAD_CROSS.
    for (const bool low : {false, true}) {
      world.resource_mut<PadInput>().low_latency = low;
      world.resource_mut<PadInput>().pressed[0] = PAD_CROSS;  // pressed and released again
      race_tick_driver(world);
      EXPECT_EQ(world.resource<PadInput>().pressed[0], 0);
      EXPECT_EQ(live_of(world).pad_log.back(), low ? PAD_CROSS : 0);
    }
    // A held button needs no low latency to reach the tick; only presses depend on the flag.
    world.resource_mut<PadInput>().held[0] = PAD_UP;
    race_tick_driver(world);
    EXPECT_EQ(world.resource<RaceRes>().last_pad, PAD_UP);
    EXPECT_EQ(live_of(world).pad_log, (std::vector<PadWord>{0, PAD_CROSS, PAD_UP}));
  });
}

TEST(RaceTickDriverDeathTest, RouteFramesAndTheFirstTickRecord) {
  in_child([] {
    World world;
    testing::boot_for_driver(world, {"--skip-title", "--course", RACE_COURSE});
    for (const std::uint8_t hz : {60, 30}) {
      SCOPED_TRACE(hz);
      restart_at(world, hz);
      live_of(world).route_steps = std::vector<RouteStep>{{10, PAD_CROSS}};
      world.resource_mut<PadInput>().held[0] = PAD_SQUARE;  // a route replaces player 1's word
      for (int i = 0; i < 12; ++i) race_tick_driver(world);
      const LiveRace& live = live_of(world);
      // Log entry i belongs to frame i at 60 Hz and to frame 2i at 30 Hz. The step at frame 10
      // therefore first shows at entry 10 or at entry 5.
      const std::size_t first = hz == 60 ? 10 : 5;  // 30 Hz: the frame moves 2 a tick
      for (std::size_t i = 0; i < live.pad_log.size(); ++i)
        EXPECT_EQ(live.pad_log[i], i < first ? 0 : PAD_CROSS) << i;
      ASSERT_EQ(live.tick_log.size(), 12u);
      EXPECT_EQ(live.tick_log[0].tick, 1u);
      EXPECT_EQ(live.tick_log[0].values.size(), 34u);
      EXPECT_EQ(live.tick_log[0].values[21], hz == 60 ? 1 : 2);
      // A row is logged after its tick has run, so the last one equals the columns of the session
      // as it stands now.
      EXPECT_EQ(live.tick_log.back().values, tick_columns(live.session));
      // last_pad keeps the player's own word, although the route's word is what went to the tick
      // and into pad_log.
      EXPECT_EQ(world.resource<RaceRes>().last_pad, PAD_SQUARE);
    }
  });
}

TEST(RaceTickDriverDeathTest, PadHoldLogsNothing) {
  in_child([] {
    World world;
    testing::boot_for_driver(world, {"--skip-title", "--course", RACE_COURSE});
    LiveRace& live = live_of(world);
    live.route_steps = std::vector<RouteStep>{{0, PAD_CROSS}};
    // Counted from the session's present tick, so the hold lasts three ticks whatever the boot has
    // already run.
    live.pad_hold_until = live.session.ticks + 3;
    for (int i = 0; i < 3; ++i) race_tick_driver(world);
    EXPECT_TRUE(live.pad_log.empty());
    EXPECT_TRUE(live.tick_log.empty());
    // The simulation does advance during the hold; only the logs stay empty.
    EXPECT_EQ(live.session.ticks, live.pad_hold_until);
    race_tick_driver(world);
    EXPECT_EQ(live.pad_log, std::vector<PadWord>{PAD_CROSS});
    // Log numbering starts after the hold: the fourth run is logged as tick 1, while app_tick has
    // counted all four.
    EXPECT_EQ(live.tick_log.at(0).tick, 1u);
    EXPECT_EQ(world.resource<RaceRes>().app_tick, 4u);
  });
}

TEST(RaceTickDriverDeathTest, FrameKartListsAndTheCrashContext) {
  in_child([] {
    World world;
    testing::boot_for_driver(world, {"--skip-title", "--course", RACE_COURSE});
    race_tick_driver(world);
    // Copied, because the second run moves this record into record_prev and puts a new one in its
    // place.
    const std::vector<std::uint8_t> first = *world.resource<RaceRes>().record;
    const RenderPose first_pose = world.resource<RaceRes>().pose;
    race_tick_driver(world);
    const RaceRes& race = world.resource<RaceRes>();
    const sim::SimSession& s = live_of(world).session;
    // A view of the session's own bytes, valid here because no further tick runs.
    const std::span<const std::uint8_t> now = s.player().bytes;
    EXPECT_EQ(*race.record, std::vector<std::uint8_t>(now.begin(), now.end()));
    EXPECT_EQ(race.record_prev, first);
    EXPECT_EQ(race.pose, pacing_render_pose(s));
    EXPECT_EQ(race.pose_prev, first_pose);
    EXPECT_EQ(race.app_tick, 2u);

    const KartRecords& karts = world.resource<KartRecords>();
    EXPECT_TRUE(karts.frozen);
    // The player comes first in slot 0, followed by one record for each kart entry, with slot
    // equal to index.
    ASSERT_EQ(karts.current.size(), 1 + s.kart_entries.size());
    EXPECT_EQ(karts.current[0].slot, 0);
    EXPECT_TRUE(std::equal(now.begin(), now.end(), karts.current[0].bytes.bytes.begin()));
    for (std::size_t i = 1; i < karts.current.size(); ++i) EXPECT_EQ(karts.current[i].slot, i);
    EXPECT_EQ(karts.previous.size(), karts.current.size());
    // The player's bytes differ between the two ticks, which shows that previous holds the older
    // tick and not a second copy of the current one.
    EXPECT_FALSE(std::equal(now.begin(), now.end(), karts.previous[0].bytes.bytes.begin()));
  });
}

TEST(RaceTickDriverDeathTest, SplitScreenFollowsASecondPlayerAndChangesOnlyOnChange) {
  in_child([] {
    // Static so that the probe, a lambda without captures, can write to it.
    static std::vector<int> seen;  // SplitScreen value when changed, else -1
    engine::App app;
    testing::boot_for_driver(app.world(),
                             {"--skip-title", "--course", RACE_COURSE, "--players", "2"});
    // The probe is ordered after the driver, so it sees a change in the same update. The first
    // update sets 1; the next two leave the resource untouched and record -1 each.
    app.add_system(engine::schedules::UPDATE, "race_tick_driver", race_tick_driver);
    app.add_system(engine::schedules::UPDATE, "probe",
                   [](World& w) {
                     seen.push_back(
                         w.resource_changed<SplitScreen>() ? w.resource<SplitScreen>().value : -1);
                   })
        .after("race_tick_driver");
    app.update();
    app.update();
    app.update();
    EXPECT_EQ(seen, (std::vector<int>{1, -1, -1}));
    EXPECT_EQ(split_screen_flag(), 1);
    EXPECT_EQ(app.world().resource<RaceRes>().pose.cam2_present, 1);
    restart_at(app.world(), 60);  // one player again
    app.update();
    EXPECT_EQ(seen.back(), 0);
    EXPECT_EQ(split_screen_flag(), 0);
  });
}

// A failed tick ends the program with the crash report; the report's context is the one of the
// last good tick. The child is a fresh process (threadsafe style), so no earlier test's crash
// context or data folder reaches it; the parent names the folder through the environment.
constexpr const char* CRASH_DIR_VAR = "GW_TEST_DRIVER_CRASH_DIR";

// Runs only in the death test's child. The environment variable must be set beforehand, since its
// value is made into a string unchecked.
void fail_the_third_tick() {
  testing::use_test_game_disc();
  args_set_process({"gw-game-tests", "--data-dir", std::getenv(CRASH_DIR_VAR), "--skip-title",
                    "--course", RACE_COURSE});
  ::setenv("GWR_NO_CRASH_DIALOG", "1", 1);
  crash_install_hook();
  save_install();
  World world;
  startup_register(world);
  race_tick_driver(world);
  // A course game type other than the race kind: the report's game mode is the race kind.
  live_of(world).session.race.game_type = 0;
  // The last good tick, and so the one whose numbers the report carries: app tick 1, simulation
  // ticks 2.
  race_tick_driver(world);
  // A random cursor outside the executable: the tick's checked reads fail.
  live_of(world).session.race.rand_cursor = 0x7FFFFFF0;
  race_tick_driver(world);
  // Reached only if the third tick did not fail; exit code 0 then breaks the parent's expectation
  // of 101.
  testing::child_exit(0);
}

TEST(RaceTickDriverDeathTest, FailedTickExits101WithTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testkit::TempDir dir;
  // The child runs this body again: it keeps the parent's folder.
  ::setenv(CRASH_DIR_VAR, dir.path().c_str(), 0);
  // The pattern is matched against what the child wrote to stderr; the parenthesis is escaped
  // because it is a regular expression.
  EXPECT_EXIT(fail_the_third_tick(), ::testing::ExitedWithCode(101),
              R"(stopped on an error: simulation tick failed: OutOfScope\(")");
  // Read by the parent once the child has ended, from the folder both share through the
  // environment.
  const auto report = base::read_text_file(dir.path() / "crash.txt");
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->find("message: simulation tick failed: OutOfScope(\""), std::string::npos)
      << *report;
  EXPECT_NE(report->find("app tick 1, simulation ticks 2,"), std::string::npos) << *report;
  EXPECT_NE(report->find(", game mode 0x1\n"), std::string::npos) << *report;
  EXPECT_NE(report->find(fmt::format(" (course {})\n", testkit::RACE_COURSE_ID)), std::string::npos)
      << *report;
  ::unsetenv(CRASH_DIR_VAR);
}

}  // namespace
}  // namespace driver_test
}  // namespace gw::game
