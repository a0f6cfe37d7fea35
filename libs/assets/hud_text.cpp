// libs/assets/hud_text.cpp: the HUD text layout.
#include "assets/hud_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <ostream>

#include "base/fault.hpp"

namespace gw::assets {

namespace {

// Turns a byte string into rectangles that each show one glyph of a texture. char_code maps a byte
// to a character code, the font's offset turns the code into an index, and glyph_of fetches the
// glyph; measure and hud_text_layout walk the text through the same helpers. The layout measures
// first, because centred and right-aligned text needs its width before the first glyph is placed,
// then moves a pen along the line. The remaining public text functions are thin calls into it, and
// no state survives a call.
struct FontMetrics {
  std::int32_t height;
  std::int32_t overlap;
  std::int32_t offset;  // added to the character code to give the glyph index
};

// Fonts 0, 1, 2; the glyphs they use are 64..127, 128..191 and 0..63.
constexpr std::array<FontMetrics, 3> FONTS = {{{16, 3, 32}, {24, 5, 96}, {12, 2, -32}}};

// The index is tested first because the array's operator[] does no checking. For 'A' (65) the
// offsets give glyph 97 in font 0, 161 in font 1 and 33 in font 2.
const FontMetrics& font_metrics(std::uint8_t font) {
  if (font >= FONTS.size()) base::fatal(fmt::format("HUD font {} is not 0, 1 or 2", font));
  return FONTS[font];
}

// Code-page-850 accented letters (bytes 0x81..0xED) and their base capitals; 0 for other bytes.
constexpr std::array<char, 256> ACCENT_BASE = [] {
  std::array<char, 256> t{};
  const auto capital = [&t](char base, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) t[b] = base;
  };
  capital('A', {0x83, 0x84, 0x85, 0x8E, 0xA0, 0xB5, 0xB6, 0xB7, 0xC6, 0xC7});
  capital('E', {0x82, 0x88, 0x89, 0x8A, 0x90, 0xD2, 0xD3, 0xD4});
  capital('I', {0x8B, 0x8C, 0x8D, 0xA1, 0xD6, 0xD7, 0xD8, 0xDE});
  capital('O', {0x93, 0x94, 0x95, 0x99, 0xA2, 0xE0, 0xE2, 0xE3, 0xE4, 0xE5});
  capital('U', {0x81, 0x96, 0x97, 0x9A, 0xA3, 0xE9, 0xEA, 0xEB});
  capital('N', {0xA4, 0xA5});
  capital('Y', {0xEC, 0xED});
  return t;
}();

struct Code {
  std::int32_t code;
  GlyphKind kind;
};

// The switch has to come before the range tests, or the four button letters would be dropped with
// the other lower-case ones. The buttons use codes 91 to 94, the same as the bytes '[' to '^', so
// only the kind tells the two apart.
constexpr Code char_code(std::uint8_t c) {
  switch (c) {
    case 't':
      return {91, GlyphKind::PadButton};  // triangle
    case 'o':
      return {92, GlyphKind::PadButton};  // circle
    case 'x':
      return {93, GlyphKind::PadButton};  // cross
    case 's':
      return {94, GlyphKind::PadButton};  // square
    case 0xA8:
      return {64, GlyphKind::Ordinary};  // where the at sign stands
    case 0xF8:
      return {38, GlyphKind::Ordinary};  // where the ampersand stands
    default:
      break;
  }
  if (c >= 'a' && c <= 'z') return {0, GlyphKind::None};
  if (c >= 0x20 && c <= 0x5F) return {c, GlyphKind::Ordinary};
  if (c < 0x80) return {0, GlyphKind::None};
  if (ACCENT_BASE[c] != 0) return {ACCENT_BASE[c], GlyphKind::Ordinary};
  return {0, GlyphKind::None};
}

// The glyph of a byte, or null when it has none.
const HudGlyph* glyph_of(const HudTables& t, std::uint8_t c, const FontMetrics& f,
                         GlyphKind* kind) {
  const Code code = char_code(c);
  if (code.kind == GlyphKind::None) return nullptr;
  // A negative sum would wrap to a huge index here and fail the next test, so one comparison
  // covers both ends. kind is written only on success.
  const std::size_t index = static_cast<std::size_t>(code.code + f.offset);
  if (index >= t.glyphs.size()) return nullptr;
  *kind = code.kind;
  return &t.glyphs[index];
}

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// A '#' followed by a byte that is not NUL is an escape: two bytes, nothing drawn.
bool is_escape(std::string_view s, std::size_t i) {
  // A '#' that ends the text or stands before a NUL is no escape and goes through the glyph
  // lookup. In "##" the second '#' is swallowed by the first.
  return s[i] == '#' && i + 1 < s.size() && s[i + 1] != '\0';
}

// Adds up the pen steps, then puts one overlap back because the last glyph has no follower. Two
// glyphs 10 wide in font 0 give 2 * (10 - 3 + 1) + 3 = 19; empty text gives just the overlap, 3.
std::int64_t measure(const HudTables& t, std::string_view text, const FontMetrics& f) {
  std::int64_t w = 0;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    if (is_escape(text, i)) {
      ++i;
      continue;
    }
    GlyphKind kind{};
    if (const HudGlyph* g = glyph_of(t, byte_at(text, i), f, &kind))
      w += std::int64_t{g->width} - f.overlap + 1;
  }
  return w + f.overlap;
}

