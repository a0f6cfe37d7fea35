// The pickups' shadows: their layout from the pickup points and the terrain, and the quads of a
// frame sized by the live session's pickups or by a capture's RAM.
#include "karts/pickupshadow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/app/app.hpp"
#include "fx/effects.hpp"
#include "karts/effects_plugin.hpp"
#include "scene/scene.hpp"
#include "scene/scenesetup.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"
#include "shell/capture.hpp"
#include "shell/startup.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/exe_effects.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/pickup_course.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace pickupshadow_test {
namespace {

const sim::ExeText& exe() {
  static const sim::ExeText text = *sim::exe_text_from_psx(testkit::standard_exe_file());
  return text;
}

std::vector<PickupShadow> kit_layout() {
  const auto ter = assets::ter_parse(testkit::pickup_ter().build());
  EXPECT_TRUE(ter.has_value());
  const sim::SpecialPaths lists{testkit::PICKUP_BOXES, testkit::PICKUP_CHARGES,
                                testkit::PICKUP_CHALLENGE};
  return pickupshadow_layout(*ter, sim::world_tables(exe()), lists, testkit::FX_CORNER_PAIRS);
}

TEST(PickupShadowLayout, ThePointsOverFloorGetShadowsUnderTheirSlots) {
  EXPECT_EQ(pickupshadow_corners(exe()), testkit::FX_CORNER_PAIRS);
  const std::vector<PickupShadow> shadows = kit_layout();
  // Box 1 lies over the hole: no shadow, and box 2 keeps slot 2. The challenge objects' list
  // (slots 48 to 63) never gets shadows; the first charge takes slot 64.
  ASSERT_EQ(shadows.size(), 3u);
  EXPECT_EQ(shadows[0].pickup, 0u);
  EXPECT_EQ(shadows[1].pickup, 2u);
  EXPECT_EQ(shadows[2].pickup, 64u);
  // Flat ground: the corners x 8 / 16 for boxes and x 4 / 16 for charges, at the floor's height.
  EXPECT_EQ(debug(shadows[0].shadow),
            "ShadowRec { origin: [320, -160, 320], offs: [[-20, 0, 30], [20, 0, 30], [20, 0, "
            "-30], [-20, 0, -30]], uv0: [160, 0], size: [32, 32], slot: 20, scale: 0, count: 1, "
            "intensity: 128, tpage_add: 64 }");
  EXPECT_EQ(shadows[1].shadow.origin, (std::array<std::int32_t, 3>{640, -160, 960}));
  EXPECT_EQ(shadows[2].shadow.offs[0], (std::array<std::int16_t, 3>{-10, 0, 15}));
  EXPECT_EQ(shadows[2].shadow.offs[2], (std::array<std::int16_t, 3>{10, 0, -15}));
}

TEST(PickupShadowLayout, CornersLieInTheSlopeOfTheFloorFace) {
  const struct {
    std::int16_t nx, ny, nz;
  } normals[] = {{0, -3547, 2048}, {2048, -3547, 0}, {-1448, -3547, -1448}, {0, -4096, 0}};
  for (const auto& n : normals) {
    SCOPED_TRACE(::testing::PrintToString(std::array{n.nx, n.ny, n.nz}));
    testkit::TerBuilder t = testkit::pickup_ter();
    t.faces[0].attr0 = n.nx;
    t.faces[0].attr1 = n.ny;
    t.faces[0].attr2 = static_cast<std::uint16_t>(n.nz);
    const auto ter = assets::ter_parse(t.build());
    ASSERT_TRUE(ter.has_value());
    const sim::SpecialPaths lists{testkit::PICKUP_BOXES, std::nullopt, std::nullopt};
    const auto shadows =
        pickupshadow_layout(*ter, sim::world_tables(exe()), lists, testkit::FX_CORNER_PAIRS);
    ASSERT_EQ(shadows.size(), 2u);
    for (const auto& o : shadows[0].shadow.offs) {
      // Each corner is at most a unit or two off the face's plane (the table's rounding).
      const double along = (o[0] * n.nx + o[1] * n.ny + o[2] * n.nz) / 4096.0;
      EXPECT_LE(std::abs(along), 2.0) << o[0] << " " << o[1] << " " << o[2];
      EXPECT_GE(std::abs(o[0]) + std::abs(o[2]), 40) << "the corner stays about as far out";
    }
  }
}

TEST(PickupShadowLayout, ACourseWithoutPickupListsHasNone) {
  const auto ter = assets::ter_parse(testkit::pickup_ter().build());
  ASSERT_TRUE(ter.has_value());
  EXPECT_TRUE(
      pickupshadow_layout(*ter, sim::world_tables(exe()), {}, testkit::FX_CORNER_PAIRS).empty());
}

TEST(PickupShadowSetupDeathTest, LaysOutTheCurrentCoursesPickups) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args({"--skip-title", "--course", "1"}));
    engine::World world;
    pickupshadow_setup(world);
    ASSERT_TRUE(world.has_resource<PickupShadows>());
    const auto& entries = world.resource<PickupShadows>().entries;
    // The race course's two boxes and one charge, all over its floor.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].pickup, 0u);
    EXPECT_EQ(entries[1].pickup, 1u);
    EXPECT_EQ(entries[2].pickup, 64u);
    EXPECT_EQ(entries[2].shadow.origin[0], 70 * 32);
  });
  testing::in_child([] {
    // Course 7, a stunt course, has no files on the test disc: its world does not load, and the
    // shadows of the course before are gone.
    testing::use_test_game_disc();
    args_set_process(testing::run_args({"--skip-title", "--course", "7"}));
    engine::World world;
    world.insert_resource(PickupShadows{{PickupShadow{}}});
    pickupshadow_setup(world);
    EXPECT_FALSE(world.has_resource<PickupShadows>());
  });
  EXPECT_EXIT(
      {
        ::setenv("GWR_DISC", "/no/such.cue", 1);
        engine::World world;
        pickupshadow_setup(world);
      },
      ::testing::ExitedWithCode(101), "open the disc: ");
}

