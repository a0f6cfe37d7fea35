// game/screens/menus.cpp: the menu tables are the game's own words and numbers, read once from
// its executable; the pages only look them up, so a missing text shows as nothing rather than
// stopping the menus.
#include "screens/menus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>
#include <utility>

#include "base/fault.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "engine/app/time.hpp"
#include "screens/cardpages.hpp"
#include "screens/charselect.hpp"
#include "screens/gallery.hpp"
#include "screens/coursemenu.hpp"
#include "screens/leaguepages.hpp"
#include "screens/loading.hpp"
#include "screens/menuscript.hpp"
#include "screens/menuupdate.hpp"
#include "screens/options.hpp"
#include "screens/save.hpp"
#include "screens/title.hpp"
#include "services/boot.hpp"
#include "services/pad.hpp"
#include "audio/audio.hpp"
#include "audio/sfx.hpp"
#include "hud/hud.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

// ---- the menu tables -----------------------------------------------------------------------

const std::array<std::uint32_t, 90> MENU_TEXT_SLOTS = {
    0x800B014C, 0x800B0158, 0x800B0164, 0x800B0170, 0x800B017C, 0x800B01C4, 0x800B01D0, 0x800B01DC,
    0x800B01E0, 0x800B01E4, 0x800B01F0, 0x800B01F4, 0x800B0200, 0x800B020C, 0x800B0284, 0x800B0288,
    0x800B0294, 0x800B02A0, 0x800B02A4, 0x800B02A8, 0x800B02C4, 0x800B02C8, 0x800B02CC, 0x800B02D0,
    0x800B02DC, 0x800B02E8, 0x800B02EC, 0x800B02F0, 0x800B02F8, 0x800B0300, 0x800B0304, 0x800B0310,
    0x800B0340, 0x800B0350, 0x800B0354, 0x800B0358, 0x800B035C, 0x800B0360, 0x800B0364, 0x800B0370,
    0x800B0374, 0x800B0380, 0x800B0384, 0x800B0394, 0x800B0398, 0x800B039C, 0x800B03A0, 0x800B03A4,
    0x800B03A8, 0x800B03AC, 0x800B03B8, 0x800B03BC, 0x800B03C0, 0x800B03C4, 0x800B03C8, 0x800B03CC,
    0x800B03D0, 0x800B03D8, 0x800B03DC, 0x800B03EC, 0x800B03F0, 0x800B03F4, 0x800B03F8, 0x800B0404,
    0x800B0408, 0x800B040C, 0x800B0410, 0x800B0414, 0x800B0418, 0x800B0424, 0x800B0430, 0x800B043C,
    0x800B044C, 0x800B0460, 0x800B0468, 0x800B0548, 0x800B0554, 0x800B0560, 0x800B056C, 0x800B0578,
    0x800B058C, 0x800B05C0, 0x800B05C4, 0x800B05CC, 0x800B05D4, 0x800B05E0, 0x800B05E4, 0x800B05E8,
    0x800B05F4, 0x800B05F8};

// Short texts kept at these addresses themselves (between pointer slots or beside small byte
// tables): their bytes are the text, not a pointer to it.
const std::array<std::uint32_t, 8> MENU_STORED_TEXTS = {
    0x800AFF3C, 0x800B070C, 0x800B02AC, 0x800B02B4, 0x800B0704, 0x800B0708, 0x800B06A0, 0x800B069C};

