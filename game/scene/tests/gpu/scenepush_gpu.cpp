// The scenery material drawn offscreen on the software driver: the depth push reorders
// overlapping surfaces, keeps the farthest depth where it is and lets a kart sunk into the road
// show over it, the far cut drops fragments at and beyond it, the split-screen switch moves the
// cut, and the race cameras' haze ramps with distance.
#include <gtest/gtest.h>

#include "engine/render/renderer.hpp"
#include "scene/lighting.hpp"
#include "scene/scenepush.hpp"
#include "scene/tests/gpu/headless_suite.hpp"

namespace gw::game {
namespace scenepush_gpu {
namespace {

namespace render = engine::render;

constexpr std::uint32_t SIDE = 64;
// A power of two, so near / depth is exact at the distances below.
constexpr float NEAR = 0.5f;

using Rgba = std::array<std::uint8_t, 4>;

class ScenePushGpu : public test::HeadlessSuite<ScenePushGpu, SIDE> {
 protected:
  static void TearDownTestSuite() {
    HeadlessSuite::TearDownTestSuite();
    meshes_ = MeshStore{};
    images_ = ImageStore{};
    materials_ = MaterialStore{};
  }

  // A square facing the camera, `distance` units down -Z, `half` units from its centre.
  static MeshHandle square(float distance, float half) {
    render::Mesh m;
    m.positions = {{-half, -half, -distance},
                   {half, -half, -distance},
                   {half, half, -distance},
                   {-half, half, -distance}};
    m.indices = {0, 1, 2, 0, 2, 3};
    return meshes_.add(std::move(m));
  }

  static MaterialHandle plain(glm::vec4 colour) {
    render::Material m;
    m.unlit = true;
    m.double_sided = true;
    m.base_color = colour;
    return materials_.add(m);
  }

  struct Item {
    MeshHandle mesh;
    MaterialHandle material;
  };

  // The centre pixel (or pixel `at`) after drawing the items in order.
  static Rgba draw(const std::vector<Item>& items,
                   std::optional<render::DistanceFog> fog = std::nullopt,
                   render::Projection projection = render::Perspective{0.7853982f, NEAR},
                   std::array<std::uint32_t, 2> at = {SIDE / 2, SIDE / 2}) {
    render::Frame frame;
    render::Camera camera;
    camera.clear_color = glm::vec4(0, 0, 1, 1);
    camera.projection = projection;
    camera.fog = fog;
    frame.cameras.push_back(camera);
    for (const Item& i : items) frame.items.push_back({i.mesh, i.material, glm::mat4(1), {}});
    renderer_->render(frame, {meshes_, images_, materials_}, target_);
    const auto px = renderer_->read_pixels(target_);
    const std::size_t i = (std::size_t{at[1]} * SIDE + at[0]) * 4;
    return {px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)};
  }

  static constexpr Rgba RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255};

