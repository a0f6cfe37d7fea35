// The kart tint material drawn offscreen on the software driver: factors multiply the unlit
// colour in gamma-encoded space and saturate there, and the derived material keeps its base's
// texture, alpha mode, culling and depth bias.
#include <gtest/gtest.h>

#include "engine/render/renderer.hpp"
#include "fx/vramtex.hpp"
#include "scene/matcache.hpp"
#include "scene/tests/gpu/headless_suite.hpp"

namespace gw::game {
namespace kart_tint_gpu {
namespace {

namespace render = engine::render;

constexpr std::uint32_t SIDE = 16;
using Rgba = std::array<std::uint8_t, 4>;

class KartTintGpu : public test::HeadlessSuite<KartTintGpu, SIDE> {
 protected:
  static void TearDownTestSuite() {
    HeadlessSuite::TearDownTestSuite();
    meshes_ = MeshStore{};
    images_ = ImageStore{};
    materials_ = MaterialStore{};
  }

  // A quad over lo..hi in pixel units (x right, y up from the bottom left).
  static MeshHandle quad(glm::vec2 lo, glm::vec2 hi, bool back_facing = false) {
    render::Mesh m;
    m.positions = {{lo.x, lo.y, -10}, {hi.x, lo.y, -10}, {hi.x, hi.y, -10}, {lo.x, hi.y, -10}};
    m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    m.indices = {0, 1, 2, 0, 2, 3};
    if (back_facing) m.indices = {0, 2, 1, 0, 3, 2};
    return meshes_.add(std::move(m));
  }

  static render::Material unlit(glm::vec4 colour) {
    render::Material m;
    m.unlit = true;
    m.base_color = colour;
    return m;
  }

  static MaterialHandle tinted(const render::Material& base, glm::vec3 factors) {
    const MaterialHandle h = matcache_kart_tint_material(materials_, materials_.add(base));
    materials_.get_mut(h)->extension->uniform = glm::vec4(factors, 1.0f);
    return h;
  }

  struct Item {
    MeshHandle mesh;
    MaterialHandle material;
  };

  static std::vector<std::uint8_t> draw(const std::vector<Item>& items) {
    render::Frame frame;
    render::Camera camera;
    camera.clear_color = glm::vec4(0, 0, 1, 1);
    camera.projection = render::Orthographic{render::PixelScale{1}, {0, 0}, 0, 100};
    frame.cameras.push_back(camera);
    for (const Item& i : items) frame.items.push_back({i.mesh, i.material, glm::mat4(1), {}});
    renderer_->render(frame, {meshes_, images_, materials_}, target_);
    return renderer_->read_pixels(target_);
  }

  static Rgba at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * SIDE + x) * 4;
    return {px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)};
  }

  static inline MeshStore meshes_;
  static inline ImageStore images_;
  static inline MaterialStore materials_;
};

TEST_F(KartTintGpu, FactorsInGammaSpace) {
  // A colour whose sRGB encoding is 0.8 (204 as a byte) in red and green, 0.2 in blue.
  const float lin8 = static_cast<float>(srgb_decode(0.8)),
              lin2 = static_cast<float>(srgb_decode(0.2));
  const render::Material base = unlit({lin8, lin8, lin2, 1});
  const MeshHandle square = quad({0, 0}, {SIDE, SIDE});
  const Rgba plain = at(draw({{square, materials_.add(base)}}), 8, 8);
  EXPECT_EQ(plain, (Rgba{204, 204, 51, 255}));
  struct Case {
    const char* name;
    glm::vec3 factors;
    Rgba want;
  };
  const Case cases[] = {
      {"factors 1 leave the bytes", {1, 1, 1}, plain},
      {"0.8 x 1.5 saturates at 1, not 1.2; 0.2 x 1.5 = 0.3",
       {1.5f, 1.5f, 1.5f},
       {255, 255, 77, 255}},
      {"0 gives black", {0, 0, 0}, {0, 0, 0, 255}},
      {"per channel, 0.8 x 0.5 = 0.4", {0.5f, 1, 0}, {102, 204, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(at(draw({{square, tinted(base, c.factors)}}), 8, 8), c.want);
  }
}

TEST_F(KartTintGpu, KeepsTextureAlphaModeCullingAndDepthBias) {
  // Texture and mask: the left texel is drawn (and tinted), the right one is cut out.
  render::Image tex{2,
                    1,
                    render::ImageFormat::Rgba8Srgb,
                    render::Filter::Nearest,
                    {{204, 204, 204, 255, 255, 255, 255, 0}}};
  render::Material textured = unlit({1, 1, 1, 1});
  textured.base_color_texture = images_.add(std::move(tex));
  textured.alpha_mode = {render::AlphaModeKind::Mask, 0.5f};
  textured.double_sided = false;
  textured.depth_bias = 64;
  const MaterialHandle t = tinted(textured, {0.5f, 1, 1});
  const render::Material* copy = materials_.get(t);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->base_color_texture, textured.base_color_texture);
  EXPECT_EQ(copy->alpha_mode.kind, render::AlphaModeKind::Mask);
  EXPECT_FALSE(copy->double_sided);
  EXPECT_EQ(copy->depth_bias, 64.0f);

  const auto px = draw({{quad({0, 0}, {SIDE, 8}), t},
                        {quad({0, 8}, {SIDE, SIDE}, true), t},
                        // Drawn after at the same depth: only the bias keeps the tinted quad.
                        {quad({0, 0}, {SIDE, 8}), materials_.add(unlit({0, 1, 0, 1}))}});
  // y points up: the lower rows of the image hold y 0..8.
  EXPECT_EQ(at(px, 4, 12), (Rgba{102, 204, 204, 255}));
  EXPECT_EQ(at(px, 12, 12), (Rgba{0, 255, 0, 255}));  // cut out: the later quad shows
  EXPECT_EQ(at(px, 4, 4), (Rgba{0, 0, 255, 255}));    // back face culled

  // Two calls with one base give two materials.
  const MaterialHandle base = materials_.add(textured);
  EXPECT_NE(matcache_kart_tint_material(materials_, base),
            matcache_kart_tint_material(materials_, base));
}

}  // namespace
}  // namespace kart_tint_gpu
}  // namespace gw::game
