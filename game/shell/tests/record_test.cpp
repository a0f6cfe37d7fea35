/*
 * Checks the recordings a race leaves behind: the route, which is the pad input as timed steps,
 * and the trace, which is a row of values for each tick. The first tests turn short logs into text
 * or rows directly. The later ones run real races in child processes, where the driver fills the
 * logs tick by tick and a system in the last stage writes the files once an exit message arrives.
 * The final test closes the circle by playing a written route back and comparing both runs.
 */
#include "shell/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/driver.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace record_test {
namespace {

using engine::World;

// 0x0008 is start and 0x4000 is cross. The bits in 0x0006 have no name and are left out, which is
// why a full word gives 14 names and not 16.
TEST(PadButtonNames, SetBitsWithANameLowestFirst) {
  EXPECT_EQ(pad_button_names(0), std::vector<std::string>{});
  EXPECT_EQ(pad_button_names(0x4008), (std::vector<std::string>{"start", "cross"}));
  EXPECT_EQ(pad_button_names(0x0006), std::vector<std::string>{});
  EXPECT_EQ(pad_button_names(0xFFFF).size(), 14u);
  EXPECT_EQ(pad_button_names(0xFFFF).front(), "select");
  EXPECT_EQ(pad_button_names(0xFFFF).back(), "square");
}

// A step is written when the word changes, at its index times the blanks per tick: the changes at
// 1, 2 and 4 land on 2, 4 and 8. The end is the length in blanks plus two, here 5 * 2 + 2 = 12.
TEST(RouteFileText, RecordingAtThirtyTicks) {
  EXPECT_EQ(route_file_text({0, 0x4000, 0x4008, 0x4008, 0}, 2),
            "{\"name\": \"game-drive\", \"slot\": 2, \"end_vb\": 12,\n"
            " \"note\": \"recorded in gw-game --oracle-grid\",\n"
            " \"steps\": [[0, \"\"], [2, \"cross\"], [4, \"start+cross\"], [8, \"\"]]}\n");
}

TEST(RouteFileText, StepRules) {
  // Cuts the text from the steps onward, so the cases need not repeat the name and the note.
  const auto steps_of = [](const std::vector<PadWord>& log, std::uint32_t vb) {
    const std::string text = route_file_text(log, vb);
    return text.substr(text.find("\"steps\""));
  };
  // The list opens with an empty step at 0, so a button held from the first tick adds a second
  // step at 0. Changes are found on the raw words: 0x0002 and 0x0004 have no names, yet each still
  // gives a step with empty text.
  const struct {
    std::vector<PadWord> log;
    std::uint32_t vblanks;
    std::string steps;
  } cases[] = {
      {{0, 0, 0}, 1, R"("steps": [[0, ""]]})"},
      {{0x4000, 0x4000, 0x4000}, 2, R"("steps": [[0, ""], [0, "cross"]]})"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, 1, R"("steps": [[0, ""], [9, "up"]]})"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, 2, R"("steps": [[0, ""], [18, "up"]]})"},
      {{0, 0x0002, 0x0004}, 1, R"("steps": [[0, ""], [1, ""], [2, ""]]})"},
      {{0x20, 0, 0x20}, 1, R"("steps": [[0, ""], [0, "right"], [1, ""], [2, "right"]]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(steps_of(c.log, c.vblanks), c.steps + "\n");
  EXPECT_NE(route_file_text({0, 0, 0}, 2).find("\"end_vb\": 8,"), std::string::npos);
}

TEST(RouteFileText, ReadsBackThroughTheRouteReader) {
  // Uses named buttons alone, since a bit without a name is not written and could not come back.
  const std::vector<PadWord> log = {0, 0x4000, 0x4008, 0x0001, 0x8000, 0};
  const auto steps = route_parse(route_file_text(log, 2));
  ASSERT_TRUE(steps.has_value()) << steps.error();
  // The reader is asked by vertical blank, so tick i of a log at two blanks per tick is found at 2
  // * i.
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(route_pad_at(*steps, 2 * i), log[i]);
}

TEST(TickLogTrace, HeaderAndRows) {
  const std::vector<TickRecord> log = {{1, 0x40, std::vector<std::int64_t>(34, 5)},
                                       {2, 0, std::vector<std::int64_t>(34, -7)}};
  const trace::Trace t = tick_log_trace(log);
  EXPECT_EQ(t.source, "gear-game");
  EXPECT_EQ(t.route, "game-drive");
  EXPECT_EQ(t.note, "gw-game live session (gw-sim standalone)");
  EXPECT_EQ(t.fields, std::vector<std::string>(TICK_COLUMNS.begin(), TICK_COLUMNS.end()));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].tick, 1u);
  EXPECT_EQ(t.rows[0].pad, 0x40u);
  EXPECT_EQ(t.rows[1].values, std::vector<std::int64_t>(34, -7));
}

// ---- at exit, on the test game (each in a process of its own) ----------------------------

const std::string RACE_COURSE = std::to_string(testkit::RACE_COURSE_ID);

// An application whose last stage writes the files; `drive` runs the race tick by tick.
struct ExitRun {
  engine::App app;
  // The plugins go in before the race is booted, and the writer is added to the last stage, so it
  // runs at the end of an update.
  explicit ExitRun(std::vector<std::string> args) {
    app.add_plugins(engine::default_plugins());
    testing::boot_for_driver(app.world(), std::move(args));
    app.add_system(engine::schedules::LAST, "record_files_at_exit", record_files_at_exit);
  }
  // The message alone writes nothing. The update after it runs the last stage, which finds the
  // exit and writes the files before this returns.
  void exit() {
    app.world().send(engine::AppExit::success());
    app.update();
  }
};

TEST(RecordFilesAtExitDeathTest, WritesOnlyOnExitOnlyLiveAndTheFirstOccurrence) {
  testing::in_child([] {
    const testkit::TempDir dir;
    const auto route = dir.path() / "a.route.json";
    const auto trace = dir.path() / "a.trace.jsonl";
    // The second route path cannot be written, so the run would end with an error if a later
    // occurrence won. The last option has no value after it and must not disturb the trace path
    // given earlier.
    ExitRun run({"--skip-title", "--course", RACE_COURSE, "--record-route", route.string(),
                 "--trace-out", trace.string(), "--record-route", "/no/such/dir/b.json",
                 "--trace-out"});
    // The ticks come from calling the driver directly. The updates below add none, which is why
    // the trace ends with three rows.
    for (int i = 0; i < 3; ++i) race_tick_driver(run.app.world());
    run.app.update();
    EXPECT_FALSE(std::filesystem::exists(route)) << "no exit yet";
    run.exit();
    const auto text = base::read_text_file(route);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\"end_vb\": 5,"), std::string::npos) << *text;  // 60 Hz: 3 + 2
    const auto written = trace::trace_read(trace);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->rows.size(), 3u);
  });
  testing::in_child([] {
    const testkit::TempDir dir;
    ExitRun run({"--skip-title", "--course", RACE_COURSE, "--record-route",
                 (dir.path() / "r.json").string(), "--trace-out",
                 (dir.path() / "t.jsonl").string()});
    // A replay writes nothing.
    run.app.world().resource_mut<RaceRes>().source =
        ReplaySource{trace::trace_new("capture", "capture", {}), std::nullopt, 0};
    run.exit();
    // The folder is new for this child, so an empty one shows that neither file was written.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  });
}

TEST(RecordFilesAtExitDeathTest, UnwritablePathsAreFatal) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {{"--record-route", "write route /no/such/dir/file: "},
               {"--trace-out", "write trace /no/such/dir/file: "}};
  for (const auto& c : cases) {
    // Not run through in_child, which expects exit code 0, whereas here the process must end
    // itself with 101. The child_exit(0) is reached only if the write did not stop the run, and
    // its code then fails the test.
    EXPECT_EXIT(
        {
          ExitRun run({"--skip-title", "--course", RACE_COURSE, c.option, "/no/such/dir/file"});
          run.exit();
          testing::child_exit(0);
        },
        ::testing::ExitedWithCode(101), c.message);
  }
}

