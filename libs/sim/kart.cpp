// libs/sim/kart.cpp: a kart state from record bytes, the pose transplant and the offset fault.
#include "sim/kart.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/fault.hpp"
#include "trace/trace.hpp"

namespace gw::sim {

// Replays store the same records the session converts.
static_assert(RECORD_SIZE == trace::SIDECAR_RECORD_SIZE);
static_assert(sizeof(KartTrail) == 384);

namespace {

void require_record(std::size_t len) {
  if (len < RECORD_SIZE) base::tick_fault("assertion failed: r.len() >= RECORD_SIZE");
}

void copy_range(const std::uint8_t* from, std::uint8_t* to, std::uint32_t first,
                std::uint32_t len) {
  std::copy_n(from + first, len, to + first);
}

}  // namespace

KartState kart_from_record(std::span<const std::uint8_t> r) {
  require_record(r.size());
  KartState s;
  std::copy_n(r.begin(), RECORD_SIZE, s.bytes.begin());
  return s;
}

void kart_clear_frame(KartTrail& trail) { trail.fill(TrailPoint{}); }

void kart_put_pose(KartState& player, const KartState& pose) {
  copy_range(pose.bytes.data(), player.bytes.data(), 0, 18);
  copy_range(pose.bytes.data(), player.bytes.data(), 744, 24);
}

void kart_offset_fault(std::uint32_t offset, std::uint32_t width) {
  base::tick_fault(fmt::format("kart state has no {}-bit field at record {}", width * 8, offset));
}

}  // namespace gw::sim
