// The effects screenshot tool: its options, the order and timing of its shots, its file names
// and the page dump.
#include "karts/fxshots.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "services/shot.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

// Checks the screenshot tool's command-line plan, the per-frame step that decides when to shoot,
// the exit code and the dump of texture pages. The option and timing tests build their plans
// through plan_of. The timing tests then hand the plan to run_tool, which calls the step once per
// simulated frame with one clock kept for the whole run. That clock links the two sides: the step
// pauses it or changes its speed, and the harness lets VBlanks pass only while it runs.
FxShotPlan plan_of(std::vector<std::string> args, std::vector<std::string>* warnings = nullptr) {
  std::vector<std::string> lines;
  args.insert(args.begin(), "gw-game");
  FxShotPlan plan = fxshots_plan_from_args(args, lines);
  // The caller's vector is replaced rather than appended to, so it shows the warnings of this one
  // call.
  if (warnings != nullptr) *warnings = lines;
  return plan;
}

TEST(FxShotOptions, TargetsAreSortedAndTheSpeedRead) {
  const FxShotPlan p = plan_of({"--fx-shots", "out", "300,100, 200", "--fx-speed", "8.5"});
  EXPECT_EQ(p.dir, "out");
  // The blank before 200 in the argument is accepted, and the targets come out ascending whatever
  // order they were typed in.
  EXPECT_EQ(p.targets, (std::vector<std::uint64_t>{100, 200, 300}));
  EXPECT_EQ(p.speed, 8.5f);
  EXPECT_EQ(p.countdown, 0u);
}

