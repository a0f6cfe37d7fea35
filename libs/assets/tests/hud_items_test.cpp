/*
 * Checks two stages of the item HUD: cutting its tables out of an executable image, and turning
 * those tables, a counter and a kart record into quads and map markers. Expected table contents
 * come from the testkit generators, so the parser is compared with the data the image was built
 * from. The drawing tests share one parsed set of tables and compare whole quads or single corners
 * with hand-worked numbers. A missing result is part of the contract throughout: cut or unreadable
 * files give no tables, and icons without a picture or sprites off the screen give no quad.
 */
#include "assets/hud_items.hpp"

#include <gtest/gtest.h>

#include "assets/hud.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::assets {
namespace {

using testkit::Bytes;

// Parsed once on first use and shared by the drawing tests as a const reference. A test that needs
// other contents works on a copy, as the spinning icon test does with its shortened frame list.
const HudItemTables& standard_tables() {
  static const HudItemTables t = *hud_item_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// An unlisted slot gives "?" instead of failing here, so the mistake shows up in the caller's
// comparison.
std::string slot_text(std::uint32_t slot) {
  for (const auto& [s, text] : testkit::HUD_SLOT_TEXTS)
    if (s == slot) return std::string(text);
  return "?";
}

TEST(HudItemTables, ReadFromTheStandardExecutable) {
  const auto t = hud_item_tables_from_exe(testkit::standard_exe_file());
  ASSERT_TRUE(t);
  // The sizes are asserted, not just expected, because the lines after them index into the
  // vectors. 5120 entries are a full turn of 4096 plus a quarter of 1024, which lets a cosine be
  // read as the sine 1024 entries further on: the cosine of angle 4095 is entry 5119.
  ASSERT_EQ(t->sine.size(), 5120u);
  for (std::uint32_t i : {0u, 1u, 1024u, 3000u, 5119u})
    EXPECT_EQ(t->sine[i], testkit::sine_entry(i));
  ASSERT_EQ(t->spin_frames.size(), 16u);
  // Only frames 0 to 13 are compared with the generator; the last two are covered by the size
  // check alone.
  for (std::uint32_t i = 0; i < 14; ++i) {
    const auto f = testkit::hud_spin_frame(i);
    EXPECT_EQ(t->spin_frames[i], (SpinFrame{f[0], f[1], f[2]}));
  }
  ASSERT_EQ(t->racer_rows.size(), 960u);
  for (std::uint32_t c : {0u, 6u, 25u, 46u}) {
    // Rows are 20 bytes apart, so offsets 20 and 21 reach into the next racer's row. For racer 46
    // and offset 21 the byte is 46 * 20 + 21 = 941, still inside the table.
    for (std::uint32_t off = 15; off <= 21; ++off)
      EXPECT_EQ(hud_racer_row_byte(*t, c, off), testkit::hud_racer_row(c, off));
  }
  // 47 * 20 + 19 = 959 is the last byte of the table. One offset further the read must answer 0
  // and not touch memory behind the vector.
  EXPECT_EQ(hud_racer_row_byte(*t, 47, 19), testkit::hud_racer_row(47, 19));
  EXPECT_EQ(hud_racer_row_byte(*t, 47, 20), 0);  // past the 960 bytes
  EXPECT_EQ(hud_racer_row_byte(*t, 47, 21), 0);
  ASSERT_EQ(t->item_names.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(t->item_names[i], testkit::HUD_ITEM_NAMES[i]);
  EXPECT_EQ(t->msg_ab448, t->item_names[9]);
  EXPECT_EQ(t->text_b0690, testkit::HUD_TEXT_B0690);
  EXPECT_EQ(t->text_b0694, testkit::HUD_TEXT_B0694);
  EXPECT_EQ(t->msg_b0224, slot_text(0x800B0224));
  EXPECT_EQ(t->msg_b0228, slot_text(0x800B0228));
  EXPECT_EQ(t->msg_b05b0, slot_text(0x800B05B0));
  EXPECT_EQ(t->msg_b05b4, slot_text(0x800B05B4));
  ASSERT_EQ(t->course_flags.size(), 37u);
  // In the standard fixture the race course alone carries a flag.
  for (std::uint8_t c = 0; c < 37; ++c)
    EXPECT_EQ(t->course_flags[c], c == testkit::RACE_COURSE_ID ? 2 : 0);
  ASSERT_EQ(t->minimaps.size(), 740u);
  // Each course has 20 bytes, 37 * 20 = 740. The first two courses and the last one together catch
  // a wrong start or a wrong stride.
  for (std::uint32_t c : {0u, 1u, 36u}) {
    const auto m = testkit::hud_minimap(c);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), t->minimaps.begin() + 20 * c));
  }
  EXPECT_EQ(t->icon_records, testkit::HUD_ICON_RECORDS);
  ASSERT_EQ(t->course_sprites.size(), 222u);
  // Records are 6 bytes long, so course 36 starts at 36 * 6 = 216 and ends exactly at 222.
  const auto s36 = testkit::hud_course_sprite_record(36);
  EXPECT_TRUE(std::equal(s36.begin(), s36.end(), t->course_sprites.begin() + 216));
  ASSERT_EQ(t->result_texts.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(t->result_texts[i], slot_text(HUD_ITEM_RESULT_SLOTS[i]));
  // The generator returns one run of sixteen values, the eight x first and then the eight z.
  const auto ring = testkit::hud_ring();
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(t->ring_x[i], ring[i]);
    EXPECT_EQ(t->ring_z[i], ring[8 + i]);
  }
  EXPECT_EQ(t->glows, testkit::HUD_GLOWS);
}

