// Tests of the frame-rate log: the measurement on an injected frame clock, its line, and the
// plugin's option.
#include "shell/fps.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "engine/app/runner.hpp"
#include "engine/app/time.hpp"
#include "services/tests/process_fixture.hpp"
#include "services/settings.hpp"

namespace gw::game {
namespace {

TEST(FpsFrame, SixtyFramesASecondForTenSeconds) {
  FpsLog log;
  log.duration = 10;
  std::optional<std::string> line;
  int frames = 0;
  // Frame k ends at k / 60 s; the warm-up ends at 2 s (frame 120 is the first measured).
  for (int k = 1; !line && k < 2000; ++k) {
    if (k == 120) log.fixed_ticks = 5;  // steps of the first measured frame count
    line = fps_frame(log, static_cast<float>(k) / 60.0f, 1.0f / 60.0f);
    if (k < 120) {
      EXPECT_EQ(log.fixed_ticks, 0u);
    }
    if (k >= 120) log.fixed_ticks += 1;
    ++frames;
  }
  ASSERT_TRUE(line);
  EXPECT_EQ(log.samples.size(), 601u);
  EXPECT_EQ(*line,
            "FPS-LOG frames 601 in 10.0s = 60.1 fps; frame ms mean 16.67 p50 16.67 p95 16.67 "
            "p99 16.67 max 16.67; >1.5x mean: 0; fixed ticks 605 = 60.50 Hz");
}

TEST(FpsFrame, ZeroSecondsPrintsAtTheFirstMeasuredFrame) {
  FpsLog log;
  log.duration = 0;
  EXPECT_FALSE(fps_frame(log, 1.99f, 0.01f));
  const auto line = fps_frame(log, 2.5f, 0.02f);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "FPS-LOG frames 1 in 0.0s = inf fps; frame ms mean 20.00 p50 20.00 p95 20.00 p99 "
            "20.00 max 20.00; >1.5x mean: 0; fixed ticks 0 = NaN Hz");
}

TEST(FpsFrame, HitchesAreStrictlyAboveOneAndAHalfTimesTheMean) {
  FpsLog log;
  log.duration = 0.03f;
  const std::vector<float> deltas = {0.001f, 0.001f, 0.003f, 0.001f, 0.004f};
  std::optional<std::string> line;
  float t = 2.0f;
  for (const float d : deltas) {
    line = fps_frame(log, t, d);
    t += 0.01f;
  }
  ASSERT_TRUE(line);
  // Samples 1, 1, 3, 1, 4 ms: mean 2 ms, limit 3 ms: the 3 ms frame is no hitch, the 4 ms one is.
  EXPECT_NE(line->find("mean 2.00 "), std::string::npos) << *line;
  EXPECT_NE(line->find(">1.5x mean: 1;"), std::string::npos) << *line;
}

TEST(FpsFrame, NanDurationNeverFinishes) {
  FpsLog log;
  log.duration = std::nanf("");
  for (int k = 0; k < 100; ++k) EXPECT_FALSE(fps_frame(log, 2.0f + static_cast<float>(k), 1.0f));
}

// The plugin reads the process's argument list.
struct FpsPluginCase {
  std::vector<std::string> args;
  bool active;
};

TEST(FpsPlugin, OnlyAValueAfterTheOptionTurnsItOn) {
  const FpsPluginCase cases[] = {
      {{"gw-game"}, false},
      {{"gw-game", "--fps-log"}, false},
      {{"gw-game", "--fps-log", "x"}, false},
      {{"gw-game", "--fps-log", "3"}, true},
      {{"gw-game", "--fps-log", "INF"}, true},
      {{"gw-game", "--fps-log", "1", "--fps-log", "x"}, true},
  };
  for (const FpsPluginCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    args_set_process(c.args);
    engine::App app;
    app.add_plugins(engine::default_plugins());
    app.add_plugin(engine::WindowPlugin{engine::WindowSettings{.offscreen = true}});
    app.add_plugin(fps_plugin);
    EXPECT_EQ(app.world().has_resource<FpsLog>(), c.active);
    EXPECT_EQ(app.world().resource<engine::WindowUpdateModes>().unfocused.continuous, c.active);
  }
  testing::restore_process_args();
}

// A whole run on a hand-moved clock: 25 frames a second, fixed steps at 60 Hz.
TEST(FpsPlugin, RunsMeasuresAndEnds) {
  args_set_process({"gw-game", "--fps-log", "1"});
  engine::App app;
  auto now = std::make_shared<engine::Duration>(0);
  app.insert_resource(engine::TimeSource{[now] { return *now; }});
  app.add_plugins(engine::default_plugins());
  app.world().resource_mut<engine::FixedTime>().set_timestep_hz(60);
  app.add_plugin(fps_plugin);
  int frames = 0;
  ::testing::internal::CaptureStderr();
  for (; frames < 200; ++frames) {
    *now += std::chrono::milliseconds(40);
    app.update();
    if (app.should_exit()) break;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  testing::restore_process_args();
  // The first frame has no delta, so the frame clock reaches 2 s at frame 51; one second later
  // (frame 76) the line comes. The steps of frames 51 to 76: 179 by 3.0 s less 117 by 1.96 s.
  EXPECT_EQ(frames + 1, 76);
  EXPECT_NE(err.find("FPS-LOG frames 26 in 1.0s = 26.0 fps; frame ms mean 40.00 "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("fixed ticks 62 = 62.00 Hz"), std::string::npos) << err;
}

}  // namespace
}  // namespace gw::game
