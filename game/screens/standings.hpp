// game/screens/standings.hpp: a finished league race scored into the league record: places,
// bonuses and points per racer and the finishing order.
#pragma once

#include <optional>

#include <vector>

#include "screens/charselect.hpp"
#include "screens/league.hpp"
#include "sim/course.hpp"
#include "sim/save_store.hpp"
#include "sim/session.hpp"

namespace gw::game {

/// Scores the finished session's racers into `league`: `finish`, `last` (all six cleared first)
/// and `points` (stopping at 255). Leagues 0, 1 and 3 score the standings rows (place, best lap
/// against the race's best lap, the two halves of the kart word); league 2 the karts' places. In
/// a tie-break race the session's racer k stands for the k-th tied racer.
void league_standings(LeagueRecord& league, const sim::SimSession& session);

/// The racers the Standings page lines up, in order: `finish` (by the last race; an entry above
/// 5, which only a hand-edited file holds, is left out) or ranked by points, most first, equal
/// points in racer order; the first 3 with two players, else 6.
std::vector<std::uint8_t> league_kart_order(const LeagueRecord& league, bool by_last_race);

/// The Standings page's karts in a row in front of the camera, turning with the menus' clock:
/// each racer's kart (its pair in `karts`) placed by preview_kart_place. A kart whose record
/// cannot be made is left out.
std::vector<PreviewKart> menus_league_karts(const LeagueRecord& league, bool by_last_race,
                                            const sim::SimSession& session,
                                            std::uint32_t menu_clock);

/// The save's progress and the league in progress applied to a race's set-up, with `store`
/// held: the course's best time as the target time (`record_lap`, when `course` has a save slot),
/// the catch-up scale (save byte 522) as `ai_skill`, the race option (`laps`: save byte 508, 1
/// for 0). A started league then sets the computer karts (`use_roster`, `roster`), their number
/// (`opponents`), the human players' karts (`character`, `vehicle`, `players`, `character_2`,
/// `vehicle_2`; in a tie-break only the tied humans', none: the players' own picks), marks the
/// set-up as a league race (`draw_slot_with_roster`, `two_player_field`) and takes the league's
/// race option (save byte 504 + league, 1 for 0).
void courses_progress_list_in(const sim::SaveStore& store, const sim::CourseRow& course,
                              const std::optional<LeagueRecord>& league, sim::SessionSetup& setup);
/// The same under the save store's lock, on the current course (its lock taken after the
/// store's) and the league file.
void courses_progress_list(sim::SessionSetup& setup);

}  // namespace gw::game
