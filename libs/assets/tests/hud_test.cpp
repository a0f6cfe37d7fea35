/*
 * Checks how fonts, palette entries, names and messages are read out of an executable image, and
 * the helpers beneath that work: text lookup by address or through a pointer slot, and the table
 * of anchor pairs. A good image is compared entry by entry with the testkit data it was built
 * from. Damaged copies, cut short or with one pointer redirected, must yield no tables at all.
 * File offsets and load addresses differ by 0x8000F800, a 2048 byte header in front of 0x80010000,
 * which is what ties the sizes in the tests to addresses.
 */
#include "assets/hud.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/exe.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::assets {
namespace {

using testkit::Bytes;

// Every text of the file at one address inside the text image, none in the pool.
constexpr std::uint32_t LOW_TEXT = 0x800B0100;

// With the texts this low, cutting the end of the file or redirecting one slot leaves the
// remaining texts readable.
Bytes low_text_exe() { return testkit::exe_with_hud_texts_at(LOW_TEXT, "A"); }

// A slot missing from the list is reported as a failure at once, but the test goes on, so the
// other fields are still compared.
std::string text_of_slot(std::uint32_t slot) {
  for (const auto& [s, text] : testkit::HUD_SLOT_TEXTS)
    if (s == slot) return std::string(text);
  ADD_FAILURE() << "no text for slot " << slot;
  return "";
}

TEST(HudTables, ReadFromTheStandardExecutable) {
  const auto t = hud_tables_from_exe(testkit::standard_exe_file());
  ASSERT_TRUE(t);
  ASSERT_EQ(t->glyphs.size(), 192u);
  for (std::uint32_t i = 0; i < 192; ++i) {
    SCOPED_TRACE(i);
    const auto g = testkit::hud_glyph_bytes(i);
    // The presence byte comes last in the file and first in HudGlyph, and it is reduced to 0 or 1
    // on the way.
    EXPECT_EQ(t->glyphs[i], (HudGlyph{static_cast<std::uint8_t>(g[3] != 0), g[0], g[1], g[2]}));
  }
  EXPECT_EQ(t->glyphs[60].present, 0);
  EXPECT_EQ(t->glyphs[2].present, 1);  // stored as 3: any non-zero byte
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(t->palette_table[i], testkit::HUD_PALETTE_ROWS[i]);
  EXPECT_EQ(t->suffix_dx, testkit::HUD_SUFFIX_DX);
  ASSERT_EQ(t->place_suffixes.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(t->place_suffixes[i], testkit::HUD_PLACE_SUFFIXES[i]);
  ASSERT_EQ(t->names.size(), 25u);
  EXPECT_EQ(t->names[0], "RACER 0");
  EXPECT_EQ(t->names[23], "RACER 23");
  // A code-page-850 letter is not UTF-8: it becomes U+FFFD.
  EXPECT_EQ(t->names[testkit::HUD_ACCENTED_NAME], "T\xEF\xBF\xBDST");

  // Each pair joins a field with the slot it is read through. The digits in the field's name
  // repeat the end of the slot address, so a swapped pair is easy to spot.
  const std::pair<const std::string*, std::uint32_t> singles[] = {
      {&t->msg_b0200, 0x800B0200}, {&t->msg_b057c, 0x800B057C}, {&t->msg_b0340, 0x800B0340},
      {&t->msg_b0450, 0x800B0450}, {&t->msg_b0454, 0x800B0454}, {&t->msg_b0354, 0x800B0354},
      {&t->msg_b0210, 0x800B0210}, {&t->msg_b0214, 0x800B0214}, {&t->msg_b0218, 0x800B0218},
      {&t->msg_b0228, 0x800B0228}, {&t->msg_b0284, 0x800B0284}, {&t->msg_b0234, 0x800B0234},
      {&t->msg_b031c, 0x800B031C}, {&t->msg_b0238, 0x800B0238}, {&t->msg_b0588, 0x800B0588},
      {&t->msg_b0580, 0x800B0580}, {&t->msg_b0258, 0x800B0258}, {&t->msg_b0264, 0x800B0264},
      {&t->msg_b034c, 0x800B034C}, {&t->msg_b021c, 0x800B021C}, {&t->msg_b05bc, 0x800B05BC},
      {&t->msg_b05b8, 0x800B05B8}, {&t->msg_b03a4, 0x800B03A4}, {&t->msg_b0248, 0x800B0248},
      {&t->msg_b0254, 0x800B0254}, {&t->msg_b0364, 0x800B0364}, {&t->msg_b0464, 0x800B0464},
  };
  // The trace prints the slot, since a failed text comparison alone would not say which field it
  // was.
  for (const auto& [field, slot] : singles) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(*field, text_of_slot(slot));
  }
  ASSERT_EQ(t->keyed_msgs.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(t->keyed_msgs[i].key, HUD_KEYED_SLOTS[i].key);
    EXPECT_EQ(t->keyed_msgs[i].text, text_of_slot(HUD_KEYED_SLOTS[i].slot));
  }
  // A literal key pins the constant table itself; the loop above only compares the result with
  // that same table.
  EXPECT_EQ(t->keyed_msgs[3].key, 13);
  // These two are stored at their own addresses and read directly, not through a pointer slot.
  EXPECT_EQ(t->text_b06e0, testkit::HUD_TEXT_B06E0);
  EXPECT_EQ(t->text_b06e4, testkit::HUD_TEXT_B06E4);
}

// The palette table has 16 entries but only 12 of its own. The remaining four run on into the
// bytes that follow, which are the four bytes of glyph 0.
TEST(HudTables, PaletteEntriesTwelveToFifteenAreTheFirstGlyph) {
  const auto t = hud_tables_from_exe(testkit::standard_exe_file());
  ASSERT_TRUE(t);
  const auto g = testkit::hud_glyph_bytes(0);
  EXPECT_EQ(t->palette_table[12], g[0]);  // glyph 0's u as it lies in the file
  EXPECT_EQ(t->palette_table[12], t->glyphs[0].u);
  EXPECT_EQ(t->palette_table[13], g[1]);
  EXPECT_EQ(t->palette_table[14], g[2]);
  // This is the raw fourth byte of the glyph, not the presence flag reduced to 0 or 1.
  EXPECT_EQ(t->palette_table[15], g[3]);
}

TEST(HudTables, AbsentWhenTheFileIsCutShort) {
  const Bytes full = low_text_exe();
  ASSERT_TRUE(hud_tables_from_exe(full));
  // Offset 659172 is address 0x800B06E4 less 0x8000F800, the second stored text. At 659114 both
  // stored texts are gone although the slots can still be followed.
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"inside the glyph table", 640791},
      {"before suffix_dx ends", 650000},
      {"every slot's text readable, the stored texts past the end", 659114},
      {"the second stored text cut before its NUL", 659172 + 3},
      {"only a header", 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hud_tables_from_exe(std::span(full).first(c.size)), std::nullopt);
  }
  // The file may end right behind the NUL of the second stored text. That is the smallest size
  // that works, so nothing beyond it is needed.
  EXPECT_TRUE(
      hud_tables_from_exe(std::span(full).first(659172 + testkit::HUD_TEXT_B06E4.size() + 1)));
}

