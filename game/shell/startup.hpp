// game/shell/startup.hpp: what a run shows and the resources that hold it: a live race (with its
// pad script, the computer driving, or the fixed comparison grid), a replay of a recorded trace,
// or the capture comparison's empty trace; the ghost recording and its playback; the course's
// clear colour.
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
#include "shell/pacing.hpp"
#include "sim/course.hpp"
#include "sim/session.hpp"
#include "trace/trace.hpp"

namespace gw::game {

/// One pad-script step: from `frame` (60 Hz VBlanks) on, player 1 holds `pad`.
struct RouteStep {
  std::uint64_t frame = 0;
  std::uint16_t pad = 0;
  bool operator==(const RouteStep&) const = default;
};

/// One logged tick of a live race: its number, the pad word and the tick's columns.
struct TickRecord {
  std::uint64_t tick = 0;
  std::uint16_t pad = 0;
  std::vector<std::int64_t> values;  // the tick columns, in column order
  bool operator==(const TickRecord&) const = default;
};

/// A running race: the session and what the driver logs and plays into it.
struct LiveRace {
  sim::SimSession session;
  std::vector<std::uint16_t> pad_log;
  std::vector<TickRecord> tick_log;
  std::optional<std::vector<RouteStep>> route_steps;
  std::uint64_t pad_hold_until = 0;
  std::uint32_t switch_wait = 0;
};

/// A recorded run shown row by row: the trace, its kart records (1284 bytes a row) and the next
/// row to show.
struct ReplaySource {
  trace::Trace trace;
  std::optional<std::vector<std::uint8_t>> replay_records;
  std::uint64_t replay_row = 0;
};

/// The live race sits in its own allocation: the session is large.
using RaceSource = std::variant<std::unique_ptr<LiveRace>, ReplaySource>;

/// The run's race: its source, the player kart's record and pose of this and the last tick, the
/// driver's run count and player 1's last pad word. Replaced by every boot.
struct RaceRes {
  RaceSource source;
  std::optional<std::vector<std::uint8_t>> record;
  std::optional<std::vector<std::uint8_t>> record_prev;
  std::uint64_t app_tick = 0;
  RenderPose pose;
  RenderPose pose_prev;
  std::uint16_t last_pad = 0;
};

/// The `--ghost` recording and the poses it plays.
struct GhostTrace {
  std::optional<trace::Trace> trace;
  std::uint64_t ghost_row = 0;
  std::optional<RenderPose> ghost_pose;
  std::optional<RenderPose> ghost_pose_prev;
};

/// 1 while two players share the screen.
struct SplitScreen {
  std::uint8_t value = 0;
};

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
