// testkit/actors_fixture.cpp: instruction encoders and small terrains for the race actors.
#include "testkit/actors_fixture.hpp"

namespace gw::testkit {

namespace {

// The opcode and shift amount stay zero, and the masks keep a large register number out of its
// neighbour's field. The callers take rd first, so they reorder: mips_addu(3, 1, 2) gives
// 0x00221821.
std::uint32_t rtype(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t funct) {
  return ((rs & 31) << 21) | ((rt & 31) << 16) | ((rd & 31) << 11) | (funct & 0x3F);
}

}  // namespace

std::uint32_t mips_addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
  return rtype(rs, rt, rd, 0x21);
}
std::uint32_t mips_or(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
  return rtype(rs, rt, rd, 0x25);
}
std::uint32_t mips_special(std::uint32_t funct) { return rtype(0, 0, 0, funct); }

std::uint32_t mips_itype(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint16_t imm) {
  return ((op & 63) << 26) | ((rs & 31) << 21) | ((rt & 31) << 16) | imm;
}
// The cast to 16 bits stops a negative immediate from spreading its sign over the register fields:
// mips_addiu(2, 0, -1) gives 0x2402FFFF.
std::uint32_t mips_addiu(std::uint32_t rt, std::uint32_t rs, std::int16_t imm) {
  return mips_itype(9, rs, rt, static_cast<std::uint16_t>(imm));
}
std::uint32_t mips_ori(std::uint32_t rt, std::uint32_t rs, std::uint16_t imm) {
  return mips_itype(13, rs, rt, imm);
}
std::uint32_t mips_lui(std::uint32_t rt, std::uint16_t imm) { return mips_itype(15, 0, rt, imm); }
// The base register goes in the rs field, ahead of rt: op 43, rt 2, base 29 and offset -4 give
// 0xAFA2FFFC.
std::uint32_t mips_mem(std::uint32_t op, std::uint32_t rt, std::uint32_t base, std::int16_t off) {
  return mips_itype(op, base, rt, static_cast<std::uint16_t>(off));
}

TerBuilder flat_floor(std::int32_t size, std::int32_t floor_y, std::uint8_t kind) {
  TerBuilder b;
  b.width = 1;
  b.height = 1;
  b.cell_size = {size, size, size};
  b.extent = {size, 10000, size};
  b.kind3_default = 10000;
  // The grid is a single cell of the sheet's own size, so the floor covers it exactly; the normal
  // comes from add_sheet's defaults.
  add_sheet(b, size, floor_y, 0, kind);
  return b;
}

std::uint16_t add_sheet(TerBuilder& b, std::int32_t size, std::int32_t y, std::uint8_t flags,
                        std::uint8_t kind, std::int16_t nx, std::int16_t ny, std::int16_t nz) {
  const std::uint16_t f =
      b.quad({{{0, y, 0}, {0, y, size}, {size, y, size}, {size, y, 0}}}, flags, kind);
  b.faces[f].attr0 = nx;
  b.faces[f].attr1 = ny;
  // Stored unsigned with the bits kept, so -4096 becomes 0xF000.
  b.faces[f].attr2 = static_cast<std::uint16_t>(nz);
  // Making the face and listing it in the cell are separate steps; add_wall does the same with the
  // cell's walls.
  b.cell(0, 0).floors.push_back(f);
  return f;
}

std::uint16_t add_wall(TerBuilder& b, std::int32_t ax, std::int32_t az, std::int32_t bx,
                       std::int32_t bz, std::int32_t y0, std::int32_t y1) {
  const std::uint16_t w = b.wall(ax, az, bx, bz, y0, y1);
  b.cell(0, 0).walls.push_back(w);
  return w;
}

}  // namespace gw::testkit
