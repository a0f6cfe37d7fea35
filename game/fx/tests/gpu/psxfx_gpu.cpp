// The effects pass drawn offscreen on the software driver with the validation layer on: the
// console's blend equations on the frame's gamma-encoded bytes, opaque and STP texels, the snap
// of the touched pixels to the 15-bit lattice, the occlusion test with its ground exemption,
// multisampled depth, linear-light blending, and the memory of many frames.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/renderer.hpp"
#include "engine/render/tests/heap_bytes.hpp"
#include "fx/psxfx.hpp"
#include "scene/parts.hpp"
#include "scene/psxmesh.hpp"
#include "scene/tests/gpu/headless_suite.hpp"
#include "services/boot.hpp"

namespace gw::game {
namespace psxfx_gpu {
namespace {

namespace render = engine::render;

using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t SIDE = 32;

// The console's display lattice of a 5-bit channel.
constexpr std::uint8_t LATTICE[] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                                    90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                                    180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

// An untextured flat quad facing +z, corners (x0, y0) to (x1, y1) at depth z, colour c.
FxPrim flat(float x0, float y0, float x1, float y1, float z, glm::vec3 c) {
  FxPrim p;
  p.corners[0] = {0, 0, x0, y0, z, c.r, c.g, c.b};
  p.corners[1] = {0, 0, x1, y0, z, c.r, c.g, c.b};
  p.corners[2] = {0, 0, x0, y1, z, c.r, c.g, c.b};
  p.corners[3] = {0, 0, x1, y1, z, c.r, c.g, c.b};
  p.centre = {(x0 + x1) / 2, (y0 + y1) / 2, z};
  return p;
}

glm::vec3 grey(std::uint8_t byte) { return glm::vec3(static_cast<float>(byte) / 255.0f); }

class PsxfxGpu : public test::HeadlessSuite<PsxfxGpu, SIDE> {
 protected:
  static void SetUpTestSuite() {
    HeadlessSuite::SetUpTestSuite();
    if (!renderer_) return;
    state_ = std::make_shared<PsxFxRenderState>();
    hook_ = renderer_->add_pass({"psxfx 0",
                                 [](render::PassDevice& dev) { psxfx_layouts(*state_, dev); },
                                 [](render::PassDevice& dev, const render::ViewContext& view) {
                                   psxfx_render(*state_, dev, frame_, view);
                                 },
                                 {}});
    hook3_ = renderer_->add_pass({"psxfx 3",
                                  [](render::PassDevice& dev) { psxfx_layouts(*state_, dev); },
                                  [](render::PassDevice& dev, const render::ViewContext& view) {
                                    psxfx_render(*state_, dev, frame3_, view);
                                  },
                                  {}});
  }
  static void TearDownTestSuite() {
    HeadlessSuite::TearDownTestSuite();
    state_.reset();
    frame_ = {};
    frame3_ = {};
    pages_ = FxPages{};
    meshes_ = MeshStore{};
    images_ = ImageStore{};
    materials_ = MaterialStore{};
  }

  // A camera with the pass: orthographic, one world unit a pixel, (0, 0) at the bottom left.
  static render::Camera pixel_camera(Rgba clear) {
    render::Camera c;
    c.clear_color = render::color_from_srgb8(clear[0], clear[1], clear[2]);
    c.projection = render::Orthographic{render::PixelScale{1}, {0, 0}, 0, 100};
    c.transform = glm::translate(glm::mat4(1.0f), {0, 0, 10});
    c.view_hooks = {hook_};
    return c;
  }

  // A camera with the pass at the origin looking down -Z, 90 degrees across.
  static render::Camera eye_camera(Rgba clear, std::uint32_t samples = 1) {
    render::Camera c = pixel_camera(clear);
    c.projection = render::Perspective{glm::radians(90.0f), 0.5f};
    c.transform = glm::mat4(1.0f);
    c.msaa_samples = samples;
    return c;
  }

