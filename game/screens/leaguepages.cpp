// game/screens/leaguepages.cpp: a league lives in MenuState and in the league file; these pages
// create it, show it between races, move it on after each race and end it. Every change of course
// is a league relaunch named in MenuEffects, so the pages themselves never leave the menus.
#include "screens/leaguepages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "hud/hud.hpp"
#include "screens/save.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

namespace {

constexpr std::uint8_t LP_OPAQUE = assets::HUD_OPAQUE;
constexpr std::uint8_t LP_CENTRE = 0;
constexpr std::uint8_t LP_TOP = assets::HUD_ALIGN_TOP;
constexpr std::uint8_t LP_LEFT = assets::HUD_ALIGN_LEFT;
constexpr std::uint8_t LP_RIGHT = assets::HUD_ALIGN_RIGHT;
// The lowest byte is red, so 0x1F1FFF is red 255 with green and blue at 31, and 0x1FFF1F is the
// same with green at 255.
constexpr std::uint32_t LP_RED = 0x1F1FFF;    // 0xBBGGRR
constexpr std::uint32_t LP_GREEN = 0x1FFF1F;

// L is the league number, 0..3, so league 2 has its flags at byte 292 and its race count at byte
// 506. menu_leagues_input_in reads both from the menu's copy of the save.
constexpr std::size_t LP_SAVE_LEAGUE_FLAGS = 288;  // + 2L: bit 0 open, bit 1 won
constexpr std::size_t LP_SAVE_LEAGUE_COUNT = 504;  // + L: races 1..10

constexpr std::uint32_t LP_TEXT_LEAGUE_RACE = 0x800B03C8;
constexpr std::uint32_t LP_TEXT_LEAGUE_ROUND = 0x800B03CC;  // league 2's races
constexpr std::uint32_t LP_TEXT_TIE_BREAK = 0x800B03C4;
constexpr std::uint32_t LP_TEXT_POINTS_ROW = 0x800B0310;
constexpr std::uint32_t LP_TEXT_QUIT_ROW = 0x800B02F0;
constexpr std::uint32_t LP_TEXT_YES = 0x800B02F8;
constexpr std::uint32_t LP_TEXT_NO = 0x800B0300;
constexpr std::uint32_t LP_TEXT_TAG_P1 = 0x800B05CC;
constexpr std::uint32_t LP_TEXT_TAG_P2 = 0x800B05D4;
constexpr std::uint32_t LP_TEXT_RESULTS_TITLE = 0x800B03D0;
constexpr std::uint32_t LP_TEXT_POINTS_TITLE = 0x800B03D8;
constexpr std::uint32_t LP_TEXT_LAST_RACE = 0x800B03DC;
constexpr std::uint32_t LP_TEXT_AFTER = 0x800B0460;
constexpr std::uint32_t LP_TEXT_AFTER_ONE = 0x800B0424;
constexpr std::uint32_t LP_TEXT_AFTER_MORE = 0x800B0430;
constexpr std::uint32_t LP_TEXT_PRESENTATION_TITLE = 0x800B0304;
constexpr std::uint32_t LP_TEXT_REWARD_MISSING = 0x800B0468;
constexpr std::uint32_t LP_TEXT_PRESS_START = 0x800B0284;
// Each 8-byte slot starts with the 32-bit address of the character's name text, which
// menu_presentation_draw_in follows.
constexpr std::uint32_t LP_CHARACTER_TEXT_SLOTS = 0x800AB124;  // 8 bytes a character

// A presentation with no input ends after two minutes of menu frames.
constexpr std::int32_t LP_PRESENTATION_FRAMES = 7200;

void lp_append(std::vector<assets::HudSprite>& to, const std::vector<assets::HudSprite>& sprites) {
  to.insert(to.end(), sprites.begin(), sprites.end());
}

// A list text by index; a list shorter than the tables should hold gives an empty text.
std::string_view lp_list_text(const std::vector<std::string>& list, std::size_t i) {
  // The lists are indexed by place or caption number, so this check keeps a short list from being
  // read past its end.
  return i < list.size() ? std::string_view(list[i]) : std::string_view();
}

// The selected course's name, or an empty text without one.
std::string lp_course_name(const MenuState& s, const MenuTables& t) {
  // No selected slot is a normal state and gives an empty text, while a slot outside the name
  // table is fatal.
  if (!s.current_slot) return {};
  // The names lie four to a world, so world 2 slot 3 is entry 11. The sum is made in 64 bits so
  // that a large world number cannot wrap round to a valid index before the check below.
  const std::uint64_t at = 4 * std::uint64_t{s.current_slot->world} + s.current_slot->slot;
  if (at >= t.course_names.size())
    base::fatal(fmt::format("league pages: world {} slot {} outside the {} course names",
                            s.current_slot->world, s.current_slot->slot, t.course_names.size()));
  return t.course_names[at];
}

// The course name at the top right and the best time at the bottom right of the three pages
// between league races.
void lp_header(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  lp_append(draw.texts,
            assets::hud_text(t.hud, lp_course_name(s, t), 480, 30, LP_RIGHT, 0, 4, LP_OPAQUE));
  lp_append(draw.texts, assets::hud_text(t.hud, menu_time_text(t, s.course_time, MENU_TIME_LABEL),
                                         480, 210, LP_RIGHT, 0, 4, LP_OPAQUE));
}

// The racers a league shows: three in a two-player league, else all six.
std::size_t lp_shown(const LeagueRecord& r) { return r.players == 2 ? 3 : LEAGUE_RACERS; }
// Racers below this are human.
std::size_t lp_humans(const LeagueRecord& r) { return std::max<std::size_t>(r.players, 1); }

// The result holds racer numbers, not points. Its entry k is the racer in column k, and callers
// use that number to index `karts` and `points`. All six racers are ranked even when the page
// shows only three.
std::vector<std::size_t> lp_points_order(const LeagueRecord& r) {
  return sim::rank_order_desc(r.points);
}

}  // namespace

