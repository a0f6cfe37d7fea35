// libs/assets/hud_prim.hpp: the 2-D primitives everything on the HUD and the screens is drawn
// with, in the 512 x 240 HUD space, and the two builders every other builder uses: hud_prim
// places, scales, rotates and culls one textured quad; hud_sprite is its centred form.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "assets/hud_text.hpp"

namespace gw::assets {

struct HudItemTables;

struct HudPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const HudPoint&) const = default;
};

struct HudUv {
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  bool operator==(const HudUv&) const = default;
};

/// A textured four-corner polygon; corners and texture coordinates in the order top-left,
/// top-right, bottom-left, bottom-right.
struct Quad {
  std::array<HudPoint, 4> corners{};
  std::array<HudUv, 4> uvs{};
  std::uint16_t palette = 0;
  std::uint8_t tpage = 0;  // 0..31
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t abr = 0;  // blend mode 0..3, where semi is set
  bool semi = false;
  bool operator==(const Quad&) const = default;
};

/// An untextured opaque triangle.
struct FlatTri {
  std::array<HudPoint, 3> points{};
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const FlatTri&) const = default;
};

/// An untextured opaque line one unit wide.
struct Line {
  std::array<HudPoint, 2> points{};
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Line&) const = default;
};

/// An untextured opaque rectangle, (x, y) its top-left corner.
struct FlatRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const FlatRect&) const = default;
};

/// A black rectangle at half opacity.
struct DimRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const DimRect&) const = default;
};

/// One HUD primitive, of six kinds in this order: Sprite (a HudSprite), Quad, FlatTri, Line,
/// FlatRect, DimRect. A list is drawn front to back: the first covers all that follow.
struct HudPrim : std::variant<HudSprite, Quad, FlatTri, Line, FlatRect, DimRect> {
  using variant::variant;
};

/// One line naming the kind and every field: `Quad { corners: [(84, 90), …], … }`.
std::string display(const HudPrim& p);

/// The test framework's printer: the display form.
void PrintTo(const HudPrim& p, std::ostream* os);

/// Empty when the two lists are equal; otherwise where they first differ, both primitives shown.
std::string hud_prims_difference(std::span<const HudPrim> got, std::span<const HudPrim> want);

/// Appends the sprites as Sprite primitives, in their order.
void hud_push_sprites(std::vector<HudPrim>& out, std::span<const HudSprite> sprites);

/// Places a textured quad around the anchor (x, y): half_w, half_h are half its size before the
/// 320 -> 512 horizontal stretch; align as the text alignment bits; angle 4096 a turn (low 16
/// bits zero: not rotated); tex_w, tex_h may be negative (a mirrored texture), the texture
/// coordinates are 8-bit sums; colour 0xBBGGRR; blend the blend byte (0x60 opaque). None when the
/// quad lies wholly off screen. A rotation reads the sine table of `tables`; one shorter than
/// 5120 entries stops the program.
std::optional<Quad> hud_prim(const HudItemTables& tables, std::int32_t x, std::int32_t y,
                             std::int16_t half_w, std::int16_t half_h, std::uint8_t align,
                             std::uint32_t angle, std::uint8_t u, std::uint8_t v,
                             std::int32_t tex_w, std::int32_t tex_h, std::uint32_t colour,
                             std::uint8_t page, std::uint16_t palette, std::uint8_t blend);

/// hud_prim centred on (x, y).
std::optional<Quad> hud_sprite(const HudItemTables& tables, std::int32_t x, std::int32_t y,
                               std::int16_t half_w, std::int16_t half_h, std::uint32_t angle,
                               std::uint8_t u, std::uint8_t v, std::int32_t tex_w,
                               std::int32_t tex_h, std::uint32_t colour, std::uint8_t page,
                               std::uint16_t palette, std::uint8_t blend);

/// Sine table entry i (16384 = 1.0, cos(a) = entry a + 1024); an index past the table stops the
/// program.
std::int32_t hud_sine(const HudItemTables& tables, std::size_t i);

/// A value kept to its low 16 bits, sign-extended.
constexpr std::int32_t keep16(std::int64_t v) { return static_cast<std::int16_t>(v); }

}  // namespace gw::assets

template <>
struct fmt::formatter<gw::assets::HudPrim> : fmt::formatter<std::string> {
  auto format(const gw::assets::HudPrim& p, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(gw::assets::display(p), ctx);
  }
};
