// Kart-effect polygons, their primitives, decals and far karts.
#include "fx/kartfx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "fx/tests/fx_fixture.hpp"
#include "testkit/fx_ram.hpp"

namespace gw::game {
namespace {

using fxtest::fx_tables;
using testkit::fx_kart_record;
using testkit::put_le16;
using testkit::put_le32;

// Most cases put the camera here. The record builder's kart stands here too, so vertices can be
// read as plain offsets from the kart.
constexpr I32x3 ORIGIN{0, 0, 0};

// Collects what kartfx_polys appends for one kart record. The camera argument decides whether the
// kart is near enough to be drawn, and a changed copy of the tables can be passed to try out bad
// indices.
std::vector<KartFxPoly> polys_of(const testkit::Bytes& rec, const I32x3& cam = ORIGIN,
                                 const FxTables& t = fx_tables()) {
  std::vector<KartFxPoly> out;
  kartfx_polys(t.kartfx, rec, cam, out);
  return out;
}

// The three timers pin an envelope in sixteenths that rises from 0, holds at 16 and falls again
// towards 300: 8 ticks in and 8 ticks before 300 both give 8. At 8 the largest x is 228 * 8 / 16 =
// 114 and the largest z is 208 * 8 / 16 = 104; at 16 they reach the full 228 and 208.
TEST(KartfxPolys, SquareGrowsAndShrinksWithItsEnvelope) {
  struct Case {
    std::int16_t timer;
    std::int32_t e16;
  };
  for (const Case c : {Case{8, 8}, Case{292, 8}, Case{150, 16}}) {
    const auto polys = polys_of(fx_kart_record({0, 0, 0}, 0, c.timer));
    ASSERT_EQ(polys.size(), 8u) << c.timer;
    // Starting from 0 means only the positive side of the square is measured.
    std::int32_t max_x = 0;
    std::int32_t max_z = 0;
    for (const auto& p : polys) {
      for (const auto& v : p.verts) {
        max_x = std::max(max_x, v[0]);
        max_z = std::max(max_z, v[2]);
      }
    }
    // The square's near edges: -(e0 - 128) and -(e3 - 128), grown by E16 / 16.
    EXPECT_EQ(max_x, 228 * c.e16 / 16) << c.timer;
    EXPECT_EQ(max_z, 208 * c.e16 / 16) << c.timer;
  }
}

// Record positions are 32 times finer than polygon vertices, so (3200, -640, 6400) becomes (100,
// -20, 200). At time zero the envelope is 0 and each corner falls on the kart, yet all eight
// polygons are still listed. Dropping the ones without area is left to kartfx_poly_prim.
TEST(KartfxPolys, SquareAtTimeZeroCollapsesToTheKart) {
  const auto polys = polys_of(fx_kart_record({3200, -640, 6400}, 0, 0), {3200, -640, 6400});
  ASSERT_EQ(polys.size(), 8u);
  for (const auto& p : polys) {
    for (const auto& v : p.verts) EXPECT_EQ(v, (I32x3{100, -20, 200}));
    EXPECT_EQ(p.centre, (I32x3{100, -20, 200}));
    EXPECT_EQ(p.tex_slot, 20u);
    EXPECT_EQ(p.clut_add, 13);
    EXPECT_EQ(p.tpage_bits, 0x60);
  }
  // Front and back of a quad are neighbours in the list, front first, and are pulled in depth by
  // equal amounts in opposite directions.
  EXPECT_EQ(polys[0].pull, 32);
  EXPECT_EQ(polys[1].pull, -32);
  // The back face runs the other way round, texels too.
  EXPECT_EQ(polys[1].uv[0], polys[0].uv[3]);
  EXPECT_EQ(polys[1].uv[3], polys[0].uv[0]);
}

// An index outside the point list drops only the quad that uses it. The grid has points 0 to 8, so
// index 9 costs one quad with both its faces, 8 - 2 = 6. The box has corners 0 to 7 and one face
// per quad, so index 8 leaves 6 - 1 = 5.
TEST(KartfxPolys, GridIndexPastTheNinePointsSkipsItsQuad) {
  FxTables t = fx_tables();
  t.kartfx.grid_quads[0][2] = 9;
  t.kartfx.box_quads[5][1] = 8;
  EXPECT_EQ(polys_of(fx_kart_record({0, 0, 0}, 0, 100), ORIGIN, t).size(), 6u);
  EXPECT_EQ(polys_of(fx_kart_record({0, 0, 0}, 11, 10), ORIGIN, t).size(), 5u);
}

// The cases fit a level of (44 - timer) * 4 held to at most 128: timer 13 gives 31 * 4 = 124 and
// timer 44 gives 0. One tick later the box is back at 128, so 45 guards the end of the fade.
TEST(KartfxPolys, BoxBrightnessFollowsTheTimer) {
  struct Case {
    std::int16_t timer;
    std::uint8_t level;
  };
  for (const Case c : {Case{0, 128}, Case{13, 124}, Case{44, 0}, Case{45, 128}}) {
    const auto polys = polys_of(fx_kart_record({0, 0, 0}, 11, c.timer));
    ASSERT_EQ(polys.size(), 6u);
    for (const auto& rgb : polys[0].rgb)
      EXPECT_EQ(rgb, (std::array<std::uint8_t, 3>{c.level, c.level, c.level})) << c.timer;
    EXPECT_EQ(polys[0].pull, -48);
    EXPECT_EQ(polys[0].tpage_bits, 0x20);
  }
}

TEST(KartfxPolys, CrossedTrianglesReachAFarTargetWhenTheKartIsInTheWindow) {
  // Kind 12 draws two triangles from the kart to a target point held in the record. Offset 776 is
  // the target's z and 784 its brightness.
  auto rec = fx_kart_record({0, 0, 0}, 12, 0);
  put_le32(rec, 776, 400'000'000);  // far beyond the window
  put_le32(rec, 784, 200);
  const auto polys = polys_of(rec);
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0].verts[2], (I32x3{0, 0, 400'000'000 >> 5}));
  EXPECT_EQ(polys[0].verts[3], polys[0].verts[2]);
  // The base corner gets a quarter of the brightness, 200 / 4 = 50, and the tip gets all of it.
  EXPECT_EQ(polys[0].rgb[0][0], 50);
  EXPECT_EQ(polys[0].rgb[2][0], 200);
  EXPECT_EQ(polys[0].quad, 0);
  // The window is the kart's: 8192 (x 32) away on one axis is in, one more is out.
  EXPECT_EQ(polys_of(rec, {8192 * 32, 0, 0}).size(), 2u);
  EXPECT_TRUE(polys_of(rec, {8193 * 32, 0, 0}).empty());
}