// Binds the pages to the real course list, save store, clock and league file. The page functions
// ending in `_in`, and league_advance, take this table as a parameter and reach those things
// through it alone, so they also run on substitutes.
LeagueServices league_services() {
  LeagueServices out;
  out.races = [] { return std::span<const sim::CourseRow>(course_race_list()); };
  // The written return type matters: without it the lambda would deduce a plain ExeText and return
  // a copy instead of a reference.
  out.exe = []() -> const sim::ExeText& { return courses_exe_text(); };
  out.course_data = [] { return sim::save_store_course_data_copy(); };
  out.seed = [] { return clock_seed(); };
  out.set_count = [](std::uint32_t league, std::uint8_t n) { sim::save_store_set_504(league, n); };
  out.league_best = [](std::uint32_t league) { return sim::save_store_byte_289(league); };
  out.find_course = [](std::uint32_t id) { return sim::save_store_find_course_id(id); };
  out.open_slot = [](bool open, std::uint32_t world, std::uint32_t slot) {
    return sim::save_store_set_slot_flags(open, world, slot);
  };
  out.write_save = [] { save_write(); };
  out.refresh_save = [] { (void)save_progress_and_write(); };
  out.write_league = [](const LeagueRecord& r) { league_write_file(r); };
  out.remove_league = [] { league_file_delete(); };
  return out;
}

// Takes the first row with this id. Callers put the result straight into MenuEffects::course, so
// an id that no row has leaves that field empty.
std::optional<std::string> league_course_name(std::span<const sim::CourseRow> races,
                                              std::uint8_t id) {
  const auto it = std::ranges::find(races, id, &sim::CourseRow::id);
  if (it == races.end()) return std::nullopt;
  return it->name;
}

// ---- LEAGUES -------------------------------------------------------------------------------

