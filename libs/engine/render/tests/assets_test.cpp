// Asset stores (handles, generations, change counters) and the mesh and image checks.
#include "engine/render/assets.hpp"

#include <gtest/gtest.h>

namespace gw::engine::render {
namespace {

// A handle pairs a slot id with a generation. The freed slot is handed out again, so the two
// handles share an id, and the differing generation alone keeps the old one from reaching the new
// mesh.
TEST(AssetStore, HandlesGoStaleOnRemoveAndSlotsAreReused) {
  Assets<Mesh> store;
  const MeshHandle a = store.add(Mesh{});
  ASSERT_TRUE(store.contains(a));
  EXPECT_TRUE(store.remove(a));
  EXPECT_FALSE(store.contains(a));
  EXPECT_EQ(store.get(a), nullptr);
  EXPECT_FALSE(store.remove(a));
  const MeshHandle b = store.add(Mesh{});
  EXPECT_EQ(b.id(), a.id());
  EXPECT_NE(b.generation(), a.generation());
  EXPECT_EQ(store.get(a), nullptr);
  EXPECT_NE(store.get(b), nullptr);
  EXPECT_EQ(store.size(), 1u);
  // A default handle finds nothing even while the store holds a live mesh.
  EXPECT_EQ(store.get(MeshHandle{}), nullptr);
}

// The version is how a reader notices that its copy of an asset is out of date, so reading must
// leave it alone and both get_mut and set must raise it.
TEST(AssetStore, EveryChangeRaisesTheVersion) {
  Assets<Material> store;
  const MaterialHandle h = store.add(Material{});
  const MaterialHandle other = store.add(Material{});
  const auto v0 = store.version(h);
  EXPECT_GT(v0, 0u);
  EXPECT_EQ(store.get(h)->base_color, glm::vec4(1));  // reading changes nothing
  EXPECT_EQ(store.version(h), v0);
  // The store cannot see a write made through the returned pointer, so asking for mutable access
  // already counts as the change.
  store.get_mut(h)->unlit = true;
  const auto v1 = store.version(h);
  EXPECT_GT(v1, v0);
  EXPECT_TRUE(store.set(h, Material{}));
  EXPECT_GT(store.version(h), v1);
  // The second material was last touched when it was added, before v1 was given out, so a lower
  // version shows that changing one asset leaves its neighbour's version as it was.
  EXPECT_LT(store.version(other), v1);
  store.remove(h);
  // Version 0 stands for no asset, which is why a live one must start above 0.
  EXPECT_EQ(store.version(h), 0u);
  EXPECT_FALSE(store.set(h, Material{}));
}

// A reader's view shares the assets as they were: a change in the store copies the changed
// asset first, so the view keeps its bytes, and a view that let go costs later changes nothing.
TEST(AssetStore, ViewsShareAssetsAndKeepTheirVersion) {
  Assets<Mesh> store;
  const MeshHandle a = store.add(Mesh{{{1, 0, 0}}, {}, {}, {}, {}});
  const MeshHandle b = store.add(Mesh{{{2, 0, 0}}, {}, {}, {}, {}});
  Assets<Mesh> view;
  view.share_from(store);
  EXPECT_EQ(view.get(a), store.get(a));  // the same asset, not a copy
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(view.version(a), store.version(a));

  Mesh* changed = store.get_mut(a);
  changed->positions[0].x = 5;
  EXPECT_NE(changed, view.get(a));
  EXPECT_EQ(view.get(a)->positions[0].x, 1.0f);
  EXPECT_EQ(store.get(a)->positions[0].x, 5.0f);
  // The view keeps the version it was shared at, so comparing the two versions tells a reader that
  // it is behind.
  EXPECT_LT(view.version(a), store.version(a));
  EXPECT_EQ(view.get(b), store.get(b));
  store.remove(b);
  EXPECT_EQ(view.get(b)->positions[0].x, 2.0f);  // removal in the store leaves the view's

  view.clear();
  EXPECT_EQ(view.get(a), nullptr);
  EXPECT_EQ(view.size(), 0u);
  const Mesh* before = store.get(a);
  EXPECT_EQ(store.get_mut(a), before);  // no longer shared: changed where it is
}

TEST(MeshProblem, NamesWhatIsWrong) {
  const std::vector<glm::vec3> three(3, glm::vec3(0));
  struct Case {
    const char* name;
    Mesh mesh;
    const char* text;  // empty: sound
  };
  // The sound rows show that normals, uvs, colours and indices may be left out and that a mesh
  // without positions passes. In the last row the count of 6 is a multiple of 3, so the range
  // check is reached, and the reported position 5 counts from 0.
  const Case cases[] = {
      {"sound", Mesh{three, three, {}, {}, {0, 1, 2}}, ""},
      {"empty", Mesh{}, ""},
      {"normals", Mesh{three, {glm::vec3(0)}, {}, {}, {}}, "mesh has 3 positions but 1 normals"},
      {"uvs", Mesh{three, {}, std::vector<glm::vec2>(4), {}, {}}, "mesh has 3 positions but 4 uvs"},
      {"colours", Mesh{three, {}, {}, std::vector<glm::vec4>(2), {}},
       "mesh has 3 positions but 2 colours"},
      {"not triangles", Mesh{three, {}, {}, {}, {0, 1}}, "mesh has 2 indices, not a multiple of 3"},
      {"index range", Mesh{three, {}, {}, {}, {0, 1, 2, 2, 1, 7}},
       "index 7 at position 5 is outside 3 vertices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = mesh_problem(c.mesh);
    // No problem gives no value, which becomes the empty text, so one table serves sound and
    // unsound meshes.
    EXPECT_EQ(p.value_or(""), c.text);
  }
}

TEST(ImageProblem, NamesWhatIsWrong) {
  const auto bytes = [](std::size_t n) { return std::vector<std::uint8_t>(n); };
  struct Case {
    const char* name;
    Image image;
    const char* text;
  };
  // A level needs width x height x 4 bytes, and each side halves down to 1: 4x2, 2x1 and 1x1 take
  // 32, 8 and 4 bytes. A 2x2 image therefore ends after 2 levels. The zero-size row has no mips
  // either, so it also fixes that the size is reported first.
  const Case cases[] = {
      {"sound with mips",
       Image{4, 2, ImageFormat::Rgba8Srgb, Filter::Linear, {bytes(32), bytes(8), bytes(4)}}, ""},
      {"zero size", Image{0, 2, ImageFormat::Rgba8Srgb, Filter::Linear, {}}, "image is 0x2"},
      {"no mips", Image{1, 1, ImageFormat::Rgba8Srgb, Filter::Linear, {}},
       "image has no mip levels"},
      {"short level", Image{4, 4, ImageFormat::Rgba8Unorm, Filter::Nearest, {bytes(64), bytes(12)}},
       "mip 1 has 12 bytes, expected 16 for 2x2"},
      {"too many levels",
       Image{2, 2, ImageFormat::Rgba8Unorm, Filter::Nearest, {bytes(16), bytes(4), bytes(4)}},
       "image 2x2 has 3 mip levels, at most 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image_problem(c.image).value_or(""), c.text);
  }
}

}  // namespace
}  // namespace gw::engine::render
