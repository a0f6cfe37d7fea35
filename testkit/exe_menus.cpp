// testkit/exe_menus.cpp: writes the menus' tables into the synthetic executable.
#include "testkit/exe_menus.hpp"

#include <fmt/format.h>

#include "testkit/exe.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::testkit {

namespace {

// Builds the menus' names and records from simple index formulas and puts them at fixed addresses
// through the builder. Texts and volume levels first ask whether their address is taken, so an
// earlier writer wins; the records are put without asking. The order in menu_exe_file follows from
// this: the caller's own writes, the HUD's tables, the sine table, the records and finally the
// texts, which fill what is left.
constexpr std::uint32_t WORLD_NAMES = 0x800AB0C0;
constexpr std::uint32_t STATUS_TEXTS = 0x800AB0DC;  // its first two slots are world names 7, 8
constexpr std::uint32_t CHARACTER_TITLES = 0x800AB124;
constexpr std::uint32_t VEHICLE_NAMES = 0x800AB2A4;
constexpr std::uint32_t STANDINGS_TEXTS = 0x800AB3F8;
constexpr std::uint32_t STANDINGS_LABEL_7 = 0x800AB484;
constexpr std::uint32_t VOLUME_LEVELS = 0x800AC118;
constexpr std::uint32_t GRID = 0x800AC208;
constexpr std::uint32_t CHARACTER_RECORDS = 0x800AC22E;
constexpr std::uint32_t VEHICLE_FLAGS = 0x800AC5E7;
constexpr std::uint32_t VEHICLE_STATS = 0x800ACDB0;
constexpr std::uint32_t SINE = 0x800A88C0;

void put_slot_free(ExeBuilder& b, std::uint32_t slot, std::string_view text) {
  if (!b.written(slot)) b.put_pointer_to_text(slot, text);
}

// Passes the list index, not the address, to `text`. With a stride of 8 the four bytes after each
// pointer stay untouched.
void put_slots_free(ExeBuilder& b, std::uint32_t first, std::uint32_t stride, std::uint32_t n,
                    std::string (*text)(std::uint32_t)) {
  for (std::uint32_t i = 0; i < n; ++i) put_slot_free(b, first + stride * i, text(i));
}

}  // namespace

std::string_view menu_slot_text(std::uint32_t slot) {
  for (const auto& [at, text] : MENU_SLOT_TEXTS)
    if (at == slot) return text;
  for (const auto& [at, text] : HUD_SLOT_TEXTS)
    if (at == slot) return text;
  return {};
}

std::string menu_world_name(std::uint32_t i) { return fmt::format("WORLD {}", i); }
std::string menu_character_title(std::uint32_t i) { return fmt::format("TITLE {}", i); }
std::string menu_vehicle_name(std::uint32_t i) { return fmt::format("VEHICLE {}", i); }
std::string menu_standings_text(std::uint32_t i) { return fmt::format("STANDING {}", i); }
std::string menu_status_text(std::uint32_t i) {
  return i < 2 ? menu_world_name(7 + i) : fmt::format("STATUS {}", i);
}