  static inline MeshStore meshes_;
  static inline ImageStore images_;
  static inline MaterialStore materials_;
};

TEST_F(ScenePushGpu, PushReordersOverlappingQuads) {
  const MaterialHandle red = plain({1, 0, 0, 1});
  const MaterialHandle green = plain({0, 1, 0, 1});
  OtPushCache cache;
  const Item scenery_near{square(10, 4), matcache_otpush_material(cache, materials_, red, 0, 0, 0)};
  const Item kart_behind{square(12, 4), green};
  EXPECT_EQ(draw({scenery_near, kart_behind}), RED);
  const Item pushed{square(10, 4), matcache_otpush_material(cache, materials_, red, 3, 0, 0)};
  EXPECT_EQ(draw({pushed, kart_behind}), GREEN);
  EXPECT_EQ(draw({kart_behind, pushed}), GREEN);
  // A push short of the gap leaves the order alone.
  const Item short_push{square(10, 4),
                        matcache_otpush_material(cache, materials_, red, 1.5f, 0, 0)};
  EXPECT_EQ(draw({kart_behind, short_push}), RED);
}

TEST_F(ScenePushGpu, DepthZeroStaysZero) {
  // An orthographic view 1000 units deep puts a surface at its far end at depth exactly 0, the
  // cleared depth: drawn there, and a surface drawn after it at the same depth still passes.
  render::Orthographic ortho;
  ortho.scaling = render::FixedArea{16, 16};
  ortho.near = 0;
  ortho.far = 1000;
  const MaterialHandle red = plain({1, 0, 0, 1});
  const MaterialHandle green = plain({0, 1, 0, 1});
  OtPushCache cache;
  const Item pushed{square(1000, 4), matcache_otpush_material(cache, materials_, red, 3, 0, 0)};
  const Item plain_far{square(1000, 4), green};
  EXPECT_EQ(draw({pushed}, std::nullopt, ortho), RED);
  EXPECT_EQ(draw({pushed, plain_far}, std::nullopt, ortho), GREEN);
  EXPECT_EQ(draw({plain_far, pushed}, std::nullopt, ortho), RED);
}

TEST_F(ScenePushGpu, KartSunkIntoAPushedRoadShowsOverIt) {
  // The road 10 units ahead with the push of depth byte 0x37 on depth base 10; a kart quad half a
  // unit behind it (its wheels below the road surface) and smaller than the road.
  const MaterialHandle grey = plain({0.5f, 0.5f, 0.5f, 1});
  const MaterialHandle green = plain({0, 1, 0, 1});
  OtPushCache cache;
  const Item road{square(10, 8), matcache_otpush_material(cache, materials_, grey, 3.8125f, 0, 0)};
  const Item bare_road{square(10, 8), grey};
  const Item kart{square(10.5f, 1), green};
  const std::array<std::uint32_t, 2> beside = {4, SIDE / 2};
  const Rgba road_colour = draw({bare_road});
  EXPECT_EQ(draw({road, kart}), GREEN);
  EXPECT_EQ(draw({kart, road}), GREEN);
  EXPECT_EQ(draw({road, kart}, std::nullopt, render::Perspective{0.7853982f, NEAR}, beside),
            road_colour);
  EXPECT_EQ(draw({bare_road, kart}), road_colour) << "without the push the road hides the kart";
}

TEST_F(ScenePushGpu, FarCutDropsFragmentsAtTheCut) {
  const MaterialHandle red = plain({1, 0, 0, 1});
  OtPushCache cache;
  const MaterialHandle cut8 = matcache_otpush_material(cache, materials_, red, 0, 8, 8);
  EXPECT_EQ(draw({{square(8, 4), cut8}}), BLUE);
  EXPECT_EQ(draw({{square(7.5f, 4), cut8}}), RED);
  const MaterialHandle no_cut = matcache_otpush_material(cache, materials_, red, 0, 0, 0);
  EXPECT_EQ(draw({{square(900, 400), no_cut}}), RED);
}

TEST_F(ScenePushGpu, SplitScreenSwitchMovesTheCut) {
  const MaterialHandle red = plain({1, 0, 0, 1});
  OtPushCache cache;
  const Item item{square(8, 4), matcache_otpush_material(cache, materials_, red, 0, 16, 4)};
  FarCutSwitch sw;
  EXPECT_EQ(draw({item}), RED);
  scenepush_far_cut_step(sw, 1, materials_);
  EXPECT_EQ(draw({item}), BLUE);
  scenepush_far_cut_step(sw, 0, materials_);
  EXPECT_EQ(draw({item}), RED);
}

TEST_F(ScenePushGpu, HazeRampsFrom40To650) {
  const MaterialHandle black = plain({0, 0, 0, 1});
  OtPushCache cache;
  const MaterialHandle scenery = matcache_otpush_material(cache, materials_, black, 0, 0, 0);
  const render::DistanceFog haze = lighting_haze({{1, 1, 1, 1}});
  struct Case {
    float distance;
    float strength;
  };
  for (const Case& c : {Case{40, 0}, Case{345, 0.3f}, Case{650, 0.6f}}) {
    SCOPED_TRACE(c.distance);
    const Rgba got = draw({{square(c.distance, c.distance), scenery}}, haze);
    const float want = render::linear_to_srgb(c.strength);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want, 1.0);
  }
}

}  // namespace
}  // namespace scenepush_gpu
}  // namespace gw::game
