// game/shell/fps.hpp: the frame-rate log of `--fps-log SECONDS`: after two seconds of warm-up it
// records each display frame's duration and counts the fixed steps, then prints one line of
// statistics to the error stream and ends the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/app.hpp"

namespace gw::game {

struct FpsLog {
  std::vector<float> samples;  // ms per measured display frame
  bool started = false;
  float start = 0;     // the frame clock's elapsed seconds at the first measured frame
  float duration = 0;  // seconds to measure
  std::uint32_t fixed_ticks = 0;
};

/// Seconds of the frame clock before the measurement starts.
inline constexpr float FPS_WARM_UP_SECS = 2.0f;

/// One display frame at the frame clock's `elapsed` seconds with this frame's `delta`; the
/// "FPS-LOG …" line (no newline) once the measurement is over.
std::optional<std::string> fps_frame(FpsLog& log, float elapsed, float delta);

/// Fixed update: counts a step.
void fps_tick_count(engine::World& world);
/// Last stage: measures the frame; at the end prints the line and ends the run.
void fps_counter(engine::World& world);

/// With `--fps-log SECONDS` (a decimal number, also "inf" or "nan") among the current
/// arguments: continuous frames, FpsLog and its two systems; otherwise nothing.
void fps_plugin(engine::App& app);

}  // namespace gw::game
