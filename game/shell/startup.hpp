// game/shell/startup.hpp: deciding what a run shows: a live race (with its pad script, the
// computer driving, or the fixed comparison grid), a replay of a recorded trace, or the capture
// comparison's empty trace; the ghost recording's playback; the course's clear colour.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/app/app.hpp"
#include "services/racestate.hpp"
#include "shell/pacing.hpp"
#include "sim/course.hpp"
#include "sim/session.hpp"
#include "trace/trace.hpp"

namespace gw::game {

/// The colour the window is cleared to where nothing is drawn: sRGB components in 0..1.
struct ClearColour {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
  bool operator==(const ClearColour&) const = default;
};

/// The course's background colour as the console shows it: each byte cut to five bits and
/// widened back (c >> 3) * 255 / 31.
ClearColour course_clear_colour(const sim::CourseRow& row);

/// Parses a route file's text. Errors: "route has steps", "route steps: no list bracket",
/// "route step: no closing bracket", "vb: {number error}", "button {name}".
std::expected<std::vector<RouteStep>, std::string> route_parse(std::string_view text);
/// Reads and parses a route file; every failure is fatal ("read --route: {error}" or the parse
/// error).
std::vector<RouteStep> route_read(const std::filesystem::path& path);

/// The set-up of the fixed comparison grid on course 3.
sim::SessionSetup oracle_grid_setup();

/// A new live race from the set-up on the run's disc; failures are fatal ("open the disc
/// (GWR_DISC or game.toml): {error}", "start the gw-sim session: {error}").
LiveRace race_open_and_start(const sim::SessionSetup& setup);

/// Decides the run from the argument list and inserts RaceRes, SplitScreen 0, GhostTrace and the
/// clear colour. Registered first with boot_register.
void startup_register(engine::World& world);

/// Fixed update: moves the ghost one recorded row on; keeps its last pose when the rows run out.
void ghost_step(engine::World& world);

}  // namespace gw::game
