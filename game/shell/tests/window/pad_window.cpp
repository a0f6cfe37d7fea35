// The assembled application run inside the test on a (virtual) display: a virtual gamepad's
// bottom face button held from the start reaches the simulation as the throttle.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "engine/app/runner.hpp"
#include "engine/platform/tests/sdl_test_support.hpp"
#include "screens/save.hpp"
#include "services/settings.hpp"
#include "shell/main.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"
#include "trace/trace.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;

TEST(GamepadWindow, BottomFaceButtonDrivesTheKart) {
  testkit::TempDir data;
  ASSERT_TRUE(base::write_file_atomic(data.path() / "settings.txt",
                                      "resolution = 160x120\nvsync = false\n", "txt.tmp"));
  testing::use_test_game_disc();
  const fs::path trace_path = data.path() / "trace.jsonl";
  // The shot ends the run once the countdown is long over.
  args_set_process({"gw-game", "--data-dir", data.path().string(), "--skip-title", "--course",
                    std::to_string(testkit::ORACLE_GRID_COURSE_ID), "--trace-out",
                    trace_path.string(), "--shot", (data.path() / "shot.png").string(), "--shot-at",
                    "640"});

  // Plugged in on the first frame, once the runner has started the gamepad subsystem, and held.
  struct Pad {
    int index = -1;
    SDL_Joystick* joystick = nullptr;
    std::size_t seen = 0;  // the most gamepads the application listed in one frame
  };
  auto pad = std::make_shared<Pad>();
  {
    engine::App app;
    save_install();
    app_build(app, settings_get(), 60, plugin_table());
    app.add_system(engine::schedules::UPDATE, "plug_pad", [pad](engine::World& world) {
      if (const auto* pads = world.get_resource<engine::Gamepads>())
        pad->seen = std::max(pad->seen, pads->pads.size());
      // Pressed once the application lists the pad, so the press arrives as a change.
      if (pad->joystick != nullptr && pad->seen == 1)
        SDL_JoystickSetVirtualButton(pad->joystick, SDL_CONTROLLER_BUTTON_A, 1);
      if (pad->index >= 0) return;
      pad->index = engine::test::attach_virtual_gamepad("gw test pad");
      pad->joystick = SDL_JoystickOpen(pad->index);
      if (pad->joystick == nullptr) return;
      SDL_JoystickSetVirtualAxis(pad->joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
      SDL_JoystickSetVirtualAxis(pad->joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    });
    EXPECT_EQ(app.run(), engine::AppExit::success());
    ASSERT_GE(pad->index, 0) << SDL_GetError();
    ASSERT_NE(pad->joystick, nullptr) << SDL_GetError();
    EXPECT_EQ(pad->seen, 1u);
    SDL_JoystickClose(pad->joystick);
    SDL_JoystickDetachVirtual(pad->index);
  }

  const auto trace = trace::trace_read(trace_path);
  ASSERT_TRUE(trace.has_value());
  const auto speed = trace::trace_column_index(*trace, "speed");
  ASSERT_TRUE(speed.has_value());
  ASSERT_FALSE(trace->rows.empty());
  std::int64_t fastest = 0;
  for (const auto& row : trace->rows) fastest = std::max(fastest, row.values[*speed]);
  EXPECT_GT(fastest, 1000);
  EXPECT_EQ(trace->rows.back().pad & 0x4000, 0x4000);  // cross
}

}  // namespace
}  // namespace gw::game
