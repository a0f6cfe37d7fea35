/*
 * Builds reflection primitives from small courses and compares them with values worked out by
 * hand. Each test writes a model into a DAT, parses it back and hands the object to envmap_build
 * with a sine table and a texture table. The result holds the primitives of the groups whose mode
 * qualifies, in model space for a mover, or turned and placed by the object's descriptor
 * otherwise. Without a usable primitive or texture there is no result at all.
 */
#include "scene/envmap.hpp"

#include <gtest/gtest.h>

#include "scene/tests/dat_fixture.hpp"
#include "testkit/dat_models.hpp"

namespace gw::game {
namespace envmap_test {
namespace {

using testkit::dat_mesh_record;
using testkit::dat_vertex_extra;
using testkit::DatBuilder;
using testkit::DatMeshModel;

std::array<DatTexEntry, 32> tex_table(std::uint16_t page = 0x0167, bool present = true) {
  std::array<DatTexEntry, 32> t{};
  // With present false the page and CLUT words stay filled in, so the first field alone makes the
  // entry count as absent.
  t[ENVMAP_TEXTURE_ENTRY] = {static_cast<std::uint16_t>(present ? 1 : 0), page, 0x7A40, 0};
  return t;
}

// Four vertices, the first three with normals; colours (r, g, b) = (31, 16, 1), ...
DatMeshModel mesh(std::vector<DatMeshModel::Group> groups) {
  DatMeshModel m;
  m.vertices = {{10, 20, 30, 0x7E01}, {-40, 50, 0, 0x0421}, {0, 0, -8, 0x001F}, {1, 2, 3, 0}};
  m.extras = {dat_vertex_extra(true, 1, 2, 3), dat_vertex_extra(true, -4, 5, -6),
              dat_vertex_extra(true, 127, -128, 0), dat_vertex_extra(false, 9, 9, 9)};
  m.groups = std::move(groups);
  return m;
}

DatMeshModel::Group quads(std::uint16_t kind) {
  return {kind, {dat_mesh_record({0, 1, 2, 3})}};
}

struct Course {
  assets::CourseDat dat;
  const assets::DatObject& object() const { return dat.objects.at(0); }
};

Course course_with(DatBuilder::Model model, std::array<std::uint16_t, 3> angles = {},
                   std::array<std::int32_t, 3> pos = {}, std::uint8_t flags = 0x01) {
  DatBuilder b;
  std::size_t m = 0;
  if (auto* mm = std::get_if<DatMeshModel>(&model))
    m = b.add_mesh(*mm);
  else
    m = b.add_parts(std::get<testkit::DatPartsModel>(model));
  // The descriptor names its model by index and the object names its descriptor, so the three have
  // to be added in this order.
  const std::size_t d = b.add_descriptor({pos, angles, false, {}, {}, 0, m});
  b.add_object(0, {{0, 0, 0}, 0, flags, 0, d});
  return {test::parse(b)};
}

std::optional<EnvPrims> build(const Course& c, bool mover,
                              const std::array<DatTexEntry, 32>& table = tex_table()) {
  return envmap_build(c.dat, c.object(), test::sine_table(), table, mover);
}

glm::vec3 pos(std::int32_t x, std::int32_t y, std::int32_t z) {
  const auto p = psx_position({x, y, z});
  return {p[0], p[1], p[2]};
}

TEST(EnvmapBuild, NothingWithoutTextureEntryMeshOrQualifyingGroup) {
  struct Case {
    const char* name;
    Course course;
    std::array<DatTexEntry, 32> table;
  };
  testkit::DatPartsModel parts;
  parts.points = {{0, 0, 0}};
  parts.records = {{}};
  // A group qualifies when bit 3 of its kind is set and bit 4 is clear: 0x08 does, while 0x00,
  // 0x10 and 0x18 do not. The low two bits do not matter for this; they choose triangles and
  // two-sided drawing.
  Case cases[] = {
      {"entry 14 absent", course_with(mesh({quads(0x08)})), tex_table(0x0167, false)},
      {"parts object", course_with(parts, {}, {}, 0x02), tex_table()},
      {"no group with mode 8", course_with(mesh({quads(0x00), quads(0x18), quads(0x10)})),
       tex_table()},
      {"qualifying group without primitives", course_with(mesh({{0x08, {}}})), tex_table()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.course, false, c.table), std::nullopt);
  }
}

TEST(EnvmapBuild, MoverKeepsModelSpaceQuadOrderColoursAndTexture) {
  // Bit 1 set: two-sided (no cull); the page word's blend bits move to the blend mode.
  const Course c = course_with(mesh({quads(0x00), quads(0x0A)}), {}, {5000, 6000, 7000});
  const auto env = build(c, true, tex_table(0x0167));
  ASSERT_TRUE(env.has_value());
  ASSERT_EQ(env->prims.size(), 1u);
  // The CLUT fills the high half. Bits 5 and 6 of the page, 0x60 in 0x0167, are taken out, which
  // leaves 0x0107 and gives blend mode 3.
  EXPECT_EQ(env->texture, 0x7A400107u);
  EXPECT_EQ(env->blend, 3);
  EnvPrim want;
  // The last two corners are swapped against the record's order 0, 1, 2, 3. The object's position
  // is not added, as a mover stays in model space. Normals are scaled by 32 with y and z negated,
  // so (1, 2, 3) becomes (32, -64, -96); colours go from 5 bits to 8 by a factor of 8, so 31
  // becomes 248.
  want.positions = {pos(10, 20, 30), pos(-40, 50, 0), pos(1, 2, 3), pos(0, 0, -8)};
  want.normals = {glm::vec3{32, -64, -96}, {-128, -160, 192}, {0, 0, 0}, {4064, 4096, 0}};
  want.colours = {PsxRgb{248, 128, 8}, {8, 8, 8}, {0, 0, 0}, {0, 0, 248}};
  want.triangle = 0;
  want.cull = 0;
  EXPECT_EQ(env->prims[0], want);
}

TEST(EnvmapBuild, TriangleLeavesFourthCornerZero) {
  const Course c = course_with(mesh({{0x09, {dat_mesh_record({2, 0, 1, 3})}}}));
  const auto env = build(c, true);
  ASSERT_TRUE(env.has_value());
  ASSERT_EQ(env->prims.size(), 1u);
  const EnvPrim& p = env->prims[0];
  EXPECT_EQ(p.triangle, 1);
  EXPECT_EQ(p.cull, 1);
  // A triangle keeps the record's order 2, 0, 1 without the swap made for quads, and its fourth
  // index is ignored.
  EXPECT_EQ(p.positions[0], pos(0, 0, -8));
  EXPECT_EQ(p.positions[2], pos(-40, 50, 0));
  EXPECT_EQ(p.positions[3], glm::vec3(0.0f));
  EXPECT_EQ(p.normals[3], glm::vec3(0.0f));
  EXPECT_EQ(p.colours[3], (PsxRgb{0, 0, 0}));
}

TEST(EnvmapBuild, PlacedObjectRotatesNormalsAndPlacesCorners) {
  struct Case {
    const char* name;
    std::array<std::uint16_t, 3> angles;
    glm::vec3 normal0;  // of (32, 64, 96) in the game's axes
  };
  // 1024 is a quarter of the 4096 steps in a full turn. The rows take (32, 64, 96) to (96, 64,
  // -32), and negating y and z gives (96, -64, 32).
  const Case cases[] = {
      // Identity rotation: the same as a mover's.
      {"identity", {0, 0, 0}, {32, -64, -96}},
      // A quarter turn about y: rows (0, 0, 1), (0, 1, 0), (-1, 0, 0).
      {"quarter turn about y", {0, 1024, 0}, {96, -64, 32}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Course c = course_with(mesh({quads(0x08)}), k.angles, {4096, -2048, 100});
    const auto env = build(c, false);
    ASSERT_TRUE(env.has_value());
    const auto placement = assets::dat_object_placement(c.dat, c.object(), test::sine_table());
    const auto p = assets::dat_transform_point(placement, 10 | (20u << 16) | (30ull << 32));
    EXPECT_EQ(env->prims[0].positions[0], pos(p.x, p.y, p.z));
    EXPECT_EQ(env->prims[0].normals[0], k.normal0);
    EXPECT_EQ(env->prims[0].normals[2], glm::vec3(0.0f));  // vertex 3 has no normal
  }
}

TEST(EnvmapBuild, PrimitiveNamingAVertexOutsideTheMeshIsSkipped) {
  Course c = course_with(mesh({{0x08, {dat_mesh_record({0, 1, 2, 3}),
                                       dat_mesh_record({0, 1, 2, 2})}}}));
  c.dat.meshes.begin()->second.vertices.pop_back();  // a damaged file: vertex 3 is gone
  const auto env = build(c, true);
  ASSERT_TRUE(env.has_value());
  ASSERT_EQ(env->prims.size(), 1u);
  // The second record survives because it names vertex 2 twice; a repeated index is no reason to
  // drop a primitive.
  EXPECT_EQ(env->prims[0].positions[3], pos(0, 0, -8));
}

}  // namespace
}  // namespace envmap_test
}  // namespace gw::game