namespace {

// File offsets come from these two: the part of an address above EXE_LOAD, plus the header. SINE
// at 0x800A88C0, for example, lies 0x988C0 above the load address and so at byte 0x990C0 of the
// file.
constexpr std::uint32_t EXE_LOAD = 0x80010000;
constexpr std::uint64_t EXE_HEADER = 2048;

// 4096 entries make one full turn and the 1024 after them repeat its first quarter. That lets a
// cosine be read at angle + 1024 without wrapping: the highest angle, 4095, reads entry 5119, the
// last one.
constexpr std::uint32_t SINE = 0x800A88C0;
constexpr std::uint32_t SINE_COUNT = 5120;
constexpr std::uint32_t WORLD_NAMES = 0x800AB0C0;
// 36 pointer slots of 4 bytes in world order, four courses to a world. COURSE_IDS holds one byte
// for the same index, so the two lists have to keep the same length and order.
constexpr std::uint32_t COURSE_NAMES = 0x800AB364;
constexpr std::uint32_t COURSE_IDS = 0x800AC1E4;
// Names and titles share one table of 8-byte pairs: the title pointer comes first and the name
// pointer 4 bytes later. Both are therefore read with a stride of 8 from starts that differ by 4.
constexpr std::uint32_t CHARACTER_NAMES = 0x800AB128;
constexpr std::uint32_t CHARACTER_TITLES = 0x800AB124;
constexpr std::uint32_t VEHICLE_NAMES = 0x800AB2A4;
constexpr std::uint32_t VEHICLE_STATS = 0x800ACDB0;  // 8 bytes a vehicle
constexpr std::uint32_t GRID = 0x800AC208;
// The builder uses two bytes of a record: bit 0 of byte 0 lets the character into the selection
// list, and byte 1 is the vehicle that goes with the character.
constexpr std::uint32_t CHARACTER_RECORDS = 0x800AC22E;  // 20 bytes a character
// Bit 0 of a record's byte 3 lets the vehicle into the selection list.
constexpr std::uint32_t VEHICLE_RECORDS = 0x800AC5E4;    // 4 bytes a vehicle
constexpr std::uint32_t STANDINGS_TEXTS = 0x800AB3F8;
constexpr std::uint32_t STANDINGS_LABELS = 0x800AB468;
constexpr std::uint32_t STATUS_TEXTS = 0x800AB0DC;
constexpr std::uint32_t GAME_STATUS_RECORDS = 0x800ACB3C;  // 12 bytes a record
// Signed 16-bit entries: the music levels start at entry 0 and the effect levels at entry 16, as
// menu_volume_gains reads them.
constexpr std::uint32_t VOLUME_LEVELS = 0x800AC118;
constexpr std::array<std::uint32_t, 8> GAME_STATUS_SLOTS = {
    0x800B0184, 0x800B0190, 0x800B0194, 0x800B01A0, 0x800B01AC, 0x800B01B8, 0x800B01C4, 0x800B01D0};

// These counts bound the indices taken from table bytes. COURSES is nine worlds of four slots,
// which is why world and slot turn into 4 * world + slot wherever a course is looked up.
constexpr std::size_t CHARACTERS = 25;
constexpr std::size_t VEHICLE_COUNT = 48;
constexpr std::size_t COURSES = 36;

// Keys into MenuTables::texts. The separator and the two button texts are addresses of stored
// text, while the ending and paused keys are pointer slots. The map holds both kinds under their
// own address, so lookups need not tell them apart.
constexpr std::uint32_t TEXT_SLOT_SEPARATOR = 0x800B070C;
constexpr std::uint32_t TEXT_ENDING_LAST = 0x800B05C0;
constexpr std::uint32_t TEXT_PAUSED = 0x800B02C4;
constexpr std::uint32_t TEXT_CROSS = 0x800B069C;
constexpr std::uint32_t TEXT_TRIANGLE = 0x800B06A0;

constexpr std::uint8_t OPAQUE = assets::HUD_OPAQUE;
constexpr std::uint32_t CONFIRM_COLOUR = 0xDC8468;
constexpr std::uint32_t BACK_COLOUR = 0x60A410;

// Reads by address from the executable file. The first read outside the file is kept as the
// failure; later reads give zeros, and the builder checks after each step.
class ExeFile {
 public:
  // Keeps a view of the bytes, not a copy, so the file's buffer must outlive this reader.
  explicit ExeFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8(std::uint32_t addr) { return fits(addr, 1) ? bytes_[offset(addr)] : 0; }
  // Little-endian, low byte first. Both bytes are checked together, so a value that straddles the
  // end of the file reads as 0 and not as half a number.
  std::uint16_t u16(std::uint32_t addr) {
    if (!fits(addr, 2)) return 0;
    const std::uint64_t at = offset(addr);
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  // Made of two separate 16-bit reads. If just the upper half lies past the end, the result keeps
  // the lower half and the failure is recorded, so the value must not be used before error() has
  // been looked at.
  std::uint32_t u32(std::uint32_t addr) {
    return std::uint32_t{u16(addr)} | (std::uint32_t{u16(addr + 2)} << 16);
  }
  // The text whose address the pointer slot holds.
  std::string slot_text(std::uint32_t slot) {
    // The slot itself must lie in the file, and a failure there is recorded. The text it points to
    // is more lenient: when that address cannot be read, exe_file_text_at gives an empty string
    // and no error is kept.
    if (!fits(slot, 4)) return {};
    return exe_file_text_at(bytes_, u32(slot));
  }
  std::vector<std::string> slot_texts(std::uint32_t first, std::uint32_t stride, std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(slot_text(first + stride * static_cast<std::uint32_t>(i)));
    return out;
  }
  // The file must hold `n` bytes from `addr`.
  bool fits(std::uint32_t addr, std::uint64_t n) {
    // The offset is 64 bits wide so that adding `n` cannot wrap. An address below EXE_LOAD wraps
    // in 32 bits to a very large offset instead: address 0 becomes 0x7FFF0000 + 2048, which lies
    // far past the end of an executable of ordinary size and is refused.
    const std::uint64_t at = offset(addr);
    if (at + n <= bytes_.size()) return true;
    // Later failures do not replace the first one, so the message names the read that went wrong
    // first and not one that merely followed from its zeros.
    if (!error_)
      error_ = MenuTablesError{
          fmt::format("menu tables: {} bytes at 0x{:08X} (file offset {}) lie past the end of the "
                      "executable ({} bytes)",
                      n, addr, at, bytes_.size())};
    return false;
  }
  const std::optional<MenuTablesError>& error() const { return error_; }

  static std::uint64_t offset(std::uint32_t addr) {
    // The subtraction is done in 32 bits and widened afterwards; the header is added in 64 bits,
    // so the sum cannot overflow.
    return std::uint64_t{static_cast<std::uint32_t>(addr - EXE_LOAD)} + EXE_HEADER;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::optional<MenuTablesError> error_;
};

// Collects one byte from each of `n` records that lie `stride` bytes apart; a stride of 1 reads a
// plain byte table. Reads outside the file add zeros, so the result has `n` entries either way and
// the caller must check f.error().
std::vector<std::uint8_t> byte_run(ExeFile& f, std::uint32_t addr, std::uint32_t stride,
                                   std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(f.u8(addr + stride * static_cast<std::uint32_t>(i)));
  return out;
}

// Widens the range lo..hi so that it takes in `v`. The result depends on the values the caller
// starts with, so both ends need a sensible start before the first call.
void fold(std::int32_t v, std::int32_t& lo, std::int32_t& hi) {
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

}  // namespace

// Reads the slots in order into `texts`, replacing an entry that is already there. It stops at the
// first slot outside the file; the entries added before that stay in the map.
std::expected<void, MenuTablesError> menu_texts_load(
    std::span<const std::uint8_t> exe, std::span<const std::uint32_t> slots,
    std::unordered_map<std::uint32_t, std::string>& texts) {
  ExeFile f(exe);
  for (const std::uint32_t slot : slots) {
    std::string text = f.slot_text(slot);
    // Checked before the insert, so the empty string of a failed read does not end up in the map
    // as if it were a real text.
    if (f.error()) return std::unexpected(*f.error());
    texts.insert_or_assign(slot, std::move(text));
  }
  return {};
}

// Builds the whole set of tables or returns the first error. Blocks are checked either as a whole
// before they are read or by f.error() after a group of reads, since single reads outside the file
// just give zeros. Steps that compute from the values must come after the check that covers them.
std::expected<MenuTables, MenuTablesError> menu_tables_from_exe(std::span<const std::uint8_t> exe) {
  ExeFile f(exe);
  MenuTables t;
  // This call works with a reader of its own, so its failure arrives through the return value and
  // would not show up in f.error().
  if (auto loaded = menu_texts_load(exe, MENU_TEXT_SLOTS, t.texts); !loaded)
    return std::unexpected(loaded.error());
  // These addresses hold the characters themselves, so they are read directly and not through a
  // pointer. An unreadable one is stored as an empty string and does not fail the build.
  for (const std::uint32_t addr : MENU_STORED_TEXTS) t.texts[addr] = exe_file_text_at(exe, addr);

  // One check for the whole block of 10240 bytes. The loop below then cannot run outside the file,
  // and a failure names the complete table and not a single entry.
  if (!f.fits(SINE, 2 * SINE_COUNT)) return std::unexpected(*f.error());
  t.sine.reserve(SINE_COUNT);
  for (std::uint32_t i = 0; i < SINE_COUNT; ++i)
    t.sine.push_back(static_cast<std::int16_t>(f.u16(SINE + 2 * i)));

  if (!f.fits(GRID, CHARACTERS)) return std::unexpected(*f.error());
  t.character_grid = byte_run(f, GRID, 1, CHARACTERS);
  // Byte 1 of the 20-byte character records, indexed by character id and not by grid cell. The
  // grid check above does not cover this read; the f.error() test after the vehicle stats does.
  t.character_vehicles = byte_run(f, CHARACTER_RECORDS + 1, 20, CHARACTERS);
  // A grid byte of 25 or more marks an empty cell (as the gallery reads it): nobody stands there.
  for (const std::uint8_t c : t.character_grid) {
    if (c >= CHARACTERS) continue;
    // The list follows the order of the grid, not the order of the ids, and the CharSelect cursor
    // is an index into it. Changing the order changes which character a cursor row means.
    if (f.u8(CHARACTER_RECORDS + 20u * c) & 1) t.characters.push_back(c);
  }
  for (const std::uint8_t c : t.character_grid) {
    if (c >= CHARACTERS) continue;
    // 255 is "no vehicle of its own": there is no record 255 to ask.
    const std::uint8_t v = t.character_vehicles[c];
    if (v >= VEHICLE_COUNT) continue;
    // Vehicles follow the grid order of their characters. A vehicle shared by two listed cells is
    // entered twice, and menus_index_of then finds the first entry.
    if (f.u8(VEHICLE_RECORDS + 4u * v + 3) & 1) t.vehicles.push_back(v);
  }
  for (std::uint32_t v = 0; v < VEHICLE_COUNT; ++v) {
    const std::uint32_t rec = VEHICLE_STATS + 8 * v;
    // The stored order of the last two stats is swapped: s[0] is record byte 1, s[1] is byte 3 and
    // s[2] is byte 2. The a, b and c ranges below follow this new order.
    t.vehicle_stats.push_back({f.u8(rec + 1), f.u8(rec + 3), f.u8(rec + 2)});
  }
  // Must come before the ranges are computed, because zeros from failed reads would pull the
  // minimums down to 0.
  if (f.error()) return std::unexpected(*f.error());
  for (std::uint32_t v = 0; v < VEHICLE_COUNT; ++v) {
    // A vehicle that belongs to no character is left out of the ranges, so its stats do not
    // stretch the scale on which the other vehicles are compared. Its stats stay in vehicle_stats
    // all the same.
    if (std::find(t.character_vehicles.begin(), t.character_vehicles.end(), v) ==
        t.character_vehicles.end())
      continue;
    const VehicleStats& s = t.vehicle_stats[v];
    fold(s[0], t.stat_min_a, t.stat_max_a);
    fold(s[1], t.stat_min_b, t.stat_max_b);
    fold(s[2], t.stat_min_c, t.stat_max_c);
  }

  // Both HUD parsers read the same executable bytes with checks of their own. Their detailed error
  // is dropped here and replaced by a short name for the table that failed.
  auto hud = assets::hud_tables_from_exe(exe);
  if (!hud) return std::unexpected(MenuTablesError{"HUD tables"});
  t.hud = std::move(*hud);
  auto item_hud = assets::hud_item_tables_from_exe(exe);
  if (!item_hud) return std::unexpected(MenuTablesError{"item HUD tables"});
  t.item_hud = std::move(*item_hud);

  t.world_names = f.slot_texts(WORLD_NAMES, 4, 9);
  t.course_names = f.slot_texts(COURSE_NAMES, 4, COURSES);
  t.character_names = f.slot_texts(CHARACTER_NAMES, 8, CHARACTERS);
  t.character_titles = f.slot_texts(CHARACTER_TITLES, 8, CHARACTERS);
  // There are 31 names but stats for 48 vehicles, so an id of 31 or more has an entry in
  // vehicle_stats and none here. Check the index against this list's own size.
  t.vehicle_names = f.slot_texts(VEHICLE_NAMES, 4, 31);
  t.standings_texts = f.slot_texts(STANDINGS_TEXTS, 8, 6);
  t.standings_labels = f.slot_texts(STANDINGS_LABELS, 4, 8);
  t.status_texts = f.slot_texts(STATUS_TEXTS, 4, 18);
  for (const std::uint32_t slot : GAME_STATUS_SLOTS)
    t.game_status_texts.push_back(f.slot_text(slot));
  t.course_ids = byte_run(f, COURSE_IDS, 1, COURSES);
  // The first byte of each of 40 records of 12 bytes; the other 11 bytes are not read here.
  t.game_status_bytes = byte_run(f, GAME_STATUS_RECORDS, 12, 40);
  for (std::uint32_t i = 0; i < t.volume_levels.size(); ++i)
    t.volume_levels[i] = static_cast<std::int16_t>(f.u16(VOLUME_LEVELS + 2 * i));
  // Covers the name tables, the course ids, the status bytes and the volume levels in one go. A
  // name whose pointer slot lies in the file but points nowhere readable passes as an empty text.
  if (f.error()) return std::unexpected(*f.error());
  return t;
}

// The first call reads the disc and builds the tables; later calls return the same object, which
// lives until the program ends, so references into it stay good. C++ makes the first call wait for
// one builder when threads race. A failed build stops the program, so callers get complete tables.
const MenuTables& menu_tables_lazy_init() {
  static const MenuTables tables = [] {
    auto built = menu_tables_from_exe(menus_exe_read());
    if (!built) base::fatal(built.error().text);
    return std::move(*built);
  }();
  return tables;
}

// Returns a copy, and an empty string for a key that was not loaded. menu_text_ref gives the same
// text without copying.
std::string menu_text(const MenuTables& t, std::uint32_t key) {
  const auto it = t.texts.find(key);
  return it == t.texts.end() ? std::string() : it->second;
}

std::string menu_label_value(const MenuTables& t, std::uint32_t key) {
  return fmt::format("{} - {}", menu_text(t, key), menu_text(t, MENU_TEXT_LABEL_VALUE));
}

// ---- item lists and league helpers ---------------------------------------------------------

namespace {

// Leagues 0 to 3 use flag bytes 288, 290, 292 and 294, each followed by its best points, and count
// bytes 504 to 507. The course slots end just below: world 8 slot 3 has its flag byte at 32 * 8 +
// 8 * 3 + 6 = 286.
constexpr std::size_t SAVE_LEAGUE_FLAGS = 288;  // + 2L: bit 0 open, bit 1 won by player 1
constexpr std::size_t SAVE_LEAGUE_BEST = 289;   // + 2L: player 1's best points
constexpr std::size_t SAVE_LEAGUE_COUNT = 504;  // + L

}  // namespace

// Appends one line for each league from `first` up to but not including `end`. Lines are added to
// what `out` already holds, so the caller can put its own rows before or after them.
void menu_league_items(std::vector<MenuLine>& out, const sim::SaveBlock& save, const MenuTables& t,
                       std::span<const std::uint32_t, 4> name_keys, std::uint32_t first,
                       std::uint32_t end) {
  for (std::uint32_t league = first; league < end; ++league) {
    // There are four name keys, so `end` may be at most 4; a larger one stops the program instead
    // of reading past the span.
    if (league >= name_keys.size())
      base::fatal(fmt::format("league items: league {} above 3", league));
    std::string text;
    // A closed league shows the locked text in place of its name, and its count is not read.
    if ((sim::save_u8(save, SAVE_LEAGUE_FLAGS + 2 * league) & 1) == 0) {
      text = menu_text(t, MENU_TEXT_LOCKED);
    } else if (league == 2) {
      // League 2 shows its name alone, without the count that the others carry.
      text = menu_text(t, name_keys[league]);
    } else {
      const std::uint8_t count = sim::save_u8(save, SAVE_LEAGUE_COUNT + league);
      // The singular text is used for a count of exactly 1, so 0 takes the plural one, as 2 does.
      text = fmt::format("{} - {} {}", menu_text(t, name_keys[league]), count,
                         menu_text(t, count == 1 ? MENU_TEXT_COUNT_ONE : MENU_TEXT_COUNT_MORE));
    }
    out.push_back(MenuLine{std::move(text), menu_line_word(assets::HUD_NEUTRAL, OPAQUE)});
  }
}

// Appends one line for each slot from `first` up to but not including `end` of one world. The
// races come in as a parameter, so the function itself does not look at the course list;
// menu_course_items supplies the real one.
void menu_course_items_in(std::vector<MenuLine>& out, const sim::SaveBlock& save,
                          const MenuTables& t, std::uint8_t selected, std::uint8_t course_id,
                          std::uint32_t world, std::uint32_t first, std::uint32_t end,
                          std::span<const sim::CourseRow> races) {
  for (std::uint32_t slot = first; slot < end; ++slot) {
    // World 7 slot 2 gives course index 30. The sum is made in 64 bits so that a wild world number
    // cannot wrap round into the valid range before the check below.
    const std::uint64_t index = 4 * std::uint64_t{world} + slot;
    if (index >= t.course_names.size() || index >= t.course_ids.size())
      base::fatal(fmt::format("course items: world {} slot {} lies past the {} courses", world,
                              slot, std::min(t.course_names.size(), t.course_ids.size())));
    // Each world takes 32 bytes of the save and each slot 8 of those, with the flags in byte 6:
    // world 1 slot 2 is byte 54. Bit 0 means the course is open.
    const bool open = (sim::save_u8(save, 32 * world + 8 * slot + 6) & 1) != 0;
    MenuLine line;
    std::uint8_t blend = 0;
    if (!open) {
      line.text = menu_text(t, MENU_TEXT_LOCKED);
    } else {
      line.text = t.course_names[index];
      // The slot label is added to the chosen line alone, and just when that course is open. A
      // chosen but locked course keeps the bare locked text.
      if (slot == selected)
        line.text += menu_text(t, TEXT_SLOT_SEPARATOR) + menu_slot_label(t, world, slot);
      const std::uint8_t id = t.course_ids[index];
      const bool raced = std::any_of(races.begin(), races.end(),
                                     [id](const sim::CourseRow& r) { return r.id == id; });
      // The line gets the opaque blend when the course can be started from here: its id is below
      // 128, it is not the course now running and a race row exists for it. Every other line, a
      // locked one included, keeps blend 0.
      if (id < 128 && id != course_id && raced) blend = OPAQUE;
    }
    line.word = menu_line_word(assets::HUD_NEUTRAL, blend);
    out.push_back(std::move(line));
  }
}

void menu_course_items(std::vector<MenuLine>& out, const sim::SaveBlock& save, const MenuTables& t,
                       std::uint8_t selected, std::uint8_t course_id, std::uint32_t world,
                       std::uint32_t first, std::uint32_t end) {
  menu_course_items_in(out, save, t, selected, course_id, world, first, end, course_race_list());
}

// Updates player 1's record in one league and says whether something was gained that deserves an
// award. Only the block in memory changes; writing it out is up to the caller, as
// menus_present_league does afterwards.
bool league_award_save_in(sim::SaveBlock& save, const LeagueRecord& record,
                          std::span<const std::uint8_t> order) {
  const std::size_t league = record.league;
  const std::uint8_t points = record.points[0];
  bool award = false;
  // `order` lists racers from first to last, and racer 0 is player 1. The win bit counts once: a
  // second win finds bit 1 already set and earns no award by itself.
  if (!order.empty() && order.front() == 0) {
    const std::uint8_t flags = sim::save_u8(save, SAVE_LEAGUE_FLAGS + 2 * league);
    if ((flags & 2) == 0) {
      sim::save_set_u8(save, SAVE_LEAGUE_FLAGS + 2 * league, static_cast<std::uint8_t>(flags | 2));
      award = true;
    }
  }
  // A new best is stored whenever it beats the old one, but it earns the award just from 30
  // points, or from 20 in league 2. In league 0 with a best of 25, scoring 28 is stored without an
  // award and scoring 30 is stored with one. Equalling the best changes nothing.
  if (sim::save_u8(save, SAVE_LEAGUE_BEST + 2 * league) < points) {
    sim::save_set_u8(save, SAVE_LEAGUE_BEST + 2 * league, points);
    award = award || points > (league == 2 ? 19 : 29);
  }
  return award;
}

bool league_award_save(const LeagueRecord& record, std::span<const std::uint8_t> order) {
  return sim::save_store_with(
      [&](sim::SaveStore& store) { return league_award_save_in(store.block, record, order); });
}

// Gives the racers who share the top score when there are at least two and one of them is a
// player; otherwise nothing. With two players and points 20, 20, 15 racers 0 and 1 are returned.
// With one player, a tie between racers 1 and 2 gives nothing, since racer 0 is the sole human.
std::optional<std::vector<std::uint8_t>> league_lead_tie(const LeagueRecord& record) {
  // A two-player league counts just its first three racers, so points left in the later entries
  // cannot decide the top score.
  const std::size_t n = record.players == 2 ? 3 : LEAGUE_RACERS;
  const std::uint8_t top = *std::max_element(record.points.begin(), record.points.begin() + n);
  std::vector<std::uint8_t> tied = league_racers_with_points(record, 0, n, top);
  const bool human =
      std::any_of(tied.begin(), tied.end(), [&](std::uint8_t r) { return r < record.players; });
  if (tied.size() < 2 || !human) return std::nullopt;
  return tied;
}

// Fills the league's karts: the players' picks first, then a drawn character and vehicle for each
// remaining racer. An error part way leaves the karts set so far in place but does not touch the
// points or the started flag.
std::expected<void, sim::InitError> league_pick_karts(
    LeagueRecord& record, const sim::ExeText& exe, sim::PsRand& rand,
    std::span<const std::array<std::uint8_t, 2>> picks, const sim::IdAccept& accept_character,
    const sim::IdAccept& accept_vehicle) {
  const std::size_t humans = std::min<std::size_t>(picks.size(), 2);
  std::vector<std::uint8_t> taken;
  // The players' characters go into `taken` before any draw, so that character_pick knows about
  // them. The picks are used as given: two players with the same character are not refused here.
  for (std::size_t i = 0; i < humans; ++i) {
    record.karts[i] = picks[i];
    taken.push_back(picks[i][0]);
  }
  for (std::size_t racer = humans; racer < LEAGUE_RACERS; ++racer) {
    const auto pick = sim::character_pick(exe, taken, accept_character, accept_vehicle, rand);
    if (!pick) return std::unexpected(pick.error());
    record.karts[racer] = {pick->first, pick->second};
    // Each drawn character joins the list before the next draw, so the order of the racers affects
    // what is left to draw from.
    taken.push_back(pick->first);
  }
  // Points are cleared and the league marked as started just once every kart is settled. The menus
  // use `started` to choose between the league pages and the character selection.
  record.points.fill(0);
  record.started = true;
  return {};
}

// ---- relaunch arguments ----------------------------------------------------------------------

namespace {

// Options that say where a run starts, with whether their value goes with them.
constexpr std::pair<std::string_view, bool> RELAUNCH_DROPPED[] = {
    {"--menu", false},       {"--demo", false},      {"--league", false},    {"--ending", false},
    {"--skip-title", false}, {"--movie", true},      {"--course", true},     {"--vehicle", true},
    {"--character", true},   {"--menu-keys", true},  {"--menu-keys2", true}, {"--menu-shots", true},
    {"--open-page", true},   {"--demo-recent", true}};

}  // namespace

// Builds the argument list for a relaunch: the program path, the old options that do not say where
// to start, then the new start. From "gw --course A --demo --x" with course B, character 3,
// vehicle 5 and a league comes "gw --x --course B --skip-title --menu --character 3 --vehicle 5
// --league".
std::vector<std::string> relaunch_args_rewrite_in(std::span<const std::string> current,
                                                  const std::optional<std::string>& course,
                                                  std::uint8_t character, std::uint8_t vehicle,
                                                  bool league) {
  std::vector<std::string> out;
  // Slot 0 is kept for the program path even when the old list is empty, because readers of the
  // list expect options from index 1.
  out.push_back(current.empty() ? std::string() : current[0]);
  for (std::size_t i = 1; i < current.size();) {
    // Whole arguments are compared, so an option counts as dropped just when it stands as a word
    // of its own.
    const auto dropped = std::ranges::find(RELAUNCH_DROPPED, std::string_view(current[i]),
                                           &std::pair<std::string_view, bool>::first);
    if (dropped == std::end(RELAUNCH_DROPPED)) {
      out.push_back(current[i]);
      i += 1;
    } else {
      // A dropped option with a value skips two entries so that the value does not stay behind as
      // a stray argument. If the value is missing at the end of the list, `i` passes the size and
      // the loop ends.
      i += dropped->second ? 2 : 1;
    }
  }
  // Without a course none of these is added, so the new run has neither a course option nor a menu
  // option. The character and vehicle below are passed on in both cases.
  if (course) out.insert(out.end(), {"--course", *course, "--skip-title", "--menu"});
  out.insert(out.end(),
             {"--character", std::to_string(character), "--vehicle", std::to_string(vehicle)});
  if (league) out.emplace_back("--league");
  return out;
}

std::vector<std::string> relaunch_args_rewrite(const std::optional<std::string>& course,
                                               std::uint8_t character, std::uint8_t vehicle,
                                               bool league) {
  return relaunch_args_rewrite_in(args_current(), course, character, vehicle, league);
}

// Asks for a soft relaunch without a movie. False means that a load was already under way and the
// request was dropped, so the caller must not take the change of screen for granted.
bool relaunch_request(const std::optional<std::string>& course, std::uint8_t character,
                      std::uint8_t vehicle, bool league) {
  return relaunch_pending_store(relaunch_args_rewrite(course, character, vehicle, league), false,
                                0);
}

// Reads args_process, not the args_current list from which a relaunch rewrite starts.
std::optional<std::string> args_value_initial(std::string_view name) {
  return args_value_in(args_process(), name);
}

// ---- lookups -------------------------------------------------------------------------------

std::string exe_file_text_at(std::span<const std::uint8_t> exe, std::uint32_t addr) {
  // A failed read becomes an empty string here, which is why a bad text address shows as nothing
  // in the menus and does not count as an error while the tables are built.
  return assets::exe_text_at(exe, addr).value_or(std::string());
}

std::string exe_text_latin1(const sim::ExeText& exe, std::uint32_t addr) {
  return sim::exe_c_string(exe, addr);
}

std::string exe_text_latin1(std::uint32_t addr) {
  return exe_text_latin1(courses_exe_text(), addr);
}

std::string menu_slot_label(const MenuTables& t, std::uint32_t world, std::uint32_t slot) {
  // The labels are keys into the text table, one row for the first six worlds and one for the
  // rest. World 7 slot 1 uses 0x800B043C. A new key here must also be in MENU_TEXT_SLOTS, or the
  // label shows as nothing.
  static constexpr std::array<std::array<std::uint32_t, 4>, 2> LABELS = {{
      {0x800B056C, 0x800B0578, 0x800B043C, 0x800B0560},  // worlds 0..5
      {0x800B0424, 0x800B043C, 0x800B0424, 0x800B044C},  // worlds 6 and above
  }};
  if (slot > 3) base::fatal(fmt::format("slot label: slot {} above 3", slot));
  return menu_text(t, LABELS[world < 6 ? 0 : 1][slot]);
}

std::string ending_list_last_text(const MenuTables& t) { return menu_text(t, TEXT_ENDING_LAST); }

std::optional<std::uint8_t> course_movie_in(const sim::ExeText& exe, std::uint8_t id) {
  const auto row = sim::course_row(exe, id);
  // A byte of 128 or more means that the course has no movie, and an id without a course row is
  // treated the same way.
  if (!row || row->course_byte_9 >= 128) return std::nullopt;
  return row->course_byte_9;
}

std::optional<std::uint8_t> course_movie(std::uint8_t id) {
  return course_movie_in(courses_exe_text(), id);
}

std::uint32_t clock_seed_at(std::chrono::system_clock::time_point now) {
  // Setting the low bit makes the seed odd and so non-zero: 0 becomes 1 and 6 becomes 7. A
  // xorshift generator, such as the one that picks the loading pictures, would stay at zero for
  // good if it started there.
  return save_clock_seed(now) | 1u;
}

std::uint32_t clock_seed() { return clock_seed_at(std::chrono::system_clock::now()); }

// ---- drawing helpers -----------------------------------------------------------------------

namespace {

// The button text followed directly by the action text, in the button's colour.
std::vector<assets::HudSprite> prompt(const MenuTables& t, std::uint32_t button,
                                      std::uint32_t action, std::int32_t x, std::int32_t y,
                                      std::uint8_t align, std::uint32_t colour) {
  return assets::hud_text_tinted(t.hud, menu_text(t, button) + menu_text(t, action), x, y, align, 0,
                                 0, OPAQUE, colour);
}

}  // namespace

std::vector<assets::HudSprite> menu_prompt_first(const MenuTables& t, std::int32_t x,
                                                 std::int32_t y, std::uint8_t align, bool flag) {
  return prompt(t, TEXT_CROSS, flag ? 0x800B014C : 0x800B0158, x, y, align, CONFIRM_COLOUR);
}

std::vector<assets::HudSprite> menu_prompt_second(const MenuTables& t, std::int32_t x,
                                                  std::int32_t y, std::uint8_t align, bool flag) {
  return prompt(t, TEXT_TRIANGLE, flag ? 0x800B017C : 0x800B0170, x, y, align, BACK_COLOUR);
}

std::vector<assets::HudSprite> menu_prompt_corner(const MenuTables& t) {
  return prompt(t, TEXT_CROSS, 0x800B0164, 32, 210, assets::HUD_ALIGN_LEFT, CONFIRM_COLOUR);
}

std::vector<assets::HudSprite> menu_prompt_corner() {
  return menu_prompt_corner(menu_tables_lazy_init());
}

std::vector<assets::HudSprite> menu_blink_text(const MenuTables& t, std::int32_t counter) {
  // The text shows for counts 0 to 44 of every 60 and is blank for 45 to 59, so it is visible for
  // three quarters of the time.
  if (counter % 60 >= 45) return {};
  return assets::hud_text(t.hud, menu_text(t, TEXT_PAUSED), 480, 30, assets::HUD_ALIGN_RIGHT, 0, 4,
                          OPAQUE);
}

std::vector<assets::HudSprite> menu_blink_text(std::int32_t counter) {
  return menu_blink_text(menu_tables_lazy_init(), counter);
}

// Draws a menu's lines around x 256, with the chosen one pulsing in grey and the others in their
// own colour. A `selected` past the last line highlights nothing. The sine table is read for the
// chosen line, so a list with a selection needs loaded tables.
std::vector<assets::HudSprite> menu_list_lines(const MenuTables& t, std::span<const MenuLine> lines,
                                               std::uint32_t selected, std::int32_t centre_y,
                                               std::uint32_t counter) {
  std::vector<assets::HudSprite> out;
  const std::int64_t n = static_cast<std::int64_t>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const MenuLine& line = lines[i];
    // Lines stand 16 apart with their middle at centre_y. Five lines around 120 start at 120 - 40
    // + 8 = 88 and end at 152. The sum is made in 64 bits before it is narrowed.
    const auto y =
        static_cast<std::int32_t>(centre_y - 8 * n + 8 + 16 * static_cast<std::int64_t>(i));
    std::vector<assets::HudSprite> sprites;
    if (i == selected) {
      // 32 counts make one full turn of the table: the index runs from 0 to 3968 in steps of 128.
      const std::size_t at = (counter % 32) * 128;
      if (at >= t.sine.size())
        base::fatal(
            fmt::format("menu list: sine index {} out of range (len {})", at, t.sine.size()));
      // A sample of 16384 gives 255 and one of -16384 gives 191, so the line pulses in the upper
      // greys and the result still fits a byte. The multiplication below copies that grey into all
      // three colour channels.
      const auto grey = static_cast<std::uint8_t>(t.sine[at] / 512 + 223);
      sprites = assets::hud_text_tinted(t.hud, line.text, 256, y, 0, 0, 0, menu_line_blend(line),
                                        grey * 0x010101u);
    } else {
      const std::uint32_t colour = menu_line_colour(line);
      sprites = assets::hud_text_tinted(t.hud, line.text, 256, y, 0, 2,
                                        colour == assets::HUD_NEUTRAL ? 1 : 0,
                                        menu_line_blend(line), colour);
    }
    out.insert(out.end(), sprites.begin(), sprites.end());
  }
  return out;
}

// Draws a bar of one to five pieces that shows where `value` lies between `minimum` and `maximum`.
// The range is marked at its ends, quarters and middle, and the nearest mark sets the length. From
// 10 to 30 the marks are 10, 15, 20, 25 and 30, so a value of 18 is nearest to 20 and gives three
// pieces.
std::vector<assets::HudPrim> menu_stat_meter(std::int32_t x, std::int32_t value,
                                             std::int32_t minimum, std::int32_t maximum) {
  // The game's 32-bit arithmetic: differences wrap, divisions truncate.
  const auto sub = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  };
  const auto add = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  const std::int32_t span = sub(maximum, minimum);
  // Multiplied before it is divided, so the third mark is not three times the rounded quarter. For
  // a span of 10 the marks lie at 0, 2, 5, 7 and 10 above the minimum, while 3 * (10 / 4) would
  // give 6.
  const std::int32_t three_spans = static_cast<std::int32_t>(3u * static_cast<std::uint32_t>(span));
  const std::array<std::int32_t, 5> points = {minimum, add(minimum, span / 4),
                                              add(minimum, span / 2), add(minimum, three_spans / 4),
                                              maximum};
  const auto distance = [&](std::int32_t p) {
    const std::int32_t d = sub(value, p);
    // The sign is removed in unsigned arithmetic because the lowest 32-bit number has no positive
    // counterpart. The distance is then kept as a signed 16-bit value, and the comparison below
    // works on that.
    const std::uint32_t magnitude =
        d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
    return static_cast<std::int16_t>(magnitude);
  };
  std::int32_t level = 0;
  // The <= lets the higher mark win a tie. When minimum and maximum are equal, the five marks
  // coincide and the bar comes out full.
  for (std::int32_t k = 1; k < 5; ++k)
    if (distance(points[k]) <= distance(points[level])) level = k;

