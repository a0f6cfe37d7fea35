// testkit/lights.hpp: course lights as a session keeps them (sixteen records and a style byte,
// in the beam and the glow style) and as the game keeps them in RAM (44-byte records).
#pragma once

#include <array>
#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// One light record: position (world units x 32, y down), height, counter (-1: no light), half
/// width and half height, colour.
struct KitLight {
  std::array<std::int32_t, 3> pos{};
  std::int32_t height = 0;
  std::int16_t counter = -1;
  std::array<std::uint8_t, 2> size{};
  std::array<std::uint8_t, 3> colour{};
};

/// The light style byte of a session: beams, glow sprites, or no lights.
inline constexpr std::uint8_t LIGHT_STYLE_BEAM = 0;
inline constexpr std::uint8_t LIGHT_STYLE_GLOW = 1;
inline constexpr std::uint8_t LIGHT_STYLE_NONE = 2;

/// The course record flags of a course whose lights are drawn in `style` (bit 6 alone for
/// beams, bits 5 and 6 for glow, none for no lights).
std::uint16_t light_course_flags(std::uint8_t style);

/// A session's sixteen light records and its style byte.
struct SessionLights {
  std::array<KitLight, 16> records{};
  std::uint8_t style = LIGHT_STYLE_NONE;
};

/// Sixteen records in `style` with lights in records 0, 3 and 9 (the rest hold none), each with
/// its own height, size and colour: 0 and 9 near the origin, 3 over 31000 world units away on x.
SessionLights session_lights(std::uint8_t style);

/// Where the game keeps its sixteen 44-byte light records.
inline constexpr std::uint32_t LIGHT_RAM_ADDR = 0x800D75D0;
inline constexpr std::uint32_t LIGHT_RAM_RECORD = 44;
inline constexpr std::uint32_t LIGHT_RAM_BYTES = 16 * LIGHT_RAM_RECORD;

/// A record in the game's RAM layout: x, y, z at 0, 4, 8, height at 16, counter at 20 (0xFFFF
/// for -1), size at 26 and 27, colour at 35..37; the bytes between hold 0xA5.
Bytes light_ram_record(const KitLight& light);

/// The sixteen records one after another, as they lie at LIGHT_RAM_ADDR.
Bytes light_ram_table(const std::array<KitLight, 16>& records);

}  // namespace gw::testkit
