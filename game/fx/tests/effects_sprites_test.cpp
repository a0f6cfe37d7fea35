// The game's sprite choices: particles, memory sprites, per-view additions and kart effects.
#include "fx/effects_sprites.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fx/tests/fx_fixture.hpp"
#include "sim/session.hpp"
#include "testkit/fx_ram.hpp"

namespace gw::game {
namespace effects_sprites_test {
namespace {

using fxtest::fx_tables;
using fxtest::ram_of;
using testkit::Bytes;
using testkit::put_le16;
using testkit::put_le32;
using Rgb = std::array<std::uint8_t, 3>;

// Starts from the fixture's tables and fills only sprite record 3, so a test has to name sprite 3
// in its particle slot to reach it. Texture slot 20 is the number that later shows up in the
// palette expectations, and an empty word list is a valid argument that stands for a record with
// no frames.
FxTables tables_with_sprite(std::vector<std::uint16_t> uvs) {
  FxTables t = fx_tables();
  SpriteRec rec;
  rec.slot = 20;
  rec.width = 15;
  rec.height = 14;
  rec.uvs = std::move(uvs);
  t.sprite_recs[3] = rec;
  return t;
}

// Each texture word packs u in the low byte and v in the high byte, so 0x4020 gives u 0x20 and v
// 0x40. Frame 5 lies past the two words and falls back to word 0 instead of reading beyond the
// list.
TEST(ParticleSprite, FramePastTheWordsUsesTheFirst) {
  const FxTables t = tables_with_sprite({0x4020, 0x80C0});
  const auto slot = testkit::fx_particle_slot({1, 2, 3}, 40, 50, 0x30, 77, 3, 5, {9, 8, 7});
  const auto b = effects_particle_sprite(t, slot);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->u, 0x20);
  EXPECT_EQ(b->v, 0x40);
  EXPECT_EQ(b->pos, (I32x3{1, 2, 3}));
  EXPECT_EQ(b->hw, 40);
  EXPECT_EQ(b->hh, 50);
  EXPECT_EQ(b->angle, 77);
  EXPECT_EQ(b->uw, 15);
  EXPECT_EQ(b->vh, 14);
  EXPECT_EQ(b->rgb, (Rgb{9, 8, 7}));
  EXPECT_TRUE(b->flat);
  EXPECT_TRUE(b->semi);
  EXPECT_EQ(b->abr, 1);
  // Blend mode 1 goes into bits 5-6 of the page word, giving 0x0125. The palette adds the texture
  // slot and then the cell, counted four to a row: u 0x20 is column 0 and v 0x40 is row 1, so the
  // result is 0x7800 + 20 + 4 = 0x7818.
  EXPECT_EQ(b->tpage, 0x20 | 0x0105);
  EXPECT_EQ(b->clut, 0x7800 + 20 + 0 + 4 * 1);  // the first word's 64 x 64 cell
  // Frame 1 takes the second word; opaque flags give mode 3.
  const auto second =
      effects_particle_sprite(t, testkit::fx_particle_slot({}, 1, 1, 0x60, 0, 3, 1, {}));
  EXPECT_EQ(second->u, 0xC0);
  EXPECT_FALSE(second->semi);
  EXPECT_FALSE(second->flat);
}

// Each condition alone must yield no billboard. The cases build on one another: from the third on,
// the table does hold a usable record, so what stops the sprite is first the sprite number 0, then
// the state of the texture slot.
TEST(ParticleSprite, NothingToDraw) {
  const auto slot = testkit::fx_particle_slot({}, 1, 1, 0, 0, 3, 0, {});
  EXPECT_FALSE(effects_particle_sprite(tables_with_sprite({}), slot));  // a record without words
  EXPECT_FALSE(effects_particle_sprite(fx_tables(), slot));             // no record
  FxTables t = tables_with_sprite({0x1010});
  EXPECT_FALSE(effects_particle_sprite(t, testkit::fx_particle_slot({}, 1, 1, 0, 0, 0, 0, {})));
  t.tex_slots[20].state = 2;
  EXPECT_FALSE(effects_particle_sprite(t, slot));
  // Pointing the record at slot 32 leaves the state check on slot 20 out of play, so this covers
  // the slot number itself.
  t.sprite_recs[3]->slot = 32;
  EXPECT_FALSE(effects_particle_sprite(t, slot));
}

constexpr CameraPose CAM{};

// The default for `reduced` is false, which forces the full range. Only an explicit `std::nullopt`
// leaves that choice to the bytes in memory.
std::vector<Billboard> ram_sprites(const Bytes& bytes, std::optional<bool> reduced = false,
                                   const CameraPose& cam = CAM, std::int32_t counter = 0) {
  FxScene scene;
  effects_ram_sprites(fx_tables(), ram_of(bytes), cam, counter, reduced, scene);
  return scene.sprites;
}

// Emitter x and z are scaled by 32 while y is passed through, so {10, -200, 20} becomes {320,
// -200, 640}. Texel extents are stored as size less one, which is why the all-zero kind gives -1
// and a width of 20 gives 19.
TEST(RamSprites, EmittersScaleByKindAndKeepYAsStored) {
  Bytes ram = testkit::fx_ram();
  testkit::put_ram_u8(ram, testkit::FX_EMITTER_COUNT_ADDR, 2);
  testkit::put_ram_u16(ram, testkit::FX_EMITTER_ANGLES_ADDR + 2, 100);
  testkit::put_fx_emitter(ram, 0, {10, -200, 20}, 30, 8);
  testkit::put_fx_emitter(ram, 1, {1, 2, 3}, 30, 1);
  FxTables t = fx_tables();
  t.emitter_kinds[1] = {16, 32, 20, 10, 21, 6, 3, 0};
  FxScene scene;
  effects_ram_sprites(t, ram_of(ram), {.roll = 5000}, 0, false, scene);
  ASSERT_EQ(scene.sprites.size(), 2u);
  const Billboard& zero = scene.sprites[0];  // kind 8: every entry field 0
  EXPECT_EQ(zero.pos, (I32x3{320, -200, 640}));
  EXPECT_EQ(zero.hw, 0);
  EXPECT_EQ(zero.hh, 0);
  EXPECT_EQ(zero.uw, -1);
  EXPECT_EQ(zero.vh, -1);
  EXPECT_EQ(zero.tpage, 0x0165);
  EXPECT_EQ(zero.clut, 0x7800);
  // The camera's roll wraps to a 4096-step turn: 5000 becomes 904. The second emitter adds the 100
  // written to the second angle halfword and gets 1004.
  EXPECT_EQ(zero.angle, 5000 & 0xFFF);
  const Billboard& one = scene.sprites[1];  // second pass, its own angle offset
  EXPECT_EQ(one.pos, (I32x3{32, 2, 96}));
  EXPECT_EQ(one.hw, 20 * 30 / 3);
  EXPECT_EQ(one.hh, 10 * 30 / 3);
  EXPECT_EQ(one.uw, 19);
  EXPECT_EQ(one.u, 16);
  EXPECT_EQ(one.v, 32);
  EXPECT_EQ(one.clut, 0x7800 + 21 + 6);
  EXPECT_EQ(one.angle, (5000 + 100) & 0xFFF);
  EXPECT_EQ(one.abr, 3);
  EXPECT_FALSE(one.semi);
}

// At most 64 items are drawn whichever place the count comes from. A usable pointer takes
// precedence over the direct count, as the drop from 64 sprites to 3 shows.
TEST(RamSprites, ItemCountIsCappedAndCanBeRedirected) {
  Bytes ram = testkit::fx_ram();
  for (std::uint32_t i = 0; i < 100; ++i) testkit::put_fx_item(ram, i, {5, 6, 7}, 12);
  testkit::put_ram_u8(ram, testkit::FX_ITEM_COUNT_ADDR, 100);
  const auto capped = ram_sprites(ram);
  ASSERT_EQ(capped.size(), 64u);
  EXPECT_EQ(capped[0].pos, (I32x3{160, 6, 224}));
  EXPECT_EQ(capped[0].hw, 24);
  EXPECT_EQ(capped[0].uw, 55);
  EXPECT_EQ(capped[0].u, 192);
  EXPECT_EQ(capped[0].clut, 0x7800 + 21 + 11);
  testkit::put_ram_u32(ram, testkit::FX_ITEM_COUNT_POINTER_ADDR, 0x80100000);
  testkit::put_ram_u8(ram, 0x80100000, 3);
  EXPECT_EQ(ram_sprites(ram).size(), 3u);
  testkit::put_ram_u8(ram, 0x80100000, 200);
  EXPECT_EQ(ram_sprites(ram).size(), 64u);
  // Main RAM is 2 MB from 0x80000000, so this address is the first one past it. The pointer is
  // then ignored and the direct count of 100 applies again, capped to 64; setting that count to 0
  // below confirms which one is read.
  testkit::put_ram_u32(ram, testkit::FX_ITEM_COUNT_POINTER_ADDR, 0x80200000);  // not RAM
  EXPECT_EQ(ram_sprites(ram).size(), 64u);
  testkit::put_ram_u8(ram, testkit::FX_ITEM_COUNT_ADDR, 0);
  EXPECT_TRUE(ram_sprites(ram).empty());
}

// The three items sit around the limits: 15000 is inside the full range but outside the reduced
// one, -20000 is exactly on the full limit and still drawn, and 20001 is just beyond it.
TEST(RamSprites, RangeShrinksWithTheReducedFlagOrWhatMemorySays) {
  Bytes ram = testkit::fx_ram();
  testkit::put_fx_item(ram, 0, {15000, 0, 0}, 12);
  testkit::put_fx_item(ram, 1, {0, 0, -20000}, 12);
  testkit::put_fx_item(ram, 2, {0, 0, 20001}, 12);
  testkit::put_ram_u8(ram, testkit::FX_ITEM_COUNT_ADDR, 3);
  EXPECT_EQ(ram_sprites(ram, false).size(), 2u);
  EXPECT_EQ(ram_sprites(ram, true).size(), 0u);
  // With no explicit choice the race mode in memory decides: the fixture's value keeps the full
  // range, and mode 3 reduces it.
  EXPECT_EQ(ram_sprites(ram, std::nullopt).size(), 2u);
  testkit::put_ram_u8(ram, testkit::FX_RACE_MODE_ADDR, 3);
  EXPECT_EQ(ram_sprites(ram, std::nullopt).size(), 0u);
  // The camera is in world units x 32.
  EXPECT_EQ(ram_sprites(ram, true, {.pos = {15000 * 32, 0, 0}}).size(), 1u);
}

// The order in which flags are tested matters. 0x401 gets a 41-texel extent, not the 23 that 0x400
// alone gets in the next test, so bit 0 wins over 0x400. 0x200 selects nothing and lands on the
// same row as no flags.
TEST(RamSprites, ProjectileRowsByFirstMatchingFlag) {
  struct Case {
    std::uint16_t flags;
    std::int32_t hw, hh, uw, vh;
    std::uint8_t anchor;
  };
  for (const Case c : {Case{0x41, 144, 192, 39, 61, 4}, Case{0x401, 192, 192, 41, 41, 0},
                       Case{0x00, 100, 280, 19, 55, 0}, Case{0x200, 100, 280, 19, 55, 0}}) {
    Bytes ram = testkit::fx_ram();
    // Projectile positions are already in units x 32, so 9000000 is 281250 world units away, far
    // beyond the 20000 limit that items obey.
    testkit::put_fx_item_slot(ram, 2, {.pos = {9000000, 8, 9}, .flags = c.flags, .angle = 333});
    const auto s = ram_sprites(ram);
    ASSERT_EQ(s.size(), 1u) << c.flags;
    EXPECT_EQ(s[0].hw, c.hw) << c.flags;
    EXPECT_EQ(s[0].hh, c.hh) << c.flags;
    EXPECT_EQ(s[0].uw, c.uw) << c.flags;
    EXPECT_EQ(s[0].vh, c.vh) << c.flags;
    EXPECT_EQ(s[0].anchor, c.anchor) << c.flags;
    EXPECT_EQ(s[0].pos, (I32x3{9000000, 8, 9}));  // no range test, as stored
  }
}

// Adding 146, half of the 293-unit step, rounds the relative angle to the nearest of about 14
// directions: 1024 / 293 is 3.49, which rounds to 3.
TEST(RamSprites, ChirpingProjectileFacesItsDirection) {
  Bytes ram = testkit::fx_ram();
  // Facing +x (atan2(1, 0) = 1024) seen from yaw 0: frame (1024 + 146) / 293 = 3.
  testkit::put_fx_item_slot(ram, 0, {.flags = 0x400, .facing = {100, 0}});
  const auto s = ram_sprites(ram);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].u, 48);
  EXPECT_EQ(s[0].uw, 23);
  EXPECT_EQ(s[0].vh, 31);
  EXPECT_EQ(s[0].clut, 0x7800 + 20 + 7);
  // The sway: counter 0, slot 0 reads sine[0] = 0.
  EXPECT_EQ(s[0].angle, 0);
}