  std::vector<assets::HudPrim> out;
  // Centres the bar on `x`. Pieces are 24 wide and 12 apart, so a bar of three runs from x - 24 to
  // x + 24.
  const std::int64_t x0 = std::int64_t{x} - 6 * level - 12;
  for (std::int32_t k = 0; k <= level; ++k) {
    // Neighbouring pieces overlap by half their width; the alternating green keeps them apart to
    // the eye.
    const std::uint8_t green = k % 2 == 0 ? 0x80 : 0x40;
    out.emplace_back(assets::HudSprite{.x = static_cast<std::int32_t>(x0 + 12 * k),
                                       .y = 201,
                                       .w = 24,
                                       .h = 16,
                                       .uw = 24,
                                       .vh = 16,
                                       .palette = 11,
                                       .u = 64,
                                       .v = 0,
                                       .tpage = 21,
                                       .r = 0x80,
                                       .g = green,
                                       .b = 0x80,
                                       .abr = 3,
                                       .raw = 0,
                                       .semi = 0});
  }
  return out;
}

std::string menu_time_text(const MenuTables& t, std::int32_t time, std::uint32_t key) {
  // Time runs at 300 units a second, so a minute is 18000. A time of 20000 gives 1 minute, 66 - 60
  // = 6 seconds and 6666 - 6600 = 66 hundredths, shown as 1:06.66.
  const std::int32_t minutes = time / 18000;
  const std::int32_t seconds = time / 300 - 60 * minutes;
  const std::int32_t hundredths = time / 3 - 100 * (time / 300);
  return fmt::format("{} {}:{}{}.{}{}", menu_text(t, key), minutes, seconds / 10, seconds % 10,
                     hundredths / 10, hundredths % 10);
}

std::string menu_time_text(std::int32_t time, std::uint32_t key) {
  return menu_time_text(menu_tables_lazy_init(), time, key);
}

// ---- pages and the menus' state ------------------------------------------------------------

namespace {

// Indexed by the tag's number, so the names must stand in the order of MenuPageTag. The assertion
// below catches a changed number of pages but not two names that have changed places.
constexpr std::array<std::string_view, static_cast<std::size_t>(MenuPageTag::Count)>
    MENU_PAGE_NAMES = {"None",         "Main",        "CourseSelect", "Options",
                       "Sound",        "Controllers", "PortSettings", "CourseMenu",
                       "GameMenu",     "WorldList",   "CourseList",   "CharSelect",
                       "Pause",        "Confirm",     "Leagues",      "Standings",
                       "LeagueMenu",   "LeaguePoints", "LeagueQuit",  "Secrets",
                       "GameStatus",   "Gallery",     "TestDrive",    "AdjustScreen",
                       "MemoryCard",   "Presentation"};
static_assert(MENU_PAGE_NAMES.size() == 26);

}  // namespace

void PrintTo(MenuPage page, std::ostream* os) { *os << menu_page_text(page); }

std::string_view menu_page_tag_name(MenuPageTag tag) {
  const auto i = static_cast<std::size_t>(tag);
  // A tag outside the list gives "?" instead of reading past the array, so a damaged page can
  // still be printed.
  return i < MENU_PAGE_NAMES.size() ? MENU_PAGE_NAMES[i] : std::string_view{"?"};
}

std::string menu_page_text(MenuPage page) {
  const std::string_view name = menu_page_tag_name(page.tag);
  switch (page.tag) {
    case MenuPageTag::Confirm:
      return fmt::format("{}({})", name, page.payload != 0);
    case MenuPageTag::Standings:
      return fmt::format("{}({})", name, page.payload);
    case MenuPageTag::GameStatus:
      return fmt::format("{}({})", name, page.payload == 0 ? "Main" : "GameMenu");
    default:
      return std::string(name);
  }
}

// ---- the page builder ----------------------------------------------------------------------

namespace {

// Each page's drawing; a page whose drawing is not here draws nothing. Pages 20 to 25 put their
// whole picture in `shapes` themselves, in the order they draw it.
using MenuPageDrawFn = void (*)(const MenuState&, const MenuTables&, MenuDraw&);

void menu_course_select_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  menu_course_select_draw_in(s, t, menu_course_lookup(), draw);
}

void menu_course_select_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                              MenuEffects& out) {
  // Only the circle, the cross and the square look a course up; the other buttons move the cursor.
  const bool looks_up = (pressed & (PAD_CIRCLE | PAD_CROSS | PAD_SQUARE)) != 0;
  menu_course_select_input_in(s, t, pressed, looks_up ? menu_course_lookup() : MenuCourseLookup{},
                              out);
}

