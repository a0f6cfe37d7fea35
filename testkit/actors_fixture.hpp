// testkit/actors_fixture.hpp: pieces for the race actors' tests: processor instruction words for
// hand-assembled store runs, and small course terrains with known floors, walls and water.
#pragma once

#include <cstdint>

#include "testkit/ter.hpp"

namespace gw::testkit {

// Instruction words (register numbers 0..31, 16-bit immediates).
std::uint32_t mips_addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt);
std::uint32_t mips_or(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt);
std::uint32_t mips_special(std::uint32_t funct);  // rs = rt = rd = 0
std::uint32_t mips_addiu(std::uint32_t rt, std::uint32_t rs, std::int16_t imm);
std::uint32_t mips_ori(std::uint32_t rt, std::uint32_t rs, std::uint16_t imm);
std::uint32_t mips_lui(std::uint32_t rt, std::uint16_t imm);
/// Loads and stores: op 32 lb, 33 lh, 35 lw, 36 lbu, 37 lhu, 40 sb, 41 sh, 43 sw.
std::uint32_t mips_mem(std::uint32_t op, std::uint32_t rt, std::uint32_t base, std::int16_t off);
/// Any I-type word.
std::uint32_t mips_itype(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint16_t imm);

/// Terrain units per world unit shift: a terrain unit is 32 world units.
inline constexpr std::int32_t TER_UNIT = 32;

/// One cell of `size` terrain units from the origin, holding a flat floor quad at terrain
/// height `floor_y` with the normal (0, -4096, 0) and surface kind `kind`; the default floor
/// and water heights lie far below (10000 terrain units).
TerBuilder flat_floor(std::int32_t size, std::int32_t floor_y, std::uint8_t kind = 0);

/// Adds a quad over the whole cell at terrain height y with the given flags and kind (kind 3:
/// water) and lists it in cell (0, 0); returns the face index.
std::uint16_t add_sheet(TerBuilder& b, std::int32_t size, std::int32_t y, std::uint8_t flags,
                        std::uint8_t kind, std::int16_t nx = 0, std::int16_t ny = -4096,
                        std::int16_t nz = 0);

/// Adds a wall from (ax, az) to (bx, bz), terrain units, with upper edge y0 and lower edge y1
/// at both ends, and lists it in cell (0, 0); returns the wall index.
std::uint16_t add_wall(TerBuilder& b, std::int32_t ax, std::int32_t az, std::int32_t bx,
                       std::int32_t bz, std::int32_t y0, std::int32_t y1);

}  // namespace gw::testkit
