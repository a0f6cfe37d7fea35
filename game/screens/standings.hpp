// game/screens/standings.hpp: a finished league race scored into the league record: places,
// bonuses and points per racer and the finishing order.
#pragma once

#include "screens/league.hpp"
#include "sim/session.hpp"

namespace gw::game {

/// Scores the finished session's racers into `league`: `finish`, `last` (all six cleared first)
/// and `points` (stopping at 255). Leagues 0, 1 and 3 score the standings rows (place, best lap
/// against the race's best lap, the two halves of the kart word); league 2 the karts' places. In
/// a tie-break race the session's racer k stands for the k-th tied racer.
void league_standings(LeagueRecord& league, const sim::SimSession& session);

}  // namespace gw::game