constexpr std::array<MenuPageDrawFn, static_cast<std::size_t>(MenuPageTag::Count)>
    MENU_PAGE_DRAWS = [] {
      // Value-initialised, so a page without an assignment keeps a null pointer, which
      // menus_build_page checks before calling. Entries are set by tag and not by position, so
      // their order here does not matter.
      std::array<MenuPageDrawFn, static_cast<std::size_t>(MenuPageTag::Count)> fns{};
      fns[static_cast<std::size_t>(MenuPageTag::Main)] = menu_main_draw;
      fns[static_cast<std::size_t>(MenuPageTag::CourseSelect)] = menu_course_select_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Leagues)] = menu_leagues_draw;
      fns[static_cast<std::size_t>(MenuPageTag::LeagueMenu)] = menu_league_menu_draw;
      fns[static_cast<std::size_t>(MenuPageTag::LeaguePoints)] = menu_league_points_draw;
      fns[static_cast<std::size_t>(MenuPageTag::LeagueQuit)] = menu_league_quit_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Standings)] = menu_standings_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Presentation)] = menu_presentation_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Options)] = menu_options_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Sound)] = menu_sound_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Pause)] = menu_pause_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Confirm)] = menu_confirm_draw;
      fns[static_cast<std::size_t>(MenuPageTag::MemoryCard)] = menu_card_draw;
      fns[static_cast<std::size_t>(MenuPageTag::GameStatus)] = menu_game_status_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Controllers)] = menu_controllers_draw;
      fns[static_cast<std::size_t>(MenuPageTag::PortSettings)] = menu_port_settings_draw;
      fns[static_cast<std::size_t>(MenuPageTag::AdjustScreen)] = menu_adjust_screen_draw;
      fns[static_cast<std::size_t>(MenuPageTag::CourseMenu)] = menu_course_menu_draw;
      fns[static_cast<std::size_t>(MenuPageTag::GameMenu)] = menu_game_menu_draw;
      fns[static_cast<std::size_t>(MenuPageTag::WorldList)] = menu_world_list_draw;
      fns[static_cast<std::size_t>(MenuPageTag::CourseList)] = menu_course_list_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Secrets)] = menu_secrets_draw;
      fns[static_cast<std::size_t>(MenuPageTag::CharSelect)] = menu_char_select_draw;
      fns[static_cast<std::size_t>(MenuPageTag::Gallery)] = menu_gallery_draw;
      fns[static_cast<std::size_t>(MenuPageTag::TestDrive)] = menu_test_drive_draw;
      return fns;
    }();

