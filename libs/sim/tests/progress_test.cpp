// libs/sim/tests/progress_test.cpp: lap clocks, lap time rounding, the start/finish line,
// finishing and finishing places, eliminations, path location and battle resolution.
#include "sim/progress.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace progress_test {
namespace {

// The random cursor is an address inside the table, so its distance from BASE is the number of
// bytes drawn.
constexpr std::uint32_t BASE = 0x80010000;

// Built once and shared by reference, since every test only reads these tables.
const WorldTables& standard_tables() {
  static const WorldTables t = [] {
    testkit::ExeBuilder b;
    b.standard_tables();
    return world_tables(exe_text_from_psx(b.build()).value());
  }();
  return t;
}

// Kind 1 is used below for lap races and kind 2 for battles. Two VBlanks per step advance the
// clocks by 10, and a lap record of 100000 is slow enough for the laps completed here to beat it.
RaceContext race_of(std::uint16_t kind) {
  RaceContext r;
  r.race_kind = kind;
  r.course = 1;
  r.vblanks = 2;
  r.rand_cursor = BASE;
  r.players = 1;
  r.laps = 3;
  r.racers = 3;
  r.record_lap = 100000;
  return r;
}

// A course whose line splits x < 0 (code 6) from x >= 0 (code 7): P1 = P2 and P3 = P0 keep
// bits 1 and 2 set.
CourseProgress line_course() {
  CourseProgress c;
  c.has_path = true;
  c.lap_length = 100;
  c.sections.push_back({});
  c.line = FinishLine{{{0, 0}, {0, 1600}, {0, 1600}, {0, 0}}};
  return c;
}

// Members are initialised in the order they are declared, so course and exe must stay above world,
// which is built from them. Every table byte is 0x80, which makes the result of each draw known in
// advance.
struct Fixture {
  CourseProgress course = line_course();
  ExeText exe{std::vector<std::uint8_t>(64, 0x80), BASE};
  ProgressWorld world{course, exe, standard_tables()};
};

TEST(LapComplete, LapTimesRoundToMultiplesOfThree) {
  // Rounding goes to the nearest multiple: 1000 is one above 999 and goes down, while 1001 is one
  // below 1002 and goes up. The rounded time is the one stored as the kart's, the race's and the
  // record lap.
  for (const auto& [t, rounded] :
       std::vector<std::pair<int, int>>{{1000, 999}, {1001, 1002}, {1002, 1002}}) {
    SCOPED_TRACE(t);
    Fixture f;
    RaceContext race = race_of(1);
    KartState k = actors_test::idle_kart();
    k.lap_times[0] = t;
    lap_complete(k, race, f.world);
    EXPECT_EQ(k.lap_times[0], rounded);
    EXPECT_EQ(k.best_lap, rounded);
    EXPECT_EQ(race.race_best_lap, rounded);
    EXPECT_EQ(race.record_lap, rounded);
    EXPECT_EQ(k.laps, 1);
    EXPECT_EQ(k.lap_banner, 0);
    EXPECT_EQ(k.finished, 0);
  }
}

TEST(LapComplete, FinalLapBannerAndTheLapSound) {
  Fixture f;
  RaceContext race = race_of(1);
  KartState k = actors_test::idle_kart();
  // Completing the second of three laps starts the last one, which raises the banner. The lap just
  // finished is entry 1, so the best lap becomes 600 instead of 900.
  k.laps = 1;
  k.lap_times = {900, 600};
  lap_complete(k, race, f.world);
  EXPECT_EQ(k.lap_banner, 8);
  EXPECT_EQ(k.best_lap, 600);
  ASSERT_EQ(race.sound_queue.size(), 1u);
  EXPECT_EQ(race.sound_queue[0].requests[0], (SoundRequest{0, 34, 5376, 160, 160, 0}));
}

TEST(LapComplete, WinnerFinishesFirst) {
  Fixture f;
  RaceContext race = race_of(1);
  // With a one-lap race, the first completed lap is also the finish.
  race.laps = 1;
  KartState k = actors_test::idle_kart();
  k.character = 4;
  k.lap_times[0] = 600;
  lap_complete(k, race, f.world);
  EXPECT_EQ(k.finished, 1);
  EXPECT_EQ(k.place, 1);
  EXPECT_EQ(k.shown_place, 1);
  EXPECT_EQ(k.place_flash, 16);
  EXPECT_EQ(k.view_toggle, 0x80);
  EXPECT_EQ(k.mood & 1, 1);
  EXPECT_EQ(k.progress, 1 * 100 - 1 + 3 + 1);
  EXPECT_EQ(race.next_place, 2);
  ASSERT_EQ(race.announcements.size(), 1u);
  // The announcement carries the character, 4, in its high byte.
  EXPECT_EQ(race.announcements[0], (Announcement{4 << 8, 3}));
}

TEST(LapComplete, OnceTheWinnerIsInEveryKartFinishesAtTheLine) {
  Fixture f;
  RaceContext race = race_of(1);
  // A next place of 2 means first place is taken, so this kart finishes after one lap although the
  // race has three. It takes place 3, not 2, because the racer still running has done more laps;
  // next_place still goes up by only one.
  race.next_place = 2;
  race.racer_done[2] = {0, 2};  // a racer still running with two laps done
  KartState k = actors_test::idle_kart();
  k.index = 1;
  k.lap_times = {600, 0};
  lap_complete(k, race, f.world);
  EXPECT_EQ(k.finished, 1);
  EXPECT_EQ(k.place, 3);  // behind the racer with more laps
  EXPECT_EQ(k.race_time, 600);
  EXPECT_EQ(k.finish_fx, 0x20);  // a computer kart: table byte 0x80, not first
  EXPECT_TRUE(race.announcements.empty());
  EXPECT_EQ(race.next_place, 3);
}

TEST(LapComplete, RecordRaceWinSetsTheWinBit) {
  Fixture f;
  RaceContext race = race_of(1);
  race.laps = 1;
  race.course_flags = 0x10;
  race.record_slot = 3;
  race.record_wins = 0;
  KartState k = actors_test::idle_kart();
  k.lap_times[0] = 600;
  lap_complete(k, race, f.world);
  // The win is recorded as the bit numbered by record_slot, so slot 3 gives 1 << 3 = 8.
  EXPECT_EQ(race.record_wins, 8u);
  EXPECT_EQ(race.finish_marks, 0x40);
  EXPECT_EQ(race.sound_queue[0].requests.back(), (SoundRequest{0, 36, 5000, 128, 128, 0}));
}

TEST(LapStep, LineCrossings) {
  Fixture f;
  RaceContext race = race_of(1);
  KartState k = actors_test::idle_kart();
  // The kart starts on the x < 0 side and armed, so its first forward crossing only clears the
  // armed flag. Laps are counted only on a forward crossing made while not armed.
  k.line_side = 6;
  k.line_armed = 1;  // as set up on the grid
  k.pos = {512, 0, 100};
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.line_side, 7);
  EXPECT_EQ(k.line_armed, 0);  // leaving the grid counts no lap
  EXPECT_EQ(k.laps, 0);
  EXPECT_EQ(k.lap_times[0], 10);
  EXPECT_EQ(k.race_time, 10);