TEST(KartfxPolys, UprightQuadsAndUnknownKinds) {
  const auto flame = polys_of(fx_kart_record({0, 0, 0}, 14, 32));
  ASSERT_EQ(flame.size(), 1u);
  // w = 4 x 32, top = -30 x 32 / 4, 192 units behind base point A.
  EXPECT_EQ(flame[0].verts[0], (I32x3{-128, -240, -192}));
  EXPECT_EQ(flame[0].verts[2], (I32x3{128, 144, -192}));
  // The puff's size grows with the timer in 16.16 fixed point: 409600 * 32 >> 16 = 200 across and
  // 155648 * 32 >> 16 = 76, doubled and negated to -152 for the height. Negative y is up.
  const auto puff = polys_of(fx_kart_record({0, 0, 0}, 21, 32));
  ASSERT_EQ(puff.size(), 1u);
  EXPECT_EQ(puff[0].verts[1], (I32x3{(409600 * 32) >> 16, -2 * ((155648 * 32) >> 16), -192}));
  EXPECT_EQ(puff[0].tex_slot, 21u);
  // A kind without polygons leaves the list empty.
  EXPECT_TRUE(polys_of(fx_kart_record({0, 0, 0}, 13, 32)).empty());
}

// The head's upright quads stand in the tilt matrix's frame (the frame the head point is placed
// in): a kart turned a quarter turn turns its quad with it, whatever lies in the record's next
// matrix slot.
TEST(KartfxPolys, UprightQuadsTurnWithTheTiltMatrix) {
  auto rec = fx_kart_record({0, 0, 0}, 14, 32);
  // In this fixed-point format 4096 is one. The rows send (x, y, z) to (z, y, -x), a quarter turn
  // about the y axis.
  const std::int16_t quarter[9] = {0, 0, 4096, 0, 4096, 0, -4096, 0, 0};
  for (std::size_t i = 0; i < 9; ++i) {
    put_le16(rec, 460 + 2 * i, static_cast<std::uint16_t>(quarter[i]));
    // Fills the following matrix slot with values that are no rotation, so reading the wrong slot
    // would throw the corners far from the expected ones.
    put_le16(rec, 492 + 2 * i, 0x7777);
  }
  const auto flame = polys_of(rec);
  ASSERT_EQ(flame.size(), 1u);
  // Corner (-128, -240, -192) turned: x takes z, z takes -x.
  EXPECT_EQ(flame[0].verts[0], (I32x3{-192, -240, 128}));
  EXPECT_EQ(flame[0].verts[2], (I32x3{-192, 144, -128}));
}

