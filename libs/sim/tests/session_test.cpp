// libs/sim/tests/session_test.cpp: set-up defaults from a course row and the set-up's share of
// the race context.
#include "sim/session.hpp"

#include <gtest/gtest.h>

namespace gw::sim {
namespace session_test {
namespace {

// Checks how a course row turns into a set-up, and how that set-up turns into the starting race
// context. The row is made by hand here, so no disc is needed. Cases pass it to
// course_setup_for_row, sometimes change a field of the result, and then call
// race_context_from_setup. The order matters, because the context takes its values from the set-up
// as it stands at that call. Two further cases look at a default-constructed SimSession and at the
// kart round helper.
CourseRow row_of(std::uint8_t id) {
  CourseRow r;
  r.id = id;
  r.path = "COURSE_01/TRACK01";
  r.name = "TRACK01";
  r.record_lap = 27600;
  r.world = 0;
  r.kart_count = 6;
  return r;
}

TEST(SessionSetup, CourseRowDefaults) {
  const SessionSetup s = course_setup_for_row(row_of(1));
  EXPECT_EQ(s.course, 1);
  EXPECT_EQ(s.course_word, 1u);
  EXPECT_EQ(s.record_lap, 27600u);
  EXPECT_EQ(s.seed, 0x832B2260u);
  EXPECT_EQ(s.table_cursor, 0x8001FC4Eu);
  EXPECT_EQ(s.record_wins, 0xFFu);
  EXPECT_EQ(s.laps, 3);
  EXPECT_EQ(s.race_flags, 0);
  EXPECT_EQ(s.items_on, 1);
  EXPECT_EQ(s.world, 0);
  // The row's kart_count includes the player's kart, so 6 karts leave 6 - 1 = 5 opponents.
  EXPECT_EQ(s.opponents, 5);
  EXPECT_EQ(s.ai_skill, 8);
  EXPECT_EQ(s.watch_start, 1);
  EXPECT_EQ(s.logic_hz, 30);
  EXPECT_EQ(s.record_slot, 255);
  EXPECT_EQ(s.rival_vehicle, 6);
  EXPECT_EQ(s.players, 1);
  EXPECT_EQ(s.character_2, 1);
  EXPECT_EQ(s.vehicle_2, 255);
  EXPECT_EQ(s.start_slot, 5u);
  EXPECT_FALSE(s.record_base.has_value());
  EXPECT_FALSE(s.startup_seed.has_value());
}

TEST(SessionSetup, CourseThirtyOneAndSingleKartRows) {
  CourseRow r = row_of(31);
  // One kart leaves 1 - 1 = 0 opponents. The flag value 8 expected below goes with course 31,
  // since course 1 gives 0.
  r.kart_count = 1;
  const SessionSetup s = course_setup_for_row(r);
  EXPECT_EQ(s.race_flags, 8);
  EXPECT_EQ(s.opponents, 0);
}

TEST(RaceContext, FromTheDefaultSetup) {
  const RaceContext r = race_context_from_setup(course_setup_for_row(row_of(1)));
  EXPECT_EQ(r.players, 1);
  EXPECT_EQ(r.laps, 3);
  // At 30 ticks a second one tick spans two vblanks, 60 / 30 = 2.
  EXPECT_EQ(r.vblanks, 2u);
  EXPECT_EQ(r.hz60, 0);
  EXPECT_EQ(r.rand_cursor, 0x8001FC4Eu);
  EXPECT_EQ(r.record_lap, 27600);
  EXPECT_EQ(r.course, 1u);
  EXPECT_EQ(r.ai_skill, 8);
  EXPECT_EQ(r.ai_skill_cap, 0);
  EXPECT_EQ(r.no_catchup, 0);
  EXPECT_EQ(r.next_place, 1);
  EXPECT_EQ(r.watched_entry, -1);
  EXPECT_EQ(r.spare_word, -1);
  EXPECT_EQ(r.item_block.pickups.size(), 192u);
  EXPECT_EQ(r.item_block.words.size(), 50u);
  EXPECT_EQ(r.item_block.special_kind, 255);
  EXPECT_EQ(r.chicken.catch_target, 10);
}

TEST(RaceContext, ActorRecordsStartEmpty) {
  const RaceContext r = race_context_from_setup(course_setup_for_row(row_of(1)));
  // An ordinary race starts from the zeroed item state; items_new is the title comparison's.
  EXPECT_EQ(r.item_block, items::ItemState{});
  EXPECT_TRUE(r.item_block.item_events.empty());
  EXPECT_EQ(r.item_block.next_slot, 0);
  EXPECT_EQ(r.challenge, items::ChallengeState{});
  EXPECT_EQ(r.catch_event.character, 255);
  EXPECT_EQ(r.next_place, 1);
  EXPECT_EQ(r.finish.first_finish_time, -1);
  EXPECT_EQ(r.chicken_actor, Chicken{});
  EXPECT_EQ(r.chicken_actor.section, -1);
  EXPECT_EQ(r.weather, weather_new());
  EXPECT_EQ(weather_mode(r.weather), WEATHER_NONE);
  EXPECT_EQ(r.view_byte, 0);
  EXPECT_EQ(r.item_flag, 0);
}

TEST(SimSession, WaterStartsEmpty) {
  const SimSession s;
  EXPECT_EQ(s.cam_wobble, WaterState{});
  EXPECT_EQ(s.world.stunt, StuntLists{});
}

TEST(RaceContext, SixtyTicksASecond) {
  SessionSetup s = course_setup_for_row(row_of(1));
  // The rate has to be set before the context is built, because vblanks and hz60 are both worked
  // out from it.
  s.logic_hz = 60;
  const RaceContext r = race_context_from_setup(s);
  EXPECT_EQ(r.vblanks, 1u);
  EXPECT_EQ(r.hz60, 1);
  EXPECT_EQ(session_tick_vblanks(60), 1u);
  EXPECT_EQ(session_tick_vblanks(30), 2u);
}

TEST(RaceContext, TitleCourseAndTwoPlayers) {
  SessionSetup s = course_setup_for_row(row_of(30));
  s.players = 2;
  const RaceContext r = race_context_from_setup(s);
  EXPECT_EQ(r.course_flags, 8);
  EXPECT_EQ(r.players, 2);
  // The second player is what turns this on: the default one-player set-up above gives 0.
  EXPECT_EQ(r.no_catchup, 1);
}

TEST(SimSession, StartValues) {
  const SimSession s;
  EXPECT_EQ(s.karts.size(), 1u);
  EXPECT_EQ(s.start_stage, 2);
  EXPECT_EQ(s.first_tick, 1);
  EXPECT_EQ(s.director.director_state, 2);
  EXPECT_EQ(s.director.word_c, 0x10000u);
  EXPECT_EQ(session_kart_round(7, 3), 1u);
  EXPECT_EQ(session_kart_round(1, 3), 1u);
  EXPECT_EQ(session_kart_round(3, 3), 0u);
  // The round is the first number reduced by the second, so 7 and 3 give 1. A count of zero has no
  // remainder, and the result is then 0.
  EXPECT_EQ(session_kart_round(5, 0), 0u);
}

}  // namespace
}  // namespace session_test
}  // namespace gw::sim
