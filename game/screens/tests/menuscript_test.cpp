// Runs that drive themselves: the key scripts' held buttons by clock, the screenshot script's
// pictures and the end of the run, and both systems' place in a run that asks for a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/render/plugin.hpp"
#include "screens/menuscript.hpp"
#include "screens/menuupdate.hpp"
#include "screens/save.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace menuscript_test {
namespace {

namespace fs = std::filesystem;

TEST(MenuScriptParse, ItemsKeepTheirOrderAndMalformedOnesAreLeftOut) {
  EXPECT_EQ(menu_script_parse("60:start,70:,200:cross+down"),
            (std::vector<MenuScriptItem>{{60, "start"}, {70, ""}, {200, "cross+down"}}));
  EXPECT_EQ(menu_script_parse(" 120 : start ,\t-3:left:x, +5 :a b.png"),
            (std::vector<MenuScriptItem>{{120, "start"}, {-3, "left:x"}, {5, "a b.png"}}));
  EXPECT_EQ(menu_script_parse(",start,:up,5x:up,1 2:up,99999999999:up,"),
            std::vector<MenuScriptItem>{});
  EXPECT_EQ(menu_script_parse(""), std::vector<MenuScriptItem>{});
}

TEST(MenuScriptKeys, ExactLowerCaseNamesOnly) {
  EXPECT_EQ(menu_script_keys("select+start+up+right+down+left"), 0x00F9);
  EXPECT_EQ(menu_script_keys("l2+r2+l1+r1+triangle+circle+cross+square"), 0xFF00);
  EXPECT_EQ(menu_script_keys("Start"), 0);
  EXPECT_EQ(menu_script_keys("START"), 0);
  EXPECT_EQ(menu_script_keys("start +cross"), PAD_CROSS);
  EXPECT_EQ(menu_script_keys("start++x+"), PAD_START);
  EXPECT_EQ(menu_script_keys(""), 0);
}

TEST(MenuScriptHeld, EachItemHoldsUntilTheNextIsDue) {
  struct Case {
    const char* script;
    std::uint32_t clock;
    PadWord held;
  };
  const Case cases[] = {
      {"60:start,70:,200:cross+down", 59, 0},
      {"60:start,70:,200:cross+down", 60, PAD_START},
      {"60:start,70:,200:cross+down", 69, PAD_START},
      {"60:start,70:,200:cross+down", 70, 0},
      {"60:start,70:,200:cross+down", 199, 0},
      {"60:start,70:,200:cross+down", 200, PAD_CROSS | PAD_DOWN},
      {"60:start,70:,200:cross+down", 4000000000u, PAD_CROSS | PAD_DOWN},
      {" 120 : start ", 119, 0},
      {" 120 : start ", 120, PAD_START},
      {"0:Start,1:START", 5, 0},
      {"100:cross,50:up", 99, 0},
      {"100:cross,50:up", 100, PAD_UP},
      {"100:cross,50:up", 5000, PAD_UP},
      {"-5:left", 0, PAD_LEFT},
      {"", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.script << " at " << c.clock);
    EXPECT_EQ(menu_script_held(menu_script_parse(c.script), c.clock), c.held);
  }
}

// An application running the screenshot script at a clock the test sets, keeping what it sends.
struct ShotsApp {
  engine::App app;
  std::vector<MenuScriptItem> items;
  std::uint32_t clock = 0;
  std::vector<engine::render::ScreenshotRequest> requests;
  std::vector<std::pair<std::size_t, engine::AppExit>> exits;  // frame, exit
  std::size_t frame = 0;

  explicit ShotsApp(std::string_view script) : items(menu_script_parse(script)) {
    app.add_message<engine::render::ScreenshotRequest>();
    app.init_resource<MenuShots>();
    MenuState s;
    s.page = menu_page(MenuPageTag::Confirm, 1);
    s.cursor_row = 1;
    app.insert_resource(s);
    app.add_system(engine::schedules::UPDATE, "menus_shots",
                   [this](engine::World& w) { menus_shots_at(w, items, clock); });
    app.add_system(engine::schedules::UPDATE, "catch",
                   [this](engine::World& w) {
                     for (auto& r : w.read_messages<engine::render::ScreenshotRequest>())
                       requests.push_back(std::move(r));
                     for (const auto& e : w.read_messages<engine::AppExit>())
                       exits.emplace_back(frame, e);
                   })
        .after("menus_shots");
  }
  void frames(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++frame) app.update();
  }
  // The renderer's answer to request i: a 2 x 1 picture.
  void deliver(std::size_t i) {
    const std::vector<std::uint8_t> pixels(8, 0x80);
    requests.at(i).callback(pixels, 2, 1, engine::render::PixelFormat::Rgba8Srgb);
  }
};