  // The pass's lists of view 0 for `prims` seen from `camera`.
  static void prepare(const std::vector<FxPrim>& prims, const render::Camera& camera,
                      PsxFxSettings settings = {0, 0}) {
    FxPageSource source{pages_, vram_, images_, true};
    const FxEye eye{glm::vec3(camera.transform[3]), -glm::vec3(camera.transform[2])};
    frame_.view = 0;
    frame_.draws =
        std::make_shared<const FxViewDraws>(psxfx_build_view(prims, 0, eye, settings, source));
    frame_.linear_blend = settings.linear_blend;
  }

  static std::vector<std::uint8_t> draw(const render::Camera& camera,
                                        const std::vector<render::DrawItem>& items = {}) {
    return draw(std::vector{camera}, items);
  }
  static std::vector<std::uint8_t> draw(std::vector<render::Camera> cameras,
                                        const std::vector<render::DrawItem>& items) {
    render::Frame frame;
    frame.cameras = std::move(cameras);
    frame.items = items;
    renderer_->render(frame, {meshes_, images_, materials_}, target_);
    return renderer_->read_pixels(target_);
  }

  static Rgba at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * SIDE + x) * 4;
    return {px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)};
  }

  // The pixel a world point lands on through a camera.
  static std::array<std::uint32_t, 2> pixel_of(const render::Camera& camera, glm::vec3 p) {
    const glm::vec4 clip = render::projection_matrix(camera.projection, SIDE, SIDE) *
                           glm::inverse(camera.transform) * glm::vec4(p, 1);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {static_cast<std::uint32_t>((ndc.x + 1) / 2 * SIDE),
            static_cast<std::uint32_t>((1 - ndc.y) / 2 * SIDE)};
  }

  // A flat unlit scene surface through four corners (counter-clockwise), both sides drawn.
  static render::DrawItem surface(std::array<glm::vec3, 4> corners, Rgba colour) {
    render::Mesh m;
    m.positions.assign(corners.begin(), corners.end());
    m.indices = {0, 1, 2, 0, 2, 3};
    render::Material mat;
    mat.unlit = true;
    mat.double_sided = true;
    mat.base_color = render::color_from_srgb8(colour[0], colour[1], colour[2]);
    return {meshes_.add(std::move(m)), materials_.add(mat), glm::mat4(1.0f), {}};
  }

  static Rgba g(std::uint8_t v) { return {v, v, v, 255}; }

  static inline render::ViewHookId hook_;
  static inline std::shared_ptr<PsxFxRenderState> state_;
  static inline render::ViewHookId hook3_;
  static inline PsxFxViewFrame frame_, frame3_;
  static inline FxPages pages_;
  static inline VramTextures vram_ = vramtex_create({});
  static inline MeshStore meshes_;
  static inline ImageStore images_;
  static inline MaterialStore materials_;
};

