/*
 * Checks how a race is set up from the command line: parsing of route files, the clear colour of a
 * course, the ghost's playback and the complete start-up. The first tests call the functions
 * directly. The start-up tests boot in child processes, because they set process-wide arguments
 * and may end the program. Many of those children print a one-line summary of the world to stderr,
 * which the parent matches as a regular expression; the later ones check the session inside the
 * child. Arguments and save must be in place before start-up runs, as it reads them.
 */
#include "shell/startup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scene/lighting.hpp"
#include "scene/scenesetup.hpp"
#include "screens/save.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/race.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/step.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/racers_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

using engine::World;

TEST(RouteParse, ReadsStepsLeniently) {
  // Each button is one bit of the pad word: start is bit 3, up 4, left 7 and cross 14. All
  // fourteen names together give 0xFFF9, which leaves only bits 1 and 2 clear. The text need not
  // be valid JSON, as the last case has neither braces nor a quoted button.
  const struct {
    const char* name;
    std::string text;
    std::vector<RouteStep> steps;
  } cases[] = {
      {"written file",
       R"({"course": 1, "steps": [[0, "up"], [12, "cross+left"]]})",
       {{0, 1 << 4}, {12, (1 << 14) | (1 << 7)}}},
      {"doubled plus skipped", R"({"steps": [[5, "up++cross"]]})", {{5, (1 << 4) | (1 << 14)}}},
      {"plus sign, empty buttons", R"({"steps": [[+7, ""]]})", {{7, 0}}},
      {"no comma: all frame", R"({"steps": [[ 9 ]]})", {{9, 0}}},
      {"every button",
       R"({"steps":[[1,"select+start+up+right+down+left+l2+r2+l1+r1+triangle+circle+cross+square"]]})",
       {{1, 0xFFF9}}},
      {"empty list", R"({"steps": []})", {}},
      {"spaces and no quotes", "\"steps\" : [ [ 3 , start ] ]", {{3, 1 << 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto steps = route_parse(c.text);
    ASSERT_TRUE(steps.has_value()) << steps.error();
    EXPECT_EQ(*steps, c.steps);
  }
}

// A bad frame number and an unknown button are errors, unlike the gaps accepted above. Button
// names are case-sensitive, and 18446744073709551616 is 2 to the power 64, one more than 64 bits
// can hold.
TEST(RouteParse, ErrorsNameWhatIsWrong) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"route": [[1, "up"]]})", "route has steps"},
      {R"({"steps": 3})", "route steps: no list bracket"},
      {R"({"steps": [[1, "up"], [2, "down")", "route step: no closing bracket"},
      {R"({"steps": [[x1, "up"]]})", "vb: invalid digit found in string"},
      {R"({"steps": [[-1, "up"]]})", "vb: invalid digit found in string"},
      {R"({"steps": [[, "up"]]})", "vb: cannot parse integer from empty string"},
      {R"({"steps": [[18446744073709551616, "up"]]})",
       "vb: number too large to fit in target type"},
      {R"({"steps": [[1, "Cross"]]})", "button Cross"},
      {R"({"steps": [[1, "up+jump"]]})", "button jump"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto steps = route_parse(c.text);
    ASSERT_FALSE(steps.has_value());
    EXPECT_EQ(steps.error(), c.error);
  }
}

TEST(RouteReadDeathTest, ACapitalButtonNameStopsTheProgram) {
  const testkit::TempDir dir;
  const auto path = dir.path() / "run.route.json";
  std::ofstream(path) << R"({"steps": [[0, "up"], [4, "Cross"]]})";
  // Where route_parse hands an error back, route_read ends the process with code 101 and prints
  // the same text. A file that cannot be opened ends it in the same way.
  EXPECT_EXIT(route_read(path), ::testing::ExitedWithCode(101), "button Cross");
  EXPECT_EXIT(route_read(dir.path() / "missing.json"), ::testing::ExitedWithCode(101),
              "read --route: .*missing.json: No such file or directory");
}

