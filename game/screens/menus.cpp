// game/screens/menus.cpp: the menu tables are the game's own words and numbers, read once from
// its executable; the pages only look them up, so a missing text shows as nothing rather than
// stopping the menus.
#include "screens/menus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/fault.hpp"
#include "disc/lib.hpp"
#include "screens/loading.hpp"
#include "screens/save.hpp"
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

constexpr std::uint32_t EXE_LOAD = 0x80010000;
constexpr std::uint64_t EXE_HEADER = 2048;

constexpr std::uint32_t SINE = 0x800A88C0;
constexpr std::uint32_t SINE_COUNT = 5120;
constexpr std::uint32_t WORLD_NAMES = 0x800AB0C0;
constexpr std::uint32_t COURSE_NAMES = 0x800AB364;
constexpr std::uint32_t COURSE_IDS = 0x800AC1E4;
constexpr std::uint32_t CHARACTER_NAMES = 0x800AB128;
constexpr std::uint32_t CHARACTER_TITLES = 0x800AB124;
constexpr std::uint32_t VEHICLE_NAMES = 0x800AB2A4;
constexpr std::uint32_t VEHICLE_STATS = 0x800ACDB0;  // 8 bytes a vehicle
constexpr std::uint32_t GRID = 0x800AC208;
constexpr std::uint32_t CHARACTER_RECORDS = 0x800AC22E;  // 20 bytes a character
constexpr std::uint32_t VEHICLE_RECORDS = 0x800AC5E4;    // 4 bytes a vehicle
constexpr std::uint32_t STANDINGS_TEXTS = 0x800AB3F8;
constexpr std::uint32_t STANDINGS_LABELS = 0x800AB468;
constexpr std::uint32_t STATUS_TEXTS = 0x800AB0DC;
constexpr std::uint32_t GAME_STATUS_RECORDS = 0x800ACB3C;  // 12 bytes a record
constexpr std::uint32_t VOLUME_LEVELS = 0x800AC118;
constexpr std::array<std::uint32_t, 8> GAME_STATUS_SLOTS = {
    0x800B0184, 0x800B0190, 0x800B0194, 0x800B01A0, 0x800B01AC, 0x800B01B8, 0x800B01C4, 0x800B01D0};

constexpr std::size_t CHARACTERS = 25;
constexpr std::size_t VEHICLE_COUNT = 48;
constexpr std::size_t COURSES = 36;

