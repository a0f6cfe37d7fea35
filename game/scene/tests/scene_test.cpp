/*
 * Runs the scene's calculations on small inputs made in memory, with no disc and no engine world.
 * The results build on each other: polygons become weighted sample points, the points fall into
 * cells, and a far object's coverage is measured against the cells of the near ones.
 * scene_objects_make then joins coverage, zone masks and draw limits into the SceneObjects that
 * scene_object_shown reads. The helpers build fresh data for each call and the tests share no
 * state, so they can run in any order.
 */
#include "scene/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/frame.hpp"

namespace gw::game {
namespace scene_test {
namespace {

// Sets the positions alone; the other fields keep their defaults, which is enough for the sampling
// and coverage tests.
PsxPoly triangle(PsxPos a, PsxPos b, PsxPos c) {
  PsxPoly p;
  p.positions.push_back(a);
  p.positions.push_back(b);
  p.positions.push_back(c);
  return p;
}

TEST(SceneKindFlags, Table) {
  struct Case {
    std::uint8_t kind, flags;
  };
  // A kind with 0x20 or 0x80 gains 0x40, so 0x20 gives 0x60. 0x90 gives the same 0xC0 as 0x80, so
  // its 0x10 is dropped. Kinds with neither bit come back unchanged, even 0x45, which already has
  // 0x40.
  const Case cases[] = {
      {5, 5}, {0x20, 0x60}, {0x80, 0xC0}, {0x90, 0xC0}, {0xA0, 0xE0}, {0x01, 0x01}, {0x45, 0x45},
  };
  for (const Case& c : cases) {
    // The cast to int makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind));
    EXPECT_EQ(scene_kind_flags(c.kind), c.flags);
  }
}

TEST(SceneSamplePoints, SplitsByLongestEdge) {
  struct Case {
    const char* name;
    PsxPoly poly;
    std::size_t points;
    float weight;
  };
  // A triangle is split n times along each edge, with n the longest edge over 96, rounded up and
  // capped at 64. That gives n(n + 1) / 2 points, each weighing the area over n squared. An edge
  // of exactly 96 keeps n = 1; 96.52 gives n = 2, so 3 points of 480 / 4 = 120. A triangle without
  // area still gives one point, of weight 0.
  const Case cases[] = {
      {"96 units: one point", triangle({0, 0, 0}, {96, 0, 0}, {48, 0, 10}), 1, 96.0f * 10 / 2},
      {"96.52 units: n = 2", triangle({0, 0, 0}, {96, 0, 0}, {0, 10, 0}), 3, 96.0f * 10 / 2 / 4},
      {"degenerate: one point, weight 0", triangle({5, 6, 7}, {5, 6, 7}, {5, 6, 7}), 1, 0},
      {"far corner: 64 splits at most", triangle({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}),
       64 * 65 / 2, 100000.0f * 100000.0f / 2 / (64 * 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScenePoint> out;
    const PsxPoly polys[] = {c.poly};
    scene_sample_points(polys, out);
    ASSERT_EQ(out.size(), c.points);
    for (const ScenePoint& p : out) EXPECT_FLOAT_EQ(p.w, c.weight);
  }
}

TEST(SceneSamplePoints, CentroidAndSubTriangleCentres) {
  std::vector<ScenePoint> out;
  // The longest edge is 96, so there is one point at the centroid: x = (3 + 99 + 51) / 3 = 51 and
  // z = 30 / 3 = 10.
  const PsxPoly small[] = {triangle({3, 0, 0}, {99, 0, 0}, {51, 0, 30})};
  scene_sample_points(small, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].x, 51, 1e-4);
  EXPECT_EQ(out[0].y, 0);
  EXPECT_NEAR(out[0].z, 10, 1e-4);
  EXPECT_EQ(out[0].w, 96.0f * 30 / 2);

  // Emptied so that the size checked below counts the second polygon's points alone.
  out.clear();
  // The longest edge |(96, -10)| = 96.52: n = 2, the centres of the three upright sub-triangles.
  const PsxPoly wide[] = {triangle({0, 0, 0}, {96, 0, 0}, {0, 10, 0})};
  scene_sample_points(wide, out);
  ASSERT_EQ(out.size(), 3u);
  // Each sub-triangle is 48 by 5, so the first centre is (48 / 3, 5 / 3) = (16, 10/6). The next is
  // one step of 5 up, the last one step of 48 along. The upside-down triangle in the middle gets
  // no point.
  const float want[3][2] = {{16, 10.0f / 6}, {16, 40.0f / 6}, {64, 10.0f / 6}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(out[k].x, want[k][0], 1e-4);
    EXPECT_NEAR(out[k].y, want[k][1], 1e-4);
    EXPECT_EQ(out[k].z, 0);
  }
}

// Corners 0, 1, 2 and then 1, 3, 2, in that order. The diagonal is about 84.9, under 96, so each
// half gives one point with weight 60 * 60 / 2 = 1800.
TEST(SceneSamplePoints, QuadIsTwoTriangles) {
  PsxPoly q;
  q.positions.push_back({0, 0, 0});
  q.positions.push_back({60, 0, 0});
  q.positions.push_back({0, 0, 60});
  q.positions.push_back({60, 0, 60});
  std::vector<ScenePoint> out;
  const PsxPoly polys[] = {q};
  scene_sample_points(polys, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (ScenePoint{20, 0, 20, 1800}));
  EXPECT_EQ(out[1], (ScenePoint{40, 0, 40, 1800}));  // (1, 3, 2)
}

TEST(SceneCells, CellOfAndNeighbours) {
  // Cells are 192 units wide and round down, not towards zero: -1 falls in cell -1, 191 in 0 and
  // 192 in 1.
  EXPECT_EQ(scene_cell_of({-1, 191, 192, 0}), (SceneCell{-1, 0, 1}));
  // Converting NaN or a value out of range to an integer is undefined in C++, so these inputs need
  // fixed answers: NaN gives cell 0, and huge values stop at the int32 limits.
  EXPECT_EQ(scene_cell_of({NAN, 1e30f, -1e30f, 0}),
            (SceneCell{0, INT32_MAX, INT32_MIN}));
  SceneCellSet cells{{0, 0, 0}};
  // (1, 1, -1) touches (0, 0, 0) at a corner alone. It is found with the last argument -1 but not
  // with 0, and a cell two away in y is not found either.
  EXPECT_TRUE(scene_cell_neighbour(cells, {1, 1, -1}, -1));
  EXPECT_FALSE(scene_cell_neighbour(cells, {1, 1, -1}, 0));
  EXPECT_FALSE(scene_cell_neighbour(cells, {0, 2, 0}, 0));
  // The cell sits at the largest x an int32 can hold, where a step of 1 would overflow. The answer
  // must then be false; with 0 the cell finds itself.
  const SceneCellSet edge{{INT32_MAX, 0, 0}};
  EXPECT_FALSE(scene_cell_neighbour(edge, {INT32_MAX, 0, 0}, 1));
  EXPECT_TRUE(scene_cell_neighbour(edge, {INT32_MAX, 0, 0}, 0));
}

TEST(SceneCoverage, FarObjectsAgainstNearCells) {
  const PsxPoly near_tri = triangle({0, 0, 0}, {90, 0, 0}, {0, 0, 90});  // cell (0, 0, 0)
  const PsxPoly next = triangle({200, 0, 0}, {290, 0, 0}, {200, 0, 90});  // cell (1, 0, 0)
  const PsxPoly away = triangle({400, 0, 0}, {490, 0, 0}, {400, 0, 90});  // cell (2, 0, 0)
  const PsxPoly flat = triangle({900, 0, 0}, {900, 0, 0}, {900, 0, 0});
  // The 1 passed below makes the first object near and the rest far. Cell 1 touches the near cell
  // 0 and so counts as covered; cell 2 does not. The fourth object has equal weight in both, hence
  // 0.5. An object with no weight or no polygons gets 1, which avoids dividing by a zero total and
  // keeps it from being a backdrop.
  const std::vector<std::vector<PsxPoly>> objects = {
      {near_tri}, {next}, {away}, {next, away}, {flat}, {},
  };
  const std::vector<float> cov = scene_coverage(objects, 1);
  EXPECT_EQ(cov, (std::vector<float>{1, 1, 0, 0.5f, 1, 1}));
  // Exactly half is no backdrop.
  EXPECT_FALSE(cov[3] < 0.5f);
}

// Near objects come first with layer 0, then the far ones with layer 1. A far object's index in
// the list is therefore the near count plus its own number. No zones are added.
assets::CourseDat course(std::size_t near, std::size_t far) {
  assets::CourseDat dat;
  dat.layer0_count = near;
  dat.objects.resize(near + far);
  for (std::size_t k = 0; k < near + far; ++k) dat.objects[k].layer = k < near ? 0 : 1;
  return dat;
}

TEST(SceneEverVisible, MaskBytesFromFrontAndBack) {
  assets::CourseDat dat = course(12, 12);
  // Without zones there is no mask to rule anything out, so each object counts as visible.
  EXPECT_EQ(scene_ever_visible(dat), std::vector<std::uint8_t>(24, 1));
  assets::VisZone zone;
  // Near objects read the mask from the front, highest bit first: 9 / 8 = byte 1, and 0x80 >> 1 =
  // 0x40.
  zone.base_mask[1] = 0x40;    // near object 9
  zone.base_mask[254] = 0x01;  // far object 15: absent (only 12 far objects)
  dat.zones.push_back(zone);
  std::vector<std::uint8_t> want(24, 0);
  want[9] = 1;
  EXPECT_EQ(scene_ever_visible(dat), want);
  dat.zones[0].base_mask[1] = 0;
  // Far objects read it from the back: numbers 8 to 15 use byte 254, with the same bit order. Far
  // object 9 is entry 12 + 9 = 21 of the result.
  dat.zones[0].base_mask[254] = 0x40;  // far object 9
  want[9] = 0;
  want[12 + 9] = 1;
  EXPECT_EQ(scene_ever_visible(dat), want);
}

TEST(SceneDrawLimits, Table) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> flags;
    std::uint16_t kind;
    std::uint8_t id;
    SceneLimits want;
  };
  // Checked from the top down: unreadable flags win even over kind 3, and kind 3 wins over bit 2.
  // Ids 12 and 23 are special for kind 3 alone, as the last two rows use id 12 without it. 0xFFFB
  // has every bit but bit 2 set, so the other bits must not count.
  const Case cases[] = {
      {"unreadable flags", std::nullopt, 3, 4, {2386, 2386}},
      {"kind 3, id 12", 0, 3, 12, {2386, 2386}},
      {"kind 3, id 23", 0x4, 3, 23, {2386, 2386}},
      {"kind 3, other id", 0, 3, 7, {5000, 2386}},
      {"bit 2 set", 0x4, 1, 12, {2386, 1536}},
      {"bit 2 clear", 0xFFFB, 0, 12, {5000, 4000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scene_draw_limits(c.flags, c.kind, c.id), c.want);
  }
  EXPECT_EQ(scene_limit_triple(2386), (std::array<std::int32_t, 3>{2386, 2002, 1139}));
}

// Coverage 1 for all objects, so none starts as a backdrop; tests that need one set it themselves.
SceneObjects objects_with(assets::CourseDat dat) {
  // Read before dat is moved away in the call below.
  const std::size_t n = dat.objects.size();
  return scene_objects_make(std::move(dat), std::vector<float>(n, 1), {5000, 4000});
}

TEST(SceneObjectsMake, BackdropsLimitsAndCursors) {
  assets::CourseDat dat = course(1, 3);
  assets::VisZone zone;
  zone.base_mask[0] = 0x80;
  dat.zones.push_back(zone);
  // The backdrop limit is below one half: 0.5 stays an ordinary far object, 0.49 becomes a
  // backdrop. The mask's 0x80 names near object 0 and no far one.
  const SceneObjects o = scene_objects_make(dat, {1, 0.5f, 0.49f, 0}, {2386, 1536});
  EXPECT_EQ(o.backdrop, (std::vector<std::uint8_t>{0, 0, 1, 1}));
  EXPECT_EQ(o.coverage, (std::vector<float>{1, 0.5f, 0.49f, 0}));
  EXPECT_EQ(o.ever_visible, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(o.zone_cursors, (std::array<std::uint64_t, 2>{0, 0}));
  EXPECT_EQ(o.limits_one_view, (std::array<std::int32_t, 3>{2386, 2002, 1139}));
  // 1536 - 384 = 1152; the third value is 1139, the same as for 2386.
  EXPECT_EQ(o.limits_split, (std::array<std::int32_t, 3>{1536, 1152, 1139}));
  EXPECT_EQ(o.dat, dat);
}

TEST(SceneObjectShown, NearFarAndKind) {
  assets::CourseDat dat = course(3, 2);
  dat.objects[1].flags = 5;
  dat.objects[2].flags = 0x20;
  // The two changes after this come on top of what scene_objects_make worked out, so the result
  // must follow the stored lists.
  SceneObjects o = objects_with(dat);
  o.backdrop[4] = 1;
  o.ever_visible[2] = 0;
  // Object 0 is a plain near one and shows; kind 5 does not, nor does object 2, which has kind
  // 0x20 and is never visible. Of the two far objects, just the backdrop shows.
  const bool want[] = {true, false, false, false, true};
  for (std::uint64_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(scene_object_shown(o, k), want[k]);
  }
}

TEST(SceneObjectShown, PathSlotsForceObjectsOn) {
  struct Case {
    const char* name;
    std::int16_t count;
    std::size_t slot;
    bool shown;
  };
  // The slots stop before 32 + count: with 12, slot 40 passes and 44 fails; with 11, 42 passes;
  // with 16, 47 passes. Slot 31 is too low. Counts 10 and 17 fall outside the accepted 11 to 16,
  // so slot 40 has no effect there.
  const Case cases[] = {
      {"count 12, slot 40", 12, 40, true},   {"count 12, slot 44", 12, 44, false},
      {"count 12, slot 31", 12, 31, false},  {"count 11, slot 42", 11, 42, true},
      {"count 16, slot 47", 16, 47, true},   {"count 17, slot 40", 17, 40, false},
      {"count 10, slot 40", 10, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    assets::CourseDat dat = course(1, 1);
    // The first chunk with last field 12 decides. The 99 before it belongs to another type, and
    // the 12 after it must not rescue the rows with count 10 or 17.
    dat.chunks.push_back({std::vector<assets::DatPoint>{}, 0, 99, 11});
    dat.chunks.push_back({std::vector<assets::DatPoint>{}, 0, c.count, 12});
    dat.chunks.push_back({std::vector<assets::DatPoint>{}, 0, 12, 12});
    dat.special_slots.resize(50);
    dat.special_slots[c.slot] = 1;  // the far object, no backdrop
    EXPECT_EQ(scene_object_shown(objects_with(dat), 1), c.shown);
  }
}

assets::AxeCorner corner(std::int16_t x, std::int16_t y, std::int16_t z,
                         std::array<std::uint8_t, 3> rgb) {
  return {x, y, z, rgb};
}

TEST(SceneSky, HorizonColour) {
  struct Case {
    const char* name;
    std::vector<assets::AxeQuad> faces;
    std::optional<glm::vec4> want;
  };
  // The same corner four times, so the average is that corner's own colour.
  const auto face = [](assets::AxeCorner c) { return assets::AxeQuad{c, c, c, c}; };
  const float red = engine::render::srgb_to_linear(200);
  // A corner counts when its height over its length is small, up or down: 100 / 1005 = 0.0995
  // does, 200 / 1020 = 0.196 does not. A zero corner has no length to divide by and counts.
  // Colours are averaged after conversion to linear: red and blue give 0.5 each, and the two
  // vertical green corners are left out.
  const Case cases[] = {
      {"straight up counts nothing", {face(corner(0, 1000, 0, {9, 9, 9}))}, std::nullopt},
      {"0.196 does not count", {face(corner(1000, 200, 0, {9, 9, 9}))}, std::nullopt},
      {"0.0995 counts", {face(corner(1000, -100, 0, {200, 0, 0}))}, glm::vec4{red, 0, 0, 1}},
      {"zero corner counts", {face(corner(0, 0, 0, {200, 0, 0}))}, glm::vec4{red, 0, 0, 1}},
      {"red and blue average",
       {{corner(1000, 0, 0, {255, 0, 0}), corner(0, 0, 1000, {0, 0, 255}),
         corner(0, 1000, 0, {0, 255, 0}), corner(0, -1000, 0, {0, 255, 0})}},
       glm::vec4{0.5f, 0, 0.5f, 1}},
      {"no faces", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scene_axe_horizon(c.faces), c.want);
  }
}

TEST(SceneSky, PolygonCorners) {
  // Corners of any length land on a sphere of radius 1000000: (300, 400, 0) / 500 gives (0.6, 0.8,
  // 0), so 600000 and 800000. The zero corner stays zero. Signs are kept here; the mesh step flips
  // the axes.
  const std::vector<assets::AxeQuad> faces = {{corner(300, 400, 0, {1, 2, 3}),
                                               corner(0, 0, 0, {4, 5, 6}),
                                               corner(0, -7, 0, {7, 8, 9}),
                                               corner(0, 0, 32767, {10, 11, 12})}};
  const std::vector<PsxPoly> polys = scene_axe_polys(faces);
  ASSERT_EQ(polys.size(), 1u);
  const PsxPoly& p = polys[0];
  ASSERT_EQ(p.positions.size(), 4u);
  EXPECT_EQ(p.positions[0], (PsxPos{600000, 800000, 0}));
  EXPECT_EQ(p.positions[1], (PsxPos{0, 0, 0}));
  EXPECT_EQ(p.positions[2], (PsxPos{0, -1000000, 0}));
  EXPECT_EQ(p.positions[3], (PsxPos{0, 0, 1000000}));
  ASSERT_EQ(p.uvs.size(), 4u);
  for (const PsxUv& uv : p.uvs) EXPECT_EQ(uv, (PsxUv{0, 0}));
  EXPECT_EQ(p.colours[1], (PsxRgb{4, 5, 6}));
  EXPECT_FALSE(p.texture.has_value());
  // With cull off the faces can be seen from either side, which a sky viewed from within relies
  // on.
  EXPECT_FALSE(p.semi);
  EXPECT_FALSE(p.cull);
  EXPECT_EQ(p.abr, 0);
}

}  // namespace
}  // namespace scene_test
}  // namespace gw::game

namespace gw::game {
namespace scene_test {
namespace {

TEST(SceneCourseRecord, RawOptionsFromTheRecord) {
  const std::uint8_t id = 7;
  // Records are 12 bytes each, so id 7 starts 84 bytes after the first. The buffer ends exactly
  // with this record, which lets pop_back below make it one byte short.
  const std::size_t at = 643892 + 12 * id;
  std::vector<std::uint8_t> exe(at + 12, 0);
  // Every byte differs, so a result shows where it was read: bytes 0 to 2 are the blend, and bytes
  // 6 and 7, low byte first, the flags. The 0 and 0x80 checked later occur nowhere in the record,
  // so they are fixed values.
  for (std::size_t k = 0; k < 12; ++k) exe[at + k] = static_cast<std::uint8_t>(0xA0 + k);
  const auto options = scene_raw_options(exe, id);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->course, 7u);
  EXPECT_EQ(options->flags, static_cast<std::int16_t>(0xA7A6));
  EXPECT_EQ(options->blend, (std::array<std::uint8_t, 3>{0xA0, 0xA1, 0xA2}));
  EXPECT_EQ(options->upper_placement, 0);
  EXPECT_EQ(options->palette_high[0], 0x80);
  EXPECT_EQ(options->palette_high[255], 0x80);
  exe.pop_back();
  EXPECT_FALSE(scene_raw_options(exe, id).has_value()) << "one byte short";
}

TEST(SceneCourseRecord, MaterialTables) {
  std::array<assets::RawSlot, 32> records{};
  // The third field decides the fixed CLUT: 1 passes on 0x7C00, while 0 and 2 give 0. State 3
  // counts as present. Records 22 and 23 have their fields filled in, to show that an empty or
  // pageless state blanks the whole entry.
  records[14] = {assets::SLOT_SET, 0x0105, 1, 0x7C00, 0x7800, 0, 0};
  records[20] = {assets::SLOT_SET, 0x0106, 0, 0x7C00, 0x7900, 0, 0};
  records[21] = {3, 0x0107, 2, 0x7C00, 0x7A00, 0, 0};
  records[22] = {assets::SLOT_EMPTY, 0x0108, 1, 5, 0x7B00, 0, 0};
  records[23] = {assets::SLOT_SET_NO_PAGE, 0x0108, 1, 5, 0x7B00, 0, 0};
  const SceneMaterialTables t = scene_material_tables(records);
  struct Case {
    std::size_t entry;
    MaterialEntry model;
    DatTexEntry dat;
  };
  const Case cases[] = {
      {14, {1, 0x0105, 0x7800}, {1, 0x0105, 0x7800, 0x7C00}},
      {20, {1, 0x0106, 0x7900}, {1, 0x0106, 0x7900, 0}},
      {21, {1, 0x0107, 0x7A00}, {1, 0x0107, 0x7A00, 0}},
      {22, {}, {}},
      {23, {}, {}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const MaterialEntry& m = t.models[c.entry];
    // std::tie compares the named fields in one check, so the entry types need no comparison
    // operator.
    EXPECT_EQ(std::tie(m.flags, m.page_base, m.clut_base),
              std::tie(c.model.flags, c.model.page_base, c.model.clut_base));
    const DatTexEntry& d = t.dat[c.entry];
    EXPECT_EQ(std::tie(d.present, d.page_base, d.clut_base, d.fixed_clut),
              std::tie(c.dat.present, c.dat.page_base, c.dat.clut_base, c.dat.fixed_clut));
  }
}

}  // namespace
}  // namespace scene_test
}  // namespace gw::game