// Each page's own input after the shared cursor step; a page not here takes none.
using MenuPageInputFn = void (*)(MenuState&, const MenuTables&, std::uint16_t pressed,
                                 MenuEffects&);
constexpr std::array<MenuPageInputFn, static_cast<std::size_t>(MenuPageTag::Count)>
    MENU_PAGE_INPUTS = [] {
      // Gallery and TestDrive have no entry; menus_input returns for both before it gets to this
      // table.
      std::array<MenuPageInputFn, static_cast<std::size_t>(MenuPageTag::Count)> fns{};
      fns[static_cast<std::size_t>(MenuPageTag::Main)] = menu_main_input;
      fns[static_cast<std::size_t>(MenuPageTag::CourseSelect)] = menu_course_select_input;
      fns[static_cast<std::size_t>(MenuPageTag::Leagues)] = menu_leagues_input;
      fns[static_cast<std::size_t>(MenuPageTag::LeagueMenu)] = menu_league_menu_input;
      fns[static_cast<std::size_t>(MenuPageTag::LeaguePoints)] = menu_league_points_input;
      fns[static_cast<std::size_t>(MenuPageTag::LeagueQuit)] = menu_league_quit_input;
      fns[static_cast<std::size_t>(MenuPageTag::Standings)] = menu_standings_input;
      fns[static_cast<std::size_t>(MenuPageTag::Presentation)] = menu_presentation_input;
      fns[static_cast<std::size_t>(MenuPageTag::Options)] = menu_options_input;
      fns[static_cast<std::size_t>(MenuPageTag::Sound)] = menu_sound_input;
      fns[static_cast<std::size_t>(MenuPageTag::Pause)] = menu_pause_input;
      fns[static_cast<std::size_t>(MenuPageTag::Confirm)] = menu_confirm_input;
      fns[static_cast<std::size_t>(MenuPageTag::MemoryCard)] = menu_card_input;
      fns[static_cast<std::size_t>(MenuPageTag::GameStatus)] = menu_game_status_input;
      fns[static_cast<std::size_t>(MenuPageTag::Controllers)] = menu_controllers_input;
      fns[static_cast<std::size_t>(MenuPageTag::PortSettings)] = menu_port_settings_input;
      fns[static_cast<std::size_t>(MenuPageTag::AdjustScreen)] = menu_adjust_screen_input;
      fns[static_cast<std::size_t>(MenuPageTag::CourseMenu)] = menu_course_menu_input;
      fns[static_cast<std::size_t>(MenuPageTag::GameMenu)] = menu_game_menu_input;
      fns[static_cast<std::size_t>(MenuPageTag::WorldList)] = menu_world_list_input;
      fns[static_cast<std::size_t>(MenuPageTag::CourseList)] = menu_course_list_input;
      fns[static_cast<std::size_t>(MenuPageTag::Secrets)] = menu_secrets_input;
      fns[static_cast<std::size_t>(MenuPageTag::CharSelect)] = menu_char_select_input;
      return fns;
    }();

// The tables a page's step or row count reads: the character page counts and places its cursor
// with them and CourseSelect reads its slots' course ids, so no other page builds them.
const MenuTables& menus_tables_for(MenuPageTag tag) {
  // An empty set stands in for pages that need no tables, so that moving to or counting such a
  // page does not read the disc. A page whose step starts to use the tables must be added to one
  // of these two functions, or its lookups will find nothing.
  static const MenuTables no_tables;
  return tag == MenuPageTag::CharSelect || tag == MenuPageTag::CourseSelect
             ? menu_tables_lazy_init()
             : no_tables;
}

// The tables a page's own step reads: the course pages open CHARACTER SELECT (placing its
// cursor) and read the course ids, though entering them needs none.
const MenuTables& menus_step_tables_for(MenuPageTag tag) {
  // Kept apart from menus_tables_for because just the step of these pages leads on to CharSelect,
  // where the cursor is placed by searching the character and vehicle lists. With empty lists it
  // would land on the first entries.
  const bool course_page = tag == MenuPageTag::CourseMenu || tag == MenuPageTag::GameMenu ||
                           tag == MenuPageTag::WorldList || tag == MenuPageTag::CourseList ||
                           tag == MenuPageTag::Secrets;
  return course_page ? menu_tables_lazy_init() : menus_tables_for(tag);
}

std::int16_t menus_sine_at(const MenuTables& t, std::size_t at, std::string_view what) {
  // An index outside the table stops the program with the caller's name in the message. This also
  // happens when a drawing helper is handed the empty tables.
  if (at >= t.sine.size())
    base::fatal(fmt::format("{}: sine index {} out of range (len {})", what, at, t.sine.size()));
  return t.sine[at];
}

}  // namespace

std::vector<assets::HudPrim> menu_draw_assemble(const MenuDraw& draw) {
  std::vector<assets::HudPrim> out;
  out.reserve(draw.texts.size() + draw.shapes.size());
  // Texts go into the list before shapes, whatever order the page made them in. A page that needs
  // another order has to put its whole picture into `shapes`.
  assets::hud_push_sprites(out, draw.texts);
  out.insert(out.end(), draw.shapes.begin(), draw.shapes.end());
  return out;
}

std::vector<assets::HudPrim> menus_build_page(const MenuState& s, const MenuTables& t) {
  const auto tag = static_cast<std::size_t>(s.page.tag);
  if (s.page.tag == MenuPageTag::None || tag >= MENU_PAGE_DRAWS.size()) return {};
  MenuDraw draw;
  if (const MenuPageDrawFn fn = MENU_PAGE_DRAWS[tag]) fn(s, t, draw);
  return menu_draw_assemble(draw);
}

std::vector<assets::HudPrim> menus_build_page(const MenuState& s) {
  // Tested before the tables are asked for, so having no page open does not cause the disc to be
  // read.
  if (s.page.tag == MenuPageTag::None) return {};
  return menus_build_page(s, menu_tables_lazy_init());
}

// The view points into the table's own string, so it is good just as long as that entry is neither
// replaced nor removed. A missing key gives an empty view.
std::string_view menu_text_ref(const MenuTables& t, std::uint32_t key) {
  const auto it = t.texts.find(key);
  return it == t.texts.end() ? std::string_view() : std::string_view(it->second);
}

void menu_row_push(std::vector<MenuRow>& rows, MenuRow row) { rows.push_back(std::move(row)); }

// The number of cursor rows on a page; menus_input keeps the cursor below it. The save and the
// tool mode come in as arguments, so the count depends on nothing but what is passed.
std::uint8_t menus_row_count_in(const MenuState& s, const MenuTables& t, bool tool_run,
                                std::uint8_t live_297) {
  const std::uint8_t endings = s.save_copy.bytes[sim::SAVE_ENDINGS];
  switch (s.page.tag) {
    case MenuPageTag::Main:
      return 5;
    case MenuPageTag::CourseSelect:
    case MenuPageTag::WorldList:
      // Bit 1 is tested first, so it gives nine worlds even if bit 0 is clear. Bit 0 alone gives
      // eight, and neither gives seven.
      return (endings & 2) != 0 ? 9 : (endings & 1) != 0 ? 8 : 7;
    case MenuPageTag::Options:
      // The sixth row appears when the stored byte is non-zero, but not in a tool run.
      return tool_run ? 5 : live_297 != 0 ? 6 : 5;
    case MenuPageTag::Sound:
    case MenuPageTag::Controllers:
    case MenuPageTag::Confirm:
    case MenuPageTag::LeagueQuit:
      return 2;
    case MenuPageTag::PortSettings:
      return 14;
    case MenuPageTag::CourseMenu:
      if (!s.current_slot) return 5;
      // Worlds 7 and 8 have course menus of their own length. Without a current slot the ordinary
      // five rows are used.
      return s.current_slot->world == 7 ? 7 : s.current_slot->world == 8 ? 4 : 5;
    case MenuPageTag::GameMenu:
    case MenuPageTag::CourseList:
    case MenuPageTag::Pause:
    case MenuPageTag::Leagues:
    case MenuPageTag::Secrets:
      return 4;
    case MenuPageTag::CharSelect:
      // Capped at 255 so that the narrowing to a byte cannot wrap a longer list round to a small
      // count.
      return static_cast<std::uint8_t>(std::min<std::size_t>(t.characters.size(), 255));
    case MenuPageTag::LeagueMenu:
      return 3;
    case MenuPageTag::GameStatus:
      return 7;
    default:
      return 1;
  }
}

std::uint8_t menus_row_count(const MenuState& s) {
  // Only OPTIONS counts with the stored save.
  const MenuTables& t = menus_tables_for(s.page.tag);
  const bool options = s.page.tag == MenuPageTag::Options;
  const bool tool_run = options && args_tool_mode();
  // The save store is asked just for OPTIONS outside a tool run; other pages pass 0, which their
  // counts ignore.
  return menus_row_count_in(s, t, tool_run,
                            options && !tool_run ? sim::save_store_byte_297() : 0);
}

// The arrow's size for a moment of the menu clock, going through one turn of the sine in 16
// counts. A sample of 16384 gives (4 + 9) / 2 = 6, zero gives 4 and -16384 gives 2.
std::int32_t menu_arrow_pulse(const MenuTables& t, std::uint32_t counter) {
  const std::int32_t wave = menus_sine_at(t, (counter % 16) * 256, "menu arrow");
  return (wave / 4096 + 9) / 2;
}

// Builds a triangle that points along `angle`, with 4096 to a full turn: 0 is up, 1024 right, 2048
// down and 3072 left. The tip lies `length` from (x, y) and the base as far on the other side,
// with `half_width` to either side of the axis.
assets::HudPrim menu_arrow(const MenuTables& t, std::int32_t x, std::int32_t y,
                           std::uint32_t angle, std::uint32_t colour, std::int32_t half_width,
                           std::int32_t length) {
  const std::int64_t sn = menus_sine_at(t, angle & 0xFFF, "menu arrow");
  // Cosine is sine a quarter turn on. The angle is masked before 1024 is added, not after, because
  // the table has the extra quarter for exactly this.
  const std::int64_t cs = menus_sine_at(t, (angle & 0xFFF) + 1024, "menu arrow");
  const std::int64_t l = length;
  const std::int64_t w = half_width;
  // With samples that reach 16384, dividing by 10240 stretches the arrow 1.6 times across, while
  // py keeps its height unscaled. The products are 64-bit so that they cannot overflow before the
  // division.
  const auto px = [x](std::int64_t v) { return static_cast<std::int32_t>(x + v / 10240); };
  const auto py = [y](std::int64_t v) { return static_cast<std::int32_t>(y + v / 16384); };
  assets::FlatTri tri;
  tri.points[0] = {px(l * sn), py(-(l * cs))};
  tri.points[1] = {px(w * cs - l * sn), py(l * cs + w * sn)};
  tri.points[2] = {px(-(w * cs) - l * sn), py(l * cs - w * sn)};
  // The lowest byte of the colour is red, then green, then blue, so 0x0000FF is pure red.
  tri.r = static_cast<std::uint8_t>(colour);
  tri.g = static_cast<std::uint8_t>(colour >> 8);
  tri.b = static_cast<std::uint8_t>(colour >> 16);
  return tri;
}

