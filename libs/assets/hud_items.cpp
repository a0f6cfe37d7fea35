// libs/assets/hud_items.cpp: reading the item-HUD tables and the builders that use them alone.
#include "assets/hud_items.hpp"

#include <fmt/format.h>

#include "assets/hud.hpp"
#include "assets/lib.hpp"
#include "base/bytes.hpp"
#include "base/fault.hpp"

namespace gw::assets {

namespace {

// Each bound is the file offset just past a table, checked before the reads that depend on it. The
// sine table, for instance, is 5120 entries of 2 bytes, so it fills offsets 626880 to 637119. If a
// table's address or size changes, its bound must change too.
constexpr std::uint64_t SINE_END = 637120;        // end of the sine table
constexpr std::uint64_t RACER_ROWS_END = 642520;  // end of the racer rows
constexpr std::uint64_t GLOWS_END = 659400;       // end of the glows

// The caller must have checked that the file covers all n bytes, because subspan does no bounds
// check of its own. The result is a copy, so the tables don't depend on the file buffer
// afterwards.
std::vector<std::uint8_t> bytes_at(std::span<const std::uint8_t> exe, std::uint32_t addr,
                                   std::size_t n) {
  const auto from = exe.subspan(hud_file_offset(addr), n);
  return {from.begin(), from.end()};
}

// Keeps the low 16 bits, so a half size beyond the int16 range wraps instead of saturating: 40000
// becomes -25536.
std::int16_t half(std::int64_t v) { return static_cast<std::int16_t>(v); }

}  // namespace

// Reads in three stages, each behind a larger size check. A failure at any stage returns none and
// drops what was already read, so a caller never sees partly filled tables.
std::optional<HudItemTables> hud_item_tables_from_exe(std::span<const std::uint8_t> exe) {
  if (exe.size() < SINE_END) return std::nullopt;
  HudItemTables t;
  const std::uint64_t sine = hud_file_offset(HUD_ITEM_SINE_ADDR);
  t.sine.reserve(HUD_ITEM_SINE_COUNT);
  for (std::size_t i = 0; i < HUD_ITEM_SINE_COUNT; ++i)
    t.sine.push_back(base::le_i16(exe, sine + 2 * i));
  // The 16 frames of 6 bytes lie just below the sine table, so the SINE_END check covers them as
  // well.
  const std::uint64_t spin = hud_file_offset(HUD_ITEM_SPIN_FRAMES_ADDR);
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint64_t at = spin + 6 * i;
    t.spin_frames.push_back(
        {base::le_i16(exe, at), base::le_i16(exe, at + 2), base::le_i16(exe, at + 4)});
  }

  if (exe.size() < RACER_ROWS_END) return std::nullopt;
  t.racer_rows = bytes_at(exe, HUD_ITEM_RACER_ROWS_ADDR, HUD_ITEM_RACER_ROWS_SIZE);
  for (std::size_t i = 0; i < HUD_ITEM_NAME_COUNT; ++i) {
    // Each 4-byte slot holds a pointer to the text, not the text itself, and that pointer may lead
    // anywhere. The size checks therefore can't vouch for it, and a failed read has to be handled
    // for every name.
    auto name = exe_text_via(exe, HUD_ITEM_NAMES_ADDR + 4 * static_cast<std::uint32_t>(i));
    if (!name) return std::nullopt;
    t.item_names.push_back(std::move(*name));
  }
  // The eight x values take 16 bytes and the z values follow them, hence the +16. This table lies
  // far below the racer rows, so the check above covers it.
  const std::uint64_t ring = hud_file_offset(HUD_ITEM_RING_ADDR);
  for (std::size_t i = 0; i < 8; ++i) {
    t.ring_x[i] = base::le_i16(exe, ring + 2 * i);
    t.ring_z[i] = base::le_i16(exe, ring + 16 + 2 * i);
  }

