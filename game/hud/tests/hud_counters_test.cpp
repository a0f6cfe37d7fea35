// The stunt HUD's counters column and time panel, compared as primitive and sprite lists built
// from the text layout and the quad builder at the places each piece is shown.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "hud/hud.hpp"
#include "hud/tests/hud_fixture.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace hud_counters_test {
namespace {

using hud_fixture::cat;
using hud_fixture::items;
using hud_fixture::tables;

using assets::HudPrim;
using assets::HudSprite;
using Prims = std::vector<HudPrim>;
using Sprites = std::vector<HudSprite>;

// Expected text comes from the real layout function over the kit's tables, so these tests check
// which string goes where in which font and palette, not how glyphs are placed.
Sprites text(std::string_view s, std::int32_t x, std::int32_t y, std::uint8_t align,
             std::uint8_t font, std::uint8_t palette) {
  return assets::hud_text(tables(), s, x, y, align, font, palette, 0x60);
}

// The counts share x 48, alignment 0 and font 1; the row's y and the palette differ. The sprites
// go into a primitive list because a row mixes text with quads.
Prims text_prims(std::string_view s, std::int32_t y, std::uint8_t palette) {
  Prims out;
  assets::hud_push_sprites(out, text(s, 48, y, 0, 1, palette));
  return out;
}

// An absent quad becomes an empty list, so a piece that hud_prim does not build drops out of the
// expected list. A test that needs the quad has to check the length itself.
Prims just(const std::optional<assets::Quad>& q) { return q ? Prims{*q} : Prims{}; }

// The first row's frame, an opaque quad behind the first count.
Prims first_frame() {
  // Written out by hand, so it checks the frame independently of hud_prim. Its centre is ((26 +
  // 70) / 2, (180 + 208) / 2) = (48, 194), the point an icon takes in the bottom row.
  return {assets::Quad{.corners = {{{26, 180}, {70, 180}, {26, 208}, {70, 208}}},
                       .uvs = {{{192, 128}, {247, 128}, {192, 183}, {247, 183}}},
                       .palette = 11,
                       .tpage = 21,
                       .r = 128,
                       .g = 128,
                       .b = 128,
                       .abr = 3}};
}

// Icon record 1 of the kit: 16 x 16 from (16, 64), page 20, palette 4, divisor 2 (d = 8).
Prims second_icon(std::int32_t y, std::uint32_t angle) {
  // Half size 112 is 16 x 56 / 8. The texture extents are passed as size minus one, hence 15 for
  // 16 texels.
  return just(
      assets::hud_prim(items(), 48, y, 112, 112, 0, angle, 16, 64, 15, 15, 0x808080, 20, 4, 0x60));
}

// Course sprite record 5 of the kit: 24 x 18 from (160, 128), page 21, palette 5.
Prims third_icon(std::int32_t y, std::int16_t half_w, std::int16_t half_h) {
  return just(assets::hud_prim(items(), 48, y, half_w, half_h, 0, 0, 160, 128, 23, 17, 0x808080, 21,
                               5, 0x60));
}

// Three different counts, one of them negative, make a swapped row show up in the text. A set flag
// hides a row: 8 the first, 16 the second, 4 the third.
StuntPanel counters(std::uint16_t flags) {
  return {.extra_on = 0,
          .count_a = 12,
          .count_b = -3,
          .count_c = 7,
          .counter_flags = flags,
          .icon_b_angle = 0x200,
          .icon_c = 5,
          .icon_b = 5};
}

ItemHudInput counter_at(std::uint32_t frame_counter) {
  ItemHudInput in;
  in.frame_counter = frame_counter;
  return in;
}

// The lowest visible row has its text at y 210 and its icon at 194; each further visible row lies
// 45 higher, at 165 and 149, then 120 and 104. A hidden row leaves no gap.
TEST(HudCounters, RowsStackUpwardsFromTheBottom) {
  // At counter 16 the third row's sprite is at its largest: sine 16384, a third of the record.
  const struct {
    const char* name;
    std::uint16_t flags;
    // Unsigned, so the negative case is written as a cast and relies on the column reading the
    // value as signed: -17 + 33 = 16.
    std::uint32_t frame_counter;
    Prims want;
  } cases[] = {
      {"all three rows", 0, 16,
       cat({text_prims("12", 210, 7), first_frame(), text_prims("-3", 165, 6),
            second_icon(149, 0x200), text_prims("7", 120, 5), third_icon(104, 8, 6)})},
      {"flags 8 | 16: only the third row, at the bottom", 8 | 16, 16,
       cat({text_prims("7", 210, 5), third_icon(194, 8, 6)})},
      {"flag 4: rows one and two only", 4, 16,
       cat({text_prims("12", 210, 7), first_frame(), text_prims("-3", 165, 6),
            second_icon(149, 0x200)})},
      {"flag 8: the second row takes the bottom", 8, 16,
       cat({text_prims("-3", 210, 6), second_icon(194, 0x200), text_prims("7", 165, 5),
            third_icon(149, 8, 6)})},
      {"counter 0: the third sprite has size 0", 8 | 16, 0,
       cat({text_prims("7", 210, 5), third_icon(194, 0, 0)})},
      {"counter 33 wraps to 0", 8 | 16, 33, cat({text_prims("7", 210, 5), third_icon(194, 0, 0)})},
      {"a negative counter is raised by 33: -17 reads 16", 8 | 16, static_cast<std::uint32_t>(-17),
       cat({text_prims("7", 210, 5), third_icon(194, 8, 6)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        assets::hud_prims_difference(
            counters_column(tables(), items(), counter_at(c.frame_counter), counters(c.flags)),
            c.want),
        "");
  }
}

TEST(HudCounters, RecordsPastTheTablesReadTheirDefaults) {
  // Course 40 lies past the 37 sprite records: u, v, page and palette 1, width and height 0.
  StuntPanel panel = counters(8 | 16);
  panel.icon_c = 40;
  // A default width and height of 0 give half sizes 0 and extents 0 - 1 = -1.
  const Prims want = cat(
      {text_prims("7", 210, 5),
       just(assets::hud_prim(items(), 48, 194, 0, 0, 0, 0, 1, 1, -1, -1, 0x808080, 1, 1, 0x60))});
  EXPECT_EQ(
      assets::hud_prims_difference(counters_column(tables(), items(), counter_at(16), panel), want),
      "");
  // Without this check, a hud_prim that returned nothing would shorten the expected list, and the
  // comparison could pass with the sprite missing from both sides.
  EXPECT_EQ(want.size(), text_prims("7", 210, 5).size() + 1) << "the default sprite is on screen";
}

TEST(HudCounters, AnIconRecordWithoutDivisorIsDrawnAtFullScale) {
  // d = 1 when the divisor byte is 0: record 0's 16 x 16 gets half size 16 x 56 = 896.
  assets::HudItemTables t = items();
  t.icon_records[6] = 0;
  // Flags 8 | 4 leave the second row alone, which moves it to the bottom: text at 210, icon at
  // 194.
  StuntPanel panel = counters(8 | 4);
  panel.icon_b = 0;
  const Prims got = counters_column(tables(), t, counter_at(0), panel);
  const Prims want =
      cat({text_prims("-3", 210, 6), just(assets::hud_prim(t, 48, 194, 896, 896, 0, 0x200, 0, 64,
                                                           15, 15, 0x808080, 20, 3, 0x60))});
  EXPECT_EQ(assets::hud_prims_difference(got, want), "");
}

// Time and record time are equal, which with no flags set gives palette 7; the cases below change
// one field each to reach palette 4.
GateScore gate_time(std::int32_t time, std::uint8_t place) {
  return {.time = time, .record_time = time, .split_base = 18000, .place = place, .badge_place = 3};
}

Sprites badge(std::int32_t x, std::int32_t y) {
  Sprites out;
  assets::hud_place_badge(3, x, y, tables(), out);
  return out;
}

// The label and the split are placed half of this width plus 8 away from the panel's centre.
std::int32_t width(std::string_view s) {
  return assets::hud_text_alt(tables(), s, 0, 0, 0, 0, 4, 0x60).width;
}

TEST(HudTimePanel, TimeLabelSplitAndBadgeOrFooter) {
  const std::int32_t w = width("1:05.07");
  // 300 units make a second and 3 a hundredth: 18000 is one minute, 1500 five seconds and 21 seven
  // hundredths, so 19521 reads 1:05.07. Less the split base of 18000, 1521 is left, which reads
  // +0:05.07.
  const std::int32_t time = 18000 + 300 * 5 + 3 * 7;
  // Takes the score by value, changes that copy and returns it, so a single field can be altered
  // inside the table's initialiser.
  const auto with = [](GateScore s, auto change) {
    change(s);
    return s;
  };
  const struct {
    const char* name;
    GateScore score;
    std::int32_t y;
    bool compact;
    Sprites want;
  } cases[] = {
      {"place 2, compact: the split behind the base and the badge", gate_time(time, 2), 60, true,
       cat({text("1:05.07", 256, 60, 0, 0, 7),
            text(tables().msg_b0264, 256 - w / 2 - 8, 60, 8, 2, 5),
            text("+0:05.07", 256 + w / 2 + 8, 60, 2, 2, 7), badge(256, 60)})},
      {"place 1: no split; not compact: the footer", gate_time(time, 1), 120, false,
       cat({text("1:05.07", 256, 120, 0, 0, 7),
            text(tables().msg_b0264, 256 - w / 2 - 8, 120, 8, 2, 5),
            text(tables().msg_b0580, 256, 30, 0, 1, 5)})},
      {"a time off the record is palette 4",
       with(gate_time(time, 1), [](GateScore& s) { s.record_time = 1; }), 120, false,
       cat({text("1:05.07", 256, 120, 0, 0, 4),
            text(tables().msg_b0264, 256 - w / 2 - 8, 120, 8, 2, 5),
            text(tables().msg_b0580, 256, 30, 0, 1, 5)})},
      {"HUD flags make it palette 4", with(gate_time(time, 1), [](GateScore& s) { s.flags = 1; }),
       120, false,
       cat({text("1:05.07", 256, 120, 0, 0, 4),
            text(tables().msg_b0264, 256 - w / 2 - 8, 120, 8, 2, 5),
            text(tables().msg_b0580, 256, 30, 0, 1, 5)})},
      {"time flag bit 4 makes it palette 4",
       with(gate_time(time, 1), [](GateScore& s) { s.time_flags = 0x10; }), 120, false,
       cat({text("1:05.07", 256, 120, 0, 0, 4),
            text(tables().msg_b0264, 256 - w / 2 - 8, 120, 8, 2, 5),
            text(tables().msg_b0580, 256, 30, 0, 1, 5)})},
      {"no time, compact: the no-time text at the row and the badge", gate_time(180000, 2), 180,
       true, cat({text(tables().msg_b0258, 256, 180, 0, 0, 7), badge(256, 180)})},
      {"no time, full: the no-time text at the top in font 1", gate_time(180000, 2), 120, false,
       text(tables().msg_b0258, 256, 30, 0, 1, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(time_panel(tables(), c.score, 256, c.y, c.compact), c.want);
  }
}

}  // namespace
}  // namespace hud_counters_test
}  // namespace gw::game
