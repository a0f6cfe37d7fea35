/*
 * Hand-built finished sessions go through league_standings, which writes finishing order, race
 * scores and running points into a LeagueRecord. The progress tests go the other way: a save store
 * and an optional league fill the setup of the next session. The last test reads racer orders back
 * out of a record. Racers are indices 0 to 5, and a tie list maps the session's karts onto them,
 * both when scoring and when setting up.
 */
#include "screens/standings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/save.hpp"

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

// Places 1, 2 and 3 earn 3, 2 and 1 points and the lap bonus adds 1, so racer 0 gets 4 a race.
// After 71 races that would be 284, which stops at 255 instead of wrapping in the byte; racer 1
// reaches 2 * 71 = 142.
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
  // Racers 3 to 5 start with points and an old race score, so the test can tell what is kept
  // (points) from what is reset (last).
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
  // Position in the tie list is the kart's index in the session, the value is the racer's index in
  // the league.
  league.tie = {4, 2};
  league_standings(league, s);
  // The session's racer 1 (racer 2 of the league) won, its racer 0 (racer 4) came second.
  EXPECT_EQ(league.finish, (std::array<std::uint8_t, 6>{2, 4, 0, 1, 3, 5}));
  EXPECT_EQ(league.points[2], 3);
  EXPECT_EQ(league.points[4], 2);
  EXPECT_EQ(league.points[0], 0);
}

TEST(LeagueStandings, League2KeepsTheSessionOrderAmongEqualPlaces) {
  // Karts 1 and 2 share place 1. Points follow the resulting order, not the place number, so they
  // get 3 and 2, and kart 0 gets 1.
  const sim::SimSession s = session_with_places({2, 1, 1});
  LeagueRecord league;
  league.league = 2;
  league.finish = {5, 5, 5, 5, 9, 5};
  league_standings(league, s);
  // Karts beyond the session's three keep their finish entries.
  EXPECT_EQ(league.finish, (std::array<std::uint8_t, 6>{1, 2, 0, 5, 9, 5}));
  EXPECT_EQ(league.points, (std::array<std::uint8_t, 6>{1, 3, 2, 0, 0, 0}));
}

// The store of a save whose course 7 (world 1, slot 1) has the best time 1234, with the race
// options 0 outside leagues and 6 in league 1.
sim::SaveStore progress_store() {
  sim::SaveStore store;
  store.course_tables.slot_courses.fill(0xFF);
  // Index 5 is world 1 * 4 slots + slot 1. The best time uses the same pair: 32 per world and 8
  // per slot give offset 40. The 0xFF elsewhere leaves other courses without a slot.
  store.course_tables.slot_courses[5] = 7;
  sim::save_write_word(store.block, 1 * 32 + 1 * 8, 1234);
  store.block.bytes[sim::SAVE_COURSE_LEVELS] = 0;
  store.block.bytes[sim::SAVE_LEAGUE_LEVELS + 1] = 6;
  store.block.bytes[sim::SAVE_CATCH_UP] = 11;
  return store;
}

// Every racer has a different kart pair, racer 3 for example {13, 23}, so a mixed-up racer index
// shows in the comparison.
LeagueRecord started_league() {
  LeagueRecord league;
  league.started = true;
  league.league = 1;
  for (std::uint8_t r = 0; r < LEAGUE_RACERS; ++r)
    league.karts[r] = {static_cast<std::uint8_t>(10 + r), static_cast<std::uint8_t>(20 + r)};
  return league;
}

sim::SessionSetup picked_setup() {
  sim::SessionSetup s;
  s.character = 2;
  s.vehicle = 3;
  s.record_lap = 99999;
  return s;
}

// The whole setup is compared, so a change to any field besides record_lap, laps and ai_skill
// fails the test. A league that exists but has not started must act like no league at all.
TEST(CoursesProgressList, WithoutAStartedLeagueOnlyTheTimeAndTheOptionsChange) {
  const sim::SaveStore store = progress_store();
  sim::CourseRow row;
  row.id = 7;
  for (const bool file : {false, true}) {
    std::optional<LeagueRecord> league;
    if (file) league = LeagueRecord{};  // a league file whose league has not started
    sim::SessionSetup s = picked_setup();
    courses_progress_list_in(store, row, league, s);
    sim::SessionSetup expected = picked_setup();
    expected.record_lap = 1234;
    expected.laps = 1;  // option byte 0 counts as 1
    expected.ai_skill = 11;
    EXPECT_EQ(s, expected) << file;
  }
  // A course without a save slot keeps its own target time.
  row.id = 8;
  sim::SessionSetup s = picked_setup();
  courses_progress_list_in(store, row, std::nullopt, s);
  EXPECT_EQ(s.record_lap, 99999u);
}