  // The glows end at a higher offset than the course flags, minimaps, icons and course sprites, so
  // this one check covers all the fixed-size reads that follow.
  if (exe.size() < GLOWS_END) return std::nullopt;
  const std::uint64_t glows = hud_file_offset(HUD_ITEM_GLOWS_ADDR);
  for (std::size_t i = 0; i < t.glows.size(); ++i) t.glows[i] = base::le_i16(exe, glows + 2 * i);
  for (std::size_t i = 0; i < HUD_ITEM_COURSES; ++i)
    t.course_flags.push_back(
        base::le_i16(exe, hud_file_offset(HUD_ITEM_COURSE_FLAGS_ADDR) + 12 * i));
  t.minimaps = bytes_at(exe, HUD_ITEM_MINIMAPS_ADDR, HUD_ITEM_COURSES * HUD_ITEM_MINIMAP_SIZE);
  const auto icons = bytes_at(exe, HUD_ITEM_ICONS_ADDR, t.icon_records.size());
  std::copy(icons.begin(), icons.end(), t.icon_records.begin());
  t.course_sprites =
      bytes_at(exe, HUD_ITEM_COURSE_SPRITES_ADDR, HUD_ITEM_COURSES * HUD_ITEM_COURSE_SPRITE_SIZE);

  struct Text {
    std::string HudItemTables::*field;
    std::uint32_t addr;
    bool stored;  // at the address itself rather than through the pointer there
  };
  static constexpr Text TEXTS[] = {
      {&HudItemTables::text_b0690, HUD_ITEM_TEXT_B0690_ADDR, true},
      {&HudItemTables::text_b0694, HUD_ITEM_TEXT_B0694_ADDR, true},
      {&HudItemTables::msg_b0224, 0x800B0224, false},
      {&HudItemTables::msg_b0228, 0x800B0228, false},
      {&HudItemTables::msg_b05b0, 0x800B05B0, false},
      {&HudItemTables::msg_b05b4, 0x800B05B4, false},
      {&HudItemTables::msg_ab448, 0x800AB448, false},
  };
  for (const Text& x : TEXTS) {
    auto text = x.stored ? exe_text_at(exe, x.addr) : exe_text_via(exe, x.addr);
    if (!text) return std::nullopt;
    // Member access binds tighter than .*, so this assigns to the field of t that x.field points
    // to.
    t.*x.field = std::move(*text);
  }
  // Texts are appended in slot order, so result_texts[i] belongs to HUD_ITEM_RESULT_SLOTS[i].
  for (const std::uint32_t slot : HUD_ITEM_RESULT_SLOTS) {
    auto text = exe_text_via(exe, slot);
    if (!text) return std::nullopt;
    t.result_texts.push_back(std::move(*text));
  }
  return t;
}

void hud_check_kart_record(std::span<const std::uint8_t> kart) {
  if (kart.size() < HUD_KART_RECORD_SIZE)
    base::fatal(fmt::format("kart record of {} bytes, the HUD needs {}", kart.size(),
                            HUD_KART_RECORD_SIZE));
}

std::uint8_t hud_racer_row_byte(const HudItemTables& t, std::uint32_t character,
                                std::uint32_t offset) {
  // The offset isn't limited to 20, so it can run on into later rows: character 2 with offset 25
  // reads byte 65, which is in row 3. The 64-bit product keeps a huge character number from
  // wrapping back into the table.
  const std::uint64_t at = std::uint64_t{character} * 20 + offset;
  return at < t.racer_rows.size() ? t.racer_rows[at] : 0;
}

MapMarker map_marker(std::span<const std::uint8_t> kart) {
  // Must come first: the fixed offsets below reach byte 1202 and rely on the record having its
  // full length.
  hud_check_kart_record(kart);
  MapMarker m;
  m.x = static_cast<std::int32_t>(read_u32(kart, 0).value());
  m.z = static_cast<std::int32_t>(read_u32(kart, 8).value());
  // The signed segment is scaled by 128 before the unsigned byte is added: segment 3 with byte 20
  // gives 404.
  m.progress = std::int32_t{base::le_i16(kart, 1168)} * 128 + kart[1192];
  m.heading = static_cast<std::uint16_t>(base::le_i16(kart, 14));
  m.meter = base::le_i16(kart, 1088);
  m.flags = kart[1174];
  m.character = kart[1202];
  return m;
}

