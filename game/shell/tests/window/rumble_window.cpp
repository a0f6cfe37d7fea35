// The assembled application run inside the test on a (virtual) display: a virtual gamepad feels
// the pulse the CONTROLLERS page gives when vibration is switched on, fading, then stopped.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "engine/app/runner.hpp"
#include "engine/platform/tests/sdl_test_support.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "services/settings.hpp"
#include "shell/main.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

// What the pad was asked to do: (strong motor, weak motor) per request, 0..65535.
struct Felt {
  std::vector<std::pair<Uint16, Uint16>> rumbles;
  static int SDLCALL on_rumble(void* user, Uint16 low, Uint16 high) {
    static_cast<Felt*>(user)->rumbles.emplace_back(low, high);
    return 0;
  }
};

TEST(RumbleWindow, TheControllersPagePulsesAVirtualPad) {
  testkit::TempDir data;
  ASSERT_TRUE(base::write_file_atomic(data.path() / "settings.txt",
                                      "resolution = 160x120\nvsync = false\n", "txt.tmp"));
  testing::use_test_game_disc();
  args_set_process({"gw-game", "--data-dir", data.path().string()});

  struct Pad {
    int index = -1;
    std::size_t seen = 0;     // the most gamepads the application listed in one frame
    int switched_at = -1;     // the frame vibration was switched on
    int frame = 0;
  };
  auto pad = std::make_shared<Pad>();
  auto felt = std::make_shared<Felt>();
  {
    engine::App app;
    save_install();
    app_build(app, settings_get(), 60, plugin_table());
    app.add_system(engine::schedules::UPDATE, "pad_script", [pad, felt](engine::World& world) {
      ++pad->frame;
      if (pad->index < 0) {
        pad->index = engine::test::attach_virtual_gamepad("gw rumble pad", felt.get(),
                                                          &Felt::on_rumble);
        return;
      }
      if (const auto* pads = world.get_resource<engine::Gamepads>())
        pad->seen = std::max(pad->seen, pads->pads.size());
      MenuState& menus = world.resource_mut<MenuState>();
      if (pad->seen == 0 || pad->frame > 600) {
        if (pad->frame > 600) world.send(engine::AppExit::success());
        return;
      }
      if (pad->switched_at < 0) {
        // The page opens with vibration off; the next frame switches it on.
        menus.page = menu_page(MenuPageTag::Controllers);
        menus.pending_settings = settings_get();
        menus.pending_settings->values["vibration"] = "false";
        pad->switched_at = 0;
        return;
      }
      if (pad->switched_at == 0) {
        menus.pending_settings->values["vibration"] = "true";
        pad->switched_at = pad->frame;
        return;
      }
      // The pulse fades over 31 VBlanks (a slow frame may step over all of them); then the pad
      // is stopped.
      if (felt->rumbles.size() >= 2 && felt->rumbles.back() == std::pair<Uint16, Uint16>{0, 0})
        world.send(engine::AppExit::success());
    }).before("rumble_update");
    EXPECT_EQ(app.run(), engine::AppExit::success());
    ASSERT_GE(pad->index, 0) << SDL_GetError();
    EXPECT_EQ(pad->seen, 1u);
    EXPECT_GT(pad->switched_at, 0);
    SDL_JoystickDetachVirtual(pad->index);
  }

  const auto& r = felt->rumbles;
  ASSERT_GE(r.size(), 2u);
  // A stop, then the full-strength pulse on the strong motor alone.
  const auto first = std::ranges::find_if(r, [](const auto& p) { return p.first != 0; });
  ASSERT_NE(first, r.end());
  EXPECT_EQ(first->first, 0xFFFF);
  EXPECT_EQ(first->second, 0);
  // Each later start is weaker, and the last request stops the pad.
  Uint16 last = first->first;
  for (auto it = first + 1; it != r.end(); ++it) {
    if (it->first == 0) continue;
    EXPECT_LT(it->first, last);
    last = it->first;
  }
  EXPECT_EQ(r.back(), (std::pair<Uint16, Uint16>{0, 0}));
}

}  // namespace
}  // namespace gw::game
