// game/screens/coursemenu.hpp: the five pages over the running course (COURSE MENU, GAME MENU,
// the world and course lists, SECRETS) and the status rows that tell which ways into the
// selected course the save has earned.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screens/menus.hpp"
#include "sim/course.hpp"

namespace gw::game {

// ---- status rows ---------------------------------------------------------------------------

/// One way into the selected course: its label (the locked text while not earned), what
/// confirming it does (`kind` 0..3), and the race set-up word and bit it hands on.
struct StatusRow {
  std::string text;
  std::uint16_t kind = 0;
  std::uint16_t setup_word = 0;
  std::uint8_t setup_bit = 0;
  std::uint8_t unused = 0;
  std::uint8_t open = 0;  // 1: earned, the label shows
  bool operator==(const StatusRow&) const = default;
};

/// The row with `label` when `open`, else with the locked text; kind, word and bit either way.
StatusRow status_row(const MenuTables& t, bool open, std::string label, std::uint16_t kind,
                     std::uint16_t setup_word, std::uint8_t setup_bit);
/// "{label} - {value}": the one-player word when the row's players byte (row 0..2) is 1, else
/// the two-player word.
std::string status_row_label(const MenuState& s, const MenuTables& t, std::string_view label,
                             std::uint32_t row);
/// The kind of the selected slot: 0 without one; 1 a circuit, 2 a practice-like slot (worlds 6
/// and 8 too), 3 a stunt slot (the fourth slot of worlds 0..5).
std::uint16_t course_slot_kind(const MenuState& s);
/// The four rows of the selected slot, in display order.
std::array<StatusRow, 4> status_rows(const MenuState& s, const MenuTables& t);
/// The rows as list lines, grey; opaque except an open row of kind 4 (no row has that kind).
std::vector<MenuRow> status_rows_to_menu_rows(std::span<const StatusRow> rows);

// ---- the course pages ----------------------------------------------------------------------

/// The rows of COURSE MENU for the selected slot (5; 7 in world 7; 4 in world 8).
std::vector<MenuRow> course_menu_rows(const MenuState& s, const MenuTables& t);
/// The rows of GAME MENU: four, the last always semi-transparent.
std::vector<MenuRow> game_menu_rows(const MenuTables& t);
/// The listed worlds: 7, 8 with bit 0 of save byte 297, 9 with bit 1; the seventh in blue.
std::vector<MenuRow> world_list_rows(const MenuState& s, const MenuTables& t);
/// The four slots of the listed world (the cursor column) over the front end's race list.
std::vector<MenuRow> course_list_rows(const MenuState& s, const MenuTables& t,
                                      std::span<const sim::CourseRow> races);

/// What the course pages reach outside the menus' state: the race list (CourseList), the
/// current course's movie byte (a stunt row of SECRETS) and the store of a race count (row 0
/// or 1) into the live save block and the save file.
struct CourseMenuLinks {
  std::function<std::span<const sim::CourseRow>()> races;
  std::function<std::uint8_t()> current_movie_byte;
  std::function<void(std::uint32_t row, std::uint8_t count)> store_count;
};
/// The process's: course_race_list, courses_current_row, save_store_set_508 then save_write.
CourseMenuLinks course_menu_links();

/// The shared frame (course name, best time, hints) around `rows`.
void course_page_draw(const MenuState& s, const MenuTables& t, std::span<const MenuRow> rows,
                      MenuDraw& draw);

void menu_course_menu_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_game_menu_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_world_list_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_course_list_draw_in(const MenuState& s, const MenuTables& t,
                              std::span<const sim::CourseRow> races, MenuDraw& draw);
void menu_course_list_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_secrets_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);

void menu_course_menu_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const CourseMenuLinks& links, MenuEffects& out);
void menu_course_menu_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out);
void menu_game_menu_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                          MenuEffects& out);
void menu_world_list_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                           MenuEffects& out);
void menu_course_list_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const CourseMenuLinks& links, MenuEffects& out);
void menu_course_list_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out);
void menu_secrets_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                           const CourseMenuLinks& links, MenuEffects& out);
void menu_secrets_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                        MenuEffects& out);

}  // namespace gw::game
