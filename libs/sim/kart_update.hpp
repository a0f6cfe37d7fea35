// libs/sim/kart_update.hpp: one kart's turn in a tick: its pad word becomes the start-button
// game, item roulettes and buttons, the special, sounds and shakes, handling and motion, the
// ground step, laps, the forced finish and the kart's own timers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "sim/hooks.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/kart.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"
#include "sim/water.hpp"

namespace gw::sim {

/// What the tick prepares once for all the kart updates of a tick.
struct TickFrame {
  std::uint32_t accumulator = 0;
  std::int32_t leader_progress = 0;     // `progress` of the kart in first place
  std::array<Point3, 2> players{};      // positions of the two human players
  std::array<Point3, 2> player_aims{};  // their camera aims
  WaterVectors osc{};                   // camera_oscillate's two vectors: water, fixed normal
  /// The course's look points (watch targets 30 + i) and the session's challenge points; the
  /// lists the camera resolves watch bytes against.
  std::span<const Point3> look_points;
  std::span<const Point3> challenge_points;
  /// Warp records, warp pairs, scripted path and its cursor pair for the ground step.
  WarpCourse ground{};
  /// The course path, ring and start/finish line; none: course_progress_of(world) (no line).
  const CourseProgress* course = nullptr;
  /// The specials' view of the race for the R2 special; none: built from the race context.
  const items::SpecialsEnv* specials = nullptr;
  /// Every kart in kart order (the caller's list, reused between ticks); empty: the kart update
  /// lists them itself when it needs them.
  std::span<KartState* const> karts;
  /// The title course's respawn of an eliminated kart (the title scene's). It replaces the
  /// whole kart state, which comes with its named fields and blocks in agreement and leaves so.
  std::function<void(KartState&)> title_respawn;
};

/// The kart's turn of the tick. `before` and `after` are the karts in front of it and behind it
/// in kart order (already written back to their blocks); `player` is 0 or 1 for a human
/// player's kart, -1 for a computer kart, anything else an index fault. Draws from the race's
/// random byte stream and, for path walks, from `rand_seed`. A race of 0 VBlanks per tick, or a
/// zero lap length when catch-up runs, stops the tick with the division fault.
void kart_update(KartState& kart, std::span<KartState> before, std::span<KartState> after,
                 RaceContext& race, const SimSession& session, TickFrame& frame, std::uint16_t pad,
                 std::int32_t player, std::uint32_t& rand_seed);

/// The engine note of a human kart (and its tyre rumble on the ground).
void kart_engine_sound(const KartState& kart, RaceContext& race, const SimSession& session);

/// The click of the view toggle.
void kart_view_click(RaceContext& race);

/// Moves `stunt_gate` to the nearest gate (searching outward from it, up to five either way)
/// that holds the kart; stays when none does or the course has no usable gates.
void kart_stunt_gate_track(KartState& kart, const SimSession& session);

}  // namespace gw::sim
