/*
 * Checks how a line of HUD text becomes sprites, using a made-up glyph table whose numbers can be
 * worked out by hand. tables() builds that table once, glyph() reads it to form the sprite
 * expected at a position, and each layout row overrides only what differs from opaque, neutral
 * text in font 0. The function under test gets the same table, but pen positions and total widths
 * are literals in the rows, so changing a glyph width means reworking them. The later tests cover
 * the wrappers, the byte-to-glyph mapping and the stop on a bad font number.
 */
#include "assets/hud_text.hpp"

#include <gtest/gtest.h>

namespace gw::assets {
namespace hud_text_test {
namespace {

// One array serves three fonts: glyphs 0..63 are font 2, 64..127 font 0 and 128..191 font 1. 'A'
// is 65, so it is glyph 97 in font 0, 161 in font 1 and, with font 2's offset of -32, glyph 33.
constexpr std::uint32_t FONT0 = 32, FONT1 = 96;  // glyph index = code + offset
// Wide enough to carry the pen from 500 to 518, past the right edge, in one step.
constexpr std::uint32_t W_GLYPH = 'W' + FONT0;   // 20 wide
// Keeps its width of 6 although it is marked absent, which lets a row tell measuring from drawing.
constexpr std::uint32_t Z_GLYPH = 'Z' + FONT0;   // absent

// Glyph i at (i, 2i + 1); widths 6 in font 0, 8 in font 1, 10 in font 2; palette rows 30..45.
const HudTables& tables() {
  static const HudTables built = [] {
    HudTables t;
    for (std::uint32_t i = 0; i < 192; ++i) {
      const std::uint8_t width = i < 64 ? 10 : i < 128 ? 6 : 8;
      // u differs for each glyph, so a wrong index shows up in the sprite. 2i + 1 outgrows a byte
      // from i = 128 on and the cast wraps it: glyph 161 gets 323 - 256 = 67.
      t.glyphs.push_back(
          HudGlyph{1, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i + 1), width});
    }
    t.glyphs[W_GLYPH].width = 20;
    t.glyphs[Z_GLYPH].present = 0;
    // Starting at 30 keeps a looked-up palette row distinct from the entry number 0..15 that
    // selected it.
    for (std::uint8_t i = 0; i < 16; ++i) t.palette_table[i] = static_cast<std::uint8_t>(30 + i);
    return t;
  }();
  return built;
}

// The defaults describe opaque, neutral text in font 0 with palette entry 0, which the table turns
// into row 30. Rows for font 1 and font 2 must override h with 24 and 12.
struct Look {
  std::int32_t h = 16;
  std::uint8_t palette = 30;
  std::uint8_t cut = 0;  // rows cut off at the top
  std::uint32_t colour = HUD_NEUTRAL;
  std::uint8_t abr = 3;
  std::uint8_t raw = 1;
  std::uint8_t semi = 0;
};

// Builds the expected sprite from the table rather than from the layout code. Screen size and
// texture size are equal, so glyphs are expected unscaled.
HudSprite glyph(std::uint32_t index, std::int32_t x, std::int32_t y, Look look = {}) {
  const HudGlyph& g = tables().glyphs[index];
  HudSprite s;
  s.x = x;
  s.y = y;
  s.w = s.uw = g.width;
  s.h = s.vh = look.h;
  s.palette = look.palette;
  s.u = g.u;
  // Rows cut off the top also move the texture start down. For 'A' at y = -5, h is 11 and v is 195
  // + 5 = 200, so the visible part keeps its place.
  s.v = static_cast<std::uint8_t>(g.v + look.cut);
  s.tpage = 15;
  // Red is the low byte: 0x102030 gives r = 0x30, g = 0x20, b = 0x10.
  s.r = static_cast<std::uint8_t>(look.colour);
  s.g = static_cast<std::uint8_t>(look.colour >> 8);
  s.b = static_cast<std::uint8_t>(look.colour >> 16);
  s.abr = look.abr;
  s.raw = look.raw;
  s.semi = look.semi;
  return s;
}

std::uint32_t g0(char c) { return static_cast<std::uint8_t>(c) + FONT0; }

// With these two bits the given x and y are the corner of the first glyph, so expected positions
// can be read straight off the input.
constexpr std::uint8_t TOP_LEFT = HUD_ALIGN_TOP | HUD_ALIGN_LEFT;

TEST(HudTextLayout, EdgeCases) {
  const std::uint32_t TINT = 0x102030;
  // Text with a tint is expected with raw off, while neutral opaque text has it on.
  const Look tinted{.colour = TINT, .raw = 0};
  // Row 4 lies outside the table's 30..45, so a pad button must bypass both the palette table and
  // the text's tint.
  const Look pad{.palette = 4};
  struct Case {
    const char* name;
    // A '#' consumes the next character as a palette choice. The rows for entry 0 start with
    // palette 3, since starting at 0 would hide an escape that did nothing. A '#' with nothing or
    // a NUL after it is drawn as a glyph.
    std::string_view text;
    std::int32_t x, y;
    // An align of 0 centres on both axes, and so does 15. "AB" is 11 wide and 16 high, so at (256,
    // 100) it starts at 256 - 5 = 251 and 100 - 8 = 92. Right and bottom alignment make the point
    // the last pixel covered: 256 - 11 + 1 = 246 and 100 - 16 + 1 = 85.
    std::uint8_t align, font = 0, palette = 0, blend = HUD_OPAQUE;
    std::uint32_t colour = HUD_NEUTRAL;
    std::vector<HudSprite> want;
    std::int32_t width;
  };
  // In font 0 a glyph moves the pen by its width less 2, and the total is 3 plus those steps: "AB"
  // puts B at 104 and measures 3 + 4 + 4 = 11, and "WA" measures 3 + 18 + 4 = 25. In font 1 a
  // glyph of width 8 adds 4 to a base of 5, and in font 2 one of width 10 adds 9 to a base of 2.
  // The absent Z adds 4 to the total but leaves the pen alone, so B stays at 104 while the width
  // is 15.
  const Case cases[] = {
      {"empty, font 0", "", 100, 100, TOP_LEFT, 0, 0, HUD_OPAQUE, HUD_NEUTRAL, {}, 3},
      {"empty, font 1", "", 100, 100, TOP_LEFT, 1, 0, HUD_OPAQUE, HUD_NEUTRAL, {}, 5},
      {"empty, font 2", "", 100, 100, TOP_LEFT, 2, 0, HUD_OPAQUE, HUD_NEUTRAL, {}, 2},
      {"#5 selects palette entry 5",
       "#5AB",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100, {.palette = 35}), glyph(g0('B'), 104, 100, {.palette = 35})},
       11},
      {"#a selects entry 0",
       "#aAB",
       100,
       100,
       TOP_LEFT,
       0,
       3,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100), glyph(g0('B'), 104, 100)},
       11},
      {"#0 selects entry 0",
       "#0AB",
       100,
       100,
       TOP_LEFT,
       0,
       3,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100), glyph(g0('B'), 104, 100)},
       11},
      {"#f selects entry 5",
       "#fA",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100, {.palette = 35})},
       7},
      {"# last draws its glyph",
       "A#",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100), glyph(g0('#'), 104, 100)},
       11},
      {"# alone",
       "#",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('#'), 100, 100)},
       7},
      {"# before NUL",
       std::string_view("#\0A", 3),
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('#'), 100, 100)},
       7},
      {"#Q is an escape that changes nothing",
       "#Q",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {},
       3},
      {"pad o is neutral in row 4 in a tinted text",
       "AoB",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       TINT,
       {glyph(g0('A'), 100, 100, tinted), glyph(92 + FONT0, 104, 100, pad),
        glyph(g0('B'), 108, 100, tinted)},
       15},
      {"other lower-case letters vanish",
       "AqB",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100), glyph(g0('B'), 104, 100)},
       11},
      {"a space advances",
       "A B",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100), glyph(g0('B'), 108, 100)},
       15},
      {"an absent glyph is measured, not drawn, the pen stays",
       "AZB",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100), glyph(g0('B'), 104, 100)},
       15},
      {"U+FFFD draws nothing and does not move the pen",
       "A\xEF\xBF\xBD"
       "B",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100), glyph(g0('B'), 104, 100)},
       11},
      {"a code-page-850 accent draws its capital",
       "\x90",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('E'), 100, 100)},
       7},
      {"top at -5 is cut",
       "A",
       100,
       -5,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 0, {.h = 11, .cut = 5})},
       7},
      {"top at 230 is cut",
       "A",
       100,
       230,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 230, {.h = 10})},
       7},
      {"centred width 11",
       "AB",
       256,
       100,
       0,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 251, 92), glyph(g0('B'), 255, 92)},
       11},
      {"both bits of a pair centre",
       "AB",
       256,
       100,
       15,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 251, 92), glyph(g0('B'), 255, 92)},
       11},
      {"right-aligned width 11, bottom row",
       "AB",
       256,
       100,
       HUD_ALIGN_RIGHT | HUD_ALIGN_BOTTOM,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 246, 85), glyph(g0('B'), 250, 85)},
       11},
      {"font 2, centred width 11",
       "A",
       256,
       100,
       0,
       2,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph('A' - 32, 251, 94, {.h = 12})},
       11},
      {"font 1",
       "A",
       100,
       100,
       TOP_LEFT,
       1,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph('A' + FONT1, 100, 100, {.h = 24})},
       9},
      {"pen 500 is drawn past 511",
       "WA",
       500,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(W_GLYPH, 500, 100)},
       25},
      {"pen 512 is not drawn but measured",
       "AB",
       508,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 508, 100)},
       11},
      {"a glyph ending left of 0 is not drawn",
       "AB",
       -8,
       100,
       TOP_LEFT,
       0,
       0,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('B'), -4, 100)},
       11},
      {"culled: left past 512", "A", 513, 100, TOP_LEFT, 0, 0, HUD_OPAQUE, HUD_NEUTRAL, {}, 7},
      {"culled: right end left of 0", "A", -8, 100, TOP_LEFT, 0, 0, HUD_OPAQUE, HUD_NEUTRAL, {}, 7},
      {"culled: top at 240", "A", 100, 240, TOP_LEFT, 0, 0, HUD_OPAQUE, HUD_NEUTRAL, {}, 7},
      {"culled: bottom at 0", "A", 100, -16, TOP_LEFT, 0, 0, HUD_OPAQUE, HUD_NEUTRAL, {}, 7},
      {"palette index 28 is entry 12",
       "A",
       100,
       100,
       TOP_LEFT,
       0,
       28,
       HUD_OPAQUE,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100, {.palette = 42})},
       7},
      {"blend 0x20: additive, never raw",
       "A",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       0x20,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100, {.abr = 1, .raw = 0, .semi = 1})},
       7},
      {"blend 0x40: subtractive",
       "A",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       0x40,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100, {.abr = 2, .semi = 1})},
       7},
      {"blend 0: half and half",
       "A",
       100,
       100,
       TOP_LEFT,
       0,
       0,
       0,
       HUD_NEUTRAL,
       {glyph(g0('A'), 100, 100, {.abr = 0, .semi = 1})},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HudTextLayout got =
        hud_text_layout(tables(), c.text, c.x, c.y, c.align, c.font, c.palette, c.blend, c.colour);
    EXPECT_EQ(got.sprites, c.want);
    // Checked apart from the sprites because a text that draws nothing still has a width: "A" at x
    // = 513 gives no sprite and 7.
    EXPECT_EQ(got.width, c.width);
  }
}

