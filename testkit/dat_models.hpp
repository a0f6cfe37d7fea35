// testkit/dat_models.hpp: the fields of DAT model records as the scene reads them: the per-vertex
// extra word of a mesh with normals, mesh primitive records naming their corners, and 44-byte
// parts records.
#pragma once

#include <array>
#include <cstdint>

namespace gw::testkit {

/// The extra word of a mesh vertex: flags byte (bit 0 = has a normal), then nx, ny, nz.
std::uint32_t dat_vertex_extra(bool has_normal, std::int8_t nx, std::int8_t ny, std::int8_t nz);

/// A 12-byte mesh primitive record whose first four bytes are the corner vertex numbers.
std::array<std::uint8_t, 12> dat_mesh_record(std::array<std::uint8_t, 4> vertices);

/// One primitive of a parts model.
struct DatPartFields {
  std::array<std::array<std::int16_t, 2>, 4> offsets{};  // (dx, dy) per corner
  std::array<std::array<std::uint8_t, 2>, 4> uvs{};      // (u, v) per corner
  std::array<std::array<std::uint8_t, 3>, 4> colours{};  // (r, g, b) per corner
  std::int16_t bias = 0;
  std::uint16_t flags = 0;  // bits 0-4 texture entry, 5-6 blend mode
};

/// The 44-byte record: offsets at 0-15, bias and flags at 16 and 18, texel coordinates at 20-27,
/// colours at 28, 32, 36 and 40 (the fourth byte of each not used).
std::array<std::uint8_t, 44> dat_part_record(const DatPartFields& f);

}  // namespace gw::testkit
