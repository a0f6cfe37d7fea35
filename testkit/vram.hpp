// testkit/vram.hpp: video-memory images for texture-page tests: page and palette words, texels
// written by page coordinates in each colour depth (indices packed the way the console fetches
// them), and a fixture holding 4-, 8- and 15-bit pages with palettes at x 1008 and past 1023.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gw::testkit {

inline constexpr std::uint32_t VRAM_COLS = 1024;
inline constexpr std::uint32_t VRAM_ROWS = 512;

/// 1024 x 512 halfwords, row by row.
using VramImage = std::vector<std::uint16_t>;

VramImage vram_image();

/// A texture page word: x in units of 64 halfwords (0-15), y in units of 256 rows (0-1), colour
/// depth (0 = 4-bit, 1 = 8-bit, 2 = 15-bit), blend mode (0-3).
std::uint16_t tpage_word(std::uint32_t x64, std::uint32_t y256, std::uint32_t depth,
                         std::uint32_t abr = 0);
/// A palette word: x in units of 16 halfwords (0-63), line (0-511).
std::uint16_t clut_word(std::uint32_t x16, std::uint32_t line);
/// A 15-bit colour from 5-bit channels, with the STP bit when `stp`.
std::uint16_t rgb15(std::uint32_t r, std::uint32_t g, std::uint32_t b, bool stp = false);

/// Writes a halfword; x wraps at 1024, y at 512.
void vram_put(VramImage& vram, std::uint32_t x, std::uint32_t y, std::uint16_t value);
/// Writes palette colours from the palette word's origin on, wrapping at x = 1024.
void vram_put_palette(VramImage& vram, std::uint16_t clut, std::span<const std::uint16_t> colours);
/// Writes texel (u, v) of a page: a palette index (4- or 8-bit pages, packed into its halfword,
/// lowest bits leftmost) or a colour (15-bit pages); 8- and 15-bit windows wrap at x = 1024.
void vram_put_texel(VramImage& vram, std::uint16_t tpage, std::uint32_t u, std::uint32_t v,
                    std::uint16_t value);

/// Pages of every depth over patterned texels with transparent patches and STP colours:
/// `page4` at x 128 (palette `clut4` at x 1008, line 300), `page8` at x 960 whose window wraps to
/// x 0 (256-colour palette `clut8` at x 1008, line 301, wrapping to x 0 from index 16), `page15`
/// at x 896, rows 256 on, wrapping to x 0. Palettes are written last.
struct VramFixture {
  VramImage vram;
  std::uint16_t page4 = 0, clut4 = 0;
  std::uint16_t page8 = 0, clut8 = 0;
  std::uint16_t page15 = 0;
};
VramFixture vram_page_fixture();

}  // namespace gw::testkit