TEST(ClearColour, CourseBytesKeepTheirTopFiveBits) {
  const struct {
    std::array<std::uint8_t, 3> bytes;
    std::array<int, 3> widened;
  } cases[] = {{{0x40, 0x80, 0xFF}, {65, 131, 255}}, {{0, 7, 8}, {0, 0, 8}}};
  // The low three bits are dropped and the rest is stretched to 255, rounding down. 0x40 keeps 8
  // of 31, and 8 * 255 / 31 gives 65; 7 keeps nothing and gives 0, while 8 keeps 1 and gives 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widened[0]);
    sim::CourseRow row;
    row.course_byte_0 = c.bytes[0];
    row.course_byte_1 = c.bytes[1];
    row.course_byte_2 = c.bytes[2];
    // The colours are compared exactly, so the wanted ones are divided by 255 in float and not
    // written as rounded decimals.
    const ClearColour want{static_cast<float>(c.widened[0]) / 255.0f,
                           static_cast<float>(c.widened[1]) / 255.0f,
                           static_cast<float>(c.widened[2]) / 255.0f, 1.0f};
    EXPECT_EQ(course_clear_colour(row), want);
  }
}

trace::Trace pose_trace(std::size_t rows) {
  trace::Trace t = trace::trace_new("test", "route", {"x", "y", "z", "heading"});
  for (std::size_t i = 0; i < rows; ++i) {
    // Rows count from 1 here, so that the first pose, 10, 20, 30 with heading 1, cannot be
    // mistaken for an all-zero one.
    const auto v = static_cast<std::int64_t>(i + 1);
    trace::trace_push_row(t, i, 0, {10 * v, 20 * v, 30 * v, v});
  }
  return t;
}

TEST(GhostStep, PlaysRowsThenKeepsTheLastPose) {
  World world;
  ghost_step(world);  // without the resource nothing happens
  world.insert_resource(GhostTrace{pose_trace(2), 0, std::nullopt, std::nullopt});
  // Mirrors the rows of pose_trace: pose_of(2) is what the second row must give.
  const auto pose_of = [](std::int32_t v) {
    RenderPose p;
    p.kart_position = {10 * v, 20 * v, 30 * v};
    p.kart_heading = v;
    return p;
  };
  ghost_step(world);
  EXPECT_EQ(world.resource<GhostTrace>().ghost_pose, pose_of(1));
  EXPECT_EQ(world.resource<GhostTrace>().ghost_pose_prev, std::nullopt);
  // The trace has two rows and is stepped four times. The last two steps find no row and change
  // nothing, so the row stays at 2 and the previous pose stays the first one; it does not catch up
  // with the current pose.
  ghost_step(world);
  ghost_step(world);
  ghost_step(world);
  const GhostTrace& g = world.resource<GhostTrace>();
  EXPECT_EQ(g.ghost_row, 2u);
  EXPECT_EQ(g.ghost_pose, pose_of(2));
  EXPECT_EQ(g.ghost_pose_prev, pose_of(1));

  // The resource can be there without a trace, and then no pose may appear.
  World empty;
  empty.insert_resource(GhostTrace{});
  ghost_step(empty);
  EXPECT_EQ(empty.resource<GhostTrace>().ghost_pose, std::nullopt);
}

// ---- start-up on the test game's disc (each in a process of its own) -----------------------

using testing::run_args;

// What a boot left in the world, in one line the parent matches.
std::string summary(World& world) {
  // Absent optional values are printed as 99, so that they differ from an empty list, which prints
  // 0. The tests pick sizes other than 99 to keep this clear.
  const RaceRes& race = world.resource<RaceRes>();
  std::string out;
  if (const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race.source)) {
    const sim::SimSession& s = (*live)->session;
    out = fmt::format("live course {} character {} vehicle {} flags {} autopilot {} route {}",
                      s.world.course.id, s.session_options.character, s.session_options.vehicle,
                      s.session_options.race_flags, s.autopilot,
                      (*live)->route_steps ? (*live)->route_steps->size() : 99);
  } else {
    const auto& replay = std::get<ReplaySource>(race.source);
    out = fmt::format("replay {} rows {} records {}", replay.trace.source, replay.trace.rows.size(),
                      replay.replay_records ? replay.replay_records->size() : 99);
  }
  const GhostTrace& ghost = world.resource<GhostTrace>();
  out += fmt::format(" ghost {} split {} clear {}", ghost.trace ? ghost.trace->rows.size() : 99,
                     world.resource<SplitScreen>().value, world.has_resource<ClearColour>());
  return out;
}

