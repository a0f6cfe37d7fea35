// libs/assets/hud_text.hpp: the game's print routine: a byte string laid out as textured glyph
// rectangles in the 512 x 240 screen, in one of the three HUD fonts, with alignment, '#' palette
// escapes, pad-button glyphs, whole-text culling and clipping at the top and bottom edges.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "assets/hud.hpp"

namespace gw::assets {

/// One textured screen rectangle.
struct HudSprite {
  std::int32_t x = 0;   // left edge (visible 0..511)
  std::int32_t y = 0;   // top edge (visible 0..239)
  std::int32_t w = 0;   // width on screen
  std::int32_t h = 0;   // height on screen
  std::int32_t uw = 0;  // width of the texture area
  std::int32_t vh = 0;  // height of the texture area
  std::uint16_t palette = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  std::uint8_t tpage = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t abr = 0;   // blend mode 0..3
  std::uint8_t raw = 0;   // 1: drawn without colour modulation
  std::uint8_t semi = 0;  // 1: semi-transparent
  bool operator==(const HudSprite&) const = default;
};

/// `HudSprite { x: 1, y: 2, … }`, every field.
std::string display(const HudSprite& s);
/// The test framework's printer: the display form.
void PrintTo(const HudSprite& s, std::ostream* os);

/// The neutral modulation colour (0xBBGGRR): the texture as it is.
inline constexpr std::uint32_t HUD_NEUTRAL = 0x808080;
/// The blend byte of opaque drawing; any other value is semi-transparent, mode in bits 5-6.
inline constexpr std::uint8_t HUD_OPAQUE = 0x60;

/// Alignment bits: 1 top, 4 bottom, 2 left, 8 right; neither or both of a pair centres.
inline constexpr std::uint8_t HUD_ALIGN_TOP = 1;
inline constexpr std::uint8_t HUD_ALIGN_LEFT = 2;
inline constexpr std::uint8_t HUD_ALIGN_BOTTOM = 4;
inline constexpr std::uint8_t HUD_ALIGN_RIGHT = 8;

enum class GlyphKind : std::uint8_t { Ordinary, PadButton, None };

struct GlyphRef {
  std::uint32_t index = 0;  // into HudTables::glyphs
  GlyphKind kind = GlyphKind::None;
  bool operator==(const GlyphRef&) const = default;
};

/// The glyph of byte `c` in `font` (0, 1 or 2): 't', 'o', 'x', 's' are the pad buttons, other
/// lower-case letters and control bytes have none, code-page-850 accented letters fall back to
/// their base capital. A font above 2 stops the program.
GlyphRef hud_glyph_map(std::uint8_t c, std::uint8_t font);

/// Sprites in text order and the measured width of the whole text (pixels).
struct HudTextLayout {
  std::vector<HudSprite> sprites;
  std::int32_t width = 0;
  bool operator==(const HudTextLayout&) const = default;
};

/// Lays `text` out byte by byte (a NUL ends it). colour is 0xBBGGRR; blend the blend byte;
/// palette index selects palette_table[index & 15]. A font above 2 stops the program.
HudTextLayout hud_text_layout(const HudTables& t, std::string_view text, std::int32_t x,
                              std::int32_t y, std::uint8_t align, std::uint8_t font,
                              std::uint8_t palette_index, std::uint8_t blend, std::uint32_t colour);

/// The layout at neutral colour, sprites only.
std::vector<HudSprite> hud_text(const HudTables& t, std::string_view text, std::int32_t x,
                                std::int32_t y, std::uint8_t align, std::uint8_t font,
                                std::uint8_t palette_index, std::uint8_t blend);

/// The layout at neutral colour, with its width.
HudTextLayout hud_text_alt(const HudTables& t, std::string_view text, std::int32_t x,
                           std::int32_t y, std::uint8_t align, std::uint8_t font,
                           std::uint8_t palette_index, std::uint8_t blend);

/// The layout in `colour` (pad-button glyphs stay neutral), sprites only.
std::vector<HudSprite> hud_text_tinted(const HudTables& t, std::string_view text, std::int32_t x,
                                       std::int32_t y, std::uint8_t align, std::uint8_t font,
                                       std::uint8_t palette_index, std::uint8_t blend,
                                       std::uint32_t colour);

}  // namespace gw::assets