// ---- the input step ------------------------------------------------------------------------

namespace {

std::uint8_t menus_index_of(std::span<const std::uint8_t> list, std::uint8_t value) {
  const auto it = std::ranges::find(list, value);
  // A value that is not in the list gives 0, the first entry, so the cursor has a place to stand
  // in either case.
  return it == list.end() ? 0 : static_cast<std::uint8_t>(it - list.begin());
}

}  // namespace

// One step of input for the open page: it finds the buttons newly pressed, moves the cursor up or
// down and then lets the page react. Sounds and requests are collected in the returned effects,
// while page and cursor changes are made in `s` directly.
MenuEffects menus_input(MenuState& s, const MenuTables& t, std::uint16_t held, bool tool_run,
                        std::uint8_t live_297) {
  MenuEffects out;
  const std::uint16_t pressed = menu_presses(s.p1_previous_pad, held);
  // Stored before the page acts, because menus_goto_page puts 0xFFFF here when the page changes.
  // Storing it later would undo that, and the button that opened the page would count as a new
  // press on the next step. It is also stored on pages without input.
  s.p1_previous_pad = held;
  const MenuPageTag tag = s.page.tag;
  if (tag == MenuPageTag::None || tag == MenuPageTag::Gallery || tag == MenuPageTag::TestDrive ||
      tag >= MenuPageTag::Count)
    return out;
  const std::int32_t n = menus_row_count_in(s, t, tool_run, live_297);
  // CharSelect moves its cursors itself. On the other pages the row stops at both ends and does
  // not wrap, and a press against the end makes no sound.
  if (tag != MenuPageTag::CharSelect) {
    std::int32_t row = menu_cursor_row(s);
    if ((pressed & PAD_UP) != 0 && row > 0) {
      --row;
      out.sounds.push_back(MENU_SOUND_CURSOR);
    }
    if ((pressed & PAD_DOWN) != 0 && row < n - 1) {
      ++row;
      out.sounds.push_back(MENU_SOUND_CURSOR);
    }
    s.cursor_row = static_cast<std::uint8_t>(row);
  }
  // Runs after the cursor has moved, so pressing down and cross in the same step acts on the new
  // row.
  if (const MenuPageInputFn fn = MENU_PAGE_INPUTS[static_cast<std::size_t>(tag)])
    fn(s, t, pressed, out);
  return out;
}

MenuEffects menus_input(MenuState& s, std::uint16_t held) {
  const bool options = s.page.tag == MenuPageTag::Options;
  const bool tool_run = options && args_tool_mode();
  return menus_input(s, menus_step_tables_for(s.page.tag), held, tool_run,
                     options && !tool_run ? sim::save_store_byte_297() : 0);
}

// Changes the page. It notes the cursor of the page being left, brings back the one remembered for
// the new page and then applies the fixed starting places of some pages. A caller that wants a
// particular cell must set the cursor after this call, since the call overwrites it.
void menus_goto_page(MenuState& s, MenuPage page, const MenuTables& t) {
  s.cursor_memory[s.page] = {s.cursor_row, s.cursor_col};
  const auto remembered = s.cursor_memory.find(page);
  MenuCursor c = remembered == s.cursor_memory.end() ? MenuCursor{} : remembered->second;
  switch (page.tag) {
    case MenuPageTag::CourseSelect:
    case MenuPageTag::WorldList:
      // The course in play takes precedence over the remembered cell; without one the memory
      // stands.
      if (s.current_slot)
        c = {static_cast<std::uint8_t>(s.current_slot->world),
             static_cast<std::uint8_t>(s.current_slot->slot)};
      break;
    case MenuPageTag::Sound:
    case MenuPageTag::Pause:
      c = {0, 0};
      break;
    case MenuPageTag::CourseList:
      c.col = 0;
      break;
    case MenuPageTag::CharSelect:
      // Places the cursor by searching the lists for player 1's character and vehicle, which makes
      // this the one page that needs filled tables here.
      c = {menus_index_of(t.characters, s.p1_character), menus_index_of(t.vehicles, s.p1_vehicle)};
      break;
    case MenuPageTag::Confirm:
    case MenuPageTag::LeagueQuit:
      // These questions open on their second row, whatever was chosen there last time.
      c = {1, 0};
      break;
    default:
      break;
  }
  s.page = page;
  s.cursor_row = c.row;
  s.cursor_col = c.col;
  // Marks every button as already held, so a button still down from the last page is not taken for
  // a new press until it has been let go.
  s.p1_previous_pad = 0xFFFF;
}

void menus_goto_page(MenuState& s, MenuPage page) {
  menus_goto_page(s, page, menus_tables_for(page.tag));
}

void menus_open_char_select(MenuState& s, std::uint8_t players, const MenuTables& t) {
  s.select_players = players;
  s.select_state = 0;
  s.select_confirmed = {0, 0};
  // Player 2's cursor and pad are set here because menus_goto_page looks after player 1 alone.
  s.p2_cursor = {menus_index_of(t.characters, s.p2_character),
                 menus_index_of(t.vehicles, s.p2_vehicle)};
  s.p2_previous_pad = 0xFFFF;
  menus_goto_page(s, menu_page(MenuPageTag::CharSelect), t);
  // Set after the page change. menus_state_start replaces the 1 with 2 when the selection belongs
  // to a league that has not started yet.
  s.flow_stage = 1;
}

void menus_open_char_select(MenuState& s, std::uint8_t players) {
  menus_open_char_select(s, players, menu_tables_lazy_init());
}

// Puts the menus into their state after a race. The fresh save copy goes in first, because the
// course time is read from it. A league that has started goes on to its standings; otherwise the
// course menu opens.
void menus_after_race(MenuState& s, const sim::SaveBlock& fresh_copy) {
  s.random_setup = false;
  s.race_menu_second = 0;
  s.setup_kind = 2;
  s.save_copy = fresh_copy;
  if (s.current_slot)
    s.course_time = sim::save_slot_time(s.save_copy, s.current_slot->world, s.current_slot->slot);
  if (s.league_in_progress && s.league_in_progress->started) {
    menus_goto_page(s, menu_page(MenuPageTag::Standings, 1));
    s.menu_clock = 0;
  } else {
    menus_goto_page(s, menu_page(MenuPageTag::CourseMenu));
  }
  s.flow_stage = 0;
}

void menus_after_race(MenuState& s) { menus_after_race(s, save_with_unlock_all()); }

// Walks through the rows in one direction and hands out each matching row at most once. The cursor
// stops just past the row it returned, so repeated calls with one id find its rows in turn. A
// search without a match uses up the rest of the list, and later calls then give null.
const sim::CourseRow* course_row_next_with_id(CourseRowCursor& cursor, std::size_t index,
                                              std::span<const std::uint8_t, 6> ids) {
  if (cursor.at >= cursor.rows.size()) return nullptr;
  if (index >= ids.size())
    base::fatal(fmt::format("course_row_next_with_id: course index {} of {}", index, ids.size()));
  for (; cursor.at < cursor.rows.size(); ++cursor.at) {
    if (cursor.rows[cursor.at].id == ids[index]) return &cursor.rows[cursor.at++];
  }
  return nullptr;
}

// Flips one of two settings that belong to a controller, in the given copy. For the layout, "B"
// becomes "A", and a missing or other value becomes "B".
void menus_toggle_controller_setting(Settings& copy, std::string_view key, bool vibration) {
  if (!vibration) {
    const bool was_b = settings_str(copy, key) == "B";
    (void)settings_apply_pair(copy, key, was_b ? "A" : "B");
    return;
  }
  const std::string_view rumble = key.ends_with("_2") ? "vibration_2" : "vibration";
  const auto value = settings_str(copy, rumble);
  // Just a value that reads as false counts as off. A missing or unreadable one is treated as on,
  // so the first toggle writes "false".
  const bool off = value && settings_parse_bool(*value) == false;
  (void)settings_apply_pair(copy, rumble, off ? "true" : "false");
}

std::vector<std::uint8_t> menus_exe_read() {
  auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc.error()));
  auto exe = disc::disc_read_file(*disc, "ZQVX_518.26");
  if (!exe) base::fatal(fmt::format("read the executable: {}", exe.error()));
  return std::move(*exe);
}

sim::ExeText menus_exe_parse(std::expected<sim::ExeText, sim::ExeError> parsed) {
  if (!parsed) base::fatal(fmt::format("parse the executable: {}", parsed.error().text));
  return std::move(*parsed);
}

// ---- start-up and the per-frame drive ------------------------------------------------------

namespace {

std::uint8_t menus_default_vehicle(const MenuTables& t, std::uint8_t character) {
  // The result can be 255 for a character without a vehicle of its own; an unknown character gets
  // vehicle 0.
  return character < t.character_vehicles.size() ? t.character_vehicles[character] : 0;
}

std::uint8_t menus_setting_clamped(const Settings& s, std::string_view key, std::int64_t fallback,
                                   std::int64_t top) {
  // Clamped while still 64 bits wide. Narrowing first would turn a setting of 256 into 0 instead
  // of the top value.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(settings_int(s, key, fallback), 0, top));
}

// A finished league's result goes into the save, and the presentation opens.
void menus_present_league(MenuState& s, const LeagueRecord& league, const MenuStartSave& save) {
  const std::vector<std::size_t> ranked = sim::rank_order_desc(league.points);
  std::vector<std::uint8_t> order(ranked.begin(), ranked.end());
  // Only a league with at most one player can win the award. Because of the && a two-player result
  // does not even update the league's flags and best points.
  if (league.players <= 1 && save.award(league, order))
    s.sound_requests.push_back({36, 5000, 128, 128});
  // Comes after the award so that the flags and points it may have set are part of what is
  // written. It runs whether or not anything was won.
  save.progress_and_write();
  const std::size_t humans = std::max<std::uint8_t>(league.players, 1);
  // The cue is the winner's character, and it is set just when a human came first. The count of
  // humans is at least 1, so a record with 0 players still treats racer 0 as one.
  if (!order.empty() && order.front() < humans) {
    s.music_cue_pending = true;
    s.music_cue = league.karts[order.front()][0];
  }
  s.page = menu_page(MenuPageTag::Presentation);
}

// "courses:R,C": the course-select cell to come back to; a part that does not read gives (0, 0).
MenuCursor menus_courses_cell(std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return {};
  const auto row = base::parse_int<std::int8_t>(value.substr(0, comma));
  const auto col = base::parse_int<std::int8_t>(value.substr(comma + 1));
  if (!row || !col) return {};
  return {static_cast<std::uint8_t>(*row), static_cast<std::uint8_t>(*col)};
}

}  // namespace