TEST_F(PsxfxGpu, EachBlendModeOnAKnownBackground) {
  struct Case {
    const char* name;
    std::uint8_t semi, abr;
    std::uint8_t frame, fragment;
    std::uint8_t want;
  };
  const Case cases[] = {
      {"opaque", 0, 0, 82, 74, 74},
      {"B/2 + F/2, snapped to the lattice", 1, 0, 82, 74, 74},  // 78 lands on 74
      {"B/2 + F/2 of white and black", 1, 0, 255, 0, 123},      // one half
      {"B + F", 1, 1, 82, 74, 156},
      {"B + F saturates", 1, 1, 200, 164, 255},
      {"B - F", 1, 2, 82, 74, 8},
      {"B - F clamps at 0", 1, 2, 0, 74, 0},
      {"B + F/4", 1, 3, 82, 164, 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const render::Camera camera = pixel_camera(g(c.frame));
    FxPrim p = flat(0, 0, SIDE / 2, SIDE, 0, grey(c.fragment));
    p.semi = c.semi;
    p.abr = c.abr;
    prepare({p}, camera);
    const auto px = draw(camera);
    EXPECT_EQ(at(px, 0, 0), g(c.want));
    EXPECT_EQ(at(px, SIDE / 2 - 1, SIDE - 1), g(c.want));
    EXPECT_EQ(at(px, SIDE / 2, 0), g(c.frame)) << "untouched";
    EXPECT_EQ(at(px, SIDE - 1, SIDE - 1), g(c.frame)) << "untouched";
  }
}

TEST_F(PsxfxGpu, OpaqueAndStpTexelsOfOnePrimitive) {
  // A 15-bit page at the origin of video memory: an opaque grey (82), an STP grey (164), a
  // transparent halfword 0 and black with only the STP bit.
  const std::uint16_t texels[] = {10 | 10 << 5 | 10 << 10, 0x8000 | 20 | 20 << 5 | 20 << 10, 0,
                                  0x8000};
  for (std::uint32_t row = 0; row < 4; ++row)
    for (std::uint32_t k = 0; k < 4; ++k) vram_.vram[row * 1024 + k] = texels[k];
  const render::Camera camera = pixel_camera(g(246));
  // Four texels across the whole target, eight pixels each.
  FxPrim p = flat(0, 0, SIDE, SIDE, 0, glm::vec3(1));
  p.corners[1].u = p.corners[3].u = 4;
  p.corners[0].v = p.corners[1].v = 4;
  p.texture = 1;
  p.tpage = 2 << 7;
  p.semi = 1;
  p.abr = 0;
  prepare({p}, camera);
  const auto px = draw(camera);
  for (std::uint32_t y : {0u, SIDE - 1}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(at(px, 0, y), g(82)) << "opaque texel drawn as it is";
    EXPECT_EQ(at(px, 8, y), g(205)) << "STP texel blended: 246 / 2 + 164 / 2";
    EXPECT_EQ(at(px, 16, y), g(246)) << "halfword 0 discarded";
    EXPECT_EQ(at(px, 24, y), g(123)) << "0x8000 drawn as an STP texel";
  }
  // Drawn opaque, black with the STP bit is black; halfword 0 stays transparent.
  p.semi = 0;
  prepare({p}, camera);
  const auto opaque = draw(camera);
  EXPECT_EQ(at(opaque, 8, 0), g(164));
  EXPECT_EQ(at(opaque, 16, 0), g(246));
  EXPECT_EQ(at(opaque, 24, 0), g(0));
  std::ranges::fill(vram_.vram, std::uint16_t{0});
  pages_ = FxPages{};
}

TEST_F(PsxfxGpu, CompositeSnapsTouchedPixelsAndKeepsTheOthers) {
  // Byte x, drawn opaque into pixel (x mod 16, x / 16) of the top left 16 x 16 square.
  std::vector<FxPrim> prims;
  std::vector<render::DrawItem> scene;
  for (std::uint32_t x = 0; x < 256; ++x) {
    const float px = static_cast<float>(x % 16), py = static_cast<float>(SIDE - 1 - x / 16);
    prims.push_back(flat(px, py, px + 1, py + 1, 0, grey(static_cast<std::uint8_t>(x))));
    // The same byte in the scene, right of it, which the pass does not touch.
    scene.push_back(surface({glm::vec3{px + 16, py, -1},
                             {px + 17, py, -1},
                             {px + 17, py + 1, -1},
                             {px + 16, py + 1, -1}},
                            g(static_cast<std::uint8_t>(x))));
  }
  const render::Camera camera = pixel_camera(g(0));
  prepare(prims, camera);
  const auto px = draw(camera, scene);
  for (std::uint32_t x = 0; x < 256; ++x) {
    SCOPED_TRACE(x);
    std::uint8_t want = 0;
    for (std::uint8_t l : LATTICE)
      if (l <= x) want = l;
    if (x == 254) want = 255;
    EXPECT_EQ(at(px, x % 16, x / 16), g(want));
    EXPECT_EQ(at(px, 16 + x % 16, x / 16), g(static_cast<std::uint8_t>(x))) << "untouched";
  }
}

TEST_F(PsxfxGpu, AViewWithoutBatchesKeepsItsFrameBitForBit) {
  std::vector<render::DrawItem> scene;
  for (std::uint32_t x = 0; x < SIDE; ++x) {
    const float fx = static_cast<float>(x);
    scene.push_back(
        surface({glm::vec3{fx, 0, -1}, {fx + 1, 0, -1}, {fx + 1, SIDE, -1}, {fx, SIDE, -1}},
                {static_cast<std::uint8_t>(x * 7), 3, static_cast<std::uint8_t>(x), 255}));
  }
  render::Camera without = pixel_camera(g(0));
  without.view_hooks.clear();
  const auto want = draw(without, scene);
  prepare({}, without);
  EXPECT_EQ(draw(pixel_camera(g(0)), scene), want);
  frame_.draws.reset();
  EXPECT_EQ(draw(pixel_camera(g(0)), scene), want);
}

// Split screen: player 2's view draws after player 1's on the same target; its copy already
// holds player 1's result, and each view's primitives stay inside its own viewport.
TEST_F(PsxfxGpu, TwoViewsShareOneTarget) {
  render::Camera left = pixel_camera(g(82));
  left.viewport = render::Viewport{0, 0, SIDE / 2, SIDE};
  render::Camera right = pixel_camera(g(82));
  right.viewport = render::Viewport{SIDE / 2, 0, SIDE / 2, SIDE};
  right.order = 1;
  right.view_hooks = {hook3_};
  FxPrim everywhere = flat(-100, -100, 100, 100, 0, grey(74));
  everywhere.semi = 1;
  everywhere.abr = 1;
  everywhere.exclusive = 1;
  FxPrim second = flat(0, 0, SIDE / 2, SIDE, 0, grey(74));
  second.semi = 1;
  second.abr = 2;
  second.view = FX_VIEW_CHASE2;
  prepare({everywhere, second}, left);
  FxPageSource source{pages_, vram_, images_, true};
  frame3_.view = FX_VIEW_CHASE2;
  frame3_.draws = std::make_shared<const FxViewDraws>(psxfx_build_view(
      std::vector{everywhere, second}, FX_VIEW_CHASE2, {{0, 0, 10}, {0, 0, -1}}, {0, 0}, source));
  const auto px = draw({left, right}, {});
  for (std::uint32_t y : {0u, SIDE - 1}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(at(px, 0, y), g(156)) << "82 + 74";
    EXPECT_EQ(at(px, SIDE / 2 - 1, y), g(156));
    EXPECT_EQ(at(px, SIDE / 2, y), g(8)) << "82 - 74";
    EXPECT_EQ(at(px, SIDE - 1, y), g(8));
  }
  frame3_ = {};
}

TEST_F(PsxfxGpu, WallsHideSpritesAndTheGroundUnderThemDoesNot) {
  const render::Camera camera = eye_camera(g(0));
  const Rgba floor_colour = g(82), wall_colour = g(164);
  const std::vector<render::DrawItem> scene = {
      // The floor at y = -1, from 1 to 50 units ahead.
      surface({glm::vec3{-50, -1, -1}, {50, -1, -1}, {50, -1, -50}, {-50, -1, -50}}, floor_colour),
      // A wall 5 units ahead over the upper left quarter.
      surface({glm::vec3{-10, 0, -5}, {0, 0, -5}, {0, 10, -5}, {-10, 10, -5}}, wall_colour)};
  const glm::vec3 red{1, 0, 0};

  // A sprite standing behind the wall; with the ground exemption on it is still a wall.
  FxPrim sprite = flat(-3, 1, -1, 3, -8, red);
  sprite.depth_test = 1;
  sprite.ground_eps = 0.2f;
  sprite.ground_radius = 100;
  // A decal lying 0.1 below the floor's surface: the floor is 0.1 above its centre.
  FxPrim decal;
  decal.corners[0] = {0, 0, 1, -1.1f, -3, 1, 0, 0};
  decal.corners[1] = {0, 0, 3, -1.1f, -3, 1, 0, 0};
  decal.corners[2] = {0, 0, 1, -1.1f, -5, 1, 0, 0};
  decal.corners[3] = {0, 0, 3, -1.1f, -5, 1, 0, 0};
  decal.centre = {2, -1.1f, -4};
  decal.depth_test = 1;
  decal.ground_eps = 0.2f;
  decal.ground_radius = 3;
  // A sprite in front of nothing: the sky's depth 0 never hides.
  FxPrim sky = flat(1, 2, 3, 4, -6, red);
  sky.depth_test = 1;

  const auto sprite_px = pixel_of(camera, {-2, 2, -8});
  const auto decal_px = pixel_of(camera, decal.centre);
  const auto sky_px = pixel_of(camera, sky.centre);
  prepare({sprite, decal, sky}, camera);
  auto px = draw(camera, scene);
  EXPECT_EQ(at(px, sprite_px[0], sprite_px[1]), wall_colour);
  EXPECT_EQ(at(px, decal_px[0], decal_px[1]), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(px, sky_px[0], sky_px[1]), (Rgba{255, 0, 0, 255}));

  // Without the exemption the floor hides the decal; without the test the wall hides nothing.
  decal.ground_eps = -1;
  sprite.depth_test = 0;
  prepare({sprite, decal, sky}, camera);
  px = draw(camera, scene);
  EXPECT_EQ(at(px, decal_px[0], decal_px[1]), floor_colour);
  EXPECT_EQ(at(px, sprite_px[0], sprite_px[1]), (Rgba{255, 0, 0, 255}));
}

TEST_F(PsxfxGpu, MsaaReadsSampleZeroOfTheDepthAndResolves) {
  const render::Camera camera = eye_camera(g(82), 4);
  ASSERT_EQ(renderer_->supported_samples(4), 4u);
  const Rgba wall_colour = g(164);
  // A wall over the left half, 5 units ahead; a sprite behind it across the whole view.
  const std::vector<render::DrawItem> scene = {
      surface({glm::vec3{-10, -10, -5}, {0, -10, -5}, {0, 10, -5}, {-10, 10, -5}}, wall_colour)};
  FxPrim sprite = flat(-20, -20, 20, 20, -8, grey(74));
  sprite.depth_test = 1;
  sprite.semi = 1;
  sprite.abr = 1;
  prepare({sprite}, camera);
  const auto px = draw(camera, scene);
  EXPECT_EQ(at(px, 0, 0), wall_colour);
  EXPECT_EQ(at(px, SIDE / 2 - 2, SIDE / 2), wall_colour);
  EXPECT_EQ(at(px, SIDE / 2 + 1, SIDE / 2), g(156)) << "82 + 74";
  EXPECT_EQ(at(px, SIDE - 1, SIDE - 1), g(156));
}

TEST_F(PsxfxGpu, LinearBlendAddsInLinearLightWithoutTheLattice) {
  const render::Camera camera = pixel_camera(g(128));
  // Opaque 100 stays 100 (the console's lattice would give 98); 0.5 added to 128 adds 0.214.
  FxPrim opaque = flat(0, 0, SIDE / 2, SIDE, 0, grey(100));
  FxPrim added = flat(SIDE / 2, 0, SIDE, SIDE, 0, glm::vec3(0.5f));
  added.semi = 1;
  added.abr = 1;
  prepare({opaque, added}, camera, {0, 1});
  const auto px = draw(camera);
  EXPECT_EQ(at(px, 0, 0), g(100));
  const float sum = render::srgb_to_linear(128) + 0.2140411f;
  const std::uint8_t want = render::linear_to_srgb(sum);
  const Rgba got = at(px, SIDE - 1, 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want, 1);
  EXPECT_LT(want, 200) << "the console's B + F would saturate";
}

// The primitive the application's producer pushes while `on`, for view `view`.
struct Producer {
  bool on = true;
  std::uint8_t view = FX_VIEW_CHASE;
};

void produce(engine::World& world) {
  const Producer& producer = world.resource<Producer>();
  if (!producer.on) return;
  FxPrim p = flat(0, 0, SIDE / 2, SIDE, 0, grey(74));
  p.semi = 1;
  p.abr = 1;
  p.view = producer.view;
  world.resource_mut<FxPrims>().prims.push_back(p);
}

// An application with the effects plugin, drawing offscreen, and its producer of one primitive.
void effects_app(engine::App& app, bool pipelined, std::uint8_t view) {
  app.add_plugins(engine::default_plugins());
  engine::WindowSettings window;
  window.offscreen = true;
  window.pipelined_rendering = pipelined;
  window.width = SIDE;
  window.height = SIDE;
  app.add_plugin(engine::WindowPlugin{window}).add_plugin(render::render_plugin);
  app.insert_resource(Resets{});
  psxfx_plugin(app);
  app.insert_resource(vramtex_create({}));
  app.insert_resource(Producer{true, view});
  app.add_system(engine::schedules::UPDATE, "produce", produce);
}

render::Camera grey_camera() {
  render::Camera camera;
  camera.clear_color = render::color_from_srgb8(82, 82, 82);
  camera.projection = render::Orthographic{render::PixelScale{1}, {0, 0}, 0, 100};
  return camera;
}

std::vector<std::uint8_t> pixels_of(engine::App& app) {
  render::RenderContext& ctx = app.world().resource_mut<render::RenderContext>();
  ctx.wait_idle();
  return ctx.renderer->read_pixels(ctx.target);
}

// Through the application: the chase camera is tagged and lists view 0's pass, the frame's
// lists reach the render side (on the render thread too), and once the pushes stop the view
// gets its frame back.
TEST(PsxfxGpuApp, ThePluginDrawsTheChaseCamerasPrimitives) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "on the render thread" : "on the main thread");
    engine::App app;
    effects_app(app, pipelined, FX_VIEW_CHASE);
    app.world().spawn(grey_camera(), engine::Transform::from_xyz(0, 0, 10), ChaseCamera{});

    ASSERT_EQ(engine::run_frames(app, 4), engine::AppExit::success());
    auto px = pixels_of(app);
    ASSERT_EQ(px.size(), std::size_t{SIDE} * SIDE * 4);
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), (Rgba{156, 156, 156, 255})) << "82 + 74";
    const std::size_t right = (SIDE - 1) * 4;
    EXPECT_EQ((Rgba{px[right], px[right + 1], px[right + 2], px[right + 3]}),
              (Rgba{82, 82, 82, 255}));

    app.world().resource_mut<Producer>().on = false;
    ASSERT_EQ(engine::run_frames(app, 4), engine::AppExit::success());
    px = pixels_of(app);
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), (Rgba{82, 82, 82, 255}));
  }
}

