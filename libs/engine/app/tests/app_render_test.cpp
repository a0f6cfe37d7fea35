// An application drawn through its entities into an offscreen target on the software driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/render/plugin.hpp"

namespace gw::engine {
namespace {

constexpr int W = 16, H = 16;

struct Shot {
  int calls = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  render::PixelFormat format = render::PixelFormat::Bgra8Srgb;

  std::array<std::uint8_t, 4> at(int x, int y) const {  // y from the top row
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    return {bytes.at(i), bytes.at(i + 1), bytes.at(i + 2), bytes.at(i + 3)};
  }
};

// A triangle over the lower-left half of a W x H pixel camera (counter-clockwise, y up).
render::Mesh lower_left_triangle() {
  render::Mesh m;
  m.positions = {{0, 0, 0}, {W, 0, 0}, {0, H, 0}};
  m.indices = {0, 1, 2};
  return m;
}

render::Mesh full_quad() {
  render::Mesh m;
  m.positions = {{0, 0, 1}, {W, 0, 1}, {W, H, 1}, {0, H, 1}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

render::Material unlit(glm::vec4 color) {
  render::Material m;
  m.base_color = color;
  m.unlit = true;
  return m;
}

void draw_scene_and_check(bool pipelined);

TEST(AppRender, DrawsEntitiesOffscreenAndHandsOutAScreenshot) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "on the render thread" : "on the main thread");
    draw_scene_and_check(pipelined);
  }
}

void draw_scene_and_check(bool pipelined) {
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  settings.offscreen = true;
  settings.pipelined_rendering = pipelined;
  settings.width = W;
  settings.height = H;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);

  auto hook_calls = std::make_shared<int>(0);
  const render::ViewHookId hook = app.world().resource_mut<render::ViewHooks>().add(
      [hook_calls](const render::ViewContext&) { ++*hook_calls; });

  app.add_system(schedules::STARTUP, "scene", [hook](World& world) {
    render::Assets& assets = world.resource_mut<render::Assets>();
    render::Camera camera;
    camera.clear_color = render::color_from_srgb8(0x20, 0x40, 0x80);
    camera.projection = render::Orthographic{render::PixelScale{1}, {0, 0}, 0, 100};
    camera.view_hooks = {hook};
    world.spawn(camera, Transform::from_xyz(0, 0, 10));
    const render::MeshHandle triangle = assets.meshes.add(lower_left_triangle());
    const render::MeshHandle quad = assets.meshes.add(full_quad());
    world.spawn(triangle, assets.materials.add(unlit({1, 0, 0, 1})), Transform{},
                Visibility::Inherited);
    // Neither of these may show: one hidden through its parent, one on another layer.
    const Entity parent = world.spawn(Transform{}, Visibility::Hidden);
    world.spawn_child(parent, quad, assets.materials.add(unlit({0, 0, 1, 1})), Transform{},
                      Visibility::Inherited);
    world.spawn(quad, assets.materials.add(unlit({0, 1, 0, 1})), Transform{},
                RenderLayers::layer(1));
  });

  auto shot = std::make_shared<Shot>();
  app.add_system(schedules::UPDATE, "script", [shot](World& world) {
    std::size_t& frame = world.local<std::size_t>();
    ++frame;
    if (frame == 1)
      world.send(render::ScreenshotRequest{
          [shot](std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h,
                 render::PixelFormat f) {
            ++shot->calls;
            shot->bytes.assign(bytes.begin(), bytes.end());
            shot->width = w;
            shot->height = h;
            shot->format = f;
          }});
    if (shot->calls > 0) world.send(AppExit::success());
    if (frame > 10) world.send(AppExit::error(2));
  });