TEST(FxShotOptions, MissingPiecesAndBadValues) {
  // A speed that cannot be read as a number falls back to 1.0 silently, while one that reads as a
  // number but is zero, negative, infinite or NaN falls back with a warning. A bad list item costs
  // one warning and is dropped, and its neighbours stay.
  const struct {
    std::vector<std::string> args;
    std::vector<std::uint64_t> targets;
    float speed;
    std::size_t warnings;
  } cases[] = {
      {{}, {}, 1.0f, 0},
      {{"--fx-shots", "out"}, {}, 1.0f, 0},  // no list: no targets
      {{"--fx-shots", "out", "5,x,7"}, {5, 7}, 1.0f, 1},
      {{"--fx-shots", "out", "5", "--fx-speed", "fast"}, {5}, 1.0f, 0},  // unreadable: 1.0
      {{"--fx-shots", "out", "5", "--fx-speed", "-2"}, {5}, 1.0f, 1},
      {{"--fx-shots", "out", "5", "--fx-speed", "inf"}, {5}, 1.0f, 1},
      {{"--fx-shots", "out", "5", "--fx-speed", "NaN"}, {5}, 1.0f, 1},
      {{"--fx-shots", "out", "5", "--fx-speed", "0"}, {5}, 1.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> warnings;
    const FxShotPlan p = plan_of(c.args, &warnings);
    EXPECT_EQ(p.targets, c.targets);
    EXPECT_EQ(p.speed, c.speed);
    EXPECT_EQ(warnings.size(), c.warnings);
    for (const std::string& w : warnings) EXPECT_TRUE(w.starts_with("\tWARNING: ")) << w;
  }
  std::vector<std::string> warnings;
  plan_of({"--fx-shots", "d", "1", "--fx-speed", "-2"}, &warnings);
  // at(0) throws when no warning was given, so a silent parser fails the test here instead of
  // reading past the end.
  EXPECT_EQ(warnings.at(0),
            "\tWARNING: --fx-speed -2 is not a clock speed (it must be positive and finite): "
            "running at speed 1.0");
}

TEST(FxShotFiles, Names) {
  EXPECT_EQ(fxshots_shot_path("out", 120), "out/b_120.png");
  EXPECT_EQ(fxshots_page_path("out", 0x0105, 0x7802, "60"), "out/page_0105_7802_60.png");
  // Both page numbers are padded to four lower-case hex digits, so 0xA becomes 000a; the last part
  // is taken over as text.
  EXPECT_EQ(fxshots_page_path("d", 0xA, 0xFFFF, "7"), "d/page_000a_ffff_7.png");
}

// Runs the tool frame by frame over a VBlank that advances by `per_frame` while the clock runs;
// returns the frame numbers of the shots, the targets shot, and the frame it finished on.
struct ToolRun {
  // Frame numbers go on counting while the clock is paused, which is how the length of a hold can
  // be measured.
  std::vector<std::uint64_t> shot_frames;
  std::vector<std::uint64_t> shot_vblanks;
  std::vector<std::uint64_t> targets;
  // One entry per frame, read after the step, so entry f is the speed chosen on frame f.
  std::vector<double> speeds;
  // Stays empty when the frame limit ends the run first.
  std::optional<std::uint64_t> finished;
};
ToolRun run_tool(FxShotPlan plan, std::uint64_t vblank, std::uint64_t per_frame,
                 std::uint64_t frames) {
  engine::VirtualTime clock;
  ToolRun out;
  for (std::uint64_t f = 0; f < frames && !out.finished; ++f) {
    // The step sees the VBlank before this frame advances it: from a start at 0 and without a
    // pause, frame f is judged at f * per_frame.
    const FxShotStep step = fxshots_step(plan, vblank, clock);
    out.speeds.push_back(clock.relative_speed);
    if (step.shoot) {
      out.shot_frames.push_back(f);
      out.shot_vblanks.push_back(vblank);
      out.targets.push_back(*step.shoot);
      // The clock has to be paused by the very step that asks for the shot, or the scene would
      // move on under the picture.
      EXPECT_TRUE(clock.is_paused());
    }
    if (step.finished) out.finished = f;
    // The advance does not scale with relative_speed, so tests can work out VBlanks from frame
    // numbers alone.
    if (!clock.is_paused()) vblank += per_frame;
  }
  return out;
}

TEST(FxShotStep, ShootsInAscendingOrderHoldingEachPicture) {
  const ToolRun r = run_tool(plan_of({"--fx-shots", "d", "300,100,200"}), 0, 2, 1000);
  EXPECT_EQ(r.targets, (std::vector<std::uint64_t>{100, 200, 300}));
  EXPECT_EQ(r.shot_vblanks, (std::vector<std::uint64_t>{100, 200, 300}));
  // The first shot at frame 50; each holds 20 frames, and the clock runs again on the 20th.
  EXPECT_EQ(r.shot_frames, (std::vector<std::uint64_t>{50, 50 + 20 + 50, 50 + 2 * (20 + 50)}));
  // The run ends on the frame the last hold runs out.
  EXPECT_EQ(r.finished, r.shot_frames.back() + FX_SHOT_HOLD);
}

TEST(FxShotStep, APassedTargetIsShotOnTheFirstFrame) {
  // The run starts at VBlank 40, already beyond 10, and its limit of two frames ends it long
  // before 500.
  const ToolRun r = run_tool(plan_of({"--fx-shots", "d", "10,500"}), 40, 2, 2);
  EXPECT_EQ(r.shot_frames, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(r.shot_vblanks, (std::vector<std::uint64_t>{40}));
}

TEST(FxShotStep, FastForwardsOnlyWithASpeedAndUntil25VBlanksRemain) {
  const ToolRun slow = run_tool(plan_of({"--fx-shots", "d", "100"}), 0, 4, 1000);
  for (const double s : slow.speeds) EXPECT_EQ(s, 1.0);
  // Frame 18 stands at VBlank 72, 28 short of the target; frame 19 stands at 76, only 24 short,
  // and drops to normal speed.
  const ToolRun fast = run_tool(plan_of({"--fx-shots", "d", "100", "--fx-speed", "4"}), 0, 4, 1000);
  // VBlanks 0 .. 72 are at least 25 short of 100; from 76 on the clock runs at normal speed.
  for (std::size_t f = 0; f < fast.speeds.size(); ++f)
    EXPECT_EQ(fast.speeds[f], f <= 18 ? 4.0 : 1.0) << f;
}

TEST(FxShotStep, NoTargetsDoNothing) {
  FxShotPlan plan = plan_of({});
  engine::VirtualTime clock;
  // A speed other than the default shows that a step without targets leaves the clock as it found
  // it.
  clock.relative_speed = 3.0;
  const FxShotStep step = fxshots_step(plan, 1000, clock);
  EXPECT_FALSE(step.shoot || step.finished);
  EXPECT_EQ(clock.relative_speed, 3.0);
  EXPECT_FALSE(clock.is_paused());
}

TEST(FxShotExit, FailsWhenAShotOrPageFailedOrNeverArrived) {
  // An empty code stands for a shot whose result has not come in, which is different from a failed
  // one.
  const auto outcome = [](std::optional<int> code) {
    auto o = std::make_shared<ShotOutcome>();
    o->exit_code = code;
    return o;
  };
  FxShotState ok;
  ok.shots = {{"d/b_1.png", outcome(0)}, {"d/b_2.png", outcome(0)}};
  EXPECT_EQ(fxshots_exit(ok), engine::AppExit::success());
  FxShotState failed = ok;
  // One failure after two good shots is enough to turn the exit code.
  failed.shots.emplace_back("d/b_3.png", outcome(1));
  EXPECT_EQ(fxshots_exit(failed), engine::AppExit::error(1));
  FxShotState page = ok;
  page.page_failed = true;
  EXPECT_EQ(fxshots_exit(page), engine::AppExit::error(1));
  FxShotState missing = ok;
  missing.shots.emplace_back("d/b_4.png", outcome(std::nullopt));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fxshots_exit(missing), engine::AppExit::error(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\tWARNING: fx-shot d/b_4.png: no picture arrived\n");
}

TEST(FxPageDump, WritesEveryStoredPageAndWarnsForFailedFiles) {
  ImageStore images;
  FxPages pages;
  engine::render::Image page;
  page.width = 256;
  page.height = 256;
  page.mips = {std::vector<std::uint8_t>(256 * 256 * 4, 200)};
  pages.pages.emplace(FxPageKey{0x0105, 0x7802}, images.add(page));
  pages.pages.emplace(FxPageKey{0x0006, 0x0010}, images.add(page));
  {
    // A page whose image left the store is skipped.
    const ImageHandle gone = images.add(page);
    // The page list keeps its key while the handle no longer leads to an image.
    pages.pages.emplace(FxPageKey{0x0007, 0x0010}, gone);
    images.remove(gone);
  }
  testkit::TempDir dir;
  EXPECT_TRUE(effects_page_dump(pages, images, dir.path().string(), "60").empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "page_0105_7802_60.png"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "page_0006_0010_60.png"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "page_0007_0010_60.png"));

  const std::string missing = (dir.path() / "none").string();
  const auto warnings = effects_page_dump(pages, images, missing, "60");
  // One warning per stored page; the skipped page is not attempted and adds none.
  ASSERT_EQ(warnings.size(), 2u);
  // Page 0006 is reported first although 0105 was added before it, so the lower key leads.
  EXPECT_TRUE(
      warnings[0].starts_with("\tWARNING: page dump " + missing + "/page_0006_0010_60.png: "))
      << warnings[0];
}

}  // namespace
}  // namespace gw::game
