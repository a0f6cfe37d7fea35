// libs/sim/step.hpp: the guarded tick (a failed tick ends only itself and leaves the session as
// it was), and the snapshot and restore of a session's mutable state for the look-ahead.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/session.hpp"

namespace gw::sim {

enum class SessionErrorKind : std::uint8_t { World, Disc, OutOfScope };

/// A session failure: `World` and `Disc` come from session start, `OutOfScope` from a tick.
struct SessionError {
  SessionErrorKind kind = SessionErrorKind::OutOfScope;
  std::string text;
  bool operator==(const SessionError&) const = default;
};

/// The debug form: the variant name, then the quoted text in parentheses (`OutOfScope("...")`).
std::string session_error_debug(const SessionError& e);

using StepOutcome = std::expected<void, SessionError>;

/// The tick body run inside the guard: (session, pad word, VBlanks of the tick).
using TickBody = std::function<void(SimSession&, std::uint16_t, std::uint32_t)>;

/// Runs one tick of `2 - hz60` VBlanks through the guard.
StepOutcome session_step(SimSession& session, std::uint16_t pad, const TickBody& tick);

/// Runs `tick` once. On success `ticks` grows by one; a base::TickFault rolls back the members
/// the tick changes, keeps `ticks` and yields OutOfScope with the fault's text. Nothing else is
/// caught.
StepOutcome session_step_guarded(SimSession& session, std::uint16_t pad, std::uint32_t vblanks,
                                 const TickBody& tick);

/// The player's race time (1/300 s).
std::int32_t session_player_race_time(const SimSession& session);

/// Ticks in a row without a change of the race time after which an idle run gives up: a minute
/// of racing at 60 ticks a second, far longer than any start countdown.
inline constexpr std::uint32_t RUN_UNTIL_STILL_TICKS = 3600;

/// Steps with an empty pad until the player's race time reaches `target` (signed); the first
/// failure is returned at once. A race time that stands still for RUN_UNTIL_STILL_TICKS ticks
/// gives OutOfScope "race time stands still at {time} for {ticks} ticks" instead of stepping on
/// for ever.
StepOutcome session_run_until(SimSession& session, std::int32_t target, const TickBody& tick);

/// Deep copies of the session's mutable members.
struct SessionSnapshot {
  std::vector<KartState> karts;
  RaceContext race;
  std::vector<KartEntry> kart_entries;
  DirectorBlock director;
  std::optional<std::uint32_t> leader_override;
  std::optional<std::uint32_t> cursor_reset;
  std::optional<std::uint32_t> cursor_advance;
  std::optional<CameraView> camera2;
  std::optional<std::uint32_t> vblank_override;
  std::uint64_t ticks = 0;
  std::uint64_t kart_round = 0;
  SessionSetup session_options;
  WaterState cam_wobble;
  CameraView camera1;
  CameraContext camera_context;
  std::uint32_t rand_seed = 0;
  ForcedPlace forced_place;
  std::uint8_t start_stage = 2;
  std::uint8_t autopilot = 0;
  std::uint8_t first_tick = 0;
  std::uint8_t rand_hold = 0;
  std::uint8_t flow_flag = 0;
  bool operator==(const SessionSnapshot&) const = default;
};

SessionSnapshot session_snapshot(const SimSession& session);

/// Writes the snapshot back (it stays usable), then brings the world's lift and breakable state
/// lists and the terrain in line with the restored race context.
void session_restore(SimSession& session, const SessionSnapshot& snapshot);

}  // namespace gw::sim
