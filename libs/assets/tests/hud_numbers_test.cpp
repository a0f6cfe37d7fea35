/*
 * Checks the number side of the HUD: tick counts and signed values turned into text, clocks and
 * lap totals read from raw kart records, and the sprites of the place badge and the cross panel.
 * The record tests write little-endian fields into zeroed buffers and look at what the readers
 * return, including wrapping sums and records that are too short. The sprite tests build their
 * expectation with hud_text, so they cover position, font, palette and order and take the glyph
 * layout as given.
 */
#include "assets/hud_numbers.hpp"

#include <gtest/gtest.h>

#include "assets/hud_items.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::assets {
namespace hud_numbers_test {
namespace {

using testkit::Bytes;

// One parsed copy serves the badge and panel tests, which only read it.
const HudTables& tables() {
  static const HudTables t = *hud_tables_from_exe(testkit::standard_exe_file());
  return t;
}

TEST(HudRaceTimeText, SixPartForm) {
  // There are 300 ticks to a second and 18000 to a minute. 19626 leaves 1626 after the minute, 126
  // after 5 seconds, then 126 / 30 = 4 tenths and 6 / 3 = 2 hundredths. Every part of a negative
  // time is divided by itself and keeps its own sign, hence the minus signs inside the text.
  const struct {
    std::int32_t ticks;
    bool plus;
    const char* want;
  } cases[] = {
      {0, false, "0:00.00"},       {17999, false, "0:59.99"},      {18000, false, "1:00.00"},
      {180000, false, "10:00.00"}, {19626, false, "1:05.42"},      {19626, true, "+1:05.42"},
      {0, true, "+0:00.00"},       {-19626, false, "-1:0-5.-4-2"},  // truncating toward zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(hud_race_time_text(c.ticks, c.plus), c.want);
  }
}

TEST(HudRaceClockText, MinutesSecondsTenths) {
  EXPECT_EQ(hud_race_clock_text(19626), "1:05.4");
  // Tenths are cut off, not rounded, so the clock does not show the next minute early.
  EXPECT_EQ(hud_race_clock_text(17999), "0:59.9");
  // Below zero the clock stays at zero, unlike the six-part form above, which prints the negative
  // parts.
  EXPECT_EQ(hud_race_clock_text(-300), "0:00.0");
  EXPECT_EQ(hud_race_clock_text(180000), "10:00.0");
}

TEST(HudSignedText, Digits) {
  EXPECT_EQ(hud_signed_text(0), "0");
  EXPECT_EQ(hud_signed_text(-5), "-5");
  EXPECT_EQ(hud_signed_text(32767), "32767");
  // The low end of the 16-bit range has no positive counterpart in 16 bits, so negating it in that
  // width would not work.
  EXPECT_EQ(hud_signed_text(-32768), "-32768");
}

Bytes record() { return Bytes(HUD_KART_RECORD_SIZE, 0); }

// Ten is subtracted first, with wrapping, and the sign is tested afterwards. 0xFFFFFFFF is -1 and
// becomes -11, so 0; 0x80000009 wraps to 0x7FFFFFFF, which is positive and stays.
TEST(KartRaceClock, WordMinusTenNeverNegative) {
  const struct {
    std::uint32_t word;
    std::int32_t want;
  } cases[] = {{5, 0}, {0xFFFFFFFF, 0}, {310, 300}, {10, 0}, {11, 1}, {0x80000009, 0x7FFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Bytes k = record();
    testkit::put_le32(k, 856, c.word);
    EXPECT_EQ(kart_race_clock(k), c.want);
  }
}

TEST(KartLapSummary, CopiesFieldsAndSumsLaps) {
  Bytes k = record();
  Bytes leader = record();
  testkit::put_le32(k, 900, 1234);
  testkit::put_le32(k, 908, 0x10);
  testkit::put_le16(k, 1170, static_cast<std::uint16_t>(-3));
  testkit::put_le16(k, 1172, 7);
  k[1214] = 2;
  // Lap times are 32-bit words from offset 860 on. Four are written but three are asked for, so a
  // sum that ignores the count would give 10000 instead of 6000.
  for (std::uint32_t i = 0; i < 4; ++i) {
    testkit::put_le32(k, 860 + 4 * i, 1000 * (i + 1));
    testkit::put_le32(leader, 860 + 4 * i, 900 + i);
  }
  const LapSummary three = kart_lap_summary(k, leader, 3);
  LapSummary want;
  want.best_lap = 1234;
  want.blink_word = 0x10;
  want.total = 6000;
  // The leader's record contributes nothing but its lap sum; the other fields come from the kart's
  // own record.
  want.leader_total = 900 + 901 + 902;
  want.plus = -3;
  want.minus = 7;
  want.place = 2;
  EXPECT_EQ(three, want);
  const LapSummary none = kart_lap_summary(k, leader, 0);
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.leader_total, 0);
  // The sum wraps.
  testkit::put_le32(k, 860, 0x7FFFFFFF);
  testkit::put_le32(k, 864, 2);
  // 0x7FFFFFFF + 2 passes the signed maximum. The sum has to be made in unsigned arithmetic,
  // because signed overflow is undefined in C++.
  EXPECT_EQ(kart_lap_summary(k, leader, 2).total, static_cast<std::int32_t>(0x80000001u));
}

TEST(KartLapSummaryDeathTest, RecordsTooShortStop) {
  const Bytes k = record();
  const Bytes short_record(100, 0);
  EXPECT_DEATH(kart_lap_summary(short_record, k, 1),
               "kart record of 100 bytes, the HUD needs 1284");
  EXPECT_DEATH(kart_race_clock(short_record), "kart record of 100 bytes, the HUD needs 1284");
  // 106 laps end at 860 + 4 * 106 = 1284, exactly the record size. Lap 107 would need four bytes
  // more.
  EXPECT_DEATH(kart_lap_summary(k, k, 107), "lap summary over 107 laps runs past the kart record");
}

// Keeps the order of both lists, which matters because the comparisons are element by element.
std::vector<HudSprite> cat(std::vector<HudSprite> a, const std::vector<HudSprite>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Places outside 1 to 6 are clamped: 0 shows as 1 and 9 as 6. The suffix index is the clamped
// place less one.
TEST(HudPlaceBadge, DigitAndSuffixClamped) {
  const HudTables& t = tables();
  const struct {
    std::uint8_t place;
    const char* digit;
    std::size_t suffix;
  } cases[] = {{0, "1", 0}, {1, "1", 0}, {3, "3", 2}, {6, "6", 5}, {9, "6", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const std::int32_t dx = testkit::HUD_SUFFIX_DX[c.suffix];
    const std::string suffix(testkit::HUD_PLACE_SUFFIXES[c.suffix]);
    // The sprite with x -1 is a sentinel: the badge must append to the list and neither clear nor
    // reorder it.
    std::vector<HudSprite> got = {HudSprite{.x = -1}};  // appended behind what is there
    hud_place_badge(c.place, 200, 100, t, got);
    EXPECT_EQ(got, cat(cat({HudSprite{.x = -1}}, hud_text(t, c.digit, 200, 76, 0, 1, 7, 0x60)),
                       hud_text(t, suffix, 200 + dx, 71, 0, 2, 4, 0x60)));
    // The digit is font 1's glyph in palette entry 7.
    ASSERT_GE(got.size(), 2u);
    // Glyphs are looked up by character code: '1' is 49, so its entry is 49 + 96 = 145.
    EXPECT_EQ(got[1].u, t.glyphs[static_cast<std::uint8_t>(c.digit[0]) + 96].u);
    EXPECT_EQ(got[1].palette, t.palette_table[7]);
    EXPECT_EQ(got[1].h, 24);
    EXPECT_EQ(got.back().palette, t.palette_table[4]);
    EXPECT_EQ(got.back().h, 12);

    std::vector<HudPrim> prims;
    // The item variant puts the digit at the y it is given, while hud_place_badge puts it 24
    // higher. In both, the suffix starts 5 above the digit. Here x is fixed at 48.
    hud_item_place_badge(t, c.place, 60, 0x20, prims);
    std::vector<HudPrim> want;
    hud_push_sprites(want, cat(hud_text(t, c.digit, 48, 60, 0, 1, 7, 0x20),
                               hud_text(t, suffix, 48 + dx, 55, 0, 2, 4, 0x20)));
    EXPECT_EQ(hud_prims_difference(prims, want), "");
  }
}

TEST(HudCrossPanel, CellsAroundTheValue) {
  const HudTables& t = tables();
  const auto cell = [](std::int32_t x, std::int32_t y, std::uint8_t u, std::uint8_t v,
                       std::uint8_t level) {
    return HudSprite{x, y, 32, 24, 32, 24, 0, u, v, 5, level, level, level, 3, 0, 0};
  };
  // The selected cell gets 128 plus an eighth of the third field, which is signed: 128 - 12 = 116
  // and 128 + 127 / 8 = 143. The others stay at 64. Selection 4 is one past the last cell.
  const struct {
    CrossInput cross;
    std::array<std::uint8_t, 4> levels;
  } cases[] = {
      {{0xFFFB, 2, -100}, {64, 64, 116, 64}},  // -100 / 8 = -12
      {{7, 0, 127}, {143, 64, 64, 64}},
      {{7, 4, 127}, {64, 64, 64, 64}},  // no cell is highlighted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cross.selected));
    // Cells come in the order left, top, right, bottom, which is also the numbering of the
    // selection. With y 100 their tops are at 88, 67, 88 and 109.
    const std::vector<HudSprite> cells = {
        cell(208, 88, 0, 0, c.levels[0]), cell(240, 67, 32, 0, c.levels[1]),
        cell(272, 88, 0, 24, c.levels[2]), cell(240, 109, 32, 24, c.levels[3])};
    // The value is a 16-bit word read as signed, so 0xFFFB prints as -5.
    const std::string value = c.cross.value == 0xFFFB ? "-5" : "7";
    EXPECT_EQ(hud_cross_panel(t, c.cross, 100),
              cat(cells, hud_text(t, value, 256, 100, 0, 0, 4, 0x60)));
  }
}

}  // namespace
}  // namespace hud_numbers_test
}  // namespace gw::assets