// Works out the menus' first state from the arguments, settings, save and league. Everything that
// touches the save goes through the `save` callbacks, which makes their order here important.
// Later steps override earlier ones: a finished league ends the function, and --open-page has the
// last word.
MenuState menus_state_start(const MenuStartInputs& in, const MenuStartSave& save) {
  const Settings& settings = *in.settings;
  const MenuTables& t = *in.tables;
  const auto arg_u8 = [&in](std::string_view name) -> std::optional<std::uint8_t> {
    const auto value = args_value_in(in.args, name);
    // A missing argument and one that is not a byte both give nothing, so the caller's default
    // applies.
    return value ? base::parse_int<std::uint8_t>(*value) : std::nullopt;
  };
  MenuState s;
  s.p1_character = arg_u8("--character").value_or(0);
  // Read after the character, since the default is that character's own vehicle.
  s.p1_vehicle = arg_u8("--vehicle").value_or(menus_default_vehicle(t, s.p1_character));
  // Comes before the copy below so that the copy already shows this course as opened. Tool runs
  // and demos leave the save as it was.
  if (!in.tool_run && !in.demo) save.open_course_and_write(in.row);
  s.save_copy = save.unlock_all_copy();
  // The scale goes from 0 to 15. The default 12 is the level at which menu_volume_gains gives a
  // gain of 1.
  s.music_level = menus_setting_clamped(settings, "music_volume", 12, 15);
  s.sound_level = menus_setting_clamped(settings, "sound_volume", 12, 15);
  s.course_id = in.row.id;
  s.course_time = static_cast<std::int32_t>(in.row.record_lap);
  s.league_in_progress = in.league;
  s.p2_vehicle = t.character_vehicles.size() < 2 ? 0 : t.character_vehicles[1];
  s.screen_offset_x = menus_setting_clamped(settings, "screen_x", 8, 32);
  s.screen_offset_y = menus_setting_clamped(settings, "screen_y", 2, 32);

  const bool title = in.row.id == COURSE_TITLE;
  if (!title) {
    const auto at = std::ranges::find(t.course_ids, in.row.id);
    if (at != t.course_ids.end()) {
      // The position in the id list gives world and slot: index 30 is world 7, slot 2. A course in
      // the list takes its time from the save in place of the row's record; one outside it has no
      // current slot.
      const auto i = static_cast<std::uint32_t>(at - t.course_ids.begin());
      s.current_slot = MenuSlot{i / 4, i % 4};
      s.course_time = sim::save_slot_time(s.save_copy, i / 4, i % 4);
    }
  }
  // Race 7 marks a league that has been run to its end. The result is presented at once, and the
  // menu and page arguments are not looked at.
  if (s.league_in_progress && s.league_in_progress->race == 7 && !title) {
    menus_present_league(s, *s.league_in_progress, save);
    return s;
  }
  if (!title && args_contains(in.args, "--menu")) {
    // Set directly and not through menus_goto_page. The league branches below then leave from
    // CourseMenu, so its cursor is what gets remembered.
    s.page = menu_page(MenuPageTag::CourseMenu);
    if (s.league_in_progress && s.league_in_progress->started) {
      menus_goto_page(s, menu_page(MenuPageTag::LeagueMenu), t);
    } else if (s.league_in_progress) {
      menus_open_char_select(s, s.league_in_progress->players, t);
      s.flow_stage = 2;
    }
  }
  const auto open = args_value_in(in.args, "--open-page");
  const std::string_view value = open ? std::string_view(*open) : std::string_view();
  if (value.starts_with("standings:")) {
    const auto n = base::parse_int<std::uint8_t>(value.substr(10));
    if (n && s.league_in_progress && s.league_in_progress->started) {
      // The payload is kept to 1 or 2: "standings:0" opens page 1 and "standings:5" page 2. The
      // request is ignored without a league that has started.
      const auto payload = static_cast<std::uint8_t>(*n == 0 ? 1 : std::min<std::uint8_t>(*n, 2));
      menus_goto_page(s, menu_page(MenuPageTag::Standings, payload), t);
    }
  } else if (value.starts_with("courses:") && title) {
    const MenuCursor cell = menus_courses_cell(value.substr(8));
    // Goes by way of Main with its cursor on row 2, the row that opens CourseSelect, so that Main
    // is remembered as if the player had come from there. The wanted cell is set last because
    // menus_goto_page sets the cursor itself.
    menus_goto_page(s, menu_page(MenuPageTag::Main), t);
    s.cursor_row = 2;
    menus_goto_page(s, menu_page(MenuPageTag::CourseSelect), t);
    s.cursor_row = cell.row;
    s.cursor_col = cell.col;
  }
  return s;
}

// Gathers the real inputs and save actions for menus_state_start, which itself reaches neither the
// disc nor the world, and stores the state it returns as the MenuState resource.
void menus_startup(engine::World& world) {
  MenuStartInputs in;
  in.settings = &settings_get();
  const std::vector<std::string> args = args_current();
  in.args = args;
  in.tables = &menu_tables_lazy_init();
  in.row = courses_current_row();
  in.tool_run = args_tool_mode();
  in.demo = args_demo_mode(in.row.id);
  in.league = league_file_read();
  MenuStartSave save;
  save.open_course_and_write = [](const sim::CourseRow& row) {
    sim::save_store_open_course(row);
    save_write();
  };
  save.unlock_all_copy = save_with_unlock_all;
  save.award = [](const LeagueRecord& record, std::span<const std::uint8_t> order) {
    return league_award_save(record, order);
  };
  save.progress_and_write = [] { (void)save_progress_and_write(); };
  world.insert_resource(menus_state_start(in, save));
}

bool menu_page_over_course(MenuPage page) {
  const auto tag = static_cast<std::uint8_t>(page.tag);
  // The numbers follow the order of MenuPageTag: 7 to 11 run from CourseMenu to CharSelect and 15
  // to 19 from Standings to Secrets. Moving or adding a tag means adjusting them. GameStatus
  // counts just when it was opened from the game menu, which is payload 1.
  return (tag >= 7 && tag <= 11) || (tag >= 15 && tag <= 19) ||
         page.tag == MenuPageTag::Presentation ||
         (page.tag == MenuPageTag::GameStatus && page.payload == 1);
}

bool menu_page_pause(MenuPage page) {
  return page.tag == MenuPageTag::Pause || page.tag == MenuPageTag::Confirm;
}

bool menu_page_stills_lookahead(MenuPage page) {
  return menu_page_over_course(page) || page.tag == MenuPageTag::Gallery;
}

// Passes the menus' state on to the overlay, the sound effects and the music once a frame. The
// tables come as a function, so they are fetched just when a page is open. The receivers are
// optional, and one that is missing is skipped.
void menus_drive_at(engine::World& world, std::uint8_t course_id,
                    const MenuTables& (*tables)()) {
  const MenuState& s = world.resource<MenuState>();
  std::optional<std::vector<assets::HudPrim>> next;
  // An open page hides the title's picture. With neither a page nor a title, `next` stays empty
  // and clears what the overlay showed before.
  if (s.page.tag != MenuPageTag::None) {
    next = menus_build_page(s, tables());
  } else if (const TitlePrims* title = world.get_resource<TitlePrims>()) {
    next = title->prims;
  }
  const MenuPageTag tag = s.page.tag;
  if (const OverlayPrims* overlay = world.get_resource<OverlayPrims>()) {
    // The resource is compared first and opened for writing just when something differs, so a
    // frame without a change leaves it untouched. The same pattern is used for the fields below.
    if (overlay->prims != next) world.resource_mut<OverlayPrims>().prims = std::move(next);
    const std::uint8_t with_items = tag == MenuPageTag::TestDrive ? 1 : 0;
    const std::uint8_t no_spread = tag == MenuPageTag::CharSelect && s.select_players == 2 ? 1 : 0;
    if (overlay->with_items != with_items) world.resource_mut<OverlayPrims>().with_items = with_items;
    if (overlay->no_spread != no_spread) world.resource_mut<OverlayPrims>().no_spread = no_spread;
  }
  const bool over_course = menu_page_over_course(s.page);
  if (const SfxState* sfx = world.get_resource<SfxState>()) {
    // The sound page counts when it was opened over a course but not on the title, the same rule
    // by which menu_page_pauses_clock stops the game clock.
    const bool real_time = over_course || menu_page_pause(s.page) || tag == MenuPageTag::Gallery ||
                           (tag == MenuPageTag::Sound && course_id != COURSE_TITLE);
    if (sfx->real_time != real_time) world.resource_mut<SfxState>().real_time = real_time;
  }
  if (const MusicDirector* music = world.get_resource<MusicDirector>()) {
    const bool gallery = tag == MenuPageTag::Gallery;
    const bool test_drive = tag == MenuPageTag::TestDrive;
    if (music->hold != over_course || music->gallery != gallery ||
        music->test_drive != test_drive) {
      MusicDirector& d = world.resource_mut<MusicDirector>();
      d.hold = over_course;
      d.gallery = gallery;
      d.test_drive = test_drive;
    }
  }
}

void menus_drive(engine::World& world) {
  menus_drive_at(world, courses_current_row().id, menu_tables_lazy_init);
}

// Turns the two volume settings into gains relative to step 12 of their own table, so level 12
// gives exactly 1 when that entry is 2 or more.
MenuGains menu_volume_gains(const MenuTables& t, std::uint8_t music_level,
                            std::uint8_t sound_level) {
  const auto gain = [&t](std::size_t table, std::uint8_t level) {
    const std::int16_t unity = t.volume_levels[table + 12];
    // An entry below 2 is replaced by 1, which keeps the division away from zero and from negative
    // numbers.
    const float d = unity >= 2 ? static_cast<float>(unity) : 1.0f;
    // The level is held to 15. Without that, a music level of 16 would read the first effects
    // entry, since the two tables lie one after the other.
    return static_cast<float>(t.volume_levels[table + std::min<std::size_t>(level, 15)]) / d;
  };
  return {gain(0, music_level), gain(16, sound_level)};
}

void menus_apply_volumes_at(engine::World& world, const MenuTables& (*tables)()) {
  const MixerHandle* mixer = world.get_resource<MixerHandle>();
  // Leaves before the tables are asked for, so a run without a mixer does not build them for this.
  if (mixer == nullptr) return;
  const MenuState& s = world.resource<MenuState>();
  const MenuGains gains = menu_volume_gains(tables(), s.music_level, s.sound_level);
  audio_set_volumes(*mixer, gains.music, gains.effects);
}

void menus_apply_volumes(engine::World& world) {
  menus_apply_volumes_at(world, menu_tables_lazy_init);
}

bool menu_page_pauses_clock(MenuPage page, std::uint8_t course_id) {
  return menu_page_pause(page) || (page.tag == MenuPageTag::Sound && course_id != COURSE_TITLE);
}

// Stops and restarts the game clock to suit the open page. clock_paused_here records that the
// pause was made here; the clock has other users, such as the loading screen, and a pause made by
// one of them is neither claimed nor ended.
void menus_pause_clock_at(engine::World& world, std::uint8_t course_id) {
  const engine::VirtualTime* clock = world.get_resource<engine::VirtualTime>();
  if (clock == nullptr) return;
  const bool should_pause = menu_page_pauses_clock(world.resource<MenuState>().page, course_id);
  const bool paused = clock->is_paused();
  const bool here = world.resource<MenuPauseClock>().clock_paused_here;
  if (should_pause && !paused) {
    world.resource_mut<engine::VirtualTime>().pause();
    // Setting the flag in the same step as the pause is what later allows the resume. If the clock
    // was already stopped, this branch is skipped and the flag stays as it was.
    world.resource_mut<MenuPauseClock>().clock_paused_here = true;
  } else if (!should_pause && here && paused) {
    world.resource_mut<engine::VirtualTime>().unpause();
    world.resource_mut<MenuPauseClock>().clock_paused_here = false;
  }
}

void menus_pause_clock(engine::World& world) {
  menus_pause_clock_at(world, courses_current_row().id);
}

// ---- the main menu and course select ------------------------------------------------------

