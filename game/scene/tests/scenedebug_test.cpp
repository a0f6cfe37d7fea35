/*
 * Checks three debug aids: the text report with one line per course object, the writing of that
 * report to a file, and the coloured mesh that stands for the terrain. The report tests hand over
 * the objects and four lists matched by index, then compare whole lines of text. The terrain tests
 * build a few faces by hand and follow them through to positions, colours, normals and, at the
 * end, a spawned entity. The only shared pieces are small builder functions, so every test sets up
 * its own data.
 */
#include "scene/scenedebug.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace scenedebug_test {
namespace {

// y and z are fixed, so every expected line carries the same "-7, 123456" and just kind, x and
// radius vary between objects.
assets::DatObject object(std::uint8_t kind, std::int32_t x, std::uint16_t radius) {
  assets::DatObject o;
  o.flags = kind;
  o.x = x;
  o.y = -7;
  o.z = 123456;
  o.radius = radius;
  return o;
}

// The report counts a polygon as textured by whether it has a texture at all; the words 5 and 6
// never show up in the expected text.
PsxPoly poly(bool textured) {
  PsxPoly p;
  if (textured) p.texture = PsxTexture{5, 6};
  return p;
}

constexpr char HEADER[] =
    "# object layer flags textured/polys centre(layer units) radius coverage backdrop "
    "ever_visible\n";

TEST(SceneLayerReport, LinesOfNearAndFarObjects) {
  assets::CourseDat dat;
  // The printed flags are not the raw byte: 0x05 stays 0x05, but 0x20 is expected as 0x60 and 0x81
  // as 0xc1.
  dat.objects = {object(0x05, 1, 65535), object(0x20, -2, 0), object(0x81, 3, 9)};
  // The layer column follows from the index alone: objects 0 and 1 lie below the count and are
  // layer 0, object 2 is layer 1.
  dat.layer0_count = 2;
  const std::vector<std::vector<PsxPoly>> polys = {
      {poly(true), poly(false), poly(true)}, {}, {poly(false)}};
  // Coverage is printed with two decimals, so 2/3 becomes 0.67.
  const std::vector<float> coverage = {1.0f, 1.0f, 2.0f / 3.0f};
  const std::vector<std::uint8_t> backdrop = {0, 0, 0};
  const std::vector<std::uint8_t> ever = {1, 0, 1};
  EXPECT_EQ(scene_layer_report_text(dat, polys, coverage, backdrop, ever),
            std::string(HEADER) +
                "0 0 0x05 2/3 [1, -7, 123456] 65535 1.00 false true\n"
                "1 0 0x60 0/0 [-2, -7, 123456] 0 1.00 false false\n"
                "2 1 0xc1 0/1 [3, -7, 123456] 9 0.67 false true\n");
}

TEST(SceneLayerReport, ManyObjects) {
  assets::CourseDat dat;
  for (int i = 0; i < 420; ++i) dat.objects.push_back(object(0x01, i, 0));
  // Puts the change of layer between objects 299 and 300, well inside the list.
  dat.layer0_count = 300;
  const std::vector<std::vector<PsxPoly>> polys(420);
  const std::vector<float> coverage(420, 0.25f);
  const std::vector<std::uint8_t> backdrop(420, 1), ever(420, 1);
  const std::string text = scene_layer_report_text(dat, polys, coverage, backdrop, ever);
  const auto lines = base::lines(text);
  // One header line and 420 objects, so object i stands at lines[i + 1].
  ASSERT_EQ(lines.size(), 421u);
  EXPECT_EQ(lines[301].substr(0, 6), "300 1 ");
  EXPECT_EQ(lines[300].substr(0, 6), "299 0 ");
  EXPECT_EQ(lines[301], "300 1 0x01 0/0 [300, -7, 123456] 0 0.25 true true");
}

TEST(SceneLayerReport, WrittenOrWarned) {
  testkit::TempDir dir;
  const auto path = dir.path() / "layers.txt";
  // The file starts with other content, which shows that the report replaces it and does not
  // append.
  ASSERT_TRUE(base::write_file_atomic(path, "old", "tmp"));
  ::testing::internal::CaptureStderr();
  scene_layer_report_write(path, "# new\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(base::read_text_file(path).value(), "# new\n");

  // The parent directory "no" does not exist, so the write has to fail; the caller gets a warning
  // on stderr and nothing else.
  const auto missing = dir.path() / "no" / "layers.txt";
  ::testing::internal::CaptureStderr();
  scene_layer_report_write(missing, "# new\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\tWARNING: layer report " + missing.string() + ": " +
                base::io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)) +
                "\n");
}

// A triangle is passed with its first corner repeated as the fourth, as in {0, 1, 2, 0}.
assets::TerFace face(std::array<std::uint16_t, 4> v, std::uint8_t flags, std::uint8_t kind) {
  assets::TerFace f;
  f.vertex = v;
  f.flags = flags;
  f.kind = kind;
  return f;
}

