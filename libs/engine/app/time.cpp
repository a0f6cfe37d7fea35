// libs/engine/app/time.cpp: updating the clocks and running the fixed-step loop.
#include "engine/app/time.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "base/fault.hpp"
#include "engine/app/app.hpp"

namespace gw::engine {

// Whole seconds and the remainder are converted separately, then added: 1.5 s becomes 1 +
// 500000000 / 1e9. The cast truncates toward zero, so for a negative duration both parts are
// negative.
float secs_f32(Duration d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - secs;
  return static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

double secs_f64(Duration d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - secs;
  return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
}

Duration duration_from_secs(double seconds) {
  // Written as a negated comparison so that NaN, which compares false with everything, also gives
  // zero.
  if (!(seconds > 0)) return Duration{0};
  return Duration{static_cast<Duration::rep>(std::llround(seconds * 1e9))};
}

void FixedTime::set_timestep(Duration step) {
  // With a zero step, expend() would return true forever and the fixed loop would never end.
  if (step <= Duration{0}) gw::base::fatal("the fixed timestep must be positive");
  timestep = step;
}

void FixedTime::set_timestep_hz(double hz) {
  if (!(hz > 0) || !std::isfinite(hz))
    gw::base::fatal(fmt::format("the fixed rate must be positive and finite, not {}", hz));
  // A very high rate, such as 3e9 Hz, rounds to zero nanoseconds and is stopped by the check in
  // set_timestep.
  set_timestep(duration_from_secs(1.0 / hz));
}

// With a 15.625 ms step and 40 ms accumulated, two calls return true and the third returns false,
// leaving 8.75 ms for later frames.
bool FixedTime::expend() {
  if (overstep < timestep) return false;
  overstep -= timestep;
  advance_by(timestep);
  return true;
}

namespace {

void copy_clock(const Clock& from, Clock& to) {
  to.delta = from.delta;
  to.elapsed = from.elapsed;
}

void time_update(World& world) {
  const TimeSource& source = world.resource<TimeSource>();
  if (!source.now) gw::base::fatal("TimeSource has no clock function");
  const Duration now = source.now();
  // Empty on the first run, which therefore gets a zero delta.
  std::optional<Duration>& last = world.local<std::optional<Duration>>();
  Duration real_delta = last ? now - *last : Duration{0};
  if (real_delta < Duration{0}) real_delta = Duration{0};  // a source that steps back
  last = now;

  world.resource_mut<RealTime>().advance_by(real_delta);
  VirtualTime& virt = world.resource_mut<VirtualTime>();
  Duration d{0};
  if (!virt.paused) {
    // The clamp comes before the scaling, so at speed 2 a 400 ms frame becomes 250 ms and then
    // advances the clock by 500 ms. Speed 1 skips the trip through double and keeps exact
    // nanoseconds.
    d = std::min(real_delta, virt.max_delta);
    if (virt.relative_speed != 1.0) d = duration_from_secs(secs_f64(d) * virt.relative_speed);
  }
  virt.advance_by(d);
  copy_clock(virt, world.resource_mut<Time>());
}

void run_fixed_main_loop(World& world) {
  world.resource_mut<FixedTime>().accumulate(world.resource<VirtualTime>().delta);
  // At the default step, one 250 ms delta gives 16 runs. Time carries the fixed clock during each
  // of them.
  while (world.resource_mut<FixedTime>().expend()) {
    copy_clock(world.resource<FixedTime>(), world.resource_mut<Time>());
    world.try_run_schedule(schedules::FIXED_UPDATE);
  }
  // Puts the frame's virtual clock back, even when no step ran, so later systems don't read a
  // fixed step's delta.
  copy_clock(world.resource<VirtualTime>(), world.resource_mut<Time>());
}

}  // namespace

void time_plugin(App& app) {
  World& world = app.world();
  world.init_resource<RealTime>();
  world.init_resource<VirtualTime>();
  world.init_resource<FixedTime>();
  world.init_resource<Time>();
  // A source inserted before the plugin is kept, which lets tests drive the clocks by hand.
  if (!world.has_resource<TimeSource>()) {
    const auto start = std::chrono::steady_clock::now();
    world.insert_resource(TimeSource{[start] {
      return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    }});
  }
  app.add_system(schedules::FIRST, "time_update", time_update).in_set(sets::TIME);
  app.add_system(schedules::RUN_FIXED_MAIN_LOOP, "run_fixed_main_loop", run_fixed_main_loop)
      .in_set(sets::FIXED_MAIN_LOOP);
}

}  // namespace gw::engine
