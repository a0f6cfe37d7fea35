// libs/engine/tests/app_time_test.cpp: the clocks and the fixed-step loop, driven by a
// hand-moved time source.
#include <gtest/gtest.h>

#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/time.hpp"

namespace gw::engine {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// An app whose time moves only when the test says so; counts fixed steps per frame.
struct TimedApp {
  // The time source and the counting system both capture `this`, so the object must stay where it
  // was built; copying or moving it would leave them reading the old one.
  App app;
  Duration now{0};
  int steps = 0;
  std::vector<float> step_deltas;

  explicit TimedApp(double hz) {
    app.insert_resource(TimeSource{[this] { return now; }});
    app.add_plugin(time_plugin);
    // Comes after the time plugin, which supplies the FixedTime resource changed here.
    app.world().resource_mut<FixedTime>().set_timestep_hz(hz);
    app.add_system(schedules::FIXED_UPDATE, "count", [this](World& w) {
      ++steps;
      // Read from inside a fixed step, so this records the delta of the fixed clock, not that of
      // the frame.
      step_deltas.push_back(w.resource<Time>().delta_secs());
    });
    app.update();  // the first frame has no delta
  }
  // Runs one frame `d` after the previous one; returns the fixed steps it ran.
  int frame(Duration d) {
    now += d;
    // `steps` counts over the whole life of the app; the difference gives the steps of this frame
    // alone.
    const int before = steps;
    app.update();
    return steps - before;
  }
  const FixedTime& fixed() { return app.world().resource<FixedTime>(); }
};

// Time left over from one frame is carried to the next. At 60 Hz a step is 16.67 ms: 25 ms gives
// one step and leaves 8.33, then 30 ms makes 38.33, which gives two steps and leaves 5 ms, a
// fraction of 0.3.
TEST(FixedLoop, StepsPerFrameAndOverstepFraction) {
  struct Case {
    const char* name;
    double hz;
    std::vector<Duration> frames;
    std::vector<int> steps;
    // The leftover time divided by the timestep. For the clamped case, 250 ms at 30 Hz is seven
    // steps (233.33 ms) with 16.67 ms over, so 0.5.
    float fraction;  // after the last frame
  };
  const Case cases[] = {
      {"60 Hz, a short frame runs none", 60, {milliseconds(10)}, {0}, 0.6f},
      {"60 Hz, exactly one step", 60, {Duration{16666667}}, {1}, 0.0f},
      {"60 Hz, 25 ms then 30 ms", 60, {milliseconds(25), milliseconds(30)}, {1, 2}, 0.3f},
      {"60 Hz, a long frame runs several", 60, {milliseconds(55)}, {3}, 0.3f},
      {"30 Hz, 10 ms frames",
       30,
       {milliseconds(10), milliseconds(10), milliseconds(10), milliseconds(10)},
       {0, 0, 0, 1},
       0.2f},
      {"30 Hz, 50 ms", 30, {milliseconds(50)}, {1}, 0.5f},
      {"30 Hz, 100 ms", 30, {milliseconds(100)}, {3}, 0.0f},
      {"a huge frame is clamped to 250 ms", 30, {std::chrono::seconds(5)}, {7}, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimedApp t{c.hz};
    std::vector<int> steps;
    for (Duration d : c.frames) steps.push_back(t.frame(d));
    EXPECT_EQ(steps, c.steps);
    // A tolerance is needed because the timestep is a whole number of nanoseconds: three 30 Hz
    // steps make 99999999 ns, so 100 ms leaves 1 ns and not zero.
    EXPECT_NEAR(t.fixed().overstep_fraction(), c.fraction, 1e-4f);
    EXPECT_GE(t.fixed().overstep_fraction(), 0.0f);
    EXPECT_LT(t.fixed().overstep_fraction(), 1.0f);
  }
}

TEST(FixedLoop, DefaultClockIsTheFixedOneInsideTheStep) {
  TimedApp t{30};
  float frame_delta = -1;
  t.app.add_system(schedules::UPDATE, "frame",
                   [&](World& w) { frame_delta = w.resource<Time>().delta_secs(); });
  // 70 ms holds two steps of 33333333 ns; the remaining 3333334 ns stay as overstep.
  EXPECT_EQ(t.frame(milliseconds(70)), 2);
  ASSERT_EQ(t.step_deltas.size(), 2u);
  EXPECT_FLOAT_EQ(t.step_deltas[0], 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(frame_delta, 0.07f);
  // Outside the fixed loop the same Time resource shows the frame's clock again, 70 ms and not the
  // 66.67 ms of the fixed one.
  EXPECT_FLOAT_EQ(t.app.world().resource<Time>().elapsed_secs(), 0.07f);
  EXPECT_EQ(t.fixed().elapsed, Duration{66666666});
  EXPECT_EQ(t.fixed().overstep, Duration{70000000 - 66666666});
}

TEST(VirtualClock, PauseStopsTheFixedLoopButNotRealTime) {
  TimedApp t{60};
  EXPECT_EQ(t.frame(milliseconds(20)), 1);
  t.app.world().resource_mut<VirtualTime>().pause();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.frame(milliseconds(20)), 0);
  EXPECT_EQ(t.app.world().resource<VirtualTime>().elapsed, milliseconds(20));
  // Real time went on through the pause: 20 ms before it and 5 * 20 ms during it. Virtual time
  // stayed at 20 ms.
  EXPECT_EQ(t.app.world().resource<RealTime>().elapsed, milliseconds(120));
  EXPECT_EQ(t.app.world().resource<Time>().delta, Duration{0});
  t.app.world().resource_mut<VirtualTime>().unpause();
  // The leftover survives the pause, but the paused 100 ms are not caught up, so one step runs and
  // not seven.
  EXPECT_EQ(t.frame(milliseconds(20)), 1);  // 3.33 ms left over + 20 ms
  EXPECT_EQ(t.steps, 2);
}

TEST(VirtualClock, RelativeSpeed) {
  TimedApp t{60};
  t.app.world().resource_mut<VirtualTime>().relative_speed = 2.0;
  // At double speed 20 ms of real time become 40 ms of virtual time: two steps of 16.67 ms and
  // 6.67 ms over.
  EXPECT_EQ(t.frame(milliseconds(20)), 2);
  EXPECT_EQ(t.app.world().resource<VirtualTime>().delta, milliseconds(40));
}

TEST(Durations, SecondsConversions) {
  // Conversion rounds to the nearest nanosecond: 16666666.67 goes up and 33333333.33 goes down.
  // Negative seconds become zero.
  EXPECT_EQ(duration_from_secs(1.0 / 60.0), Duration{16666667});
  EXPECT_EQ(duration_from_secs(1.0 / 30.0), Duration{33333333});
  EXPECT_EQ(duration_from_secs(-1.0), Duration{0});
  EXPECT_FLOAT_EQ(secs_f32(milliseconds(2500)), 2.5f);
  EXPECT_DOUBLE_EQ(secs_f64(microseconds(1500)), 0.0015);
  FixedTime f;
  EXPECT_EQ(f.timestep, Duration{15625000});  // 64 Hz until set
  EXPECT_EXIT(f.set_timestep_hz(0), testing::ExitedWithCode(101),
              "the fixed rate must be positive");
}

}  // namespace
}  // namespace gw::engine
