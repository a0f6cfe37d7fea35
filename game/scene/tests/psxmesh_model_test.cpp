// The semi-transparent primitives of a model's polygons and the spawning of a rig's entities.
#include <gtest/gtest.h>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/commands.hpp"
#include "karts/karts.hpp"
#include "scene/matcache.hpp"
#include "scene/psxmesh.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace {

// Fewer texels or colours than positions are allowed, and the tests use this to reach the default
// values. The polygon is semi-transparent until a caller clears the flag.
PsxPoly semi_poly(std::vector<PsxPos> positions, std::optional<PsxTexture> texture,
                  std::vector<PsxUv> uvs = {}, std::vector<PsxRgb> colours = {}) {
  PsxPoly p;
  for (const auto& v : positions) p.positions.push_back(v);
  for (const auto& v : uvs) p.uvs.push_back(v);
  for (const auto& v : colours) p.colours.push_back(v);
  p.texture = texture;
  p.semi = true;
  return p;
}

// The result is a null pointer, not an empty list, so callers can test for "nothing to draw"
// directly. A semi-transparent polygon with two corners counts as nothing.
TEST(PsxmeshSemiPrims, NoSemiPolygonsGiveNoList) {
  PsxPoly opaque = semi_poly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::nullopt);
  opaque.semi = false;
  const PsxPoly two_corners = semi_poly({{0, 0, 0}, {1, 0, 0}}, std::nullopt);
  const std::vector<std::vector<PsxPoly>> lists = {{}, {opaque}, {two_corners, opaque}};
  for (const auto& list : lists) EXPECT_EQ(psxmesh_semi_prims(list, 0, 0), nullptr);
}

// Polygons with too few corners are skipped while the others keep their order, so three inputs
// give two records. The last two arguments go unchanged into each record as its view and layer.
TEST(PsxmeshSemiPrims, TriangleAndQuadRecords) {
  // A triangle at 128 game units a step: (X << 5) / 4096 = X / 128.
  PsxPoly tri =
      semi_poly({{0, 0, 0}, {128, 0, 0}, {0, 256, 384}}, std::nullopt, {{10, 20}}, {{255, 0, 128}});
  tri.cull = true;
  tri.abr = 6;
  PsxPoly quad = semi_poly({{0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}},
                           PsxTexture{0x007F, 0x1234}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
                           {{255, 0, 128}, {128, 128, 128}, {64, 64, 64}, {0, 0, 0}});
  quad.abr = 2;
  const PsxPoly two = semi_poly({{0, 0, 0}, {1, 0, 0}}, std::nullopt);
  const std::vector<PsxPoly> polys = {two, tri, quad};
  const FxPrimList list = psxmesh_semi_prims(polys, 3, -2);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);

  const FxPrim& t = (*list)[0];
  // A triangle leaves the fourth corner at its default value, so readers must look at `triangle`
  // before using it.
  EXPECT_EQ(t.triangle, 1);
  EXPECT_EQ(t.corners[3], FxCorner{});
  EXPECT_EQ(t.corners[0], (FxCorner{10.5f, 20.5f, 0, -0.0f, -0.0f, 1.0f, 0.0f, 128.0f / 255}));
  // Missing texels and colours: (0.5, 0.5) and 128 per channel, untextured over 255.
  EXPECT_EQ(t.corners[2],
            (FxCorner{0.5f, 0.5f, 0, -2.0f, -3.0f, 128.0f / 255, 128.0f / 255, 128.0f / 255}));
  // The mean of the three corners used, not of four: x is (0 + 1 + 0) / 3 and y is (0 + 0 - 2) /
  // 3.
  EXPECT_FLOAT_EQ(t.centre.x, 1.0f / 3);
  EXPECT_FLOAT_EQ(t.centre.y, -2.0f / 3);
  EXPECT_FLOAT_EQ(t.centre.z, -1.0f);
  EXPECT_EQ(t.texture, 0);
  EXPECT_EQ(t.abr, 2);  // 6 AND 3
  EXPECT_EQ(t.cull, 1);
  EXPECT_FALSE(t.ground_normal.has_value());
  EXPECT_EQ(t.ground_eps, -1.0f);
  EXPECT_EQ(t.ground_radius, 0.0f);
  EXPECT_EQ(t.depth_pull, 0.01f);
  EXPECT_EQ(t.semi, 1);
  EXPECT_EQ(t.depth_test, 1);
  EXPECT_EQ(t.smooth, 1);
  EXPECT_EQ(t.exclusive, 0);
  EXPECT_EQ(t.view, 3);
  EXPECT_EQ(t.layer, -2);

  const FxPrim& q = (*list)[1];
  EXPECT_EQ(q.triangle, 0);
  EXPECT_EQ(q.texture, 1);
  // Bits 0x60 of the page word are dropped, so 0x007F becomes 0x001F. The blend mode comes from
  // the polygon's own `abr`.
  EXPECT_EQ(q.tpage, 0x001F);
  EXPECT_EQ(q.clut, 0x1234);
  EXPECT_EQ(q.abr, 2);
  EXPECT_EQ(q.cull, 0);
  // Textured colours over 128.
  EXPECT_EQ(q.corners[0].r, 255.0f / 128);
  EXPECT_EQ(q.corners[0].g, 0.0f);
  EXPECT_EQ(q.corners[0].b, 1.0f);
  // The polygon's corner 3 stays corner 3, with texel 7 moved to its middle at 7.5. Corners are
  // not reordered here.
  EXPECT_EQ(q.corners[3].u, 7.5f);
  EXPECT_EQ(q.corners[3].y, -1.0f);
  EXPECT_FLOAT_EQ(q.centre.x, 0.5f);
  EXPECT_FLOAT_EQ(q.centre.y, -0.5f);
}