// The context has a session but is given no kart frame, so what comes back is the session's own
// additions. It holds pointers to the local tables and the caller's session, which need to live
// only for this call.
std::vector<Billboard> view_sprites(const FxSessionView& session, const CameraPose& cam = CAM,
                                    std::int32_t counter = 0) {
  const FxTables t = fx_tables();
  FxViewContext ctx{.tables = &t, .counter = counter, .reduced = false, .session = &session};
  FxScene scene;
  effects_view_sprites(ctx, cam, ram_of(testkit::fx_ram()), scene);
  return scene.sprites;
}

// The window covers points 1 and 2. Point 1 at x = 30000 is out of range, yet it uses up one of
// the two counts, so point 3 is never reached. Point 2 then gives both sprites, a red and a green
// one at the same place.
TEST(ViewSprites, PickupPointsOutsideTheBoxStillUseTheCount) {
  const std::vector<sim::Point3> points{{0, 0, 0}, {30000, 0, 0}, {10, 20, 30}, {0, 0, 0}};
  FxSessionView s{.pickup_display = 1,
                  .first_kart_flags = 0x40,
                  .pickup_points = points,
                  .pickup_first = 1,
                  .pickup_count = 2};
  const auto sprites = view_sprites(s, {.roll = 100}, 3);
  ASSERT_EQ(sprites.size(), 2u);
  EXPECT_EQ(sprites[0].pos, (I32x3{320, 640, 960}));
  EXPECT_EQ(sprites[0].rgb, (Rgb{128, 0, 0}));
  EXPECT_EQ(sprites[1].rgb, (Rgb{0, 128, 0}));
  // The spin is 32 angle units per counter step: counter 3 takes 96 off the roll of 100 and leaves
  // 4. The second sprite of the pair sits 512 units, an eighth of a turn, further on.
  EXPECT_EQ(sprites[0].angle, (100 - 96) & 0xFFF);
  EXPECT_EQ(sprites[1].angle, (100 - 96 + 512) & 0xFFF);
  EXPECT_EQ(sprites[0].tpage, (0x0105 & ~0x60) | 0x20);
  EXPECT_EQ(sprites[0].abr, 1);
  EXPECT_TRUE(sprites[0].semi);
  s.first_kart_flags = 0;
  EXPECT_TRUE(view_sprites(s).empty());
}

