// libs/assets/hud_items.hpp: the item HUD's tables in the game's executable (sine table, spin
// frames, per-character rows, item texts, per-course flags, minimaps and sprites, icons, the
// gauge ring and the glows), and the small builders that work straight on them: the map marker
// of a kart record, the slot icon and the course sprite.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/hud_prim.hpp"

namespace gw::assets {

inline constexpr std::uint32_t HUD_ITEM_SINE_ADDR = 0x800A88C0;
inline constexpr std::size_t HUD_ITEM_SINE_COUNT = 5120;
inline constexpr std::uint32_t HUD_ITEM_SPIN_FRAMES_ADDR = 0x800A8848;
inline constexpr std::uint32_t HUD_ITEM_RACER_ROWS_ADDR = 0x800AC218;
inline constexpr std::size_t HUD_ITEM_RACER_ROWS_SIZE = 960;
inline constexpr std::uint32_t HUD_ITEM_NAMES_ADDR = 0x800AB424;  // 24 slots, stride 4
inline constexpr std::size_t HUD_ITEM_NAME_COUNT = 24;
inline constexpr std::uint32_t HUD_ITEM_TEXT_B0690_ADDR = 0x800B0690;    // stored in place
inline constexpr std::uint32_t HUD_ITEM_TEXT_B0694_ADDR = 0x800B0694;    // stored in place
inline constexpr std::uint32_t HUD_ITEM_COURSE_FLAGS_ADDR = 0x800ACB3A;  // i16, stride 12
inline constexpr std::size_t HUD_ITEM_COURSES = 37;
inline constexpr std::uint32_t HUD_ITEM_MINIMAPS_ADDR = 0x800AC6DC;
inline constexpr std::size_t HUD_ITEM_MINIMAP_SIZE = 20;
inline constexpr std::uint32_t HUD_ITEM_ICONS_ADDR = 0x800AC1B8;
inline constexpr std::uint32_t HUD_ITEM_COURSE_SPRITES_ADDR = 0x800AC9C0;
inline constexpr std::size_t HUD_ITEM_COURSE_SPRITE_SIZE = 6;
inline constexpr std::array<std::uint32_t, 6> HUD_ITEM_RESULT_SLOTS = {
    0x800B0258, 0x800B0268, 0x800B026C, 0x800B0270, 0x800B0274, 0x800B0584};
inline constexpr std::uint32_t HUD_ITEM_RING_ADDR = 0x80020F1C;   // 8 x, then 8 z
inline constexpr std::uint32_t HUD_ITEM_GLOWS_ADDR = 0x800B07B8;  // 8 i16

/// One frame of the spinning slot icon.
struct SpinFrame {
  std::int16_t u = 0;
  std::int16_t v = 0;
  std::int16_t width = 0;
  bool operator==(const SpinFrame&) const = default;
};

/// The item HUD's tables. msg_bXXXX is found through the pointer at 0x800BXXXX, text_bXXXX is
/// stored at the address itself.
struct HudItemTables {
  std::vector<std::int16_t> sine;               // 5120, 16384 = 1.0, cos(a) = sine[a + 1024]
  std::vector<SpinFrame> spin_frames;           // 16
  std::vector<std::uint8_t> racer_rows;         // 960: 48 rows of 20 bytes, read at 20c + offset
  std::vector<std::string> item_names;          // 24
  std::string text_b0690;                       // prefix of negative numbers in item messages
  std::string text_b0694;                       // prefix of zero and positive numbers
  std::string msg_b0224;                        // singular noun of an item message
  std::string msg_b0228;                        // plural noun of an item message
  std::string msg_b05b0;                        // the item message for exactly one
  std::string msg_b05b4;                        // the item banner text
  std::string msg_ab448;                        // caption above the gauge ring (item name slot 9)
  std::vector<std::int16_t> course_flags;       // 37; bit 1: the course has a minimap
  std::vector<std::uint8_t> minimaps;           // 740: 37 records of 20 bytes
  std::array<std::uint8_t, 32> icon_records{};  // four records of 8 bytes
  std::vector<std::uint8_t> course_sprites;     // 222: 37 records u, v, w, h, page, palette
  std::vector<std::string> result_texts;        // 6
  std::array<std::int16_t, 8> ring_x{};
  std::array<std::int16_t, 8> ring_z{};
  std::array<std::int16_t, 8> glows{};  // two sets of red, green, blue, scale
  bool operator==(const HudItemTables&) const = default;
};

/// The item-HUD tables of the whole PS-X EXE file (header included), or none when the file is
/// too short or any text cannot be read.
std::optional<HudItemTables> hud_item_tables_from_exe(std::span<const std::uint8_t> exe);

/// Byte `offset` of character `character`'s row; 0 at or past the end of the 960 bytes.
std::uint8_t hud_racer_row_byte(const HudItemTables& t, std::uint32_t character,
                                std::uint32_t offset);

/// A kart on the item HUD's map, from its kart record.
struct MapMarker {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t progress = 0;  // lap segment x 128 + position in it
  std::uint16_t heading = 0;
  std::int16_t meter = 0;
  std::uint8_t flags = 0;
  std::uint8_t character = 0;
  bool operator==(const MapMarker&) const = default;
};

/// The kart record's length; a shorter record handed to the HUD's builders stops the program.
inline constexpr std::size_t HUD_KART_RECORD_SIZE = 1284;

/// Stops the program when a kart record handed to the HUD is shorter than 1284 bytes.
void hud_check_kart_record(std::span<const std::uint8_t> kart);

/// The marker of a kart record.
MapMarker map_marker(std::span<const std::uint8_t> kart);

/// One icon (0..3) of an item slot centred on (48, y), turning with `counter`; opaque when the
/// flag is set (icon 3 always). None for another icon or when off screen.
std::optional<Quad> hud_slot_icon(const HudItemTables& t, std::int32_t counter, std::int32_t y,
                                  std::uint8_t icon, std::int32_t size, bool opaque);

/// The course's sprite centred on (x, y), pulsing over 33 counts; a byte past the 37 records
/// takes its default (u, v, page, palette 1; width and height 1).
std::optional<Quad> hud_course_sprite(const HudItemTables& t, std::int32_t counter,
                                      std::uint8_t course, std::int32_t x, std::int32_t y);

}  // namespace gw::assets