void menu_leagues_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  std::vector<MenuRow> rows;
  // The row order must stay the league order, because the input handler takes the cursor row as
  // the league number.
  menu_league_items(rows, s.save_copy, t, MENU_LEAGUE_NAME_KEYS, 0, 4);
  lp_append(draw.texts, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
  lp_append(draw.texts, menu_prompt_first(t, 256, 210, LP_CENTRE, false));
  lp_append(draw.texts, menu_prompt_second(t, 256, 30, LP_CENTRE, false));
}

void menu_leagues_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                           const LeagueServices& services, MenuEffects& out) {
  const std::uint8_t league = s.cursor_row;
  if (league > 3) return;  // no league row under the cursor
  const std::uint8_t flags = sim::save_u8(s.save_copy, LP_SAVE_LEAGUE_FLAGS + 2 * league);
  const bool left = (pressed & PAD_LEFT) != 0;
  const bool right = (pressed & PAD_RIGHT) != 0;
  // Left and right together cancel out. The race count can be changed only in a league that is
  // both open and won (bits 0 and 1 set), and not in league 2.
  if (left != right && league != 2 && (flags & 3) == 3) {
    const std::uint8_t count = sim::save_u8(s.save_copy, LP_SAVE_LEAGUE_COUNT + league);
    // The sum is signed so that a stored 0 with left gives -1, which clamps to 1. A count of 10
    // with right gives 11, clamps back to 10 and so causes neither a sound nor a write.
    const std::int32_t n = std::clamp<std::int32_t>(count + (right ? 1 : -1), 1, 10);
    if (n != count) {
      out.sounds.push_back(MENU_SOUND_CURSOR);
      const auto value = static_cast<std::uint8_t>(n);
      // The new count goes into the menu's copy, which the next press reads, and into the save
      // store. Both come before the write, which takes no value of its own.
      sim::save_set_u8(s.save_copy, LP_SAVE_LEAGUE_COUNT + league, value);
      services.set_count(league, value);
      services.write_save();
    }
  }
  // Handled before the cross button, so pressing both goes back and starts no league.
  if ((pressed & PAD_TRIANGLE) != 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::Main), t);
    // Set after the page change, so that whatever row the change chose is replaced by this one.
    s.cursor_row = 3;
    return;
  }
  // A league whose open bit is clear ignores the button without a sound.
  if ((pressed & PAD_CROSS) == 0 || (flags & 1) == 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  const sim::SaveTables tables = services.course_data();
  // The lambda holds the seed by reference, so each draw continues from the one before. The seed
  // itself is dropped once the record is built.
  std::uint32_t seed = services.seed();
  LeagueRecord record = league_new(league, tables, [&seed] { return menus_rand(seed); });
  // Has to be set before the file is written, since the file is what carries the record across the
  // relaunch.
  record.players = s.player_count;
  services.write_league(record);
  out.course = league_course_name(services.races(), record.courses[0]);
  out.league = 1;
  // Moved last, because the file write and the course lookup above still read the record.
  s.league_in_progress = std::move(record);
}

void menu_leagues_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                        MenuEffects& out) {
  menu_leagues_input_in(s, t, pressed, league_services(), out);
}

// ---- LEAGUE MENU, LEAGUE POINTS, LEAGUE QUIT ----------------------------------------------

std::uint32_t league_race_number(const MenuState& s) {
  // Races count from 0 in the record and from 1 on screen, so race 0 gives 1. Without a league the
  // answer is also 1.
  return s.league_in_progress ? std::uint32_t{s.league_in_progress->race} + 1 : 1;
}

