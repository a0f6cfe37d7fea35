// game/screens/options.hpp: the OPTIONS hub and the SOUND levels, the PAUSE menu over a race and
// its CONFIRM question, and the settings file as the option pages read and write it (the file's
// own values, never the command line's; one key's choices stepped in either direction).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screens/menus.hpp"
#include "services/settings.hpp"
#include "sim/grid.hpp"
#include "sim/save.hpp"

namespace gw::game {

// ---- the settings file of the option pages -------------------------------------------------

/// The settings as the file holds them: the key table's defaults overlaid with the file that
/// `args` names with its first "--settings" (when a value follows it), else settings.txt in
/// `data_folder`. No "--set" or per-key option of `args` applies. The loader's own messages go to
/// the standard error stream.
Settings settings_file_values_in(std::span<const std::string> args,
                                 const std::optional<std::filesystem::path>& data_folder);
/// The same for the argument list in force and the run's data folder.
Settings settings_file_values();

/// The choice after (`step` +1) or before (-1) `current` in the allowed values of `key` (exact
/// key; matched ignoring ASCII letter case; a value not among them counts as the first), wrapping
/// around, spelled as the key table spells it. None for a key outside the table.
std::optional<std::string> settings_cycle_value(std::string_view key, std::string_view current,
                                                std::int32_t step);

/// Where the option pages write `settings`: the file it was read from; else the value of the
/// first "--settings" of `args` (a file that does not exist yet); else settings.txt in
/// `data_folder`; none without any of them.
std::optional<std::filesystem::path> menus_settings_path(
    const Settings& settings, std::span<const std::string> args,
    const std::optional<std::filesystem::path>& data_folder);

/// Writes the whole settings file of `settings` to menus_settings_path through a temporary
/// "txt.tmp" file, so that a failed write leaves the old file whole. A file that is there but
/// cannot be opened for writing is left alone. Says "menus: settings written to {path}" or
/// "menus: cannot write {path}: {error}" on the standard error stream; false after a failure.
/// The running settings are not changed.
bool menus_settings_write_in(const Settings& settings, std::span<const std::string> args,
                             const std::optional<std::filesystem::path>& data_folder);
void menus_settings_write(const Settings& settings);

// ---- OPTIONS and SOUND -----------------------------------------------------------------------

/// The text of OPTIONS' ending row, or none when the row is absent: present outside a tool run
/// once the game has been finished (`finished`, the stored save's byte 297, not 0), showing the
/// first line of the ending's list (empty when it has no text).
std::optional<std::string> menu_options_ending_row_of(bool tool_run, std::uint8_t finished,
                                                      const sim::CreditsTable& credits);
/// The same for this run.
std::optional<std::string> menu_options_ending_row();

/// OPTIONS with or without its ending row; PORT SETTINGS is the row after the last of the others.
void menu_options_draw_in(const MenuState& s, const MenuTables& t,
                          const std::optional<std::string>& ending_row, MenuDraw& draw);
void menu_options_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_options_input_in(MenuState& s, std::uint16_t pressed, bool ending_row,
                           MenuEffects& out);
void menu_options_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                        MenuEffects& out);

/// The memory-card picture (1..8) OPTIONS chooses at `menu_clock`: never the one shown last.
std::uint8_t menu_card_picture_at(std::uint32_t menu_clock, bool shown_before,
                                  std::uint8_t last);

void menu_sound_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_sound_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                      MenuEffects& out);

// ---- PAUSE and CONFIRM -----------------------------------------------------------------------

/// What leaving a race from CONFIRM does beyond the menus: the league file's removal and the
/// save as the menus see it afterwards.
struct MenuLeaveRace {
  void (*delete_league_file)() = nullptr;
  sim::SaveBlock (*fresh_copy)() = nullptr;
};
/// The run's own: league_file_delete and save_with_unlock_all.
MenuLeaveRace menu_leave_race();

void menu_pause_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_pause_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                      MenuEffects& out);
void menu_confirm_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_confirm_input_in(MenuState& s, std::uint16_t pressed, const MenuLeaveRace& leave,
                           MenuEffects& out);
void menu_confirm_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                        MenuEffects& out);

}  // namespace gw::game
