// game/screens/cardpages.hpp: the pages behind OPTIONS and GAME STATUS: CONTROLLERS (both pads'
// layout and vibration side by side), PORT SETTINGS (this edition's fourteen settings), ADJUST
// SCREEN (the picture's offset, moved live), MEMORY CARD (save and load with the game's messages)
// and GAME STATUS (the course grid, the slot under the cursor and the leagues). Each page has a
// drawing and an input step of the shapes the menus' page tables take.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screens/menus.hpp"
#include "services/settings.hpp"
#include "sim/exe.hpp"

namespace gw::game {

// ---- the settings the pages read ---------------------------------------------------------------

/// The settings a page shows: the pending copy when there is one, else the process-wide record.
const Settings& menu_settings_shown(const MenuState& s);

// ---- CONTROLLERS -------------------------------------------------------------------------------

/// Layout B exactly when the key's value is "B"; anything else, or no value, is layout A.
bool menu_controller_layout_b(const Settings& settings, std::string_view key);
/// Vibration on unless the key's value reads as a false boolean word (no value: on).
bool menu_controller_vibration(const Settings& settings, std::string_view key);

/// Controller 1's five texts at x 128, controller 2's at x 384 (its row is the cursor column),
/// then the confirm and back prompts.
void menu_controllers_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Player 2 moves their own row and both players toggle their own controller's row in the
/// pending copy; confirm writes the copy, back drops it; both return to OPTIONS row 1.
void menu_controllers_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out);

// ---- PORT SETTINGS -----------------------------------------------------------------------------

/// The page's keys in row order.
inline constexpr std::array<std::string_view, 14> PORT_SETTINGS_KEYS = {
    "faithful_view", "faithful_draw_distance", "aspect",     "msaa",       "texture_filter",
    "lighting",      "fx_blend",               "logic_hz",   "low_latency", "render_latency",
    "fullscreen",    "vsync",                  "unlock_all", "skip_intro_movies"};

/// The note under the rows.
inline constexpr std::string_view PORT_SETTINGS_NOTE =
    "SAVED TO SETTINGS.TXT - APPLIES ON THE NEXT START";

/// "{LABEL} - {VALUE}" of row `row`: the key with blanks for underscores and the value, both in
/// capitals (an empty value for a missing key). A row outside the key list stops the program.
std::string port_settings_row_text(const Settings& settings, std::size_t row);

/// The fourteen rows at y 49 + 11 i, the note and the two prompts.
void menu_port_settings_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Left or right steps the cursor row's value in the pending copy; confirm writes the copy and
/// renews the menus' save copy (everything open while unlock_all is set); back drops the copy;
/// both return to OPTIONS row 4.
void menu_port_settings_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                              MenuEffects& out);

// ---- ADJUST SCREEN -----------------------------------------------------------------------------

/// Frames without a direction press after which the page puts the stored offset back.
inline constexpr std::int32_t ADJUST_SCREEN_IDLE_FRAMES = 1800;

/// The corner marks, the dark bands, the two prompts and an arrow for each direction the offset
/// can still move, in that order (its whole picture goes to `shapes`).
void menu_adjust_screen_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Directions move the offset within 0..32 and the picture with it; confirm writes screen_x and
/// screen_y; back, or 1801 frames without a direction, puts the stored offset back; every way
/// out returns to OPTIONS row 2.
void menu_adjust_screen_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                              MenuEffects& out);

// ---- MEMORY CARD -------------------------------------------------------------------------------

/// The page's own texts, from the executable by address (its messages are the menu update's).
inline constexpr std::uint32_t CARD_TEXT_LOAD_QUESTION = 0x80021A0C;
inline constexpr std::uint32_t CARD_TEXT_SAVE_QUESTION = 0x80021A1C;
inline constexpr std::uint32_t CARD_TEXT_CONFIRM_LINE = 0x80021A40;
inline constexpr std::uint32_t CARD_TEXT_BACK_LINE = 0x80021A54;
inline constexpr std::uint32_t CARD_TEXT_FOOTER = 0x80021B80;

/// The choice, the question or the message by the page's state, then the footer.
void menu_card_draw_in(const MenuState& s, const MenuTables& t, const sim::ExeText& exe,
                       MenuDraw& draw);
void menu_card_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Choose (square: load, confirm: save), confirm the choice (the card action goes to the
/// effects), and take the message away after its time or on confirm or back.
void menu_card_input(MenuState& s, const MenuTables& t, std::uint16_t pressed, MenuEffects& out);

// ---- GAME STATUS -------------------------------------------------------------------------------

/// The grid of worlds 0..6, the slot under the cursor, the count over 31, the back prompt and
/// the three leagues, ending with a full-screen dimming rectangle (its whole picture goes to
/// `shapes`).
void menu_game_status_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Left and right move the slot; back returns to the page that opened it, on row 1.
void menu_game_status_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out);

}  // namespace gw::game