void menu_league_menu_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  lp_header(s, t, draw);
  lp_append(draw.texts, menu_prompt_first(t, 32, 210, LP_LEFT, false));
  const std::uint32_t neutral = menu_line_word(assets::HUD_NEUTRAL, LP_OPAQUE);
  const std::optional<LeagueRecord>& league = s.league_in_progress;
  std::string race;
  // Race 6 counts as a tie-break only with at least two tied racers. With fewer, the row falls
  // back to the numbered text and shows 7.
  if (league && league->race == 6 && league->tie.size() >= 2) {
    race = menu_text(t, LP_TEXT_TIE_BREAK);
  } else {
    const std::uint32_t key = league && league->league == 2 ? LP_TEXT_LEAGUE_ROUND : LP_TEXT_LEAGUE_RACE;
    race = fmt::format("{} {}", menu_text(t, key), league_race_number(s));
  }
  std::vector<MenuRow> rows;
  // The order of these three rows is the meaning of cursor rows 0, 1 and 2 in
  // menu_league_menu_input, so the two must change together.
  menu_row_push(rows, {std::move(race), neutral});
  menu_row_push(rows, {menu_text(t, LP_TEXT_POINTS_ROW), neutral});
  menu_row_push(rows, {menu_text(t, LP_TEXT_QUIT_ROW), menu_line_word(LP_RED, LP_OPAQUE)});
  lp_append(draw.texts, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
}

void menu_league_menu_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  if ((pressed & PAD_CROSS) == 0) return;
  switch (s.cursor_row) {
    case 0:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::None), t);
      // Starting a race changes neither the record nor the league file. The race number moves on
      // only in league_advance, after the standings.
      s.flow_stage = 4;  // the race driver starts the race from the menus' set-up
      break;
    case 1:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::LeaguePoints), t);
      break;
    case 2:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::LeagueQuit), t);
      break;
    default:
      break;
  }
}

void menu_league_points_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  lp_header(s, t, draw);
  lp_append(draw.texts, menu_prompt_second(t, 32, 30, LP_LEFT, false));
  // The header and the prompt are already drawn, so without a league the page still shows the way
  // back.
  if (!s.league_in_progress) return;
  const LeagueRecord& league = *s.league_in_progress;
  const std::size_t n = lp_shown(league);
  // Three columns stand at 192, 256 and 320, six at 96 to 416; both sets are centred on 256.
  const std::int32_t x0 = league.players == 2 ? 192 : 96;  // n columns 64 apart about x 256
  const std::vector<std::size_t> order = lp_points_order(league);
  std::vector<std::uint8_t> characters;
  // Characters are gathered in points order, so that portrait k belongs to the racer whose points
  // are written in column k.
  for (std::size_t k = 0; k < n; ++k) characters.push_back(league.karts[order[k]][0]);
  const std::vector<assets::HudPrim> portraits =
      hud_item_icons(t.item_hud, x0, 120, characters, s.menu_clock);
  draw.shapes.insert(draw.shapes.end(), portraits.begin(), portraits.end());
  // The tags show for 15 ticks of the menu clock and hide for the next 15.
  const bool tags_on = s.menu_clock % 30 < 15;
  for (std::size_t k = 0; k < n; ++k) {
    // From here k is the column and r the racer. The tag and the points belong to r, while the
    // leader's colour depends on k.
    const std::size_t r = order[k];
    const auto x = static_cast<std::int32_t>(x0 + 64 * k);
    if (tags_on && r < lp_humans(league))
      lp_append(draw.texts, assets::hud_text(t.hud, menu_text_ref(t, r == 0 ? LP_TEXT_TAG_P1
                                                                            : LP_TEXT_TAG_P2),
                                             x, 147, LP_TOP, 2, 4, LP_OPAQUE));
    const std::uint8_t points = league.points[r];
    // Zero is tested first, so a leader without points gets palette 7 and not the leader's 5. When
    // several racers share the lead, only the first column gets 5.
    const std::uint8_t palette = points == 0 ? 7 : k == 0 ? 5 : 6;
    lp_append(draw.texts, assets::hud_text(t.hud, fmt::format("{}", points), x, 121, LP_TOP, 1,
                                           palette, LP_OPAQUE));
  }
}