// Runs inside the child of a death test and does not return. The summary goes to stderr because
// that is the stream EXPECT_EXIT matches.
[[noreturn]] void boot_and_report(std::vector<std::string> extra) {
  testing::use_test_game_disc();
  args_set_process(run_args(std::move(extra)));
  save_install();
  World world;
  startup_register(world);
  std::fprintf(stderr, "[%s]\n", summary(world).c_str());
  testing::child_exit(0);
}

// The first boot with `first`, then a relaunch with `second`.
[[noreturn]] void relaunch_and_report(std::vector<std::string> first,
                                      std::vector<std::string> second) {
  testing::use_test_game_disc();
  args_set_process(run_args(std::move(first)));
  // A whole app is needed here, since a relaunch runs the start-up that boot_register has been
  // given. The shorter helper above calls the start-up by hand and has nothing to relaunch.
  engine::App app;
  app.add_plugins(engine::default_plugins());
  app.add_plugin(boot_plugin_build);
  save_install();
  boot_register(app, startup_register);
  // The first summary must be taken before the relaunch, which puts another race in the same
  // world.
  std::string out = summary(app.world());
  boot_relaunch(app.world(), run_args(std::move(second)));
  out += " / " + summary(app.world());
  std::fprintf(stderr, "[%s]\n", out.c_str());
  testing::child_exit(0);
}

// The files of a recorded run in a directory that lives as long as this object. `dir` must stay
// the first member: members are set up in order of declaration, and the paths are built from it.
struct RecordedRun {
  testkit::TempDir dir;
  std::filesystem::path trace_path = dir.path() / "run.trace.jsonl";
  std::filesystem::path ghost_path = dir.path() / "ghost.trace.jsonl";
  std::filesystem::path route_path = dir.path() / "run.route.json";

  // The run has 3 rows and the ghost 5, so a summary shows which trace was read where.
  // `record_bytes` sets the size of the kart file beside the trace, which lets a test make it
  // whole, broken or empty.
  explicit RecordedRun(std::size_t record_bytes) {
    EXPECT_TRUE(trace::trace_write(pose_trace(3), trace_path).has_value());
    EXPECT_TRUE(trace::trace_write(pose_trace(5), ghost_path).has_value());
    std::ofstream(dir.path() / "run.kart.bin", std::ios::binary)
        << std::string(record_bytes, '\x01');
    std::ofstream(route_path) << R"({"steps": [[0, "up"], [30, "cross"]]})";
  }
};

TEST(StartupDeathTest, LiveRaceOnTheGivenCourse) {
  const RecordedRun run(0);
  const std::string course = std::to_string(testkit::RACE_COURSE_ID);
  // The flags come out as 0 although 64 is given, because this is a race for one player; the
  // two-player test below gets its 64. The ghost shows 99 as none was asked for, and the route
  // shows its two steps.
  EXPECT_EXIT(boot_and_report({"--skip-title", "--course", course, "--autopilot", "--route",
                               run.route_path.string(), "--race-flags", "64"}),
              ::testing::ExitedWithCode(0),
              fmt::format(R"(\[live course {} character 0 vehicle 0 flags 0 autopilot 1 route 2 )"
                          R"(ghost 99 split 0 clear true\])",
                          course));
}

TEST(StartupDeathTest, CharacterPicks) {
  const std::string course = std::to_string(testkit::RACE_COURSE_ID);
  // Character 2 of the test game owns vehicle 18.
  static_assert(testkit::GAME_CHARACTERS[2] == 2 && testkit::GAME_OWN_VEHICLES[2] == 18);
  // A number that does not fit a byte falls back to character 0 and does not wrap, so 300 is not
  // 44. A plus sign is accepted. Without a vehicle the character gets its own one, and a given
  // vehicle wins over that.
  const struct {
    std::vector<std::string> picks;
    const char* shown;
  } cases[] = {
      {{"--character", "300"}, "character 0 vehicle 0 "},
      {{"--character", "-1", "--vehicle", "3"}, "character 0 vehicle 3 "},
      {{"--character", "+2"}, "character 2 vehicle 18 "},
      {{"--character", "2", "--vehicle", "25"}, "character 2 vehicle 25 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::vector<std::string> args = {"--skip-title", "--course", course};
    args.insert(args.end(), c.picks.begin(), c.picks.end());
    EXPECT_EXIT(boot_and_report(args), ::testing::ExitedWithCode(0), c.shown);
  }
}

TEST(StartupDeathTest, ReplayWithABrokenRecordFilePrintsTheLine) {
  // One byte more than a whole record of 1284, so the file cannot be cut into records. The replay
  // goes on without them, and the summary shows 99.
  const RecordedRun run(1285);
  const std::string kart = (run.dir.path() / "run.kart.bin").string();
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStdout();
        testing::use_test_game_disc();
        args_set_process(run_args({"--replay", run.trace_path.string()}));
        save_install();
        World world;
        startup_register(world);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::fprintf(stderr, "<%s>[%s]\n", out.c_str(), summary(world).c_str());
        testing::child_exit(0);
      },
      ::testing::ExitedWithCode(0),
      "<no kart sidecar " + kart +
          ": parts placed from the trace pose only\n>\\[replay test rows 3 records 99 ");
}

