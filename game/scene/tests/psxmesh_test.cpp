/*
 * Checks the conversion of three kinds of stored geometry into one polygon form, and the grouping
 * of those polygons into meshes and materials. The first half feeds model parts, banner quads and
 * mesh faces to their converters and compares corner order, palettes, blending and culling. The
 * second half passes polygons to `psxmesh_group_meshes` and the functions built on it, which
 * gather opaque polygons by page and palette. Quads have to arrive there in strip order, since
 * their two triangles are indexed 0, 1, 2 and 1, 3, 2. Semi-transparent polygons take no part in
 * the meshes.
 */
#include "scene/psxmesh.hpp"

#include <gtest/gtest.h>

#include "assets/dat.hpp"
#include "testkit/psxpoly.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace psxmesh_test {
namespace {

// Leaves texels and colours empty; the grouping fills in defaults for them.
PsxPoly poly(std::vector<PsxPos> positions, std::optional<PsxTexture> texture = std::nullopt,
             bool semi = false) {
  PsxPoly p;
  for (const auto& v : positions) p.positions.push_back(v);
  p.texture = texture;
  p.semi = semi;
  return p;
}

// Builds a corner list in one expression, so expected polygons can be written as whole values.
template <class T>
PsxCorners<T> corners(std::initializer_list<T> items) {
  PsxCorners<T> c;
  for (const T& v : items) c.push_back(v);
  return c;
}

// Entry 5 is textured and entry 3 is not, although both hold the same page and palette. The
// difference in a result therefore comes from bit 0 of the first word.
std::array<MaterialEntry, 32> material_table() {
  std::array<MaterialEntry, 32> t{};
  t[5] = {1, 0x0012, 0x1000};
  t[3] = {0, 0x0012, 0x1000};  // flags without bit 0: untextured, whatever the texel coordinates
  return t;
}

// Converts a whole model and compares each polygon. The first part gives four polygons and the
// last gives four more, so index 4 is where the last part begins.
TEST(MdlPolys, PartsInFileOrderWithTheirAttributes) {
  const testkit::MdlPsxFixture fx = testkit::mdl_psx_fixture();
  const auto model = assets::mdl_parse(fx.bytes);
  ASSERT_TRUE(model.has_value()) << assets::debug(model.error());
  ASSERT_EQ(model->parts.size(), 3u);
  const auto table = material_table();
  // The table is indexed by the low five bits of a part's tag, and bits 0x60 are its blend mode:
  // 0x65 gives entry 5 and blend 3. The same bits go into the page word, 0x0012 + 0x60 = 0x0072.
  const auto polys = mdl_parts_to_polys(model->parts, table);
  ASSERT_EQ(polys.size(), 8u);  // the segment-list part gives nothing

  const PsxPos o0{1000, -2000, 3000}, o2{-5, 6, -7};
  // Adds a part's offset in 32 bits. The corner at -32768 with an offset of -5 gives -32773, which
  // would wrap in 16 bits.
  const auto at = [](const PsxPos& o, std::int32_t x, std::int32_t y, std::int32_t z) {
    return PsxPos{o[0] + x, o[1] + y, o[2] + z};
  };
  struct Case {
    const char* name;
    PsxPoly want;
  };
  // The palette offset is 4 x (v / 64) + u / 64 of the first texel, in whole numbers: (200, 70)
  // gives 4 + 3 = 7, (64, 128) gives 8 + 1 = 9 and (255, 255) gives 12 + 3 = 15. Later corners
  // have no influence on it.
  const Case cases[] = {
      {"tag 0x65: entry 5, page + 0x60, abr 3; uv (200, 70): CLUT + 7; trailing 0x65: cull",
       {corners<PsxPos>({at(o0, 1, 2, 3), at(o0, 4, 5, 6), at(o0, -7, -8, -9)}),
        corners<PsxUv>({{200, 70}, {10, 20}, {30, 40}}),
        corners<PsxRgb>({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}), PsxTexture{0x0072, 0x1007},
        false, true, 3}},
      {"quad A, B, C, D stored as A, B, D, C",
       {corners<PsxPos>(
            {at(o0, 100, 0, 0), at(o0, 200, 0, 0), at(o0, 200, 50, 0), at(o0, 100, 50, 0)}),
        corners<PsxUv>({{0, 0}, {255, 0}, {255, 255}, {0, 255}}),
        corners<PsxRgb>({{1, 1, 1}, {2, 2, 2}, {4, 4, 4}, {3, 3, 3}}), PsxTexture{0x0072, 0x1000},
        false, true, 3}},
      {"0x36 is semi; trailing 0x80: no cull; uv (64, 128): CLUT + 9",
       {corners<PsxPos>({at(o0, 0, 0, 0), at(o0, 1, 0, 0), at(o0, 0, 1, 0)}),
        corners<PsxUv>({{64, 128}, {0, 0}, {0, 0}}),
        corners<PsxRgb>({{128, 128, 128}, {128, 128, 128}, {128, 128, 128}}),
        PsxTexture{0x0072, 0x1009}, true, false, 3}},
      {"0x3E is semi; trailing 0xFF; uv (255, 255): CLUT + 15",
       {corners<PsxPos>({at(o0, 0, 0, 0), at(o0, 1, 0, 0), at(o0, 1, 1, 0), at(o0, 0, 1, 0)}),
        corners<PsxUv>({{255, 255}, {0, 0}, {0, 0}, {0, 0}}),
        corners<PsxRgb>({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}}), PsxTexture{0x0072, 0x100F},
        true, false, 3}},
      {"part 2: entry 3 untextured; 0x35 opaque; sign-widened corners",
       {corners<PsxPos>({at(o2, -32768, 32767, 0), at(o2, 3, 4, 5), at(o2, 8, 9, 10)}),
        corners<PsxUv>({{1, 2}, {6, 7}, {11, 12}}),
        corners<PsxRgb>({{5, 6, 7}, {8, 9, 10}, {11, 12, 13}}), std::nullopt, false, true, 0}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(polys[i], cases[i].want);
  }
  // The remaining polygons cover other command bytes. Bit 0x02 makes a polygon semi-transparent
  // and bit 0x08 makes it a quad; a trailing byte with its top bit set turns culling off, so 0x81
  // and 0x90 do not cull and 0x10 does.
  const struct {
    bool semi, cull;
    std::size_t corners;
  } rest[] = {
      {true, false, 3}, {false, false, 4}, {true, true, 4}};  // 0x37/0x81, 0x3D/0x90, 0x3F/0x10
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const PsxPoly& p = polys[5 + i];
    EXPECT_EQ(p.semi, rest[i].semi);
    EXPECT_EQ(p.cull, rest[i].cull);
    EXPECT_EQ(p.positions.size(), rest[i].corners);
    EXPECT_FALSE(p.texture.has_value());
  }

