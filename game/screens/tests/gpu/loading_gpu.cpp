// The loading screen drawn offscreen on the software driver: the picture's quad fills the largest
// 4:3 rectangle of a wide window in the picture's own colours, and the fade darkens the scene by
// subtraction.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/render/plugin.hpp"
#include "fx/psxfx.hpp"
#include "fx/vramtex.hpp"
#include "screens/loading.hpp"
#include "services/boot.hpp"
#include "services/loadphase.hpp"
#include "shell/tests/gpu/offscreen_app.hpp"

namespace gw::game {
namespace loading_gpu {
namespace {

namespace render = engine::render;
using Rgb = std::array<std::uint8_t, 3>;

render::Camera grey_camera() {
  render::Camera camera;
  camera.clear_color = render::color_from_srgb8(82, 82, 82);
  camera.projection = render::Orthographic{render::PixelScale{1}, {0.5f, 0.5f}, 0, 100};
  return camera;
}

std::vector<std::uint8_t> pixels_of(engine::App& app) {
  return testing::offscreen_pixels(app.world());
}

TEST(LoadingGpu, ThePictureFillsTheLargestFourByThreeRectangle) {
  constexpr std::uint32_t W = 1920, H = 1080;
  engine::App app;
  testing::offscreen_app(app, W, H);
  engine::World& world = app.world();
  world.insert_resource(loading_state_new(std::chrono::system_clock::now()));
  loading_screen_build(world);
  world.spawn(grey_camera(), engine::Transform{});
  // Left half red (31 -> 248), right half blue with some green.
  LoadingState& state = world.resource_mut<LoadingState>();
  state.pixels.assign(std::size_t{320} * 240, 0);
  for (std::size_t y = 0; y < 240; ++y)
    for (std::size_t x = 0; x < 320; ++x)
      state.pixels[y * 320 + x] = x < 160 ? std::uint16_t{31} : std::uint16_t{10 << 5 | 31 << 10};
  state.level = 256;
  LoadPhase.store(4);  // showing, waiting for the relaunch
  app.add_system(engine::schedules::UPDATE, "loading_screen_driver", loading_screen_driver);

  ASSERT_EQ(engine::run_frames(app, 2), engine::AppExit::success());
  LoadPhase.store(0);
  const auto px = pixels_of(app);
  ASSERT_EQ(px.size(), std::size_t{W} * H * 4);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return testing::offscreen_rgb(px, W, x, y);
  };
  constexpr Rgb GREY{82, 82, 82}, RED{248, 0, 0}, BLUE{0, 80, 248};
  struct Probe {
    const char* what;
    std::uint32_t x, y;
    Rgb want;
  };
  const Probe probes[] = {
      {"left of the picture", 239, 540, GREY},
      {"its left edge", 240, 540, RED},
      {"its top left", 241, 0, RED},
      {"its bottom left", 241, 1079, RED},
      {"its right half", 1600, 300, BLUE},
      {"its right edge", 1679, 540, BLUE},
      {"right of the picture", 1680, 540, GREY},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(at(p.x, p.y), p.want);
  }
}

struct Fade {
  std::int32_t level = 256;
};

TEST(LoadingGpu, TheFadeDarkensTheScene) {
  constexpr std::uint32_t SIDE = 64;
  struct Case {
    std::int32_t level;
    std::uint8_t want;
  };
  // Subtracts min(256 - even level, 255) on the console's 5-bit lattice: at 200 (and 201) 82 is
  // step 10 less 56's step 7, 3 steps of 8; black at 0; an untouched frame at 256.
  const Case cases[] = {{256, 82}, {201, 24}, {200, 24}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    engine::App app;
    testing::offscreen_app(app, SIDE, SIDE);
    app.insert_resource(Resets{});
    psxfx_plugin(app);
    app.insert_resource(vramtex_create({}));
    app.insert_resource(Fade{c.level});
    app.add_system(engine::schedules::UPDATE, "fade", [](engine::World& w) {
      fade_quad(w.resource_mut<FxPrims>(), w.resource<Fade>().level, LOADING_FADE_ORDER);
    });
    // Where the HUD's camera stands: the quad's z of 40 lies in front of it.
    app.world().spawn(grey_camera(), engine::Transform::from_xyz(0, 0, 50), HudCamera{});
    ASSERT_EQ(engine::run_frames(app, 3), engine::AppExit::success());
    const auto px = pixels_of(app);
    ASSERT_EQ(px.size(), std::size_t{SIDE} * SIDE * 4);
    for (const std::size_t i : {std::size_t{0}, (std::size_t{SIDE} * SIDE / 2 + 7) * 4})
      EXPECT_EQ((Rgb{px[i], px[i + 1], px[i + 2]}), (Rgb{c.want, c.want, c.want}));
  }
}

}  // namespace
}  // namespace loading_gpu
}  // namespace gw::game
