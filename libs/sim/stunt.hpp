// libs/sim/stunt.hpp: the stunt courses' own geometry beside the terrain: the gate ribbon that
// measures progress along the course, the finish lines a kart must cross in order, warp pads and
// the zones found around each kart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/kart.hpp"
#include "sim/tables.hpp"

namespace gw::assets {
struct Terrain;
}

namespace gw::sim {

// Declared here only, so that the session's records can hold the stunt records.
struct RaceContext;
struct CourseWorld;

/// The course's stunt lists (points in world units / 32), each absent when the course has none.
struct StuntLists {
  std::optional<std::pair<std::vector<Point3>, std::vector<Point3>>> ribbon;  // left, right rail
  std::optional<std::vector<Point3>> lines;           // line k = points 2k, 2k + 1
  std::optional<std::vector<Point3>> warps;           // records of five points W0..W4
  std::optional<std::vector<Point3>> zone_lines;      // records of three points A, B, C
  std::optional<std::vector<Point3>> zone_triangles;  // records of three points
  std::optional<std::vector<Point3>> markers;         // pairs of points
  std::uint8_t marker_count = 0;                      // 0, 2 or 4
  bool operator==(const StuntLists&) const = default;
};

/// The ribbon of a world: the kind 15 and kind 16 point lists. The other lists are the
/// session's to fill.
StuntLists stunt_lists_of(const CourseWorld& world);

/// The finish time the finish lines keep beside the race context's own fields (the challenge
/// flag, during which lines do not count; the flag word, whose bit 2 reverses the lines; the
/// next finishing place; the best time and its kart, which are the race's record lap).
struct FinishBoard {
  std::int32_t first_finish_time = -1;
  bool operator==(const FinishBoard&) const = default;
};

/// Whether (px, pz), world units / 512, lies in gate `gate` (between points gate and gate + 1
/// of both rails). A gate whose second line lies past a rail is an index fault of the tick.
bool stunt_point_in_gate(std::span<const Point3> left, std::span<const Point3> right,
                         std::int32_t gate, std::int32_t px, std::int32_t pz);

/// The ribbon's gate count: rail length - 1 when every gate is well formed, else 0; 0 without a
/// valid ribbon (both rails of one length). A ribbon of no points gives -1.
std::int32_t stunt_gates_passed(const StuntLists& lists);

/// A point's place inside a gate: the rail points level with it (world units) and how far it
/// lies from line `gate` to the next, 0..128.
struct GatePlace {
  Point3 left{};
  Point3 right{};
  std::int32_t fraction = 0;
  bool operator==(const GatePlace&) const = default;
};
std::optional<GatePlace> stunt_gate_advance(const StuntLists& lists, const TrigTables& t,
                                            std::int32_t px, std::int32_t pz, std::int32_t gate);

/// Progress of a point (world units / 32): gate x 128 + fraction, or -1 when in no gate.
std::int32_t stunt_hud_state(const StuntLists& lists, const TrigTables& t, std::int32_t x,
                             std::int32_t z);

/// The progress of each marker pair's midpoint; empty without markers or with an odd or too
/// large marker count.
std::vector<std::int32_t> stunt_hud_markers(const StuntLists& lists, const TrigTables& t);

/// The left and right rail points (world units) at a 15-bit phase along the ribbon.
std::optional<std::pair<Point3, Point3>> stunt_path_position(const StuntLists& lists,
                                                             std::uint32_t phase);

/// The finish lines for one kart and tick; `human_players` tells a player's kart (kart number,
/// record 1239, below it) from a computer's.
void stunt_gate_progress(KartState& kart, RaceContext& race, FinishBoard& board,
                         const StuntLists& lists, const ExeText& exe, std::uint16_t human_players);

/// The warp pads for one kart and tick.
void stunt_kart_tick(KartState& kart, const RaceContext& race, const StuntLists& lists,
                     const TrigTables& t, const assets::Terrain& terrain);

/// The zone around one kart: zone index (1272), kind (1218) and coordinate (924).
void stunt_zone_tick(KartState& kart, const StuntLists& lists);

}  // namespace gw::sim
