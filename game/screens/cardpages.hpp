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