// Points 0 and 2 of the first list and the single point of the second make three markers, each a
// blue and a yellow sprite, hence six. The x values 32, 96 and 160 are points 1, 3 and 5 times 32.
TEST(ViewSprites, MarkersTakeEveryOtherPointOfTheFirstList) {
  const std::vector<sim::Point3> first{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  const std::vector<sim::Point3> second{{5, 0, 0}};
  FxSessionView s{.markers = first, .markers2 = second};
  const auto sprites = view_sprites(s);
  ASSERT_EQ(sprites.size(), 6u);
  EXPECT_EQ(sprites[0].pos[0], 32);
  EXPECT_EQ(sprites[2].pos[0], 96);
  EXPECT_EQ(sprites[4].pos[0], 160);
  EXPECT_EQ(sprites[0].rgb, (Rgb{0, 0, 128}));
  EXPECT_EQ(sprites[1].rgb, (Rgb{128, 128, 0}));
  // A first list whose length is not a multiple of 4 is not drawn.
  const std::vector<sim::Point3> odd{{1, 0, 0}, {2, 0, 0}};
  s.markers = odd;
  EXPECT_EQ(view_sprites(s).size(), 2u);
}

// Mode 10 needs flag 0x40 before the chicken appears, while mode 20 shows it without the flag.
TEST(ViewSprites, ChickenInItsGameModes) {
  FxSessionView s{.game_mode = 10, .chicken_pos = {64, 96, 128}, .chicken_heading = 0};
  EXPECT_TRUE(view_sprites(s).empty());
  s.mode_flags = 0x40;
  auto sprites = view_sprites(s);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].pos, (I32x3{64, 96, 128}));
  EXPECT_EQ(sprites[0].u, 0);  // frame (0 + 146) / 293 = 0
  EXPECT_EQ(sprites[0].uw, 20);
  s.game_mode = 20;
  s.mode_flags = 0;
  EXPECT_EQ(view_sprites(s).size(), 1u);
  // The chicken's position is stored in units x 32, so the range limit has to be scaled to match:
  // 20001 * 32 is one world unit too far.
  s.chicken_pos = {20001 * 32, 0, 0};
  EXPECT_TRUE(view_sprites(s).empty());
}

