// testkit/psxpoly.cpp: model data for the conversion to PlayStation polygons.
#include "testkit/psxpoly.hpp"

namespace gw::testkit {

// Builds model data with known contents: an MDL of three parts and a DAT mesh whose groups differ
// in their kind word. mdl_psx_fixture returns the polygon lists and positions it used next to the
// finished bytes, so a converter's result can be compared with its source. A part's position is
// patched into header bytes 4 to 15, low byte first, which must happen after the part is added and
// before build.
void mdl_set_part_position(MdlBuilder::Part& part, std::int32_t x, std::int32_t y, std::int32_t z) {
  std::size_t at = 4;
  for (const std::int32_t v : {x, y, z}) {
    for (int i = 0; i < 4; ++i)
      part.header[at++] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
  }
}

MdlPsxFixture mdl_psx_fixture() {
  using V = MdlPacket::Vertex;
  MdlPsxFixture f;
  // The codes follow the PlayStation's polygon commands: bit 3 makes a quad and bit 1
  // semi-transparency. Three-vertex entries end in two bytes, four-vertex entries in three.
  f.part0 = {
      {0x34,
       {{1, 2, 3, 200, 70}, {4, 5, 6, 10, 20}, {-7, -8, -9, 30, 40}},
       {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
       {0x11, 0x65}},
      {0x3C,
       {{100, 0, 0, 0, 0}, {200, 0, 0, 255, 0}, {100, 50, 0, 0, 255}, {200, 50, 0, 255, 255}},
       {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}},
       {0x00, 0x01, 0x7F}},
      {0x36,
       {V{0, 0, 0, 64, 128}, V{1, 0, 0, 0, 0}, V{0, 1, 0, 0, 0}},
       {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}},
       {0x00, 0x80}},
      {0x3E,
       {V{0, 0, 0, 255, 255}, V{1, 0, 0, 0, 0}, V{0, 1, 0, 0, 0}, V{1, 1, 0, 0, 0}},
       {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}},
       {0x00, 0x00, 0xFF}},
  };
  // The same four codes with bit 0 set, which on the PlayStation draws the texture without colour
  // blending; three of them give no colours. The first vertex holds both ends of the signed 16-bit
  // range.
  f.part2 = {
      {0x35,
       {V{-32768, 32767, 0, 1, 2}, V{3, 4, 5, 6, 7}, V{8, 9, 10, 11, 12}},
       {{5, 6, 7}, {8, 9, 10}, {11, 12, 13}},
       {0x80, 0x03}},
      {0x37, {V{0, 0, 0, 0, 0}, V{0, 0, 0, 0, 0}, V{0, 0, 0, 0, 0}}, {}, {0x00, 0x81}},
      {0x3D,
       {V{0, 0, 0, 0, 0}, V{1, 0, 0, 0, 0}, V{2, 0, 0, 0, 0}, V{3, 0, 0, 0, 0}},
       {},
       {0x00, 0x00, 0x90}},
      {0x3F,
       {V{0, 0, 0, 0, 0}, V{1, 0, 0, 0, 0}, V{2, 0, 0, 0, 0}, V{3, 0, 0, 0, 0}},
       {},
       {0x00, 0x00, 0x10}},
  };
  f.pos0 = {1000, -2000, 3000};
  f.pos2 = {-5, 6, -7};
  MdlBuilder b;
  b.add(0, mdl_poly_list_bytes(f.part0));
  mdl_set_part_position(b.parts.back(), f.pos0[0], f.pos0[1], f.pos0[2]);
  // Sits between the two polygon parts and holds segment data instead of a polygon list, so the
  // second list is part 2 of the file. Its position of 77 is not kept in the fixture.
  b.add(0x1000,
        mdl_segment_bytes(120, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}}));
  mdl_set_part_position(b.parts.back(), 77, 77, 77);
  b.add(1, mdl_poly_list_bytes(f.part2, {0xAB, 0xCD}));
  mdl_set_part_position(b.parts.back(), f.pos2[0], f.pos2[1], f.pos2[2]);
  f.bytes = b.build();
  return f;
}

DatMeshModel dat_face_model() {
  DatMeshModel m;
  // Colour words: red in bits 10-14, green 5-9, blue 0-4.
  m.vertices = {{0, 0, 0, static_cast<std::uint16_t>(31u << 10)},
                {100, 0, 0, static_cast<std::uint16_t>(31u << 5)},
                {0, 100, 0, 31},
                {100, 100, 50, static_cast<std::uint16_t>((16u << 10) | (8u << 5) | 1u)}};
  // Four groups below share this record, so any difference between their faces comes from the kind
  // word alone.
  const std::array<std::uint8_t, 12> quad = {0, 1, 2, 3, 200, 70, 255, 0, 0, 255, 255, 255};
  const std::array<std::uint8_t, 12> triangle = {0, 1, 2, 0, 0, 0, 10, 130, 20, 30, 40, 50};
  m.groups = {{0x0060, {quad}},     {0x0040, {quad}},         {0x0048, {quad}},
              {0x0503, {triangle}}, {0x0010, {{0, 1, 2, 3}}}, {0x0700, {quad}}};
  return m;
}

}  // namespace gw::testkit