// A race driven by hand with both recordings, then the written route played back: the same pad
// log, a byte-identical trace, and every trace row's pose equal to the pose of its tick. The race
// goes on past the countdown (about 480 ticks at 60 a second), so the kart drives and steers.
TEST(RecordFilesAtExitDeathTest, RecordedRouteReplaysTheRace) {
  testing::in_child([] {
    const testkit::TempDir dir;
    const auto route = dir.path() / "run.route.json";
    const auto first = dir.path() / "first.trace.jsonl";
    const auto second = dir.path() / "second.trace.jsonl";
    // The first twelve words cover the step rules by hand: idle ticks, a press, a hold, two
    // buttons together and a release.
    std::vector<PadWord> words = {0,        0, PAD_CROSS,  PAD_CROSS,  PAD_CROSS | PAD_LEFT,
                                  PAD_LEFT, 0, PAD_SQUARE, PAD_SQUARE, 0,
                                  PAD_UP,   0};
    constexpr std::size_t RACE_TICKS = 560;
    // The pattern changes each time the index passes a multiple of ten. Word 12 takes entry 1,
    // cross with left, and word 20 moves on to entry 2.
    const std::array<PadWord, 4> driving = {PAD_CROSS, PAD_CROSS | PAD_LEFT, PAD_CROSS,
                                            PAD_CROSS | PAD_RIGHT};
    while (words.size() < RACE_TICKS) words.push_back(driving[(words.size() / 10) % 4]);
    std::vector<PadWord> recorded_log;
    // One pose is kept after each tick, so index i belongs to tick i + 1.
    std::vector<RenderPose> poses;
    {
      ExitRun run({"--skip-title", "--course", RACE_COURSE, "--record-route", route.string(),
                   "--trace-out", first.string()});
      for (const PadWord w : words) {
        run.app.world().resource_mut<PadInput>().held[0] = w;
        race_tick_driver(run.app.world());
        poses.push_back(run.app.world().resource<RaceRes>().pose);
      }
      // A copy, because the race and its log are destroyed with the run at the end of this block.
      recorded_log =
          std::get<std::unique_ptr<LiveRace>>(run.app.world().resource<RaceRes>().source)->pad_log;
      run.exit();
    }
    EXPECT_EQ(recorded_log, words);
    {
      // No pad word is set in this run: the input comes from the route file. The tick count must
      // equal the first run's, or the traces would differ in length.
      ExitRun run({"--skip-title", "--course", RACE_COURSE, "--route", route.string(),
                   "--trace-out", second.string()});
      for (std::size_t i = 0; i < words.size(); ++i) race_tick_driver(run.app.world());
      EXPECT_EQ(
          std::get<std::unique_ptr<LiveRace>>(run.app.world().resource<RaceRes>().source)->pad_log,
          words);
      run.exit();
    }
    const auto a = base::read_file(first);
    const auto b = base::read_file(second);
    ASSERT_TRUE(a.has_value() && b.has_value());
    // Equal bytes mean that the same input led to the same values on each tick, so the race
    // depends on nothing that changed between the runs.
    EXPECT_EQ(*a, *b);
    // Past the countdown the kart drives on.
    const RenderPose& late = poses[RACE_TICKS - 30];
    // The two poses are 29 ticks apart, late enough for the countdown to be over.
    EXPECT_NE(poses.back().kart_position, late.kart_position);
    const auto trace = trace::trace_read(first);
    ASSERT_TRUE(trace.has_value());
    ASSERT_EQ(trace->rows.size(), poses.size());
    for (std::size_t i = 0; i < poses.size(); ++i) {
      // Starts from a copy of the live pose. What the row writes must equal what was there, and
      // what it does not write stays as it was.
      RenderPose pose = poses[i];
      trace_row_pose(pose, *trace, trace->rows[i]);
      EXPECT_EQ(pose, poses[i]) << "tick " << i + 1;
    }
  });
}

}  // namespace
}  // namespace record_test
}  // namespace gw::game