constexpr std::uint32_t TEXT_LOCKED = 0x800AFF3C;
constexpr std::uint32_t TEXT_COUNT_ONE = 0x800B0200;
constexpr std::uint32_t TEXT_COUNT_MORE = 0x800B020C;
constexpr std::uint32_t TEXT_SLOT_SEPARATOR = 0x800B070C;
constexpr std::uint32_t TEXT_LABEL_VALUE = 0x800B0414;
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
  explicit ExeFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8(std::uint32_t addr) { return fits(addr, 1) ? bytes_[offset(addr)] : 0; }
  std::uint16_t u16(std::uint32_t addr) {
    if (!fits(addr, 2)) return 0;
    const std::uint64_t at = offset(addr);
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::uint32_t u32(std::uint32_t addr) {
    return std::uint32_t{u16(addr)} | (std::uint32_t{u16(addr + 2)} << 16);
  }
  // The text whose address the pointer slot holds.
  std::string slot_text(std::uint32_t slot) {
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
    const std::uint64_t at = offset(addr);
    if (at + n <= bytes_.size()) return true;
    if (!error_)
      error_ = MenuTablesError{
          fmt::format("menu tables: {} bytes at 0x{:08X} (file offset {}) lie past the end of the "
                      "executable ({} bytes)",
                      n, addr, at, bytes_.size())};
    return false;
  }
  const std::optional<MenuTablesError>& error() const { return error_; }

  static std::uint64_t offset(std::uint32_t addr) {
    return std::uint64_t{static_cast<std::uint32_t>(addr - EXE_LOAD)} + EXE_HEADER;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::optional<MenuTablesError> error_;
};

std::vector<std::uint8_t> byte_run(ExeFile& f, std::uint32_t addr, std::uint32_t stride,
                                   std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(f.u8(addr + stride * static_cast<std::uint32_t>(i)));
  return out;
}

void fold(std::int32_t v, std::int32_t& lo, std::int32_t& hi) {
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

}  // namespace

std::expected<void, MenuTablesError> menu_texts_load(
    std::span<const std::uint8_t> exe, std::span<const std::uint32_t> slots,
    std::unordered_map<std::uint32_t, std::string>& texts) {
  ExeFile f(exe);
  for (const std::uint32_t slot : slots) {
    std::string text = f.slot_text(slot);
    if (f.error()) return std::unexpected(*f.error());
    texts.insert_or_assign(slot, std::move(text));
  }
  return {};
}

std::expected<MenuTables, MenuTablesError> menu_tables_from_exe(std::span<const std::uint8_t> exe) {
  ExeFile f(exe);
  MenuTables t;
  if (auto loaded = menu_texts_load(exe, MENU_TEXT_SLOTS, t.texts); !loaded)
    return std::unexpected(loaded.error());
  for (const std::uint32_t addr : MENU_STORED_TEXTS) t.texts[addr] = exe_file_text_at(exe, addr);

  if (!f.fits(SINE, 2 * SINE_COUNT)) return std::unexpected(*f.error());
  t.sine.reserve(SINE_COUNT);
  for (std::uint32_t i = 0; i < SINE_COUNT; ++i)
    t.sine.push_back(static_cast<std::int16_t>(f.u16(SINE + 2 * i)));

  if (!f.fits(GRID, CHARACTERS)) return std::unexpected(*f.error());
  t.character_grid = byte_run(f, GRID, 1, CHARACTERS);
  t.character_vehicles = byte_run(f, CHARACTER_RECORDS + 1, 20, CHARACTERS);
  // A grid byte of 25 or more marks an empty cell (as the gallery reads it): nobody stands there.
  for (const std::uint8_t c : t.character_grid) {
    if (c >= CHARACTERS) continue;
    if (f.u8(CHARACTER_RECORDS + 20u * c) & 1) t.characters.push_back(c);
  }
  for (const std::uint8_t c : t.character_grid) {
    if (c >= CHARACTERS) continue;
    // 255 is "no vehicle of its own": there is no record 255 to ask.
    const std::uint8_t v = t.character_vehicles[c];
    if (v >= VEHICLE_COUNT) continue;
    if (f.u8(VEHICLE_RECORDS + 4u * v + 3) & 1) t.vehicles.push_back(v);
  }
  for (std::uint32_t v = 0; v < VEHICLE_COUNT; ++v) {
    const std::uint32_t rec = VEHICLE_STATS + 8 * v;
    t.vehicle_stats.push_back({f.u8(rec + 1), f.u8(rec + 3), f.u8(rec + 2)});
  }
  if (f.error()) return std::unexpected(*f.error());
  for (std::uint32_t v = 0; v < VEHICLE_COUNT; ++v) {
    if (std::find(t.character_vehicles.begin(), t.character_vehicles.end(), v) ==
        t.character_vehicles.end())
      continue;
    const VehicleStats& s = t.vehicle_stats[v];
    fold(s[0], t.stat_min_a, t.stat_max_a);
    fold(s[1], t.stat_min_b, t.stat_max_b);
    fold(s[2], t.stat_min_c, t.stat_max_c);
  }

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
  t.vehicle_names = f.slot_texts(VEHICLE_NAMES, 4, 31);
  t.standings_texts = f.slot_texts(STANDINGS_TEXTS, 8, 6);
  t.standings_labels = f.slot_texts(STANDINGS_LABELS, 4, 8);
  t.status_texts = f.slot_texts(STATUS_TEXTS, 4, 18);
  for (const std::uint32_t slot : GAME_STATUS_SLOTS)
    t.game_status_texts.push_back(f.slot_text(slot));
  t.course_ids = byte_run(f, COURSE_IDS, 1, COURSES);
  t.game_status_bytes = byte_run(f, GAME_STATUS_RECORDS, 12, 40);
  for (std::uint32_t i = 0; i < t.volume_levels.size(); ++i)
    t.volume_levels[i] = static_cast<std::int16_t>(f.u16(VOLUME_LEVELS + 2 * i));
  if (f.error()) return std::unexpected(*f.error());
  return t;
}

const MenuTables& menu_tables_lazy_init() {
  static const MenuTables tables = [] {
    auto disc = disc::disc_open_default();
    if (!disc) base::fatal(fmt::format("open the disc: {}", disc.error()));
    auto exe = disc::disc_read_file(*disc, "ZQVX_518.26");
    if (!exe) base::fatal(fmt::format("read the executable: {}", exe.error()));
    auto built = menu_tables_from_exe(*exe);
    if (!built) base::fatal(built.error().text);
    return std::move(*built);
  }();
  return tables;
}

std::string menu_text(const MenuTables& t, std::uint32_t key) {
  const auto it = t.texts.find(key);
  return it == t.texts.end() ? std::string() : it->second;
}

std::string menu_label_value(const MenuTables& t, std::uint32_t key) {
  return fmt::format("{} - {}", menu_text(t, key), menu_text(t, TEXT_LABEL_VALUE));
}

// ---- item lists and league helpers ---------------------------------------------------------

namespace {

constexpr std::size_t SAVE_LEAGUE_FLAGS = 288;  // + 2L: bit 0 open, bit 1 won by player 1
constexpr std::size_t SAVE_LEAGUE_BEST = 289;   // + 2L: player 1's best points
constexpr std::size_t SAVE_LEAGUE_COUNT = 504;  // + L

}  // namespace

void menu_league_items(std::vector<MenuLine>& out, const sim::SaveBlock& save, const MenuTables& t,
                       std::span<const std::uint32_t, 4> name_keys, std::uint32_t first,
                       std::uint32_t end) {
  for (std::uint32_t league = first; league < end; ++league) {
    if (league >= name_keys.size())
      base::fatal(fmt::format("league items: league {} above 3", league));
    std::string text;
    if ((sim::save_u8(save, SAVE_LEAGUE_FLAGS + 2 * league) & 1) == 0) {
      text = menu_text(t, TEXT_LOCKED);
    } else if (league == 2) {
      text = menu_text(t, name_keys[league]);
    } else {
      const std::uint8_t count = sim::save_u8(save, SAVE_LEAGUE_COUNT + league);
      text = fmt::format("{} - {} {}", menu_text(t, name_keys[league]), count,
                         menu_text(t, count == 1 ? TEXT_COUNT_ONE : TEXT_COUNT_MORE));
    }
    out.push_back(MenuLine{std::move(text), menu_line_word(assets::HUD_NEUTRAL, OPAQUE)});
  }
}

void menu_course_items_in(std::vector<MenuLine>& out, const sim::SaveBlock& save,
                          const MenuTables& t, std::uint8_t selected, std::uint8_t course_id,
                          std::uint32_t world, std::uint32_t first, std::uint32_t end,
                          std::span<const sim::CourseRow> races) {
  for (std::uint32_t slot = first; slot < end; ++slot) {
    const std::uint64_t index = 4 * std::uint64_t{world} + slot;
    if (index >= t.course_names.size() || index >= t.course_ids.size())
      base::fatal(fmt::format("course items: world {} slot {} lies past the {} courses", world,
                              slot, std::min(t.course_names.size(), t.course_ids.size())));
    const bool open = (sim::save_u8(save, 32 * world + 8 * slot + 6) & 1) != 0;
    MenuLine line;
    std::uint8_t blend = 0;
    if (!open) {
      line.text = menu_text(t, TEXT_LOCKED);
    } else {
      line.text = t.course_names[index];
      if (slot == selected)
        line.text += menu_text(t, TEXT_SLOT_SEPARATOR) + menu_slot_label(t, world, slot);
      const std::uint8_t id = t.course_ids[index];
      const bool raced = std::any_of(races.begin(), races.end(),
                                     [id](const sim::CourseRow& r) { return r.id == id; });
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

bool league_award_save_in(sim::SaveBlock& save, const LeagueRecord& record,
                          std::span<const std::uint8_t> order) {
  const std::size_t league = record.league;
  const std::uint8_t points = record.points[0];
  bool award = false;
  if (!order.empty() && order.front() == 0) {
    const std::uint8_t flags = sim::save_u8(save, SAVE_LEAGUE_FLAGS + 2 * league);
    if ((flags & 2) == 0) {
      sim::save_set_u8(save, SAVE_LEAGUE_FLAGS + 2 * league, static_cast<std::uint8_t>(flags | 2));
      award = true;
    }
  }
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

std::optional<std::vector<std::uint8_t>> league_lead_tie(const LeagueRecord& record) {
  const std::size_t n = record.players == 2 ? 3 : LEAGUE_RACERS;
  const std::uint8_t top = *std::max_element(record.points.begin(), record.points.begin() + n);
  std::vector<std::uint8_t> tied = league_racers_with_points(record, 0, n, top);
  const bool human =
      std::any_of(tied.begin(), tied.end(), [&](std::uint8_t r) { return r < record.players; });
  if (tied.size() < 2 || !human) return std::nullopt;
  return tied;
}

std::expected<void, sim::InitError> league_pick_karts(
    LeagueRecord& record, const sim::ExeText& exe, sim::PsRand& rand,
    std::span<const std::array<std::uint8_t, 2>> picks, const sim::IdAccept& accept_character,
    const sim::IdAccept& accept_vehicle) {
  const std::size_t humans = std::min<std::size_t>(picks.size(), 2);
  std::vector<std::uint8_t> taken;
  for (std::size_t i = 0; i < humans; ++i) {
    record.karts[i] = picks[i];
    taken.push_back(picks[i][0]);
  }
  for (std::size_t racer = humans; racer < LEAGUE_RACERS; ++racer) {
    const auto pick = sim::character_pick(exe, taken, accept_character, accept_vehicle, rand);
    if (!pick) return std::unexpected(pick.error());
    record.karts[racer] = {pick->first, pick->second};
    taken.push_back(pick->first);
  }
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

std::vector<std::string> relaunch_args_rewrite_in(std::span<const std::string> current,
                                                  const std::optional<std::string>& course,
                                                  std::uint8_t character, std::uint8_t vehicle,
                                                  bool league) {
  std::vector<std::string> out;
  out.push_back(current.empty() ? std::string() : current[0]);
  for (std::size_t i = 1; i < current.size();) {
    const auto dropped = std::ranges::find(RELAUNCH_DROPPED, std::string_view(current[i]),
                                           &std::pair<std::string_view, bool>::first);
    if (dropped == std::end(RELAUNCH_DROPPED)) {
      out.push_back(current[i]);
      i += 1;
    } else {
      i += dropped->second ? 2 : 1;
    }
  }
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

bool relaunch_request(const std::optional<std::string>& course, std::uint8_t character,
                      std::uint8_t vehicle, bool league) {
  return relaunch_pending_store(relaunch_args_rewrite(course, character, vehicle, league), false,
                                0);
}

std::optional<std::string> args_value_initial(std::string_view name) {
  return args_value_in(args_process(), name);
}

// ---- lookups -------------------------------------------------------------------------------

std::string exe_file_text_at(std::span<const std::uint8_t> exe, std::uint32_t addr) {
  return assets::exe_text_at(exe, addr).value_or(std::string());
}

std::string exe_text_latin1(const sim::ExeText& exe, std::uint32_t addr) {
  return sim::exe_c_string(exe, addr);
}

std::string exe_text_latin1(std::uint32_t addr) {
  return exe_text_latin1(courses_exe_text(), addr);
}

std::string menu_slot_label(const MenuTables& t, std::uint32_t world, std::uint32_t slot) {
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
  if (!row || row->course_byte_9 >= 128) return std::nullopt;
  return row->course_byte_9;
}

std::optional<std::uint8_t> course_movie(std::uint8_t id) {
  return course_movie_in(courses_exe_text(), id);
}

std::uint32_t clock_seed_at(std::chrono::system_clock::time_point now) {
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
  if (counter % 60 >= 45) return {};
  return assets::hud_text(t.hud, menu_text(t, TEXT_PAUSED), 480, 30, assets::HUD_ALIGN_RIGHT, 0, 4,
                          OPAQUE);
}

std::vector<assets::HudSprite> menu_blink_text(std::int32_t counter) {
  return menu_blink_text(menu_tables_lazy_init(), counter);
}

std::vector<assets::HudSprite> menu_list_lines(const MenuTables& t, std::span<const MenuLine> lines,
                                               std::uint32_t selected, std::int32_t centre_y,
                                               std::uint32_t counter) {
  std::vector<assets::HudSprite> out;
  const std::int64_t n = static_cast<std::int64_t>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const MenuLine& line = lines[i];
    const auto y =
        static_cast<std::int32_t>(centre_y - 8 * n + 8 + 16 * static_cast<std::int64_t>(i));
    std::vector<assets::HudSprite> sprites;
    if (i == selected) {
      const std::size_t at = (counter % 32) * 128;
      if (at >= t.sine.size())
        base::fatal(
            fmt::format("menu list: sine index {} out of range (len {})", at, t.sine.size()));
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
  const std::int32_t three_spans = static_cast<std::int32_t>(3u * static_cast<std::uint32_t>(span));
  const std::array<std::int32_t, 5> points = {minimum, add(minimum, span / 4),
                                              add(minimum, span / 2), add(minimum, three_spans / 4),
                                              maximum};
  const auto distance = [&](std::int32_t p) {
    const std::int32_t d = sub(value, p);
    const std::uint32_t magnitude =
        d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
    return static_cast<std::int16_t>(magnitude);
  };
  std::int32_t level = 0;
  for (std::int32_t k = 1; k < 5; ++k)
    if (distance(points[k]) <= distance(points[level])) level = k;

  std::vector<assets::HudPrim> out;
  const std::int64_t x0 = std::int64_t{x} - 6 * level - 12;
  for (std::int32_t k = 0; k <= level; ++k) {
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

std::string_view menu_page_tag_name(MenuPageTag tag) {
  const auto i = static_cast<std::size_t>(tag);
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

}  // namespace gw::game
