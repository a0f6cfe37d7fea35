/*
 * Checks how a recorded capture folder is read, opened and stepped into the world. Most tests
 * describe a folder with CaptureBuilder, let the Capture fixture write and open it, move the
 * opened run into a World through capture_world and then call capture_step. That step picks the
 * frame to show and fills the kart records and the race's pose from it. The race driver does not
 * run here: the tests set app_tick themselves, and its value decides whether a step may advance.
 * Tests of printed lines and exit codes run in a child process.
 */
#include "shell/capture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "karts/karts.hpp"
#include "shell/startup.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/capture.hpp"
#include "testkit/kart_record.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace capture_test {
namespace {

using engine::World;
using testkit::CaptureBuilder;

constexpr std::uint32_t KARTS = testkit::CAPTURE_RAM_KARTS;
// Six kart slots of 1284 bytes each, 7704 bytes in all.
constexpr std::uint64_t SIX_KARTS = 6 * 1284;

// Any run of digits counts, so 0x800C3400 splits at its letters into 0, 800 and 3400, and 1.5 into
// 1 and 5. A misplaced minus, as in 1-2 or --4, or a number too large for 64 bits drops that entry
// and keeps its neighbours. Nested lists are flattened, and a list that is never closed gives
// nothing.
TEST(JsonNumberList, ReadsIntegersLeniently) {
  const struct {
    std::string text;
    std::vector<std::int64_t> want;
  } cases[] = {
      {R"({"vb": [1, 2, -3]})", {1, 2, -3}},
      {R"({"vb": [[1, 2], [3]], "x": [9]})", {1, 2, 3}},
      {R"({"vb": [0x800C3400, 1.5, "7", 1-2, --4]})", {0, 800, 3400, 1, 5, 7}},
      {R"({"vb": []})", {}},
      {R"({"other": [1]})", {}},
      {R"({"vb": 3})", {}},
      {R"({"vb": [1, 2)", {}},
      {R"({"vb": [99999999999999999999, 4]})", {4}},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number_list(c.text, "vb"), c.want) << c.text;
}

// A capture in a temporary folder, opened.
struct Capture {
  // Declared before the run, so the folder is destroyed after it. It must also outlive a run that
  // has been moved into a world.
  testkit::TempDir dir;
  CaptureRun run;
  explicit Capture(const CaptureBuilder& b) {
    b.write(dir.path());
    auto opened = capture_open(dir.path());
    // The error is read only when the expectation fails, since gtest builds the message then. The
    // run then stays default-built and the test goes on.
    EXPECT_TRUE(opened.has_value()) << opened.error();
    if (opened) run = std::move(*opened);
  }
};

// A world as a capture run has it: a replay race (the capture's empty trace) and kart lists.
void capture_world(World& world, CaptureRun run, std::uint64_t app_tick) {
  // app_tick 0 stands for a world whose driver has not run yet; capture_step then shows frame 0
  // without advancing.
  RaceRes race;
  race.source = ReplaySource{trace::trace_new("capture", "capture", {}), std::nullopt, 0};
  race.app_tick = app_tick;
  world.insert_resource(std::move(race));
  world.insert_resource(KartRecords{});
  world.insert_resource(std::move(run));
}

// `frames` frames of six karts; frame i's clock is clock(i).
template <class F>
CaptureBuilder six_karts(std::size_t frames, F clock) {
  CaptureBuilder b;
  b.region(KARTS, SIX_KARTS);
  for (std::size_t i = 0; i < frames; ++i) {
    // VBlank numbers start at 100, so a test can tell the shown VBlank from the frame's index.
    b.frame(static_cast<std::int64_t>(100 + i));
    b.poke_i32(testkit::CAPTURE_RAM_CLOCK, clock(i));
  }
  return b;
}

// Records the index after each step and raises app_tick afterwards, so the first step sees the
// value given to capture_world.
std::vector<std::uint64_t> indices_over(World& world, int ticks) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < ticks; ++i) {
    capture_step(world);
    out.push_back(world.resource<CaptureRun>().index);
    world.resource_mut<RaceRes>().app_tick += 1;
  }
  return out;
}