TEST(StartupDeathTest, ReplayKeepsWholeRecords) {
  // Two whole records. The summary counts bytes, which is why it shows 2568 and not 2.
  const RecordedRun run(2 * 1284);
  EXPECT_EXIT(boot_and_report({"--replay", run.trace_path.string()}), ::testing::ExitedWithCode(0),
              R"(\[replay test rows 3 records 2568 ghost 99 split 0 clear true\])");
}

TEST(StartupDeathTest, CaptureWinsOverReplayAndReadsNoTrace) {
  // The trace named here does not exist, and reading it would end the program with 101. The exit
  // with 0 and the empty trace show that it was not opened.
  EXPECT_EXIT(boot_and_report({"--replay", "/no/such.trace.jsonl", "--replay-capture", "/tmp"}),
              ::testing::ExitedWithCode(0), R"(\[replay capture rows 0 records 99 )");
}

TEST(StartupDeathTest, ReplayAndGhostActOnTheFirstBootOnly) {
  const RecordedRun run(1284);
  const std::string course = std::to_string(testkit::RACE_COURSE_ID);
  // Both launches get the same arguments. The course matters only to the second one, which ignores
  // the replay and the ghost and starts a live race there.
  const std::vector<std::string> args = {
      "--skip-title",         "--course", course, "--replay", run.trace_path.string(), "--ghost",
      run.ghost_path.string()};
  EXPECT_EXIT(relaunch_and_report(args, args), ::testing::ExitedWithCode(0),
              fmt::format(R"(\[replay test rows 3 records 1284 ghost 5 split 0 clear true / )"
                          R"(live course {} .* ghost 99 split 0 clear true\])",
                          course));
}

TEST(StartupDeathTest, BadInputsStopTheProgram) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--replay", "/no/such.trace.jsonl"}, "read --replay trace /no/such.trace.jsonl: "},
      {{"--skip-title", "--course", "1", "--ghost", "/no/such.trace.jsonl"},
       "read --ghost trace /no/such.trace.jsonl: "},
      {{"--skip-title", "--course", "1", "--route", "/no/such.route.json"}, "read --route: "},
  };
  // Each input fails on its own with code 101, and the message names the option, so the three
  // cannot be confused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(boot_and_report(c.args), ::testing::ExitedWithCode(101), c.message);
  }
}

}  // namespace
}  // namespace gw::game