// ---- kart effects -------------------------------------------------------------------------

std::vector<Billboard> kart_sprites(const Bytes& rec, const CameraPose& cam = CAM,
                                    std::int32_t counter = 0) {
  // The null session means no face table is at hand, and only the sprites are returned; the decal
  // test calls the function directly because it needs both.
  FxScene scene;
  effects_kart_sprites(fx_tables(), rec, cam, counter, false, nullptr, scene);
  return scene.sprites;
}

// The record's words have non-zero high halves so that a 16-bit read and a 32-bit read give
// different sizes. State 20 uses both: its width is 65600 * 27 / 8 = 221400 from the full word,
// its height 64 * 56 / 8 = 448 from the low half. State 15 takes its height from the full word at
// 780: 131088 * 5 / 4 = 163860.
TEST(KartSprites, EffectStateRows) {
  struct Case {
    std::uint8_t state;
    std::int32_t hw, hh, uw, vh;
    std::uint8_t u, v, anchor, abr;
    std::int16_t bias;
    std::uint16_t clut;
  };
  const Case cases[] = {
      {4, 384, 384, 23, 23, 160, 16, 4, 3, -32, 0x7800 + 21 + 11},
      {15, 16, 163860, 31, 39, 128, 128, 4, 3, -32, 0x7800 + 20 + 10},
      {16, 300, 300, 31, 31, 0, 64, 0, 1, -96, 0x7800 + 21 + 4},
      {19, 256, 256, 31, 39, 160, 128, 4, 3, -32, 0x7800 + 20 + 10},
      {20, 221400, 448, 26, 55, 192, 64, 4, 3, -32, 0x7800 + 15 + 7},
      {23, 512, 704, 31, 43, 32, 192, 4, 3, -32, 0x7800 + 21 + 11},
  };
  for (const Case& c : cases) {
    Bytes rec = testkit::fx_kart_record({0, 0, 0}, c.state, 100);
    put_le32(rec, 768, 0x00010040);  // V = 65600, G = 64
    put_le32(rec, 772, 300);
    put_le32(rec, 780, 0x00020010);
    const auto s = kart_sprites(rec);
    ASSERT_EQ(s.size(), 1u) << int(c.state);
    EXPECT_EQ(s[0].hw, c.hw) << int(c.state);
    EXPECT_EQ(s[0].hh, c.hh) << int(c.state);
    EXPECT_EQ(s[0].uw, c.uw) << int(c.state);
    EXPECT_EQ(s[0].vh, c.vh) << int(c.state);
    EXPECT_EQ(s[0].u, c.u) << int(c.state);
    EXPECT_EQ(s[0].v, c.v) << int(c.state);
    EXPECT_EQ(s[0].anchor, c.anchor) << int(c.state);
    EXPECT_EQ(s[0].abr, c.abr) << int(c.state);
    EXPECT_EQ(s[0].semi, c.abr == 1) << int(c.state);
    EXPECT_EQ(s[0].bias, c.bias) << int(c.state);
    EXPECT_EQ(s[0].clut, c.clut) << int(c.state);
  }
  EXPECT_TRUE(kart_sprites(testkit::fx_kart_record({0, 0, 0}, 5, 100)).empty());
}

