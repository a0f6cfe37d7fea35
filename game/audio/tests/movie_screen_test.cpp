// The movie screen: its set-up, the 4:3 fit in windows of every shape, the picture's layout in the
// movie image, the darkening by picture level, and components written only when they change.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "audio/movie.hpp"
#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/plugin.hpp"
#include "services/renderlayers.hpp"

namespace movie_screen_test {
namespace {

using namespace gw::game;
namespace engine = gw::engine;
namespace render = gw::engine::render;

// Builds a world holding just what the movie screen needs and checks the screen's functions
// against it. Screen inserts the clock and the movie resource with a given queue, runs the set-up
// and looks up the camera and the quad, whose components the tests then read. run_op tells which
// of those components an operation wrote, going by change ticks. The layout and darkening tests
// need no world, as they work on plain pixel buffers; the last test joins both sides by putting a
// picture into the image.
struct Screen {
  engine::World world;
  engine::Entity camera{};
  engine::Entity quad{};

  explicit Screen(std::deque<std::uint8_t> queue) {
    world.insert_resource(engine::VirtualTime{});
    MovieRes res;
    res.queue = std::move(queue);
    world.insert_resource(std::move(res));
    movie_screen_setup(world);
    // The entities are looked up only after the commands are applied, so that those the set-up
    // spawned through commands are there to be found.
    world.apply_commands();
    camera = world.query<const render::Camera>().with<MovieCamera>().entities().at(0);
    quad = world.query<const engine::Transform>().with<MovieQuad>().entities().at(0);
  }
  const render::Camera& cam() { return *world.get<render::Camera>(camera); }
  const engine::Transform& transform() { return *world.get<engine::Transform>(quad); }
  engine::Visibility visibility() { return *world.get<engine::Visibility>(quad); }
  // Follows the handle in MovieRes at each call. The image must still be among the assets, since
  // the result is dereferenced unchecked.
  const render::Image& image() {
    return *world.resource<engine::Assets<render::Image>>().get(
        world.resource<MovieRes>().image);
  }
};

// Which of the camera, the quad's transform and its visibility `op` wrote, run as a system.
struct Written {
  bool camera = false, transform = false, visibility = false;
  bool operator==(const Written&) const = default;
};
template <class F>
Written run_op(Screen& s, F op) {
  // The tick is read before the run, so a component whose changed tick is later was written by op.
  // This catches a write of an equal value too, which comparing values would miss.
  const engine::Tick before = s.world.change_tick();
  engine::System system{"op", [&](engine::World& w) { op(w); }, {}, {}, {}, {}, 0, {}};
  s.world.run_system(system);
  return {s.world.components<render::Camera>()->ticks(s.camera).changed > before,
          s.world.components<engine::Transform>()->ticks(s.quad).changed > before,
          s.world.components<engine::Visibility>()->ticks(s.quad).changed > before};
}

TEST(MovieScreenSetup, BuildsABlackImageTheCameraAndTheQuadHiddenWithNothingQueued) {
  Screen s({});
  EXPECT_EQ(s.image().width, 320u);
  EXPECT_EQ(s.image().height, 240u);
  EXPECT_EQ(s.image().format, render::ImageFormat::Rgba8Srgb);
  ASSERT_EQ(s.image().mips.size(), 1u);
  const auto& px = s.image().mips[0];
  ASSERT_EQ(px.size(), MOVIE_PICTURE_BYTES);
  // Four bytes make a pixel: bytes 3, 7, 11 and so on are alpha at 255, the colour bytes between
  // them 0.
  for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], i % 4 == 3 ? 255 : 0) << i;
  EXPECT_EQ(s.cam().order, 40);
  EXPECT_FALSE(s.cam().active);
  ASSERT_TRUE(s.cam().clear_color.has_value());
  EXPECT_EQ(*s.cam().clear_color, glm::vec4(0, 0, 0, 1));
  const auto* ortho = std::get_if<render::Orthographic>(&s.cam().projection);
  ASSERT_NE(ortho, nullptr);
  EXPECT_EQ(ortho->near, -10.0f);
  EXPECT_EQ(ortho->far, 10.0f);
  // The camera and the quad have to share the layer, or the camera would not draw the quad.
  EXPECT_EQ(*s.world.get<engine::RenderLayers>(s.camera),
            engine::RenderLayers::layer(RenderLayerMap::MOVIE));
  EXPECT_EQ(*s.world.get<engine::RenderLayers>(s.quad),
            engine::RenderLayers::layer(RenderLayerMap::MOVIE));
  EXPECT_EQ(s.visibility(), engine::Visibility::Hidden);
  EXPECT_FALSE(s.world.resource<engine::VirtualTime>().paused);
  const auto& material = *s.world.resource<engine::Assets<render::Material>>().get(
      *s.world.get<render::MaterialHandle>(s.quad));
  EXPECT_TRUE(material.unlit);
  EXPECT_EQ(material.base_color_texture, s.world.resource<MovieRes>().image);
}

