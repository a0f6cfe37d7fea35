// game/picker/discsel.hpp: the disc picker's picture: coloured text rows drawn with a built-in
// 5 x 7 font into a 480 x 270 RGBA image. No window system is involved.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gw::game {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

/// One line of the picture: UTF-8 text and the colour its glyphs are drawn in.
struct ScreenRow {
  std::string text;
  Rgb colour;
  bool operator==(const ScreenRow&) const = default;
};

inline constexpr int PICKER_WIDTH = 480;
inline constexpr int PICKER_HEIGHT = 270;
/// The character grid: 6 x 9 pixel cells from (8, 8), 77 columns and 29 rows.
inline constexpr int CELL_WIDTH = 6;
inline constexpr int CELL_HEIGHT = 9;
inline constexpr int GRID_LEFT = 8;
inline constexpr int GRID_TOP = 8;
inline constexpr std::size_t GRID_COLUMNS = 77;
inline constexpr std::size_t GRID_ROWS = 29;

inline constexpr Rgb COLOUR_BACKGROUND{16, 16, 40};
inline constexpr Rgb COLOUR_HEADING{255, 220, 80};
inline constexpr Rgb COLOUR_TEXT{230, 230, 230};
inline constexpr Rgb COLOUR_TYPED{140, 230, 140};
inline constexpr Rgb COLOUR_MESSAGE{255, 110, 100};

/// The five column bytes of the glyph a character is drawn with (bit 0 the top pixel row): lower
/// case ASCII letters as their capitals, 0x20 to 0x5F their own, everything else '?'.
std::span<const std::uint8_t, 5> discsel_glyph(char32_t c);

/// The picture of the rows: background everywhere, then row i's first 77 characters in the
/// cells of grid row i; rows past the 29th are not drawn. RGBA bytes, rows top down, alpha 255.
std::vector<std::uint8_t> discsel_render_lines(std::span<const ScreenRow> rows);

}  // namespace gw::game
