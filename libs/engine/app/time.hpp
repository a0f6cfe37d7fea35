// libs/engine/app/time.hpp: the clocks: real time, the pausable virtual clock, the fixed-step
// clock with its accumulator, and the default clock systems read.
#pragma once

#include <chrono>
#include <functional>

namespace gw::engine {

class App;

using Duration = std::chrono::nanoseconds;

/// Whole seconds plus nanoseconds / 1e9, in single precision.
float secs_f32(Duration d);
double secs_f64(Duration d);
/// The duration closest to a number of seconds (negative and NaN give 0).
Duration duration_from_secs(double seconds);

/// A clock: this frame's (or step's) delta and the time elapsed up to its end.
struct Clock {
  Duration delta{0};
  Duration elapsed{0};

  float delta_secs() const { return secs_f32(delta); }
  float elapsed_secs() const { return secs_f32(elapsed); }
  double elapsed_secs_f64() const { return secs_f64(elapsed); }
  void advance_by(Duration d) {
    delta = d;
    elapsed += d;
  }
};

/// Wall time between frames; pausing does not stop it.
struct RealTime : Clock {};

/// The game clock: real time clamped to `max_delta` per frame, scaled by `relative_speed`, and
/// stopped while paused. It feeds the fixed clock, so pausing stops the fixed steps. A pause or
/// a speed change applies from the next frame's update.
struct VirtualTime : Clock {
  bool paused = false;
  double relative_speed = 1.0;
  Duration max_delta = std::chrono::milliseconds(250);

  void pause() { paused = true; }
  void unpause() { paused = false; }
  bool is_paused() const { return paused; }
};

/// The fixed-step clock. Each frame the virtual delta is added to `overstep` (the accumulator);
/// then every whole `timestep` in it is one run of `FixedUpdate`. What is left is the share of
/// the next step already elapsed.
struct FixedTime : Clock {
  Duration timestep = duration_from_secs(1.0 / 64.0);
  Duration overstep{0};

  void set_timestep(Duration step);
  /// 1 / hz seconds, to the nearest nanosecond; stops the program for a rate that is not
  /// positive and finite.
  void set_timestep_hz(double hz);
  /// overstep / timestep, each as secs_f32.
  float overstep_fraction() const { return secs_f32(overstep) / secs_f32(timestep); }
  double overstep_fraction_f64() const { return secs_f64(overstep) / secs_f64(timestep); }
  void accumulate(Duration d) { overstep += d; }
  /// Takes one step out of the accumulator when a whole one is there.
  bool expend();
};

/// The default clock: the virtual clock in the frame's stages, the fixed clock inside
/// `FixedUpdate`. Systems that only want "this frame's time" read this one.
struct Time : Clock {};

/// Where the clocks read the time: a monotonic reading as a duration since any fixed point.
/// The default reads the steady clock; tests put a hand-moved value here.
struct TimeSource {
  std::function<Duration()> now;
};

/// Inserts the clocks and TimeSource (unless one is there), updates them first thing every
/// frame (the first frame has a zero delta) and runs the fixed loop in `RunFixedMainLoop`.
void time_plugin(App& app);

}  // namespace gw::engine