TEST(MovieScreenSetup, WithLogoMoviesQueuedTheScreenIsShownAndTheClockPausedAtOnce) {
  Screen s({MOVIE_LOGO_A, MOVIE_LOGO_B});
  EXPECT_TRUE(s.cam().active);
  EXPECT_EQ(s.visibility(), engine::Visibility::Inherited);
  EXPECT_TRUE(s.world.resource<engine::VirtualTime>().paused);
  // Set along with the pause, so the movie resource itself records that the clock was stopped for
  // a movie.
  EXPECT_TRUE(s.world.resource<MovieRes>().paused_clock);
}

TEST(MovieScreenFit, TheLargestFourByThreeRectangleThatFits) {
  struct Case {
    std::uint32_t w, h;
    float quad_w, quad_h;
  };
  // The tighter side decides. At 1920 x 1080 the height does: 1080 x 4/3 = 1440. At 1280 x 1024
  // that would give 1365, wider than the window, so the width decides: 1280 x 3/4 = 960.
  const Case cases[] = {
      {1920, 1080, 1440, 1080},  // bars of 240 left and right
      {1280, 1024, 1280, 960},   // bars of 32 above and below
      {800, 600, 800, 600},
      {1, 1, 1, 1},  // 0.75 to the nearest whole number
      {2, 1, 1, 1},  // 4/3 rounds down
      {3, 5, 3, 2},  // 2.25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    Screen s({});
    movie_screen_fit(s.world, c.w, c.h);
    EXPECT_EQ(s.transform().scale, glm::vec3(c.quad_w, c.quad_h, 1));
    EXPECT_EQ(s.transform().translation, glm::vec3(0));
    const auto& ortho = std::get<render::Orthographic>(s.cam().projection);
    // The projection's area equals the window, so one world unit is one pixel and the quad's scale
    // can be read as a size in pixels.
    const auto& area = std::get<render::FixedArea>(ortho.scaling);
    EXPECT_EQ(area.width, static_cast<float>(c.w));
    EXPECT_EQ(area.height, static_cast<float>(c.h));
  }
}

TEST(MovieScreenFit, ASizeOfZeroLeavesTheLastFitAndNothingIsRewrittenUnchanged) {
  Screen s({});
  const auto fit = [](std::uint32_t w, std::uint32_t h) {
    return [w, h](engine::World& world) { movie_screen_fit(world, w, h); };
  };
  // A fit writes the projection and the scale; the visibility belongs to show and hide.
  EXPECT_EQ(run_op(s, fit(1920, 1080)), (Written{true, true, false}));
  EXPECT_EQ(run_op(s, fit(0, 1080)), (Written{}));
  EXPECT_EQ(run_op(s, fit(1920, 0)), (Written{}));
  // Still the fit of 1920 x 1080: neither call with a zero side has replaced it.
  EXPECT_EQ(s.transform().scale, glm::vec3(1440, 1080, 1));
  EXPECT_EQ(run_op(s, fit(1920, 1080)), (Written{})) << "the same fit writes nothing";
  EXPECT_EQ(run_op(s, fit(800, 600)), (Written{true, true, false}));
}

TEST(MovieScreenShow, ComponentsAreWrittenOnlyWhenTheyChange) {
  Screen s({});
  EXPECT_EQ(run_op(s, movie_screen_hide), (Written{})) << "already hidden";
  // Show switches the camera on and the quad visible, and leaves the fitted transform as it is.
  EXPECT_EQ(run_op(s, movie_screen_show), (Written{true, false, true}));
  EXPECT_TRUE(s.cam().active);
  EXPECT_EQ(s.visibility(), engine::Visibility::Inherited);
  EXPECT_EQ(run_op(s, movie_screen_show), (Written{}));
  EXPECT_EQ(run_op(s, movie_screen_hide), (Written{true, false, true}));
  EXPECT_FALSE(s.cam().active);
  EXPECT_EQ(s.visibility(), engine::Visibility::Hidden);
}

