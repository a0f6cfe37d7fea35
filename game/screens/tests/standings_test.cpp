#include "screens/standings.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gw::game {
namespace standings_test {
namespace {

// A finished session whose karts (the player's first) took the given places (1 = first).
sim::SimSession session_with_places(const std::vector<std::uint8_t>& places) {
  sim::SimSession s;
  s.karts.assign(places.size(), sim::KartState{});
  for (std::size_t i = 0; i < places.size(); ++i) {
    s.karts[i].place = places[i];
    s.karts[i].finished = 1;
  }
  return s;
}

TEST(LeagueStandings, OnePlayerWinsAndPointsStopAt255) {
  sim::SimSession s = session_with_places({1, 2, 3, 4, 5, 6});
  s.karts[0].best_lap = 900;
  s.race.race_best_lap = 900;  // player 1's lap is the race's best: bonus 1
  LeagueRecord league;
  league_standings(league, s);
  EXPECT_EQ(league.finish, (std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(league.last[0], (RaceScore{3, 1, 0, 0, 4}));
  EXPECT_EQ(league.last[1], (RaceScore{2, 0, 0, 0, 2}));
  EXPECT_EQ(league.last[3], (RaceScore{0, 0, 0, 0, 0}));
  EXPECT_EQ(league.points, (std::array<std::uint8_t, 6>{4, 2, 1, 0, 0, 0}));
  for (int race = 0; race < 70; ++race) league_standings(league, s);
  EXPECT_EQ(league.points[0], 255);
  EXPECT_EQ(league.points[1], 142);
}

TEST(LeagueStandings, TwoPlayersScoreOnlyTheFirstThreeRacers) {
  const sim::SimSession s = session_with_places({2, 1, 4, 3});
  LeagueRecord league;
  league.players = 2;
  league.points = {0, 0, 0, 7, 8, 9};
  league.last[4] = RaceScore{1, 1, 1, 1, 4};
  league_standings(league, s);
  // Kart 3 finished third but is no scored racer: the unscored follow in index order.
  EXPECT_EQ(league.finish, (std::array<std::uint8_t, 6>{1, 0, 2, 3, 4, 5}));
  EXPECT_EQ(league.points, (std::array<std::uint8_t, 6>{2, 3, 0, 7, 8, 9}));
  for (const std::size_t r : {3u, 4u, 5u}) EXPECT_EQ(league.last[r], RaceScore{}) << r;
}

TEST(LeagueStandings, TieBreakScoresTheSessionsRacersAsTheTiedOnes) {
  const sim::SimSession s = session_with_places({2, 1});
  LeagueRecord league;
  league.race = 6;
  league.tie = {4, 2};
  league_standings(league, s);
  // The session's racer 1 (racer 2 of the league) won, its racer 0 (racer 4) came second.
  EXPECT_EQ(league.finish, (std::array<std::uint8_t, 6>{2, 4, 0, 1, 3, 5}));
  EXPECT_EQ(league.points[2], 3);
  EXPECT_EQ(league.points[4], 2);
  EXPECT_EQ(league.points[0], 0);
}

TEST(LeagueStandings, League2KeepsTheSessionOrderAmongEqualPlaces) {
  const sim::SimSession s = session_with_places({2, 1, 1});
  LeagueRecord league;
  league.league = 2;
  league.finish = {5, 5, 5, 5, 9, 5};
  league_standings(league, s);
  // Karts beyond the session's three keep their finish entries.
  EXPECT_EQ(league.finish, (std::array<std::uint8_t, 6>{1, 2, 0, 5, 9, 5}));
  EXPECT_EQ(league.points, (std::array<std::uint8_t, 6>{1, 3, 2, 0, 0, 0}));
}

}  // namespace
}  // namespace standings_test
}  // namespace gw::game