void menu_league_points_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                              MenuEffects& out) {
  if ((pressed & (PAD_TRIANGLE | PAD_CROSS)) == 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  menus_goto_page(s, menu_page(MenuPageTag::LeagueMenu), t);
  // Row 1 is the points row of the league menu, the one this page was opened from.
  s.cursor_row = 1;
}

void menu_league_quit_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  lp_header(s, t, draw);
  lp_append(draw.texts, menu_prompt_first(t, 32, 210, LP_LEFT, false));
  lp_append(draw.texts, menu_prompt_second(t, 32, 30, LP_LEFT, false));
  std::vector<MenuRow> rows;
  // Yes is row 0 and No is row 1; menu_league_quit_input_in relies on these numbers.
  menu_row_push(rows, {menu_text(t, LP_TEXT_YES), menu_line_word(LP_GREEN, LP_OPAQUE)});
  menu_row_push(rows, {menu_text(t, LP_TEXT_NO), menu_line_word(LP_RED, LP_OPAQUE)});
  lp_append(draw.texts, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
}

void menu_league_quit_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const LeagueServices& services, MenuEffects& out) {
  const bool back = (pressed & PAD_TRIANGLE) != 0;
  const bool confirm = (pressed & PAD_CROSS) != 0;
  // Going back is tested first, so triangle pressed together with cross on the Yes row keeps the
  // league.
  if (back || (confirm && s.cursor_row == 1)) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::LeagueMenu), t);
    s.cursor_row = 2;
    return;
  }
  if (!confirm || s.cursor_row != 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  // The league lives both in MenuState and in the file, and quitting has to clear both; otherwise
  // the file would still hold the league that was given up.
  s.league_in_progress.reset();
  services.remove_league();
  menus_goto_page(s, menu_page(MenuPageTag::CourseMenu), t);
}

void menu_league_quit_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  menu_league_quit_input_in(s, t, pressed, league_services(), out);
}

// ---- STANDINGS -----------------------------------------------------------------------------

namespace {

// View 1: each shown racer's four results of the last race and the points it gave.
void lp_standings_results(const MenuState& s, const MenuTables& t, const LeagueRecord& league,
                          MenuDraw& draw) {
  lp_append(draw.texts, assets::hud_text(t.hud, menu_text_ref(t, LP_TEXT_RESULTS_TITLE), 480, 30,
                                         LP_RIGHT, 0, 4, LP_OPAQUE));
  lp_append(draw.texts,
            assets::hud_text(t.hud, lp_course_name(s, t), 480, 210, LP_RIGHT, 0, 4, LP_OPAQUE));
  // One line a second, the first a second after the page opened (the clock starts at 0 there).
  const std::uint32_t h = s.menu_clock < 60 ? 0 : (s.menu_clock - 60) % 240 / 60;
  // h runs through 0..3, one step per 60 ticks: clock 130 gives (130 - 60) % 240 / 60 = 1. League
  // 2 has its own four captions at entries 4..7, so there the same moment shows entry 5.
  const std::size_t label = h + (league.league == 2 ? 4 : 0);
  // The four lines stand at 120, 135, 150 and 165, above the totals at 184.
  const auto line_y = [](std::uint32_t j) { return static_cast<std::int32_t>(120 + 15 * j); };
  lp_append(draw.texts, assets::hud_text(t.hud, lp_list_text(t.standings_labels, label), 256,
                                         line_y(h), LP_CENTRE, 2, 4, LP_OPAQUE));
  const std::size_t n = lp_shown(league);
  const bool blink = (s.menu_clock & 16) != 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Columns follow the finishing order of the last race, unlike the points view, which ranks by
    // points.
    const std::size_t r = league.finish[k];
    if (r >= LEAGUE_RACERS) continue;  // a hand-edited file's racer: nothing to show
    // Columns are 62 apart and centred on 256: three stand at 194, 256 and 318, six at 101 to 411.
    const auto x = static_cast<std::int32_t>(287 - 31 * static_cast<std::int32_t>(n) + 62 * k);
    // The heading is chosen by column k, so it belongs to the place, while the blinking colour
    // depends on whether racer r is human.
    lp_append(draw.texts,
              assets::hud_text(t.hud, lp_list_text(t.standings_texts, k), x, 56, LP_CENTRE, 0,
                               r < lp_humans(league) && blink ? 5 : 4, LP_OPAQUE));
    for (std::uint32_t j = 0; j < 4; ++j) {
      // The caption covers the middle cells of its line (every cell of three columns).
      if (j == h && (n == 3 || k == 2 || k == 3)) continue;
      const std::uint8_t v = league.last[r][j];
      lp_append(draw.texts, assets::hud_text(t.hud, fmt::format("{}", v), x, line_y(j), LP_CENTRE,
                                             2, v == 0 ? 7 : 5, v == 0 ? 0 : LP_OPAQUE));
    }
    lp_append(draw.texts, assets::hud_text(t.hud, fmt::format("{}", league.last[r][4]), x, 184,
                                           LP_CENTRE, 0, 6, LP_OPAQUE));
  }
  lp_append(draw.texts, menu_prompt_corner(t));
}

