// libs/assets/hud_prim.cpp: the HUD primitive builders and the primitives' display forms.
#include "assets/hud_prim.hpp"

#include <ostream>

#include "assets/hud_items.hpp"
#include "base/fault.hpp"

namespace gw::assets {

namespace {

// Writes the separator before every point but the first, so an empty list gives "[]".
std::string points_text(std::span<const HudPoint> points) {
  std::string out = "[";
  for (std::size_t i = 0; i < points.size(); ++i)
    out += fmt::format("{}({}, {})", i == 0 ? "" : ", ", points[i].x, points[i].y);
  return out + "]";
}

std::string uvs_text(std::span<const HudUv> uvs) {
  std::string out = "[";
  for (std::size_t i = 0; i < uvs.size(); ++i)
    out += fmt::format("{}({}, {})", i == 0 ? "" : ", ", uvs[i].u, uvs[i].v);
  return out + "]";
}

// Visitor for std::visit with one overload per kind of HudPrim; a kind added to the variant needs
// an overload here as well. Doubled braces in the format strings print as single ones.
struct DisplayKind {
  std::string operator()(const HudSprite& s) const { return "Sprite(" + display(s) + ")"; }
  std::string operator()(const Quad& q) const {
    return fmt::format(
        "Quad {{ corners: {}, uvs: {}, palette: {}, tpage: {}, r: {}, g: {}, b: {}, abr: {}, "
        "semi: {} }}",
        points_text(q.corners), uvs_text(q.uvs), q.palette, q.tpage, q.r, q.g, q.b, q.abr, q.semi);
  }
  std::string operator()(const FlatTri& t) const {
    return fmt::format("FlatTri {{ points: {}, r: {}, g: {}, b: {} }}", points_text(t.points), t.r,
                       t.g, t.b);
  }
  std::string operator()(const Line& l) const {
    return fmt::format("Line {{ points: {}, r: {}, g: {}, b: {} }}", points_text(l.points), l.r,
                       l.g, l.b);
  }
  std::string operator()(const FlatRect& f) const {
    return fmt::format("FlatRect {{ x: {}, y: {}, w: {}, h: {}, r: {}, g: {}, b: {} }}", f.x, f.y,
                       f.w, f.h, f.r, f.g, f.b);
  }
  std::string operator()(const DimRect& d) const {
    return fmt::format("DimRect {{ x: {}, y: {}, w: {}, h: {} }}", d.x, d.y, d.w, d.h);
  }
};

// Offsets of the two edges from the anchor along one axis: the near edge anchored (bit `first`),
// the far edge anchored (bit `second`), or centred when neither or both are set.
struct Extent {
  // lo is the offset of the top or left edge and hi that of the bottom or right edge, both before
  // the horizontal stretch.
  std::int32_t lo;
  std::int32_t hi;
};

// The caller masks bits down to the two flags of one axis. With both set, neither equality holds
// and the result is centred. A half of 21 gives 0..42 with the near edge anchored, -42..0 with the
// far edge and -21..21 centred. Doubling is done in 64 bits and then wrapped to 16, so a half of
// 20000 gives -25536 instead of 40000.
Extent extent(std::uint8_t bits, std::uint8_t first, std::uint8_t second, std::int16_t half) {
  if (bits == second) return {keep16(-2 * std::int64_t{half}), 0};
  if (bits == first) return {0, keep16(2 * std::int64_t{half})};
  return {keep16(-std::int64_t{half}), half};
}

// A width in units of a 320-unit screen, in the 512-unit HUD space.
std::int64_t stretch(std::int64_t dx) { return dx * 512 / 320; }

}  // namespace

std::string display(const HudPrim& p) { return std::visit(DisplayKind{}, p); }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// HudPrim.
void PrintTo(const HudPrim& p, std::ostream* os) { *os << display(p); }

std::string hud_prims_difference(std::span<const HudPrim> got, std::span<const HudPrim> want) {
  // The common length is compared first, so a differing primitive is reported ahead of a
  // difference in length. After the loop n is the shorter length: with 3 matching primitives and 5
  // wanted, want[3] is shown as the first missing.
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (got[i] != want[i])
      return fmt::format("primitive {} differs:\n  got  {}\n  want {}", i, display(got[i]),
                         display(want[i]));
  }
  if (got.size() > n)
    return fmt::format("{} primitives, {} wanted; the first extra: {}", got.size(), want.size(),
                       display(got[n]));
  if (want.size() > n)
    return fmt::format("{} primitives, {} wanted; the first missing: {}", got.size(), want.size(),
                       display(want[n]));
  return "";
}

void hud_push_sprites(std::vector<HudPrim>& out, std::span<const HudSprite> sprites) {
  // The constructors HudPrim inherits from the variant turn each sprite into its HudSprite
  // alternative.
  for (const HudSprite& s : sprites) out.emplace_back(s);
}

std::int32_t hud_sine(const HudItemTables& tables, std::size_t i) {
  // Cosine lookups go 1024 past the angle, so the largest index hud_prim asks for is 4095 + 1024 =
  // 5119, the last entry of a full table.
  if (i >= tables.sine.size())
    base::fatal(fmt::format("sine index {} out of range (len {})", i, tables.sine.size()));
  return tables.sine[i];
}

