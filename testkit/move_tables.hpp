// testkit/move_tables.hpp: the executable tables the character specials and kart effects read
// (character numbers and special kinds, gallery grid, marking bits, tints, effect colours), laid
// over ExeBuilder::standard_tables() without touching a byte that is already written.
#pragma once

#include <array>
#include <cstdint>

namespace gw::testkit {

class ExeBuilder;

/// Gallery grid cell i holds character (7 i) mod 25.
constexpr std::uint8_t special_grid_character(std::uint32_t cell) {
  return static_cast<std::uint8_t>((7 * cell) % 25);
}
/// Character c (0..24) has gallery number (c + 3) mod 25 and special kind c.
constexpr std::uint8_t special_number(std::uint32_t character) {
  return static_cast<std::uint8_t>((character + 3) % 25);
}
/// Gallery numbers 0..24 may be marked except this one.
inline constexpr std::uint8_t SPECIAL_UNMARKED_NUMBER = 5;

/// The five tint entries (three u16 each); entry 0 keeps the colours.
inline constexpr std::array<std::array<std::uint16_t, 3>, 5> SPECIAL_TINTS = {{
    {0xFFFF, 2048, 2048},
    {1024, 2048, 3072},
    {8192, 4096, 1024},
    {512, 512, 512},
    {6144, 7168, 8192},
}};

/// Emitter colours at 0x800AC198 + 4 i (r, g, b) and the three burst colours at 0x800AC1D8.
std::array<std::uint8_t, 3> emitter_colour(std::uint32_t i);
std::array<std::uint8_t, 3> burst_colour(std::uint32_t i);

/// Writes the tables above into the bytes that no earlier writer took.
void put_special_tables(ExeBuilder& b);

}  // namespace gw::testkit