namespace gw::game {
namespace {

// Works for a live race only, as std::get throws for a replay. The reference is good only until
// the world's race is replaced.
const sim::SimSession& live_session_of(World& world) {
  return std::get<std::unique_ptr<LiveRace>>(world.resource<RaceRes>().source)->session;
}

TEST(StartupDeathTest, TwoPlayersTakeTheRaceFlagsAndMenuTakesTheRestart) {
  const std::string course = std::to_string(testkit::RACE_COURSE_ID);
  testing::in_child([&] {
    World world;
    // Leftovers of an earlier race are planted before the boot, together with a set split flag.
    // Start-up has to remove them all, or they would show in the new race.
    world.insert_resource(SkyHorizon{});
    world.insert_resource(BannerState{});
    world.insert_resource(ShadowState{});
    split_screen_flag_set(1);
    testing::boot_for_driver(
        world, {"--skip-title", "--course", course, "--players", "+2", "--race-flags", "64"});
    const sim::SessionSetup& s = live_session_of(world).session_options;
    EXPECT_EQ(s.players, 2);
    EXPECT_EQ(s.race_flags, 64);
    // A race for two has neither opponents nor the roster, while the race flags are now taken from
    // the command line.
    EXPECT_EQ(s.opponents, 0);
    EXPECT_EQ(s.use_roster, 0);
    EXPECT_EQ(split_screen_flag(), 0) << "every start clears the process-wide flag";
    EXPECT_FALSE(world.has_resource<SkyHorizon>());
    EXPECT_FALSE(world.has_resource<BannerState>());
    EXPECT_FALSE(world.has_resource<ShadowState>());
  });
  testing::in_child([&] {
    World world;
    testing::boot_for_driver(world, {"--skip-title", "--course", course, "--menu", "--players", "2",
                                     "--race-flags", "64"});
    const sim::SessionSetup& s = live_session_of(world).session_options;
    // With --menu the set-up is the one for a restart at the current logic rate, so the player
    // count and the race flags on the command line have no effect.
    EXPECT_EQ(s, race_setup_restart(static_cast<std::uint8_t>(logic_rate_setting()), 0, 0));
    EXPECT_EQ(s.players, 1) << "--players is not read with --menu";
  });
  testing::in_child([&] {
    World world;
    // Without --skip-title and a course the boot goes to the title course, where the count of two
    // players is read although --menu is given.
    testing::boot_for_driver(world, {"--menu", "--players", "2", "--race-flags", "64"});
    EXPECT_EQ(live_session_of(world).session_options.players, 2)
        << "the title course ignores --menu";
  });
}

TEST(StartupDeathTest, RaceOpenAndStartGivesAFreshRace) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(run_args({"--skip-title", "--course", "1"}));
    save_install();
    const sim::SessionSetup setup = race_setup_players(30, 0, 0);
    const LiveRace race = race_open_and_start(setup);
    // The race must carry the set-up it was given unchanged, and every log, counter and route in
    // it must start empty.
    EXPECT_EQ(race.session.session_options, setup);
    EXPECT_EQ(race.session.ticks, 0u);
    EXPECT_TRUE(race.pad_log.empty() && race.tick_log.empty());
    EXPECT_FALSE(race.route_steps.has_value());
    EXPECT_EQ(race.pad_hold_until, 0u);
    EXPECT_EQ(race.switch_wait, 0u);
  });
  // The variable is set inside the child that EXPECT_EXIT starts, so the parent keeps its own disc
  // for the other tests.
  EXPECT_EXIT(
      {
        ::setenv("GWR_DISC", "/no/such.cue", 1);
        race_open_and_start(sim::SessionSetup{});
      },
      ::testing::ExitedWithCode(101), "open the disc \\(GWR_DISC or game.toml\\): ");
}

TEST(StartupDeathTest, OracleGridIdlesToItsFrame) {
  testing::in_child([] {
    World world;
    // Autopilot and a character are passed to show that the oracle grid ignores both: its set-up
    // stays as it is and the autopilot stays 0.
    testing::boot_for_driver(world, {"--oracle-grid", "--autopilot", "--character", "5"});
    const sim::SimSession& s = live_session_of(world);
    EXPECT_EQ(s.session_options, oracle_grid_setup());
    // The grid's own values, not only whatever the set-up function gives.
    EXPECT_EQ(s.session_options.seed, 1u);
    EXPECT_EQ(s.session_options.table_cursor, 0x8001F94Cu);
    EXPECT_EQ(s.session_options.opponents, 0);  // the start mode
    EXPECT_EQ(s.session_options.logic_hz, 30);
    // Start-up itself steps the race until its clock has reached the grid's frame, so the session
    // is already far into the race when the boot returns.
    EXPECT_GE(sim::session_player_race_time(s), 1430);
    EXPECT_EQ(s.leader_override, 1000u);
    EXPECT_EQ(s.forced_place, (sim::ForcedPlace{1, 6}));
    EXPECT_EQ(sim::kart_u8(s.player(), 1219), 180);
    EXPECT_EQ(s.autopilot, 0);
  });
  testing::in_child([] {
    World world;
    // With --leader the grid leaves the leader alone: no override is set and no place is forced,
    // unlike in the first half.
    testing::boot_for_driver(world, {"--oracle-grid", "--leader"});
    const sim::SimSession& s = live_session_of(world);
    EXPECT_FALSE(s.leader_override.has_value());
    EXPECT_EQ(s.forced_place, sim::ForcedPlace{});
  });
}

}  // namespace
}  // namespace gw::game
