// libs/sim/lifts.cpp: lift records from the course DAT, their motion and the terrain that follows.
#include "sim/lifts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "sim/fixed.hpp"

namespace gw::sim {

namespace {

constexpr std::uint64_t LIFT_RECORD_SIZE = 48;

using base::le_i32;

// The result is narrowed to 16 bits, matching the record's wait fields. A distance of 100 gives a
// wait of 120 VBlanks.
std::int16_t wait_of(const WorldTables& t, const Point3& a, const Point3& b) {
  return static_cast<std::int16_t>(fixed_div(wrap_mul(fixed_distance(t, a, b), 6), 5));
}

}  // namespace

std::uint32_t lift_count_of(std::int16_t n) {
  // For example, 12 points make 3 lifts, 6 points make none, and 80 points are cut from 20 lifts
  // to 16.
  if (n < 4 || n % 4 != 0) return 0;
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(n / 4), LIFTS_MAX);
}

std::expected<LiftRecord, std::string> lift_from_chunk(const assets::DatChunk& chunk,
                                                       std::span<const std::uint8_t> bytes,
                                                       const WorldTables& tables, std::uint32_t i) {
  const std::uint64_t at = chunk.offset + 4 + LIFT_RECORD_SIZE * i;
  // The start is tested first so that the unsigned subtraction cannot wrap when the record begins
  // beyond the end.
  if (at > bytes.size() || bytes.size() - at < LIFT_RECORD_SIZE) {
    return std::unexpected(
        fmt::format("DAT lift {} at 0x{:x} runs past the end of the file "
                    "(len 0x{:x})",
                    i, at, bytes.size()));
  }
  std::array<std::int32_t, 12> w{};
  for (std::size_t k = 0; k < w.size(); ++k) w[k] = le_i32(bytes, at + 4 * k);
  const Point3 p0{w[3], w[4], w[5]};
  const Point3 p1{w[6], w[7], w[8]};
  const Point3 p2{w[9], w[10], w[11]};
  LiftRecord r;
  // A lift begins at rest at end A with its full wait ahead, so the first tick counts down instead
  // of moving. w4 serves twice, as end B and as a coordinate of P0.
  r.offset = w[1];
  r.end_a = w[1];
  r.end_b = w[4];
  r.wait_a = wait_of(tables, p0, p1);
  r.timer = r.wait_a;
  r.wait_b = wait_of(tables, p1, p2);
  return r;
}

LiftLink lift_link_of(std::span<const std::uint8_t, 8> link) {
  LiftLink l;
  // Assembled low byte first; the cast turns 0xFFFF into -1, the mark for no group.
  l.first_group = static_cast<std::int16_t>(link[0] | link[1] << 8);
  l.lift = static_cast<std::int8_t>(link[4]);
  l.groups = link[5];
  return l;
}

void lifts_tick(std::vector<LiftRecord>& lifts, std::vector<std::uint32_t>& link_offsets,
                std::span<const LiftLink> links, std::uint32_t vblanks) {
  const auto v = static_cast<std::int32_t>(vblanks);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const LiftLink& link = links[i];
    if (link.lift < 0 || static_cast<std::size_t>(link.lift) >= lifts.size()) continue;
    LiftRecord& lift = lifts[static_cast<std::size_t>(link.lift)];
    if (lift.timer != -1) {
      const std::int32_t left = lift.timer - v;
      if (left > 0) {
        lift.timer = static_cast<std::int16_t>(left);
        continue;
      }
      // The lift moves in the same tick its wait runs out. Resting at end A sends it up, and any
      // other offset sends it down.
      lift.timer = -1;
      lift.step = lift.offset == lift.end_a ? LIFT_STEP : static_cast<std::int8_t>(-LIFT_STEP);
    }
    const std::int32_t old = lift.offset;
    // The step is fixed per tick and not scaled by VBlanks.
    const std::int32_t next = wrap_add(old, lift.step);
    // Clamping makes the lift land exactly on its end: with ends 0 and 100 it goes 0, 57, 100.
    // This needs end A below end B. The exact landing also lets the direction test above recognise
    // end A.
    if (next >= lift.end_b) {
      lift.offset = lift.end_b;
      lift.step = 0;
      lift.timer = lift.wait_b;
    } else if (next <= lift.end_a) {
      lift.offset = lift.end_a;
      lift.step = 0;
      lift.timer = lift.wait_a;
    } else {
      lift.offset = next;
      const std::int32_t c = lift.step > 0 ? lift.counter + v : lift.counter - v;
      // The counter wraps within 8 bits, so 127 plus 2 becomes -127.
      lift.counter = static_cast<std::int8_t>(static_cast<std::uint8_t>(c));
    }
    if (lift.offset != old && link.first_group != -1 && link.groups != 0) {
      if (link_offsets.size() < links.size()) link_offsets.resize(links.size(), 0);
      // Sums are kept unsigned so that downward moves wrap cleanly; lifts_sync_states turns the
      // total back into a signed offset.
      link_offsets[i] += static_cast<std::uint32_t>(wrap_sub(lift.offset, old));
    }
  }
}

void lifts_sync_states(assets::Terrain& terrain, std::vector<std::int32_t>& follower,
                       std::span<const LiftLink> links, std::span<const std::uint32_t> link_offsets) {
  const std::size_t g = terrain.groups.size();
  if (follower.size() < g) follower.resize(g, 0);
  // A group's target is the sum of the offsets of every link that covers it; summed in place
  // (links are few) so that a running race does not go to the heap.
  const auto want = [&](std::size_t group) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < links.size() && i < link_offsets.size(); ++i) {
      const LiftLink& link = links[i];
      if (link.first_group < 0) continue;
      const auto first = static_cast<std::size_t>(link.first_group);
      // Testing `group >= first` beforehand keeps the unsigned subtraction from wrapping. A link
      // with first group 5 and 3 groups covers 5, 6 and 7.
      if (group >= first && group - first < link.groups) sum += link_offsets[i];
    }
    return sum;
  };
  for (std::size_t group = 0; group < g; ++group) {
    const auto target = static_cast<std::int32_t>(want(group));
    std::int32_t diff = wrap_sub(target, follower[group]);
    // The terrain moves a group by at most a 16-bit amount at a time; a larger difference (a
    // restore across many ticks of motion) goes in pieces so the terrain lands on the target.
    while (diff != 0) {
      // A difference of 70000 is applied as 32767, 32767 and 4466.
      const std::int32_t piece = std::clamp(diff, -32768, 32767);
      assets::ter_group_lift(terrain, static_cast<std::uint32_t>(group), piece);
      diff = wrap_sub(diff, piece);
    }
    // Recording the target makes a second call with unchanged offsets move nothing.
    follower[group] = target;
  }
}

}  // namespace gw::sim