TEST(CoursesProgressList, LeagueRaceKartsAndRacers) {
  const sim::SaveStore store = progress_store();
  sim::CourseRow row;
  row.id = 7;
  struct Case {
    const char* name;
    std::uint8_t players;
    std::vector<std::uint8_t> tie;
    std::array<std::uint8_t, 5> roster_racers;
    std::uint8_t opponents;
    std::optional<std::uint8_t> p1_racer;  // none: the player's own pick
    std::optional<std::uint8_t> p2_racer;
  };
  // In a tie, the entries after the first `players` ones are the opponents, repeated until the
  // five roster places are full: {1, 0, 5, 3} with two players leaves 5 and 3, hence 5, 3, 5, 3, 5
  // and two opponents. Without a tie, two players meet one opponent, which makes the three scored
  // racers.
  const Case cases[] = {
      {"one player", 1, {}, {1, 2, 3, 4, 5}, 5, 0, std::nullopt},
      {"two players", 2, {}, {1, 2, 3, 4, 5}, 1, 0, 1},
      {"tie of racers 4 and 2, player not tied", 1, {4, 2}, {2, 2, 2, 2, 2}, 1, std::nullopt,
       std::nullopt},
      {"tie of player 1 and racer 3", 1, {0, 3}, {3, 3, 3, 3, 3}, 1, 0, std::nullopt},
      {"tie of both players and racers 5, 3", 2, {1, 0, 5, 3}, {5, 3, 5, 3, 5}, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeagueRecord league = started_league();
    league.players = c.players;
    league.tie = c.tie;
    league.race = c.tie.empty() ? 2 : 6;
    sim::SessionSetup s = picked_setup();
    courses_progress_list_in(store, row, league, s);
    EXPECT_EQ(s.use_roster, 1);
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(s.roster[i], league.karts[c.roster_racers[i]]) << i;
    EXPECT_EQ(s.opponents, c.opponents);
    const std::array<std::uint8_t, 2> p1{s.character, s.vehicle};
    const std::array<std::uint8_t, 2> own{2, 3};
    EXPECT_EQ(p1, c.p1_racer ? league.karts[*c.p1_racer] : own);
    EXPECT_EQ(s.players, c.p2_racer ? 2 : 1);
    if (c.p2_racer) {
      const std::array<std::uint8_t, 2> p2{s.character_2, s.vehicle_2};
      EXPECT_EQ(p2, league.karts[*c.p2_racer]);
    }
    EXPECT_EQ(s.draw_slot_with_roster, 1);
    EXPECT_EQ(s.two_player_field, 1);
    // The options byte of league 1 is 6; the byte for races outside leagues is 0 and would have
    // given 1.
    EXPECT_EQ(s.laps, 6);
  }
}

TEST(LeagueKartOrder, ByPointsOrByTheLastRace) {
  LeagueRecord league;
  league.points = {5, 9, 9, 0, 2, 1};
  // Racers 1 and 2 both have 9 points, and the lower index goes first.
  EXPECT_EQ(league_kart_order(league, false), (std::vector<std::uint8_t>{1, 2, 0, 4, 5, 3}));
  league.finish = {3, 9, 0, 1, 2, 4};  // a hand-edited 9 names no racer
  EXPECT_EQ(league_kart_order(league, true), (std::vector<std::uint8_t>{3, 0, 1, 2, 4}));
  league.players = 2;
  // With two players the order is cut to three racers after the invalid 9 is dropped. Cutting
  // first would leave just 3 and 0.
  EXPECT_EQ(league_kart_order(league, true), (std::vector<std::uint8_t>{3, 0, 1}));
  EXPECT_EQ(league_kart_order(league, false), (std::vector<std::uint8_t>{1, 2, 0}));
}

}  // namespace
}  // namespace standings_test
}  // namespace gw::game
