// testkit/pickup_course.hpp: a small terrain with a floor cell and a hole beside it, pickup point
// lists with points over both, and the pickup records of a RAM capture.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/capture.hpp"
#include "testkit/ter.hpp"

namespace gw::testkit {

using PickupPoint = std::array<std::int32_t, 3>;

/// Two cells of 64 terrain units side by side: x 0..63 holds a flat floor (normal straight up)
/// at height PICKUP_FLOOR_Y, x 64..127 has no floor at all.
TerBuilder pickup_ter();
inline constexpr std::int32_t PICKUP_FLOOR_Y = -5;

/// The pickup point lists (x, y, z; x >> 5 of the probe's point is the terrain's x): boxes over
/// the floor, the hole, the floor again; the challenge objects' list; the charges over the floor.
inline const std::vector<PickupPoint> PICKUP_BOXES = {{10, 0, 10}, {100, 0, 10}, {20, -3, 30}};
inline const std::vector<PickupPoint> PICKUP_CHALLENGE = {{30, 0, 30}};
inline const std::vector<PickupPoint> PICKUP_CHARGES = {{40, 0, 40}};

/// The game's pickup records in RAM (192 of 32 bytes).
inline constexpr std::uint32_t CAPTURE_RAM_PICKUPS = 0x800E1B70;
inline constexpr std::uint64_t CAPTURE_RAM_PICKUP_BYTES = 192 * 32;

/// Pickup slot `slot`'s state word (byte 20) and display size (byte 22) in the newest frame.
void capture_pickup(CaptureBuilder& capture, std::uint32_t slot, std::uint16_t state,
                    std::int16_t size);

}  // namespace gw::testkit