  // Going back over the line arms the kart again; otherwise reversing and crossing forwards once
  // more would earn a lap.
  k.pos = {-512, 0, 100};  // backwards over the line: armed
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.line_side, 6);
  EXPECT_EQ(k.line_armed, 1);
  k.pos = {512, 0, 100};  // forwards again: only disarms
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.line_armed, 0);
  EXPECT_EQ(k.laps, 0);

  // Setting the stored side by hand stands for a trip round the course: the position is still x =
  // 512, so the next step sees a change from 6 to 7.
  k.line_side = 6;  // a whole lap later, from behind the line
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.laps, 1);
  EXPECT_EQ(k.lap_times[0], 39);  // four ticks of 10, rounded down
}

// Starting from progress 0, the backward crossing adds one lap_length, 100, and the kart stays
// armed.
TEST(LapStep, BackwardCrossingWhileArmedAddsALap) {
  Fixture f;
  RaceContext race = race_of(1);
  KartState k = actors_test::idle_kart();
  k.line_side = 7;
  k.line_armed = 1;
  k.pos = {-512, 0, 100};
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.progress, 100);
  EXPECT_EQ(k.line_armed, 1);
}

// While the countdown is not zero, neither the race clock nor the lap clock moves.
TEST(LapStep, NothingDuringTheCountdown) {
  Fixture f;
  RaceContext race = race_of(1);
  race.countdown = 10;
  KartState k = actors_test::idle_kart();
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.race_time, 0);
  EXPECT_EQ(k.lap_times[0], 0);
}