  // One part alone: no position offset, the caller's entry and tag.
  const auto& list = std::get<assets::MdlPolyList>(model->parts[0].payload);
  // The single-part function knows nothing of the part's position, so its first corner is the
  // stored (1, 2, 3). The texture matches the full conversion because the same entry and tag are
  // passed in.
  const auto part = mdl_part_psx_polys(list.polys, table[5], 0x65);
  ASSERT_EQ(part.size(), 4u);
  EXPECT_EQ(part[0].positions[0], (PsxPos{1, 2, 3}));
  EXPECT_EQ(part[0].texture, polys[0].texture);
}

// Banner corners run around the edge and must come out in strip order, so the last two change
// places. Texels and shades move with them: shade 130 comes before 120. Each shade becomes a grey
// with three equal channels.
TEST(DatQuadPolys, QuadsInStoredOrderWithShades) {
  assets::BannerQuad q;
  q.corners = {assets::DatPoint{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  q.uv = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
  q.shades = {100, 110, 120, 130};
  const auto polys = dat_quads_to_polys(std::vector{q, q}, 0x0115, 0x7FC0);
  ASSERT_EQ(polys.size(), 2u);
  const PsxPoly want{
      corners<PsxPos>({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}}),
      corners<PsxUv>({{1, 2}, {3, 4}, {7, 8}, {5, 6}}),
      corners<PsxRgb>({{100, 100, 100}, {110, 110, 110}, {130, 130, 130}, {120, 120, 120}}),
      PsxTexture{0x0115, 0x7FC0},
      false,
      false,
      0};
  EXPECT_EQ(polys[0], want);
  EXPECT_EQ(polys[1], want);
}

// The flag word decides everything about a face. The entry number sits above the low byte: 0x0503
// uses entry 5 and 0x0700 entry 7. Blend is bits 0x60, and a face is semi-transparent unless bit
// 0x08 is set or the blend is 3.
TEST(DatFacePolys, FlagWordsDecideTextureSemiCullAndBlend) {
  const auto bytes = testkit::dat_mesh_bytes(testkit::dat_face_model());
  const auto mesh = assets::dat_read_mesh_prims(bytes, 0);
  ASSERT_TRUE(mesh.has_value());
  std::array<DatTexEntry, 32> table{};
  table[0] = {1, 0x0010, 0x2000, 0};
  // With its first texel at (10, 130) this face would otherwise move eight palettes on, to 0x3008.
  // The mark keeps it at 0x3000.
  table[5] = {1, 0x0020, 0x3000, 1};  // a fixed palette
  table[7] = {0, 0x0030, 0x4000, 0};  // not present
  std::vector<PsxPoly> polys;
  for (const auto& g : mesh->groups) {
    DatFace face;
    face.flags = g.kind;
    // All four indices are read even for a triangle, so the fourth must also name a valid vertex.
    // The converter then leaves it out.
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& v = mesh->vertices[g.prims[0].index[k]];
      face.positions[k] = {v.x, v.y, v.z};
      face.uvs[k] = {g.prims[0].uv[k][0], g.prims[0].uv[k][1]};
      // The vertex's fourth value is its packed colour word, not a coordinate.
      face.colours[k] = v.w;
    }
    polys.push_back(dat_face_to_psx(face, table));
  }
  ASSERT_EQ(polys.size(), 6u);
  struct Case {
    const char* name;
    std::optional<PsxTexture> texture;
    bool semi, cull;
    std::uint8_t abr;
    std::size_t corners;
  };
  const Case cases[] = {
      {"0x0060: opaque, abr 3; uv (200, 70): CLUT + 7", PsxTexture{0x0070, 0x2007}, false, true, 3,
       4},
      {"0x0040: semi, abr 2", PsxTexture{0x0050, 0x2007}, true, true, 2, 4},
      {"0x0048: opaque", PsxTexture{0x0050, 0x2007}, false, true, 2, 4},
      {"0x0503: triangle, two-sided, fixed palette", PsxTexture{0x0020, 0x3000}, true, false, 0, 3},
      {"0x0010: untextured", std::nullopt, true, true, 0, 4},
      {"0x0700: entry not present", std::nullopt, true, true, 0, 4},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(polys[i].texture, c.texture);
    EXPECT_EQ(polys[i].semi, c.semi);
    EXPECT_EQ(polys[i].cull, c.cull);
    EXPECT_EQ(polys[i].abr, c.abr);
    EXPECT_EQ(polys[i].positions.size(), c.corners);
  }
  // Quad corners 0, 1, 3, 2; colours from the words with red in the high bits, times 8.
  EXPECT_EQ(polys[0].positions,
            corners<PsxPos>({{0, 0, 0}, {100, 0, 0}, {100, 100, 50}, {0, 100, 0}}));
  EXPECT_EQ(polys[0].uvs, corners<PsxUv>({{200, 70}, {255, 0}, {255, 255}, {0, 255}}));
  // Five-bit channels times 8 reach 248 at most: 31 x 8 = 248, and 16, 8 and 1 give (128, 64, 8).
  // This colour stands third because the last two corners change places.
  EXPECT_EQ(polys[0].colours,
            corners<PsxRgb>({{248, 0, 0}, {0, 248, 0}, {128, 64, 8}, {0, 0, 248}}));
  EXPECT_EQ(polys[3].uvs, corners<PsxUv>({{10, 130}, {20, 30}, {40, 50}}));
}

