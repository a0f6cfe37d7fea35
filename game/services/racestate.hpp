// game/services/racestate.hpp: the resources that hold what a run shows: a live race (with its
// pad script and logs) or a replay of a recorded trace, the player kart's record and pose, the
// ghost recording's poses and the split-screen flag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "services/pose.hpp"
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

/// The session of a live race; none for a replay or while no race is built.
inline const sim::SimSession* race_live_session(const RaceRes& race) {
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race.source);
  return live != nullptr && *live ? &(*live)->session : nullptr;
}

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

}  // namespace gw::game