TEST(LapStep, LapsBeyondTheArrayAreAnIndexFault) {
  Fixture f;
  RaceContext race = race_of(1);
  // Twenty laps keep the race open for a kart that has done 10, whose lap count then indexes past
  // the end of lap_times. The step must stop with a fault instead of writing there.
  race.laps = 20;
  KartState k = actors_test::idle_kart();
  k.laps = 10;
  EXPECT_THROW(progress_lap_step(k, race, f.world, {}), base::TickFault);
}

TEST(LapStep, BattleKartIsOutAtAThousand) {
  Fixture f;
  RaceContext race = race_of(2);
  race.next_place = 3;
  race.fx_state.emplace();
  KartState k = actors_test::idle_kart();
  k.index = 2;
  // Distinct anchor values show that the puff is placed at anchor_x, floor_level and anchor_z, and
  // the sevens show that the current scale is copied as the start of the change.
  k.anchor_x = 1;
  k.floor_level = 2;
  k.anchor_z = 3;
  k.scale_now = {7, 7, 7, 7, 7, 7};
  k.damage = 999;
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.race_time, 10);
  EXPECT_EQ(k.finished, 0);

  // The limit is inclusive: 999 left the kart in, 1000 puts it out. Battle places are handed out
  // from the back, so the kart gets place 3 and next_place drops to 2, whereas in a race it rises.
  // The final damage is 1000 plus the place.
  k.damage = 1000;
  progress_lap_step(k, race, f.world, {});
  EXPECT_EQ(k.finished, 2);
  EXPECT_EQ(k.place, 3);
  EXPECT_EQ(k.damage, 1003);
  EXPECT_EQ(race.next_place, 2);
  EXPECT_EQ(k.finish_fx, 0x20);
  EXPECT_EQ(k.scale_steps, 60);
  EXPECT_EQ(k.scale_from, k.scale_now);
  EXPECT_EQ(k.scale_to, (std::array<std::int16_t, 6>{1024, 4096, 1024, 4096, 1024, 4096}));
  EXPECT_EQ(k.spin_rate, 85);
  EXPECT_EQ(race.fx_state->ring_index, 1);
  EXPECT_EQ(race.fx_state->particles[1].pos, (Point3{1, 2, 3}));
  EXPECT_EQ(race.fx_state->particles[1].angle, 0x800);
  EXPECT_EQ(race.rand_cursor, BASE + 3);  // puff, finish cue, spin direction
}

TEST(LapStep, TitleCourseRespawnsTheEliminatedKart) {
  Fixture f;
  RaceContext race = race_of(2);
  race.course = 30;
  KartState k = actors_test::idle_kart();
  // On course 30 a damage of 125 is already enough to put the kart out, far below the 1000 used in
  // an ordinary battle.
  k.damage = 125;
  int respawns = 0;
  ProgressActors actors;
  const auto respawn = [&](KartState&) { ++respawns; };
  actors.title_respawn = respawn;
  progress_lap_step(k, race, f.world, actors);
  EXPECT_EQ(k.finished, 2);
  EXPECT_EQ(respawns, 1);
  EXPECT_TRUE(race.announcements.empty());
}

