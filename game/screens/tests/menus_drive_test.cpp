// The menus' per-frame drive: the overlay's picture only on change, the page groups' flags.
#include <gtest/gtest.h>

#include "audio/audio.hpp"
#include "audio/sfx.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"
#include "hud/hud.hpp"
#include "screens/menus.hpp"
#include "screens/title.hpp"
#include "services/courses.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace menus_drive_test {
namespace {

using engine::World;

// The drive reads these tables through standard_tables, and the expected picture is built from
// them as well, so both sides of the comparison use one object.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// The drive on course `course`, then a probe of which resources it marked changed.
struct Drive {
  // The systems added in the constructor capture this, so a Drive must stay where it was built: in
  // a copy they would still write to the first object's flags.
  World w;
  engine::Schedule schedule{"update"};
  // The system reads this field anew on each run, so a test can change course between two runs.
  std::uint8_t course = 12;
  bool overlay_changed = false;
  bool sfx_changed = false;
  bool music_changed = false;

  Drive() {
    w.insert_resource(MenuState{});
    w.insert_resource(OverlayPrims{});
    w.insert_resource(TitlePrims{});
    w.insert_resource(SfxState{});
    w.insert_resource(MusicDirector{});
    schedule.add_system("menus_drive",
                        [this](World& world) { menus_drive_at(world, course, standard_tables); });
    // The probe has to run after the drive to see what that same run wrote. It copies the marks
    // into fields because the tests look at them once the schedule has finished.
    schedule
        .add_system("probe",
                    [this](World& world) {
                      overlay_changed = world.resource_changed<OverlayPrims>();
                      sfx_changed = world.resource_changed<SfxState>();
                      music_changed = world.resource_changed<MusicDirector>();
                    })
        .after("menus_drive");
  }
  static const MenuTables& standard_tables() { return standard(); }
  void run() { schedule.run(w); }
  // Changing the menu state here does not disturb the probe, which watches three other resources.
  MenuState& menus() { return w.resource_mut<MenuState>(); }
  const OverlayPrims& overlay() { return w.resource<OverlayPrims>(); }
};

TEST(MenusDrive, TheTitlePictureOnlyWhenItChanges) {
  Drive d;
  d.run();
  d.run();  // the resources' insertion counted as changes once
  EXPECT_FALSE(d.overlay_changed);
  // With no page open and no title picture the overlay holds no list, which is different from
  // holding an empty one.
  EXPECT_FALSE(d.overlay().prims);

  const std::vector<assets::HudPrim> picture = {assets::DimRect{1, 2, 3, 4}};
  // The page is still None, so the title's picture is what the overlay has to take over.
  d.w.resource_mut<TitlePrims>().prims = picture;
  d.run();
  EXPECT_TRUE(d.overlay_changed);
  EXPECT_EQ(d.overlay().prims, picture);
  d.run();
  EXPECT_FALSE(d.overlay_changed);

  // A page open: its picture, then unchanged.
  d.menus().page = menu_page(MenuPageTag::Pause);
  d.run();
  EXPECT_TRUE(d.overlay_changed);
  // An ASSERT, because the next lines dereference the optional.
  ASSERT_TRUE(d.overlay().prims);
  EXPECT_FALSE(d.overlay().prims->empty());
  // The title's picture is still set at this point, so the open page's picture takes its place
  // rather than being added to it.
  EXPECT_EQ(*d.overlay().prims, menus_build_page(d.menus(), standard()));
  d.run();
  EXPECT_FALSE(d.overlay_changed);

  d.menus().page = menu_page(MenuPageTag::None);
  // The title's picture goes in the same step as the page, so nothing is left to show and the
  // overlay's list is reset.
  d.w.resource_mut<TitlePrims>().prims.reset();
  d.run();
  EXPECT_TRUE(d.overlay_changed);
  EXPECT_FALSE(d.overlay().prims);
}

// One Drive goes through the cases in order, so a case starts with the flags its predecessor left.
// GameStatus 0 after GameStatus 1, for example, checks that real_time and hold are cleared again,
// not just that they can be set.
TEST(MenusDrive, FlagsPerPageGroupWrittenOnlyOnChange) {
  struct Case {
    MenuPage page;
    std::uint8_t players;
    std::uint8_t course;
    bool real_time, hold, gallery, test_drive;
    std::uint8_t with_items, no_spread;
  };
  constexpr std::uint8_t RACE = 12;
  // Some pages appear twice because the page alone does not decide: Sound sets real_time on a race
  // course but not on the title, GameStatus depends on its argument, and CharSelect sets no_spread
  // with two players.
  const Case cases[] = {
      {menu_page(MenuPageTag::None), 1, RACE, false, false, false, false, 0, 0},
      {menu_page(MenuPageTag::Main), 1, COURSE_TITLE, false, false, false, false, 0, 0},
      {menu_page(MenuPageTag::Sound), 1, COURSE_TITLE, false, false, false, false, 0, 0},
      {menu_page(MenuPageTag::Sound), 1, RACE, true, false, false, false, 0, 0},
      {menu_page(MenuPageTag::CourseMenu), 1, RACE, true, true, false, false, 0, 0},
      {menu_page(MenuPageTag::Secrets), 1, RACE, true, true, false, false, 0, 0},
      {menu_page(MenuPageTag::Presentation), 1, RACE, true, true, false, false, 0, 0},
      {menu_page(MenuPageTag::GameStatus, 1), 1, RACE, true, true, false, false, 0, 0},
      {menu_page(MenuPageTag::GameStatus, 0), 1, RACE, false, false, false, false, 0, 0},
      {menu_page(MenuPageTag::Pause), 1, RACE, true, false, false, false, 0, 0},
      {menu_page(MenuPageTag::Confirm, 1), 1, RACE, true, false, false, false, 0, 0},
      {menu_page(MenuPageTag::Gallery), 1, RACE, true, false, true, false, 0, 0},
      {menu_page(MenuPageTag::TestDrive), 1, RACE, false, false, false, true, 1, 0},
      {menu_page(MenuPageTag::CharSelect), 1, RACE, true, true, false, false, 0, 0},
      {menu_page(MenuPageTag::CharSelect), 2, RACE, true, true, false, false, 0, 1},
  };
  Drive d;
  // This run uses up the change marks left by inserting the resources.
  d.run();
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} players {} course {}", menu_page_text(c.page), c.players,
                             c.course));
    d.menus().page = c.page;
    d.menus().select_players = c.players;
    d.course = c.course;
    // The change marks are not checked after this run, since neighbouring cases such as CourseMenu
    // and Secrets share their flags and need no write to them.
    d.run();
    EXPECT_EQ(d.w.resource<SfxState>().real_time, c.real_time);
    const MusicDirector& music = d.w.resource<MusicDirector>();
    EXPECT_EQ(music.hold, c.hold);
    EXPECT_EQ(music.gallery, c.gallery);
    EXPECT_EQ(music.test_drive, c.test_drive);
    EXPECT_EQ(d.overlay().with_items, c.with_items);
    EXPECT_EQ(d.overlay().no_spread, c.no_spread);
    d.run();  // the same page again: nothing written
    EXPECT_FALSE(d.overlay_changed);
    EXPECT_FALSE(d.sfx_changed);
    EXPECT_FALSE(d.music_changed);
  }
}

}  // namespace
}  // namespace menus_drive_test
}  // namespace gw::game