// Two wrappers return just the sprites and hud_text_alt the whole layout, so the comparisons
// differ in what they cover. Centred text with palette 2 is used so that a dropped or swapped
// argument is likely to show.
TEST(HudTextLayout, TheWrappersShareTheLayout) {
  const HudTables& t = tables();
  const HudTextLayout neutral = hud_text_layout(t, "AB", 10, 10, 0, 0, 2, 0x60, HUD_NEUTRAL);
  EXPECT_EQ(hud_text(t, "AB", 10, 10, 0, 0, 2, 0x60), neutral.sprites);
  EXPECT_EQ(hud_text_alt(t, "AB", 10, 10, 0, 0, 2, 0x60), neutral);
  EXPECT_EQ(hud_text_tinted(t, "AB", 10, 10, 0, 0, 2, 0x60, 0x010203),
            hud_text_layout(t, "AB", 10, 10, 0, 0, 2, 0x60, 0x010203).sprites);
}

// The index is the mapped character code plus the font's offset: '!' in font 2 is 33 - 32 = 1, and
// '_' gives 63, the last glyph of that font. The pad letters t, o, x and s become codes 91 to 94
// before the offset is added. Bytes without a glyph must give a default GlyphRef.
TEST(HudGlyphMap, MapsBytesToGlyphs) {
  const struct {
    std::uint8_t c;
    std::uint8_t font;
    GlyphRef want;
  } cases[] = {
      {'A', 0, {65 + 32, GlyphKind::Ordinary}},
      {'A', 1, {65 + 96, GlyphKind::Ordinary}},
      {'!', 2, {1, GlyphKind::Ordinary}},
      {'_', 2, {63, GlyphKind::Ordinary}},
      {'t', 0, {91 + 32, GlyphKind::PadButton}},
      {'o', 2, {92 - 32, GlyphKind::PadButton}},
      {'x', 1, {93 + 96, GlyphKind::PadButton}},
      {'s', 0, {94 + 32, GlyphKind::PadButton}},
      {0xA8, 0, {64 + 32, GlyphKind::Ordinary}},
      {0xF8, 0, {38 + 32, GlyphKind::Ordinary}},
      {0x84, 0, {'A' + 32, GlyphKind::Ordinary}},
      {0xD4, 0, {'E' + 32, GlyphKind::Ordinary}},
      {0xDE, 0, {'I' + 32, GlyphKind::Ordinary}},
      {0xE5, 0, {'O' + 32, GlyphKind::Ordinary}},
      {0x81, 0, {'U' + 32, GlyphKind::Ordinary}},
      {0xA5, 0, {'N' + 32, GlyphKind::Ordinary}},
      {0xED, 0, {'Y' + 32, GlyphKind::Ordinary}},
      {'a', 0, {}},
      {'z', 0, {}},
      {'`', 0, {}},
      {0x1F, 0, {}},
      {0x7F, 0, {}},
      {0x80, 0, {}},
      {0xEE, 0, {}},
      {0xBF, 0, {}},
      {0xFF, 0, {}},
  };
  for (const auto& c : cases) {
    // The cast makes the trace print a number, since a std::uint8_t would be printed as a
    // character.
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(hud_glyph_map(c.c, c.font), c.want);
  }
}

// Font 3 is the first value out of range. Both entry points must end the process with the message,
// and EXPECT_DEATH runs each call in a child process so that the test itself goes on.
TEST(HudTextDeathTest, FontAboveTwoStops) {
  EXPECT_DEATH(hud_text(tables(), "A", 0, 0, 0, 3, 0, HUD_OPAQUE), "HUD font 3 is not 0, 1 or 2");
  EXPECT_DEATH(hud_glyph_map('A', 7), "HUD font 7 is not 0, 1 or 2");
}

}  // namespace
}  // namespace hud_text_test
}  // namespace gw::assets