TEST(KartfxPolyPrim, SlotPast31OrWithoutTextureHasNoPageOrPalette) {
  const FxTables t = fx_tables();
  auto slots = t.tex_slots;
  KartFxPoly poly = polys_of(fx_kart_record({0, 0, 0}, 14, 20))[0];
  const auto prim = kartfx_poly_prim(poly, slots, {0, 0, 10}, glm::quat(1, 0, 0, 0));
  ASSERT_TRUE(prim);
  // The page word has bits 5 and 6 clear, so the blend mode 3 is found only in abr. The palette is
  // the slot's own, 0x7800 + 20, plus the polygon's offset of 8.
  EXPECT_EQ(prim->tpage, 0x0105);
  EXPECT_EQ(prim->clut, 0x7800 + 20 + 8);
  EXPECT_EQ(prim->semi, 0);
  EXPECT_EQ(prim->abr, 3);
  // Slots run from 0 to 31. For 32 the primitive is still made, but with page and palette 0, just
  // as for a slot whose state is 2 below.
  poly.tex_slot = 32;
  EXPECT_EQ(kartfx_poly_prim(poly, slots, {0, 0, 10}, glm::quat(1, 0, 0, 0))->tpage, 0);
  EXPECT_EQ(kartfx_poly_prim(poly, slots, {0, 0, 10}, glm::quat(1, 0, 0, 0))->clut, 0);
  poly.tex_slot = 20;
  slots[20].state = 2;
  const auto empty = kartfx_poly_prim(poly, slots, {0, 0, 10}, glm::quat(1, 0, 0, 0));
  EXPECT_EQ(empty->tpage, 0);
  EXPECT_EQ(empty->clut, 0);
}

// A primitive has four corners, so a triangle is stored as a quad whose last two corners coincide.
TEST(KartfxPolyPrim, TriangleRepeatsItsThirdCorner) {
  auto rec = fx_kart_record({0, 0, 0}, 12, 0);
  const auto poly = polys_of(rec)[0];
  const auto prim =
      kartfx_poly_prim(poly, fx_tables().tex_slots, {0, 0, 10}, glm::quat(1, 0, 0, 0));
  ASSERT_TRUE(prim);
  EXPECT_EQ(prim->corners[2], prim->corners[3]);
  // 128 vertex units make one world unit.
  EXPECT_FLOAT_EQ(prim->corners[0].x, static_cast<float>(poly.verts[0][0]) / 128.0f);
  EXPECT_FLOAT_EQ(prim->depth_pull, 0.0f);
  EXPECT_EQ(prim->semi, 1);
  EXPECT_EQ(prim->abr, 1);
}