namespace {

constexpr std::uint8_t MENU_ROW_BLEND = 96;
constexpr std::uint32_t CIRCLE_COLOUR = 0x2850DC;
constexpr std::uint32_t SQUARE_COLOUR = 0xBC60DC;
constexpr std::uint32_t ARROW_RED = 0x0000FF;
constexpr std::uint32_t COURSE_MUSIC_BYTES = 0x800ACB37;

// The CourseSelect cell under the cursor: world = row, slot = column.
struct CourseCell {
  std::uint32_t world = 0;
  std::uint32_t slot = 0;
  std::uint8_t flags = 0;  // the save's slot byte
  // The id byte read as signed: values from 128 up become negative and mean that the cell has no
  // course.
  std::int8_t course_id = -1;
};

// Reads the cell under the cursor from the tables and the save copy. A cell outside the lists
// stops the program, so CourseSelect must be drawn and stepped with loaded tables.
CourseCell course_cell_at(const MenuState& s, const MenuTables& t) {
  CourseCell c{s.cursor_row, s.cursor_col};
  const std::size_t at = 4 * std::size_t{c.world} + c.slot;
  if (c.slot > 3 || at >= t.course_ids.size() || at >= t.course_names.size() ||
      c.world >= t.world_names.size())
    base::fatal(fmt::format("course select: world {} slot {} outside the course lists", c.world,
                            c.slot));
  // Bit 0 says that the course is open and bit 7 that its movie may be shown again. World 2 slot 1
  // is byte 6 + 64 + 8 = 78.
  c.flags = s.save_copy.bytes[6 + 32 * c.world + 8 * c.slot];
  c.course_id = static_cast<std::int8_t>(t.course_ids[at]);
  return c;
}

// Null when the cell has no course or the course has no race. Otherwise the pointer goes into
// lookup.races and is good for as long as that list is.
const sim::CourseRow* course_cell_row(const CourseCell& c, const MenuCourseLookup& lookup) {
  if (c.course_id < 0) return nullptr;
  const auto it = std::ranges::find(lookup.races, static_cast<std::uint8_t>(c.course_id),
                                    &sim::CourseRow::id);
  return it == lookup.races.end() ? nullptr : &*it;
}

void menu_texts_append(MenuDraw& draw, const std::vector<assets::HudSprite>& sprites) {
  draw.texts.insert(draw.texts.end(), sprites.begin(), sprites.end());
}

}  // namespace

MenuCourseLookup menu_course_lookup() { return {course_race_list(), &courses_exe_text()}; }

// The order of the rows must match the switch in menu_main_input, which knows them by number
// alone. Row 3 also shows the number of players, which left and right change.
void menu_main_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  const auto row = [&t](std::uint32_t key) {
    return MenuRow{menu_text(t, key), menu_line_word(assets::HUD_NEUTRAL, MENU_ROW_BLEND)};
  };
  std::vector<MenuRow> rows;
  menu_row_push(rows, row(0x800B03EC));
  menu_row_push(rows, row(0x800B03F8));
  menu_row_push(rows, row(0x800B03F0));
  MenuRow players = row(0x800B03BC);
  players.text = fmt::format("{} - {}", players.text,
                             menu_text(t, s.player_count == 2 ? 0x800B0418 : MENU_TEXT_LABEL_VALUE));
  menu_row_push(rows, std::move(players));
  menu_row_push(rows, row(0x800B0404));
  menu_texts_append(draw, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
  menu_texts_append(draw, menu_prompt_first(t, 256, 210, 0, false));
  menu_texts_append(draw, menu_prompt_second(t, 256, 30, 0, false));
}

void menu_main_input(MenuState& s, const MenuTables& t, std::uint16_t pressed, MenuEffects& out) {
  const bool left = (pressed & PAD_LEFT) != 0;
  const bool right = (pressed & PAD_RIGHT) != 0;
  // Pressing both directions together does nothing, and so does either one away from row 3.
  if (left != right && s.cursor_row == 3) {
    const std::int32_t v = std::int32_t{s.player_count} + (right ? 1 : -1);
    // The count stays at 1 or 2 without wrapping: right at 2 gives 3 and is held to 2, left at 1
    // gives 0 and is held to 1. The sound plays just when the number really changed.
    const std::uint8_t count = v >= 2 ? 2 : 1;
    if (count != s.player_count) {
      s.player_count = count;
      out.sounds.push_back(MENU_SOUND_CURSOR);
    }
  }
  // Triangle is handled first and returns, so pressing it together with cross leaves the menu and
  // opens nothing.
  if ((pressed & PAD_TRIANGLE) != 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::None), t);
    return;
  }
  if ((pressed & PAD_CROSS) == 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  switch (s.cursor_row) {
    case 0:
      menus_goto_page(s, menu_page(MenuPageTag::Gallery), t);
      s.gallery_count = 0;
      break;
    case 1:
      menus_goto_page(s, menu_page(MenuPageTag::GameStatus, 0), t);
      // Overrides the remembered cursor, so the status page opened from here starts at its first
      // row.
      s.cursor_row = 0;
      s.cursor_col = 0;
      break;
    case 2:
      menus_goto_page(s, menu_page(MenuPageTag::CourseSelect), t);
      break;
    case 3:
      menus_goto_page(s, menu_page(MenuPageTag::Leagues), t);
      break;
    case 4:
      menus_goto_page(s, menu_page(MenuPageTag::Options), t);
      break;
    default:
      break;
  }
}

void menu_course_select_draw_in(const MenuState& s, const MenuTables& t,
                                const MenuCourseLookup& lookup, MenuDraw& draw) {
  const CourseCell c = course_cell_at(s, t);
  const bool open = (c.flags & 1) != 0;
  menu_texts_append(draw, assets::hud_text(t.hud, t.world_names[c.world], 256, 60, 0, 0, 4,
                                           MENU_ROW_BLEND));
  assets::HudTextLayout name;
  if (open) {
    menu_texts_append(draw, assets::hud_text(t.hud, menu_slot_label(t, c.world, c.slot), 256, 159,
                                             0, 2, 1, MENU_ROW_BLEND));
    name = assets::hud_text_alt(t.hud, t.course_names[4 * c.world + c.slot], 256, 180, 0, 1, 5,
                                MENU_ROW_BLEND);
  } else {
    name = assets::hud_text_alt(t.hud, menu_text(t, MENU_TEXT_LOCKED), 256, 180, 0, 1, 7,
                                MENU_ROW_BLEND);
  }
  menu_texts_append(draw, name.sprites);
  // A hint whose button would do nothing is drawn with blend 0 instead of being left out. The
  // conditions mirror those in menu_course_select_input_in, so change them together.
  const auto hint = [&](char button, std::uint32_t key, std::int32_t x, bool on,
                        std::uint32_t colour) {
    menu_texts_append(draw, assets::hud_text_tinted(t.hud,
                                                    fmt::format("{} {}", button, menu_text(t, key)),
                                                    x, 210, 0, 0, 0, on ? MENU_ROW_BLEND : 0,
                                                    colour));
  };
  hint('o', 0x800B0554, 384, open, CIRCLE_COLOUR);
  hint('s', 0x800B01C4, 128, (c.flags & 0x80) != 0, SQUARE_COLOUR);
  hint('x', 0x800B0158, 256, open && course_cell_row(c, lookup) != nullptr, CONFIRM_COLOUR);

  const std::int32_t p = menu_arrow_pulse(t, s.menu_clock);
  // The side arrows stand 16 beyond the ends of the name: for a name 100 wide they are at 190 and
  // 322. An arrow is drawn just when there is a cell in that direction.
  const std::int32_t half = name.width / 2;
  if (c.slot > 0) draw.shapes.push_back(menu_arrow(t, 240 - half, 180, 3072, ARROW_RED, p, p));
  if (c.slot < 3) draw.shapes.push_back(menu_arrow(t, 272 + half, 180, 1024, ARROW_RED, p, p));
  if (c.world > 0) draw.shapes.push_back(menu_arrow(t, 256, 45, 0, ARROW_RED, p, p));
  // Uses the same row count that limits the cursor in menus_input. With seven worlds the lower
  // arrow shows for worlds 0 to 5 and is gone on world 6.
  if (std::int32_t{menus_row_count_in(s, t, false, 0)} - 1 > static_cast<std::int32_t>(c.world))
    draw.shapes.push_back(menu_arrow(t, 256, 74, 2048, ARROW_RED, p, p));
  menu_texts_append(draw, menu_prompt_second(t, 256, 30, 0, false));
}

void menu_course_select_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                                 const MenuCourseLookup& lookup, MenuEffects& out) {
  // menus_input has already moved the row, but the column has not moved yet. Circle therefore
  // plays the music of the cell as it stood before a left or right in the same step.
  CourseCell c = course_cell_at(s, t);
  const bool open = (c.flags & 1) != 0;
  if ((pressed & PAD_CIRCLE) != 0 && open && c.course_id >= 0 && lookup.exe != nullptr) {
    const auto music = static_cast<std::int8_t>(
        sim::exe_u8(*lookup.exe, COURSE_MUSIC_BYTES + 12 * static_cast<std::uint32_t>(c.course_id)));
    // A negative byte means that the course has no track of its own, and no request is made.
    if (music >= 0) {
      out.menu_track_request = 1;
      out.menu_track = static_cast<std::uint16_t>(music);
    }
  }
  if ((pressed & PAD_LEFT) != 0 && c.slot > 0) {
    --s.cursor_col;
    out.sounds.push_back(MENU_SOUND_CURSOR);
  } else if ((pressed & PAD_RIGHT) != 0 && c.slot < 3) {
    ++s.cursor_col;
    out.sounds.push_back(MENU_SOUND_CURSOR);
  }
  if ((pressed & PAD_TRIANGLE) != 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::Main), t);
    // Puts Main's cursor back on the row that leads here, whatever was remembered for it.
    s.cursor_row = 2;
    return;
  }
  if ((pressed & PAD_CROSS) != 0) {
    // The cell is read again because left or right may have moved the column above; cross and
    // square act on the cell now shown. A locked course or one without a race gives no sound and
    // no request.
    c = course_cell_at(s, t);
    if ((c.flags & 1) == 0) return;
    if (const sim::CourseRow* row = course_cell_row(c, lookup)) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      // Starting the race is left to whoever receives the effects; nothing is launched here.
      out.course = row->name;
    }
  } else if ((pressed & PAD_SQUARE) != 0) {
    // A course whose movie has been seen may show it again; the relaunch comes back to this cell.
    c = course_cell_at(s, t);
    // Unlike cross, square does not ask for the open bit: it needs bit 7, a course id and the
    // executable. A course without a movie does nothing.
    if (c.course_id < 0 || (c.flags & 0x80) == 0 || lookup.exe == nullptr) return;
    if (const auto movie = course_movie_in(*lookup.exe, static_cast<std::uint8_t>(c.course_id))) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      out.reload = 1;
      out.reload_movie = *movie;
    }
  }
}

void menus_plugin_build(engine::App& app) {
  // menus_apply_volumes reads the MenuState that menus_startup inserts, so it has to stay second.
  boot_register(app, menus_startup);
  boot_register(app, menus_apply_volumes);
  app.init_resource<MenuPauseClock>();
  // In each frame input is handled first, then the picture is built from the new state and handed
  // to the HUD, so a press shows in the same frame. The clock follows after that and sees the page
  // the step ended on.
  app.add_system(engine::schedules::UPDATE, "menus_drive", menus_drive).before("hud_update");
  app.add_system(engine::schedules::UPDATE, "menus_update", menus_update).before("menus_drive");
  app.add_system(engine::schedules::UPDATE, "menus_pause_clock", menus_pause_clock)
      .after("menus_drive");
  menu_scripts_add(app);
}

}  // namespace gw::game
