// The movie screen drawn offscreen on the software driver at 1920 x 1080: a decoded picture on the
// 4:3 quad between black bars of 240 pixels, each of its flat quarters where the fit puts it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/movie.hpp"
#include "engine/app/runner.hpp"
#include "engine/render/plugin.hpp"
#include "shell/tests/gpu/offscreen_app.hpp"
#include "testkit/str.hpp"
#include "video/mdec.hpp"

namespace movie_gpu {
namespace {

using namespace gw::game;
namespace engine = gw::engine;
namespace render = gw::engine::render;
namespace testkit = gw::testkit;
namespace video = gw::video;

constexpr std::uint32_t W = 1920, H = 1080;
using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb QUARTERS[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 60}};

// Four flat quarters (top left, top right, bottom left, bottom right), through the movie codec.
std::vector<std::uint8_t> decoded_quarters() {
  testkit::RgbPicture pic{320, 240, {}};
  for (std::uint32_t y = 0; y < 240; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) {
      const Rgb& c = QUARTERS[(y < 120 ? 0 : 2) + (x < 160 ? 0 : 1)];
      pic.rgb.insert(pic.rgb.end(), c.begin(), c.end());
    }
  const auto frame = testkit::mdec_encode_frame(pic, 2);
  std::vector<std::uint8_t> rgb;
  EXPECT_TRUE(video::mdec_decode_frame(video::mdec_init(), frame, 320, 240, rgb).has_value());
  return rgb;
}

TEST(MovieGpu, ADecodedPictureOnTheQuadBetweenBlackBars) {
  engine::App app;
  gw::game::testing::offscreen_app(app, W, H);
  engine::World& world = app.world();
  MovieRes res;
  res.queue = {MOVIE_LOGO_A};
  world.insert_resource(std::move(res));
  movie_screen_setup(world);
  world.apply_commands();
  movie_screen_fit(world, W, H);

  const std::vector<std::uint8_t> rgb = decoded_quarters();
  MoviePicture picture{movie_picture_layout(rgb, 320, 240, 0), 0.0, 1};
  movie_screen_put(world, picture, 8);

  ASSERT_EQ(engine::run_frames(app, 2), engine::AppExit::success());
  const std::vector<std::uint8_t> px = gw::game::testing::offscreen_pixels(world);
  ASSERT_EQ(px.size(), std::size_t{W} * H * 4);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return gw::game::testing::offscreen_rgb(px, W, x, y);
  };

  // The bars: 240 columns each side, every pixel black.
  for (std::uint32_t y = 0; y < H; y += 7)
    for (const std::uint32_t x : {0u, 100u, 239u, 1680u, 1800u, 1919u})
      ASSERT_EQ(at(x, y), (Rgb{0, 0, 0})) << x << ", " << y;
  // The picture: 1440 x 1080 from column 240, 4.5 window pixels a picture pixel. Inside each
  // quarter, away from its edges, the window shows the decoded pixel under it.
  for (std::uint32_t q = 0; q < 4; ++q) {
    const std::uint32_t px0 = q % 2 == 0 ? 40 : 200, py0 = q < 2 ? 30 : 150;
    for (std::uint32_t dy = 0; dy < 60; dy += 20)
      for (std::uint32_t dx = 0; dx < 80; dx += 20) {
        const std::uint32_t sx = px0 + dx, sy = py0 + dy;
        const std::uint32_t wx = 240 + (sx * 9 + 4) / 2, wy = (sy * 9 + 4) / 2;
        const std::uint8_t* want = rgb.data() + (std::size_t{sy} * 320 + sx) * 3;
        const Rgb got = at(wx, wy);
        for (int k = 0; k < 3; ++k)
          EXPECT_LE(std::abs(int{got[k]} - int{want[k]}), 2)
              << "picture " << sx << ", " << sy << " at " << wx << ", " << wy << " channel " << k;
      }
  }
  // And the quarters' colours land the right way up.
  EXPECT_GT(at(240 + 360, 270)[0], 150);
  EXPECT_GT(at(240 + 1080, 270)[1], 150);
  EXPECT_GT(at(240 + 360, 810)[2], 150);
  EXPECT_GT(at(240 + 1080, 810)[1], 150);
}

}  // namespace
}  // namespace movie_gpu