// Every other view's camera draws the primitives listed for it through its own pass.
TEST(PsxfxGpuApp, EachViewsCameraDrawsItsOwnPrimitives) {
  const auto spawn = [](engine::World& w, std::uint8_t view) {
    const auto at = engine::Transform::from_xyz(0, 0, 10);
    switch (view) {
      case FX_VIEW_CHASE2:
        return w.spawn(grey_camera(), at, ChaseCamera2{});
      case FX_VIEW_FAR:
        return w.spawn(grey_camera(), at, FarCamera{});
      case FX_VIEW_FAR2:
        return w.spawn(grey_camera(), at, FarCamera2{});
      default:
        return w.spawn(grey_camera(), at, HudCamera{});
    }
  };
  for (const std::uint8_t view : {FX_VIEW_CHASE2, FX_VIEW_FAR, FX_VIEW_FAR2, FX_VIEW_HUD}) {
    SCOPED_TRACE(int{view});
    engine::App app;
    effects_app(app, false, view);
    spawn(app.world(), view);
    ASSERT_EQ(engine::run_frames(app, 4), engine::AppExit::success());
    const auto px = pixels_of(app);
    ASSERT_EQ(px.size(), std::size_t{SIDE} * SIDE * 4);
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), (Rgba{156, 156, 156, 255})) << "82 + 74";
  }
}

