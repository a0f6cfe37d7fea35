// libs/assets/hud.hpp: the HUD's tables in the game's executable: the glyphs of the three HUD
// fonts, the palette choices, the place suffixes and the message texts, found by PlayStation
// address; and the small anchor table the HUD takes from a course's RAW pack.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gw::assets {

/// The HUD reads the executable at a fixed mapping: address A lies at file offset A - 0x8000F800
/// (text loaded at 0x80010000 behind the 2048-byte header); nothing below the load address.
inline constexpr std::uint32_t HUD_EXE_LOAD = 0x80010000;
inline constexpr std::uint32_t HUD_EXE_BASE = 0x8000F800;
/// The file offset of address `addr` (at or above the load address) in the HUD's mapping.
constexpr std::uint64_t hud_file_offset(std::uint32_t addr) {
  return std::uint64_t{addr} - HUD_EXE_BASE;
}

inline constexpr std::uint32_t HUD_GLYPHS_ADDR = 0x800ABC18;
inline constexpr std::size_t HUD_GLYPH_COUNT = 192;
inline constexpr std::uint32_t HUD_PALETTE_ADDR = 0x800ABC0C;
inline constexpr std::uint32_t HUD_PLACE_SUFFIXES_ADDR = 0x800AB3F4;  // 6 slots, stride 8
inline constexpr std::uint32_t HUD_NAMES_ADDR = 0x800AB128;           // 25 slots, stride 8
inline constexpr std::size_t HUD_NAME_COUNT = 25;
inline constexpr std::uint32_t HUD_SUFFIX_DX_ADDR = 0x800B06A4;
inline constexpr std::uint32_t HUD_TEXT_B06E0_ADDR = 0x800B06E0;  // stored in place
inline constexpr std::uint32_t HUD_TEXT_B06E4_ADDR = 0x800B06E4;  // stored in place

/// One glyph of the font table; in the file 4 bytes: u, v, width, present flag.
struct HudGlyph {
  std::uint8_t present = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  std::uint8_t width = 0;
  bool operator==(const HudGlyph&) const = default;
};

/// An item-HUD race message chosen by key.
struct KeyedText {
  std::uint8_t key = 0;
  std::string text;
  bool operator==(const KeyedText&) const = default;
};

/// The keys of `keyed_msgs` with the slots their texts are found through, in table order.
struct KeyedSlot {
  std::uint8_t key;
  std::uint32_t slot;
};
inline constexpr std::array<KeyedSlot, 6> HUD_KEYED_SLOTS = {{{5, 0x800B0320},
                                                              {19, 0x800B0324},
                                                              {20, 0x800B0328},
                                                              {13, 0x800B032C},
                                                              {21, 0x800B0330},
                                                              {14, 0x800B0334}}};

/// The HUD's fonts, palettes and texts. Each msg_bXXXX is the text found through the pointer
/// stored at 0x800BXXXX; text_bXXXX is stored at the address itself.
struct HudTables {
  std::vector<HudGlyph> glyphs;                  // 192: fonts 2, 0, 1 in blocks of 64
  std::vector<std::string> place_suffixes;       // 6: after the place digit 1..6
  std::string msg_b0200;                         // label above the lap counter
  std::string msg_b057c;                         // race message, timer at least 135
  std::string msg_b0340;                         // blinking race message, timer below 120
  std::string msg_b0450;                         // laps text of a one-lap race
  std::string msg_b0454;                         // laps text with "%i"
  std::string msg_b0354;                         // best-lap label of the results panel
  std::string msg_b0210;                         // results panel: best lap of 0
  std::string msg_b0214;                         // total-time label of the results panel
  std::string msg_b0218;                         // results panel: race not complete
  std::string msg_b0228;                         // label of the "+{} -{}" line
  std::string msg_b0284;                         // blinking notice
  std::string msg_b0234;                         // name banner before the name (place 1)
  std::string msg_b031c;                         // race intro before the name
  std::string msg_b0238;                         // name banner after the name (other places)
  std::vector<std::string> names;                // 25 names
  std::string msg_b0588;                         // item-HUD race message, race state 3
  std::string msg_b0580;                         // footer of the item HUD's time panel
  std::string msg_b0258;                         // a time out of range
  std::string msg_b0264;                         // time label of the stats panel
  std::string msg_b034c;                         // item-HUD race message, flag 0x100 clear
  std::string msg_b021c;                         // stats panel label, phase 0
  std::string msg_b05bc;                         // stats panel label, phase 1
  std::string msg_b05b8;                         // stats panel label, phase 2
  std::string msg_b03a4;                         // item-HUD race message, flag 0x100 set
  std::vector<KeyedText> keyed_msgs;             // 6, keys as HUD_KEYED_SLOTS
  std::string msg_b0248;                         // item-HUD result word (win)
  std::string msg_b0254;                         // item-HUD result word (other result)
  std::string msg_b0364;                         // item-HUD race message, race state 2
  std::string msg_b0464;                         // item-HUD race message, race state 20, "%i"
  std::string text_b06e4;                        // item-HUD result line, "%s" and "%i"
  std::string text_b06e0;                        // item-HUD count line, "%i"
  std::array<std::uint8_t, 16> palette_table{};  // palette row per palette index
  std::array<std::int8_t, 6> suffix_dx{};        // x offset of the suffix for places 1..6
  bool operator==(const HudTables&) const = default;
};

/// The exe text at `addr` of the whole PS-X EXE file: the bytes up to the next NUL, decoded as
/// UTF-8 with every invalid sequence replaced by U+FFFD. None when the address is below the load
/// address, lies at or past the end of the file, or no NUL follows before the end.
std::optional<std::string> exe_text_at(std::span<const std::uint8_t> exe, std::uint32_t addr);

/// The exe text whose address is the little-endian u32 stored at `slot`; none when the slot is
/// below the load address or not wholly inside the file, or the text cannot be read.
std::optional<std::string> exe_text_via(std::span<const std::uint8_t> exe, std::uint32_t slot);

/// The HUD tables of the whole PS-X EXE file (header included), or none when the file is too
/// short or any text cannot be read. No reason is given: every caller stops with its own message.
std::optional<HudTables> hud_tables_from_exe(std::span<const std::uint8_t> exe);

/// One entry of the HUD anchor table.
struct HudAnchor {
  std::uint16_t a0 = 0;
  std::uint16_t b0 = 0x7FE8;
  std::uint16_t a1 = 0;
  std::uint16_t b1 = 0x7FE8;
  bool operator==(const HudAnchor&) const = default;
};

inline constexpr std::size_t HUD_ANCHOR_RECORDS = 16;
inline constexpr std::size_t HUD_ANCHOR_RECORD_SIZE = 28;

/// The 16 anchor entries from 16 records of two 14-byte halves (kind u16 at +0, a at +2, b at
/// +8): kind 0 gives (0, b), kind 2 keeps (0, 0x7FE8), any other kind (a, b).
std::array<HudAnchor, HUD_ANCHOR_RECORDS> hud_anchor_table(
    std::span<const std::uint8_t, HUD_ANCHOR_RECORDS * HUD_ANCHOR_RECORD_SIZE> records);

}  // namespace gw::assets