TEST(CaptureStep, AdvancesToTheNextClockStep) {
  // The clock changes every second frame: each tick moves two frames, every value shown once.
  Capture every_second(
      six_karts(9, [](std::size_t i) { return static_cast<std::int32_t>(i / 2); }));
  World a;
  capture_world(a, std::move(every_second.run), 1);
  // The nine clocks are 0 0 1 1 2 2 3 3 4. From frame 0 the next new value is at frame 2, then 4,
  // 6 and 8; frame 8 is the last, so the index stays there.
  EXPECT_EQ(indices_over(a, 6), (std::vector<std::uint64_t>{2, 4, 6, 8, 8, 8}));
  EXPECT_EQ(a.resource<CaptureRun>().shown_vb, 108);

  // The clock in no region: all frames look alike and each tick moves three.
  CaptureBuilder no_clock;
  no_clock.region(KARTS, 1284);
  for (int i = 0; i < 8; ++i) no_clock.frame(i);
  Capture nc(no_clock);
  World b;
  capture_world(b, std::move(nc.run), 1);
  // From 0 to 3 to 6; the third move would reach 9 but stops at 7, the last of eight frames.
  EXPECT_EQ(indices_over(b, 3), (std::vector<std::uint64_t>{3, 6, 7}));
  EXPECT_TRUE(b.resource<KartRecords>().frozen);

  // Before the driver's first run the index stays.
  Capture first(six_karts(4, [](std::size_t i) { return static_cast<std::int32_t>(i); }));
  World c;
  capture_world(c, std::move(first.run), 0);
  capture_step(c);
  EXPECT_EQ(c.resource<CaptureRun>().index, 0u);
  EXPECT_EQ(c.resource<CaptureRun>().shown_vb, 100);
}

TEST(CaptureStep, KartsPlayerRecordAndCamera) {
  CaptureBuilder b;
  b.region(KARTS, SIX_KARTS).region(testkit::CAPTURE_RAM_CAMERA, 52);
  // Position, heading and matrix, in the order the pose is checked against below. Slot 0 is the
  // player's kart, so this record must also turn up in RaceRes.
  const auto pose_record =
      testkit::posed_kart_record({100, -200, 300}, 1024, {4096, 0, 0, 0, 4096, 0, 0, 0, -4096});
  b.frame(0).kart(0, pose_record).kart(3, testkit::random_kart_record(3));
  b.camera({1, 2, 3, 4, 5, 6, 7, 8, -9}, {-10, 20, 30});
  Capture cap(b);
  World world;
  capture_world(world, std::move(cap.run), 0);
  // Copied before the step, which must move the old pose to pose_prev before it writes the new
  // one.
  const RenderPose before = world.resource<RaceRes>().pose;
  capture_step(world);

  const KartRecords& karts = world.resource<KartRecords>();
  ASSERT_EQ(karts.current.size(), 6u) << "zero records are still records";
  // Records keep their slot number: the untouched slots 1 and 2 are not squeezed out.
  EXPECT_EQ(karts.current[3].slot, 3);
  EXPECT_TRUE(std::equal(karts.current[3].bytes.bytes.begin(), karts.current[3].bytes.bytes.end(),
                         testkit::random_kart_record(3).begin()));
  const RaceRes& race = world.resource<RaceRes>();
  EXPECT_EQ(race.record, pose_record);
  EXPECT_EQ(race.pose_prev, before);
  EXPECT_EQ(race.pose.cam_present, 1);
  EXPECT_EQ(race.pose.cam.eye, (std::array<std::int32_t, 3>{-10, 20, 30}));
  EXPECT_EQ(race.pose.cam.matrix, (std::array<std::int32_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, -9}));
  EXPECT_EQ(race.pose.cam2_present, 0);
  EXPECT_EQ(race.pose.kart_position, (std::array<std::int32_t, 3>{100, -200, 300}));
  EXPECT_EQ(race.pose.kart_heading, 1024);
  EXPECT_EQ(race.pose.kart_matrix[8], -4096);
}

TEST(CaptureStep, KartSplitAcrossRegionsIsAbsentAndNoCameraLeavesTheRace) {
  CaptureBuilder b;
  // Slot 0 whole, slot 1 cut in two adjacent regions.
  b.region(KARTS, 1284 + 600).region(KARTS + 1284 + 600, 684);
  b.frame(0).kart(0, testkit::random_kart_record(0)).kart(1, testkit::random_kart_record(1));
  Capture cap(b);
  World world;
  capture_world(world, std::move(cap.run), 0);
  capture_step(world);
  const KartRecords& karts = world.resource<KartRecords>();
  ASSERT_EQ(karts.current.size(), 1u);
  EXPECT_EQ(karts.current[0].slot, 0);
  // Slot 0 was readable, so the missing record comes from the absent camera region alone.
  EXPECT_FALSE(world.resource<RaceRes>().record.has_value()) << "no camera: the race is left";
}