// Six nodes lie 100 apart along x, all heading 1024, and the only section is its own successor.
// The last two values of a node are the side distances in eighths: 4 and 5 become -32 and 40 once
// located.
CourseProgress path_course() {
  CourseProgress c;
  PathSection s;
  s.min = {0, -10, 0};
  s.max = {1000, 10, 1000};
  s.node_count = 6;
  s.successor_count = 1;
  c.sections.push_back(s);
  for (int i = 0; i < 6; ++i) {
    c.nodes.push_back({i * 100, 0, 0, 1024, 4, 5});
  }
  c.successors = {0};
  c.has_path = true;
  return c;
}

TEST(PathLocate, NearestInnerNode) {
  const CourseProgress c = path_course();
  KartState k = actors_test::idle_kart();
  // Kart positions are 32 times finer than node positions, so the kart is at x = 310, nearest to
  // node 3 at 300. Its path angle is the node's heading less its own, 1024 - 1000 = 24.
  k.pos = {310 * 32, 0, 20 * 32};
  k.heading = 1000;
  path_locate(k, c, standard_tables());
  EXPECT_EQ(k.path_section, 0);
  EXPECT_EQ(k.path_node, 3);
  EXPECT_EQ(k.path_left, -32);
  EXPECT_EQ(k.path_right, 40);
  EXPECT_EQ(k.path_angle, 24);
  // Heading 1024 points along +x: the offset is across the path.
  EXPECT_EQ(k.path_offset, (10 * 0 + 20 * -16384) / 16384);
  EXPECT_EQ(k.path_inside, 1);  // a straight path: every side is inside

  // Node 5 at x = 500 would be closer, but the last node of a section is not searched, so the
  // answer is node 4.
  k.pos = {5000 * 32, 0, 0};  // nearest to the last searched node
  path_locate(k, c, standard_tables());
  EXPECT_EQ(k.path_node, 4);
  // A course without a path resets the location to section -1 and node 0, leaving nothing behind
  // from the earlier calls.
  path_locate(k, CourseProgress{}, standard_tables());
  EXPECT_EQ(k.path_section, -1);
  EXPECT_EQ(k.path_node, 0);
}

TEST(PathLocate, InsideOfABend) {
  CourseProgress c = path_course();
  // The heading falls by 124 between nodes 3 and 4. An offset with the same sign as that change,
  // -20, is on the inside; +20 is on the outside.
  c.nodes[4].heading = 900;  // the path bends toward negative angles after node 3
  KartState k = actors_test::idle_kart();
  k.heading = 1024;
  k.pos = {300 * 32, 0, 20 * 32};  // offset -20
  path_locate(k, c, standard_tables());
  EXPECT_EQ(k.path_node, 3);
  EXPECT_EQ(k.path_offset, -20);
  EXPECT_EQ(k.path_inside, 1);
  k.pos = {300 * 32, 0, -20 * 32};  // offset 20
  path_locate(k, c, standard_tables());
  EXPECT_EQ(k.path_offset, 20);
  EXPECT_EQ(k.path_inside, 0);
}

TEST(PathAdvance, WrapsIntoTheSuccessor) {
  CourseProgress c = path_course();
  // Node 4 plus 2 is 6, beyond the last index 5. The last node and the successor's first count as
  // one place, so the walk lands on 6 - 5 = node 1.
  EXPECT_EQ(path_advance(c, 0, 4, 2), (std::tuple<std::int16_t, std::uint16_t, bool>{0, 1, true}));
  // Section -1 means no location, so the input comes back unchanged with false.
  EXPECT_EQ(path_advance(c, -1, 4, 2),
            (std::tuple<std::int16_t, std::uint16_t, bool>{-1, 4, false}));
  EXPECT_EQ(path_advance(c, 0, 4, 0), (std::tuple<std::int16_t, std::uint16_t, bool>{0, 4, true}));
  c.sections[0].successor_count = 0;
  // Without a successor the walk stops at the last node, 5, instead of going on to 7. A section
  // index outside the list, as below, is a fault.
  EXPECT_EQ(path_advance(c, 0, 4, 3), (std::tuple<std::int16_t, std::uint16_t, bool>{0, 5, true}));
  EXPECT_THROW(path_advance(c, 3, 0, 1), base::TickFault);
}