// View 2: the points after the race, highest first.
void lp_standings_points(const MenuState& s, const MenuTables& t, const LeagueRecord& league,
                         MenuDraw& draw) {
  lp_append(draw.texts, assets::hud_text(t.hud, menu_text_ref(t, LP_TEXT_POINTS_TITLE), 480, 30,
                                         LP_RIGHT, 0, 4, LP_OPAQUE));
  // The race number has not been advanced yet while this page shows, so race 0 means one race is
  // done and takes the singular text. From race 5 on, a tie-break race included, the last-race
  // text is used.
  const std::string after =
      league.race >= 5 ? menu_text(t, LP_TEXT_LAST_RACE)
                       : fmt::format("{} {} {}", menu_text(t, LP_TEXT_AFTER), league.race + 1,
                                     menu_text(t, league.race == 0 ? LP_TEXT_AFTER_ONE
                                                                   : LP_TEXT_AFTER_MORE));
  lp_append(draw.texts, assets::hud_text(t.hud, after, 480, 210, LP_RIGHT, 0, 4, LP_OPAQUE));
  const std::size_t n = lp_shown(league);
  const std::vector<std::size_t> order = lp_points_order(league);
  const bool blink = (s.menu_clock & 16) != 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t r = order[k];
    // Columns are 68 apart and centred on 256: three stand at 188, 256 and 324, six at 86 to 426.
    const auto x = static_cast<std::int32_t>(290 - 34 * static_cast<std::int32_t>(n) + 68 * k);
    lp_append(draw.texts,
              assets::hud_text(t.hud, lp_list_text(t.standings_texts, k), x, 76, LP_CENTRE, 0,
                               r < lp_humans(league) && blink ? 5 : 4, LP_OPAQUE));
    const std::uint8_t p = league.points[r];
    // Writes at least two digits: 7 becomes 07, and 120 becomes 12 followed by 0, which still
    // reads 120.
    lp_append(draw.texts, assets::hud_text(t.hud, fmt::format("{}{}", p / 10, p % 10), x, 164,
                                           LP_CENTRE, 0, 7, LP_OPAQUE));
  }
  lp_append(draw.texts, menu_prompt_corner(t));
  lp_append(draw.texts, menu_prompt_second(t, 32, 30, LP_LEFT, false));
}

}  // namespace

void menu_standings_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  if (!s.league_in_progress) return;
  // Payload 1 is the results view and every other value the points view, the same split that the
  // cross button uses in menu_standings_input_in.
  if (s.page.payload == 1)
    lp_standings_results(s, t, *s.league_in_progress, draw);
  else
    lp_standings_points(s, t, *s.league_in_progress, draw);
}