// State 5 has no sprite of its own, as the previous test ends by checking, so the two sprites here
// are the glows alone. They turn in opposite directions: counter 1 gives 64 for one and 4095 - 64
// = 4031 for the other.
TEST(KartSprites, GlowsShrinkWithTheKart) {
  Bytes rec = testkit::fx_kart_record({0, 0, 0}, 5, 0);
  rec[1238] = 1;
  put_le16(rec, 1090, 2048);
  const auto s = kart_sprites(rec, CAM, 1);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].hw, 192);
  EXPECT_EQ(s[1].hw, 120);
  EXPECT_EQ(s[0].angle, 64);
  EXPECT_EQ(s[1].angle, 4095 - 64);
  EXPECT_EQ(s[1].bias, -1);
  EXPECT_EQ(s[0].rgb, (Rgb{0, 32, 255}));
}

// The bit follows the kart index, not the place in the list: index 4 is third in the list and sets
// bit 4, and index 9 sets bit 1, its low three bits. Kart 0 stands at the camera and sets none.
TEST(ViewSprites, MaskBitPerKartIndex) {
  const FxTables t = fx_tables();
  MoversFrame frame;
  frame.karts.push_back({0, testkit::fx_kart_record({0, 0, 0}, 5, 0)});
  frame.karts.push_back({9, testkit::fx_kart_record({272 << 10, 0, 0}, 5, 0)});
  frame.karts.push_back({4, testkit::fx_kart_record({0, 0, 400 << 10}, 5, 0)});
  FxViewContext ctx{.tables = &t, .frame = &frame, .reduced = false, .faithful = true};
  FxScene scene;
  const auto ram = ram_of(testkit::fx_ram());
  EXPECT_EQ(effects_view_sprites(ctx, CAM, ram, scene), (1u << 1) | (1u << 4));
  EXPECT_EQ(scene.sprites.size(), 6u);  // two far karts of three sprites
  // Without `faithful` the same far karts add no sprites, and the mask stays 0 along with them.
  ctx.faithful = false;
  FxScene near_only;
  EXPECT_EQ(effects_view_sprites(ctx, CAM, ram, near_only), 0);
  EXPECT_TRUE(near_only.sprites.empty());
}