TEST(SceneTerrainView, ColoursNormalsAndSkippedFaces) {
  assets::Terrain ter;
  // 128 source units make one world unit: (128 << 5) / 4096 = 1. Vertex 4 is off the origin so
  // that a corner wrongly read from it would show.
  ter.vertices = {{0, 0, 0}, {128, 0, 0}, {128, 0, 128}, {0, 0, 128}, {5, 5, 5}};
  ter.faces = {
      face({0, 1, 2, 0}, 0x00, 3),      // a triangle of kind 3
      face({0, 1, 2, 3}, 0x80, 35),     // a quad
      face({0, 1, 2, 3}, 0xA0, 0),      // disabled
      face({4, 4, 4, 0xFFFF}, 0x00, 0)  // degenerate, a fourth corner outside the list
  };
  const engine::render::Mesh mesh = scene_ter_mesh(ter);
  // 3 vertices for the triangle, 6 for the quad, none for the disabled face and 3 for the
  // degenerate one, which is kept.
  ASSERT_EQ(mesh.positions.size(), 12u);
  EXPECT_FALSE(engine::render::mesh_problem(mesh).has_value());
  // Indices simply count up: triangles share no vertices, so each can have its own colour and
  // normal.
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(mesh.indices[i], i);
  EXPECT_TRUE(mesh.uvs.empty());
  const glm::vec4 blue{0.2f, 0.35f, 0.8f, 1.0f};
  const glm::vec4 earth{0.45f, 0.33f, 0.2f, 1.0f};
  EXPECT_EQ(scene_ter_colour(3), blue);
  EXPECT_EQ(scene_ter_colour(0), earth);
  EXPECT_EQ(scene_ter_colour(35), earth);
  // Written as sums so that the floats round as they do in the calculation; the comparison is
  // exact.
  EXPECT_EQ(scene_ter_colour(9), (glm::vec4{0.45f + 0.06f, 0.33f + 0.08f, 0.2f, 1.0f}));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.colors[k], blue);
  for (int k = 3; k < 9; ++k) EXPECT_EQ(mesh.colors[k], earth);
  // The quad's second triangle is corners 0, 2, 3; positions are (x << 5) / 4096, y and z negated.
  EXPECT_EQ(mesh.positions[6], glm::vec3(0, 0, 0));
  // Source corner (128, 0, 128) with z negated.
  EXPECT_EQ(mesh.positions[7], glm::vec3(1, 0, -1));
  EXPECT_EQ(mesh.positions[8], glm::vec3(0, 0, -1));
  // A flat face has a unit normal along y; the degenerate one has none.
  EXPECT_EQ(std::abs(mesh.normals[0].y), 1.0f);
  EXPECT_EQ(mesh.normals[0].x, 0.0f);
  // The zero vector is expected here because normalising a zero-length cross product would give
  // NaN.
  EXPECT_EQ(mesh.normals[9], glm::vec3(0.0f));
  // Index 0xFFFF is outside the five vertices and reads as the origin.
  EXPECT_EQ(scene_ter_corner_positions(ter.faces[3], ter)[3], glm::vec3(0.0f));
}

TEST(SceneTerrainView, OneEntityWithADoubleSidedLitMaterial) {
  assets::Terrain ter;
  ter.vertices = {{0, 0, 0}, {128, 0, 0}, {128, 0, 128}};
  ter.faces = {face({0, 1, 2, 0}, 0, 1)};
  engine::World world;
  MeshStore meshes;
  MaterialStore materials;
  engine::Commands commands = world.commands();
  scene_ter_spawn(commands, ter, meshes, materials);
  // Commands are only queued until this call; a query made before it would find no entity.
  world.apply_commands();
  const auto entities = world.query<const MaterialHandle>().entities();
  ASSERT_EQ(entities.size(), 1u);
  const auto* m = materials.get(*world.get<MaterialHandle>(entities[0]));
  EXPECT_TRUE(m->double_sided);
  EXPECT_FALSE(m->unlit);
  EXPECT_TRUE(m->fog_enabled);
  EXPECT_EQ(m->base_color, glm::vec4(1.0f));
  EXPECT_EQ(m->alpha_mode.kind, engine::render::AlphaModeKind::Opaque);
  EXPECT_EQ(meshes.get(*world.get<MeshHandle>(entities[0]))->positions.size(), 3u);
  // Without this component the entity is not assigned to any particular layer.
  EXPECT_EQ(world.get<engine::RenderLayers>(entities[0]), nullptr);
  EXPECT_EQ(*world.get<engine::Transform>(entities[0]), engine::Transform{});
}

}  // namespace
}  // namespace scenedebug_test
}  // namespace gw::game
