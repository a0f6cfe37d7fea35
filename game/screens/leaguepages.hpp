// game/screens/leaguepages.hpp: the league pages: LEAGUES (choose a league and start it), LEAGUE
// MENU (race on, look at the points, give up), LEAGUE POINTS, LEAGUE QUIT, STANDINGS (a race's
// results, then the points, and the move on to the next course) and PRESENTATION (the league's
// winner, its reward, and the end of the league). Each page has its drawing and its own input
// step after the shared cursor step; the steps that reach the save store, the save file, the
// league file or the course list go through LeagueServices.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "screens/league.hpp"
#include "screens/menus.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

/// What the league pages read and do outside MenuState; nothing is read or done before a page
/// calls for it. league_services() gives the process's.
struct LeagueServices {
  std::function<std::span<const sim::CourseRow>()> races;  // the front end's course list
  std::function<const sim::ExeText&()> exe;                // the winner's name on PRESENTATION
  std::function<sim::SaveTables()> course_data;              // the save store's course tables
  std::function<std::uint32_t()> seed;                       // a new league's random seed
  std::function<void(std::uint32_t, std::uint8_t)> set_count;  // stored save byte 504 + league
  std::function<std::uint8_t(std::uint32_t)> league_best;   // stored save byte 289 + 2 league
  std::function<std::optional<sim::SlotRef>(std::uint32_t)> find_course;  // a course id's slot
  /// Opens the slot when asked; returns the slot's open bit after it.
  std::function<bool(bool, std::uint32_t, std::uint32_t)> open_slot;
  std::function<void()> write_save;
  std::function<void()> refresh_save;  // progress recomputed, then the save written
  std::function<void(const LeagueRecord&)> write_league;
  std::function<void()> remove_league;
};

/// The process's course list, executable, save store, save file and league file.
LeagueServices league_services();

/// The course a finished league ends on: 27 after league 2, else 26.
constexpr std::uint8_t league_end_course(std::uint8_t league) { return league == 2 ? 27 : 26; }

/// The first row of `races` with course id `id`, or none.
std::optional<std::string> league_course_name(std::span<const sim::CourseRow> races,
                                              std::uint8_t id);

// ---- LEAGUES -------------------------------------------------------------------------------

/// The four leagues with their race counts; the prompts at the top and bottom.
void menu_leagues_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Left and right change an open, won league's race count (1..10; league 2 has none), stored and
/// saved at once; back goes to MAIN; confirm on an open league makes a new league, writes the
/// league file and asks for a league relaunch into its first course (none without a course row).
void menu_leagues_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                           const LeagueServices& services, MenuEffects& out);
/// The same with the process's services.
void menu_leagues_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                        MenuEffects& out);

// ---- LEAGUE MENU, LEAGUE POINTS, LEAGUE QUIT ----------------------------------------------

/// The race row shows this number: the races run + 1, or 1 without a league.
std::uint32_t league_race_number(const MenuState& s);

/// The next race (or the tie-break), the points, and quitting.
void menu_league_menu_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Confirm: row 0 closes the menus and asks the race driver to start the race; row 1 opens LEAGUE
/// POINTS, row 2 LEAGUE QUIT.
void menu_league_menu_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out);

/// The leading three (two players) or six racers with their portraits and points, the human
/// racers' tags blinking.
void menu_league_points_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Back or confirm: LEAGUE MENU on its points row.
void menu_league_points_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                              MenuEffects& out);

/// Yes (green) and no (red).
void menu_league_quit_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Yes drops the league and its file and opens the course menu; no or back returns to LEAGUE
/// MENU on its quit row.
void menu_league_quit_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const LeagueServices& services, MenuEffects& out);
/// The same with the process's services.
void menu_league_quit_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out);

// ---- STANDINGS -----------------------------------------------------------------------------

/// Parameter 1: each racer's results of the last race, one line highlighted a second at a time;
/// any other: the points after it. Nothing without a league.
void menu_standings_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Confirm on the results shows the points, back on the points the results; confirm on the points
/// moves the league on (league_advance).
void menu_standings_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                             const LeagueServices& services, MenuEffects& out);
/// The same with the process's services.
void menu_standings_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                          MenuEffects& out);

/// Moves the league on after its points were shown: the save's progress written, one more race
/// run, the league file written and a league relaunch into the next course; after the sixth race
/// into the end course, a human tie for the lead kept in `tie` with the race left at 6 (else the
/// league is over, race 7). No course row: no relaunch. Nothing without a league.
void league_advance(MenuState& s, const LeagueServices& services, MenuEffects& out);

// ---- PRESENTATION --------------------------------------------------------------------------

/// The league's winner, player 1's reward icon or the points still missing for it, and the
/// blinking prompt: the whole picture in `draw.shapes`.
void menu_presentation_draw_in(const MenuState& s, const MenuTables& t,
                               const LeagueServices& services, MenuDraw& draw);
/// The same with the process's services.
void menu_presentation_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
/// Start, confirm or 7200 menu frames after the page's first step end the league: record dropped,
/// the end course opened when a tie was played, the save written, the league file removed and a
/// relaunch into the end course when it is open, else keeping the current course.
void menu_presentation_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                                const LeagueServices& services, MenuEffects& out);
/// The same with the process's services.
void menu_presentation_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                             MenuEffects& out);

}  // namespace gw::game