TEST(HudTables, AbsentWhenAnyTextCannotBeRead) {
  const Bytes full = low_text_exe();
  // The text image ends at 0x800B1000; these bytes run to it without a NUL.
  constexpr std::uint32_t UNTERMINATED = 0x800B0FF0;
  // The targets cover three ways for a pointer to fail: below the load address, past the end of
  // the image, and at bytes that run to the end without a NUL. The first slot is the last of the
  // 25 names, whose slots are 8 bytes apart.
  const struct {
    const char* name;
    std::uint32_t slot;
    std::uint32_t target;
  } cases[] = {
      {"a name slot below the load address", 0x800AB128 + 8 * 24, 0x8000FFFF},
      {"a suffix slot past the end", 0x800AB3F4, 0x800C0000},
      {"a message slot, unterminated", 0x800B0454, UNTERMINATED},
      {"a keyed slot, unterminated", 0x800B0334, UNTERMINATED},
      {"the last single text", 0x800B0464, 0x8000FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes exe = full;
    testkit::put_le32(exe, hud_file_offset(c.slot), c.target);
    // The last 16 bytes are filled in every case but matter only to the unterminated ones; the
    // other texts lie at 0x800B0100.
    std::fill(exe.end() - 16, exe.end(), std::uint8_t{'Z'});
    EXPECT_EQ(hud_tables_from_exe(exe), std::nullopt);
  }
}

TEST(ExeTextAt, ReadsUpToTheNulLossily) {
  testkit::ExeBuilder b;
  // The literal is split because a hex escape takes every hex digit that follows, so "\xFFC" would
  // be read as one character.
  b.put_cstring(0x80010010,
                "AB\xFF"
                "C");
  const Bytes exe = b.build();
  EXPECT_EQ(exe_text_at(exe, 0x80010010),
            "AB\xEF\xBF\xBD"
            "C");
  // The address of the NUL itself is an empty text, which is different from an unreadable one.
  EXPECT_EQ(exe_text_at(exe, 0x80010014), "");
  // The byte exists in the file, at offset 2047, but belongs to the header and is refused.
  EXPECT_EQ(exe_text_at(exe, 0x8000FFFF), std::nullopt);
  EXPECT_EQ(exe_text_at(exe, static_cast<std::uint32_t>(HUD_EXE_BASE + exe.size())), std::nullopt);
  EXPECT_EQ(exe_text_via(exe, 0x8000FFFE), std::nullopt);
  // Only three bytes remain here, one too few for a pointer.
  EXPECT_EQ(exe_text_via(exe, static_cast<std::uint32_t>(HUD_EXE_BASE + exe.size() - 3)),
            std::nullopt);
}

TEST(HudAnchorTable, KindsSetThePairs) {
  // Sixteen records of 28 bytes, each made of two halves of 14. A half holds little-endian 16-bit
  // values: the kind at 0, a at 2 and b at 8.
  std::array<std::uint8_t, 448> records{};
  const auto half = [&](std::size_t record, std::size_t h, std::uint16_t kind, std::uint16_t a,
                        std::uint16_t b) {
    const std::size_t at = record * 28 + h * 14;
    records[at] = static_cast<std::uint8_t>(kind);
    records[at + 1] = static_cast<std::uint8_t>(kind >> 8);
    records[at + 2] = static_cast<std::uint8_t>(a);
    records[at + 3] = static_cast<std::uint8_t>(a >> 8);
    records[at + 8] = static_cast<std::uint8_t>(b);
    records[at + 9] = static_cast<std::uint8_t>(b >> 8);
  };
  // Every half starts as kind 2, which ignores its values and gives 0 and 0x7FE8. Record 7 is left
  // that way and checked at the end.
  for (std::size_t r = 0; r < 16; ++r) {
    half(r, 0, 2, 1, 1);
    half(r, 1, 2, 1, 1);
  }
  half(0, 0, 2, 7, 8);
  // Kind 0 drops the first value and keeps the second, so 9 and 40 become 0 and 40.
  half(0, 1, 0, 9, 40);
  half(5, 0, 1, 0x1234, 0x5678);
  // This kind has a low byte of 0. Read as a single byte it would pass for kind 0 and lose the 3;
  // as a full 16-bit value it keeps both, as kind 1 does.
  half(5, 1, 0x8000, 3, 4);
  half(15, 1, 0, 0, 0);
  const auto table = hud_anchor_table(records);
  EXPECT_EQ(table[0], (HudAnchor{0, 0x7FE8, 0, 40}));
  EXPECT_EQ(table[5], (HudAnchor{0x1234, 0x5678, 3, 4}));
  EXPECT_EQ(table[15], (HudAnchor{0, 0x7FE8, 0, 0}));
  EXPECT_EQ(table[7], (HudAnchor{0, 0x7FE8, 0, 0x7FE8}));
}

}  // namespace
}  // namespace gw::assets