// Holds the stores and two settings, one with the default filter and one set to nearest.
class PageMeshTest : public ::testing::Test {
 protected:
  PageMeshTest() : textures(vramtex_create(testkit::vram_image())) {
    smooth = settings_default_map();
    nearest = settings_default_map();
    // The call returns an error when it fails, so an empty result means the setting was accepted.
    EXPECT_FALSE(settings_apply_pair(nearest, "texture_filter", "nearest").has_value());
  }
  PageAssets assets() { return {images, meshes, materials}; }

  VramTextures textures;
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
  Settings smooth, nearest;
};

// Groups come out sorted by key, not in order of first use. No texture sorts first, then palettes
// by unsigned value: 30, 480, 32768. A signed 16-bit comparison would put 32768 in front.
TEST_F(PageMeshTest, GroupsInKeyOrderLeavingSemiOut) {
  const PsxPos a{0, 0, 0}, b{128, 0, 0}, c{0, 128, 0};
  const std::vector<PsxPoly> list = {
      poly({a, b, c}, PsxTexture{21, 480}),
      poly({a, b, c}),
      poly({a, b, c}, PsxTexture{21, 30}),
      poly({a, b, c}, PsxTexture{21, 32768}),
      poly({a, b, c}, PsxTexture{21, 30}, true),  // semi: the effects pass draws it
      [&] {  // another untextured polygon, different in everything else
        PsxPoly p = poly({b, c, a});
        p.cull = true;
        p.abr = 2;
        p.uvs = corners<PsxUv>({{9, 9}});
        return p;
      }(),
  };
  auto groups = psxmesh_group_meshes(list);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].key, std::nullopt);
  EXPECT_EQ(groups[1].key, (PsxTexture{21, 30}));
  EXPECT_EQ(groups[2].key, (PsxTexture{21, 480}));
  EXPECT_EQ(groups[3].key, (PsxTexture{21, 32768}));
  EXPECT_EQ(groups[0].mesh.positions.size(), 6u);  // both untextured polygons
  EXPECT_EQ(groups[1].mesh.positions.size(), 3u);  // the semi one left out

  EXPECT_TRUE(psxmesh_group_meshes(std::vector<PsxPoly>{}).empty());
  // A list with nothing but semi-transparent polygons gives no group at all, rather than an empty
  // mesh.
  EXPECT_TRUE(psxmesh_group_meshes(std::vector{list[4], list[4]}).empty());
  PageMaterials none;
  EXPECT_TRUE(
      psxmesh_scene_page_meshes(std::vector{list[4]}, textures, assets(), none, smooth).empty());
  // No material is made either, as materials follow from the groups.
  EXPECT_TRUE(none.materials.empty());
}