TEST(PsxfxGpuMemory, ManyFramesBuildNothingNewAndHoldFlatMemory) {
  // The validation layer's own bookkeeping would hide the pass's memory: none here.
  auto instance = render::InstanceBuilder{.validation = false}.build();
  ASSERT_TRUE(instance.has_value()) << render::to_string(instance.error());
  auto physical = render::PhysicalDeviceSelector{instance->handle}.select();
  ASSERT_TRUE(physical.has_value()) << render::to_string(physical.error());
  auto device = render::DeviceBuilder{*instance, *physical}.build();
  ASSERT_TRUE(device.has_value()) << render::to_string(device.error());
  render::Renderer renderer(*device);
  const render::TargetId target = renderer.create_offscreen(64, 64);
  auto state = std::make_shared<PsxFxRenderState>();
  PsxFxViewFrame current;
  const render::ViewHookId hook =
      renderer.add_pass({"psxfx 0",
                         [&](render::PassDevice& dev) { psxfx_layouts(*state, dev); },
                         [&](render::PassDevice& dev, const render::ViewContext& view) {
                           psxfx_render(*state, dev, current, view);
                         },
                         {}});
  MeshStore meshes;
  ImageStore images;
  MaterialStore materials;
  FxPages fx;
  VramTextures vram = vramtex_create({});
  for (std::uint32_t k = 0; k < 64; ++k) vram.vram[k] = static_cast<std::uint16_t>(0x8000 | k * 97);
  FxPageSource source{fx, vram, images, true};
  render::Frame frame;
  render::Camera camera;
  camera.projection = render::Perspective{glm::radians(90.0f), 0.5f};
  camera.view_hooks = {hook};
  frame.cameras = {camera};
  std::size_t heap_at_30 = 0;
  std::uint32_t pipelines = 0, live = 0;
  for (int f = 1; f <= 300; ++f) {
    std::vector<FxPrim> prims;
    for (int i = 0; i < 200; ++i) {
      const float x = static_cast<float>((i * 13 + f) % 40) / 4 - 5;
      FxPrim p = flat(x, -1, x + 0.5f, 1, -3 - static_cast<float>(i % 7), glm::vec3(1));
      p.texture = static_cast<std::uint16_t>(i % 2);
      p.tpage = static_cast<std::uint16_t>(2 << 7 | (i % 3));
      p.corners[1].u = p.corners[3].u = 60;
      p.semi = static_cast<std::uint8_t>(i % 3 == 0);
      p.abr = static_cast<std::uint8_t>(i % 4);
      p.depth_test = 1;
      prims.push_back(p);
    }
    current.draws = std::make_shared<const FxViewDraws>(
        psxfx_build_view(prims, 0, {{0, 0, 0}, {0, 0, -1}}, {1, 0}, source));
    renderer.render(frame, {meshes, images, materials}, target);
    if (f == 1) {
      renderer.finish();
      pipelines = renderer.stats().pipelines;
      live = renderer.stats().live_allocations;
    }
    if (f == 30) {
      renderer.finish();
      heap_at_30 = render::heap_bytes();
    }
  }
  renderer.finish();
  EXPECT_EQ(renderer.stats().pipelines, pipelines);
  EXPECT_EQ(renderer.stats().live_allocations, live);
  const std::size_t heap_at_300 = render::heap_bytes();
  EXPECT_LE(heap_at_300, heap_at_30 + (std::size_t{5} << 20))
      << "frame 30: " << heap_at_30 << " bytes, frame 300: " << heap_at_300;
}

}  // namespace
}  // namespace psxfx_gpu
}  // namespace gw::game