// Each pair holds the two faces of one quad. Seen from above exactly one of them survives, from
// below exactly one again, and the last check makes it the other one. Winding errors that show
// both faces, neither, or the same one from both sides all fail here.
TEST(KartfxPolyPrim, SquareShowsOneSideOfEachQuad) {
  const auto polys = polys_of(fx_kart_record({0, 0, 0}, 0, 150));
  const glm::quat down = glm::angleAxis(-std::numbers::pi_v<float> / 2, glm::vec3(1, 0, 0));
  const glm::quat up = glm::angleAxis(std::numbers::pi_v<float> / 2, glm::vec3(1, 0, 0));
  const auto slots = fx_tables().tex_slots;
  for (std::size_t j = 0; j < polys.size(); j += 2) {
    const bool front_above = kartfx_poly_prim(polys[j], slots, {0.3f, 10, 0.2f}, down).has_value();
    const bool back_above =
        kartfx_poly_prim(polys[j + 1], slots, {0.3f, 10, 0.2f}, down).has_value();
    const bool front_below = kartfx_poly_prim(polys[j], slots, {0.3f, -10, 0.2f}, up).has_value();
    const bool back_below =
        kartfx_poly_prim(polys[j + 1], slots, {0.3f, -10, 0.2f}, up).has_value();
    EXPECT_NE(front_above, back_above) << j;
    EXPECT_NE(front_below, back_below) << j;
    EXPECT_NE(front_above, front_below) << j;
  }
  // A square of no size has no area: both sides are dropped.
  const auto flat = polys_of(fx_kart_record({0, 0, 0}, 0, 0));
  EXPECT_FALSE(kartfx_poly_prim(flat[0], slots, {0.3f, 10, 0.2f}, down));
  EXPECT_FALSE(kartfx_poly_prim(flat[1], slots, {0.3f, 10, 0.2f}, down));
}

// ---- decals ---------------------------------------------------------------------------------

std::vector<ShadowRec> decals_of(const testkit::Bytes& rec, const NormalLookup& lookup = {}) {
  std::vector<ShadowRec> out;
  kartfx_decals(fx_tables(), rec, lookup, out);
  return out;
}

// The scales fit a rise of 8 a tick, 4 * 8 = 32, a ceiling of 128, and a fall of 16 a tick towards
// 300, (300 - 297) * 16 = 48. Growing and shrinking therefore run at different speeds.
TEST(KartfxDecals, SparkScaleGrowsStaysAndShrinks) {
  for (const auto& [timer, scale] : {std::pair{4, 32}, std::pair{150, 128}, std::pair{297, 48}}) {
    auto rec = fx_kart_record({0, 0, 0}, 7, static_cast<std::int16_t>(timer));
    put_le16(rec, 374, 480);
    const auto d = decals_of(rec);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].scale, scale) << timer;
    EXPECT_EQ(d[0].intensity, 255);
    EXPECT_EQ(d[0].slot, 21);
    EXPECT_EQ(d[0].offs[0][0], -10);  // size 480 / 48 = 10, corner -16 / 16
  }
}

TEST(KartfxDecals, FacePointerZero) {
  // Kind 15 needs its face; kind 12 lies flat without one.
  EXPECT_TRUE(decals_of(fx_kart_record({0, 0, 0}, 15, 10)).empty());
  auto rec = fx_kart_record({32, 64, 96}, 12, 10);
  put_le32(rec, 784, 77);
  const auto d = decals_of(rec);
  ASSERT_EQ(d.size(), 1u);
  // The decal lies 64 vertex units ahead of the kart along z, which is 64 * 32 in the record's
  // finer units.
  EXPECT_EQ(d[0].origin, (I32x3{32, 64, 96 + 64 * 32}));
  EXPECT_EQ(d[0].intensity, 77);
  EXPECT_EQ(d[0].tpage_add, 32);
  for (const auto& o : d[0].offs) EXPECT_EQ(o[1], 0);
  EXPECT_EQ(d[0].offs[2], (std::array<std::int16_t, 3>{5, 0, -5}));
}