// Holds the stores and the world that a spawned model needs. Handles made during a test are looked
// up in these same stores.
class SpawnModel : public ::testing::Test {
 protected:
  // The textures have to be made from a video memory image before page materials can be built.
  SpawnModel() : textures(vramtex_create(testkit::vram_image())) {}
  PageAssets assets() { return {images, meshes, materials}; }

  // The same triangle with the semi flag cleared, so it goes to a page mesh and not to the effect
  // list.
  PsxPoly opaque(std::optional<PsxTexture> tex) {
    PsxPoly p = semi_poly({{0, 0, 0}, {128, 0, 0}, {0, 128, 0}}, tex);
    p.semi = false;
    return p;
  }

  // The entities under `e` carrying component C.
  template <class C>
  std::vector<engine::Entity> children_with(engine::Entity e) {
    // Looks at direct children only and keeps their order, which the index comparisons below
    // depend on.
    std::vector<engine::Entity> out;
    for (const engine::Entity c : world.children_of(e))
      if (world.has<C>(c)) out.push_back(c);
    return out;
  }

  VramTextures textures;
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
  Settings settings = settings_default_map();
  engine::World world;
};

// Spawns a model with one full part, one empty part and one neck, then walks the resulting tree
// from the root.
TEST_F(SpawnModel, PartsMeshesSemiAndNecks) {
  const std::vector<PsxPoly> two_pages = {opaque(std::nullopt), opaque(PsxTexture{5, 0x7800})};
  const std::vector<PsxPoly> semi = {semi_poly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::nullopt)};
  // Two page keys, none and {5, 0x7800}, give the first part two meshes; its semi-transparent
  // triangle goes into a separate list.
  std::vector<ModelPart> parts = {
      {psxmesh_page_meshes(two_pages, textures, assets(), settings), 0, 4,
       psxmesh_semi_prims(semi, 0, 0)},
      {{}, 1, 0, nullptr},
  };
  ASSERT_EQ(parts[0].page_meshes.size(), 2u);
  // The semi-transparent polygon sits in the middle, so skipping it leaves a gap in the polygon
  // numbers.
  const std::vector<std::vector<PsxPoly>> necks = {
      {opaque(std::nullopt), semi[0], opaque(PsxTexture{5, 0x7800})}};

  engine::Commands commands = world.commands();
  const engine::Entity root = commands.spawn(engine::Transform{}).id();
  psxmesh_spawn_model(commands, root, parts, 7, necks, textures, assets(), settings);
  // Reserved at once, filled when the queue is applied.
  const std::size_t reserved = world.entity_count();
  // One root, two part nodes, two meshes and one semi entity under the first part, and two neck
  // polygons: eight in all.
  EXPECT_EQ(reserved, 1u + 2u + 3u + 2u);
  world.apply_commands();
  EXPECT_EQ(world.entity_count(), reserved);

  const auto part_nodes = children_with<RigPart>(root);
  ASSERT_EQ(part_nodes.size(), 2u);
  const RigPart* p0 = world.get<RigPart>(part_nodes[0]);
  EXPECT_EQ(p0->kind, 0u);
  EXPECT_EQ(p0->part, 4u);
  EXPECT_EQ(p0->slot, 7);
  EXPECT_EQ(world.children_of(part_nodes[0]).size(), 3u);
  const auto tinted = children_with<RigTint>(part_nodes[0]);
  ASSERT_EQ(tinted.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const RigTint* t = world.get<RigTint>(tinted[k]);
    // The tint component and the entity's material handle must name the same material, otherwise a
    // change of tint would not be seen on the mesh.
    EXPECT_EQ(*world.get<MaterialHandle>(tinted[k]), t->material);
    EXPECT_EQ(*world.get<MeshHandle>(tinted[k]), parts[0].page_meshes[k].mesh);
    EXPECT_TRUE(matcache_is_kart_tint(*materials.get(t->material)));
    // The mesh is shared with the part description but the material is separate, so tinting one
    // model leaves the page material as it was.
    EXPECT_NE(t->material, parts[0].page_meshes[k].material);
    EXPECT_EQ(t->kind, 0u);
    EXPECT_EQ(t->slot, 7);
  }
  const auto semis = children_with<RigSemi>(part_nodes[0]);
  ASSERT_EQ(semis.size(), 1u);
  const RigSemi* s = world.get<RigSemi>(semis[0]);
  // Both components point to the same list; the primitives are not copied on spawning.
  EXPECT_EQ(s->prims, parts[0].semi);
  EXPECT_EQ(world.get<FxSemi>(semis[0])->prims, parts[0].semi);
  // Factors of one leave the colours unchanged at the start.
  EXPECT_EQ(s->factors, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(world.get<engine::Visibility>(semis[0]) != nullptr, true);
  // A part with nothing still gets its node.
  EXPECT_TRUE(world.children_of(part_nodes[1]).empty());
  EXPECT_EQ(world.get<RigPart>(part_nodes[1])->kind, 1u);

  const auto neck_nodes = children_with<RigNeck>(root);
  ASSERT_EQ(neck_nodes.size(), 2u);
  // Each opaque neck polygon has its own entity and mesh directly under the root, not under a part
  // node.
  for (std::size_t k = 0; k < 2; ++k) {
    const RigNeck* n = world.get<RigNeck>(neck_nodes[k]);
    EXPECT_EQ(n->neck, 0u);
    // The number is the position in the neck's full list, giving 0 and 2, because the skipped
    // polygon still counts.
    EXPECT_EQ(n->poly, k * 2);
    EXPECT_EQ(n->slot, 7);
    EXPECT_EQ(*world.get<MeshHandle>(neck_nodes[k]), n->mesh);
    const RigTint* t = world.get<RigTint>(neck_nodes[k]);
    // Tint kind 1 marks necks, where the part meshes above have 0.
    EXPECT_EQ(t->kind, 1u);
    EXPECT_EQ(*world.get<MaterialHandle>(neck_nodes[k]), t->material);
  }
}

}  // namespace
}  // namespace gw::game