// The kit's first box shadow (flat ground, corners 20 x 30 about it) moved to `origin`, for
// pickup slot `slot`.
PickupShadow up_shadow(std::uint64_t slot, std::array<std::int32_t, 3> origin) {
  PickupShadow e = kit_layout().at(0);
  e.pickup = slot;
  e.shadow.origin = origin;
  return e;
}

constexpr std::int16_t CLUT = 0x7800;

// A frame's world: player 1's camera above the origin looking along z, the shadow texture, and
// the given shadows; the drawing system registered as in the game.
struct ShadowApp {
  engine::App app;
  explicit ShadowApp(RaceRes race, std::vector<PickupShadow> shadows) {
    race.pose.cam_present = 1;
    race.pose.cam.eye = {0, -8192, 0};
    race.pose.cam.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    std::vector<std::int16_t> sine;
    for (std::uint32_t i = 0; i < 5120; ++i) sine.push_back(testkit::sine_entry(i));
    engine::World& w = app.world();
    w.insert_resource(std::move(race));
    w.insert_resource(ShadowState{sine, 0x0005, CLUT, 0});
    w.insert_resource(PickupShadows{std::move(shadows)});
    w.insert_resource(FxPrims{});
    app.add_system(engine::schedules::UPDATE, "pickupshadow_update", pickupshadow_update);
  }
  std::vector<FxPrim> frame() {
    app.world().resource_mut<FxPrims>().prims.clear();
    app.update();
    return app.world().resource<FxPrims>().prims;
  }
  sim::items::ItemState& items() {
    return std::get<std::unique_ptr<LiveRace>>(app.world().resource_mut<RaceRes>().source)
        ->session.race.item_block;
  }
};

RaceRes live_race() { return RaceRes{std::make_unique<LiveRace>()}; }

// The width along x of a drawn quad, in record units.
float quad_width(const FxPrim& p) {
  const auto [lo, hi] = std::ranges::minmax(p.corners, {}, &FxCorner::x);
  return (hi.x - lo.x) * 4096.0f;
}

TEST(PickupShadowUpdate, LivePickupsDrawWhilePresentSizedByTheirDisplaySize) {
  ShadowApp a(live_race(), {up_shadow(0, {0, 0, 0}), up_shadow(2, {0, 0, 0}),
                            up_shadow(64, {0, 0, 0}), up_shadow(65, {0, 0, 0})});
  auto& pickups = a.items().pickups;
  pickups[0] = {.state = sim::items::PICKUP_SHOWN, .size = 128};
  pickups[2] = {.state = sim::items::PICKUP_GROWING, .size = 0x140};  // low byte 64
  pickups[64] = {.state = sim::items::PICKUP_EMPTY, .size = 128};     // an empty slot
  pickups[65] = {.state = sim::items::PICKUP_SHOWN, .size = 0};       // not shown
  ::testing::internal::CaptureStderr();
  ::setenv("GWR_SHADOW_DEBUG", "", 1);
  const std::vector<FxPrim> prims = a.frame();
  ::unsetenv("GWR_SHADOW_DEBUG");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(prims.size(), 2u);
  EXPECT_FLOAT_EQ(quad_width(prims[0]), 40.0f * 32.0f);
  EXPECT_FLOAT_EQ(quad_width(prims[1]), 20.0f * 32.0f) << "size byte 64: half size";
  // The cell at u = 160, v = 0 takes the shadow palette + 2.
  EXPECT_EQ(prims[0].clut, CLUT + 2);
  EXPECT_EQ(prims[0].view, FX_VIEW_CHASE);
  EXPECT_EQ(prims[0].exclusive, 0);
  EXPECT_NE(err.find("pickup shadow 2 key 0 ShadowRec { origin: [0, 0, 0], "), std::string::npos)
      << err;
  EXPECT_NE(err.find("scale: 64, count: 1, intensity: 128, tpage_add: 64 } z 0 colour 128\n"),
            std::string::npos)
      << err;
}