void put_menu_texts(ExeBuilder& b) {
  for (const auto& [slot, text] : MENU_SLOT_TEXTS) put_slot_free(b, slot, text);
  // Only the start address is asked about, so a caller replacing a stored text must write its
  // first byte.
  for (const auto& [addr, text] : MENU_STORED_TEXT_VALUES)
    if (!b.written(addr)) b.put_cstring(addr, text);
  for (const auto& [addr, text] : MENU_LATIN1_TEXTS)
    if (!b.written(addr)) b.put_cstring(addr, text);
  for (const auto& [addr, text] : MENU_CARD_TEXTS)
    if (!b.written(addr)) b.put_cstring(addr, text);
  put_slots_free(b, WORLD_NAMES, 4, 9, menu_world_name);
  // World names must go first: status slot 0 is 0x800AB0C0 + 4 * 7, already holding WORLD 7, so
  // entries 0 and 1 are skipped here.
  put_slots_free(b, STATUS_TEXTS, 4, 18, menu_status_text);
  put_slots_free(b, CHARACTER_TITLES, 8, 25, menu_character_title);
  put_slots_free(b, VEHICLE_NAMES, 4, 31, menu_vehicle_name);
  put_slots_free(b, STANDINGS_TEXTS, 8, 6, menu_standings_text);
  put_slot_free(b, STANDINGS_LABEL_7, MENU_STANDINGS_LABEL_7);
  // Two 32-byte tables back to back: music level 12 (6144) lands at offset 24, sound level 12
  // (2048) at 32 + 24 = 56.
  for (std::uint32_t i = 0; i < 16; ++i) {
    if (!b.written(VOLUME_LEVELS + 2 * i)) b.put_i16(VOLUME_LEVELS + 2 * i, MENU_MUSIC_LEVELS[i]);
    if (!b.written(VOLUME_LEVELS + 32 + 2 * i))
      b.put_i16(VOLUME_LEVELS + 32 + 2 * i, MENU_SOUND_LEVELS[i]);
  }
}

MenuRecords menu_records() {
  MenuRecords r;
  for (std::uint32_t i = 0; i < 25; ++i) {
    r.grid[i] = i == 20 ? 0xFF : static_cast<std::uint8_t>(i);
    r.character_flags[i] = i == 3 || i == 7 ? 0 : 1;
    r.character_vehicles[i] = static_cast<std::uint8_t>(i + 10);
  }
  // Vehicle 7, for example, cannot be chosen and has stats 17, 93 and 60.
  for (std::uint32_t v = 0; v < 48; ++v) {
    r.vehicle_flags[v] = v % 2 == 0 ? 1 : 0;
    r.vehicle_stats[v] = {static_cast<std::uint8_t>(10 + v), static_cast<std::uint8_t>(100 - v),
                          static_cast<std::uint8_t>(40 + 10 * (v % 5))};
  }
  return r;
}

// The stats share their addresses with the vehicle statistics of standard_tables, which hold 100s,
// so the layout of menu_records conflicts with a builder already filled by that call.
void put_menu_records(ExeBuilder& b, const MenuRecords& r) {
  b.put_bytes(GRID, r.grid);
  for (std::uint32_t c = 0; c < 25; ++c) {
    b.put_u8(CHARACTER_RECORDS + 20 * c, r.character_flags[c]);
    b.put_u8(CHARACTER_RECORDS + 20 * c + 1, r.character_vehicles[c]);
  }
  for (std::uint32_t v = 0; v < 48; ++v) {
    // The base address already points at byte 3 of the first record, so whole steps of 4 reach the
    // same byte in each.
    b.put_u8(VEHICLE_FLAGS + 4 * v, r.vehicle_flags[v]);
    const auto& s = r.vehicle_stats[v];
    // The third stat goes between the other two: vehicle 7 gets 17, 60, 93 at bytes 1 to 3.
    b.put_u8(VEHICLE_STATS + 8 * v + 1, s[0]);
    b.put_u8(VEHICLE_STATS + 8 * v + 3, s[1]);
    b.put_u8(VEHICLE_STATS + 8 * v + 2, s[2]);
  }
}

Bytes menu_exe_file(const MenuRecords& r, const std::function<void(ExeBuilder&)>& first) {
  ExeBuilder b;
  if (first) first(b);
  put_hud_tables(b);
  // A full turn of 4096 entries plus a quarter turn, so a cosine can be read 1024 entries after
  // its sine.
  for (std::uint32_t i = 0; i < 5120; ++i) b.put_i16(SINE + 2 * i, sine_entry(i));
  put_menu_records(b, r);
  put_menu_texts(b);
  return b.build();
}

}  // namespace gw::testkit