TEST(HudItemTables, AbsentWhenTheFileIsCutShort) {
  // All texts sit at one low address, so a cut behind it removes table bytes but leaves the texts
  // readable. The uncut image has to parse first, or the failures below would prove nothing.
  const Bytes full = testkit::exe_with_hud_texts_at(0x800B0100, "A");
  ASSERT_TRUE(hud_item_tables_from_exe(full));
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"inside the sine table", 637119},
      {"inside the racer rows", 642519},
      {"every text readable, the glows one byte short", 659399},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hud_item_tables_from_exe(std::span(full).first(c.size)), std::nullopt);
  }
  // One byte more than the last failing case is enough, which makes 659400 the smallest size that
  // parses.
  EXPECT_TRUE(hud_item_tables_from_exe(std::span(full).first(659400)));
}

TEST(HudItemTables, AbsentWhenAnyTextCannotBeRead) {
  const Bytes full = testkit::exe_with_hud_texts_at(0x800B0100, "A");
  // One unreadable text is enough to lose all the tables; there is no partial result. 0x8000FFFF
  // is the last address below the load address 0x80010000.
  for (const std::uint32_t slot : {0x800AB424u, 0x800AB448u, 0x800B05B4u, 0x800B0584u}) {
    SCOPED_TRACE(slot);
    // A fresh copy each round keeps a single slot broken at a time.
    Bytes exe = full;
    testkit::put_le32(exe, hud_file_offset(slot), 0x8000FFFF);
    EXPECT_EQ(hud_item_tables_from_exe(exe), std::nullopt);
  }
  Bytes exe = full;
  // Overwriting to the end of the file leaves no NUL behind the text. The length stays the same,
  // so the failure comes from the missing end of the text and not from a short file.
  std::fill(exe.begin() + static_cast<std::ptrdiff_t>(hud_file_offset(HUD_ITEM_TEXT_B0694_ADDR)),
            exe.end(), std::uint8_t{'Z'});
  EXPECT_EQ(hud_item_tables_from_exe(exe), std::nullopt);
}

// Zero-filled at full size, so a field that a test does not set reads as 0.
Bytes kart_record() { return Bytes(HUD_KART_RECORD_SIZE, 0); }

