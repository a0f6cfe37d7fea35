// testkit/movers_fixture.hpp: session records of the course's moving objects (mover records with
// and without lifts, hook records) and a course DAT of scenery objects for the scene's object
// tests: textured, far-group, short-cut, untextured-only, semi-transparent-only, parts, path and
// descriptor movers, and a far object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "testkit/dat.hpp"

namespace gw::testkit {

/// A 28-byte mover record: three angles at 0, 2, 4, the first slot at 18, the slot count at 22
/// and the lift index at 25 (255: no lift).
std::array<std::uint8_t, 28> mover_record(std::array<std::uint16_t, 3> angles,
                                          std::int16_t first_slot, std::uint8_t count,
                                          std::uint8_t lift = 255);

/// A 28-byte hook record: the hook point, then the second point (three i32 each).
std::array<std::uint8_t, 28> hook_record(std::array<std::int32_t, 3> hook,
                                         std::array<std::int32_t, 3> second);

/// The texture entry the scenery course's textured groups name, and its table values.
inline constexpr std::uint16_t SCENERY_ENTRY = 1;
inline constexpr std::uint16_t SCENERY_PAGE = 0x0005;
inline constexpr std::uint16_t SCENERY_CLUT = 0x7A40;
/// The flags words of the course's groups: opaque textured, semi-transparent textured (blend
/// mode 1), opaque untextured.
inline constexpr std::uint16_t SCENERY_OPAQUE = 0x0060 | SCENERY_ENTRY << 8;
inline constexpr std::uint16_t SCENERY_SEMI = 0x0020 | SCENERY_ENTRY << 8;
inline constexpr std::uint16_t SCENERY_UNTEXTURED = 0x0070;
/// The descriptors' depth byte.
inline constexpr std::uint8_t SCENERY_DEPTH = 0x37;

/// Object indices of the scenery course (near objects 0 to 7, far object 8).
struct SceneryObjects {
  std::size_t textured = 0;    // kind byte 0x01, one opaque textured quad
  std::size_t far_group = 1;   // kind byte 0x41, an opaque and a semi-transparent quad
  std::size_t short_cut = 2;   // kind byte 0x81, one opaque textured quad
  std::size_t untextured = 3;  // only untextured quads
  std::size_t semi_only = 4;   // only a semi-transparent quad
  std::size_t parts = 5;       // kind byte 0x02, a parts model of one primitive
  std::size_t path = 6;        // named by special slot 42
  std::size_t descriptor =
      7;                // kind byte 0x09, named by special slot 5; scaled (8192, 0x8000, 4096)
  std::size_t far = 8;  // far layer: an untextured and a semi-transparent quad
};

/// Special slots of the course.
inline constexpr std::size_t SCENERY_PATH_SLOT = 42;
inline constexpr std::size_t SCENERY_DESCRIPTOR_SLOT = 5;

/// The course's DAT builder with a kind-12 path of `path_points` points (point k = (1000 k,
/// -50 k, 7 k)).
DatBuilder scenery_course(std::size_t path_points);

}  // namespace gw::testkit