// A w x h picture whose pixel (x, y) is (x mod 256, y mod 256, 77).
std::vector<std::uint8_t> coordinates(std::uint16_t w, std::uint16_t h) {
  // The casts wrap, so x = 300 is stored as 44. The colour names the source pixel, which lets a
  // shifted or skewed copy show up.
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 77});
  return rgb;
}

TEST(MoviePictureLayout, PlacesThePictureFromItsRowWithBlackAroundAndCutsWhatDoesNotFit) {
  struct Case {
    const char* name;
    std::uint16_t w, h;
    std::uint32_t first_row;
    std::uint32_t rows;  // image rows that hold the picture, from first_row
    std::uint32_t cols;
  };
  // The image is 320 x 240. A picture of 352 x 256 from row 24 keeps 240 - 24 = 216 rows and loses
  // 32 columns on the right; one that starts at row 300 leaves the image black.
  const Case cases[] = {
      {"320 x 192 of movie 29", 320, 192, 24, 192, 320},
      {"320 x 192 of another movie", 320, 192, 0, 192, 320},
      {"352 x 256 cut", 352, 256, 0, 240, 320},
      {"352 x 256 of movie 29 cut", 352, 256, 24, 216, 320},
      {"a first row past the image", 320, 240, 300, 0, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = movie_picture_layout(coordinates(c.w, c.h), c.w, c.h, c.first_row);
    ASSERT_EQ(out.size(), MOVIE_PICTURE_BYTES);
    for (std::uint32_t y = 0; y < 240; ++y)
      for (std::uint32_t x = 0; x < 320; ++x) {
        // Rows lie without padding, 320 x 4 = 1280 bytes each, so pixel (1, 1) starts at byte
        // 1284.
        const std::uint8_t* p = out.data() + (std::size_t{y} * 320 + x) * 4;
        const bool inside = y >= c.first_row && y < c.first_row + c.rows && x < c.cols;
        // Inside the picture the source row is y less first_row: with a first row of 24, image row
        // 30 must hold picture row 6. Outside it the colour is black, and alpha is 255 in both
        // places.
        const std::uint8_t want[4] = {
            static_cast<std::uint8_t>(inside ? x : 0),
            static_cast<std::uint8_t>(inside ? y - c.first_row : 0),
            static_cast<std::uint8_t>(inside ? 77 : 0), 255};
        ASSERT_TRUE(std::equal(p, p + 4, want)) << x << ", " << y;
      }
  }
}

TEST(MovieDarken, ShiftsColourByEightMinusTheLevelAndKeepsAlpha) {
  struct Case {
    std::uint8_t level;
    std::vector<std::uint8_t> out;
  };
  // Level 6 shifts by 2: 200, 100 and 40 become 50, 25 and 10. Level 1 shifts by 7, which leaves 1
  // of 200 and nothing of 100. Level 0 shifts all eight bits out.
  const Case cases[] = {
      {8, {200, 100, 40, 255}}, {7, {100, 50, 20, 255}}, {6, {50, 25, 10, 255}},
      {1, {1, 0, 0, 255}},      {0, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.level});
    // Two equal pixels, so that a wrong stride between pixels would show in the second one.
    std::vector<std::uint8_t> px = {200, 100, 40, 255, 200, 100, 40, 255};
    movie_darken(px, c.level);
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 4), c.out);
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin() + 4, px.end()), c.out);
  }
}

TEST(MovieScreenPut, ThePictureGoesIntoTheImageAndAMissingImageIsLeftAlone) {
  Screen s({});
  MoviePicture pic;
  // Alpha gets 200 as well, a value that neither the set-up nor the black fill writes, so it
  // proves where the byte came from.
  pic.pixels.assign(MOVIE_PICTURE_BYTES, 200);
  // Level 6 shifts by 2, hence 200 to 50. The caller's buffer changes with it, so putting the same
  // picture again would darken it a second time.
  movie_screen_put(s.world, pic, 6);
  EXPECT_EQ(pic.pixels[0], 50) << "darkened in place";
  EXPECT_EQ(s.image().mips[0][0], 50);
  EXPECT_EQ(s.image().mips[0][3], 200) << "alpha untouched";
  movie_screen_black(s.world);
  EXPECT_EQ(s.image().mips[0][0], 0);
  EXPECT_EQ(s.image().mips[0][3], 255);
  // With the image gone, both calls below have nothing to write to. No expectation follows: the
  // test passes if they return.
  s.world.resource_mut<engine::Assets<render::Image>>().remove(s.world.resource<MovieRes>().image);
  movie_screen_put(s.world, pic, 8);
  movie_screen_black(s.world);
}

}  // namespace
}  // namespace movie_screen_test
