// game/screens/standings.cpp: league standings after a race.
#include "screens/standings.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "services/courses.hpp"
#include "sim/queries.hpp"
#include "sim/save.hpp"

namespace gw::game {

namespace {

// Scores a finished league race into the league record, and carries that record into the next
// race's set-up and the Standings page's row of karts. league_standings picks one of two scorers;
// both fill `finish` and send each score through add_points, so `last` and `points` move together.
// league_racer and courses_progress_list_in use the same tie-break test, race 6 with more than one
// tied racer, and must keep agreeing, since scoring credits the racers that set-up seated.
// Positions count from 0, so 5 is the last of six places, given to a racer without a result.
constexpr std::uint8_t NOT_PLACED = 5;

// The league racer the session's racer k stands for.
std::uint8_t league_racer(const LeagueRecord& league, std::size_t k) {
  // With `tie` = {0, 3} in race 6, the session's racer 1 scores for league racer 3. Outside a
  // tie-break the two numberings are the same.
  const bool tie_break = league.race == 6 && league.tie.size() > 1;
  if (!tie_break) return static_cast<std::uint8_t>(k);
  return k < league.tie.size() ? league.tie[k] : std::uint8_t{0};
}

// `last` keeps the whole score, while its element 4 alone goes into the total. The sum is made as
// an int and stopped at 255: 250 + 9 gives 255, where a plain byte would wrap to 3.
void add_points(LeagueRecord& league, std::uint8_t racer, const RaceScore& score) {
  league.last[racer] = score;
  league.points[racer] = static_cast<std::uint8_t>(std::min(league.points[racer] + score[4], 255));
}

// The finishing racers in order, then every other racer in index order; six entries.
void finish_fill(LeagueRecord& league, std::vector<std::uint8_t> order) {
  // An order of {2, 0} becomes {2, 0, 1, 3, 4, 5}. Afterwards each racer index is present, so the
  // copy below has six entries to read.
  for (std::uint8_t r = 0; r < LEAGUE_RACERS; ++r)
    if (std::ranges::find(order, r) == order.end()) order.push_back(r);
  std::copy_n(order.begin(), LEAGUE_RACERS, league.finish.begin());
}

void standings_by_rows(LeagueRecord& league, const sim::SimSession& session) {
  const std::vector<sim::StandingEntry> rows = sim::session_standings(session);
  // A two-player league race has three racers. The lower bound of 1 keeps one input row even when
  // the session has no standings.
  const std::size_t scored = league.players == 2 ? 3 : LEAGUE_RACERS;
  const std::size_t n = std::max<std::size_t>(std::min(rows.size(), scored), 1);
  std::vector<sim::LeadersRow> inputs(n, sim::LeadersRow{NOT_PLACED, 0, 0, 0});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const sim::StandingEntry& row = rows[i];
    // Inputs are indexed by session slot, not by place, so a slot outside the scored ones has no
    // row to write to.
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
  // Fewer than six racers may be scored here, and the others would otherwise keep the previous
  // race's score. `points` is left alone because it adds up over the league.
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
    // `order[k]` is the kart in place k, so the place is stored back under the kart's own index.
    // If kart 4 finished first, inputs[4] gets position 0 and finish[0] becomes 4.
    inputs[order[k]].position = static_cast<std::int64_t>(k);
    league.finish[k] = static_cast<std::uint8_t>(order[k]);
  }
  const std::vector<RaceScore> scores = sim::league_mark_winners(inputs);
  for (std::uint8_t r = 0; r < LEAGUE_RACERS; ++r) add_points(league, r, scores[r]);
}

// A save byte read as a race option: 0 counts as 1.
std::uint16_t race_option(const sim::SaveBlock& b, std::size_t at) {
  const std::uint8_t v = sim::save_u8(b, at);
  return v == 0 ? 1 : v;
}

void setup_kart(std::uint8_t& character, std::uint8_t& vehicle, const LeagueRecord& league,
                std::uint8_t racer) {
  // The index is held to the last racer, so a roster longer than the league cannot read past
  // `karts`.
  const auto& kart = league.karts[std::min<std::size_t>(racer, LEAGUE_RACERS - 1)];
  character = kart[0];
  vehicle = kart[1];
}

}  // namespace

std::vector<std::uint8_t> league_kart_order(const LeagueRecord& league, bool by_last_race) {
  std::vector<std::uint8_t> order;
  if (by_last_race) {
    for (const std::uint8_t r : league.finish)
      if (r < LEAGUE_RACERS) order.push_back(r);
  } else {
    for (const std::size_t r : sim::rank_order_desc(league.points))
      order.push_back(static_cast<std::uint8_t>(r));
  }
  order.resize(std::min<std::size_t>(order.size(), league.players == 2 ? 3 : LEAGUE_RACERS));
  return order;
}

