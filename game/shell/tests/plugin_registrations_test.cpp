// The vibration, the volume levels and the pause clock reach the running program only through
// their plugins' registrations: each is run here through its plugin in a small application.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "engine/app/runner.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/message.hpp"
#include "engine/ecs/schedule_labels.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "shell/rumble.hpp"
#include "shell/tests/race_fixture.hpp"

namespace gw::game {
namespace plugin_registrations_test {
namespace {

// In a child: the test disc's title course as the run's start.
void on_the_title() {
  // The plugins alone: the systems they are ordered against are not built.
  engine::schedule_labels_require_known(false);
  testing::use_test_game_disc();
  args_set_process(testing::run_args({}));
  (void)settings_store_reload();
  courses_reset_current();
  save_install();
}

TEST(PluginRegistrations, RumbleFollowsTheControllersPageEveryFrame) {
  testing::in_child([] {
    on_the_title();
    engine::App app;
    app.add_message<engine::GamepadRumble>();
    rumble_plugin(app);
    engine::World& world = app.world();
    engine::Gamepads pads;
    pads.pads.resize(1);
    pads.pads[0].id = 41;
    world.insert_resource(pads);
    MenuState menus;
    menus.page = menu_page(MenuPageTag::Controllers);
    menus.pending_settings.emplace();
    menus.pending_settings->values["vibration"] = "false";
    world.insert_resource(menus);
    world.run_schedule(engine::schedules::UPDATE);
    // Switching vibration on gives a full-strength pulse on the pad.
    world.resource_mut<MenuState>().pending_settings->values["vibration"] = "true";
    world.run_schedule(engine::schedules::UPDATE);
    std::vector<engine::GamepadRumble> sent;
    world.resource<engine::Messages<engine::GamepadRumble>>().for_each_from(
        0, [&sent](const engine::GamepadRumble& r) { sent.push_back(r); });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].pad_id, 41u);
    EXPECT_EQ(sent[1].rumble.strong, 1.0f);
    EXPECT_EQ(world.resource<RumbleState>().sent_intensity[0], 0xFE);
  });
}

TEST(PluginRegistrations, TheVolumeLevelsReachTheMixerAtEveryBoot) {
  testing::in_child([] {
    on_the_title();
    engine::App app;
    boot_plugin_build(app);
    MixerHandle mixer{nullptr, mixer_shared_create(true, false)};
    audio_set_volumes(mixer, 0.25f, 0.5f);
    app.world().insert_resource(mixer);
    menus_plugin_build(app);
    // The default levels are the tables' unity.
    EXPECT_FLOAT_EQ(mixer.shared->music_gain.load(), 1.0f);
    EXPECT_FLOAT_EQ(mixer.shared->effects_gain.load(), 1.0f);
    audio_set_volumes(mixer, 0.25f, 0.5f);
    boot_relaunch(app.world(), testing::run_args({}));
    EXPECT_FLOAT_EQ(mixer.shared->music_gain.load(), 1.0f);
    EXPECT_FLOAT_EQ(mixer.shared->effects_gain.load(), 1.0f);
  });
}

TEST(PluginRegistrations, ThePausePageStopsTheGameClockEveryFrame) {
  testing::in_child([] {
    on_the_title();
    engine::App app;
    boot_plugin_build(app);
    menus_plugin_build(app);
    engine::World& world = app.world();
    world.insert_resource(engine::VirtualTime{});
    world.resource_mut<MenuState>().page = menu_page(MenuPageTag::Pause);
    world.run_schedule(engine::schedules::UPDATE);
    EXPECT_TRUE(world.resource<engine::VirtualTime>().is_paused());
    EXPECT_TRUE(world.resource<MenuPauseClock>().clock_paused_here);
    world.resource_mut<MenuState>().page = menu_page(MenuPageTag::None);
    world.run_schedule(engine::schedules::UPDATE);
    EXPECT_FALSE(world.resource<engine::VirtualTime>().is_paused());
  });
}

}  // namespace
}  // namespace plugin_registrations_test
}  // namespace gw::game
