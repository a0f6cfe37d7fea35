// Offscreen rendering on the software driver, checked pixel by pixel.
#include "engine/render/renderer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <ostream>
#include <sstream>

#include "heap_bytes.hpp"
#include "render_test_shaders.hpp"

namespace gw::engine::render {
namespace {

// The shared target's size. Under pixel_camera a world unit is a pixel, so column x covers world
// x..x+1 and row y covers world 15-y..16-y: a quad over y 0..4 fills rows 12..15.
constexpr std::uint32_t W = 16, H = 16;

// The four bytes of a pixel in memory order. For a Bgra8Srgb target the member r therefore holds
// blue.
struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
// Lets a failed comparison print the channels. The casts are needed because a uint8_t would be
// streamed as a character.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << '(' << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ')';
}

// Equal within one step per channel: the driver's sRGB encoding may round a half step down.
::testing::AssertionResult Near(const Rgba& got, const Rgba& want) {
  const auto d = [](int a, int b) { return a > b ? a - b : b - a; };
  // Alpha gets no tolerance: it is not sRGB encoded, and the tests expect exact values for it.
  if (d(got.r, want.r) <= 1 && d(got.g, want.g) <= 1 && d(got.b, want.b) <= 1 && got.a == want.a)
    return ::testing::AssertionSuccess();
  std::ostringstream os;
  os << got << " is not within 1 of " << want;
  return ::testing::AssertionFailure() << os.str();
}

// Pixel (x, y) with y counted from the top row.
Rgba at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y,
        std::uint32_t width = W) {
  // Four bytes a pixel with no padding between rows. The checked at() below throws when the buffer
  // is empty or short, where plain indexing would read past its end.
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)};
}

// A rectangle facing +Z, counter-clockwise seen from the front (y up); uv (0,0) at its top-left.
Mesh quad(glm::vec2 lo, glm::vec2 hi, float z, glm::vec4 color = glm::vec4(1)) {
  Mesh m;
  m.positions = {{lo.x, lo.y, z}, {hi.x, lo.y, z}, {hi.x, hi.y, z}, {lo.x, hi.y, z}};
  m.normals.assign(4, glm::vec3(0, 0, 1));
  // Texture rows run from the top down while world y runs up, so the two bottom corners get v = 1.
  m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m.colors.assign(4, color);
  // Both triangles run the same way round and share the diagonal from corner 0 to corner 2.
  // Reversing either would make it a back face, which is culled by default.
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// World units are pixels: x right from the left edge, y up from the bottom edge.
Camera pixel_camera(glm::vec4 clear = glm::vec4(0, 0, 0, 1)) {
  Camera c;
  c.clear_color = clear;
  // Origin (0, 0) puts the bottom-left corner at the camera's position. Near 0 and far 100 turn a
  // quad at z = -50 into a stored depth of 0.5.
  c.projection = Orthographic{PixelScale{1}, {0, 0}, 0, 100};
  return c;
}

Material unlit(glm::vec4 color, AlphaModeKind alpha = AlphaModeKind::Opaque) {
  Material m;
  m.base_color = color;
  // Without lighting, the expected bytes follow from the base colour, vertex colour and texel
  // alone.
  m.unlit = true;
  m.alpha_mode.kind = alpha;
  return m;
}

// A tool's own stores, as the renderer's view of them.
struct OwnedStores {
  Assets<Mesh> meshes;
  Assets<Image> images;
  Assets<Material> materials;
  operator AssetStores() const { return {meshes, images, materials}; }
};

// The suite shares one renderer, one target and one set of stores, so a test that switches a pass
// off or changes the frames in flight must put that back before it ends, or later tests draw under
// its settings.
class RendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto r = Renderer::create_headless();
    ASSERT_TRUE(r.has_value()) << r.error();
    renderer_ = std::move(*r);
    target_ = renderer_->create_offscreen(W, H);
  }
  static void TearDownTestSuite() {
    // The renderer goes first, so the stores it drew from are emptied only once nothing can render
    // from them.
    renderer_.reset();
    assets_ = OwnedStores{};
  }

  // Each call adds a mesh and a material of its own, so a test can change them through the item's
  // handles without touching another item. Later edits to the caller's Material object do not
  // reach the store, so a texture has to be set before this call.
  DrawItem item(const Mesh& mesh, const Material& material, RenderLayers layers = {}) {
    return DrawItem{assets_.meshes.add(mesh), assets_.materials.add(material), glm::mat4(1.0f),
                    layers};
  }
  std::vector<std::uint8_t> draw(const Frame& frame, TargetId target = target_) {
    renderer_->render(frame, assets_, target);
    // Reading the pixels waits for the GPU, so whatever a hook copied during this frame is also
    // complete when draw returns.
    return renderer_->read_pixels(target);
  }

  static inline std::unique_ptr<Renderer> renderer_;
  static inline TargetId target_;
  // One store set for the renderer's whole life, as in the game.
  static inline OwnedStores assets_;
};

