// Tests of the latency log: the frame statistics, the thresholds, the probe's frames on an
// injected clock, the final line with and without a frame log, and the plugin's option.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/runner.hpp"
#include "engine/render/plugin.hpp"
#include "services/tests/process_fixture.hpp"
#include "services/settings.hpp"
#include "shell/pacing.hpp"

namespace gw::game {
namespace {

using std::chrono::milliseconds;

// The expected texts fit a pick from the sorted list at index floor((n - 1) * p), with no
// interpolation: of three values p95 takes index 1 (1.9 cut down), of 21 values index 19, the 20.
// An empty list gives a mean of negative zero and NaN for the rest; 7.25 prints as 7.2 because the
// tie rounds to even.
TEST(FrameStatsLine, SortsAndPicksByIndex) {
  const struct {
    std::vector<double> values;
    const char* text;
  } cases[] = {
      {{}, "mean -0.0 p50 NaN p95 NaN max NaN"},
      {{7.25}, "mean 7.2 p50 7.2 p95 7.2 max 7.2"},
      {{3, 1, 2}, "mean 2.0 p50 2.0 p95 2.0 max 3.0"},
      {{10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
       "mean 11.0 p50 11.0 p95 20.0 max 21.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_stats_line(c.values), c.text);
}

TEST(LatencyThresholds, BothModes) {
  PadInput input;
  input.tick_seq_prev = 3;
  input.tick_seq = 5;
  Lookahead ahead;
  ahead.sample_seq = 8;
  // With low latency on, a live race and no failed look-ahead, the current tick's samples are at
  // full weight and the look-ahead's show first: 5 and 8. Each later row changes one of the three
  // conditions, which is enough to fall back one tick, to 3 and 5.
  const struct {
    bool low_latency, failed, live;
    std::uint64_t full, first;
  } cases[] = {
      {true, false, true, 5, 8},
      {false, false, true, 3, 5},
      {true, true, true, 3, 5},
      {true, false, false, 3, 5},
  };
  for (const auto& c : cases) {
    input.low_latency = c.low_latency;
    ahead.failed = c.failed;
    const LatencyThresholds t = latency_thresholds(input, ahead, c.live);
    EXPECT_EQ(t.full, c.full);
    EXPECT_EQ(t.first, c.first);
  }
}

// The probe past its warm-up, its start at 10 s.
LatencyProbe measuring_probe() {
  LatencyProbe probe;
  probe.duration = 1.0;
  // Stops one frame short of the warm-up's end, so the call at 10 s below is the one that sets the
  // start. Neither the warm-up frames nor the starting frame leaves a frame time.
  for (std::uint64_t f = 1; f < LATENCY_WARM_UP_FRAMES; ++f)
    EXPECT_FALSE(latency_frame(probe, {}, 0.0, milliseconds(f)));
  EXPECT_FALSE(probe.start);
  EXPECT_TRUE(probe.frame_ms_list.empty());
  EXPECT_FALSE(latency_frame(probe, {}, 0.0, milliseconds(10'000)));
  EXPECT_EQ(probe.frames, LATENCY_WARM_UP_FRAMES);
  EXPECT_EQ(probe.start, milliseconds(10'000));
  return probe;
}

TEST(LatencyFrame, SamplesShowFirstThenAtFullWeight) {
  LatencyProbe probe = measuring_probe();
  // Each entry is a sample number and its press time, then two fields filled when the sample is
  // first shown. Presses from before the start are measured too.
  probe.pending = {{2, milliseconds(9'990), {}, {}},
                   {3, milliseconds(9'995), {}, {}},
                   {4, milliseconds(10'000), {}, {}}};
  // Frame 121: sample 3 is in the coming tick, but no share of that tick is shown yet.
  EXPECT_FALSE(latency_frame(probe, {1, 3}, 0.0, milliseconds(10'016)));
  EXPECT_FALSE(probe.pending[1].first_ms);
  EXPECT_EQ(probe.frame_ms_list, (std::vector<double>{16.0}));
  // Frame 122: part of the tick is shown: samples 2 and 3 appear first.
  EXPECT_FALSE(latency_frame(probe, {1, 3}, 0.5, milliseconds(10'032)));
  // 10032 - 9990 = 42 and 10032 - 9995 = 37. Sample 4 stays untouched because it is above the
  // first-shown threshold, 3.
  EXPECT_EQ(probe.pending[0].first_ms, 42.0);
  EXPECT_EQ(probe.pending[1].first_ms, 37.0);
  EXPECT_EQ(probe.pending[1].first_frame, 122u);
  EXPECT_FALSE(probe.pending[2].first_ms);
  // Frame 123: samples 2 and 3 at full weight; 4 is completed in the frame that first shows it.
  EXPECT_FALSE(latency_frame(probe, {4, 4}, 0.0, milliseconds(10'050)));
  EXPECT_TRUE(probe.pending.empty());
  // Entries are finished from the back of the pending list, so results run 4, 3, 2. Samples 3 and
  // 2 keep their first times from frame 122; full times are taken at 10050 ms. presents follows
  // the same order, so its index 2 is sample 2.
  EXPECT_EQ(probe.first_ms_list, (std::vector<double>{50.0, 37.0, 42.0}));  // last index first
  EXPECT_EQ(probe.full_ms_list, (std::vector<double>{50.0, 55.0, 60.0}));
  ASSERT_EQ(probe.presents.size(), 3u);
  EXPECT_EQ(probe.presents[0].first_frame, 123u);
  EXPECT_EQ(probe.presents[0].full_frame, 123u);
  EXPECT_EQ(probe.presents[2].first_frame, 122u);
  EXPECT_EQ(probe.presents[2].pressed_at, milliseconds(9'990));
  // A first-frame time never exceeds the full-weight time of the same sample.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_LE(probe.first_ms_list[i], probe.full_ms_list[i]);
  // The end: one second after the start.
  EXPECT_FALSE(latency_frame(probe, {4, 4}, 0.0, milliseconds(10'999)));
  EXPECT_TRUE(latency_frame(probe, {4, 4}, 0.0, milliseconds(11'000)));
}

TEST(LatencyFrame, NanDurationNeverFinishes) {
  LatencyProbe probe = measuring_probe();
  // Comparisons with NaN are false, so the elapsed time never reaches the end, even after 1000
  // hours.
  probe.duration = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(latency_frame(probe, {}, 0.0, std::chrono::hours(1000)));
}

TEST(LatencyLine, MatchesThePresentsAgainstTheFrameLog) {
  LatencyProbe probe;
  probe.first_ms_list = {10, 30};
  probe.full_ms_list = {20, 40};
  probe.frame_ms_list = {16, 16, 18};
  // A row holds the press time, the first frame showing it and the frame at full weight. The first
  // row gives 150 - 100 = 50 and 175 - 100 = 75, the third 3 and 4. The second loses its
  // first-frame time as well, although frame 7 is logged.
  probe.presents = {{milliseconds(100), 5, 6}, {milliseconds(200), 7, 9}, {milliseconds(0), 1, 2}};
  // Frame 9 is missing: the second entry is left out; frame 6 appears twice, the later wins.
  probe.frame_log->entries = {{5, milliseconds(150)}, {6, milliseconds(170)},
                              {6, milliseconds(175)}, {7, milliseconds(230)},
                              {1, milliseconds(3)},   {2, milliseconds(4)}};
  const std::string line = latency_line(probe, {60, true, false});
  // The press count is the size of the time lists, 2, not of the three presents. The frame rate
  // follows from the mean frame time, 1000 / 16.67 = 60, and p99 of three values picks index 1, a
  // 16.
  EXPECT_EQ(line,
            "LATENCY-LOG logic 60 Hz, low_latency true, render_latency low: 2 presses; sample -> "
            "first frame showing it (ms): mean 20.0 p50 10.0 p95 10.0 max 30.0; sample -> shown "
            "at full weight (ms): mean 30.0 p50 20.0 p95 20.0 max 40.0; sample -> present call, "
            "first frame (ms): mean 26.5 p50 3.0 p95 3.0 max 50.0; sample -> present call, full "
            "weight (ms): mean 39.5 p50 4.0 p95 4.0 max 75.0; frame (ms): mean 16.7 p50 16.0 p95 "
            "16.0 max 18.0; fps 60.0, frame p99 16.00 ms");
}

TEST(LatencyLine, WithoutFramesTheStatisticsAreEmpty) {
  LatencyProbe probe;
  probe.presents = {{milliseconds(1), 121, 122}};
  probe.first_ms_list = {5};
  probe.full_ms_list = {5};
  // The press times stand on their own: an empty frame log empties the present statistics but not
  // these, and without frame times the rate is 0.0 while p99 is NaN.
  EXPECT_EQ(latency_line(probe, {30, false, true}),
            "LATENCY-LOG logic 30 Hz, low_latency false, render_latency normal: 1 presses; "
            "sample -> first frame showing it (ms): mean 5.0 p50 5.0 p95 5.0 max 5.0; sample -> "
            "shown at full weight (ms): mean 5.0 p50 5.0 p95 5.0 max 5.0; sample -> present "
            "call, first frame (ms): mean -0.0 p50 NaN p95 NaN max NaN; sample -> present call, "
            "full weight (ms): mean -0.0 p50 NaN p95 NaN max NaN; frame (ms): mean -0.0 p50 NaN "
            "p95 NaN max NaN; fps 0.0, frame p99 NaN ms");
}

TEST(MillisBetween, SaturatesAtZero) {
  EXPECT_EQ(millis_between(milliseconds(5), milliseconds(3)), 0.0);
  EXPECT_EQ(millis_between(milliseconds(1), std::chrono::nanoseconds(2'500'000)), 1.5);
}

std::unique_ptr<engine::App> pacing_app(std::vector<std::string> args) {
  // The arguments belong to the whole process and are read while the plugins are added, so they
  // are set first and put back before returning; the app keeps what it read.
  args_set_process(std::move(args));
  auto app = std::make_unique<engine::App>();
  app->add_plugins(engine::default_plugins());
  app->add_plugin(engine::WindowPlugin{engine::WindowSettings{.offscreen = true}});
  app->add_plugin(engine::render::render_plugin);
  app->add_plugin(pacing_plugin);
  testing::restore_process_args();
  return app;
}

TEST(PacingPlugin, ResourcesAndTheProbeOnlyWithANumber) {
  const struct {
    std::vector<std::string> args;
    bool probe;
  } cases[] = {
      {{"gw-game"}, false},
      {{"gw-game", "--latency-log"}, false},
      {{"gw-game", "--latency-log", "soon"}, false},
      {{"gw-game", "--latency-log", "3"}, true},
      {{"gw-game", "--latency-log", "-Infinity"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto app = pacing_app(c.args);
    const engine::World& w = app->world();
    EXPECT_TRUE(w.has_resource<PadInput>());
    EXPECT_TRUE(w.resource<PadInput>().low_latency);  // no settings: true
    EXPECT_TRUE(w.has_resource<Lookahead>());
    EXPECT_EQ(w.has_resource<LatencyProbe>(), c.probe);
    EXPECT_EQ(w.resource<engine::WindowUpdateModes>().unfocused.continuous, c.probe);
    EXPECT_EQ(w.resource<engine::render::AfterPresent>().steps.size(), c.probe ? 1u : 0u);
  }
}

TEST(PacingPlugin, LowLatencyFromTheSettings) {
  const struct {
    const char* value;
    bool low;
  } cases[] = {{"false", false}, {"true", true}, {"maybe", true}};
  for (const auto& c : cases) {
    args_set_process({"gw-game"});
    engine::App app;
    Settings settings = settings_default_map();
    settings.values["low_latency"] = c.value;  // as a hand-edited file may leave it
    // The settings go in before the plugin, which reads low_latency as it is added; no frame runs.
    // A value that is not a boolean, such as maybe, leaves low latency on.
    app.insert_resource(settings);
    app.add_plugin(pacing_plugin);
    EXPECT_EQ(app.world().resource<PadInput>().low_latency, c.low) << c.value;
  }
  testing::restore_process_args();
}

}  // namespace
}  // namespace gw::game
