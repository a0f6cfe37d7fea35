// The effects plugin: what every boot resets, where the effects tables are built in a boot and the
// order of the frame's effect systems.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/app/app.hpp"
#include "engine/app/runner.hpp"
#include "fx/effects.hpp"
#include "fx/fxscene.hpp"
#include "fx/psxfx.hpp"
#include "karts/effects_plugin.hpp"
#include "karts/fxframe.hpp"
#include "scene/parts.hpp"
#include "services/boot.hpp"
#include "shell/tests/race_fixture.hpp"

namespace gw::game {
namespace {

Billboard old_sprite() {
  Billboard b;
  b.pos = {4096, 0, -4096};
  b.hw = b.hh = 64;
  return b;
}

// What the previous course left: a sprite in both views, far karts and a look-ahead frame.
void leave_previous_course(engine::World& w) {
  // The main scene and the nested second-view scene each get a sprite, so a reset that clears only
  // the outer list is noticed.
  FxScene& scene = w.resource_mut<FxScene>();
  scene.sprites.push_back(old_sprite());
  scene.second_view = std::make_unique<FxScene>();
  scene.second_view->sprites.push_back(old_sprite());
  // Both masks are non-zero and differ from each other, so a reset that misses either one fails
  // the comparison with {0, 0}.
  w.insert_resource(FxViewMask{3, 5});
  w.insert_resource(LookaheadFrame{MoversFrame{}});
}

TEST(EffectsPlugin, EveryBootStartsWithAnEmptySceneAndNoFarKarts) {
  engine::App app;
  boot_plugin_build(app);
  effects_plugin(app);
  engine::World& w = app.world();
  ASSERT_NE(w.get_resource<FxScene>(), nullptr);
  // No schedule has run yet, so these values come from building the plugins alone.
  EXPECT_EQ(w.resource<FxViewMask>(), (FxViewMask{0, 0}));
  EXPECT_FALSE(w.resource<LookaheadFrame>().frame.has_value());
  ASSERT_NE(w.get_resource<FxPrims>(), nullptr);

  leave_previous_course(w);
  // Runs the registered reset functions by hand, without the boot schedule, so the checks below
  // see what the resets do and nothing a boot system might add.
  for (const StartupFn fn : w.resource<Resets>().functions) fn(w);
  const FxScene& scene = w.resource<FxScene>();
  EXPECT_TRUE(scene.sprites.empty());
  EXPECT_EQ(scene.second_view, nullptr);
  EXPECT_EQ(w.resource<FxViewMask>(), (FxViewMask{0, 0}));
  EXPECT_FALSE(w.resource<LookaheadFrame>().frame.has_value());
}

TEST(EffectsPlugin, TablesAfterTheSceneAndPrimitivesAfterBothBuilders) {
  engine::App app;
  boot_plugin_build(app);
  effects_plugin(app);
  engine::World& w = app.world();
  // The course scene's loader is added by the program after the plugins.
  app.add_system(BOOT_SCHEDULE, "scene_load", [](engine::World&) {});
  // The loader was registered after the plugin, so finding it earlier in the run order shows that
  // the plugin asks for that order and doesn't depend on registration order.
  const auto boot = w.schedule(BOOT_SCHEDULE).run_order();
  // Gives the end iterator for an unknown name, hence the checks against end: an end iterator on
  // the right of a less-than would let the comparison pass for a system that isn't there.
  const auto in_boot = [&](const char* name) { return std::ranges::find(boot, name); };
  ASSERT_NE(in_boot("effects_setup"), boot.end());
  EXPECT_LT(in_boot("scene_load"), in_boot("effects_setup"));

  const auto update = w.schedule(engine::schedules::UPDATE).run_order();
  const auto at = [&](const char* name) { return std::ranges::find(update, name); };
  ASSERT_NE(at("effects_to_prims"), update.end());
  for (const char* name : {"effects_capture_scene", "effects_build_frame"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(at(name), update.end());
    EXPECT_LT(at(name), at("effects_to_prims"));
  }
  // Only the presence of this system is checked; its place in the order is left open.
  ASSERT_NE(at("psxfx_tag_views"), update.end());
}

TEST(EffectsPlugin, TheCourseEnvironmentPrimitivesJoinTheFrameListBeforeTheFrameTakesIt) {
  engine::App app;
  boot_plugin_build(app);
  effects_plugin(app);
  const auto post = app.world().schedule(engine::schedules::POST_UPDATE).run_order();
  const auto at = [&](const char* name) { return std::ranges::find(post, name); };
  for (const char* name : {"psxfx_collect_semi", "envmap_collect", "psxfx_prepare_frame"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(at(name), post.end());
  }
  // Together with the next line this fixes the chain: semi-transparent parts, then the environment
  // primitives, then the system that takes the list. An addition made after that last step would
  // miss the frame.
  EXPECT_LT(at("psxfx_collect_semi"), at("envmap_collect"));
  EXPECT_LT(at("envmap_collect"), at("psxfx_prepare_frame"));
}

// A soft relaunch on the test game's disc: the frame after it draws nothing of the course before.
TEST(EffectsPluginRelaunch, TheFirstFrameAfterARelaunchHoldsNothingOfThePreviousCourse) {
  testing::in_child([] {
    testing::use_test_game_disc();
    engine::App app;
    app.add_plugins(engine::default_plugins());
    boot_plugin_build(app);
    effects_plugin(app);
    engine::World& w = app.world();
    bool scene_loaded = false;
    bool tables_before_scene = false;
    app.add_system(BOOT_SCHEDULE, "scene_load", [&](engine::World& world) {
      tables_before_scene = world.has_resource<FxTables>();
      scene_loaded = true;
    });
    // The camera is spawned once and not again after the relaunch, so it carries KeepOnBoot.
    w.spawn(engine::Transform{}, ChaseCamera{}, KeepOnBoot{});
    // The first frame brings the boot with it: the checks that follow expect the loader to have
    // run and the tables to exist.
    engine::run_frames(app, 1);
    EXPECT_TRUE(scene_loaded);
    EXPECT_FALSE(tables_before_scene);
    EXPECT_TRUE(w.has_resource<FxTables>());

    leave_previous_course(w);
    w.run_schedule(engine::schedules::UPDATE);
    // The counter-check for the end of the test: the left-over sprite does yield a primitive as
    // long as no relaunch happens, so the empty list later is the work of the relaunch.
    EXPECT_EQ(w.resource<FxPrims>().prims.size(), 1u) << "the previous course draws its sprite";

    // Tables left from the first boot would set tables_before_scene during the second one, so they
    // are removed and the loader's flag cleared before the relaunch.
    w.remove_resource<FxTables>();
    scene_loaded = false;
    boot_relaunch(w, testing::run_args({}));
    EXPECT_TRUE(scene_loaded);
    EXPECT_FALSE(tables_before_scene) << "the tables are built after the scene";
    EXPECT_TRUE(w.has_resource<FxTables>());
    // Runs the update schedule once more, as before the relaunch, so the two primitive counts can
    // be compared directly.
    w.run_schedule(engine::schedules::UPDATE);
    EXPECT_TRUE(w.resource<FxPrims>().prims.empty());
    EXPECT_EQ(w.resource<FxViewMask>(), (FxViewMask{0, 0}));
  });
}

}  // namespace
}  // namespace gw::game
