// testkit/ram_objects.hpp: the moving-object (light) records of a PlayStation RAM image, 44 bytes
// each from 0x800D75D0, written the way the game lays them out.
#pragma once

#include <array>
#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

inline constexpr std::uint32_t RAM_OBJECTS_ADDR = 0x800D75D0;
inline constexpr std::uint32_t RAM_OBJECT_SIZE = 44;
inline constexpr std::size_t RAM_IMAGE_SIZE = 0x200000;

/// Writes record `index` into a RAM image (byte 0 = address 0x80000000): x, y, z at +0, +4, +8
/// and the height at +16 (`xyzw`), the id at +20 (0xFFFF marks an empty slot), the size at +26
/// and +27 and the colour at +35..+37. The bytes no field names are filled with 0xA5, so a
/// reader taking a wrong offset shows.
void put_ram_object(Bytes& ram, std::uint32_t index, const std::array<std::int32_t, 4>& xyzw,
                    std::uint16_t id, const std::array<std::uint8_t, 2>& size,
                    const std::array<std::uint8_t, 3>& colour);

}  // namespace gw::testkit