// Faces are 16 bytes apart, so base + 0x20 is face 2 and base + 0x30 is one past the three-entry
// table. An address below the base wraps to a huge offset in the unsigned subtraction and fails
// the same bounds test. The -2896 components are 4096 / sqrt(2), a unit normal tilted by 45
// degrees, and `attr2` has to be read back as signed.
TEST(KartSprites, DecalUsesTheSessionFaceTable) {
  std::vector<assets::TerFace> faces(3);
  faces[2].attr0 = 0;
  faces[2].attr1 = -2896;
  faces[2].attr2 = static_cast<std::uint16_t>(std::int16_t{-2896});
  const FxSessionView session{.faces = faces, .face_base = 0x80100000};
  EXPECT_EQ(fx_face_normal(session, 0x80100020), (GroundNormal{0, -2896, -2896}));
  EXPECT_FALSE(fx_face_normal(session, 0x80100030));
  EXPECT_FALSE(fx_face_normal(session, 0x800FFFF0));  // wraps far past the table
  EXPECT_FALSE(fx_face_normal(session, 0));
  Bytes rec = testkit::fx_kart_record({0, 0, 0}, 4, 100);
  // The kart record keeps its ground face at byte 736 as a console address, which is resolved
  // through the session's face base.
  put_le32(rec, 736, 0x80100020);
  FxScene scene;
  const FxTables t = fx_tables();
  effects_kart_sprites(t, rec, CAM, 0, false, &session, scene);
  ASSERT_EQ(scene.decals.size(), 1u);
  EXPECT_EQ(scene.decals[0],
            kartfx_decal_rec(t, {0, 0, 0}, GroundNormal{0, -2896, -2896}, 4, 0, 128, 0));
}

}  // namespace
}  // namespace effects_sprites_test
}  // namespace gw::game

namespace gw::game {
namespace effects_sprites_test {
namespace {

// A heading of -1 must come out as 0xFFFF, the same 16 bits read as unsigned. Face 1 is found 16
// bytes after the world model's base address, and a session with no pickup display set up leaves
// the pickup points absent.
TEST(FxSessionView, ReadsTheSessionsKartFlagsChickenAndFaces) {
  auto session = std::make_unique<sim::SimSession>();
  session->karts.resize(1);
  session->player().bytes[1036] = 0x40;
  session->race.chicken_actor.x = 11;
  session->race.chicken_actor.y = 22;
  session->race.chicken_actor.z = 33;
  session->race.chicken_actor.heading = -1;
  session->world.terrain.faces.resize(2);
  session->world.terrain.faces[1].attr1 = -4096;
  const FxSessionView v = fx_session_view(*session);
  EXPECT_EQ(v.first_kart_flags, 0x40);
  EXPECT_EQ(v.chicken_pos, (I32x3{11, 22, 33}));
  EXPECT_EQ(v.chicken_heading, 0xFFFF);
  EXPECT_EQ(fx_face_normal(v, sim::WORLD_MODEL_BASE + 16), (GroundNormal{0, -4096, 0}));
  EXPECT_FALSE(v.pickup_points);
}

}  // namespace
}  // namespace effects_sprites_test
}  // namespace gw::game
