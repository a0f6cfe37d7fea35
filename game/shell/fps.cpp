// game/shell/fps.cpp: the frame-rate log.
#include "shell/fps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.hpp"
#include "engine/app/runner.hpp"
#include "engine/app/time.hpp"
#include "services/settings.hpp"

namespace gw::game {
namespace {

float at_share(const std::vector<float>& sorted, float share) {
  const float n = static_cast<float>(sorted.size());
  return sorted[static_cast<std::size_t>(std::trunc(share * (n - 1.0f)))];
}

}  // namespace

std::optional<std::string> fps_frame(FpsLog& log, float elapsed, float delta) {
  if (elapsed < FPS_WARM_UP_SECS) {
    // fps_tick_count counts from the first fixed step on, so every warm-up frame sets the count
    // back and only later steps enter the rate.
    log.fixed_ticks = 0;
    return std::nullopt;
  }
  if (!log.started) {
    log.started = true;
    log.start = elapsed;
  }
  log.samples.push_back(delta * 1000.0f);
  const float s = elapsed - log.start;
  // A NaN on either side keeps the measurement going for good, as an infinite duration does, since
  // no elapsed time reaches it.
  if (std::isnan(s) || std::isnan(log.duration) || s < log.duration) return std::nullopt;

  std::vector<float> sorted = log.samples;
  std::ranges::sort(sorted);
  const float n = static_cast<float>(sorted.size());
  // Negative zero is the exact neutral start of a float sum; +0.0 would turn a sum of negative
  // zeros positive.
  float sum = -0.0f;
  for (const float v : sorted) sum += v;
  const float mean = sum / n;
  // The comparison is strict: with a mean of 16 ms a frame of exactly 24 ms is no hitch.
  const float limit = 1.5f * mean;
  const auto hitches = std::ranges::count_if(sorted, [limit](float v) { return v > limit; });
  const auto f2 = [](float v) { return base::float_fixed(v, 2); };
  return fmt::format(
      "FPS-LOG frames {} in {}s = {} fps; frame ms mean {} p50 {} p95 {} p99 {} max {}; >1.5x "
      "mean: {}; fixed ticks {} = {} Hz",
      sorted.size(), base::float_fixed(s, 1), base::float_fixed(n / s, 1), f2(mean),
      f2(at_share(sorted, 0.5f)), f2(at_share(sorted, 0.95f)), f2(at_share(sorted, 0.99f)),
      f2(sorted.back()), hitches, log.fixed_ticks, f2(static_cast<float>(log.fixed_ticks) / s));
}

void fps_tick_count(engine::World& world) { world.resource_mut<FpsLog>().fixed_ticks += 1; }

void fps_counter(engine::World& world) {
  const engine::Time& clock = world.resource<engine::Time>();
  const auto line =
      fps_frame(world.resource_mut<FpsLog>(), clock.elapsed_secs(), clock.delta_secs());
  if (!line) return;
  fmt::print(stderr, "{}\n", *line);
  world.send(engine::AppExit::success());
}

void fps_plugin(engine::App& app) {
  const std::optional<std::string> value = args_value("--fps-log");
  const std::optional<float> duration = value ? base::parse_f32(*value) : std::nullopt;
  // A missing or unreadable value leaves before anything is inserted; both systems need the FpsLog
  // resource, so they are added only together with it.
  if (!duration) return;
  app.insert_resource(engine::WindowUpdateModes::continuous());
  FpsLog log;
  log.duration = *duration;
  app.insert_resource(std::move(log));
  app.add_system(engine::schedules::FIXED_UPDATE, "fps_tick_count", fps_tick_count);
  app.add_system(engine::schedules::LAST, "fps_counter", fps_counter);
}

}  // namespace gw::game
