// The window title as another client of the display sees it: the plain name, the ghost's drift
// from its first frame, the disc warning once a check against another digest stores it, and no
// title written twice.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/check.hpp"
#include "engine/app/runner.hpp"
#include "shell/startup.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "shell/wintitle.hpp"

// Last: the display library's macros (None, Status, Bool) would break the headers above.
// clang-format off
#include "shell/tests/window/x11_find.hpp"
// clang-format on

namespace gw::game {
namespace {

struct Watch {
  Display* display = nullptr;
  std::optional<Window> window;
  std::vector<std::string> titles;  // the window's title after each frame's update
};

TEST(WindowTitleWindow, ShowsDriftThenWarningAndWritesOnlyChanges) {
  auto watch = std::make_shared<Watch>();
  watch->display = XOpenDisplay(nullptr);
  ASSERT_NE(watch->display, nullptr);
  // A build whose verified digest differs from this disc's: the check warns.
  const auto track = testing::test_game_cue().parent_path() / "test.bin";
  const auto warning =
      disc::disc_check_verify(track, std::nullopt, "0000000000000000000000000000000000000000");
  ASSERT_TRUE(warning.has_value());

  engine::App app;
  app.add_plugins(engine::default_plugins());
  engine::WindowSettings settings;
  settings.title = "Gearwhirl Racing";
  settings.width = 64;
  settings.height = 48;
  app.add_plugin(engine::WindowPlugin{settings});
  RaceRes race;
  race.source = ReplaySource{};
  race.pose.kart_position = {4096, -8192, 123};
  app.insert_resource(std::move(race));
  app.insert_resource(GhostTrace{});
  app.add_system(engine::schedules::UPDATE, "window_title_update", window_title_update);
  app.add_system(engine::schedules::UPDATE, "script",
                 [watch, warning](engine::World& world) {
                   std::size_t& frame = world.local<std::size_t>();
                   ++frame;
                   if (frame == 1) {
                     watch->window =
                         testing::find_window(watch->display, "Gearwhirl Racing", false);
                     if (watch->window)
                       XSelectInput(watch->display, *watch->window, PropertyChangeMask);
                     XSync(watch->display, False);
                   }
                   GhostTrace& ghost = world.resource_mut<GhostTrace>();
                   const RenderPose& player = world.resource<RaceRes>().pose;
                   if (frame == 4) ghost.ghost_pose = player;  // on the player's kart
                   if (frame == 7) {
                     RenderPose off = player;
                     off.kart_position[0] += 300;
                     off.kart_position[2] -= 400;
                     ghost.ghost_pose = off;
                   }
                   if (frame == 10) disc::disc_check_warning_set(*warning);
                   if (frame == 14) world.send(engine::AppExit::success());
                 })
      .before("window_title_update");
  app.add_system(engine::schedules::POST_UPDATE, "look", [watch](engine::World& world) {
    watch->titles.push_back(world.resource<engine::PrimaryWindow>().window.title());
  });
  ASSERT_EQ(app.run(), engine::AppExit::success());
  ASSERT_TRUE(watch->window.has_value());

  const std::string plain = "Gearwhirl Racing";
  const std::string drift0 = plain + " | ghost drift 0 units";
  const std::string drift500 = plain + " | ghost drift 500 units";
  const std::string warned =
      drift500 + " | WARNING: disc image not the verified dump (disc-check.txt)";
  std::vector<std::string> expected;
  for (std::size_t frame = 1; frame <= 14; ++frame)
    expected.push_back(frame < 4 ? plain : frame < 7 ? drift0 : frame < 10 ? drift500 : warned);
  EXPECT_EQ(watch->titles, expected);

  // Three changes reached the display, each once.
  XSync(watch->display, False);
  const Atom net_name = XInternAtom(watch->display, "_NET_WM_NAME", False);
  int writes = 0;
  while (XPending(watch->display) > 0) {
    XEvent event;
    XNextEvent(watch->display, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == net_name) ++writes;
  }
  EXPECT_EQ(writes, 3);
  XCloseDisplay(watch->display);
}

}  // namespace
}  // namespace gw::game