TEST(MenuShots, TwoShotsOnOneClockTakeTwoFramesThenTheRunEndsOnThe31stFrame) {
  testkit::TempDir dir;
  const std::string a = (dir.path() / "a.png").string();
  const std::string b = (dir.path() / "b.png").string();
  ShotsApp s("300:" + a + ",300:" + b);
  s.clock = 299;
  s.frames(2);
  EXPECT_TRUE(s.requests.empty());
  s.clock = 310;
  ::testing::internal::CaptureStderr();
  s.frames(2);  // frames 2 and 3
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "menus: shot at script vb 300 (vb 310) page Confirm(true) row 1\n"
            "menus: shot at script vb 300 (vb 310) page Confirm(true) row 1\n");
  ASSERT_EQ(s.requests.size(), 2u);
  s.deliver(0);
  s.deliver(1);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  s.frames(30);  // frames 4..33: the 1st to the 30th after the last shot
  EXPECT_TRUE(s.exits.empty());
  s.frames(2);
  ASSERT_EQ(s.exits.size(), 2u);  // asked again on every frame after
  EXPECT_EQ(s.exits[0], (std::pair<std::size_t, engine::AppExit>{34, engine::AppExit::success()}));
  EXPECT_EQ(s.exits[1].first, 35u);
}

TEST(MenuShots, AScriptWithNoValidItemEnds31FramesAfterTheStart) {
  ShotsApp s("x.png,:y.png");
  s.frames(30);
  EXPECT_TRUE(s.exits.empty());
  s.frames(1);
  ASSERT_EQ(s.exits.size(), 1u);
  EXPECT_EQ(s.exits[0], (std::pair<std::size_t, engine::AppExit>{30, engine::AppExit::success()}));
  EXPECT_TRUE(s.requests.empty());
}

TEST(MenuShots, APictureThatCannotBeWrittenFailsTheRunButTheScriptGoesOn) {
  testkit::TempDir dir;
  const std::string bad = (dir.path() / "no such folder" / "a.png").string();
  const std::string good = (dir.path() / "b.png").string();
  ShotsApp s("1:" + bad + ",2:" + good);
  s.clock = 5;
  ::testing::internal::CaptureStderr();
  s.frames(2);
  ASSERT_EQ(s.requests.size(), 2u);
  s.deliver(0);
  s.deliver(1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("shot: cannot write " + bad + ": "), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(good));
  s.frames(31);
  ASSERT_EQ(s.exits.size(), 1u);
  EXPECT_EQ(s.exits[0].second, engine::AppExit::error(1));
}

TEST(MenuShots, APictureStillOnItsWayIsWaitedFor) {
  testkit::TempDir dir;
  ShotsApp s("0:" + (dir.path() / "a.png").string());
  ::testing::internal::CaptureStderr();
  s.frames(40);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.exits.empty());
  s.deliver(0);
  s.frames(1);
  ASSERT_EQ(s.exits.size(), 1u);
  EXPECT_EQ(s.exits[0].second, engine::AppExit::success());
}

TEST(MenuKeyScript, OrsBothPlayersScriptsIntoTheSampledWords) {
  args_set_process(testing::run_args({"--menu-keys", "10:cross,20:", "--menu-keys2", "5:start"}));
  engine::World w;
  PadInput input;
  input.held = {PAD_UP, PAD_LEFT};
  w.insert_resource(input);
  menus_key_script_at(w, 12);
  EXPECT_EQ(w.resource<PadInput>().held[0], PAD_UP | PAD_CROSS);
  EXPECT_EQ(w.resource<PadInput>().held[1], PAD_LEFT | PAD_START);
  w.resource_mut<PadInput>().held = {0, 0};
  menus_key_script_at(w, 25);
  EXPECT_EQ(w.resource<PadInput>().held[0], 0);
  EXPECT_EQ(w.resource<PadInput>().held[1], PAD_START);
  testing::restore_process_args();
}

TEST(MenuScripts, AnyOfTheThreeOptionsAddsBothSystems) {
  const std::vector<std::string> none;
  const std::vector<std::string> options[] = {
      {"--menu-shots", "5:x.png"}, {"--menu-keys", "1:up"}, {"--menu-keys2", "1:up"}, none};
  for (const auto& extra : options) {
    SCOPED_TRACE(extra.empty() ? std::string("none") : extra[0]);
    args_set_process(testing::run_args(extra));
    engine::App app;
    menu_scripts_add(app);
    engine::World& w = app.world();
    const auto pre = w.schedule(engine::schedules::PRE_UPDATE).run_order();
    const auto update = w.schedule(engine::schedules::UPDATE).run_order();
    const bool wanted = !extra.empty();
    EXPECT_EQ(std::ranges::count(pre, "menus_key_script"), wanted ? 1 : 0);
    EXPECT_EQ(std::ranges::count(update, "menus_shots"), wanted ? 1 : 0);
    EXPECT_EQ(w.has_resource<MenuShots>(), wanted);
  }
  testing::restore_process_args();
}

TEST(MenuScripts, TheClockAndTheShotPositionOutliveARelaunch) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args({"--menu-shots", "0:a.png,900000:b.png"}));
    (void)settings_store_reload();
    courses_reset_current();
    save_install();
    engine::App app;
    boot_plugin_build(app);
    menus_plugin_build(app);
    engine::World& w = app.world();
    ASSERT_TRUE(w.has_resource<MenuShots>());
    w.resource_mut<MenuShots>().position = 1;
    w.resource_mut<MenuShots>().frames = 7;
    menus_script_clock += 1234;
    const std::uint32_t clock = menus_script_clock;
    boot_relaunch(w, testing::run_args({"--menu"}));
    EXPECT_EQ(w.resource<MenuShots>().position, 1u);
    EXPECT_EQ(w.resource<MenuShots>().frames, 7u);
    EXPECT_EQ(menus_script_clock.load(), clock);
  });
}

}  // namespace
}  // namespace menuscript_test
}  // namespace gw::game