// The record's normal (0, -2896, -2896) is a unit vector of length 4096 leaning 45 degrees. It is
// used only when the lookup does not know the face at offset 736. The decal's height comes from
// offset 796, here 1234, and not from the kart's y.
TEST(KartfxDecals, UnknownFaceTakesTheKartsOwnNormal) {
  auto rec = fx_kart_record({0, 0, 0}, 4, 10);
  put_le16(rec, 720, 0);
  put_le16(rec, 722, static_cast<std::uint16_t>(std::int16_t{-2896}));
  put_le16(rec, 724, static_cast<std::uint16_t>(std::int16_t{-2896}));
  put_le32(rec, 736, 0x80300000);
  rec[768] = 16;
  put_le32(rec, 796, 1234);
  const NormalLookup none = [](std::uint32_t) { return std::optional<GroundNormal>{}; };
  const auto d = decals_of(rec, none);
  ASSERT_EQ(d.size(), 1u);
  const auto t = fx_tables();
  EXPECT_EQ(d[0], kartfx_decal_rec(t, {0, 1234, 0}, GroundNormal{0, -2896, -2896}, 4, 128, 128, 0));
  EXPECT_NE(d[0].offs[0][1], 0);  // tilted
  // A known face gives its own normal.
  const NormalLookup flat = [](std::uint32_t) { return std::optional{GroundNormal{0, -4096, 0}}; };
  EXPECT_EQ(decals_of(rec, flat)[0].offs[0][1], 0);
}

// Slot 1 is inactive and adds nothing. Slot 0 carries flag 0x200 and gets size 10 where the plain
// slot 3 gets 7. Both sit at ground_y in place of their own y, and an unknown face means lying
// flat, since an item has no normal of its own to fall back on as a kart does.
TEST(KartfxRamObjects, ItemSlotsLieFlatAndTrailsAreLarger) {
  auto bytes = testkit::fx_ram();
  testkit::put_fx_item_slot(
      bytes, 0, {.pos = {10, 20, 30}, .ground_y = 99, .flags = 0x200, .face = 0x80300000});
  testkit::put_fx_item_slot(bytes, 1, {.pos = {1, 2, 3}, .active = 0});
  testkit::put_fx_item_slot(bytes, 3, {.pos = {4, 5, 6}, .ground_y = 7});
  const auto ram = fxtest::ram_of(std::move(bytes));
  const auto t = fx_tables();
  std::vector<ShadowRec> out;
  kartfx_ram_objects(
      t, ram, [](std::uint32_t) { return std::optional<GroundNormal>{}; }, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], kartfx_decal_rec(t, {10, 99, 30}, std::nullopt, 10, 128, 128, 0));
  EXPECT_EQ(out[1], kartfx_decal_rec(t, {4, 7, 6}, std::nullopt, 7, 128, 128, 0));
}

// ---- far karts ------------------------------------------------------------------------------

TEST(KartfxFar, LevelCountsSquaredDistanceInSteps) {
  // The level steps from 15 to 16 between 271 and 272 units of 1024. The largest coordinate stops
  // at 32, so squaring a huge distance must not wrap round to a small level.
  EXPECT_EQ(kartfx_far_level(fx_kart_record({271 << 10, 0, 0}, 0, 0), ORIGIN), 15);
  EXPECT_EQ(kartfx_far_level(fx_kart_record({272 << 10, 0, 0}, 0, 0), ORIGIN), 16);
  EXPECT_EQ(kartfx_far_level(fx_kart_record({0x7FFFFFFF, 0, 0}, 0, 0), ORIGIN), 32);
}

