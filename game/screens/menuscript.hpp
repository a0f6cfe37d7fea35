// game/screens/menuscript.hpp: runs that drive themselves. "--menu-keys" and "--menu-keys2" hold
// scripted buttons for players 1 and 2, "--menu-shots" takes screenshots at chosen moments and
// then ends the run; all three are timed by the menu script clock and read from the process's own
// command line, so one script runs on across every soft relaunch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
#include "screens/menus.hpp"
#include "services/pad.hpp"
#include "services/shot.hpp"

namespace gw::game {

/// One item of a script: from `time` (a value of the menu script clock) on, `payload` (keys joined
/// by "+", or a screenshot's path).
struct MenuScriptItem {
  std::int32_t time = 0;
  std::string payload;
  bool operator==(const MenuScriptItem&) const = default;
};

/// The items of a script text, in their order: items are separated by ",", each split at its
/// first ":" into a signed decimal time and a payload, both trimmed. An item without ":" or with a
/// time that does not read is left out.
std::vector<MenuScriptItem> menu_script_parse(std::string_view text);

/// The pad bits of a payload's key names ("select", "start", "up", … "square", exactly so); any
/// other name holds nothing.
PadWord menu_script_keys(std::string_view payload);

/// The keys a key script holds at `clock`: those of the last item of the leading run of items
/// that are due (none before the first item is due).
PadWord menu_script_held(std::span<const MenuScriptItem> items, std::uint32_t clock);

/// Whether the process's command line asks for a key or screenshot script.
bool menu_scripts_wanted();

/// PreUpdate, after the pads are sampled: ORs player 1's and player 2's scripted keys into the
/// held words of PadInput.
void menus_key_script_at(engine::World& world, std::uint32_t clock);
void menus_key_script(engine::World& world);

/// Frames the run waits after its last screenshot before it ends.
inline constexpr std::uint32_t MENU_SHOTS_EXIT_AFTER = 30;

/// The screenshot script's place: the next item and the frames since the last one was taken (or
/// since the start, with no item); kept across soft relaunches.
struct MenuShots {
  std::size_t position = 0;
  std::uint32_t frames = 0;
  /// Each screenshot's writer reports here; a failed one makes the run's exit code 1.
  std::vector<std::shared_ptr<ShotOutcome>> outcomes;
};

/// One frame of the screenshot script at `clock`: takes the next due screenshot (at most one a
/// frame), saying "menus: shot at script vb {time} (vb {clock}) page {page} row {row}"; once every
/// item is taken, asks the run to end 31 frames later and on every frame after (with 1 when a
/// screenshot could not be written).
void menus_shots_at(engine::World& world, std::span<const MenuScriptItem> items,
                    std::uint32_t clock);
void menus_shots(engine::World& world);

/// Adds both script systems when the process's command line asks for a script.
void menu_scripts_add(engine::App& app);

}  // namespace gw::game