TEST_F(RendererTest, ClearWritesExactSrgbBytesWithAlphaOne) {
  struct Case {
    const char* name;
    PixelFormat format;
    Rgba expected;
  };
  const Case cases[] = {{"rgba", PixelFormat::Rgba8Srgb, {0x12, 0x9a, 0xfe, 255}},
                        {"bgra", PixelFormat::Bgra8Srgb, {0xfe, 0x9a, 0x12, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A size other than the shared target's, with uneven sides, shows that rows come back tightly
    // packed: 5 x 4 = 20 bytes each, 60 in all.
    const TargetId t = renderer_->create_offscreen(5, 3, c.format);
    Frame frame;
    // The colour goes from sRGB bytes to linear and back through the target's encoding without
    // loss. Its alpha of 7 must not show: the target reads 255.
    frame.cameras.push_back(pixel_camera(color_from_srgb8(0x12, 0x9a, 0xfe, 7)));
    const auto px = draw(frame, t);
    ASSERT_EQ(px.size(), 5u * 3 * 4);
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(at(px, x, y, 5), c.expected);
    renderer_->destroy_target(t);
  }
}

TEST_F(RendererTest, UnlitColourIsBaseTimesVertexColourTimesTexel) {
  // Linear 0.25 x 2 (vertex colours above 1 allowed) = 0.5 -> sRGB 188.
  Image tex{1, 1, ImageFormat::Rgba8Unorm, Filter::Nearest, {{255, 128, 255, 255}}};
  Material m = unlit({0.25f, 0.25f, 1, 1});
  m.base_color_texture = assets_.images.add(tex);
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  frame.items.push_back(item(quad({0, 0}, {8, 16}, -10, {2, 0, 0.5f, 1}), m));
  const auto px = draw(frame);
  // Red is 0.25 x 2 x 1 = 0.5, green is 0 because the vertex colour has none, and blue is 1 x 0.5
  // x 1 = 0.5. Column 12 below lies outside the quad and keeps the clear colour.
  EXPECT_TRUE(Near(at(px, 3, 5), (Rgba{188, 0, linear_to_srgb(0.5f), 255})));
  EXPECT_EQ(at(px, 12, 5), (Rgba{0, 0, 0, 255}));
}

TEST_F(RendererTest, TriangleWithVertexColours) {
  Mesh tri;
  tri.positions = {{0, 0, -1}, {16, 0, -1}, {0, 16, -1}};
  tri.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  tri.indices = {0, 1, 2};
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  frame.items.push_back(item(tri, unlit(glm::vec4(1))));
  const auto px = draw(frame);
  // The samples sit just inside the three corners. Pixel (14, 15), for example, has its centre at
  // world (14.5, 0.5), whose sum of 15 is still under the hypotenuse at 16.
  const Rgba near_red = at(px, 0, 15), near_green = at(px, 14, 15), near_blue = at(px, 0, 1);
  EXPECT_GT(near_red.r, 200);
  EXPECT_GT(near_green.g, 200);
  EXPECT_GT(near_blue.b, 200);
  EXPECT_EQ(at(px, 15, 0), (Rgba{0, 0, 0, 255}));  // outside the triangle
  // Interpolated in linear space: the centre of the hypotenuse is half green, half blue.
  const Rgba mid = at(px, 7, 8);
  // The centre of pixel (7, 8) is world (7.5, 7.5), so green and blue each weigh 7.5 / 16 = 0.47
  // and red 1 / 16. Linear 0.47 encodes to 182, which the tolerance of 6 just admits.
  EXPECT_NEAR(mid.g, 188, 6);
  EXPECT_NEAR(mid.b, 188, 6);
}

TEST_F(RendererTest, NearerSurfaceWinsUnderReverseZWhateverTheOrder) {
  Camera cam;
  cam.projection = Perspective{1.5707964f, 0.1f};
  const Mesh near_red = quad({-1, -1}, {1, 1}, -2);
  const Mesh far_green = quad({-10, -10}, {10, 0}, -5);  // covers the lower half of the view
  // Both submission orders must give the same image, so the depth test has to decide and not the
  // order of drawing.
  for (bool near_first : {true, false}) {
    SCOPED_TRACE(near_first);
    Frame frame;
    frame.cameras.push_back(cam);
    DrawItem a = item(near_red, unlit({1, 0, 0, 1})), b = item(far_green, unlit({0, 1, 0, 1}));
    frame.items = near_first ? std::vector{a, b} : std::vector{b, a};
    const auto px = draw(frame);
    // At distance 2 the view is 4 units high, so the red quad fills rows 4..11; the green one
    // fills rows 8..15. Row 9 has both and red is nearer, row 15 has green alone, and row 1 has
    // neither.
    EXPECT_EQ(at(px, 8, 9), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(px, 8, 15), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(at(px, 8, 1), (Rgba{0, 0, 0, 255}));
  }
}

TEST_F(RendererTest, PositiveDepthBiasDrawsNearer) {
  for (float bias : {0.0f, 64.0f}) {
    SCOPED_TRACE(bias);
    Material biased = unlit({1, 0, 0, 1});
    // Under reverse-Z nearer means a larger depth. The biased quad is submitted first, so it can
    // stay visible only if the bias lifted its depth above that of the blue quad at the same z.
    biased.depth_bias = bias;
    Frame frame;
    frame.cameras.push_back(pixel_camera());
    frame.items.push_back(item(quad({0, 0}, {16, 16}, -50), biased));
    frame.items.push_back(item(quad({0, 0}, {16, 16}, -50), unlit({0, 0, 1, 1})));
    const auto px = draw(frame);
    // Equal depths pass greater-or-equal, so without bias the later draw wins.
    EXPECT_EQ(at(px, 8, 8), bias > 0 ? (Rgba{255, 0, 0, 255}) : (Rgba{0, 0, 255, 255}));
  }
}

TEST_F(RendererTest, BackFacesAreCulledUnlessDoubleSided) {
  Mesh front = quad({0, 0}, {8, 16}, -10);
  Mesh back = quad({8, 0}, {16, 16}, -10);
  // Swapping two corners of each triangle reverses its winding: 0, 1, 2 becomes 0, 2, 1 and 0, 2,
  // 3 becomes 0, 3, 2. The shape stays the same but now shows its back to the camera.
  std::swap(back.indices[1], back.indices[2]);
  std::swap(back.indices[4], back.indices[5]);
  for (bool double_sided : {false, true}) {
    SCOPED_TRACE(double_sided);
    Material m = unlit({1, 1, 1, 1});
    m.double_sided = double_sided;
    Frame frame;
    frame.cameras.push_back(pixel_camera());
    frame.items = {item(front, m), item(back, m)};
    const auto px = draw(frame);
    EXPECT_EQ(at(px, 4, 8), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(px, 12, 8), double_sided ? (Rgba{255, 255, 255, 255}) : (Rgba{0, 0, 0, 255}));
  }
}

TEST_F(RendererTest, MaskDiscardsBelowTheCutOffAndWritesAlphaOne) {
  // Left texel alpha 0.2, right texel alpha 0.8, sampled nearest across the quad.
  Image tex{
      2, 1, ImageFormat::Rgba8Unorm, Filter::Nearest, {{255, 255, 255, 51, 255, 255, 255, 204}}};
  // The camera asks for no multisampling, and alpha to coverage must then give the same picture as
  // a mask: with the cutoff at 0.5 the left half (0.2) vanishes and the right half (0.8) is drawn
  // in full, with alpha written as 1.
  for (AlphaModeKind kind : {AlphaModeKind::Mask, AlphaModeKind::AlphaToCoverage}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Material m = unlit({0, 1, 0, 1}, kind);
    m.alpha_mode.cutoff = 0.5f;
    m.base_color_texture = assets_.images.add(tex);
    Frame frame;
    frame.cameras.push_back(pixel_camera({0, 0, 1, 1}));
    frame.items.push_back(item(quad({0, 0}, {16, 16}, -10), m));
    const auto px = draw(frame);
    EXPECT_EQ(at(px, 3, 8), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(at(px, 12, 8), (Rgba{0, 255, 0, 255}));
  }
}

TEST_F(RendererTest, AlphaToCoverageWithMsaaCoversPartlyAndKeepsAlphaOne) {
  // Texel alphas 0, 0.5, 1, 1 across the quad.
  Image tex{4,
            1,
            ImageFormat::Rgba8Unorm,
            Filter::Nearest,
            {{255, 255, 255, 0, 255, 255, 255, 128, 255, 255, 255, 255, 255, 255, 255, 255}}};
  Material m = unlit({0, 1, 0, 1}, AlphaModeKind::AlphaToCoverage);
  m.base_color_texture = assets_.images.add(tex);
  Camera cam = pixel_camera({0, 0, 1, 1});
  cam.msaa_samples = 4;
  Frame frame;
  frame.cameras.push_back(cam);
  frame.items.push_back(item(quad({0, 0}, {16, 16}, -10), m));
  const auto px = draw(frame);
  // Each texel spans 4 columns, so column 1 has alpha 0, column 6 has 128 / 255 and column 13 has
  // 1.
  EXPECT_EQ(at(px, 1, 8), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 13, 8), (Rgba{0, 255, 0, 255}));
  // Half alpha covers some of the 4 samples, and the resolve mixes their green with the blue
  // behind. Vulkan leaves the mapping from alpha to samples to the implementation, so the test
  // asks for a mixture and not for exact bytes.
  const Rgba half = at(px, 6, 8);
  EXPECT_GT(half.g, 0);
  EXPECT_GT(half.b, 0);
  EXPECT_EQ(half.a, 255);
}

TEST_F(RendererTest, BlendSortsBackToFrontAndKeepsAlphaOne) {
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  // Submitted front first; drawn back (green) first, then front (red), each at alpha 0.5. Items
  // are sorted by their transforms' positions.
  const auto at_depth = [](DrawItem it, float z) {
    // glm matrices are stored by column, so index 3 is the translation. The quads themselves lie
    // at z = 0, which leaves the transform as the sole source of depth.
    it.transform[3] = glm::vec4(0, 0, z, 1);
    return it;
  };
  frame.items.push_back(
      at_depth(item(quad({0, 0}, {16, 16}, 0), unlit({1, 0, 0, 0.5f}, AlphaModeKind::Blend)), -5));
  frame.items.push_back(
      at_depth(item(quad({0, 0}, {16, 16}, 0), unlit({0, 1, 0, 0.5f}, AlphaModeKind::Blend)), -20));
  // Submitted last, yet drawn before both blended quads, because the opaque pass comes before the
  // blend pass.
  frame.items.push_back(at_depth(item(quad({0, 0}, {4, 4}, 0), unlit({0, 0, 1, 1})), -30));
  const auto px = draw(frame);
  // Over black, green at half alpha leaves (0, 0.5, 0), then red leaves (0.5, 0.25, 0), which
  // encodes to 188, 137, 0. The opposite order would swap the first two bytes.
  EXPECT_TRUE(Near(at(px, 8, 8), (Rgba{188, 137, 0, 255})));
  EXPECT_TRUE(
      Near(at(px, 1, 14), (Rgba{188, 137, 137, 255})));  // blue 1 -> 0.5 -> 0.25 under both layers
}

TEST_F(RendererTest, AdditiveAddsAndKeepsAlpha) {
  Frame frame;
  frame.cameras.push_back(pixel_camera(glm::vec4(0.25f, 0, 0, 1)));
  frame.items.push_back(
      item(quad({0, 0}, {16, 16}, -5), unlit({0.5f, 1, 0, 0.5f}, AlphaModeKind::Add)));
  const auto px = draw(frame);
  // The source is scaled by its alpha and then added: red 0.25 + 0.5 x 0.5 = 0.5 and green 0 + 1 x
  // 0.5 = 0.5, so both encode to 188.
  EXPECT_TRUE(Near(at(px, 8, 8), (Rgba{188, 188, 0, 255})));
}

TEST_F(RendererTest, MsaaResolvesEdgesIntoTheTarget) {
  const std::uint32_t samples = renderer_->supported_samples(4);
  ASSERT_GT(samples, 1u) << "the software driver offers 4 samples";
  EXPECT_EQ(renderer_->supported_samples(1), 1u);
  EXPECT_LE(renderer_->supported_samples(8), 8u);
  Mesh tri;
  tri.positions = {{0, 0, -1}, {16, 0, -1}, {0, 16, -1}};
  tri.indices = {0, 1, 2};
  for (std::uint32_t n : {1u, 4u}) {
    SCOPED_TRACE(n);
    Camera cam = pixel_camera();
    cam.msaa_samples = n;
    Frame frame;
    frame.cameras.push_back(cam);
    frame.items.push_back(item(tri, unlit({1, 1, 1, 1})));
    const auto px = draw(frame);
    int partial = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        const Rgba c = at(px, x, y);
        EXPECT_EQ(c.a, 255);
        // White on black leaves no other source of in-between values, so each one counted is an
        // edge pixel whose samples were partly covered.
        if (c.r != 0 && c.r != 255) ++partial;
      }
    EXPECT_EQ(at(px, 2, 13), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(px, 14, 1), (Rgba{0, 0, 0, 255}));
    // One sample is either covered or not, so no pixel can be mixed. With more samples the
    // diagonal crosses 16 pixels, and half of them are required to show it.
    if (n == 1)
      EXPECT_EQ(partial, 0);
    else
      EXPECT_GE(partial, 8);  // the diagonal edge
  }
}

TEST_F(RendererTest, CamerasDrawInOrderIntoTheirViewportsAndMayKeepContents) {
  for (std::uint32_t samples : {1u, 4u}) {
    SCOPED_TRACE(samples);
    Camera base = pixel_camera({1, 0, 0, 1});
    base.order = 0;
    Camera right = pixel_camera({0, 1, 0, 1});
    right.order = 1;
    // The clear must stay within the viewport: columns 8..15 turn green while columns 0..7 keep
    // the red of the camera before.
    right.viewport = Viewport{8, 0, 8, 16};
    Camera overlay = pixel_camera();
    overlay.order = 2;
    // Without a clear colour the camera draws over what the target holds. The 4-sample run checks
    // that this also works when the camera draws with multisampling.
    overlay.clear_color.reset();
    overlay.msaa_samples = samples;
    overlay.layers = RenderLayers::layer(2);
    Frame frame;
    // Listed in reverse, so the picture comes out right only if the cameras are sorted by their
    // order. Drawn as listed, the red clear would come last and cover everything.
    frame.cameras = {overlay, right, base};
    frame.items.push_back(
        item(quad({0, 0}, {4, 4}, -10), unlit({0, 0, 1, 1}), RenderLayers::layer(2)));
    const auto px = draw(frame);
    EXPECT_EQ(at(px, 2, 2), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(px, 12, 2), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(at(px, 1, 14), (Rgba{0, 0, 255, 255}));
  }
}

TEST_F(RendererTest, RenderLayersFilterItemsPerCamera) {
  Camera cam = pixel_camera();
  // This set replaces the default, so layer 0 is no longer seen. Of the four strips, on layers 0
  // to 3, the second and fourth appear.
  cam.layers = RenderLayers::layer(1).with(3);
  Frame frame;
  frame.cameras.push_back(cam);
  frame.items.push_back(item(quad({0, 0}, {4, 16}, -10), unlit({1, 0, 0, 1})));  // layer 0
  frame.items.push_back(
      item(quad({4, 0}, {8, 16}, -10), unlit({0, 1, 0, 1}), RenderLayers::layer(1)));
  frame.items.push_back(
      item(quad({8, 0}, {12, 16}, -10), unlit({0, 0, 1, 1}), RenderLayers::layer(2)));
  frame.items.push_back(
      item(quad({12, 0}, {16, 16}, -10), unlit({1, 1, 1, 1}), RenderLayers::layer(3)));
  const auto px = draw(frame);
  EXPECT_EQ(at(px, 2, 8), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(at(px, 6, 8), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(at(px, 10, 8), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(at(px, 14, 8), (Rgba{255, 255, 255, 255}));
}

TEST_F(RendererTest, OrthographicAndPerspectivePlacement) {
  {
    // Pixel-scaled, origin bottom-left: world (4..8, 2..6) is columns 4..7, rows 10..13.
    Frame frame;
    frame.cameras.push_back(pixel_camera());
    frame.items.push_back(item(quad({4, 2}, {8, 6}, -10), unlit({1, 1, 1, 1})));
    const auto px = draw(frame);
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        SCOPED_TRACE(::testing::Message() << x << "," << y);
        const bool inside = x >= 4 && x < 8 && y >= 10 && y < 14;
        EXPECT_EQ(at(px, x, y).r, inside ? 255 : 0);
      }
  }
  {
    // 90 degrees: at distance 4 the view spans -4..4, so a quad over 0..4 x 0..2 fills
    // columns 8..15 and rows 4..7 (+y up).
    Camera cam;
    cam.projection = Perspective{1.5707964f, 0.1f};
    // The camera looks along -Z, so standing at z = 4 puts the quad at z = 0 exactly 4 units
    // ahead.
    cam.transform[3] = glm::vec4(0, 0, 4, 1);
    Frame frame;
    frame.cameras.push_back(cam);
    frame.items.push_back(item(quad({0, 0}, {4, 2}, 0), unlit({1, 1, 1, 1})));
    const auto px = draw(frame);
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        SCOPED_TRACE(::testing::Message() << x << "," << y);
        const bool inside = x >= 8 && y >= 4 && y < 8;
        EXPECT_EQ(at(px, x, y).r, inside ? 255 : 0);
      }
  }
}

TEST_F(RendererTest, DistanceFogMixesTowardsTheFogColour) {
  Camera cam = pixel_camera();
  // Every fragment is at least 10 units away: fully fogged at strength 0.5.
  cam.fog = DistanceFog{{1, 1, 1, 0.5f}, 0, 10};
  // Black makes the fog easy to read: the result is the fog colour times the mix factor, so white
  // at strength 0.5 gives linear 0.5, or 188.
  Material fogged = unlit({0, 0, 0, 1});
  Material clear_air = fogged;
  // Same colour and depth as its neighbour, so the flag alone accounts for the difference between
  // the halves.
  clear_air.fog_enabled = false;
  Frame frame;
  frame.cameras.push_back(cam);
  frame.items.push_back(item(quad({0, 0}, {8, 16}, -10), fogged));
  frame.items.push_back(item(quad({8, 0}, {16, 16}, -10), clear_air));
  auto px = draw(frame);
  EXPECT_TRUE(Near(at(px, 4, 8), (Rgba{188, 188, 188, 255})));
  EXPECT_EQ(at(px, 12, 8), (Rgba{0, 0, 0, 255}));
  // Halfway through the range: factor 0.5 x strength 1 on the fragment straight ahead.
  frame.cameras[0].fog = DistanceFog{{1, 0, 0, 1}, 5, 15};
  frame.cameras[0].transform[3] = glm::vec4(4, 8, 0, 1);  // pixel (7,8) nearly straight ahead
  // Fog follows the distance from the camera, not depth alone, so the view is centred on the
  // camera to find a fragment almost straight ahead. Pixel (7, 8) is half a unit off on both axes,
  // about 10.02 away, and (10.02 - 5) / 10 gives 0.5.
  frame.cameras[0].projection = Orthographic{PixelScale{1}, {0.5f, 0.5f}, 0, 100};
  px = draw(frame);
  EXPECT_TRUE(Near(at(px, 7, 8), (Rgba{188, 0, 0, 255})));
  frame.cameras[0].fog.reset();
  px = draw(frame);
  EXPECT_EQ(at(px, 4, 8), (Rgba{0, 0, 0, 255}));
}

TEST_F(RendererTest, LitMaterialsUseAmbientAndDirectionalLight) {
  Camera cam = pixel_camera();
  cam.lighting = Lighting{{0.25f, 0.25f, 0.25f}, {0, 0, -1}, {0.25f, 0, 0}};
  Material lit = unlit({1, 1, 1, 1});
  lit.unlit = false;
  Frame frame;
  frame.cameras.push_back(cam);
  frame.items.push_back(item(quad({0, 0}, {16, 16}, -10), lit));
  const auto px = draw(frame);
  // The light travels along -Z straight onto a normal of +Z, so it counts in full: red is 0.25
  // ambient + 0.25 directional = 0.5, while green and blue keep the ambient 0.25.
  EXPECT_TRUE(Near(at(px, 8, 8), (Rgba{188, 137, 137, 255})));
}

// What extended() needs from an extension: the fragment shader, static because it belongs to the
// type, and the vec4 passed to it, which can differ between two materials of that type.
struct TintExtension {
  glm::vec4 tint;
  static std::span<const std::uint32_t> fragment() { return test_shaders::tint_frag(); }
  glm::vec4 uniform() const { return tint; }
};

TEST_F(RendererTest, MaterialExtensionReplacesTheFragmentStage) {
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  frame.items.push_back(item(quad({0, 0}, {8, 16}, -10),
                             extended(unlit({1, 1, 1, 1}), TintExtension{{0, 0.5f, 1, 0}})));
  frame.items.push_back(item(quad({8, 0}, {16, 16}, -10), unlit({1, 1, 1, 1})));
  const auto px = draw(frame);
  // The tint's 0, 0.5 and 1 come back as 0, 188 and 255, and its alpha of 0 does not reach the
  // target. The plain material beside it stays white, so the replacement holds for the extended
  // material alone.
  EXPECT_TRUE(Near(at(px, 4, 8), (Rgba{0, 188, 255, 255})));
  EXPECT_EQ(at(px, 12, 8), (Rgba{255, 255, 255, 255}));
}

TEST_F(RendererTest, ChangedAssetsAreUploadedAgain) {
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  Image tex{1, 1, ImageFormat::Rgba8Srgb, Filter::Nearest, {{255, 0, 0, 255}}};
  Material m = unlit({1, 1, 1, 1});
  m.base_color_texture = assets_.images.add(tex);
  frame.items.push_back(item(quad({0, 0}, {8, 8}, -10), m));
  auto px = draw(frame);
  EXPECT_EQ(at(px, 2, 12), (Rgba{255, 0, 0, 255}));

  // get_mut raises the version in the store, which is the signal for the next render to upload the
  // asset again. The image, the material and the mesh are each changed this way in turn.
  assets_.images.get_mut(*m.base_color_texture)->mips[0] = {0, 255, 0, 255};
  px = draw(frame);
  EXPECT_EQ(at(px, 2, 12), (Rgba{0, 255, 0, 255}));

  assets_.materials.get_mut(frame.items[0].material)->base_color = {0, 0, 0, 1};
  px = draw(frame);
  EXPECT_EQ(at(px, 2, 12), (Rgba{0, 0, 0, 255}));

  assets_.materials.get_mut(frame.items[0].material)->base_color = {1, 1, 1, 1};
  *assets_.meshes.get_mut(frame.items[0].mesh) = quad({8, 8}, {16, 16}, -10);
  px = draw(frame);
  EXPECT_EQ(at(px, 2, 12), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(at(px, 12, 4), (Rgba{0, 255, 0, 255}));

  // Removed and unsound assets are skipped, not drawn.
  assets_.meshes.get_mut(frame.items[0].mesh)->indices.push_back(99);
  // The added index makes 7, not a multiple of 3, and 99 is past the 4 vertices. The quad must
  // disappear, and the copy uploaded for the previous draw must not stand in for it.
  px = draw(frame);
  EXPECT_EQ(at(px, 12, 4), (Rgba{0, 0, 0, 255}));
  assets_.materials.remove(frame.items[0].material);
  px = draw(frame);
  EXPECT_EQ(at(px, 12, 4), (Rgba{0, 0, 0, 255}));
}

TEST_F(RendererTest, ViewHookSeesResolvedColourCopyAndDepth) {
  int calls = 0;
  // The lambda refers to locals of this test, so the hook must not run once the test has returned:
  // no later camera may list its id.
  const ViewHookId hook = renderer_->register_view_hook([&](const ViewContext& ctx) {
    ++calls;
    EXPECT_EQ(ctx.extent.width, W);
    EXPECT_NE(ctx.depth, VK_NULL_HANDLE);
    EXPECT_EQ(ctx.depth_samples, VK_SAMPLE_COUNT_4_BIT);
    // Copy the left half of the frame (from the copy) over the right half.
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.dstOffset = {static_cast<std::int32_t>(W / 2), 0, 0};
    region.extent = {W / 2, H, 1};
    // Reads from the colour copy and writes to the frame's own colour image. Both are named in the
    // general layout, so the hook needs no layout change of its own.
    vkCmdCopyImage(ctx.cmd, ctx.color_copy, VK_IMAGE_LAYOUT_GENERAL, ctx.color,
                   VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  });
  Camera cam = pixel_camera({0, 0, 1, 1});
  cam.msaa_samples = 4;
  cam.view_hooks = {hook};
  Frame frame;
  frame.cameras.push_back(cam);
  frame.items.push_back(item(quad({0, 0}, {8, 16}, -10), unlit({1, 0, 0, 1})));
  auto px = draw(frame);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(at(px, 12, 8), (Rgba{255, 0, 0, 255}));

  // With the pass off the hook must not run, so the right half shows the blue clear again. The
  // pass is switched back on before the checks because the renderer is shared.
  renderer_->set_pass_enabled(PassId::ViewHooks, false);
  px = draw(frame);
  renderer_->set_pass_enabled(PassId::ViewHooks, true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(at(px, 12, 8), (Rgba{0, 0, 255, 255}));
}

TEST_F(RendererTest, DepthIsStoredReverseZAndReadableByHooks) {
  const Device& gpu = renderer_->device();
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // One 32-bit float for each pixel, the form in which the hook's copy delivers the depth values.
  info.size = W * H * 4;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer;
  ASSERT_EQ(vkCreateBuffer(gpu.handle, &info, nullptr, &buffer), VK_SUCCESS);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(gpu.handle, buffer, &req);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  // Host visible so that it can be mapped, and coherent so that the GPU's writes can be read
  // without invalidating the mapping first. It stays mapped across both draws.
  alloc.memoryTypeIndex =
      memory_type(gpu, req.memoryTypeBits,
                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory memory;
  ASSERT_EQ(vkAllocateMemory(gpu.handle, &alloc, nullptr, &memory), VK_SUCCESS);
  ASSERT_EQ(vkBindBufferMemory(gpu.handle, buffer, memory, 0), VK_SUCCESS);
  void* mapped = nullptr;
  ASSERT_EQ(vkMapMemory(gpu.handle, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);

  const ViewHookId hook = renderer_->register_view_hook([&](const ViewContext& ctx) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    region.imageExtent = {W, H, 1};
    // Recorded into the frame's own commands, so the bytes arrive when the GPU runs the frame, not
    // when the hook returns. The reads below come after draw, which waits for it.
    vkCmdCopyImageToBuffer(ctx.cmd, ctx.depth, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
  });
  Camera cam = pixel_camera();  // near 0, far 100
  cam.view_hooks = {hook};
  Frame frame;
  frame.cameras.push_back(cam);
  frame.items.push_back(item(quad({0, 0}, {8, 16}, -50), unlit({1, 1, 1, 1})));
  frame.items.push_back(item(quad({8, 0}, {16, 16}, -75), unlit({1, 1, 1, 1})));
  frame.items.push_back(item(quad({12, 0}, {16, 16}, -25), unlit({1, 1, 1, 1})));
  draw(frame);
  float depth[W * H];
  std::memcpy(depth, mapped, sizeof(depth));
  // Stored depth is (100 - distance) / 100: 0.5 at 50, 0.25 at 75 and 0.75 at 25. The quads at 75
  // and 25 overlap in columns 12..15, where the nearer one must win.
  EXPECT_FLOAT_EQ(depth[8 * W + 4], 0.5f);
  EXPECT_FLOAT_EQ(depth[8 * W + 9], 0.25f);
  EXPECT_FLOAT_EQ(depth[8 * W + 14], 0.75f);

  // Leaves just the left quad, so column 12 must fall back to 0, the far plane under reverse-Z,
  // and keep nothing of the frame before.
  frame.items.resize(1);
  draw(frame);
  std::memcpy(depth, mapped, sizeof(depth));
  EXPECT_EQ(depth[8 * W + 12], 0.0f);  // cleared to 0 where nothing was drawn
  // The last draw has waited for the GPU, so no command still writes to the buffer. Freeing the
  // memory also ends its mapping.
  vkDestroyBuffer(gpu.handle, buffer, nullptr);
  vkFreeMemory(gpu.handle, memory, nullptr);
}

TEST_F(RendererTest, DisabledPassesDrawNothing) {
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  frame.items.push_back(item(quad({0, 0}, {16, 16}, -10), unlit({1, 1, 1, 1})));
  renderer_->set_pass_enabled(PassId::Opaque, false);
  auto px = draw(frame);
  // Restored before the checks, so that a failed one cannot leave the pass off for the tests that
  // follow.
  renderer_->set_pass_enabled(PassId::Opaque, true);
  EXPECT_EQ(at(px, 8, 8), (Rgba{0, 0, 0, 255}));
  ASSERT_EQ(renderer_->passes().size(), 4u);
  for (const PassState& pass : renderer_->passes()) {
    SCOPED_TRACE(name(pass.id));
    EXPECT_EQ(parse_pass_id(name(pass.id)), pass.id);
  }
  // The passes are listed in drawing order, so index 2 is the blend pass. Parsing is case
  // sensitive, hence no match for the capitalised name below.
  EXPECT_EQ(name(renderer_->passes()[2].id), "blend");
  EXPECT_EQ(parse_pass_id("Blend"), std::nullopt);
}

TEST_F(RendererTest, ScreenshotHandsTheFinalImageToTheCallback) {
  Frame frame;
  frame.cameras.push_back(pixel_camera(color_from_srgb8(10, 20, 30)));
  frame.items.push_back(item(quad({0, 0}, {8, 8}, -10), unlit({1, 1, 1, 1})));
  int calls = 0;
  std::vector<std::uint8_t> shot;
  renderer_->request_screenshot(target_, [&](std::span<const std::uint8_t> bytes, std::uint32_t w,
                                             std::uint32_t h, PixelFormat f) {
    ++calls;
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(f, PixelFormat::Rgba8Srgb);
    // A span owns no bytes, so the image is copied to outlast the callback.
    shot.assign(bytes.begin(), bytes.end());
  });
  renderer_->render(frame, assets_, target_);
  // The callback runs after the frame is done, not inside the render call that drew it, so finish
  // is needed before the results are looked at.
  renderer_->finish();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(shot, renderer_->read_pixels(target_));
  // The top row comes first: the first pixel is the background, and the quad in the bottom-left
  // corner shows up in row 15.
  EXPECT_EQ(at(shot, 0, 0), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(at(shot, 0, 15), (Rgba{255, 255, 255, 255}));
  // A request covers one frame, so a second render must leave the count at 1.
  renderer_->render(frame, assets_, target_);
  renderer_->finish();
  EXPECT_EQ(calls, 1);
}

TEST(RendererSetup, StepErrorsNameTheStepKindAndDetail) {
  InstanceBuilder b;
  b.extensions = {"VK_GW_no_such_extension"};
  const auto r = b.build();
  ASSERT_FALSE(r.has_value());
  // An error prints its kind, followed by the detail after a colon when there is one, or by the
  // Vulkan result in brackets when a call failed.
  EXPECT_EQ(to_string(r.error()), "ExtensionMissing: VK_GW_no_such_extension");
  EXPECT_EQ(to_string(SetupError<DeviceError>{DeviceError::CreateFailed, VK_ERROR_DEVICE_LOST, {}}),
            "CreateFailed (VK_ERROR_DEVICE_LOST)");
}


// A software driver that inlines uniform values compiles a shader variant per value a branch
// depends on and keeps them all; with those values fixed per pipeline, a scene whose colours
// and transforms change every frame builds every pipeline once and its memory stays flat. (The
// GPU test programs run the software driver's rasterizer on the calling thread: with threads of
// its own, its binning memory grows in steps of about 20 MB depending on their timing.)
TEST(RendererMemory, ChangingColoursAndTransformsBuildNoNewVariants) {
  struct Case {
    const char* name;
    std::size_t draws;
    std::uint32_t frames_in_flight;
  };
  for (const Case c : {Case{"10 draws", 10, 1}, Case{"2000 draws", 2000, 1},
                       Case{"2000 draws, two frames in flight", 2000, 2}}) {
    SCOPED_TRACE(c.name);
    // The validation layer's own bookkeeping grows with thousands of draws a frame and would
    // hide the driver's memory: this renderer runs without it.
    auto instance = InstanceBuilder{.validation = false}.build();
    ASSERT_TRUE(instance.has_value()) << to_string(instance.error());
    auto physical = PhysicalDeviceSelector{instance->handle}.select();
    ASSERT_TRUE(physical.has_value()) << to_string(physical.error());
    auto device = DeviceBuilder{*instance, *physical}.build();
    ASSERT_TRUE(device.has_value()) << to_string(device.error());
    Renderer renderer(*device);
    renderer.set_frames_in_flight(c.frames_in_flight);
    const TargetId target = renderer.create_offscreen(W, H);
    OwnedStores stores;
    const AlphaModeKind modes[] = {AlphaModeKind::Opaque, AlphaModeKind::Mask,
                                   AlphaModeKind::Blend, AlphaModeKind::Add,
                                   AlphaModeKind::AlphaToCoverage};
    Frame frame;
    Camera plain = pixel_camera();
    Camera fogged = pixel_camera();
    fogged.clear_color.reset();
    // The second camera draws the same items again with 4 samples and fog, so each material also
    // goes through the multisampled and fogged paths. It has no clear colour and draws over the
    // first camera's picture.
    fogged.msaa_samples = 4;
    fogged.fog = DistanceFog{{0.5f, 0.5f, 0.5f, 1}, 0, 50};
    frame.cameras = {plain, fogged};
    const MeshHandle mesh = stores.meshes.add(quad({0, 0}, {2, 2}, 0));
    std::vector<MaterialHandle> materials;
    for (std::size_t i = 0; i < c.draws; ++i) {
      Material m;
      // The remainders by 2, 3 and 5 mix lighting, fog and alpha mode: 30 draws in a row hold all
      // 2 x 2 x 5 = 20 combinations, and the 10-draw case holds ten different ones.
      m.unlit = i % 2 == 0;
      m.fog_enabled = i % 3 != 0;
      m.alpha_mode.kind = modes[i % std::size(modes)];
      materials.push_back(stores.materials.add(m));
      frame.items.push_back({mesh.weak(), materials.back().weak(), glm::mat4(1.0f), {}});
    }
    std::size_t pipelines_after_first = 0, heap_at_30 = 0;
    std::uint64_t allocations_at_30 = 0;
    for (int f = 1; f <= 300; ++f) {
      for (std::size_t i = 0; i < c.draws; ++i) {
        // Steps through the 256 values k / 255. As 7 and 256 share no factor, a draw meets each
        // value once in 256 frames, so 300 frames include a full cycle. Draw 0 starts at 7 / 255
        // in frame 1.
        const float t = static_cast<float>((f * 7 + static_cast<int>(i)) % 256) / 255.0f;
        stores.materials.get_mut(materials[i])->base_color = {t, 1 - t, 0.5f, t};
        frame.items[i].transform =
            glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(i % 15), t * 14, -10));
      }
      renderer.render(frame, stores, target);
      // The first frame already uses each combination of material and camera, so no later frame
      // has a reason to build another pipeline.
      if (f == 1) pipelines_after_first = renderer.stats().pipelines;
      // The first 30 frames are left for buffers and driver caches to settle. Both measurements
      // follow finish, so neither counts work still in flight.
      if (f == 30) {
        renderer.finish();
        heap_at_30 = heap_bytes();
        allocations_at_30 = renderer.stats().allocations_made;
      }
    }
    renderer.finish();
    EXPECT_EQ(renderer.stats().pipelines, pipelines_after_first);
    EXPECT_EQ(renderer.stats().allocations_made, allocations_at_30);
    const std::size_t heap_at_300 = heap_bytes();
    // The allowance is 5 MiB over 270 frames. With 2000 draws, a mere 10 bytes kept for each draw
    // and frame would come to 5.4 million and fail.
    EXPECT_LE(heap_at_300, heap_at_30 + (std::size_t{5} << 20))
        << "frame 30: " << heap_at_30 << " bytes, frame 300: " << heap_at_300;
  }
}

// A mesh or an image whose size stays is rewritten where it is; growth makes room to spare.
TEST_F(RendererTest, SameSizedChangesAreWrittenInPlace) {
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  Image tex{2, 2, ImageFormat::Rgba8Srgb, Filter::Nearest, {std::vector<std::uint8_t>(16, 255)}};
  Material m = unlit({1, 1, 1, 1});
  m.base_color_texture = assets_.images.add(tex);
  frame.items.push_back(item(quad({0, 0}, {8, 8}, -10), m));
  // The first draw makes the buffers and the image, so what is counted afterwards is growth alone.
  draw(frame);
  // Counted around render() alone: reading the pixels back makes a buffer each time.
  std::uint64_t made = 0;
  const auto draw_counting = [&] {
    const std::uint64_t before = renderer_->stats().allocations_made;
    renderer_->render(frame, assets_, target_);
    made += renderer_->stats().allocations_made - before;
    return renderer_->read_pixels(target_);
  };
  // Both rounds keep 4 vertices, 6 indices and 16 image bytes while the contents change, so the
  // new data must appear without a new allocation.
  for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{128}}) {
    SCOPED_TRACE(int(v));
    *assets_.meshes.get_mut(frame.items[0].mesh) = quad({8, 8}, {16, 16}, -10, {1, 1, 1, 1});
    assets_.images.get_mut(*m.base_color_texture)->mips[0].assign(16, v);
    const auto px = draw_counting();
    EXPECT_TRUE(Near(at(px, 12, 4), (Rgba{v, v, v, 255})));
    EXPECT_EQ(at(px, 2, 12), (Rgba{0, 0, 0, 255}));
  }
  // A second quad in the same mesh grows the buffers once, with room for the third.
  Mesh two = quad({0, 0}, {4, 4}, -10);
  const Mesh other = quad({12, 12}, {16, 16}, -10);
  // The second quad's vertices are appended after the first four, so its indices move up by 4: 0,
  // 1, 2 becomes 4, 5, 6.
  for (std::uint32_t i : other.indices) two.indices.push_back(i + 4);
  two.positions.insert(two.positions.end(), other.positions.begin(), other.positions.end());
  two.normals.insert(two.normals.end(), other.normals.begin(), other.normals.end());
  two.uvs.insert(two.uvs.end(), other.uvs.begin(), other.uvs.end());
  two.colors.insert(two.colors.end(), other.colors.begin(), other.colors.end());
  // Checked before the mesh grows, so that the single allocation counted at the end belongs to the
  // growth.
  EXPECT_EQ(made, 0u);
  *assets_.meshes.get_mut(frame.items[0].mesh) = two;
  const auto px = draw_counting();
  EXPECT_TRUE(Near(at(px, 14, 2), (Rgba{128, 128, 128, 255})));
  EXPECT_TRUE(Near(at(px, 2, 14), (Rgba{128, 128, 128, 255})));
  // The vertices grew; the indices still fit the room their buffer was made with.
  EXPECT_EQ(made, 1u);
}

// Moving an item or changing a material's colour only rewrites memory the recorded draws read,
// so a camera's draws are replayed; a new item or a new texture binding records them again.
TEST_F(RendererTest, DrawsAreReplayedWhileOnlyTransformsAndColoursChange) {
  Frame frame;
  frame.cameras.push_back(pixel_camera());
  frame.items.push_back(item(quad({0, 0}, {4, 4}, 0), unlit({1, 0, 0, 1})));
  frame.items[0].transform = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -10));
  auto px = draw(frame);
  EXPECT_EQ(at(px, 1, 14), (Rgba{255, 0, 0, 255}));
  // The count is taken after the first draw, and the checks below compare with it, because the
  // shared renderer has already recorded for other tests.
  const std::uint64_t recorded = renderer_->stats().recordings;

  frame.items[0].transform = glm::translate(glm::mat4(1.0f), glm::vec3(10, 10, -10));
  assets_.materials.get_mut(frame.items[0].material)->base_color = {0, 0, 1, 1};
  px = draw(frame);
  EXPECT_EQ(at(px, 1, 14), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(at(px, 11, 4), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(renderer_->stats().recordings, recorded);

  // Two items of one mesh and material in a row are one instanced draw, each at its place.
  frame.items.push_back(frame.items[0]);
  frame.items[1].transform = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -10));
  px = draw(frame);
  EXPECT_EQ(at(px, 1, 14), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 11, 4), (Rgba{0, 0, 255, 255}));
  // One more recording than before: a new item changes the draws themselves and not just the
  // memory they read.
  EXPECT_EQ(renderer_->stats().recordings, recorded + 1);

  Image tex{1, 1, ImageFormat::Rgba8Srgb, Filter::Nearest, {{0, 255, 255, 255}}};
  assets_.materials.get_mut(frame.items[0].material)->base_color_texture =
      assets_.images.add(tex);
  // Blue times the cyan texel is still blue, so the pixel cannot show whether the texture was
  // bound. The recording count checks that.
  px = draw(frame);
  EXPECT_EQ(at(px, 1, 14), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(renderer_->stats().recordings, recorded + 2);
}

// With two frames in flight, the next frame is recorded while the GPU has not yet drawn the one
// before: a frame held back by an event only the test sets must keep its own mesh, material and
// image contents although all three are rewritten, in place, for the next frame meanwhile.
TEST_F(RendererTest, TwoFramesInFlightKeepEachFramesOwnBytes) {
  // Waits for the GPU first, so frames from earlier tests cannot mix with the two below.
  renderer_->set_frames_in_flight(2);
  const VkDevice device = renderer_->device().handle;
  VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent event = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateEvent(device, &event_info, nullptr, &event), VK_SUCCESS);
  // The first camera draws nothing; its hook holds the GPU before the second camera's draws.
  const ViewHookId hold = renderer_->register_view_hook([event](const ViewContext& view) {
    // The GPU stops here until the CPU sets the event, which is why the source stage is the host.
    // Commands after this point, the second camera's draws among them, cannot start before that.
    vkCmdWaitEvents(view.cmd, 1, &event, VK_PIPELINE_STAGE_HOST_BIT,
                    VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
  });
  Camera holder = pixel_camera();
  // Meets no item's layers, so this camera clears the target and runs its hook but draws nothing.
  holder.layers = RenderLayers::none();
  Camera drawer = pixel_camera();
  drawer.order = 1;
  // Keeps the first camera's clear, and its higher order places it after the hook that waits.
  drawer.clear_color.reset();
  Frame held;
  held.cameras = {holder, drawer};
  held.cameras[0].view_hooks = {hold};
  Image tex{1, 1, ImageFormat::Rgba8Srgb, Filter::Nearest, {{255, 255, 255, 255}}};
  Material m = unlit({1, 0, 0, 1});
  m.base_color_texture = assets_.images.add(tex);
  held.items.push_back(item(quad({0, 0}, {8, 8}, -10), m));
  Frame next = held;
  // The copy shares the held frame's items, so both frames draw the same mesh and material
  // handles. Without the hook it records no wait of its own.
  next.cameras[0].view_hooks.clear();

  std::vector<std::vector<std::uint8_t>> shots;
  const auto shoot = [&] {
    // The callback appends, so the shots end up in the order their frames complete: the held frame
    // first, then the next.
    renderer_->request_screenshot(target_, [&shots](std::span<const std::uint8_t> bytes,
                                                    std::uint32_t, std::uint32_t, PixelFormat) {
      shots.emplace_back(bytes.begin(), bytes.end());
    });
  };
  shoot();
  renderer_->render(held, assets_, target_);
  // Still unset after render has returned, which shows that render handed over the frame without
  // waiting for it to be drawn.
  ASSERT_EQ(vkGetEventStatus(device, event), VK_EVENT_RESET);
  // Recorded while the frame before waits on the event: render() must not wait for it.
  *assets_.meshes.get_mut(held.items[0].mesh) = quad({8, 8}, {16, 16}, -10);
  assets_.materials.get_mut(held.items[0].material)->base_color = {0, 1, 0, 1};
  assets_.images.get_mut(*m.base_color_texture)->mips[0] = {0, 255, 255, 255};
  shoot();
  renderer_->render(next, assets_, target_);
  // Neither frame can be done while the event is unset, so a callback at this point would have
  // been given an unfinished image.
  EXPECT_TRUE(shots.empty());
  // Must come before finish, which waits for the GPU and would otherwise never return.
  ASSERT_EQ(vkSetEvent(device, event), VK_SUCCESS);
  renderer_->finish();
  ASSERT_EQ(shots.size(), 2u);
  // The held frame: its red quad at the bottom-left, nothing at the top-right.
  EXPECT_EQ(at(shots[0], 2, 12), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(shots[0], 12, 4), (Rgba{0, 0, 0, 255}));
  // The next frame: green times the cyan texel, at the top-right only.
  EXPECT_EQ(at(shots[1], 12, 4), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(at(shots[1], 2, 12), (Rgba{0, 0, 0, 255}));
  // Back to the default for the other tests. The GPU has finished with both frames by now, so the
  // event can be destroyed.
  renderer_->set_frames_in_flight(1);
  vkDestroyEvent(device, event, nullptr);
}

}  // namespace
}  // namespace gw::engine::render
