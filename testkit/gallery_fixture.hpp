// testkit/gallery_fixture.hpp: the test game's character gallery: the 5 x 5 wall (the racing
// characters in its first cells, the others empty) and the vehicles the gallery offers for a
// test drive, so that a character drives its own vehicle alone or, once the save opens more of
// them for it, several.
#pragma once

#include <array>
#include <cstdint>

namespace gw::testkit {

class ExeBuilder;

/// The wall, row by row: the game's racing characters from cell 0, 0xFF (empty) after them.
inline constexpr std::array<std::uint8_t, 25> GAME_GALLERY_GRID = {
    0,    1,    2,    4,    6,    8,    12,   24,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
/// The vehicles offered beside a character's own one (0xFF: none), in the gallery's order.
inline constexpr std::array<std::uint8_t, 25> GAME_GALLERY_VEHICLES = {
    3,    18,   0xFF, 25,   30,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/// Writes the wall and the offered vehicles (the own vehicles are the racers' records).
void gallery_exe_tables(ExeBuilder& exe);

}  // namespace gw::testkit
