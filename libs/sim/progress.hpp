// libs/sim/progress.hpp: each kart's race standing: where it is on the course path, its lap
// times and laps, the start/finish line, finishing and finishing places, the elimination of the
// battle kinds and the aim heading of human karts.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <tuple>

#include "sim/exe.hpp"
#include "sim/function_ref.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

/// Race times stop at 10 minutes (1/300 s).
inline constexpr std::int32_t RACE_TIME_CAP = 180000;

/// The actors the progress routines hand work to; an empty hook does nothing.
struct ProgressActors {
  /// The stunt course's line crossing for an unfinished kart.
  FunctionRef<void(KartState&)> stunt_gate_progress;
  /// The title course's respawn of an eliminated kart.
  FunctionRef<void(KartState&)> title_respawn;
  /// The computer drivers' backward path walk: (section, node, count) -> (section, node).
  FunctionRef<std::pair<std::int16_t, std::uint16_t>(std::int16_t, std::uint16_t, std::int32_t)>
      ai_path_walk;
};

/// What the lap routines need beside the kart and the race context.
struct ProgressWorld {
  const CourseProgress& course;
  const ExeText& exe;
  const WorldTables& tables;
};

/// Per tick for each unfinished kart: the out-of-the-race test, the lap clock and the line test.
void progress_lap_step(KartState& kart, RaceContext& race, const ProgressWorld& world,
                       const ProgressActors& actors);

/// One lap of the kart is done: lap time rounding, records, laps, finishing and places.
void lap_complete(KartState& kart, RaceContext& race, const ProgressWorld& world);

/// Finds the kart's path section and node and its place across the path.
void path_locate(KartState& kart, const CourseProgress& course, const TrigTables& trig);

/// Walks n nodes forward: (section, node, ok); section -1 is not ok.
std::tuple<std::int16_t, std::uint16_t, bool> path_advance(const CourseProgress& course,
                                                           std::int16_t section, std::uint16_t node,
                                                           std::int32_t n);

/// Turns a human kart's aim heading toward the path ahead (or the rival, or the chicken).
void kart_aim_step(KartState& kart, const RaceContext& race, const CourseProgress& course,
                   const TrigTables& trig, std::span<const Point3> kart_points,
                   const ProgressActors& actors);

/// Random draws give up after this many bytes when no kart qualifies.
inline constexpr std::uint32_t BATTLE_DRAW_LIMIT = 65536;

/// Decides the remaining places of a battle at once by drawn hits. A byte stream that names no
/// qualifying kart in BATTLE_DRAW_LIMIT draws fails the tick with "battle: no kart drawn in
/// 65536 bytes".
void battle_resolve(std::span<KartState> karts, RaceContext& race, const ExeText& exe);

}  // namespace gw::sim
