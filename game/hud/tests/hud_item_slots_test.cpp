// The item slots and the item box, compared as primitive lists built from the icon and quad
// builders at the places each piece is drawn.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "hud/hud.hpp"
#include "hud/tests/hud_fixture.hpp"
#include "testkit/bytes.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/kart_record.hpp"

namespace gw::game {
namespace hud_item_slots_test {
namespace {

using hud_fixture::cat;
using hud_fixture::items;

using assets::HudPrim;
using assets::HudSprite;
using Prims = std::vector<HudPrim>;

// Starts from a zeroed record and lays the given bytes over it, so a case names only the bytes it
// depends on. The sizes 16 and 28 differ, which makes an exchange by the swap bit visible. Frame
// counter 5 is the number that glows() turns into its angle.
ItemHudInput input_with(const testkit::HudKartBytes& bytes) {
  ItemHudInput in;
  in.record.assign(testkit::KART_RECORD_SIZE, 0);
  testkit::put_hud_kart_bytes(in.record, bytes);
  in.slot_sizes = {16, 28};
  in.frame_counter = 5;
  return in;
}

// A builder that declines to draw gives an empty optional, which becomes an empty list here, so
// the piece drops out of the expected list as well.
Prims just(const std::optional<assets::Quad>& q) { return q ? Prims{*q} : Prims{}; }

// The builder takes half the size in each direction: 16 gives 8 and 28 gives 14. The cases vary
// the blend byte, 0x60 for an opaque box and 0 for a half-transparent one.
Prims slot_box(std::int32_t y, std::int32_t size, std::uint8_t blend) {
  return just(assets::hud_prim(items(), 48, y, static_cast<std::int16_t>(size / 2),
                               static_cast<std::int16_t>(size / 2), 0, 0, 192, 128, 55, 55,
                               0x808080, 21, 11, blend));
}

Prims icon(std::int32_t y, std::uint8_t id, std::int32_t size, bool opaque) {
  return just(assets::hud_slot_icon(items(), 5, y, id, size, opaque));
}

// The two slots sit 14 rows above and below the given y, so 45 gives 31 and 59. A slot whose icon
// and state bytes are 255 shows its opaque box alone. In state 100 both icons of the pair appear,
// the second listed before the primary. State 254 is -2 as a signed byte, which puts it with state
// 2 and not with 64 or 100.
TEST(HudItemSlots, IconsOverTheirBoxes) {
  const struct {
    const char* name;
    testkit::HudKartBytes bytes;
    std::int32_t y;
    Prims want;
  } cases[] = {
      {"both empty: two opaque boxes", {}, 45, cat({slot_box(31, 16, 0x60), slot_box(59, 28, 0x60)})},
      {"both empty lower down", {}, 194, cat({slot_box(180, 16, 0x60), slot_box(208, 28, 0x60)})},
      {"state 100: icons, no box",
       {.slot_icons = {{{1, 0}, {255, 255}}}, .slot_states = {100, 255}}, 45,
       cat({icon(31, 0, 16, false), icon(31, 1, 16, false), slot_box(59, 28, 0x60)})},
      {"state 2: the primary only, opaque, over a half-transparent box",
       {.slot_icons = {{{1, 0}, {255, 255}}}, .slot_states = {2, 255}}, 45,
       cat({icon(31, 1, 16, true), slot_box(31, 16, 0), slot_box(59, 28, 0x60)})},
      {"state 64 counts as a single icon and has no box",
       {.slot_icons = {{{255, 255}, {3, 0}}}, .slot_states = {255, 64}}, 45,
       cat({slot_box(31, 16, 0x60), icon(59, 3, 28, true)})},
      {"state 254 reads as a negative byte: a half-transparent box",
       {.slot_icons = {{{255, 255}, {2, 1}}}, .slot_states = {255, 254}}, 45,
       cat({slot_box(31, 16, 0x60), icon(59, 2, 28, true), slot_box(59, 28, 0)})},
      {"the swap bit exchanges the sizes", {.slot_swap = 1}, 45,
       cat({slot_box(31, 28, 0x60), slot_box(59, 16, 0x60)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // hud_prims_difference returns text that is empty when the lists agree, so a failure prints
    // what differs.
    EXPECT_EQ(assets::hud_prims_difference(item_slots(items(), input_with(c.bytes), c.y), c.want),
              "");
  }
}

// Both glows are centred 14 rows above y and scale with the slot size: 16 gives 128 and 96. The
// angle is 5 << 6 = 320, and the exclusive-or gives 4095 - 320 = 3775, so the second glow turns
// against the first as the frame counter grows.
Prims glows(std::int32_t x, std::int32_t y, std::int32_t size) {
  const std::uint32_t a = 5 << 6;
  return cat({just(assets::hud_prim(items(), x, y - 14, static_cast<std::int16_t>(size * 8),
                                    static_cast<std::int16_t>(size * 8), 0, a, 160, 192, 31, 31,
                                    0x2878C8, 21, 14, 0x20)),
              just(assets::hud_prim(items(), x, y - 14, static_cast<std::int16_t>(size * 6),
                                    static_cast<std::int16_t>(size * 6), 0, a ^ 0xFFF, 160, 192, 31,
                                    31, 0xC87828, 21, 14, 0x20))});
}

// Corners and texture coordinates share one order: top left, top right, bottom left, bottom right.
// Changing one list without the other would twist the picture on the plate.
Prims plate(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom) {
  return {assets::Quad{.corners = {{{left, top}, {right, top}, {left, bottom}, {right, bottom}}},
                       .uvs = {{{64, 128}, {127, 128}, {64, 172}, {127, 172}}},
                       .palette = 9, .tpage = 21, .r = 128, .g = 128, .b = 128, .abr = 3}};
}

// The slide is subtracted here but added to the glows' x: at 100 the sprites stand at 448 and 443
// while the glows move from 464 to 564.
Prims sliders(std::int32_t slide, std::int32_t y) {
  return {HudSprite{.x = 548 - slide, .y = y - 19, .w = 24, .h = 35, .uw = 24, .vh = 35,
                    .palette = 12, .u = 0, .v = 192, .tpage = 20, .r = 128, .g = 128, .b = 128,
                    .abr = 1, .semi = 1},
          HudSprite{.x = 543 - slide, .y = y - 19, .w = 34, .h = 37, .uw = 34, .vh = 37,
                    .palette = 12, .u = 24, .v = 192, .tpage = 20, .r = 128, .g = 128, .b = 128,
                    .abr = 3}};
}

// The plate's centre is y + 14, so row 48 gives 62 and the half height 13 gives 49 to 75. With the
// swap bit the plate takes size 16: 448 to 480 and 55 to 69. The level bar grows upward from a
// fixed bottom: 64 + 1 and 48 + 17 are both 65, and its texture rows both end at 34.
TEST(HudItemBox, GlowsPlateSlidersAndLevelBar) {
  // Size 28 behind: a = 18, b = 13; the plate spans 464 -/+ 28.
  const struct {
    const char* name;
    std::int16_t slide;
    std::int16_t level;
    std::uint8_t swap;
    std::int32_t y;
    Prims want;
  } cases[] = {
      {"slide 0, row 48: plate centred on 62", 0, 0, 0, 48,
       cat({glows(464, 48, 16), plate(436, 492, 49, 75), sliders(0, 48)})},
      {"row 192: plate centred on 206", 0, 0, 0, 192,
       cat({glows(464, 192, 16), plate(436, 492, 193, 219), sliders(0, 192)})},
      {"slide 100: glows off screen, sprites in", 100, 0, 0, 48,
       cat({glows(564, 48, 16), sliders(100, 48)})},
      {"swap: glows from entry 1, plate from entry 0", 0, 0, 1, 48,
       cat({glows(464, 48, 28), plate(448, 480, 55, 69), sliders(0, 48)})},
      {"level 12: no bar", 0, 12, 0, 48,
       cat({glows(464, 48, 16), plate(436, 492, 49, 75), sliders(0, 48)})},
      {"level 13: a bar one high", 0, 13, 0, 48,
       cat({glows(464, 48, 16), plate(436, 492, 49, 75), sliders(0, 48),
            {HudSprite{.x = 545, .y = 64, .w = 30, .h = 1, .uw = 30, .vh = 1, .palette = 3,
                       .u = 96, .v = 33, .tpage = 21, .r = 128, .g = 128, .b = 128, .abr = 3}}})},
      {"level 210: seventeen high", 0, 210, 0, 48,
       cat({glows(464, 48, 16), plate(436, 492, 49, 75), sliders(0, 48),
            {HudSprite{.x = 545, .y = 48, .w = 30, .h = 17, .uw = 30, .vh = 17, .palette = 3,
                       .u = 96, .v = 17, .tpage = 21, .r = 128, .g = 128, .b = 128, .abr = 3}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = input_with({.slot_swap = c.swap});
    // Slide and level are written after input_with has laid its bytes, each as two little-endian
    // bytes; the casts keep the bit pattern of a signed value.
    testkit::put_le16(in.record, 1150, static_cast<std::uint16_t>(c.slide));
    testkit::put_le16(in.record, 1162, static_cast<std::uint16_t>(c.level));
    EXPECT_EQ(assets::hud_prims_difference(item_box(items(), in, c.y), c.want), "");
  }
}

// Both entry points must check the record's length before reading from it. Cutting it to 1000
// bytes leaves it short of the 1284 they need, and each is expected to end the process with the
// same message.
TEST(HudItemSlotsDeathTest, AShortKartRecordStops) {
  auto in = input_with({});
  in.record.resize(1000);
  EXPECT_DEATH(item_slots(items(), in, 45), "kart record of 1000 bytes, the HUD needs 1284");
  EXPECT_DEATH(item_box(items(), in, 48), "kart record of 1000 bytes, the HUD needs 1284");
}

}  // namespace
}  // namespace hud_item_slots_test
}  // namespace gw::game
