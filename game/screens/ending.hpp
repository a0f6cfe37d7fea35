// game/screens/ending.hpp: the ending: the game's credit lines scroll up over the ending scene,
// then "PRESS START" blinks; START opens a menu of six bonus courses (three races, three battles,
// each open only when the save says so) and a last row back to the title.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/hud_prim.hpp"
#include "engine/app/app.hpp"
#include "screens/menus.hpp"
#include "sim/course.hpp"
#include "sim/grid.hpp"

namespace gw::game {

struct SfxState;

/// The ending's resource, fresh at start and at every soft relaunch.
struct EndingState {
  std::int32_t cursor = 0;     ///< 0..6
  std::uint16_t prev_pad = 0;  ///< player 1's held word of the previous frame
  bool menu_open = false;
  bool finished = false;  ///< a relaunch was accepted: input is over
};

/// The courses of the six bonus entries: three races, then three battles.
inline constexpr std::array<std::uint8_t, 6> ENDING_ENTRY_COURSES = {0, 32, 33, 34, 35, 36};
/// The menu's last row: back to the title.
inline constexpr std::int32_t ENDING_ROW_LEAVE = 6;

/// A credit line's height by its kind: 27 for kind 1, 15 for kind 2, 19 for any other.
std::int32_t ending_line_height(std::uint8_t kind);
/// The sum of all lines' heights.
std::int32_t ending_credits_height(const sim::CreditsTable& credits);
/// The credits scroll while t is below this: twice the lines' height plus 480.
std::int32_t ending_scroll_end(const sim::CreditsTable& credits);
/// "PRESS START" blinks from this VBlank on: (height + 270) / 30, rounded down, times 60; always
/// past the scroll's end.
std::int32_t ending_press_start_from(const sim::CreditsTable& credits);

/// Whether bonus entry 0..5 is open in the save's byte 297 (bit 0: the races, bit 1: the battles).
bool ending_entry_open(std::uint8_t unlock, std::size_t entry);

/// The menu's seven rows: an open entry's name ("{name} - RACE" or "- BATTLE" on the cursor row),
/// "?" for a closed one, then the red row back to the title.
std::vector<MenuLine> ending_menu_lines(const EndingState& state, const MenuTables& tables,
                                        const sim::CreditsTable& credits, std::uint8_t unlock);

/// The ending's picture at VBlank `t`: the rising credits, and over them the bonus menu or the
/// blinking "PRESS START"; with byte 297 at 3 the "?" lines become a picture.
std::vector<assets::HudPrim> ending_picture(const EndingState& state, const MenuTables& tables,
                                            const sim::CreditsTable& credits, std::uint8_t unlock,
                                            std::uint32_t t);

/// What the ending's frame needs besides the world.
struct EndingEnv {
  const MenuTables* tables = nullptr;
  const sim::CreditsTable* credits = nullptr;
  std::span<const sim::CourseRow> races;
  std::uint8_t unlock = 0;  ///< the stored save's byte 297
  /// Starts an effect on a state that has the effects bank.
  std::function<void(SfxState& sfx, const MenuSound& sound)> play;
  /// The relaunch into the named course's menus (none: the title) with player 1's picks; false
  /// when a load under way dropped it.
  std::function<bool(const std::optional<std::string>& course, std::uint8_t character,
                     std::uint8_t vehicle)>
      request;
};

/// One frame of the ending: the bonus menu's input until a relaunch is accepted, then the picture
/// into TitlePrims, timed by the session's frame_counter. Nothing without a live session.
void ending_run_at(engine::World& world, const EndingEnv& env);
void ending_run(engine::World& world);

/// The reset run at start and at every relaunch: a fresh EndingState.
void ending_reset(engine::World& world);

/// EndingPlugin: the reset (registered with the boot list) and ending_run on the ending course.
void ending_plugin(engine::App& app);

}  // namespace gw::game