std::optional<Quad> hud_prim(const HudItemTables& tables, std::int32_t x, std::int32_t y,
                             std::int16_t half_w, std::int16_t half_h, std::uint8_t align,
                             std::uint32_t angle, std::uint8_t u, std::uint8_t v,
                             std::int32_t tex_w, std::int32_t tex_h, std::uint32_t colour,
                             std::uint8_t page, std::uint16_t palette, std::uint8_t blend) {
  // Mask 5 picks out the vertical alignment flags and mask 10 the horizontal ones, so each axis is
  // resolved independently.
  const Extent vert = extent(align & 5, HUD_ALIGN_TOP, HUD_ALIGN_BOTTOM, half_h);
  const Extent horz = extent(align & 10, HUD_ALIGN_LEFT, HUD_ALIGN_RIGHT, half_w);
  Quad q;
  // Tests 16 bits although a turn is only 12, so an angle of 4096 takes the rotated path with a =
  // 0 and needs the sine table, while 0 and 65536 don't.
  if ((angle & 0xFFFF) == 0) {
    const std::int64_t left = x + stretch(horz.lo);
    const std::int64_t right = x + stretch(horz.hi);
    const std::int64_t top = std::int64_t{y} + vert.lo;
    const std::int64_t bottom = std::int64_t{y} + vert.hi;
    // Tests the full 64-bit edges, before keep16 can wrap a distant one back onto the screen. A
    // right or bottom edge at exactly 0 still counts as visible.
    if (left >= 512 || right < 0 || bottom < 0 || top >= 240) return std::nullopt;
    q.corners = {{{keep16(left), keep16(top)},
                  {keep16(right), keep16(top)},
                  {keep16(left), keep16(bottom)},
                  {keep16(right), keep16(bottom)}}};
  } else {
    const std::size_t a = angle & 0xFFF;
    const std::int64_t s = hud_sine(tables, a);
    const std::int64_t c = hud_sine(tables, a + 1024);
    const std::array<std::array<std::int64_t, 2>, 4> offsets = {
        {{horz.lo, vert.lo}, {horz.hi, vert.lo}, {horz.lo, vert.hi}, {horz.hi, vert.hi}}};
    bool all_left = true, all_right = true, all_above = true, all_below = true;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto [ox, oy] = offsets[i];
      // Rotates first and stretches x afterwards; the other order would distort the shape as it
      // turns. At a = 1024, s is 16384 and c is 0, so the offset (-20, -10) becomes (10, -20), and
      // the stretch makes it (16, -20). Division by 16384 removes the table's scale and truncates
      // toward zero.
      const std::int64_t dx = (ox * c - oy * s) / 16384;
      const std::int64_t dy = (ox * s + oy * c) / 16384;
      q.corners[i] = {keep16(x + stretch(dx)), keep16(y + dy)};
      // These tests use the wrapped corners, unlike the unrotated path, so a corner at 65636
      // counts as 100.
      all_left = all_left && q.corners[i].x < 0;
      all_right = all_right && q.corners[i].x >= 512;
      all_above = all_above && q.corners[i].y < 0;
      all_below = all_below && q.corners[i].y >= 240;
    }
    // Drops the quad only when all four corners are beyond the same screen edge; one with corners
    // beyond different edges is kept.
    if (all_left || all_right || all_above || all_below) return std::nullopt;
  }
  // The sum wraps at 8 bits, which is how a negative size works: 64 with -16 gives 48, so the
  // texture runs backwards. Likewise 250 with 10 gives 4.
  const auto u2 = static_cast<std::uint8_t>(u + static_cast<std::uint32_t>(tex_w));
  const auto v2 = static_cast<std::uint8_t>(v + static_cast<std::uint32_t>(tex_h));
  q.uvs = {{{u, v}, {u2, v}, {u, v2}, {u2, v2}}};
  q.r = static_cast<std::uint8_t>(colour);
  q.g = static_cast<std::uint8_t>(colour >> 8);
  q.b = static_cast<std::uint8_t>(colour >> 16);
  q.tpage = page;
  q.palette = palette;
  // Bits 5 and 6 hold the blend mode, so 0x20 gives mode 1. Only the exact opaque byte clears
  // semi, so a blend of 0 is still semi-transparent, in mode 0.
  q.abr = static_cast<std::uint8_t>((blend >> 5) & 3);
  q.semi = blend != HUD_OPAQUE;
  return q;
}

std::optional<Quad> hud_sprite(const HudItemTables& tables, std::int32_t x, std::int32_t y,
                               std::int16_t half_w, std::int16_t half_h, std::uint32_t angle,
                               std::uint8_t u, std::uint8_t v, std::int32_t tex_w,
                               std::int32_t tex_h, std::uint32_t colour, std::uint8_t page,
                               std::uint16_t palette, std::uint8_t blend) {
  // An align of 0 sets no edge flag on either axis, so extent centres both.
  return hud_prim(tables, x, y, half_w, half_h, 0, angle, u, v, tex_w, tex_h, colour, page, palette,
                  blend);
}

}  // namespace gw::assets
