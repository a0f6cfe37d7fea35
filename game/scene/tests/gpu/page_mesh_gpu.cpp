// Page meshes drawn offscreen on the software driver: a nearest page shows its texels unchanged,
// and a smooth page's cut-out edges keep their colour. Named without the _test.cpp ending so the
// unit-test glob of game/ leaves it to its own GPU program.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/render/renderer.hpp"
#include "scene/animtex.hpp"
#include "scene/psxmesh.hpp"
#include "scene/tests/gpu/headless_suite.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace page_mesh_gpu {
namespace {

namespace render = engine::render;

constexpr std::uint32_t SIDE = 256;
constexpr float GAME_UNITS_PER_PIXEL = 5;

struct Stores {
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
};

class PageMeshGpu : public test::HeadlessSuite<PageMeshGpu, SIDE> {
 protected:
  static void TearDownTestSuite() {
    HeadlessSuite::TearDownTestSuite();
    stores_ = Stores{};
  }

  // A quad over the whole target (pixels = game units / 5, y down like the game) with the page's
  // texel coordinates from `lo` to `hi` and the neutral colour 128.
  static PsxPoly page_quad(std::int32_t inset, std::uint8_t lo, std::uint8_t hi,
                           std::uint16_t tpage) {
    const std::int32_t a = inset,
                       b = static_cast<std::int32_t>(SIDE * GAME_UNITS_PER_PIXEL) - inset;
    PsxPoly p;
    for (const PsxPos& c : {PsxPos{a, a, 0}, PsxPos{b, a, 0}, PsxPos{a, b, 0}, PsxPos{b, b, 0}})
      p.positions.push_back(c);
    for (const PsxUv& uv : {PsxUv{lo, lo}, PsxUv{hi, lo}, PsxUv{lo, hi}, PsxUv{hi, hi}})
      p.uvs.push_back(uv);
    for (int k = 0; k < 4; ++k) p.colours.push_back(PSX_NEUTRAL);
    p.texture = PsxTexture{tpage, 0};
    return p;
  }

  // Draws the polygons' page meshes; returns the target's pixels, rows from the top.
  std::vector<std::uint8_t> draw(const std::vector<PsxPoly>& polys, VramTextures& textures,
                                 const Settings& settings) {
    const auto built = psxmesh_page_meshes(
        polys, textures, {stores_.images, stores_.meshes, stores_.materials}, settings);
    render::Frame frame;
    render::Camera camera;
    camera.clear_color = glm::vec4(0, 0, 1, 1);
    camera.projection = render::Orthographic{render::PixelScale{1}, {0, 0}, 0, 100};
    frame.cameras.push_back(camera);
    // Renderer units (128 game units, y up) to pixels from the bottom-left corner.
    const float k = 128.0f / GAME_UNITS_PER_PIXEL;
    const glm::mat4 to_pixels = glm::scale(glm::translate(glm::mat4(1), {0, SIDE, -10}), {k, k, 1});
    for (const PageMesh& m : built) frame.items.push_back({m.mesh, m.material, to_pixels, {}});
    renderer_->render(frame, {stores_.meshes, stores_.images, stores_.materials}, target_);
    return renderer_->read_pixels(target_);
  }

  // A 15-bit page filled with one colour.
  static VramTextures solid_page(std::uint16_t page) {
    testkit::VramImage vram = testkit::vram_image();
    for (std::uint32_t v = 0; v < 256; ++v)
      for (std::uint32_t u = 0; u < 256; ++u)
        testkit::vram_put_texel(vram, page, u, v, testkit::rgb15(4, 8, 12));
    return vramtex_create(vram);
  }

  static Settings nearest_settings() {
    Settings nearest = settings_default_map();
    EXPECT_FALSE(settings_apply_pair(nearest, "texture_filter", "nearest").has_value());
    return nearest;
  }

  static std::array<std::uint8_t, 4> at(const std::vector<std::uint8_t>& px, std::uint32_t x,
                                        std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * SIDE + x) * 4;
    return {px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)};
  }

  // One store set for the renderer's whole life, as in the game: the renderer knows assets by
  // their slots.
  static inline Stores stores_;
};

