/*
 * Checks the title screen's resources from two sides: what title_res_from_exe makes of a synthetic
 * executable, and when those resources exist while a run boots and relaunches. The failure tests
 * hand title_startup a disc that breaks at one step and match the message it dies with. The plugin
 * tests build an App with the boot plugin first and the title plugin second, then move between
 * courses with boot_relaunch. Settings, arguments and the current course are process-wide, so each
 * plugin test sets them up again before it builds its App.
 */
#include "screens/title.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/app/state.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe.hpp"
#include "testkit/picker_discs.hpp"
#include "testkit/screen_pictures.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace title_test {
namespace {

TEST(TitleRes, ReadsTheCodeNamesAsLatin1CutAtFortyBytes) {
  testkit::ExeBuilder exe;
  exe.standard_tables();
  const auto res = title_res_from_exe(exe.build());
  ASSERT_TRUE(res) << res.error();
  const auto names = testkit::title_code_name_bytes();
  ASSERT_EQ(res->code_names.size(), 6u);
  EXPECT_EQ(res->code_names[0],
            "\xC3\x89"
            "CLAIR KARTS");  // É, two bytes
  EXPECT_EQ(res->code_names[1], names[1]);
  // The fifth name is the long one, so it shows the cut at 40 bytes, while the second and sixth
  // come through whole.
  EXPECT_EQ(res->code_names[4], names[4].substr(0, 40));
  EXPECT_EQ(res->code_names[5], names[5]);
  EXPECT_EQ(res->shot_frames, 0);
  EXPECT_EQ(res->message_left, 0);
  EXPECT_EQ(res->shown_code, 0);
  // A fresh matcher starts with 0xFF in its history, the same filler title_press_start_at writes
  // when it discards typed input.
  EXPECT_EQ(res->codes.history[0], 0xFF);
  EXPECT_EQ(debug(Screen::Title), "Title");
  EXPECT_EQ(debug(Screen::Race), "Race");
}

TEST(TitleRes, NamesTheStepThatFailed) {
  // Three bytes fail at the first step. Only the five-character prefix is compared, which leaves
  // the reason after it free to change.
  EXPECT_EQ(title_res_from_exe(std::vector<std::uint8_t>{1, 2, 3}).error().substr(0, 5), "exe: ");
  // An executable whose text reads but holds no HUD tables.
  EXPECT_EQ(title_res_from_exe(testkit::ExeBuilder().build()).error(), "HUD tables");
}

// A disc whose executable is the given bytes.
std::string disc_with_exe(const testkit::TempDir& dir, std::vector<std::uint8_t> exe) {
  testkit::DiscBuilder disc;
  disc.add_file("ZQVX_518.26", std::move(exe));
  return testkit::write_disc(dir.path(), "bad", disc.build()).string();
}

// On the title course of the test disc, then on `disc` (none: a missing image).
void startup_on(const std::optional<std::string>& disc) {
  testing::use_test_game_disc();
  args_set_process(testing::run_args({}));
  (void)settings_store_reload();
  courses_reset_current();
  ASSERT_EQ(courses_current_row().id, COURSE_TITLE);
  (void)courses_exe_text();
  ::setenv("GWR_DISC", disc.value_or("/nonexistent/none.cue").c_str(), 1);
  engine::World world;
  title_startup(world);
}

// EXPECT_DEATH runs its statement in a child process, so the changed GWR_DISC and course do not
// reach the next check. The four discs fail one step later each time: opening, finding the
// executable, reading its text, reading the HUD tables.
TEST(TitleStartupDeathTest, StopsAtTheStepThatFailed) {
  const testkit::TempDir dir;
  EXPECT_DEATH(startup_on(std::nullopt), "open the disc");
  const std::string photos =
      testkit::write_disc(dir.path(), "photos", testkit::authoring_tool_disc()).string();
  EXPECT_DEATH(startup_on(photos), "read the executable");
  EXPECT_DEATH(startup_on(disc_with_exe(dir, {1, 2, 3})), "exe: ");
  EXPECT_DEATH(startup_on(disc_with_exe(dir, testkit::ExeBuilder().build())), "HUD tables");
}

TEST(TitlePlugin, ScreenStaysAndTitleResFollowsTheCourse) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args({"--skip-title"}));
    // Earlier tests of this process may have read the settings and the course.
    (void)settings_store_reload();
    courses_reset_current();
    engine::App app;
    boot_plugin_build(app);
    title_plugin(app);
    engine::World& world = app.world();
    // The state is already Race before Boot has run, since title_plugin picks it while it is being
    // built.
    EXPECT_EQ(world.resource<engine::State<Screen>>().current, Screen::Race);
    world.run_schedule(BOOT_SCHEDULE);
    world.apply_commands();
    EXPECT_NE(courses_current_row().id, COURSE_TITLE);
    EXPECT_FALSE(world.has_resource<TitleRes>());
    // TitlePrims exists on a race too: title_reset inserts it whatever the course is.
    ASSERT_TRUE(world.has_resource<TitlePrims>());
    // The menus relaunch onto the title: the state stays Race, TitleRes is built.
    boot_relaunch(world, testing::run_args({}));
    EXPECT_EQ(courses_current_row().id, COURSE_TITLE);
    EXPECT_EQ(world.resource<engine::State<Screen>>().current, Screen::Race);
    ASSERT_TRUE(world.has_resource<TitleRes>());
    // Values that differ from the defaults tell a rebuilt TitleRes from one left over: 5, 7 and 2
    // must read 0 after the way back to the title.
    world.resource_mut<TitleRes>().shot_frames = 5;
    world.resource_mut<TitleRes>().message_left = 7;
    world.resource_mut<TitleRes>().shown_code = 2;
    world.resource_mut<TitlePrims>().prims.emplace();
    const std::string race = course_race_list().front().name;
    boot_relaunch(world, testing::run_args({"--course", race, "--skip-title"}));
    EXPECT_FALSE(world.has_resource<TitleRes>());
    EXPECT_FALSE(world.resource<TitlePrims>().prims);
    boot_relaunch(world, testing::run_args({}));
    ASSERT_TRUE(world.has_resource<TitleRes>());
    // The reference is taken after the last relaunch, because each relaunch removes the resource
    // it would point to.
    const TitleRes& res = world.resource<TitleRes>();
    EXPECT_EQ(res.shot_frames, 0);
    EXPECT_EQ(res.message_left, 0);
    EXPECT_EQ(res.shown_code, 0);
    EXPECT_EQ(world.resource<engine::State<Screen>>().current, Screen::Race);
  });
}

TEST(TitlePlugin, ARunStartedOnTheTitleKeepsTitle) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args({}));
    (void)settings_store_reload();
    courses_reset_current();
    engine::App app;
    boot_plugin_build(app);
    title_plugin(app);
    EXPECT_EQ(app.world().resource<engine::State<Screen>>().current, Screen::Title);
    const std::string race = course_race_list().front().name;
    boot_relaunch(app.world(), testing::run_args({"--course", race, "--skip-title"}));
    // The mirror of the test above: a relaunch onto a race leaves the state at Title.
    EXPECT_EQ(app.world().resource<engine::State<Screen>>().current, Screen::Title);
  });
}

}  // namespace
}  // namespace title_test
}  // namespace gw::game