std::optional<Quad> hud_slot_icon(const HudItemTables& t, std::int32_t counter, std::int32_t y,
                                  std::uint8_t icon, std::int32_t size, bool opaque) {
  // One full turn of 4096 takes 64 counts, so count 16 gives 1024, a quarter turn. The mask also
  // maps a negative counter into range: -1 becomes 63.
  const std::uint32_t a = static_cast<std::uint32_t>(counter & 63) * 64;
  const std::uint8_t blend = opaque ? HUD_OPAQUE : 0;
  const std::int64_t sz = size;
  switch (icon) {
    case 0: {
      const std::int16_t s = half(sz * 42 / 80);
      return hud_prim(t, 48, y, s, s, 0, a, 64, 86, 41, 41, HUD_NEUTRAL, 21, 5, blend);
    }
    case 1:
      return hud_prim(t, 48, y, half(sz * 20 / 96), half(sz * 56 / 96), 0, a, 192, 192, 19, 55,
                      HUD_NEUTRAL, 21, 15, blend);
    case 2: {
      // This icon swings instead of turning. With 16384 as 1.0 the angle stays within 128 either
      // side of upright, about 11 degrees, and the mask turns -128 into 3968.
      const auto angle = static_cast<std::uint32_t>(hud_sine(t, a) / 128) & 0xFFF;
      // Splits the turn into steps of 293 and adds about half a step to round to the nearest: 192
      // gives 338 / 293 = 1. The mask brings the end of the turn back to frame 0, and the highest
      // frame reached is 13.
      const std::size_t frame = ((a + 146) & 0xFFF) / 293;
      const SpinFrame f = frame < t.spin_frames.size() ? t.spin_frames[frame] : SpinFrame{};
      return hud_prim(t, 48, y, half(sz / 2), half(sz / 2), 0, angle,
                      static_cast<std::uint8_t>(f.u), static_cast<std::uint8_t>(f.v), f.width, 31,
                      HUD_NEUTRAL, 20, 7, blend);
    }
    case 3: {
      // The swing repeats every 16 counts, four times as fast as icon 2.
      const std::size_t i = static_cast<std::size_t>(counter & 15) * 256;
      const auto angle = static_cast<std::uint32_t>(hud_sine(t, i) / 128) & 0xFFF;
      return hud_prim(t, 48, y, half(sz * 40 / 128), half(sz * 62 / 128), 0, angle, 64, 130, 39, 61,
                      HUD_NEUTRAL, 20, 9, HUD_OPAQUE);
    }
    default:
      return std::nullopt;
  }
}

std::optional<Quad> hud_course_sprite(const HudItemTables& t, std::int32_t counter,
                                      std::uint8_t course, std::int32_t x, std::int32_t y) {
  // The remainder of a negative counter is negative in C++, so it is moved into 0..32 before it
  // becomes a table index.
  std::int32_t p = counter % 33;
  if (p < 0) p += 33;
  // Steps 0..32 give indices 0..2048, the first half of the sine wave, so the sprite grows from
  // nothing and shrinks back. At step 16 the sine is 16384, and a record width of 32 gives a half
  // width of 8.
  const std::int64_t s = hud_sine(t, static_cast<std::size_t>(p) * 64);
  // Tests each byte on its own against the table's end. Course 36 ends at byte 221, so course 37
  // gets the fallback for every field.
  const auto rec = [&](std::size_t k, std::uint8_t fallback) -> std::int32_t {
    const std::size_t at = std::size_t{course} * HUD_ITEM_COURSE_SPRITE_SIZE + k;
    return at < t.course_sprites.size() ? t.course_sprites[at] : fallback;
  };
  const std::int32_t w = rec(2, 1), h = rec(3, 1);
  return hud_prim(t, x, y, half(s * w / 65536), half(s * h / 65536), 0, 0,
                  static_cast<std::uint8_t>(rec(0, 1)), static_cast<std::uint8_t>(rec(1, 1)), w - 1,
                  h - 1, HUD_NEUTRAL, static_cast<std::uint8_t>(rec(4, 1)),
                  static_cast<std::uint16_t>(rec(5, 1)), HUD_OPAQUE);
}

}  // namespace gw::assets