TEST(MapMarker, CopiesTheKartRecordFields) {
  Bytes k = kart_record();
  testkit::put_le32(k, 0, static_cast<std::uint32_t>(-123456));
  testkit::put_le32(k, 8, 654321);
  testkit::put_le16(k, 14, 0xABCD);
  testkit::put_le16(k, 1088, static_cast<std::uint16_t>(-7));
  // Progress is segment * 128 + byte 1192, here -1 * 128 + 200 = 72. The segment must be read as
  // signed and the byte as unsigned: a signed 200 would be -56 and give -184.
  testkit::put_le16(k, 1168, 0xFFFF);  // segment -1
  k[1192] = 200;
  k[1174] = 0x60;
  k[1202] = 12;
  EXPECT_EQ(map_marker(k), (MapMarker{-123456, 654321, 72, 0xABCD, -7, 0x60, 12}));
  testkit::put_le16(k, 1168, 3);
  k[1192] = 5;
  EXPECT_EQ(map_marker(k).progress, 3 * 128 + 5);
}

// One byte short is already fatal, although the highest field set in the test above is at offset
// 1202. The size is checked against the whole record.
TEST(MapMarkerDeathTest, ShortRecordStops) {
  const Bytes k(1283, 0);
  EXPECT_DEATH(map_marker(k), "kart record of 1283 bytes, the HUD needs 1284");
}

// Builds an upright quad with corners in the order top left, top right, bottom left, bottom right.
// uv0 and uv3 are opposite texture corners and the other two are mixed from them. An opaque quad
// is expected with abr 3, a semi-transparent one with abr 0.
Quad quad_at(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, HudUv uv0, HudUv uv3,
             std::uint16_t palette, std::uint8_t page, bool semi) {
  Quad q;
  q.corners = {{{l, t}, {r, t}, {l, b}, {r, b}}};
  q.uvs = {{uv0, {uv3.u, uv0.v}, {uv0.u, uv3.v}, uv3}};
  q.palette = palette;
  q.tpage = page;
  q.r = q.g = q.b = 128;
  q.abr = semi ? 0 : 3;
  q.semi = semi;
  return q;
}

TEST(HudSlotIcon, IconsByKind) {
  const HudItemTables& t = standard_tables();
  // Icon 0 at counter 0: not turned; s = 80 * 42 / 80 = 42, stretched to 67 across.
  EXPECT_EQ(hud_slot_icon(t, 0, 100, 0, 80, false),
            quad_at(48 - 67, 58, 48 + 67, 142, {64, 86}, {105, 127}, 5, 21, true));
  // Counter 64 leads back to the corners of counter 0, and the set flag makes the icon opaque.
  EXPECT_EQ(hud_slot_icon(t, 64, 100, 0, 80, true),
            quad_at(48 - 67, 58, 48 + 67, 142, {64, 86}, {105, 127}, 5, 21, false));
  // Icon 1: 96 * 20 / 96 = 20 wide (32 stretched), 56 high.
  EXPECT_EQ(hud_slot_icon(t, 0, 100, 1, 96, true),
            quad_at(16, 44, 80, 156, {192, 192}, {211, 247}, 15, 21, false));
  // Numbers without a picture give no quad even at a valid size, so a caller has to test the
  // result.
  EXPECT_EQ(hud_slot_icon(t, 0, 100, 5, 96, true), std::nullopt);
  EXPECT_EQ(hud_slot_icon(t, 0, 100, 255, 96, true), std::nullopt);

  // Icon 3 is opaque even with the flag clear; at counter 0 its angle is 0.
  const auto three = hud_slot_icon(t, 16, 100, 3, 128, false);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, quad_at(48 - 64, 38, 48 + 64, 162, {64, 130}, {103, 191}, 9, 20, false));
  EXPECT_EQ(three->abr, 3);
  // Icon 3 rounds a negative size toward zero: -1 * 40 / 128 = 0.
  const auto tiny = hud_slot_icon(t, 0, 100, 3, -1, false);
  // A quad shrunk to a single point is still returned; it is not treated as off the screen.
  // Rounding down would have given -1 instead of 0.
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->corners[0], (HudPoint{48, 100}));
  EXPECT_EQ(tiny->corners[3], (HudPoint{48, 100}));
}