// Positions are divided by 128 with y and z negated: (128, 256, -384) becomes (1, -2, 3). Texels
// are taken at their middle and divided by 256, so 255 gives 255.5 / 256 and stays inside the
// page.
TEST_F(PageMeshTest, VerticesInRendererConventions) {
  PsxPoly quad = poly({{128, 256, -384}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, PsxTexture{1, 2});
  quad.uvs = corners<PsxUv>({{0, 255}, {255, 0}});  // the last two corners have none
  quad.colours = corners<PsxRgb>({{128, 128, 128}, {255, 0, 64}, {128, 128, 128}});
  PsxPoly plain = poly({{0, 0, 0}, {-128, 0, 0}, {0, 0, 4096}});
  plain.colours = corners<PsxRgb>({{128, 128, 128}});
  // A triangle after a quad of the same key shows that its indices start at the vertices already
  // in the mesh, at 4. The untextured polygon in between goes to another mesh and does not shift
  // them.
  PsxPoly after = quad;
  after.positions = corners<PsxPos>({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  const auto groups = psxmesh_group_meshes(std::vector{quad, plain, after});
  ASSERT_EQ(groups.size(), 2u);
  const auto& m = groups[1].mesh;
  ASSERT_EQ(m.positions.size(), 7u);
  EXPECT_EQ(m.positions[0], glm::vec3(1, -2, 3));
  EXPECT_EQ(m.uvs[0], glm::vec2(0.5f / 256, 255.5f / 256));
  EXPECT_EQ(m.uvs[1], glm::vec2(255.5f / 256, 0.5f / 256));
  // A missing texel counts as (0, 0), whose middle is 0.5 / 256 = 1 / 512.
  EXPECT_EQ(m.uvs[2], glm::vec2(1.0f / 512, 1.0f / 512));
  EXPECT_EQ(m.colors[0], glm::vec4(1, 1, 1, 1));
  // Colours are made linear before scaling, with 128 as one: 128 / 255 is about 0.2158 in linear
  // light, and 1 / 0.2158 is 4.63. Dividing the raw bytes would give 1.99.
  EXPECT_NEAR(m.colors[1].r, 4.63f, 0.01f);
  EXPECT_EQ(m.colors[1].g, 0.0f);
  EXPECT_EQ(m.colors[3], glm::vec4(1, 1, 1, 1));  // no colour: 128
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 4, 5, 6}));
  EXPECT_TRUE(m.normals.empty());

  const auto& u = groups[0].mesh;
  ASSERT_EQ(u.colors.size(), 3u);
  // Untextured colours are made linear too but not divided by the value of 128, so 128 stays at
  // 0.2158.
  EXPECT_NEAR(u.colors[0].r, 0.2158f, 0.0001f);
  EXPECT_EQ(u.colors[0].a, 1.0f);
  EXPECT_EQ(u.positions[1], glm::vec3(-1, 0, 0));
  EXPECT_EQ(u.positions[2], glm::vec3(0, 0, -32));
}

