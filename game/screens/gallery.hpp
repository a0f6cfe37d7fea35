// game/screens/gallery.hpp: the words laid over the gallery's 3-D wall of characters (GALLERY)
// and over the test drive that a chosen character leads to (TEST DRIVE: the vehicle's name, its
// three stat bars and their icons). Both pages only draw: the race driver moves the gallery's
// cursor, makes the choice and browses the vehicles, keeping all of it in MenuState.
#pragma once

#include <cstdint>

#include "screens/menus.hpp"

namespace gw::game {

/// The gallery count from which the gallery takes presses, and the confirm hint shows.
inline constexpr std::uint32_t GALLERY_INPUT_DELAY = 32;

/// The back hint; with the gallery scene stored, the title of the character under the cursor
/// (the locked text for an empty cell, a grid byte outside the titles or a character not yet
/// open) and, once the gallery takes presses, the confirm hint, see-through where nothing can be
/// chosen.
void menu_gallery_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);

/// The back hint; with a vehicle list, the shown vehicle's three stat bars with their icons and
/// its name. An index past the list shows vehicle 0; a vehicle past the tables has stats of 0
/// and no name.
void menu_test_drive_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);

}  // namespace gw::game