// A full turn is 4096, so headings 1024 and 3072 show the two sides and must give equal widths.
// Wheel sprites come first in the list, which puts the body at the index equal to the wheel count,
// followed by two more sprites.
TEST(KartfxFar, BodyWidthFromTheSideWithAndWithoutWheels) {
  struct Case {
    std::uint8_t wheels;
    std::uint16_t heading;
    std::int32_t hw;
  };
  const auto t = fx_tables();
  for (const Case c :
       {Case{0, 1024, 80}, Case{1, 1024, 70}, Case{0, 0, 100}, Case{1, 0, 75}, Case{0, 3072, 80}}) {
    auto rec = fx_kart_record({0, 0, 0}, 0, 0);
    rec[369] = c.wheels;
    put_le16(rec, 14, c.heading);
    std::vector<Billboard> out;
    kartfx_far_sprites(t, t.kartfx, rec, 0, out);
    ASSERT_EQ(out.size(), c.wheels + 3u);
    EXPECT_EQ(out[c.wheels].hw, c.hw) << int(c.wheels) << " " << c.heading;
  }
}

TEST(KartfxFar, SpritesTakeSlot21AndSnapTo32) {
  const auto t = fx_tables();
  auto rec = fx_kart_record({100, 70, -33}, 0, 0);
  rec[369] = 1;
  put_le16(rec, 44 + 10, 2048);  // wheel size
  rec[1201] = 4;
  std::vector<Billboard> out;
  kartfx_far_sprites(t, t.kartfx, rec, 0, out);
  ASSERT_EQ(out.size(), 4u);
  // Snapping clears the low five bits, which rounds towards minus infinity: 100 becomes 96, but
  // -33 becomes -64 and not -32.
  EXPECT_EQ(out[0].pos, (I32x3{96, 64, -64}));
  EXPECT_EQ(out[0].hw, 2048);
  // A wheel is a quarter taller than wide, 2048 * 5 / 4 = 2560.
  EXPECT_EQ(out[0].hh, 2560);
  EXPECT_EQ(out[0].rgb, (std::array<std::uint8_t, 3>{198, 32, 24}));
  EXPECT_EQ(out[0].clut, 0x7800 + 21 + 7);
  EXPECT_EQ(out[0].tpage, 0x0165);
  EXPECT_EQ(out[1].clut, 0x7800 + 21 + 3);
  EXPECT_EQ(out[1].u, 64);
  EXPECT_EQ(out[1].v, 32);
  // Body tint 100 x 0 multiplier; the record's multipliers are zero here.
  EXPECT_EQ(out[1].rgb, (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(out[2].v, 32 | 8);
  EXPECT_EQ(out[2].vh, 15);
  // This bit hides the whole far kart. The list is cleared first because kartfx_far_sprites
  // appends to what is already there.
  rec[855] = 0x08;
  out.clear();
  kartfx_far_sprites(t, t.kartfx, rec, 0, out);
  EXPECT_TRUE(out.empty());
}

// Multipliers are fixed point with 4096 as one. The body takes its three channels from offsets
// 1044, 1048 and 1052, and the other two sprites take theirs from the halfwords between. An index
// past the tint table reads as 128 a channel, which the multiplier of one passes on unchanged.
TEST(KartfxFar, TintsScaleTheTablesAndClampAt255) {
  const auto t = fx_tables();
  auto rec = fx_kart_record({0, 0, 0}, 0, 0);
  put_le16(rec, 1044, 8192);   // 100 x 2
  put_le16(rec, 1048, 16384);  // 110 x 4 -> 255
  put_le16(rec, 1052, 2048);   // 120 / 2
  rec[1202] = 41;              // past the table: 128 each
  put_le16(rec, 1046, 4096);
  put_le16(rec, 1050, 4096);
  put_le16(rec, 1054, 4096);
  std::vector<Billboard> out;
  kartfx_far_sprites(t, t.kartfx, rec, 0, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].rgb, (std::array<std::uint8_t, 3>{200, 255, 60}));
  EXPECT_EQ(out[1].rgb, (std::array<std::uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(out[2].rgb, (std::array<std::uint8_t, 3>{128, 128, 128}));
}

}  // namespace
}  // namespace gw::game