TEST(AimStep, TurnsAnEighthOfTheGapPerVBlank) {
  const CourseProgress c = path_course();
  RaceContext race = race_of(1);
  KartState k = actors_test::idle_kart();
  k.path_section = 0;
  k.path_node = 1;
  k.pos = {0, 0, 0};
  k.aim_heading = 0;
  kart_aim_step(k, race, c, standard_tables(), {}, {});
  // Target node 4 lies straight along +x of the kart: angle of (x, z) = (25, 0).
  const std::int32_t a = fixed_ratan2(standard_tables(), 25, 0) & 0xFFF;
  std::int32_t h = 0;
  // Each VBlank closes an eighth of what remains, so the steps shrink: a gap of 1024 gives 128,
  // then 896 / 8 = 112, for 240 in all. Doing both at once as a quarter would give 256. The wrap
  // makes the turn go the short way round.
  for (int i = 0; i < 2; ++i) h = (h + angle_wrap(static_cast<std::int16_t>(a - h)) / 8) & 0xFFF;
  EXPECT_EQ(k.aim_heading, h);
  // Most of the gap is still open after the first call, so an unchanged heading shows that game
  // type 3 skips the turn.
  race.game_type = 3;
  const std::uint16_t before = k.aim_heading;
  kart_aim_step(k, race, c, standard_tables(), {}, {});
  EXPECT_EQ(k.aim_heading, before);
}

TEST(Battle, DrawsHitsUntilOneKartIsLeft) {
  std::vector<std::uint8_t> bytes;
  // Each triple is one hit worth 100 damage, with the second byte choosing the victim. Ten hits
  // bring kart 1 to 1000 and put it out, and the second group does the same to kart 2.
  for (int i = 0; i < 10; ++i) bytes.insert(bytes.end(), {0, 1, 0});
  bytes.push_back(0x80);  // the spin direction of the first eliminated kart
  for (int i = 0; i < 10; ++i) bytes.insert(bytes.end(), {0, 2, 0});
  bytes.push_back(0x80);
  const ExeText exe{bytes, BASE};
  RaceContext race = race_of(2);
  race.next_place = 3;
  std::vector<KartState> karts(3);
  for (std::size_t i = 0; i < 3; ++i) karts[i].index = static_cast<std::int8_t>(i);
  battle_resolve(karts, race, exe);
  EXPECT_EQ(karts[1].finished, 2);
  EXPECT_EQ(karts[1].place, 3);
  EXPECT_EQ(karts[1].damage, 1003);
  EXPECT_EQ(karts[2].place, 2);
  EXPECT_EQ(karts[0].finished, 0);
  EXPECT_EQ(karts[0].kills, 2);
  EXPECT_EQ(karts[0].damage_dealt, 2000);
  EXPECT_EQ(race.next_place, 1);
  // Both groups are 31 bytes, ten triples and one spin byte, and all 62 are used. Nothing more is
  // drawn once a single kart is left.
  EXPECT_EQ(race.rand_cursor, BASE + bytes.size());
}

TEST(Battle, ABytesStreamThatNamesNoVictimIsBounded) {
  // The table is longer than the draw limit, so the limit is what ends the loop, not the end of
  // the table. Zero bytes never pick a victim, and without the limit the draws would go on until
  // the table ran out.
  const ExeText exe{std::vector<std::uint8_t>(BATTLE_DRAW_LIMIT + 16, 0), BASE};
  RaceContext race = race_of(2);
  std::vector<KartState> karts(3);
  try {
    battle_resolve(karts, race, exe);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "battle: no kart drawn in 65536 bytes");
  }
}

}  // namespace
}  // namespace progress_test
}  // namespace gw::sim
