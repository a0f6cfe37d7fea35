// testkit/psxpoly.hpp: model data for the conversion to PlayStation polygons: an MDL model whose
// polygon lists hold three- and four-corner packets of every command code 0x34-0x3F with chosen
// trailing bytes and tags, beside a segment-list part; and a DAT mesh model whose primitive
// groups carry the flag words that decide texture, semi-transparency, culling and blend mode.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/dat.hpp"
#include "testkit/mdl.hpp"

namespace gw::testkit {

/// Sets a part's position: the signed 32-bit x, y and z of header bytes 4 to 15.
void mdl_set_part_position(MdlBuilder::Part& part, std::int32_t x, std::int32_t y, std::int32_t z);

struct MdlPsxFixture {
  std::vector<MdlPacket> part0;  ///< tag 0x65: a triangle 0x34, a quad 0x3C, semi 0x36 and 0x3E
  std::vector<MdlPacket> part2;  ///< tag 0x03: codes 0x35, 0x37, 0x3D, 0x3F, trailing bytes 0x80+
  std::array<std::int32_t, 3> pos0{}, pos2{};
  Bytes bytes;  ///< part 0, a segment-list part 1, part 2 (with bytes after its end word)
};
MdlPsxFixture mdl_psx_fixture();

/// One DAT mesh model with 15-bit vertex colours (red in bits 10-14) and one group per flag word:
/// 0x0060 (quad, entry 0), 0x0040, 0x0048, 0x0503 (triangle, two-sided, entry 5), 0x0010
/// (untextured quad, 4-byte records), 0x0700 (entry 7); one primitive each over vertices 0-3.
DatMeshModel dat_face_model();

}  // namespace gw::testkit
