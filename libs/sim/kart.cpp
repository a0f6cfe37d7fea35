// libs/sim/kart.cpp: conversion between the kart record and KartState.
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

constexpr std::uint32_t PART_BASE = 44;
constexpr std::uint32_t PART_STRIDE = 44;

struct Range {
  std::uint32_t first;
  std::uint32_t len;
};

// The record ranges the conversion writes back; the part turns (44 + 44i + 6) come apart.
constexpr std::array<Range, 13> BOTH_WAYS{{{0, 18},
                                            {356, 8},
                                            {368, 2},
                                            {371, 15},
                                            {388, 2},
                                            {392, 22},
                                            {428, 18},
                                            {704, 426},
                                            {1136, 48},
                                            {1188, 16},
                                            {1205, 55},
                                            {1261, 8},
                                            {1270, 14}}};

void require_record(std::size_t len) {
  if (len < RECORD_SIZE) base::tick_fault("assertion failed: r.len() >= RECORD_SIZE");
}

void copy_range(const std::uint8_t* from, std::uint8_t* to, std::uint32_t first, std::uint32_t len) {
  std::copy_n(from + first, len, to + first);
}

}  // namespace

KartState kart_from_record(std::span<const std::uint8_t> r) {
  require_record(r.size());
  KartState s;
  std::copy_n(r.begin(), RECORD_SIZE, s.bytes.begin());
  return s;
}

void kart_to_record(const KartState& s, std::span<std::uint8_t> r) {
  require_record(r.size());
  for (const Range& g : BOTH_WAYS) copy_range(s.bytes.data(), r.data(), g.first, g.len);
  for (std::uint32_t i = 0; i < 6; ++i)
    copy_range(s.bytes.data(), r.data(), PART_BASE + i * PART_STRIDE + 6, 4);
}

void kart_clear_frame(KartTrail& trail) { trail.fill(TrailPoint{}); }

void kart_put_pose(KartState& player, std::span<std::uint8_t> player_record,
                   const KartState& pose) {
  copy_range(pose.bytes.data(), player.bytes.data(), 0, 18);
  copy_range(pose.bytes.data(), player.bytes.data(), 744, 24);
  kart_to_record(player, player_record);
}

std::array<std::uint16_t, 2> ai_record_path_pair(std::span<const std::uint8_t> record) {
  if (record.size() < 1188)
    base::fatal(fmt::format("kart record of {} bytes: the path pair needs 1188", record.size()));
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
  };
  return {u16(1184), u16(1186)};
}

void kart_offset_fault(std::uint32_t offset, std::uint32_t width) {
  base::tick_fault(fmt::format("kart state has no {}-bit field at record {}", width * 8, offset));
}

}  // namespace gw::sim
