// game/screens/standings.cpp: league standings after a race.
#include "screens/standings.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "sim/queries.hpp"
#include "sim/save.hpp"

namespace gw::game {

namespace {

constexpr std::uint8_t NOT_PLACED = 5;

// The league racer the session's racer k stands for.
std::uint8_t league_racer(const LeagueRecord& league, std::size_t k) {
  const bool tie_break = league.race == 6 && league.tie.size() > 1;
  if (!tie_break) return static_cast<std::uint8_t>(k);
  return k < league.tie.size() ? league.tie[k] : std::uint8_t{0};
}

void add_points(LeagueRecord& league, std::uint8_t racer, const RaceScore& score) {
  league.last[racer] = score;
  league.points[racer] = static_cast<std::uint8_t>(std::min(league.points[racer] + score[4], 255));
}

// The finishing racers in order, then every other racer in index order; six entries.
void finish_fill(LeagueRecord& league, std::vector<std::uint8_t> order) {
  for (std::uint8_t r = 0; r < LEAGUE_RACERS; ++r)
    if (std::ranges::find(order, r) == order.end()) order.push_back(r);
  std::copy_n(order.begin(), LEAGUE_RACERS, league.finish.begin());
}

void standings_by_rows(LeagueRecord& league, const sim::SimSession& session) {
  const std::vector<sim::StandingEntry> rows = sim::session_standings(session);
  const std::size_t scored = league.players == 2 ? 3 : LEAGUE_RACERS;
  const std::size_t n = std::max<std::size_t>(std::min(rows.size(), scored), 1);
  std::vector<sim::LeadersRow> inputs(n, sim::LeadersRow{NOT_PLACED, 0, 0, 0});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const sim::StandingEntry& row = rows[i];
    if (row.slot >= n) continue;
    // The kart word's halves: the bonus count and its tie-break (lower is better).
    inputs[row.slot] = {static_cast<std::int64_t>(i), row.best_lap,
                        static_cast<std::int16_t>(row.kart_word & 0xFFFF),
                        static_cast<std::int16_t>(row.kart_word >> 16)};
  }
  finish_fill(league, league_finish_slots(rows, n, league));
  // No race field is named as the bonus flags: none is set.
  const std::vector<RaceScore> scores =
      sim::league_mark_leaders(inputs, session.race.race_best_lap, 0);
  league.last = {};
  for (std::size_t j = 0; j < scores.size(); ++j)
    add_points(league, league_racer(league, j), scores[j]);
}

void standings_by_karts(LeagueRecord& league, const sim::SimSession& session) {
  const std::vector<const sim::KartState*> karts =
      league_kart_states(session.karts, LEAGUE_RACERS);
  std::vector<std::size_t> order(karts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  order = league_sort_by_place(std::move(order), karts);
  std::vector<sim::WinnersRow> inputs(LEAGUE_RACERS, sim::WinnersRow{NOT_PLACED, 0, 0, 0, 0});
  for (std::size_t k = 0; k < order.size(); ++k) {
    inputs[order[k]].position = static_cast<std::int64_t>(k);
    league.finish[k] = static_cast<std::uint8_t>(order[k]);
  }
  const std::vector<RaceScore> scores = sim::league_mark_winners(inputs);
  for (std::uint8_t r = 0; r < LEAGUE_RACERS; ++r) add_points(league, r, scores[r]);
}

}  // namespace

void league_standings(LeagueRecord& league, const sim::SimSession& session) {
  if (league.league == 2) {
    standings_by_karts(league, session);
  } else {
    standings_by_rows(league, session);
  }
}

}  // namespace gw::game