// Moves the league on by one race and names the course to relaunch into. The record is taken out
// of MenuState, changed, written to the file and put back at the end, so the services called on
// the way run while MenuState holds no league.
void league_advance(MenuState& s, const LeagueServices& services, MenuEffects& out) {
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  if (!s.league_in_progress) return;
  LeagueRecord league = std::move(*s.league_in_progress);
  // Moving out of an optional leaves it engaged, so the reset is what really empties it.
  s.league_in_progress.reset();
  services.refresh_save();
  // From here `race` is the race to come: 1..5 are ordinary races, 6 means the last ordinary race
  // has just ended, and 7 follows a tie-break race.
  ++league.race;
  std::optional<std::string> end_course =
      league_course_name(services.races(), league_end_course(league.league));
  std::optional<std::string> target;
  if (league.race < 6) {
    // The file must hold the advanced number before the relaunch, or the same race would come up
    // again.
    services.write_league(league);
    CourseRowCursor rows{services.races(), 0};
    // With no matching row the target stays empty, though the league relaunch is still requested
    // and the record kept.
    if (const sim::CourseRow* row = course_row_next_with_id(rows, league.race, league.courses))
      target = row->name;
  } else {
    if (league.race == 6) {
      // A tie for the lead keeps the record at race 6 with the tied racers stored; otherwise the
      // league is over at once and `race` becomes 7.
      if (auto tie = league_lead_tie(league))
        league.tie = std::move(*tie);  // a tie-break race follows
      else
        league.race = 7;
    } else {
      // Reached after a tie-break race, or when the league was already over, where the increment
      // gave 8; either way `race` ends at 7. The `tie` list is kept, because the presentation
      // still asks whether there was one.
      league.race = 7;
    }
    // Written after the tie is settled, so that the file carries the tied racers too. The
    // tie-break race and the end of the league both go to the league's end course.
    services.write_league(league);
    target = std::move(end_course);
  }
  out.course = std::move(target);
  out.league = 1;
  s.league_in_progress = std::move(league);
}

void menu_standings_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                             const LeagueServices& services, MenuEffects& out) {
  // Only the points view can go back. This test comes first, so pressing both buttons there
  // returns to the results and does not advance the league.
  if ((pressed & PAD_TRIANGLE) != 0 && s.page.payload == 2) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::Standings, 1), t);
    return;
  }
  if ((pressed & PAD_CROSS) == 0) return;
  if (s.page.payload == 1) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::Standings, 2), t);
    return;
  }
  // Leaving the points view is what moves the league on; switching between the two views changes
  // nothing in the record.
  league_advance(s, services, out);
}

void menu_standings_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                          MenuEffects& out) {
  menu_standings_input_in(s, t, pressed, league_services(), out);
}

// ---- PRESENTATION --------------------------------------------------------------------------