  EXPECT_EQ(app.run(), AppExit::success());
  ASSERT_EQ(shot->calls, 1);
  EXPECT_EQ(shot->width, std::uint32_t{W});
  EXPECT_EQ(shot->height, std::uint32_t{H});
  ASSERT_EQ(shot->format, render::PixelFormat::Rgba8Srgb);
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(shot->at(1, H - 2), (Px{0xFF, 0, 0, 0xFF}));      // inside the triangle
  EXPECT_EQ(shot->at(W - 2, 1), (Px{0x20, 0x40, 0x80, 0xFF}));  // the clear colour
  EXPECT_GE(*hook_calls, 1);

  const render::Frame& frame = app.world().resource<render::ExtractedFrame>().frame;
  ASSERT_EQ(frame.cameras.size(), 1u);
  EXPECT_EQ(frame.items.size(), 2u);  // the triangle and the layer-1 quad; the hidden one left out
}

TEST(AppRender, HeadlessFramesDrawToo) {
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  settings.width = 4;
  settings.height = 2;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
  // run_frames never opens a window: the renderer falls back to an offscreen target.
  EXPECT_EQ(run_frames(app, 2), AppExit::success());
  const render::RenderContext& ctx = app.world().resource<render::RenderContext>();
  EXPECT_FALSE(ctx.window);
  EXPECT_EQ(ctx.renderer->target_extent(ctx.target).width, 4u);
  EXPECT_EQ(ctx.renderer->target_extent(ctx.target).height, 2u);
}

// Points the Vulkan loader at a driver that does not exist for the life of the object.
class NoDriver {
 public:
  NoDriver() {
    for (const char* name : NAMES) {
      const char* old = std::getenv(name);
      saved_.emplace_back(old == nullptr ? std::nullopt : std::optional<std::string>(old));
      setenv(name, "/nonexistent/icd.json", 1);
    }
  }
  ~NoDriver() {
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
      if (saved_[i])
        setenv(NAMES[i], saved_[i]->c_str(), 1);
      else
        unsetenv(NAMES[i]);
    }
  }

 private:
  static constexpr std::array<const char*, 2> NAMES{"VK_DRIVER_FILES", "VK_ICD_FILENAMES"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(AppRender, ARendererThatCannotStartEndsTheRunWithCodeOne) {
  const NoDriver no_driver;
  App app;
  WindowSettings settings;
  settings.offscreen = true;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
  app.add_system(schedules::UPDATE, "bound", [](World& world) {
    if (++world.local<int>() > 5) world.send(AppExit::error(2));
  });
  EXPECT_EQ(app.run(), AppExit::error(1));
  EXPECT_FALSE(app.world().has_resource<render::RenderContext>());
}

// Headless runs choose SDL's dummy video driver: no window can show there, so the frames go to an
// offscreen image of the window's size while the event pump still runs.
TEST(AppRender, OnTheDummyVideoDriverFramesGoOffscreenAtTheWindowSize) {
  struct Seen {
    bool pump = false, window = false, on_window = true;
    std::uint32_t width = 0, height = 0;
  };
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  settings.width = 40;
  settings.height = 24;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
  app.insert_resource(Seen{});
  app.add_system(schedules::UPDATE, "bound", [](World& world) {
    Seen& seen = world.resource_mut<Seen>();
    seen.pump = world.has_resource<PlatformEvents>();
    seen.window = world.has_resource<PrimaryWindow>();
    // The renderer starts with the first drawn frame.
    if (const auto* ctx = world.get_resource<render::RenderContext>()) {
      seen.on_window = ctx->window;
      seen.width = ctx->width;
      seen.height = ctx->height;
    }
    if (++world.local<int>() == 3) world.send(AppExit::success());
  });
  EXPECT_EQ(app.run(), AppExit::success());
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);

  const Seen& seen = app.world().resource<Seen>();
  EXPECT_TRUE(seen.pump);
  EXPECT_FALSE(seen.window);
  EXPECT_FALSE(seen.on_window);
  EXPECT_EQ(seen.width, 40u);
  EXPECT_EQ(seen.height, 24u);
}

}  // namespace
}  // namespace gw::engine
