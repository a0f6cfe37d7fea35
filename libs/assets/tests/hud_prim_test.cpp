/*
 * Checks the routine that turns a position, half sizes, alignment and angle into a textured quad,
 * or into nothing when the result lies off the 512 x 240 screen. Most cases go through one helper
 * with a fixed size and texture, so each test varies only what it is about. The expected corners
 * show the order of the arithmetic: offsets from the anchor, then the turn, then the horizontal
 * stretch by 512 / 320, then the cut to 16 bits. The last test covers the list helpers that other
 * HUD tests use to report differences.
 */
#include "assets/hud_prim.hpp"

#include <gtest/gtest.h>

#include "assets/hud_items.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::assets {
namespace hud_prim_test {
namespace {

// Only the sine table is filled, straight from the generator and without an executable. The quad
// code tested here needs nothing else from the tables.
const HudItemTables& tables() {
  static const HudItemTables built = [] {
    HudItemTables t;
    for (std::uint32_t i = 0; i < 5120; ++i) t.sine.push_back(testkit::sine_entry(i));
    return t;
  }();
  return built;
}

// The corner order is top left, top right, bottom left, bottom right, the same as for the texture
// corners.
std::array<HudPoint, 4> box(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  return {{{l, t}, {r, t}, {l, b}, {r, b}}};
}

// A quad of half size 10 x 10 at (x, y) with the given alignment, angle and blend.
std::optional<Quad> ten(std::int32_t x, std::int32_t y, std::uint8_t align = 0,
                        std::uint32_t angle = 0, std::uint8_t blend = HUD_OPAQUE) {
  // The half width of 10 becomes 10 * 512 / 320 = 16 on screen, so a centred quad at x 100 runs
  // from 84 to 116. The height is not stretched.
  return hud_prim(tables(), x, y, 10, 10, align, angle, 8, 16, 20, 24, 0x332211, 21, 5, blend);
}

TEST(HudPrim, PlacesAnUnrotatedQuad) {
  const auto q = ten(100, 100);
  ASSERT_TRUE(q);
  Quad want;
  want.corners = box(84, 90, 116, 110);
  // The far texture corner is start plus size, 8 + 20 = 28 and 16 + 24 = 40, with no one taken
  // off.
  want.uvs = {{{8, 16}, {28, 16}, {8, 40}, {28, 40}}};
  want.palette = 5;
  want.tpage = 21;
  // The low byte of the colour 0x332211 is red and the third byte is blue.
  want.r = 0x11;
  want.g = 0x22;
  want.b = 0x33;
  want.abr = 3;
  want.semi = false;
  EXPECT_EQ(*q, want);
}

TEST(HudPrim, Alignment) {
  // Bit 1 makes y the top edge and bit 4 the bottom edge; bit 2 makes x the left edge and bit 8
  // the right edge. Opposite bits set together cancel, so 5, 10 and 15 are centred just like 0.
  const struct {
    std::uint8_t align;
    std::array<HudPoint, 4> corners;
  } cases[] = {
      {0, box(84, 90, 116, 110)},  {5, box(84, 90, 116, 110)},  {15, box(84, 90, 116, 110)},
      {10, box(84, 90, 116, 110)}, {1, box(84, 100, 116, 120)}, {4, box(84, 80, 116, 100)},
      {2, box(100, 90, 132, 110)}, {8, box(68, 90, 100, 110)},  {3, box(100, 100, 132, 120)},
      {12, box(68, 80, 100, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    const auto q = ten(100, 100, c.align);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->corners, c.corners);
  }
}

TEST(HudPrim, Rotation) {
  // Angle 4096: low 12 bits zero but not "no rotation": s = 0, c = 16384, the same corners.
  EXPECT_EQ(ten(100, 100, 0, 4096)->corners, ten(100, 100)->corners);
  // A quarter turn: (ox, oy) -> (-oy, ox), x stretched 512/320 afterwards.
  EXPECT_EQ(ten(100, 100, 0, 1024)->corners,
            (std::array<HudPoint, 4>{{{116, 90}, {116, 110}, {84, 90}, {84, 110}}}));
  // A half turn swaps the corners.
  EXPECT_EQ(ten(100, 100, 0, 2048)->corners,
            (std::array<HudPoint, 4>{{{116, 110}, {84, 110}, {116, 90}, {84, 90}}}));
  // Left-anchored, an eighth of a turn: sine[512] = cosine = 11585.
  const auto q = ten(0, 100, HUD_ALIGN_LEFT, 512);
  ASSERT_TRUE(q);
  // (0, -10) -> dx = 10 * 11585 / 16384 = 7, dy = -7: x 0 + 11.
  EXPECT_EQ(q->corners[0], (HudPoint{11, 93}));
  // (20, 10) -> dx = (20 - 10) * 11585 / 16384 = 7, dy = 30 * 11585 / 16384 = 21.
  EXPECT_EQ(q->corners[3], (HudPoint{11, 121}));
}

TEST(HudPrim, Culling) {
  // An edge exactly on 0 or on the last column or row still counts as visible. A turned quad is
  // dropped only when all four corners lie off the same side. Angle 4096 takes the turned path
  // without moving the corners, so -16 + 16 lands exactly on 0.
  const struct {
    const char* name;
    std::int32_t x, y;
    std::uint8_t align;
    std::uint32_t angle;
    bool kept;
  } cases[] = {
      {"right edge at -1", -1, 100, HUD_ALIGN_RIGHT, 0, false},
      {"right edge at 0", 0, 100, HUD_ALIGN_RIGHT, 0, true},
      {"left edge at 511", 511, 100, HUD_ALIGN_LEFT, 0, true},
      {"left edge at 512", 512, 100, HUD_ALIGN_LEFT, 0, false},
      {"bottom at -1", 100, -1, HUD_ALIGN_BOTTOM, 0, false},
      {"bottom at 0", 100, 0, HUD_ALIGN_BOTTOM, 0, true},
      {"top at 239", 100, 239, HUD_ALIGN_TOP, 0, true},
      {"top at 240", 100, 240, HUD_ALIGN_TOP, 0, false},
      {"rotated, all x left of 0", -40, 100, 0, 100, false},
      {"rotated, one x at 0", -16, 100, 0, 4096, true},
      {"rotated, all x from 512", 560, 100, 0, 100, false},
      {"rotated, all y above 0", 100, -20, 0, 100, false},
      {"rotated, all y from 240", 100, 260, 0, 100, false},
      {"rotated, straddling the corner", 0, 0, 0, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ten(c.x, c.y, c.align, c.angle).has_value(), c.kept);
  }
}

TEST(HudPrim, MirroredTextureAndEightBitSums) {
  // A negative texture width mirrors the picture: u runs from 47 down to 0. Sums are kept to eight
  // bits, so v 250 + 10 = 260 becomes 4.
  const auto q =
      hud_prim(tables(), 100, 100, 10, 10, 0, 0, 47, 250, -47, 10, HUD_NEUTRAL, 3, 0, HUD_OPAQUE);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->uvs, (std::array<HudUv, 4>{{{47, 250}, {0, 250}, {47, 4}, {0, 4}}}));
}

TEST(HudPrim, SixteenBitCorners) {
  // Left-anchored at 0, 2 x 16000 wide: 51200 after the stretch, kept to 16 bits.
  const auto q = hud_prim(tables(), 0, 100, 16000, 10, HUD_ALIGN_LEFT, 0, 0, 0, 0, 0, HUD_NEUTRAL,
                          0, 0, HUD_OPAQUE);
  ASSERT_TRUE(q);
  // The stored corner is -14336, yet the quad is kept: the wrapped value does not make it count as
  // left of the screen.
  EXPECT_EQ(q->corners[1].x, 51200 - 65536);
  EXPECT_EQ(q->corners[0].x, 0);
  // 2 x 20000 as a 16-bit extent is -25536: the quad's bottom lies above its top.
  const auto r = hud_prim(tables(), 100, 100, 10, 20000, HUD_ALIGN_TOP, 0, 0, 0, 0, 0, HUD_NEUTRAL,
                          0, 0, HUD_OPAQUE);
  // The bottom would be 100 - 25536 = -25436, far above the screen, so no quad comes back.
  EXPECT_EQ(r, std::nullopt);
}

TEST(HudPrim, BlendByte) {
  // abr follows bits 5 and 6 of the blend byte: 0x20 gives 1, 0x40 gives 2. Only the exact value
  // 0x60 is opaque; 0x6F has the same abr of 3 but is semi-transparent.
  const struct {
    std::uint8_t blend, abr;
    bool semi;
  } cases[] = {
      {0x60, 3, false}, {0x20, 1, true}, {0x00, 0, true}, {0x40, 2, true}, {0x6F, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.blend));
    const auto q = ten(100, 100, 0, 0, c.blend);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->abr, c.abr);
    EXPECT_EQ(q->semi, c.semi);
  }
}

