// The waving banner: its phases per tick, its meshes rebuilt when the race moves, and the views
// it is drawn in.
#include "scene/banner.hpp"

#include <gtest/gtest.h>

#include "engine/app/visibility.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"
#include "scene/scenesetup.hpp"
#include "scene/tests/dat_fixture.hpp"
#include "shell/startup.hpp"
#include "testkit/dat_banner.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace {

TEST(BannerPhases, FromTheTickCounter) {
  const struct {
    std::uint64_t tick;
    std::uint16_t a, b;
  } cases[] = {{0, 4013, 1498}, {1, 4013, 1498}, {2, 4068, 1560}, {3, 27, 1622}, {4, 82, 1684}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(banner_phases(c.tick), std::make_pair(c.a, c.b));
  }
  for (std::uint64_t n = 0; n < 500; ++n) EXPECT_EQ(banner_phases(n).second % 2, 0) << n;
}

// A course with the test kit's two-span banner, loaded as the scene loader does, and the
// banner system in a schedule of its own.
class BannerUpdate : public ::testing::Test {
 protected:
  BannerUpdate() {
    world.insert_resource(ImageStore{});
    world.insert_resource(MeshStore{});
    world.insert_resource(MaterialStore{});
    world.insert_resource(settings_default_map());
    VramTextures textures = vramtex_create(testkit::vram_image());
    SceneMaterialTables tables;
    tables.models[SCENE_BANNER_ENTRY] = {1, 0x0005, 0x7800};
    engine::Commands commands = world.commands();
    scene_banner_setup(commands, test::parse(testkit::banner_dat()), tables, test::sine_table(),
                       textures,
                       {world.resource_mut<ImageStore>(), world.resource_mut<MeshStore>(),
                        world.resource_mut<MaterialStore>()},
                       world.resource<Settings>());
    world.apply_commands();
    schedule.add_system("scene_banner_update", scene_banner_update);
  }
  // Moves the race on to tick counter n with cameras at the given eyes (record units) and runs.
  void tick(std::uint64_t n, std::optional<std::array<std::int32_t, 3>> eye1 = std::nullopt,
            std::optional<std::array<std::int32_t, 3>> eye2 = std::nullopt) {
    if (!world.has_resource<RaceRes>()) world.insert_resource(RaceRes{});
    RaceRes& race = world.resource_mut<RaceRes>();
    race.app_tick = n;
    race.pose.cam_present = eye1 ? 1 : 0;
    race.pose.cam.eye = eye1.value_or(std::array<std::int32_t, 3>{});
    race.pose.cam2_present = eye2 ? 1 : 0;
    race.pose.cam2.eye = eye2.value_or(std::array<std::int32_t, 3>{});
    schedule.run(world);
  }
  void set_faithful() { world.resource_mut<Settings>().values["faithful_draw_distance"] = "true"; }
  const engine::render::Mesh& mesh(std::uint64_t span) {
    return *world.resource<MeshStore>().get(world.resource<BannerState>().meshes[span].second);
  }
  // (eye mask, visibility) of span s's entity.
  std::pair<std::uint8_t, engine::Visibility> shown(std::uint64_t span) {
    for (const engine::Entity e : world.query<const BannerMesh>().entities()) {
      if (world.get<BannerMesh>(e)->span == span)
        return {world.get<EyeMask>(e)->value, *world.get<engine::Visibility>(e)};
    }
    ADD_FAILURE() << "no banner entity for span " << span;
    return {};
  }

  engine::World world;
  engine::Schedule schedule{"update"};
};

