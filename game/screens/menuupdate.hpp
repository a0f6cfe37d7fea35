// game/screens/menuupdate.hpp: the menus' per-frame update. It counts the menu clocks, opens the
// pause menu when START is pressed in a race, plays the menu sounds, runs one step of the open
// page and carries out what the step asks for: the soft relaunches (into a course, back to the
// course-select cell, into the ending), the MEMORY CARD page's save and load, the volume levels,
// the menu music and its cues, and the music's pause and resume.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/ecs/world.hpp"
#include "screens/menus.hpp"
#include "sim/course.hpp"
#include "sim/save.hpp"

namespace gw::game {

/// The menu script clock: VBlanks of real time (60 a second) counted by the menus' update for the
/// whole process. A soft relaunch never resets it; it stands still while a movie plays. The key
/// and shot scripts run on it.
inline std::atomic<std::uint32_t> menus_script_clock{0};

/// The MEMORY CARD page's result texts, by address in the game's executable.
inline constexpr std::uint32_t CARD_TEXT_LOADED = 0x80021A64;
inline constexpr std::uint32_t CARD_TEXT_LOAD_FAILED = 0x80021A70;
inline constexpr std::uint32_t CARD_TEXT_SAVED_WITHOUT = 0x80021A80;
inline constexpr std::uint32_t CARD_TEXT_SAVED_WITH = 0x80021A90;
/// How long the card page shows its result, in menu VBlanks.
inline constexpr std::uint32_t CARD_MESSAGE_VBLANKS = 120;

/// The music thread's pause and resume words.
inline constexpr std::uint32_t MENU_MUSIC_PAUSE = 0x2000000;
inline constexpr std::uint32_t MENU_MUSIC_RESUME = 0x3000000;

/// Whole VBlanks of `vblanks` as a 32-bit count: the floor, saturating, NaN counting as none.
std::int32_t menus_whole_vblanks(float vblanks);

/// Advances both menu clocks by the whole VBlanks of `frame_secs` of real time, carrying the
/// fraction in the state; returns the VBlanks counted.
std::int32_t menus_clock_advance(MenuState& s, float frame_secs);

/// The relaunch list of a reload step: on CourseSelect no course and "--open-page"
/// "courses:{row},{col}" of the cursor, elsewhere the current course's name; both with the picks
/// and no league. `current` is the argument list in force.
std::vector<std::string> menus_reload_args(const MenuState& s, std::span<const std::string> current,
                                           const std::string& course_name);

/// The save store's operations the update carries out.
struct MenuUpdateSave {
  std::function<sim::ProgressResult()> progress_and_write;
  std::function<bool()> reload;
  std::function<bool()> write_forced;
  std::function<sim::SaveBlock()> unlock_all_copy;
};

/// What the update reads of the process besides the world.
struct MenuUpdateEnv {
  std::uint8_t course_id = 0;  ///< the current course
  bool tool_run = false;
  bool demo = false;
  /// Built before every step.
  const MenuTables& (*tables)() = nullptr;
  /// One menu step with player 1's held pad word.
  std::function<MenuStep(MenuState&, const MenuTables&, std::uint16_t)> step;
  /// The current course's name, asked only by a reload off CourseSelect.
  std::function<std::string()> course_name;
  /// The race list, asked only when the save's progress opened a course.
  std::function<std::span<const sim::CourseRow>()> races;
  MenuUpdateSave save;
};

/// One display frame of the update on the world's MenuState, PadInput, RealTime, RaceRes,
/// SplitScreen, SfxState, MixerHandle and MusicDirector (all but MenuState optional).
void menus_update_at(engine::World& world, const MenuUpdateEnv& env);
/// The same with the process's course, arguments, tables, race list and save store.
void menus_update(engine::World& world);

}  // namespace gw::game
