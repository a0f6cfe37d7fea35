// The race view drawn offscreen on the software driver: both players' cameras in a 4:3 split
// picture with border bars, each camera seeing only its layers, pixels compared exactly.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/plugin.hpp"
#include "scene/parts.hpp"
#include "scene/psxmesh.hpp"
#include "services/screen.hpp"
#include "shell/startup.hpp"
#include "shell/tests/gpu/offscreen_app.hpp"
#include "shell/view.hpp"

namespace gw::game {
namespace {

namespace render = engine::render;
using Rgb = std::array<std::uint8_t, 3>;

constexpr std::uint32_t W = 200, H = 120;

// Columns of each view at depth d (the camera looks along -z; at depth d the view spans x from
// -d to d in both the split and the single picture, since both fields of view fit 4:3 to it).
struct Quad {
  unsigned layer;
  int column;  // 0..3, left to right
  int rows;    // 0 the whole height, 1 the upper half, 2 the lower half
  float depth;
  Rgb colour;
};

constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, YELLOW{255, 255, 0},
    MAGENTA{255, 0, 255}, CYAN{0, 255, 255}, PURPLE{128, 0, 255}, ORANGE{255, 128, 0},
    WHITE{255, 255, 255}, BLACK{0, 0, 0};

const Quad QUADS[] = {
    {RenderLayerMap::FAR, 0, 0, 10, RED},
    {RenderLayerMap::FAR, 1, 0, 10, RED},
    {RenderLayerMap::NEAR, 1, 0, 20, GREEN},  // behind the far quad, drawn over it
    {RenderLayerMap::SKY_1, 2, 0, 30, BLUE},
    {RenderLayerMap::SKY_2, 2, 0, 30, YELLOW},
    {RenderLayerMap::NEAR_EYE_1, 3, 1, 10, MAGENTA},
    {RenderLayerMap::NEAR_EYE_2, 3, 1, 10, CYAN},
    {RenderLayerMap::FAR_EYE_1, 3, 2, 10, PURPLE},
    {RenderLayerMap::FAR_EYE_2, 3, 2, 10, ORANGE},
    {RenderLayerMap::HUD, 0, 0, 2, WHITE},  // no race camera draws the HUD's layer
};

render::Mesh quad_mesh(const Quad& q) {
  const float d = q.depth;
  const float x0 = (-1.0f + 0.5f * static_cast<float>(q.column)) * d, x1 = x0 + 0.5f * d;
  const float top = 0.5f * d, bottom = -0.5f * d;
  const float y0 = q.rows == 1 ? 0.0f : bottom, y1 = q.rows == 2 ? 0.0f : top;
  render::Mesh m;
  m.positions = {{x0, y0, -d}, {x1, y0, -d}, {x1, y1, -d}, {x0, y1, -d}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

TEST(ViewGpu, SplitFourThreePictureWithBars) {
  engine::App app;
  testing::offscreen_app(app, W, H);
  engine::World& world = app.world();
  world.insert_resource(ClearColour{0.5f, 0.5f, 0.5f, 1});
  world.insert_resource(SplitScreen{1});

  view_cameras_spawn(world);
  world.apply_commands();
  for (const engine::Entity e :
       world.query<const engine::Transform>().with<render::Camera>().entities())
    *world.get_mut<engine::Transform>(e) = engine::Transform{};
  const engine::Entity chase = *world.query<const render::Camera>().with<ChaseCamera>().single();
  engine::Commands commands = world.commands();
  far_camera_spawn(commands, chase, *world.get<render::Camera>(chase));
  world.apply_commands();

  for (const Quad& q : QUADS) {
    render::Material m;
    m.base_color = render::color_from_srgb8(q.colour[0], q.colour[1], q.colour[2]);
    m.unlit = true;
    m.double_sided = true;
    world.spawn(world.resource_mut<MeshStore>().add(quad_mesh(q)),
                world.resource_mut<MaterialStore>().add(m), engine::Transform{},
                engine::RenderLayers::layer(q.layer));
  }
  const Viewport game = screen_game_viewport_by(PictureOffset{}, W, H, true);
  ASSERT_EQ(game, (Viewport{20, 0, 160, 120}));
  app.add_system(engine::schedules::POST_UPDATE, "view",
                 [game](engine::World& w) {
                   view_viewports_apply(w, W, H, game, w.resource<SplitScreen>().value == 1);
                   border_bars_apply(w, W, H, game);
                 })
      .before(engine::sets::CAMERA_UPDATE);

  ASSERT_EQ(engine::run_frames(app, 2), engine::AppExit::success());
  const std::vector<std::uint8_t> px = testing::offscreen_pixels(world);
  ASSERT_EQ(px.size(), std::size_t{W} * H * 4);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return testing::offscreen_rgb(px, W, x, y);
  };

  struct Probe {
    const char* what;
    std::uint32_t x, y;
    Rgb want;
  };
  const Probe probes[] = {
      {"left bar", 10, 60, BLACK},
      {"right bar", 190, 60, BLACK},
      {"view 1: far scenery, no HUD", 40, 30, RED},
      {"view 1: near over far", 80, 30, GREEN},
      {"view 1: its sky", 120, 30, BLUE},
      {"view 1: its near eye layer", 160, 15, MAGENTA},
      {"view 1: its far eye layer", 160, 45, PURPLE},
      {"view 2: far scenery, no HUD", 40, 90, RED},
      {"view 2: near over far", 80, 90, GREEN},
      {"view 2: its sky", 120, 90, YELLOW},
      {"view 2: its near eye layer", 160, 75, CYAN},
      {"view 2: its far eye layer", 160, 105, ORANGE},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(at(p.x, p.y), p.want);
  }

  // One view again: player 2's cameras stop drawing and player 1's fill the game rectangle.
  world.resource_mut<SplitScreen>().value = 0;
  ASSERT_EQ(engine::run_frames(app, 2), engine::AppExit::success());
  const std::vector<std::uint8_t> one = testing::offscreen_pixels(world);
  const auto at1 = [&](std::uint32_t x, std::uint32_t y) {
    return testing::offscreen_rgb(one, W, x, y);
  };
  EXPECT_EQ(at1(120, 90), BLUE) << "view 1's sky in the lower half";
  EXPECT_EQ(at1(160, 30), MAGENTA);
  EXPECT_EQ(at1(160, 90), PURPLE);
  EXPECT_EQ(at1(10, 60), BLACK);
}

}  // namespace
}  // namespace gw::game