TEST_F(BannerUpdate, MeshesFollowTheTickAndOnlyWhenTheRaceMoves) {
  const auto start = mesh(0).positions;
  schedule.run(world);  // no race yet: nothing
  EXPECT_EQ(shown(0).second, engine::Visibility::Hidden);
  tick(1);
  EXPECT_EQ(mesh(0).positions, start);  // tick counter 1 keeps the loader's shape
  EXPECT_EQ(shown(0), std::make_pair(std::uint8_t{3}, engine::Visibility::Inherited));
  tick(2);
  const auto second = mesh(0).positions;
  EXPECT_NE(second, start);
  const auto [a, b] = banner_phases(2);
  const auto polys = scene_wave_part_polys(world.resource<BannerState>().spans, 0,
                                           test::sine_table(), a, b, 0x0065, 0x7808);
  EXPECT_EQ(second, psxmesh_group_meshes(polys).at(0).mesh.positions);

  // A frame without a new tick leaves everything as it is.
  world.set_if_neq(world.query<const BannerMesh>().entities()[0], engine::Visibility::Visible);
  schedule.run(world);
  EXPECT_EQ(mesh(0).positions, second);
  EXPECT_EQ(*world.get<engine::Visibility>(world.query<const BannerMesh>().entities()[0]),
            engine::Visibility::Visible);
}

// The look-ahead changes the race every frame without a new tick: the meshes are taken up again
// only when the wave moves, while the views still follow the eyes.
TEST_F(BannerUpdate, MeshesAreReplacedOnlyWhenTheWaveMoves) {
  set_faithful();
  const MeshStore& store = world.resource<MeshStore>();
  const auto version = [&](std::uint64_t span) {
    return store.version(world.resource<BannerState>().meshes[span].second);
  };
  const std::uint64_t built = version(0);
  const std::array<std::int32_t, 3> near0{2000 * 32, 0, -5000 * 32}, near1{2000 * 32, 0, 13000 * 32};
  tick(1, near0);
  EXPECT_EQ(version(0), built);  // the loader's wave is tick 1's
  tick(2, near0);
  const std::uint64_t second = version(0);
  EXPECT_GT(second, built);
  EXPECT_GT(version(1), built);
  tick(2, near1);
  EXPECT_EQ(version(0), second);
  EXPECT_EQ(shown(0), std::make_pair(std::uint8_t{3}, engine::Visibility::Hidden));
  EXPECT_EQ(shown(1), std::make_pair(std::uint8_t{1}, engine::Visibility::Inherited));
  tick(3, near1);
  EXPECT_GT(version(0), second);
}

TEST_F(BannerUpdate, FaithfulDrawDistanceShowsSpansNearTheEyes) {
  set_faithful();
  const std::int32_t u = 32;  // record units per world unit
  const struct {
    const char* name;
    std::optional<std::array<std::int32_t, 3>> eye1, eye2;
    std::uint8_t mask0, mask1;
    bool hidden0, hidden1;
  } cases[] = {
      {"player 1 near span 0", std::array{2000 * u, 0, -5000 * u}, std::nullopt, 1, 3, false, true},
      {"player 2 near span 1", std::array{2000 * u, 0, 40000 * u},
       std::array{2000 * u, 0, 13000 * u}, 3, 2, true, false},
      {"both near span 0", std::array{2000 * u, 0, 0}, std::array{2000 * u, 0, -100 * u}, 3, 3,
       false, false},
      {"far from both", std::array{2000 * u, 0, 40000 * u}, std::nullopt, 3, 3, true, true},
  };
  std::uint64_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tick(++n, c.eye1, c.eye2);
    const auto vis = [](bool hidden) {
      return hidden ? engine::Visibility::Hidden : engine::Visibility::Inherited;
    };
    EXPECT_EQ(shown(0), std::make_pair(c.mask0, vis(c.hidden0)));
    EXPECT_EQ(shown(1), std::make_pair(c.mask1, vis(c.hidden1)));
  }
}

TEST_F(BannerUpdate, WithoutTheFaithfulDistanceAlwaysShownInBothViews) {
  tick(5, std::array{0, 0, 1'000'000'000});
  EXPECT_EQ(shown(0), std::make_pair(std::uint8_t{3}, engine::Visibility::Inherited));
  EXPECT_EQ(shown(1), std::make_pair(std::uint8_t{3}, engine::Visibility::Inherited));
}

}  // namespace
}  // namespace gw::game