TEST(HudSlotIcon, SpinningIconTakesItsFrame) {
  const HudItemTables& t = standard_tables();
  // Counter 10: a = 640, frame (640 + 146) / 293 = 2; angle sine[640] / 128.
  const auto q = hud_slot_icon(t, 10, 120, 2, 40, true);
  ASSERT_TRUE(q);
  // Adding 146, half of 293, rounds to the nearest frame: 786 / 293 = 2.
  const auto f = testkit::hud_spin_frame(2);
  EXPECT_EQ(q->uvs[0], (HudUv{static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1])}));
  // The frame supplies the texture width, while the height is a fixed 31.
  EXPECT_EQ(q->uvs[3],
            (HudUv{static_cast<std::uint8_t>(f[0] + f[2]), static_cast<std::uint8_t>(f[1] + 31)}));
  EXPECT_EQ(q->tpage, 20);
  EXPECT_EQ(q->palette, 7);
  // Counter 0: angle sine[0] / 128 = 0, frame 0, not turned: 20 x 20 around (48, 120).
  EXPECT_EQ(hud_slot_icon(t, 0, 120, 2, 40, true)->corners[0], (HudPoint{48 - 32, 100}));
  // A frame past the list reads as 0, 0, 0.
  HudItemTables few = t;
  // Two frames remain, so frame 2 is the first one missing. Only the fixed height of 31 survives
  // in the texture corners.
  few.spin_frames.resize(2);
  EXPECT_EQ(hud_slot_icon(few, 10, 120, 2, 40, true)->uvs[0], (HudUv{0, 0}));
  EXPECT_EQ(hud_slot_icon(few, 10, 120, 2, 40, true)->uvs[3], (HudUv{0, 31}));
}

TEST(HudCourseSprite, PulsesOverThirtyThreeCounts) {
  const HudItemTables& t = standard_tables();
  const auto r = testkit::hud_course_sprite_record(4);  // 28 x 17 from (128, 128)
  // At 16 the factor is a quarter: 28 / 4 = 7 and 17 / 4 = 4, and 7 * 512 / 320 = 11 after the
  // stretch, so x runs from 189 to 211 and y from 96 to 104. The negative counters need a
  // remainder that is never negative; the one of C++ would give -17.
  const struct {
    std::int32_t counter;
    std::int32_t half_w;  // before the stretch
    std::int32_t half_h;
  } cases[] = {
      {0, 0, 0},
      {33, 0, 0},
      {-33, 0, 0},
      {16, 16384 * r[2] / 65536, 16384 * r[3] / 65536},
      {-17, 16384 * r[2] / 65536, 16384 * r[3] / 65536},  // -17 mod 33 = 16
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    const auto q = hud_course_sprite(t, c.counter, 4, 200, 100);
    // Size 0 at the start of the pulse still yields a quad, with all its corners at (200, 100).
    ASSERT_TRUE(q);
    const std::int32_t dx = c.half_w * 512 / 320;
    EXPECT_EQ(q->corners[0], (HudPoint{200 - dx, 100 - c.half_h}));
    EXPECT_EQ(q->corners[3], (HudPoint{200 + dx, 100 + c.half_h}));
    EXPECT_EQ(q->uvs[0], (HudUv{r[0], r[1]}));
    // The far texture corner is the last texel itself: 128 + 28 - 1 = 155 and 128 + 17 - 1 = 144.
    EXPECT_EQ(q->uvs[3], (HudUv{static_cast<std::uint8_t>(r[0] + r[2] - 1),
                                static_cast<std::uint8_t>(r[1] + r[3] - 1)}));
    EXPECT_EQ(q->tpage, r[4]);
    EXPECT_EQ(q->palette, r[5]);
    EXPECT_FALSE(q->semi);
  }
  // x 600 lies beyond the 512 wide screen, so nothing is drawn.
  EXPECT_EQ(hud_course_sprite(t, 0, 4, 600, 100), std::nullopt);
}

TEST(HudCourseSprite, CoursePastTheRecordsTakesTheDefaults) {
  // Records exist for courses 0 to 36, so 37 is the first that must fall back and not read past
  // the 222 bytes.
  const auto q = hud_course_sprite(standard_tables(), 16, 37, 100, 100);
  ASSERT_TRUE(q);
  // Factor 1: 16384 / 65536 = 0; texels 1 - 1 = 0 from (1, 1); page 1, palette 1.
  EXPECT_EQ(*q, quad_at(100, 100, 100, 100, {1, 1}, {1, 1}, 1, 1, false));
}

}  // namespace
}  // namespace gw::assets
