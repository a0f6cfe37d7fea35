// testkit/dat_models.cpp: DAT model record fields.
#include "testkit/dat_models.hpp"

namespace gw::testkit {

namespace {

// Packs named field values into the fixed-size records that the mesh and parts models store, with
// 16-bit values low byte first and unset bytes left zero.
void put16(std::array<std::uint8_t, 44>& r, std::size_t at, std::uint16_t v) {
  r[at] = static_cast<std::uint8_t>(v);
  r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// Each component passes through uint8_t before it is widened; otherwise a negative one would
// sign-extend over its neighbours. With no normal flag, nx = -1 gives 0x0000FF00.
std::uint32_t dat_vertex_extra(bool has_normal, std::int8_t nx, std::int8_t ny, std::int8_t nz) {
  return (has_normal ? 1u : 0u) | (std::uint32_t{static_cast<std::uint8_t>(nx)} << 8) |
         (std::uint32_t{static_cast<std::uint8_t>(ny)} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(nz)} << 24);
}

std::array<std::uint8_t, 12> dat_mesh_record(std::array<std::uint8_t, 4> vertices) {
  std::array<std::uint8_t, 12> r{};
  for (std::size_t k = 0; k < 4; ++k) r[k] = vertices[k];
  return r;
}

std::array<std::uint8_t, 44> dat_part_record(const DatPartFields& f) {
  std::array<std::uint8_t, 44> r{};
  // Corner k is spread over three areas: corner 3 has its offsets at 12, texel coordinates at 26
  // and colour at 40.
  for (std::size_t k = 0; k < 4; ++k) {
    put16(r, 4 * k, static_cast<std::uint16_t>(f.offsets[k][0]));
    put16(r, 4 * k + 2, static_cast<std::uint16_t>(f.offsets[k][1]));
    r[20 + 2 * k] = f.uvs[k][0];
    r[21 + 2 * k] = f.uvs[k][1];
    for (std::size_t c = 0; c < 3; ++c) r[28 + 4 * k + c] = f.colours[k][c];
  }
  put16(r, 16, static_cast<std::uint16_t>(f.bias));
  put16(r, 18, f.flags);
  return r;
}

}  // namespace gw::testkit
