// testkit/exe_hud.cpp: writes the HUD's tables into the synthetic executable.
#include "testkit/exe_hud.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "testkit/course_fixture.hpp"
#include "testkit/course_scenery.hpp"
#include "testkit/exe.hpp"
#include "testkit/game.hpp"

namespace gw::testkit {

namespace {

constexpr std::uint32_t GLYPHS = 0x800ABC18;
constexpr std::uint32_t PALETTE = 0x800ABC0C;
constexpr std::uint32_t PLACE_SUFFIXES = 0x800AB3F4;  // stride 8, between the standings texts
constexpr std::uint32_t NAMES = 0x800AB128;           // stride 8, between the character titles
constexpr std::uint32_t SUFFIX_DX = 0x800B06A4;
constexpr std::uint32_t SPIN_FRAMES = 0x800A8848;
// Raising this would write into the mover table's bytes and abort wherever the values differ.
constexpr std::uint32_t SPIN_FRAMES_WRITTEN = 14;  // 14 and 15 are the mover table's bytes
constexpr std::uint32_t RACER_ROWS = 0x800AC218;
constexpr std::uint32_t RACER_ROWS_SIZE = 960;
constexpr std::uint32_t ITEM_NAMES = 0x800AB424;
constexpr std::uint32_t RING = 0x80020F1C;
constexpr std::uint32_t MINIMAPS = 0x800AC6DC;
constexpr std::uint32_t ICONS = 0x800AC1B8;
constexpr std::uint32_t COURSE_SPRITES = 0x800AC9C0;
constexpr std::uint32_t GLOWS = 0x800B07B8;
constexpr std::uint32_t COURSES = 37;

// Stores v little-endian in two's complement: -2000 becomes 30 F8 FF FF. `at` may be at most 16,
// as four bytes of the 20-byte record are written.
void put_le32_at(std::array<std::uint8_t, 20>& rec, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) rec[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// These texts sit at fixed addresses instead of in the pool, so their length matters: "%iX" and
// its NUL take 4 bytes and end right at 0x800B06E4, where the next text starts.
void put_direct_texts(ExeBuilder& b) {
  b.put_cstring(0x800B06E0, HUD_TEXT_B06E0);
  b.put_cstring(0x800B06E4, HUD_TEXT_B06E4);
  b.put_cstring(0x800B0690, HUD_TEXT_B0690);
  b.put_cstring(0x800B0694, HUD_TEXT_B0694);
}

}  // namespace

bool hud_glyph_absent(std::uint32_t i) {
  // '\' and '_' of font 2 (codes - 32), font 0 (+ 32) and font 1 (+ 96).
  return i == 60 || i == 63 || i == 124 || i == 127 || i == 188 || i == 191;
}

// Lays the glyphs out 16 to a row in cells 16 wide and 20 high, with u shifted by 3 plus the font
// number (i / 64). Glyph 70 gives u = 96 + 3 + 1 = 100, v = 80, width 5 + 350 % 9 = 13 and flag 2.
// Present glyphs have a flag of 1 to 3, absent ones 0.
std::array<std::uint8_t, 4> hud_glyph_bytes(std::uint32_t i) {
  return {static_cast<std::uint8_t>((i % 16) * 16 + 3 + i / 64),
          static_cast<std::uint8_t>((i / 16) * 20), static_cast<std::uint8_t>(5 + (i * 5) % 9),
          static_cast<std::uint8_t>(hud_glyph_absent(i) ? 0 : 1 + i % 3)};
}

std::string hud_name_bytes(std::uint32_t i) {
  return i == HUD_ACCENTED_NAME ? std::string(HUD_ACCENTED_NAME_BYTES) : fmt::format("RACER {}", i);
}

std::uint16_t standard_course_flags(std::uint8_t id) { return id == RACE_COURSE_ID ? 2 : 0; }

std::array<std::int16_t, 3> hud_spin_frame(std::uint32_t i) {
  return {static_cast<std::int16_t>(16 * (i % 8)), static_cast<std::int16_t>(96 + 32 * (i / 8)),
          static_cast<std::int16_t>(20 + i)};
}

// Gives a value for offsets 15 to 21 and 0 for others. The 0 is not written to the executable,
// since put_hud_tables asks for those seven offsets only.
std::uint8_t hud_racer_row(std::uint32_t c, std::uint32_t offset) {
  switch (offset) {
    case 15:
      return static_cast<std::uint8_t>(100 + c);
    case 16:
      return static_cast<std::uint8_t>(50 + 2 * c);
    case 17:
      return static_cast<std::uint8_t>(200 - c);
    case 18:
      return static_cast<std::uint8_t>((c % 8) * 32);
    case 19:
      return static_cast<std::uint8_t>((c / 8) * 40);
    case 20:
      return static_cast<std::uint8_t>(22 + c % 2);
    case 21:
      return c % 7 == 6 ? 0 : 1;  // a few characters without a portrait
    default:
      return 0;
  }
}

// Samples the loop at quarter laps, taking x (index 0) at 0.75 and 0.25 and z (index 2) at 0.0 and
// 0.5. hud_minimap unpacks the result by position, so the order must stay x, x, z, z.
std::array<std::int32_t, 4> hud_loop_map_extent() {
  const auto left = race_course_loop_point(0.75, COURSE_ROAD_OUTER - 1500);
  const auto right = race_course_loop_point(0.25, COURSE_ROAD_OUTER - 1500);
  const auto near = race_course_loop_point(0.0, COURSE_ROAD_OUTER - 1500);
  const auto far = race_course_loop_point(0.5, COURSE_ROAD_OUTER - 1500);
  return {left[0], right[0], near[2], far[2]};
}

// Bytes 0 to 3 hold u, v and two sizes; four little-endian edges follow in the order left, top,
// right, bottom. Course 21 gives u = 64, v = (5 % 4) * 64 = 64, sizes 64 and 53, and edges -2021,
// 1500, 2000 and -1479. The u, v pair repeats every 16 courses.
std::array<std::uint8_t, 20> hud_minimap(std::uint32_t c) {
  std::array<std::uint8_t, 20> rec{};
  rec[0] = static_cast<std::uint8_t>((c % 4) * 64);
  rec[1] = static_cast<std::uint8_t>((c / 4 % 4) * 64);
  rec[2] = 64;
  rec[3] = static_cast<std::uint8_t>(48 + c % 8);
  if (c == ORACLE_GRID_COURSE_ID) {
    // The race loop and its road (course units), the map's top at the loop's far side.
    const auto [x0, x1, z0, z1] = hud_loop_map_extent();
    put_le32_at(rec, 4, x0);
    // The record wants the top edge second, so the far z (z1) goes here and the near z (z0) last,
    // unlike the order of the extent.
    put_le32_at(rec, 8, z1);
    put_le32_at(rec, 12, x1);
    put_le32_at(rec, 16, z0);
    return rec;
  }
  // Made signed first, because -2000 - c with an unsigned c would be computed as unsigned.
  const auto ci = static_cast<std::int32_t>(c);
  put_le32_at(rec, 4, -2000 - ci);   // x at the left edge
  put_le32_at(rec, 8, 1500);         // z at the top edge
  put_le32_at(rec, 12, 2000);        // x at the right edge
  put_le32_at(rec, 16, -1500 + ci);  // z at the bottom edge
  return rec;
}

// Eight sprites to a row, with rows 16 apart from v = 128: course 36 gives u = 128, v = 192, size
// 25 by 16, page 21 and palette 4.
std::array<std::uint8_t, 6> hud_course_sprite_record(std::uint32_t c) {
  return {static_cast<std::uint8_t>((c % 8) * 32),
          static_cast<std::uint8_t>(128 + (c / 8) * 16),
          static_cast<std::uint8_t>(24 + c % 5),
          static_cast<std::uint8_t>(16 + c % 3),
          21,
          static_cast<std::uint8_t>(c % 16)};
}

std::array<std::int16_t, 16> hud_ring() {
  std::array<std::int16_t, 16> out{};
  for (std::uint32_t k = 0; k < 8; ++k) {
    const double a = 2.0 * std::numbers::pi * k / 8.0;
    // Points are 45 degrees apart on a radius of 40, rounded to nearest: k = 1 gives 28.28, stored
    // as 28. Each z lies 8 entries after its x.
    out[k] = static_cast<std::int16_t>(std::lround(40.0 * std::cos(a)));
    out[8 + k] = static_cast<std::int16_t>(std::lround(40.0 * std::sin(a)));
  }
  return out;
}

const Bytes& standard_exe_file() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Callers that want to damage the bytes must copy them.
  static const Bytes file = [] {
    ExeBuilder b;
    b.standard_tables();
    return b.build();
  }();
  return file;
}

// Writes no glyphs, palettes or other binary tables. As nothing is allocated from the pool, the
// text image ends at DEFAULT_TEXT_END unless the text itself reaches past it.
Bytes exe_with_hud_texts_at(std::uint32_t text_addr, std::string_view text) {
  ExeBuilder b;
  b.put_cstring(text_addr, text);
  for (std::uint32_t i = 0; i < 6; ++i) b.put_u32(PLACE_SUFFIXES + 8 * i, text_addr);
  for (std::uint32_t i = 0; i < 25; ++i) b.put_u32(NAMES + 8 * i, text_addr);
  for (std::uint32_t i = 0; i < HUD_ITEM_NAMES.size(); ++i)
    b.put_u32(ITEM_NAMES + 4 * i, text_addr);
  for (const auto& [slot, _] : HUD_SLOT_TEXTS) b.put_u32(slot, text_addr);
  put_direct_texts(b);
  return b.build();
}

void put_hud_tables(ExeBuilder& b) {
  for (std::uint32_t i = 0; i < 192; ++i) b.put_bytes(GLYPHS + 4 * i, hud_glyph_bytes(i));
  // These 12 bytes end exactly at GLYPHS; a thirteenth would fall on glyph 0.
  b.put_bytes(PALETTE, HUD_PALETTE_ROWS);
  for (std::uint32_t i = 0; i < 6; ++i) {
    // Fills just the first 4 bytes of each 8-byte step; the names below do the same. The bytes
    // between are left for the tables interleaved with them.
    b.put_pointer_to_text(PLACE_SUFFIXES + 8 * i, HUD_PLACE_SUFFIXES[i]);
    // The offset is signed and stored as one byte, so -2 becomes 0xFE.
    b.put_u8(SUFFIX_DX + i, static_cast<std::uint8_t>(HUD_SUFFIX_DX[i]));
  }
  for (std::uint32_t i = 0; i < 25; ++i) b.put_pointer_to_text(NAMES + 8 * i, hud_name_bytes(i));
  for (const auto& [slot, text] : HUD_SLOT_TEXTS) b.put_pointer_to_text(slot, text);
  put_direct_texts(b);

  for (std::uint32_t i = 0; i < SPIN_FRAMES_WRITTEN; ++i) {
    const auto f = hud_spin_frame(i);
    for (std::uint32_t j = 0; j < 3; ++j) b.put_i16(SPIN_FRAMES + 6 * i + 2 * j, f[j]);
  }
  for (std::uint32_t c = 0; c < 48; ++c) {
    for (std::uint32_t offset = 15; offset <= 21; ++offset) {
      // Row 47 starts at byte 940, so its offsets 20 and 21 would land on 960 and 961, past the
      // table, and are skipped.
      if (20 * c + offset < RACER_ROWS_SIZE)
        b.put_u8(RACER_ROWS + 20 * c + offset, hud_racer_row(c, offset));
    }
  }
  for (std::uint32_t i = 0; i < HUD_ITEM_NAMES.size(); ++i)
    b.put_pointer_to_text(ITEM_NAMES + 4 * i, HUD_ITEM_NAMES[i]);
  const auto ring = hud_ring();
  // The 16 values take 32 bytes and end at 0x80020F3C, where the effects' box quads start.
  for (std::uint32_t i = 0; i < ring.size(); ++i) b.put_i16(RING + 2 * i, ring[i]);
  for (std::uint32_t c = 0; c < COURSES; ++c) {
    // 37 records of 20 bytes end exactly at COURSE_SPRITES, so a larger COURSES would run the
    // minimaps into the sprite records.
    b.put_bytes(MINIMAPS + 20 * c, hud_minimap(c));
    b.put_bytes(COURSE_SPRITES + 6 * c, hud_course_sprite_record(c));
  }
  b.put_bytes(ICONS, HUD_ICON_RECORDS);
  for (std::uint32_t i = 0; i < HUD_GLOWS.size(); ++i) b.put_i16(GLOWS + 2 * i, HUD_GLOWS[i]);
}

}  // namespace gw::testkit
