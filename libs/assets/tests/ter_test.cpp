// Tests of the TER parser and the terrain queries on small hand-made terrains.
#include "assets/ter.hpp"

#include <gtest/gtest.h>

#include "testkit/ter.hpp"

namespace gw::assets {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TerError; inside ter_test it would be missed and failures would print raw bytes.
void PrintTo(const TerError& e, std::ostream* os) { *os << debug(e); }

namespace ter_test {
namespace {

using testkit::Bytes;
using testkit::TerBuilder;

// Terrain units to world units.
constexpr std::int32_t W(std::int32_t t) { return t * 32; }

// Uses EXPECT because the fatal ASSERT macros need a void function. After a failure the caller
// goes on with an empty Terrain, so a test that indexes tables should check their sizes first.
Terrain parse_ok(const Bytes& bytes) {
  auto t = ter_parse(bytes);
  EXPECT_TRUE(t.has_value()) << (t ? "" : debug(t.error()));
  return t ? *t : Terrain{};
}

// If the bytes parse after all, the failure is recorded and a default error is returned, so the
// caller's comparison still runs.
TerError parse_err(const Bytes& bytes) {
  auto t = ter_parse(bytes);
  EXPECT_FALSE(t.has_value());
  return t ? TerError{} : t.error();
}

// Layout errors leave both numbers at 0 and carry only text. Comparing whole errors therefore pins
// the parser's messages word for word, and rewording one breaks these tests.
TerError layout_err(std::string text) {
  return TerError{TerErrorKind::Layout, 0, 0, std::move(text)};
}

// 2 x 1 cells of 16 units: a triangle and a quad, one wall, one group; cell 0 lists both faces
// and the wall, cell 1 the quad.
TerBuilder base_builder() {
  TerBuilder b;
  b.width = 2;
  b.height = 1;
  b.cell_size = {16, 16, 16};
  b.triangle({{{0, 1, 0}, {0, 1, 10}, {10, 1, 0}}});
  b.quad({{{0, 2, 0}, {0, 2, 10}, {10, 2, 10}, {10, 2, 0}}});
  b.wall(0, 0, 0, 10);
  // The group covers vertices 0 to 2, face 0 and wall 0. The quad stays outside it, which leaves
  // room for the fault cases to push its ranges past the tables.
  b.groups.push_back({7, 9, 0, 0, 0, 3, 1, 1});
  b.cell(0, 0) = {{0, 1}, {0}};
  b.cell(1, 0) = {{1}, {}};
  return b;
}

TEST(TerParse, ShortFileAndMinimalGrid) {
  // One byte less than the 132-byte header. The zero width in it would be a layout fault as well,
  // so the Short result shows that the length is checked first.
  const TerError e = parse_err(Bytes(131, 0));
  EXPECT_EQ(e, (TerError{TerErrorKind::Short, 132, 131, {}}));
  EXPECT_EQ(debug(e), "Short { need: 132, have: 131 }");
  EXPECT_EQ(debug(layout_err("grid 0x1")), "Layout(\"grid 0x1\")");

  // 1 x 1, all counts 0: offsets 132 up to the cell offsets, then 134, 135 and 136.
  for (std::uint32_t pad = 0; pad < 4; ++pad) {
    SCOPED_TRACE(pad);
    TerBuilder b;
    b.cell_size = {4, 4, 4};
    b.link_pad = pad;
    const Bytes bytes = b.build();
    // The 136 bytes are the header, one 2-byte cell offset, one floor count and one wall count;
    // the padding comes after them.
    ASSERT_EQ(bytes.size(), 136 + pad);
    const Terrain t = parse_ok(bytes);
    EXPECT_EQ(t.section_offsets, (std::array<std::uint32_t, 12>{132, 132, 132, 132, 132, 132, 132,
                                                                134, 135, 136, 136, 136}));
    EXPECT_EQ(t.link_pad, pad);
    EXPECT_EQ(t.cell_offsets, std::vector<std::uint16_t>{0});
  }
}

TEST(TerParse, RoundTripsEveryTable) {
  TerBuilder b = base_builder();
  b.faces[0].attr0 = -5;
  b.faces[0].attr1 = 6;
  b.faces[0].attr2 = 0xBEEF;
  b.walls[0].disabled = true;
  b.origin = {-3, 4, -5};
  b.extent = {100, 7, 200};
  b.kind3_default = -9;
  b.path_points = {{1, 2, 3, -4, 5}, {6, 7, 8, 9, -10}};
  b.path_segments = {{0, 2, 0, 3, 11, 128, {1, -2, 3, -4, 5, -6}}};
  b.links = {1, 2, 3};
  b.cell_list_pad = 2;
  const Terrain t = parse_ok(b.build());
  ASSERT_EQ(t.vertices.size(), 7u);
  // The triangle is added first and owns vertices 0 to 2, so the quad starts at 3 and vertex 4 is
  // its second corner.
  EXPECT_EQ(t.vertices[4], (TerVertex{0, 2, 10}));
  ASSERT_EQ(t.faces.size(), 2u);
  EXPECT_EQ(t.faces[0], (TerFace{{0, 1, 2, 0}, -5, 6, 0xBEEF, 0, 0}));
  EXPECT_EQ(t.faces[1].vertex, (std::array<std::uint16_t, 4>{3, 4, 5, 6}));
  EXPECT_EQ(t.faces[1].flags, TER_FACE_QUAD);
  EXPECT_EQ(t.wall_points[1], (TerWallPoint{0, 10, 0, 0}));
  EXPECT_EQ(t.walls, (std::vector<TerWall>{{0, 1, 1}}));
  EXPECT_EQ(t.groups, (std::vector<TerGroup>{{7, 9, 0, 0, 0, 3, 1, 1}}));
  // List entries stay as byte offsets into the face and wall tables. Face 1 appears as 0x10
  // because a face takes 16 bytes; a wall takes 4. The order is cell 0's two floors, its wall,
  // then cell 1's floor.
  EXPECT_EQ(t.cell_list, (std::vector<std::uint16_t>{0x00, 0x10, 0x00, 0x10}));
  // Unlike the entries, the cell offsets are converted: the file holds bytes and the parsed value
  // counts 16-bit entries, so cell 1 starts at entry 3, which is byte 6.
  EXPECT_EQ(t.cell_offsets, (std::vector<std::uint16_t>{0, 3}));
  EXPECT_EQ(t.cell_floor_counts, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(t.cell_wall_counts, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(t.cell_list_pad, 2u);
  EXPECT_EQ(t.path_points[1], (TerPathPoint{6, 7, 8, 9, -10}));
  EXPECT_EQ(t.path_segments,
            (std::vector<TerPathSegment>{{{1, -2, 3, -4, 5, -6}, 0, 2, 0, 3, 11, 128}}));
  EXPECT_EQ(t.links, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(t.width, 2u);
  EXPECT_EQ(t.origin, (TerXyz{-3, 4, -5}));
  EXPECT_EQ(t.extent, (TerXyz{100, 7, 200}));
  EXPECT_EQ(t.cell_size, (TerXyz{16, 16, 16}));
  EXPECT_EQ(t.kind3_default, -9);
}

TEST(TerParse, ReportsEachLayoutFault) {
  const Bytes good = base_builder().build();
  const Terrain base = parse_ok(good);
  // Section positions come from a parsed good file, so patches inside sections follow the
  // builder's layout; only the header positions are fixed numbers.
  const auto off = base.section_offsets;
  struct Patch {
    std::size_t at;
    std::uint32_t value;
    bool half;  // write a u16 instead of a u32
  };
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    TerError want;
  };
  // Gives the byte position of a vertex slot: faces are 16 bytes each and begin with four 16-bit
  // slots.
  const auto face = [&](std::size_t i, std::size_t slot) { return off[1] + 16 * i + 2 * slot; };
  // In the header, width is at byte 0, height at 4, the twelve section offsets from 8, the cell
  // size at 80 to 88 and the vertex count at 92. Most values sit just past a limit. With seven
  // 12-byte vertices, offset 84 is the first one outside. Lowering the vertex count to 6 leaves 84
  // bytes where 72 are expected. In "overrun", 0x0302 sets the floor counts to 2 and 3, so cell 1
  // needs entries 3 to 5 of a four-entry list.
  const std::vector<Case> cases = {
      {"width 0", {{0, 0, false}}, layout_err("grid 0x1")},
      {"width 257", {{0, 257, false}}, layout_err("grid 257x1")},
      {"height 0", {{4, 0, false}}, layout_err("grid 2x0")},
      {"vertex offset", {{8, 136, false}}, layout_err("vertex section does not follow the header")},
      {"backwards", {{20, off[2] - 4, false}}, layout_err("section 3 offset goes backwards")},
      {"link past end", {{52, 400, false}}, TerError{TerErrorKind::Short, 400, 320, {}}},
      {"negative face count", {{96, 0xFFFFFFFF, false}}, layout_err("negative face count")},
      {"negative link count", {{128, 0x80000000, false}}, layout_err("negative link count")},
      {"vertex size", {{92, 6, false}}, layout_err("vertex section is 84 bytes, expected 72")},
      {"group size", {{108, 2, false}}, layout_err("group section is 20 bytes, expected 40")},
      {"cell list too short", {{112, 5, false}}, layout_err("cell list section size")},
      {"path point size",
       {{120, 1, false}},
       layout_err("path point section is 0 bytes, expected 16")},
      {"link size", {{128, 5, false}}, layout_err("link section size")},
      {"face offset unaligned", {{face(0, 1), 13, true}}, layout_err("face 0 vertex 1 offset 13")},
      {"face index", {{face(0, 0), 84, true}}, layout_err("face 0 vertex 0 offset 84")},
      {"quad slot 3", {{face(1, 3), 84, true}}, layout_err("face 1 vertex 3 offset 84")},
      {"wall bits", {{off[3], 0x12, true}}, layout_err("wall 0 offsets 18 16")},
      {"wall second bits", {{off[3] + 2, 0x18, true}}, layout_err("wall 0 offsets 0 24")},
      {"wall point index", {{off[3] + 2, 0x20, true}}, layout_err("wall 0 offsets 0 32")},
      {"group offsets", {{off[4] + 6, 8, true}}, layout_err("group 0 offsets")},
      {"odd cell offset", {{off[6] + 2, 3, true}}, layout_err("cell 1 list offset 3 is odd")},
      {"overrun", {{off[7], 0x0302, true}}, layout_err("cell 1 list overruns")},
      {"floor entry bits", {{off[5], 8, true}}, layout_err("cell 0 floor entry 8")},
      {"floor entry face", {{off[5], 0x20, true}}, layout_err("cell 0 floor entry 32")},
      {"wall entry bits", {{off[5] + 4, 2, true}}, layout_err("cell 0 wall entry 2")},
      {"wall entry wall", {{off[5] + 4, 4, true}}, layout_err("cell 0 wall entry 4")},
      // A zero cell size would divide by zero in every query.
      {"cell size x", {{80, 0, false}}, layout_err("cell size x 0 z 16")},
      {"cell size z", {{88, 0, false}}, layout_err("cell size x 16 z 0")},
      // Group ranges past their tables would make the lift and solid switches write outside.
      {"group vertices", {{off[4] + 4, 5 * 12, true}}, layout_err("group 0 vertex range")},
      {"group faces", {{off[4] + 12, 3, true}}, layout_err("group 0 face range")},
      {"group walls", {{off[4] + 14, 2, true}}, layout_err("group 0 wall range")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy, so faults do not add up.
    Bytes bytes = good;
    for (const Patch& p : c.patches) {
      // A 32-bit write into a table of 16-bit values would also overwrite the neighbour and could
      // raise a different error.
      if (p.half) {
        testkit::put_le16(bytes, p.at, static_cast<std::uint16_t>(p.value));
      } else {
        testkit::put_le32(bytes, p.at, p.value);
      }
    }
    // Only the first fault found is returned, so the order of the parser's checks is part of what
    // is tested: width 257 also leaves the cell tables too small, yet the grid message must win.
    EXPECT_EQ(parse_err(bytes), c.want) << debug(parse_err(bytes));
  }
}

TEST(TerParse, EdgeCasesThatPass) {
  {
    SCOPED_TRACE("width 256");
    TerBuilder b;
    // This is the largest width accepted; 257 is refused in the test above.
    b.width = 256;
    parse_ok(b.build());
  }
  {
    SCOPED_TRACE("triangle slot 3 only needs alignment");
    TerBuilder b = base_builder();
    // Slot 3 now names vertex 12 of 7. A triangle does not use that slot, so the value passes and
    // is kept. Once the quad flag is set the same value is refused, as offset 12 * 12 = 144.
    b.faces[0].vertex[3] = static_cast<std::uint16_t>(b.vertices.size() + 5);
    EXPECT_EQ(parse_ok(b.build()).faces[0].vertex[3], b.vertices.size() + 5);
    b.faces[0].flags = TER_FACE_QUAD;
    EXPECT_EQ(parse_err(b.build()), layout_err("face 0 vertex 3 offset 144"));
  }
  {
    SCOPED_TRACE("cell list padding");
    TerBuilder b = base_builder();
    // Up to three spare bytes may follow the cell list; a fourth makes the section size wrong.
    b.cell_list_pad = 3;
    EXPECT_EQ(parse_ok(b.build()).cell_list_pad, 3u);
    b.cell_list_pad = 4;
    EXPECT_EQ(parse_err(b.build()), layout_err("cell list section size"));
  }
  {
    SCOPED_TRACE("empty group ranges are not checked");
    TerBuilder b = base_builder();
    // All three ranges start at 60, far past their tables, but have counts of 0, -1 and 0. A
    // negative count is treated as empty, so the starts do not matter.
    b.groups[0] = {0, 0, 60, 60, 60, 0, -1, 0};
    parse_ok(b.build());
  }
}

// ---- ground probe --------------------------------------------------------------------------

// One 32-unit cell from the origin; every face listed in it.
TerBuilder one_cell() {
  TerBuilder b;
  b.cell_size = {32, 32, 32};
  // The y extent is the floor default, here 64 world units. The kind-3 default of 1000 becomes
  // 32000, too far away to win against the heights in these tests unless a test lowers it.
  b.extent = {0, 2, 0};
  b.kind3_default = 1000;
  return b;
}

// Call this after the last face is added, since it lists only the faces present at that moment. It
// appends, so a second call would list them twice.
void list_all_faces(TerBuilder& b) {
  for (std::uint16_t f = 0; f < b.faces.size(); ++f) b.cell(0, 0).floors.push_back(f);
}

TEST(TerProbe, OutsideTheGridAndEmptyCells) {
  TerBuilder b = one_cell();
  b.kind3_default = 4;
  const Terrain t = parse_ok(b.build());
  const GroundProbe out = ter_ground_probe(t, -1, 0, 0);
  // The cell number is rounded down, not towards zero: x = -1 lies in cell -1, where a plain
  // division would give 0 and place the point inside the grid.
  EXPECT_EQ(out.cell_x, -1);
  EXPECT_FALSE(out.in_grid);
  EXPECT_EQ(out.height, W(2));
  EXPECT_FALSE(out.nearest || out.nearest_ge || out.special || out.lowest_kind3);
  EXPECT_EQ(ter_ground_probe(t, W(40), 0, 0).cell_x, 1);  // past the grid: not in it
  EXPECT_FALSE(ter_ground_probe(t, W(40), 0, 0).in_grid);

  // No floors: the closer of the two defaults (64 and 128), the floor default on a tie.
  struct Case {
    std::int32_t y, height;
  };
  // At y 96 both defaults are 32 away and the floor default wins. At 100 the distances are 36 and
  // 28, so the kind-3 default is taken.
  for (const Case c : {Case{96, 64}, Case{100, 128}, Case{0, 64}, Case{500, 128}}) {
    SCOPED_TRACE(c.y);
    const GroundProbe g = ter_ground_probe(t, W(5), c.y, W(5));
    EXPECT_TRUE(g.in_grid);
    EXPECT_FALSE(g.covered);
    EXPECT_EQ(g.height, c.height);
    // The two separate heights do not depend on y; only the combined height chooses between them.
    EXPECT_EQ(g.floor_height, 64);
    EXPECT_EQ(g.kind3_height, 128);
  }
}

TEST(TerProbe, HeightsOnFlatAndSlopedFaces) {
  TerBuilder b = one_cell();
  b.triangle({{{0, 3, 0}, {0, 3, 10}, {10, 3, 0}}});  // flat at 3
  const Terrain flat = parse_ok([&] {
    list_all_faces(b);
    return b.build();
  }());
  // The added 7 and 31 are fractions of a terrain unit and must be dropped before the cover test.
  // (0, 0) is a corner and (9, 1) lies on the hypotenuse, so the border counts as covered.
  for (const auto& [x, z] : {std::pair{1, 1}, {5, 4}, {0, 0}, {9, 1}}) {
    const GroundProbe g = ter_ground_probe(flat, W(x) + 7, 0, W(z) + 31);
    EXPECT_EQ(g.height, 96) << x << "," << z;
    EXPECT_EQ(g.nearest, (TerHit{0, 96}));
    EXPECT_TRUE(g.covered);
  }
  EXPECT_FALSE(ter_ground_probe(flat, W(8), 0, W(8)).covered);  // beyond the hypotenuse

  // y = x over the triangle, and y = 0.3 x where the slope is divided before it is multiplied.
  struct Case {
    std::int32_t rise;
    std::int32_t x, z;
    std::int32_t height;
  };
  // The height is 32 * x * rise / 10, cut to a whole number: rise 3 at x 4 gives 38.4 and so 38.
  for (const Case c :
       {Case{10, 4, 2, 128}, Case{10, 1, 1, 32}, Case{3, 4, 2, 38}, Case{3, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.rise << " at " << c.x << "," << c.z);
    TerBuilder s = one_cell();
    s.triangle({{{0, 0, 0}, {0, 0, 10}, {10, c.rise, 0}}});
    list_all_faces(s);
    const Terrain t = parse_ok(s.build());
    EXPECT_EQ(ter_ground_probe(t, W(c.x), 0, W(c.z)).height, c.height);
    // The direct calls take terrain units while the probe takes world units, yet both return the
    // height in world units.
    const auto tri = ter_face_cover(t, 0, c.x, c.z);
    ASSERT_TRUE(tri);
    EXPECT_EQ(ter_face_height(t, *tri, c.x, c.z), c.height);
  }

  // A quad takes its triangle by the diagonal from slot 0 to slot 2.
  TerBuilder q = one_cell();
  q.quad({{{0, 0, 0}, {0, 0, 10}, {10, 10, 10}, {10, 10, 0}}});
  list_all_faces(q);
  const Terrain qt = parse_ok(q.build());
  // The result holds vertex numbers, which equal the slots here because the quad is the only face.
  // The diagonal is x = z, so (8, 2) falls on the side of slot 3 and (2, 8) on the side of slot 1.
  EXPECT_EQ(ter_face_cover(qt, 0, 8, 2), (std::array<std::uint16_t, 3>{0, 2, 3}));
  EXPECT_EQ(ter_face_cover(qt, 0, 2, 8), (std::array<std::uint16_t, 3>{0, 1, 2}));
  EXPECT_EQ(ter_ground_probe(qt, W(6), 0, W(3)).height, W(6));
}

TEST(TerProbe, ChoosesAmongFloors) {
  TerBuilder b = one_cell();
  // All five faces share one outline that covers (2, 2), so only height, flags and kind decide
  // which is chosen.
  const auto flat = [&](std::int32_t h, std::uint8_t flags = 0, std::uint8_t kind = 0) {
    return b.triangle({{{0, h, 0}, {0, h, 10}, {10, h, 0}}}, flags, kind);
  };
  flat(1);                     // 0: ordinary at 32
  flat(5);                     // 1: ordinary at 160
  flat(3, TER_FACE_SPECIAL);   // 2: special at 96
  flat(2, 0, TER_KIND3);       // 3: kind 3 at 64
  flat(0, TER_FACE_DISABLED);  // 4: disabled
  list_all_faces(b);
  const Terrain t = parse_ok(b.build());

  // From y 40 the candidates are 32, 96 and 64, at distances of 8, 56 and 24, so the ordinary
  // floor wins. nearest_ge is 160 although 64 and 96 are closer above, because special and kind-3
  // faces are kept apart from the ordinary ones.
  const GroundProbe low = ter_ground_probe(t, W(2), 40, W(2));
  EXPECT_EQ(low.nearest, (TerHit{0, 32}));
  EXPECT_EQ(low.nearest_ge, (TerHit{1, 160}));
  EXPECT_EQ(low.special, (TerHit{2, 96}));
  EXPECT_EQ(low.lowest_kind3, (TerHit{3, 64}));
  EXPECT_EQ(low.floor_height, 32);
  EXPECT_EQ(low.kind3_height, 64);
  EXPECT_EQ(low.height, 32);

  // At y 90 the special floor is 6 away and the kind-3 face 26; at 66 they are 30 and 2 away.
  EXPECT_EQ(ter_ground_probe(t, W(2), 90, W(2)).height, 96);  // the special floor is closest
  EXPECT_EQ(ter_ground_probe(t, W(2), 66, W(2)).height, 64);  // the kind-3 face is closest
  const GroundProbe high = ter_ground_probe(t, W(2), 200, W(2));
  EXPECT_EQ(high.nearest, (TerHit{1, 160}));
  EXPECT_EQ(high.nearest_ge, high.nearest);  // nothing at or above: a copy of nearest
  EXPECT_EQ(high.height, 160);
}

TEST(TerProbe, SharedEdgeTiesKeepTheEarlierFace) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    TerBuilder b = one_cell();
    b.triangle({{{0, 2, 0}, {0, 2, 10}, {10, 2, 0}}});
    b.triangle({{{0, 2, 10}, {10, 2, 10}, {10, 2, 0}}});
    b.cell(0, 0).floors =
        reversed ? std::vector<std::uint16_t>{1, 0} : std::vector<std::uint16_t>{0, 1};
    const Terrain t = parse_ok(b.build());
    // (5, 5) lies on the edge x + z = 10 that both triangles share. These checks make sure there
    // is a real tie; the winner is then the face listed first in the cell, not the one with the
    // lower number.
    ASSERT_TRUE(ter_face_cover(t, 0, 5, 5));
    ASSERT_TRUE(ter_face_cover(t, 1, 5, 5));
    EXPECT_EQ(ter_ground_probe(t, W(5), 0, W(5)).nearest, (TerHit{reversed ? 1u : 0u, 64}));
  }
}

// ---- walls ---------------------------------------------------------------------------------

// One cell from -8 to 24 on both axes; wall 0 from (0, 0) to (0, 10) stops moves towards -x.
TerBuilder wall_cell() {
  TerBuilder b;
  // The negative origin puts the wall inside the cell, so moves can start and end on either side
  // of it without leaving the grid.
  b.origin = {-8, 0, -8};
  b.cell_size = {32, 32, 32};
  b.wall(0, 0, 0, 10);
  b.cell(0, 0).walls = {0};
  return b;
}

TEST(TerWalls, CrossesFromOneSideOnly) {
  const Terrain t = parse_ok(wall_cell().build());
  struct Case {
    const char* name;
    std::int32_t ax, az, bx, bz;
    bool hit;
  };
  // The end point may touch the wall but the start may not, so a move that begins on the wall is
  // free to leave it. An end at x = -9 is outside the grid, which starts at -8, and finds no walls
  // although the path crosses one.
  const Case cases[] = {
      {"through from +x", 2, 5, -2, 5, true},        {"through from -x", -2, 5, 2, 5, false},
      {"ends on the wall", 2, 5, 0, 5, true},        {"starts on the wall", 0, 5, -2, 5, false},
      {"past the wall's end", 2, 20, -2, 20, false}, {"end outside the grid", 2, 5, -9, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hit = ter_segment_hits_wall(t, W(c.ax), W(c.az), W(c.bx), W(c.bz));
    EXPECT_EQ(hit.first, c.hit);
    // The wall number is 0 for a miss too, so it means something only when the first value is
    // true.
    EXPECT_EQ(hit.second, 0u);
  }
}

TEST(TerWalls, IteratesTheEndCellAndSkipsDisabledWalls) {
  TerBuilder b = wall_cell();
  b.walls[0].disabled = true;
  b.wall(1, 0, 1, 10);
  b.cell(0, 0).walls = {0, 1};
  Terrain t = parse_ok(b.build());
  // The walls come from the cell of the end point. The iterator also hands out disabled walls and
  // leaves it to the side test to reject them, so a caller that loops by hand must run that test
  // on each wall.
  TerWallIter it = ter_cell_walls(t, W(3), W(5), W(-2), W(5));
  EXPECT_EQ(it.next(), 0u);
  EXPECT_EQ(it.next(), 1u);
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_FALSE(ter_wall_side_test(it, 0));
  EXPECT_TRUE(ter_wall_side_test(it, 1));
  EXPECT_EQ(ter_segment_hits_wall(t, W(3), W(5), W(-2), W(5)), (std::pair{true, 1u}));
  // The end point is outside the grid, so the iterator is empty from the start.
  EXPECT_EQ(ter_cell_walls(t, 0, 0, W(-20), 0).next(), std::nullopt);
}

TEST(TerWalls, CellNumberIsSixteenBits) {
  // The wall lookup keeps the cell number in a signed 16-bit value: rows from 128 on in a
  // 256-wide grid have no walls there, while the ground probe still finds their floors.
  TerBuilder b;
  b.width = 256;
  b.height = 256;
  b.cell_size = {1, 1, 1};
  b.wall(0, 127, 0, 128);
  b.triangle({{{0, 2, 128}, {0, 2, 129}, {1, 2, 128}}});
  // Row 127 begins at cell 127 * 256 = 32512, which fits in 16 bits. Row 128 begins at 32768,
  // which wraps to -32768. Both cells list the wall, so the empty result below comes from the cell
  // number and not from a missing entry.
  b.cell(0, 127).walls = {0};
  b.cell(0, 128).walls = {0};
  b.cell(0, 128).floors = {0};
  const Terrain t = parse_ok(b.build());
  EXPECT_EQ(ter_cell_walls(t, 0, 0, 0, W(127)).next(), 0u);
  EXPECT_EQ(ter_cell_walls(t, 0, 0, 0, W(128)).next(), std::nullopt);
  EXPECT_TRUE(ter_ground_probe(t, 0, 0, W(128)).covered);
}

// ---- groups --------------------------------------------------------------------------------

TEST(TerGroups, LiftAndSolidSwitch) {
  TerBuilder b = one_cell();
  b.triangle({{{0, 2, 0}, {0, 2, 10}, {10, 2, 0}}});
  list_all_faces(b);
  b.wall_points = {{0, 0, 10, 20}, {0, 10, 10, 20}, {10, 10, 10, 20}};
  b.walls = {{0, 1, false}, {1, 2, false}};
  // The group holds all three vertices, the face and both walls. Point 1 belongs to both walls,
  // which matters for the lift.
  b.groups.push_back({0, 0, 0, 0, 0, 3, 1, 2});
  Terrain t = parse_ok(b.build());

  // The lift goes wall by wall and raises both end points of each, so a point shared by two walls
  // rises twice: 10 + 2 + 2 = 14, while the outer points reach 12. Both heights of a point move
  // together.
  ter_group_lift(t, 0, 2);
  EXPECT_EQ(t.vertices[0].y, 4);
  EXPECT_EQ(t.wall_points[0], (TerWallPoint{0, 0, 12, 22}));
  EXPECT_EQ(t.wall_points[1], (TerWallPoint{0, 10, 14, 24}));  // named by both walls
  EXPECT_EQ(t.wall_points[2], (TerWallPoint{10, 10, 12, 22}));
  EXPECT_EQ(ter_ground_probe(t, W(2), 0, W(2)).height, W(4));

  // Only the low 16 bits of the amount count, read as signed: 65537 is 0x10001 and adds 1, taking
  // the vertex from 4 to 5. The next call takes it back to 4.
  ter_group_lift(t, 0, 65537);  // 16-bit: +1
  EXPECT_EQ(t.vertices[2].y, 5);
  ter_group_lift(t, 0, 0xFFFF);  // 16-bit: -1
  EXPECT_EQ(t.vertices[2].y, 4);
  // Group 1 is one past the only group; both calls must leave the whole terrain as it was.
  const Terrain before = t;
  ter_group_lift(t, 1, 5);
  ter_group_set_solid(t, 1, false);
  EXPECT_EQ(t, before);

  // Switching a group off marks its faces and walls as disabled and removes nothing, so switching
  // it on again restores the same state and the probe finds the floor once more.
  ter_group_set_solid(t, 0, false);
  EXPECT_EQ(t.faces[0].flags, TER_FACE_DISABLED);
  EXPECT_EQ(t.walls[1].disabled, 1);
  EXPECT_FALSE(ter_ground_probe(t, W(2), 0, W(2)).covered);
  ter_group_set_solid(t, 0, true);
  EXPECT_EQ(t.faces[0].flags, 0);
  EXPECT_EQ(t.walls[0].disabled, 0);
  EXPECT_TRUE(ter_ground_probe(t, W(2), 0, W(2)).covered);
}

}  // namespace
}  // namespace ter_test
}  // namespace gw::assets