TEST(HudSprite, IsTheCentredQuad) {
  // The nonzero angle and the semi-transparent blend make sure that these arguments are passed on
  // as well.
  EXPECT_EQ(hud_sprite(tables(), 100, 100, 10, 10, 300, 8, 16, 20, 24, 0x332211, 21, 5, 0x20),
            hud_prim(tables(), 100, 100, 10, 10, 15, 300, 8, 16, 20, 24, 0x332211, 21, 5, 0x20));
}

TEST(HudPrimDeathTest, ShortSineTableStops) {
  HudItemTables t;
  // Angle 7 finds its sine at entry 7, but the cosine is read at 7 + 1024 = 1031, beyond the last
  // entry 1029. The lookup must stop the program and not read past the vector.
  t.sine.assign(1030, 0);
  // The expected message is a regular expression, so its parentheses are escaped.
  EXPECT_DEATH(hud_prim(t, 0, 0, 1, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0x60),
               "sine index 1031 out of range \\(len 1030\\)");
}

TEST(HudPrims, DisplayAndFirstDifference) {
  FlatRect rect{1, 2, 3, 4, 5, 6, 7};
  // Six different kinds of primitive in one list, so that the display and the comparison have to
  // handle each of them.
  const std::vector<HudPrim> a = {HudSprite{}, *ten(100, 100), FlatTri{},
                                  Line{},      rect,           DimRect{9, 8, 7, 6}};
  EXPECT_EQ(a[1].index(), 1u);
  // Byte fields such as r and palette must print as numbers, not as characters.
  EXPECT_EQ(fmt::format("{}", a[1]),
            "Quad { corners: [(84, 90), (116, 90), (84, 110), (116, 110)], uvs: [(8, 16), "
            "(28, 16), (8, 40), (28, 40)], palette: 5, tpage: 21, r: 17, g: 34, b: 51, abr: 3, "
            "semi: false }");
  EXPECT_EQ(display(a[5]), "DimRect { x: 9, y: 8, w: 7, h: 6 }");
  EXPECT_EQ(display(a[4]), "FlatRect { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 7 }");
  EXPECT_EQ(display(a[3]), "Line { points: [(0, 0), (0, 0)], r: 0, g: 0, b: 0 }");
  EXPECT_EQ(hud_prims_difference(a, a), "");
  std::vector<HudPrim> b = a;
  // Changing one field in the middle shows that the report names the index and prints both
  // versions.
  std::get<FlatRect>(b[4]).w = 30;
  EXPECT_EQ(hud_prims_difference(a, b),
            "primitive 4 differs:\n"
            "  got  FlatRect { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 7 }\n"
            "  want FlatRect { x: 1, y: 2, w: 30, h: 4, r: 5, g: 6, b: 7 }");
  b = a;
  // The shorter list agrees as far as it goes, so the report gives the counts and the first
  // element that is absent.
  b.pop_back();
  EXPECT_EQ(hud_prims_difference(b, a),
            "5 primitives, 6 wanted; the first missing: DimRect { x: 9, y: 8, w: 7, h: 6 }");
  std::vector<HudPrim> pushed;
  const std::vector<HudSprite> sprites = {HudSprite{.x = 1}, HudSprite{.x = 2}};
  // Each sprite is wrapped as a primitive and appended in its original order.
  hud_push_sprites(pushed, sprites);
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(std::get<HudSprite>(pushed[1]).x, 2);
}

}  // namespace
}  // namespace hud_prim_test
}  // namespace gw::assets