TEST_F(PageMeshGpu, NearestPageShowsItsTexelsByteForByte) {
  testkit::VramImage vram = testkit::vram_image();
  const std::uint16_t page = testkit::tpage_word(0, 0, 2);
  for (std::uint32_t v = 0; v < 256; ++v)
    for (std::uint32_t u = 0; u < 256; ++u)
      testkit::vram_put_texel(vram, page, u, v,
                              (u % 37 == 5 && v % 11 == 3)
                                  ? 0
                                  : testkit::rgb15(u >> 3, v >> 3, (u * 7 + v) & 31, u % 3 == 0));
  VramTextures textures = vramtex_create(vram);
  Settings nearest = settings_default_map();
  ASSERT_FALSE(settings_apply_pair(nearest, "texture_filter", "nearest").has_value());
  // Corners 0.4 pixels inside the target's edges: every pixel centre samples inside its texel.
  const auto px = draw({page_quad(2, 0, 255, page)}, textures, nearest);
  ASSERT_EQ(px.size(), std::size_t{SIDE} * SIDE * 4);
  std::size_t mismatches = 0;
  for (std::uint32_t y = 0; y < SIDE; ++y) {
    for (std::uint32_t x = 0; x < SIDE; ++x) {
      const auto texel = vramtex_rgba(vram_texel(textures.vram, page, 0, x, y));
      const std::array<std::uint8_t, 4> want =
          texel[3] == 0 ? std::array<std::uint8_t, 4>{0, 0, 255, 255}
                        : std::array<std::uint8_t, 4>{texel[0], texel[1], texel[2], 255};
      if (at(px, x, y) != want && mismatches++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(at(px, x, y)[0]) << " "
                      << int(at(px, x, y)[1]) << " " << int(at(px, x, y)[2]) << ", want "
                      << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(PageMeshGpu, RefreshedTexelsShowInTheNextFrame) {
  const std::uint16_t page = testkit::tpage_word(8, 0, 2);
  VramTextures textures = solid_page(page);
  const Settings nearest = nearest_settings();
  const std::vector<PsxPoly> polys = {page_quad(2, 0, 255, page)};
  const auto before = draw(polys, textures, nearest);
  const std::vector<std::uint16_t> red(4 * 3, testkit::rgb15(31, 0, 0));
  vramtex_update_pages(textures, stores_.images, 8 * 64 + 100, 50, 4, 3, red);
  const auto after = draw(polys, textures, nearest);
  for (std::uint32_t y = 48; y < 55; ++y) {
    for (std::uint32_t x = 98; x < 106; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const bool written = x >= 100 && x < 104 && y >= 50 && y < 53;
      EXPECT_EQ(at(after, x, y),
                written ? (std::array<std::uint8_t, 4>{255, 0, 0, 255}) : at(before, x, y));
    }
  }
}

TEST_F(PageMeshGpu, SmoothCutOutEdgeHasNoDarkFringe) {
  testkit::VramImage vram = testkit::vram_image();
  const std::uint16_t page = testkit::tpage_word(4, 0, 2);
  const std::uint16_t colour = testkit::rgb15(25, 12, 6);
  for (std::uint32_t v = 0; v < 256; ++v)
    for (std::uint32_t u = 64; u < 192; ++u) testkit::vram_put_texel(vram, page, u, v, colour);
  VramTextures textures = vramtex_create(vram);
  const Settings smooth = settings_default_map();
  // Texels 40 to 88 over the target: the cut-out edge at texel 64 runs down the middle, magnified
  // about five times, so bilinear filtering blends across it.
  const auto px = draw({page_quad(0, 40, 88, page)}, textures, smooth);
  const auto want = vramtex_rgba(colour);
  std::array<double, 3> sum{};
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < SIDE; ++y) {
    std::uint32_t x = 0;
    while (x < SIDE && at(px, x, y) == (std::array<std::uint8_t, 4>{0, 0, 255, 255})) ++x;
    ASSERT_GT(x, 64u);  // the transparent half is not drawn
    ASSERT_LT(x, 192u);
    for (std::uint32_t i = x; i < x + 4; ++i, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += at(px, i, y)[c];
  }
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(sum[c] / static_cast<double>(n), want[c], 2.0);
  }
}

TEST_F(PageMeshGpu, AnimationStripFrameChangeShowsOnTheMesh) {
  const std::uint16_t page = testkit::tpage_word(12, 0, 2);
  VramTextures textures = solid_page(page);
  const Settings nearest = nearest_settings();
  // A kind-12 strip of 8 x 8 halfwords at texel (40, 60) of the page: frame f (T >> 3 & 7) is
  // one colour each.
  AnimTexTables tables;
  AnimStrip strip;
  strip.x = 12 * 64 + 40;
  strip.y = 60;
  strip.w = 8;
  strip.h = 8;
  strip.kind = 12;
  for (std::uint16_t f = 0; f < 8; ++f)
    strip.frames.push_back(std::vector<std::uint16_t>(64, testkit::rgb15(31, f * 4, 0)));
  tables.strips.push_back(strip);
  const std::vector<PsxPoly> polys = {page_quad(2, 0, 255, page)};
  const auto show = [&](std::uint32_t t) {
    if (animtex_due(tables, t, std::nullopt))
      animtex_apply(tables, t, std::nullopt, textures, stores_.images, nullptr);
    return draw(polys, textures, nearest);
  };
  const auto first = show(0);
  EXPECT_EQ(at(first, 44, 64), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  const auto same = show(7);  // still frame 0: nothing written
  EXPECT_EQ(same, first);
  const auto moved = show(8);  // frame 1
  EXPECT_EQ(at(moved, 44, 64), (std::array<std::uint8_t, 4>{255, 32, 0, 255}));
  EXPECT_EQ(at(moved, 30, 30), at(first, 30, 30));
}

}  // namespace
}  // namespace page_mesh_gpu
}  // namespace gw::game