std::int32_t narrow(std::int64_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

std::string display(const HudSprite& s) {
  return fmt::format(
      "HudSprite {{ x: {}, y: {}, w: {}, h: {}, uw: {}, vh: {}, palette: {}, u: {}, v: {}, "
      "tpage: {}, r: {}, g: {}, b: {}, abr: {}, raw: {}, semi: {} }}",
      s.x, s.y, s.w, s.h, s.uw, s.vh, s.palette, s.u, s.v, s.tpage, s.r, s.g, s.b, s.abr, s.raw,
      s.semi);
}

void PrintTo(const HudSprite& s, std::ostream* os) { *os << display(s); }

// Uses no glyph table, so unlike glyph_of it cannot tell whether the index exists in one.
GlyphRef hud_glyph_map(std::uint8_t c, std::uint8_t font) {
  const FontMetrics& f = font_metrics(font);
  const Code code = char_code(c);
  if (code.kind == GlyphKind::None) return {};
  return {static_cast<std::uint32_t>(code.code + f.offset), code.kind};
}

HudTextLayout hud_text_layout(const HudTables& t, std::string_view text, std::int32_t x,
                              std::int32_t y, std::uint8_t align, std::uint8_t font,
                              std::uint8_t palette_index, std::uint8_t blend,
                              std::uint32_t colour) {
  const FontMetrics& f = font_metrics(font);
  const std::int64_t h = f.height;
  std::int64_t top = y;
  // 5 masks the top and bottom bits. With bottom alignment y is the last row: y = 239 at height 16
  // gives top 224, covering rows 224 to 239.
  switch (align & 5) {
    case HUD_ALIGN_TOP:
      break;
    case HUD_ALIGN_BOTTOM:
      top = top - h + 1;
      break;
    default:
      top -= h / 2;
      break;
  }
  const std::int64_t width = measure(t, text, f);
  std::int64_t left = x;
  switch (align & 10) {
    case HUD_ALIGN_LEFT:
      break;
    case HUD_ALIGN_RIGHT:
      left = left - width + 1;
      break;
    default:
      left -= width / 2;
      break;
  }
  HudTextLayout out;
  out.width = narrow(width);
  // Text wholly outside the screen gives no sprites but still reports its width. Past this point
  // top + h is above 0 and top is below 240, so the clipped height is at least 1.
  if (top >= 240 || top + h <= 0 || left > 512 || left + width < 0) return out;

  std::uint8_t palette = t.palette_table[palette_index & 15];
  const std::int64_t shown_top = std::max<std::int64_t>(top, 0);
  // Rows above the screen come off the height and are skipped in the texture too: top = -5 at
  // height 16 leaves y 0, height 11 and v moved by 5. At top = 230 only the height shrinks, to 10.
  std::int64_t shown_h = top < 0 ? top + h : h;
  if (shown_top + shown_h > 240) shown_h = 240 - shown_top;
  const std::uint8_t cut_rows = static_cast<std::uint8_t>(top < 0 ? -top : 0);
  const std::uint8_t abr = static_cast<std::uint8_t>((blend >> 5) & 3);
  const std::uint8_t semi = blend != HUD_OPAQUE ? 1 : 0;
  const bool neutral = (colour & 0xFFFFFF) == HUD_NEUTRAL;
  const std::uint8_t tint_raw = neutral && blend != 0x20 ? 1 : 0;

  out.sprites.reserve(text.size());
  std::int64_t pen = left;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    if (is_escape(text, i)) {
      // The second byte is consumed whatever it is; one that selects no palette leaves the current
      // one in force.
      const char c2 = text[++i];
      if (c2 >= '0' && c2 <= '9') palette = t.palette_table[static_cast<std::size_t>(c2 - '0')];
      if (c2 >= 'a' && c2 <= 'f') palette = t.palette_table[static_cast<std::size_t>(c2 - 'a')];
      continue;
    }
    GlyphKind kind{};
    const HudGlyph* g = glyph_of(t, byte_at(text, i), f, &kind);
    // These bytes leave the pen where it is, unlike the spaces and off-screen glyphs below.
    if (g == nullptr || g->present == 0) continue;
    const std::int64_t advance = std::int64_t{g->width} - f.overlap + 1;
    // Only glyphs wholly past the left or right edge are skipped; one that is partly visible keeps
    // its full width. Skipped ones still advance the pen so that later glyphs keep their places.
    if (text[i] == ' ' || pen >= 512 || pen + g->width - 1 < 0) {
      pen += advance;
      continue;
    }
    const bool pad = kind == GlyphKind::PadButton;
    HudSprite s;
    s.x = narrow(pen);
    s.y = narrow(shown_top);
    s.w = s.uw = g->width;
    s.h = s.vh = narrow(shown_h);
    // Pad buttons take a fixed palette and neutral colour, so neither escapes nor a tint change
    // them.
    s.palette = pad ? 4 : palette;
    s.u = g->u;
    s.v = static_cast<std::uint8_t>(g->v + cut_rows);
    s.tpage = 15;
    s.r = pad ? 128 : static_cast<std::uint8_t>(colour);
    s.g = pad ? 128 : static_cast<std::uint8_t>(colour >> 8);
    s.b = pad ? 128 : static_cast<std::uint8_t>(colour >> 16);
    s.abr = abr;
    s.raw = pad ? 1 : tint_raw;
    s.semi = semi;
    out.sprites.push_back(s);
    pen += advance;
  }
  return out;
}

std::vector<HudSprite> hud_text(const HudTables& t, std::string_view text, std::int32_t x,
                                std::int32_t y, std::uint8_t align, std::uint8_t font,
                                std::uint8_t palette_index, std::uint8_t blend) {
  return hud_text_layout(t, text, x, y, align, font, palette_index, blend, HUD_NEUTRAL).sprites;
}

HudTextLayout hud_text_alt(const HudTables& t, std::string_view text, std::int32_t x,
                           std::int32_t y, std::uint8_t align, std::uint8_t font,
                           std::uint8_t palette_index, std::uint8_t blend) {
  return hud_text_layout(t, text, x, y, align, font, palette_index, blend, HUD_NEUTRAL);
}

std::vector<HudSprite> hud_text_tinted(const HudTables& t, std::string_view text, std::int32_t x,
                                       std::int32_t y, std::uint8_t align, std::uint8_t font,
                                       std::uint8_t palette_index, std::uint8_t blend,
                                       std::uint32_t colour) {
  return hud_text_layout(t, text, x, y, align, font, palette_index, blend, colour).sprites;
}

}  // namespace gw::assets