void menu_presentation_draw_in(const MenuState& s, const MenuTables& t,
                               const LeagueServices& services, MenuDraw& draw) {
  // Icon and texts are collected apart, so that the icon can go into the shapes ahead of every
  // text although it is found between them.
  std::vector<assets::HudPrim> icon;
  std::vector<assets::HudSprite> texts;
  lp_append(texts, assets::hud_text(t.hud, menu_text_ref(t, LP_TEXT_PRESENTATION_TITLE), 256, 30,
                                    LP_CENTRE, 0, 4, LP_OPAQUE));
  if (s.league_in_progress) {
    const LeagueRecord& league = *s.league_in_progress;
    const std::size_t winner = lp_points_order(league).front();
    // Character 3, for example, has its slot at 0x800AB124 + 24 = 0x800AB13C. The first and last
    // byte of the address word are both tested before it is read.
    const std::uint32_t slot = LP_CHARACTER_TEXT_SLOTS + 8 * league.karts[winner][0];
    std::string name;
    const sim::ExeText& exe = services.exe();
    // A hand-edited league file may name a character past the table: no name then.
    if (sim::exe_readable(exe, slot) && sim::exe_readable(exe, slot + 3))
      name = exe_text_latin1(exe, sim::exe_u32(exe, slot));
    lp_append(texts, assets::hud_text(t.hud, name, 256, 54, LP_CENTRE, 1, 5, LP_OPAQUE));
    // The reward or its missing text appears only when player 1 wins one of leagues 0 to 2. A win
    // by player 2 or by a computer racer shows just the name.
    if (winner == 0 && league.league < 3) {
      const std::uint8_t threshold = league.league == 2 ? 20 : 30;
      if (services.league_best(league.league) >= threshold) {
        if (const auto quad = assets::hud_sprite(t.item_hud, 256, 180, 16, 16, 0, 192, 128, 55, 55,
                                                 assets::HUD_NEUTRAL, 21, 11, LP_OPAQUE))
          icon.emplace_back(*quad);
      } else {
        std::string text = menu_text(t, LP_TEXT_REWARD_MISSING);
        // Replaces every %i of the text. Each search resumes behind the inserted number: with %i
        // at 5 and "30" put in, it goes on at 7.
        const std::string number = fmt::format("{}", threshold);
        for (std::size_t at = text.find("%i"); at != std::string::npos;
             at = text.find("%i", at + number.size()))
          text.replace(at, 2, number);
        lp_append(texts, assets::hud_text(t.hud, text, 256, 180, LP_CENTRE, 1, 6, LP_OPAQUE));
      }
    }
  }
  if (static_cast<std::int32_t>(s.menu_clock) >= 33 && s.menu_clock % 60 < 45)
    lp_append(texts, assets::hud_text(t.hud, menu_text_ref(t, LP_TEXT_PRESS_START), 256, 210,
                                      LP_CENTRE, 0, 4, LP_OPAQUE));
  // The texts are pushed into the shapes here, not into `draw.texts` as on the other pages, and
  // they follow the icon.
  draw.shapes.insert(draw.shapes.end(), icon.begin(), icon.end());
  assets::hud_push_sprites(draw.shapes, texts);
}

void menu_presentation_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  menu_presentation_draw_in(s, t, league_services(), draw);
}

void menu_presentation_input_in(MenuState& s, const MenuTables&, std::uint16_t pressed,
                                const LeagueServices& services, MenuEffects& out) {
  // 0 means that the wait has not begun, so a clock of 0 or 1 is stored as 1. Storing 0 would make
  // the next frame start the wait afresh.
  if (s.presentation_start == 0) s.presentation_start = s.menu_clock < 2 ? 1 : s.menu_clock;
  // Signed, because on a first frame with clock 0 the start is 1 and the difference is -1; read as
  // unsigned it would be huge and end the page at once.
  const auto waited = static_cast<std::int32_t>(s.menu_clock - s.presentation_start);
  if ((pressed & (PAD_START | PAD_CROSS)) == 0 && waited <= LP_PRESENTATION_FRAMES) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  // Without a league there is nothing to save or remove, so the page only asks to leave.
  if (!s.league_in_progress) {
    out.leave = 1;
    return;
  }
  LeagueRecord league = std::move(*s.league_in_progress);
  s.league_in_progress.reset();
  const std::uint8_t end = league_end_course(league.league);
  bool open = false;
  // The course's world and slot are looked up by id, and the service is told whether the league
  // had a tie-break. If the course is not found, `open` stays false and the menus are left
  // instead.
  if (const auto slot = services.find_course(end))
    open = services.open_slot(!league.tie.empty(), slot->first, slot->second);
  // The slot flags have to be set before this write to be part of it. The league file is removed
  // afterwards, and the record is not put back into MenuState, which ends the league.
  services.write_save();
  services.remove_league();
  // Unlike league_advance, this names a course without setting `out.league`, since no league
  // remains to be carried on.
  if (open)
    out.course = league_course_name(services.races(), end);
  else
    out.leave = 1;
}

void menu_presentation_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                             MenuEffects& out) {
  menu_presentation_input_in(s, t, pressed, league_services(), out);
}

}  // namespace gw::game