TEST(PickupShadowUpdate, SizesAreReadAgainOnlyWhenTheTickChanges) {
  ShadowApp a(live_race(), {up_shadow(0, {0, 0, 0})});
  a.items().pickups[0] = {.state = sim::items::PICKUP_SHOWN, .size = 128};
  EXPECT_EQ(a.frame().size(), 1u);
  a.items().pickups[0].size = 0;
  EXPECT_EQ(a.frame().size(), 1u) << "same tick: the cached size";
  a.app.world().resource_mut<RaceRes>().app_tick = 1;
  EXPECT_TRUE(a.frame().empty());
}

TEST(PickupShadowUpdate, FarPickupsAndMissingResourcesDrawNothing) {
  ShadowApp a(live_race(), {up_shadow(0, {0x30000, 0, 0}), up_shadow(1, {0x30001, 0, 0})});
  a.items().pickups[0] = {.state = sim::items::PICKUP_SHOWN, .size = 128};
  a.items().pickups[1] = {.state = sim::items::PICKUP_SHOWN, .size = 128};
  EXPECT_EQ(a.frame().size(), 1u) << "0x30000 away is drawn, 0x30001 is not";
  a.app.world().remove_resource<ShadowState>();
  EXPECT_TRUE(a.frame().empty());
}

TEST(PickupShadowUpdate, AReplayWithoutCaptureDrawsNone) {
  ShadowApp a(RaceRes{ReplaySource{}}, {up_shadow(0, {0, 0, 0})});
  EXPECT_TRUE(a.frame().empty());
}

TEST(PickupShadowUpdate, ACaptureRunTakesPresenceAndSizeFromTheShownFrame) {
  testkit::TempDir dir;
  testkit::CaptureBuilder capture;
  capture.region(FX_PARTICLE_POOL_ADDR, 16)
      .region(testkit::CAPTURE_RAM_PICKUPS, testkit::CAPTURE_RAM_PICKUP_BYTES);
  capture.frame(100);
  testkit::capture_pickup(capture, 0, 1, 128);
  testkit::capture_pickup(capture, 3, 1, 64);
  capture.frame(102);
  testkit::capture_pickup(capture, 3, 1, 128);
  capture.write(dir.path());
  std::vector<std::string> warnings;
  auto frames = capture_frames_open(dir.path().string(), warnings);
  ASSERT_TRUE(frames.has_value());

  ShadowApp a(RaceRes{ReplaySource{}},
              {up_shadow(0, {0, 0, 0}), up_shadow(3, {0, 0, 0}), up_shadow(5, {0, 0, 0})});
  a.app.world().insert_resource(std::move(*frames));
  a.app.world().insert_resource(CaptureRun{.shown_vb = 100});
  std::vector<FxPrim> prims = a.frame();
  ASSERT_EQ(prims.size(), 2u);
  EXPECT_FLOAT_EQ(quad_width(prims[1]), 20.0f * 32.0f);
  a.app.world().resource_mut<CaptureRun>().shown_vb = 101;
  EXPECT_TRUE(a.frame().empty()) << "a frame the capture did not record draws nothing";
  a.app.world().resource_mut<CaptureRun>().shown_vb = 102;
  prims = a.frame();
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_FLOAT_EQ(quad_width(prims[0]), 40.0f * 32.0f);
}

}  // namespace
}  // namespace pickupshadow_test
}  // namespace gw::game

namespace gw::game {
namespace pickupshadow_test {
namespace {

TEST(EffectsPluginOrder, ShotToolAfterTheCapturedSceneAndPickupShadowsAfterKartShadows) {
  engine::App app;
  boot_plugin_build(app);
  // The kart shadows come after the plugin here, so only the constraint orders the two.
  effects_plugin(app);
  objects_plugin(app);
  engine::World& w = app.world();
  const auto boot = w.schedule(BOOT_SCHEDULE).run_order();
  EXPECT_NE(std::ranges::find(boot, "pickupshadow_setup"), boot.end());
  const auto update = w.schedule(engine::schedules::UPDATE).run_order();
  const auto at = [&](const char* name) { return std::ranges::find(update, name); };
  for (const char* name :
       {"effects_capture_scene", "effects_dump_system", "kartshadow_update", "pickupshadow_update"})
    ASSERT_NE(at(name), update.end()) << name;
  EXPECT_LT(at("effects_capture_scene"), at("effects_dump_system"));
  EXPECT_LT(at("kartshadow_update"), at("pickupshadow_update"));
}

}  // namespace
}  // namespace pickupshadow_test
}  // namespace gw::game