// Two calls with the same PageMaterials reuse its materials, one for each key, while the meshes
// are new each time. Callers that want separate materials use `psxmesh_page_meshes`.
TEST_F(PageMeshTest, MaterialsSharedThroughPageMaterialsOnly) {
  const std::vector<PsxPoly> list = {poly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, PsxTexture{0x85, 7}),
                                     poly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})};
  // The second value is the depth bias given to the materials made through this set.
  PageMaterials shared{{}, 2.5f};
  const auto first = psxmesh_scene_page_meshes(list, textures, assets(), shared, smooth);
  const auto second = psxmesh_scene_page_meshes(list, textures, assets(), shared, smooth);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[1].material, second[1].material);
  EXPECT_FALSE(first[1].mesh == second[1].mesh);
  EXPECT_EQ(shared.materials.size(), 2u);
  EXPECT_EQ(materials.get(first[1].material)->depth_bias, 2.5f);

  const auto own1 = psxmesh_page_meshes(list, textures, assets(), smooth);
  const auto own2 = psxmesh_page_meshes(list, textures, assets(), smooth);
  // Without a shared set each call makes its own materials, with no depth bias. Changing one of
  // them does not affect meshes from another call.
  EXPECT_FALSE(own1[1].material == own2[1].material);
  EXPECT_EQ(materials.get(own1[1].material)->depth_bias, 0.0f);
  // The page image itself is shared by every material of the key.
  EXPECT_EQ(materials.get(own1[1].material)->base_color_texture,
            materials.get(first[1].material)->base_color_texture);
}

// The faithful view turns smoothing off even though its filter setting is still the default.
TEST_F(PageMeshTest, MaterialFollowsTheTextureFilter) {
  Settings faithful = settings_default_map();
  EXPECT_FALSE(settings_apply_pair(faithful, "faithful_view", "true").has_value());
  struct Case {
    const char* name;
    const Settings* settings;
    bool smooth;
  };
  const Case cases[] = {
      {"smooth", &smooth, true}, {"nearest", &nearest, false}, {"faithful view", &faithful, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PsxPoly> list = {poly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, PsxTexture{0x85, 7}),
                                       poly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})};
    const auto built = psxmesh_page_meshes(list, textures, assets(), *c.settings);
    ASSERT_EQ(built.size(), 2u);
    // The group without a texture sorts first, so index 0 is untextured and index 1 textured.
    const auto* untextured = materials.get(built[0].material);
    const auto* textured = materials.get(built[1].material);
    ASSERT_NE(textured, nullptr);
    EXPECT_EQ(untextured->alpha_mode.kind, engine::render::AlphaModeKind::Opaque);
    EXPECT_FALSE(untextured->base_color_texture.has_value());
    // Smooth filtering leaves soft texel edges, which coverage can represent. Nearest filtering
    // uses a hard cut at 0.5 instead.
    EXPECT_EQ(textured->alpha_mode.kind, c.smooth ? engine::render::AlphaModeKind::AlphaToCoverage
                                                  : engine::render::AlphaModeKind::Mask);
    if (!c.smooth) {
      EXPECT_EQ(textured->alpha_mode.cutoff, 0.5f);
    }
    ASSERT_TRUE(textured->base_color_texture.has_value());
    // Asking for the page again returns the same handle for the same page, palette and filter, so
    // the comparison also shows which filter was used.
    EXPECT_EQ(*textured->base_color_texture,
              vramtex_page_image(textures, images, 0x85, 7, c.smooth));
    // Lighting stays off because the vertex colours already carry the shading, and the base colour
    // is white so that it does not change them.
    for (const auto* m : {untextured, textured}) {
      EXPECT_TRUE(m->unlit);
      EXPECT_TRUE(m->double_sided);
      EXPECT_TRUE(m->fog_enabled);
      EXPECT_EQ(m->base_color, glm::vec4(1, 1, 1, 1));
      EXPECT_FALSE(m->extension.has_value());
    }
    EXPECT_NE(meshes.get(built[1].mesh), nullptr);
  }
}

}  // namespace
}  // namespace psxmesh_test
}  // namespace gw::game
