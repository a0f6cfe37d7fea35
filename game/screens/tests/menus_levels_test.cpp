// The menus' volume levels on the mixer and the pause clock.
#include <gtest/gtest.h>

#include <memory>

#include "audio/audio.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"
#include "screens/menus.hpp"
#include "services/courses.hpp"

namespace gw::game {
namespace menus_levels_test {
namespace {

using engine::World;

// The first 16 entries are the music levels in steps of 100, the next 16 the sound levels in steps
// of 7. Entry 12 of each half is then replaced, as it is the value the gains are divided by.
MenuTables tables_with(std::int16_t music_unity, std::int16_t sound_unity) {
  MenuTables t;
  for (std::size_t i = 0; i < 16; ++i) {
    t.volume_levels[i] = static_cast<std::int16_t>(100 * i);
    t.volume_levels[16 + i] = static_cast<std::int16_t>(7 * i);
  }
  t.volume_levels[12] = music_unity;
  t.volume_levels[16 + 12] = sound_unity;
  return t;
}

// A gain is the level's entry divided by entry 12, so level 12 is divided by itself and gives 1
// for these positive values.
TEST(MenuVolumes, TheDefaultLevelsAreUnityWhateverTheTables) {
  for (const auto& [music, sound] : {std::pair<std::int16_t, std::int16_t>{1, 1}, {2, 3},
                                     {1200, 84}, {32767, 17}}) {
    SCOPED_TRACE(::testing::Message() << music << ", " << sound);
    EXPECT_EQ(menu_volume_gains(tables_with(music, sound), 12, 12), (MenuGains{1.0f, 1.0f}));
  }
}

TEST(MenuVolumes, LevelsAboveFifteenUseEntryFifteenAndSmallUnitiesDivideByOne) {
  const MenuTables t = tables_with(1000, 70);
  // Level 15 gives 1500 / 1000 for the music and 105 / 70 for the sound.
  EXPECT_EQ(menu_volume_gains(t, 15, 15), (MenuGains{1.5f, 105.0f / 70.0f}));
  // Without the limit, sound level 16 would lead to entry 32, behind the 32 entries filled above.
  EXPECT_EQ(menu_volume_gains(t, 200, 16), menu_volume_gains(t, 15, 15));
  EXPECT_EQ(menu_volume_gains(t, 0, 0), (MenuGains{0.0f, 0.0f}));
  // An entry 12 below 2 divides by 1: the table's entries are the gains themselves.
  EXPECT_EQ(menu_volume_gains(tables_with(0, 1), 3, 2), (MenuGains{300.0f, 14.0f}));
  // A negative entry 12 also divides by 1, so music level 1 gives its plain entry, 100.
  EXPECT_EQ(menu_volume_gains(tables_with(-5, 1), 1, 12), (MenuGains{100.0f, 1.0f}));
}

const MenuTables& levels_tables() {
  static const MenuTables t = tables_with(1000, 70);
  return t;
}

TEST(MenuVolumes, TheBootStepSetsTheMixersGainsOnlyWithAMixer) {
  World w;
  MenuState s;
  s.music_level = 5;
  s.sound_level = 14;
  w.insert_resource(s);
  // The tables are passed as a function so that they are fetched on demand; this one fails the
  // test if it is called while the world has no mixer.
  menus_apply_volumes_at(w, [] -> const MenuTables& {
    ADD_FAILURE() << "no tables are read without a mixer";
    return levels_tables();
  });

  // The world gets a copy of the handle, but the test can read the gains through its own, since
  // both point to the same shared state.
  MixerHandle mixer{nullptr, mixer_shared_create(true, false)};
  w.insert_resource(mixer);
  menus_apply_volumes_at(w, levels_tables);
  // Music level 5 gives 500 / 1000, and sound level 14 gives 7 * 14 = 98 over 70.
  EXPECT_FLOAT_EQ(mixer.shared->music_gain.load(), 0.5f);
  EXPECT_FLOAT_EQ(mixer.shared->effects_gain.load(), 98.0f / 70.0f);
}

// The pause system on course `course` with a probe of the clock's change mark.
struct PauseRig {
  // The systems capture this, so a rig must not be copied or moved once it is built.
  World w;
  engine::Schedule schedule{"update"};
  std::uint8_t course = 12;
  bool clock_changed = false;
  PauseRig() {
    w.insert_resource(MenuState{});
    w.insert_resource(engine::VirtualTime{});
    w.insert_resource(MenuPauseClock{});
    schedule.add_system("pause", [this](World& world) { menus_pause_clock_at(world, course); });
    // The probe runs after the pause system so that it sees a write made in the same run.
    schedule
        .add_system("probe",
                    [this](World& world) {
                      clock_changed = world.resource_changed<engine::VirtualTime>();
                    })
        .after("pause");
  }
  void step(MenuPageTag tag) {
    w.resource_mut<MenuState>().page = menu_page(tag);
    schedule.run(w);
  }
  bool paused() { return w.resource<engine::VirtualTime>().is_paused(); }
  // This flag records that the menus stopped the clock themselves; a pause without it is left
  // alone when the page closes.
  bool here() { return w.resource<MenuPauseClock>().clock_paused_here; }
};

TEST(MenuPauseClock, PauseThenSoundThenNone) {
  PauseRig r;
  r.step(MenuPageTag::None);
  EXPECT_FALSE(r.paused());
  r.step(MenuPageTag::Pause);
  EXPECT_TRUE(r.paused());
  EXPECT_TRUE(r.here());
  // Going from one page to another in the pause menu keeps the clock stopped; it starts again when
  // no page is open.
  r.step(MenuPageTag::Sound);
  EXPECT_TRUE(r.paused());
  r.step(MenuPageTag::Confirm);
  EXPECT_TRUE(r.paused());
  r.step(MenuPageTag::None);
  EXPECT_FALSE(r.paused());
  EXPECT_FALSE(r.here());
}

TEST(MenuPauseClock, TheTitlesSoundPageNeverPausesNorResumesAnothersPause) {
  PauseRig r;
  // On the title course the Sound page must not stop the clock, unlike the same page during a
  // race.
  r.course = COURSE_TITLE;
  r.step(MenuPageTag::Sound);
  EXPECT_FALSE(r.paused());
  // Someone else pauses the clock while the title's Sound page is open; leaving keeps it.
  r.w.resource_mut<engine::VirtualTime>().pause();
  r.step(MenuPageTag::Sound);
  r.step(MenuPageTag::Main);
  r.step(MenuPageTag::None);
  EXPECT_TRUE(r.paused());
  EXPECT_FALSE(r.here());
}

TEST(MenuPauseClock, AnOtherSystemsPauseIsKeptAndTheClockWrittenOnlyOnChange) {
  PauseRig r;
  // The clock is stopped before the page opens, so the menus do not claim the pause, and closing
  // the page does not end it.
  r.w.resource_mut<engine::VirtualTime>().pause();
  r.step(MenuPageTag::Pause);  // already paused: not ours
  EXPECT_FALSE(r.here());
  r.step(MenuPageTag::None);
  EXPECT_TRUE(r.paused());

  PauseRig q;
  q.step(MenuPageTag::Main);  // the insertion counted as a change once
  // The page has not changed since the last step, so the system has no reason to write the clock.
  q.step(MenuPageTag::Main);
  EXPECT_FALSE(q.clock_changed);
  q.step(MenuPageTag::Pause);
  EXPECT_TRUE(q.clock_changed);
  // The clock is stopped already, so a second frame on the page leaves it unmarked; just the steps
  // that stop or restart it count as changes.
  q.step(MenuPageTag::Pause);
  EXPECT_FALSE(q.clock_changed);
  q.step(MenuPageTag::None);
  EXPECT_TRUE(q.clock_changed);
}

}  // namespace
}  // namespace menus_levels_test
}  // namespace gw::game