TEST(CaptureStep, UnreadableFramesAndEmptyListsDoNothing) {
  // "vb" lists four frames, frames.bin holds two: the advance stops at the last readable one.
  CaptureBuilder b = six_karts(2, [](std::size_t i) { return static_cast<std::int32_t>(i); });
  Capture cap(b);
  // Set after opening, so the list promises frames that the file cannot deliver.
  cap.run.vb = {0, 1, 2, 3};
  World world;
  capture_world(world, std::move(cap.run), 1);
  EXPECT_EQ(indices_over(world, 3), (std::vector<std::uint64_t>{1, 1, 1}));

  CaptureBuilder none;
  none.region(KARTS, 1284).frame(5);
  Capture empty(none);
  // The frame itself is still on disk; with no entry in the list the step must return before it
  // touches the index or the karts.
  empty.run.vb.clear();
  World w2;
  capture_world(w2, std::move(empty.run), 1);
  capture_step(w2);
  EXPECT_EQ(w2.resource<CaptureRun>().index, 0u);
  EXPECT_TRUE(w2.resource<KartRecords>().current.empty());
}

// One folder is filled piece by piece, and each addition gets past the previous refusal to the
// next one, so the order of the blocks matters.
TEST(CaptureOpen, RefusesWhatIsNotThere) {
  const testkit::TempDir dir;
  auto missing = capture_open(dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("meta.json"), std::string::npos) << missing.error();

  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before capture_open reads it. Regions are pairs of address and length, which makes this frame
  // 100 bytes long.
  std::ofstream(dir.path() / "meta.json") << R"({"regions": [1, 100], "vb": [0]})";
  auto no_frames = capture_open(dir.path());
  ASSERT_FALSE(no_frames.has_value());
  EXPECT_NE(no_frames.error().find("frames.bin"), std::string::npos);

  // One byte short of a single frame.
  std::ofstream(dir.path() / "frames.bin") << std::string(99, '\0');
  auto too_big = capture_open(dir.path());
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), (dir.path() / "meta.json").string() +
                                 ": a frame of 100 bytes is larger than " +
                                 (dir.path() / "frames.bin").string() + " (99 bytes)");

  // Lengths that add up past 64 bits; a negative length reads as a huge one.
  std::ofstream(dir.path() / "meta.json") << R"({"regions": [1, 100, 2, -1]})";
  auto overflow = capture_open(dir.path());
  ASSERT_FALSE(overflow.has_value());
  EXPECT_NE(overflow.error().find("add up past"), std::string::npos);

  // No keys: empty lists, a frame of 0 bytes.
  std::ofstream(dir.path() / "meta.json") << "{}";
  // frames.bin still has its 99 bytes, and a frame of 0 bytes fits into it.
  auto empty = capture_open(dir.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->frame_size, 0u);
  EXPECT_TRUE(empty->vb.empty());
}

TEST(CaptureReadFrame, OffsetsAreChecked) {
  CaptureBuilder b;
  b.region(KARTS, 10).frame(0).frame(1);
  Capture cap(b);
  // Two frames of 10 bytes make 20, so index 1 is the last and index 2 would begin at the end of
  // the file.
  EXPECT_TRUE(capture_read_frame(cap.run, 1).has_value());
  EXPECT_FALSE(capture_read_frame(cap.run, 2).has_value());
  // Ten times 2^62 does not fit in 64 bits, so the offset must be refused and not wrapped.
  EXPECT_FALSE(capture_read_frame(cap.run, std::uint64_t{1} << 62).has_value());
}

// The clock changes with each frame, so tick 4 moves from frame 0 to frame 1, which is VBlank 101.
// The pattern is anchored at both ends and matched against stderr, so no other output may appear
// there.
TEST(CaptureStepDeathTest, CaptureLogLine) {
  EXPECT_EXIT(
      {
        args_set_process(testing::run_args({"--capture-log"}));
        Capture cap(six_karts(3, [](std::size_t i) { return static_cast<std::int32_t>(i); }));
        World world;
        capture_world(world, std::move(cap.run), 4);
        capture_step(world);
        testing::child_exit(0);
      },
      ::testing::ExitedWithCode(0), "^capture tick 4 vb 101\n$");
}

// Exit code 0 is reached only if the insert returns, so the expected 101 also proves that the
// program stopped inside it.
TEST(CaptureStepDeathTest, AnUnopenableCaptureStopsTheProgram) {
  EXPECT_EXIT(
      {
        args_set_process(testing::run_args({"--replay-capture", "/no/such/capture"}));
        engine::App app;
        capture_insert_from_args(app);
        testing::child_exit(0);
      },
      ::testing::ExitedWithCode(101),
      R"(open --replay-capture DIR \(meta.json, frames.bin\): /no/such/capture/meta.json: )");
}

}  // namespace
}  // namespace capture_test
}  // namespace gw::game