std::vector<PreviewKart> menus_league_karts(const LeagueRecord& league, bool by_last_race,
                                            const sim::SimSession& session,
                                            std::uint32_t menu_clock) {
  struct Row {
    std::int64_t spacing, y, z;
    std::int32_t angle;
    std::int64_t divisor;
  };
  const Row row = by_last_race ? Row{0x3000, -3840, 0x8000, 384, 0x600}
                               : Row{0x3400, 3072, 0x8000, 192, 0x700};
  // Half the row's width to the left, so the row is centred on x = 0. Three karts ranked by points
  // stand at -13312, 0 and 13312.
  const std::int64_t x0 = -((league.players == 2 ? 2 : 5) * row.spacing / 2);
  std::vector<PreviewKart> out;
  const std::vector<std::uint8_t> order = league_kart_order(league, by_last_race);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto [character, vehicle] = league.karts[order[i]];
    const auto record = menus_kart_preview(session, character, vehicle);
    // A missing kart leaves a gap: `i` still advances, so the others keep their position and
    // number.
    if (!record) continue;
    const std::array<std::int64_t, 3> at{x0 + static_cast<std::int64_t>(i) * row.spacing, row.y,
                                         row.z};
    out.push_back({static_cast<std::uint8_t>(i),
                   preview_kart_place(session, *record, character, vehicle, at, row.angle,
                                      menu_clock, row.divisor)});
  }
  return out;
}

void courses_progress_list_in(const sim::SaveStore& store, const sim::CourseRow& course,
                              const std::optional<LeagueRecord>& league, sim::SessionSetup& setup) {
  const sim::SaveBlock& b = store.block;
  if (const auto slot = sim::save_find_course_slot(store.course_tables, course.id))
    setup.record_lap = static_cast<std::uint32_t>(sim::save_slot_time(b, slot->first, slot->second));
  setup.laps = race_option(b, sim::SAVE_COURSE_LEVELS);
  setup.ai_skill = sim::save_u8(b, sim::SAVE_CATCH_UP);
  if (!league || !league->started) return;
  const LeagueRecord& l = *league;
  const bool tie_break = l.race == 6 && l.tie.size() > 1;
  std::vector<std::uint8_t> humans;
  if (tie_break) {
    for (const std::uint8_t r : l.tie)
      if (r < l.players) humans.push_back(r);
    // The rivals are what follows the humans in `tie`, so tied humans must stand first there. With
    // no human tied the first entry is still left out, because the session's racer 0 stands for
    // it.
    const std::size_t m = std::max<std::size_t>(humans.size(), 1);
    const std::vector<std::uint8_t> rivals(l.tie.begin() + static_cast<std::ptrdiff_t>(m),
                                           l.tie.end());
    // The roster is filled by repeating the rivals. With `tie` = {0, 2, 4} and one player the
    // entries take racers 2, 4, 2, 4 and so on, and two opponents race.
    for (std::size_t i = 0; i < setup.roster.size(); ++i)
      setup_kart(setup.roster[i][0], setup.roster[i][1], l,
                 rivals.empty() ? 1 : rivals[i % rivals.size()]);
    setup.opponents = static_cast<std::uint8_t>(l.tie.size() - m);
  } else {
    for (std::size_t i = 0; i < setup.roster.size(); ++i)
      setup_kart(setup.roster[i][0], setup.roster[i][1], l, static_cast<std::uint8_t>(i + 1));
    setup.opponents = l.players == 2 ? 1 : 5;
    for (std::uint8_t r = 0; r < l.players; ++r) humans.push_back(r);
  }
  setup.use_roster = 1;
  if (!humans.empty()) setup_kart(setup.character, setup.vehicle, l, humans[0]);
  if (humans.size() > 1) {
    setup.players = 2;
    setup_kart(setup.character_2, setup.vehicle_2, l, humans[1]);
  }
  setup.draw_slot_with_roster = 1;
  setup.two_player_field = 1;
  // This has to follow the early return and the first `laps` value, as a started league replaces
  // the single-race option.
  setup.laps = race_option(b, sim::SAVE_LEAGUE_LEVELS + l.league);
}

void courses_progress_list(sim::SessionSetup& setup) {
  sim::save_store_with([&setup](sim::SaveStore& store) {
    courses_progress_list_in(store, courses_current_row(), league_file_read(), setup);
  });
}

void league_standings(LeagueRecord& league, const sim::SimSession& session) {
  if (league.league == 2) {
    standings_by_karts(league, session);
  } else {
    standings_by_rows(league, session);
  }
}

}  // namespace gw::game
