// libs/sim/lifts.hpp: lifts, the terrain groups that ride up and down between two heights: the
// 20-byte lift record, its construction from the course DAT's lift chunk, the per-tick motion
// and the terrain that follows it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "assets/dat.hpp"
#include "assets/ter.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

/// Lifts a course can have at most.
inline constexpr std::uint32_t LIFTS_MAX = 16;
/// DAT chunk kind of the lift records (48 bytes each, four points' worth).
inline constexpr std::uint16_t LIFT_CHUNK_KIND = 24;

/// One lift (20 bytes in the game): offsets in terrain units, waits in VBlanks.
struct LiftRecord {
  std::int32_t offset = 0;  // current offset
  std::int32_t end_a = 0;
  std::int32_t end_b = 0;
  std::int16_t wait_a = 0;
  std::int16_t wait_b = 0;
  std::int16_t timer = 0;   // -1 while moving
  std::int8_t step = 0;     // per tick
  std::int8_t counter = 0;  // follows the motion
  bool operator==(const LiftRecord&) const = default;
};

/// How many lifts a lift chunk of count n holds: min(n / 4, 16) when n >= 4 and n is a multiple
/// of 4, else 0.
std::uint32_t lift_count_of(std::int16_t n);

/// Lift `i` of the kind-24 chunk: the twelve i32 w0..w11 of its 48-byte record; starts at w1
/// (end A), end B = w4, the wait at A (and the timer) = |P1 - P0| x 6 / 5 and the wait at B =
/// |P2 - P1| x 6 / 5 with P0 = w3..w5, P1 = w6..w8, P2 = w9..w11. A record past the end of the
/// bytes fails with "DAT lift {} at 0x{:x} runs past the end of the file (len 0x{:x})".
std::expected<LiftRecord, std::string> lift_from_chunk(const assets::DatChunk& chunk,
                                                       std::span<const std::uint8_t> bytes,
                                                       const WorldTables& tables, std::uint32_t i);

/// The step of a lift leaving an end (per tick, towards end B from end A, else back).
inline constexpr std::int8_t LIFT_STEP = 57;

/// An 8-byte lift link of the world (the course's link records): the first terrain group (i16
/// at byte 0, -1 for none), the lift number (i8 at byte 4, negative for none) and the number of
/// groups (u8 at byte 5).
struct LiftLink {
  std::int16_t first_group = -1;
  std::int8_t lift = -1;
  std::uint8_t groups = 0;
  bool operator==(const LiftLink&) const = default;
};
LiftLink lift_link_of(std::span<const std::uint8_t, 8> link);

/// Moves every lift named by a link for one tick of `vblanks` VBlanks (a lift shared by several
/// links moves once for each of them) and adds each move to the link's offset in `link_offsets`
/// (grown with zeros to the number of links) when the link names terrain groups.
void lifts_tick(std::vector<LiftRecord>& lifts, std::vector<std::uint32_t>& link_offsets,
                std::span<const LiftLink> links, std::uint32_t vblanks);

/// Brings the terrain in line with the link offsets: `follower` (one offset per terrain group,
/// grown with zeros to the group count) holds what the terrain shows; every group whose summed
/// link offsets differ from it is moved by the difference. Works from the offsets alone, so it
/// also undoes the moves of a discarded step after a restore.
void lifts_sync_states(assets::Terrain& terrain, std::vector<std::int32_t>& follower,
                       std::span<const LiftLink> links, std::span<const std::uint32_t> link_offsets);

}  // namespace gw::sim
