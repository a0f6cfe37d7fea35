// Projection matrices (reverse-Z), render-layer sets and sRGB conversions.
#include "engine/render/frame.hpp"

#include <gtest/gtest.h>

namespace gw::engine::render {
namespace {

// Divides by w as the GPU does after the vertex stage. For a perspective matrix w grows with
// distance; for an orthographic one it stays 1.
glm::vec3 ndc(const glm::mat4& m, glm::vec3 p) {
  const glm::vec4 c = m * glm::vec4(p, 1);
  return glm::vec3(c) / c.w;
}

TEST(Projection, PerspectiveIsReverseZWithInfiniteFar) {
  const glm::mat4 m = projection_matrix(Perspective{1.5707964f, 0.5f}, 200, 100);
  // With the near plane at 0.5, depth is 0.5 / distance: 1 at the near plane, 0.5 at distance 1
  // and 0.0000005 at a million units, which approaches 0 without reaching it.
  EXPECT_FLOAT_EQ(ndc(m, {0, 0, -0.5f}).z, 1.0f);
  EXPECT_FLOAT_EQ(ndc(m, {0, 0, -1.0f}).z, 0.5f);
  EXPECT_GT(ndc(m, {0, 0, -1e6f}).z, 0.0f);
  EXPECT_LT(ndc(m, {0, 0, -1e6f}).z, 1e-6f);
  // 90 degrees vertically: at distance 2 the view is 4 high and (aspect 2) 8 wide; +y is up.
  EXPECT_NEAR(ndc(m, {0, 2, -2}).y, 1.0f, 1e-6);
  EXPECT_NEAR(ndc(m, {4, 0, -2}).x, 1.0f, 1e-6);
}

TEST(Projection, OrthographicAreasOriginsAndDepth) {
  struct Case {
    const char* name;
    Orthographic ortho;
    glm::vec3 point;
    glm::vec3 expected;
  };
  // The target is 200x100. Scale 1 about the centre shows x -100..100 and y -50..50, so (50, -25)
  // lands at (0.5, -0.5), and the far plane gives depth 0. Scale 0.5 from the corner shows 100x50
  // units, so (100, 50) is the top right, and the near plane gives 1. The fixed 10x4 area ignores
  // the target's size; 15 is midway between 10 and 20, hence 0.5.
  const Case cases[] = {
      {"pixel scale, centred",
       Orthographic{PixelScale{1}, {0.5f, 0.5f}, 0, 100},
       {50, -25, -100},
       {0.5f, -0.5f, 0}},
      {"pixel scale, bottom-left origin",
       Orthographic{PixelScale{0.5f}, {0, 0}, 0, 100},
       {100, 50, 0},
       {1, 1, 1}},
      {"fixed area",
       Orthographic{FixedArea{10, 4}, {0.5f, 0.5f}, 10, 20},
       {-5, 2, -15},
       {-1, 1, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const glm::vec3 got = ndc(projection_matrix(c.ortho, 200, 100), c.point);
    EXPECT_NEAR(got.x, c.expected.x, 1e-6);
    EXPECT_NEAR(got.y, c.expected.y, 1e-6);
    EXPECT_NEAR(got.z, c.expected.z, 1e-6);
  }
}

TEST(RenderLayers, DefaultIsLayerZeroAndNoneMeetsNothing) {
  struct Case {
    const char* name;
    RenderLayers a, b;
    bool meet;
  };
  const RenderLayers mixed = RenderLayers::layer(0).with(3).with(63);
  const Case cases[] = {
      {"default meets layer 0", RenderLayers{}, RenderLayers::layer(0), true},
      {"default meets default", RenderLayers{}, RenderLayers{}, true},
      {"none meets default", RenderLayers::none(), RenderLayers{}, false},
      {"none meets none", RenderLayers::none(), RenderLayers::none(), false},
      {"none meets mixed", RenderLayers::none(), mixed, false},
      {"layer 0 meets mixed", RenderLayers::layer(0), mixed, true},
      {"layer 63 meets mixed", RenderLayers::layer(63), mixed, true},
      {"layer 4 meets mixed", RenderLayers::layer(4), mixed, false},
      {"mixed without its layers", mixed.without(0).without(3).without(63), mixed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked both ways round, since it must not matter whether the camera's or the item's set is
    // asked.
    EXPECT_EQ(c.a.intersects(c.b), c.meet);
    EXPECT_EQ(c.b.intersects(c.a), c.meet);
  }
}

TEST(Srgb, EveryByteSurvivesTheRoundTrip) {
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(linear_to_srgb(srgb_to_linear(static_cast<std::uint8_t>(v))), v);
  }
  // Linear 0.5 encodes to about 0.7354, and 0.7354 x 255 = 187.5 rounds to 188, a byte many of the
  // pixel tests rely on.
  EXPECT_EQ(linear_to_srgb(0.5f), 188);
  // Values above 1 clamp to 255 and do not wrap.
  EXPECT_EQ(linear_to_srgb(2.0f), 255);
  // Alpha is not sRGB encoded: 51 / 255 = 0.2 directly.
  EXPECT_EQ(color_from_srgb8(0, 0, 0, 51).a, 0.2f);
}

}  // namespace
}  // namespace gw::engine::render
