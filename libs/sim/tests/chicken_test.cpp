// libs/sim/tests/chicken_test.cpp: the chicken's spawn over the terrain's regions, its fall and
// hops, the catch, and the bounded search for a spawn point.
#include "sim/chicken.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/tests/actor_world.hpp"

namespace gw::sim {
namespace {

using actors_test::actor_world;
using actors_test::free_kart;
using actors_test::place;
using actors_test::small_terrain;
using Segment = testkit::TerBuilder::PathSegment;
using PathPoint = testkit::TerBuilder::PathPoint;

// Returns the text of the tick fault raised by f, or a marker when it finishes normally.
// Exceptions of other types are left to fail the test.
std::string fault_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "(no fault)";
}

// A region is a run of count points starting at index first in the shared point list. Neither
// number is checked here, which lets the fault cases below build an empty run or one that starts
// past the end.
Segment region(std::int16_t first, std::int16_t count, bool excluded = false) {
  Segment s;
  s.first_point = first;
  s.point_count = count;
  s.h10 = excluded ? CHICKEN_REGION_EXCLUDED : 0;
  return s;
}

// Region 0 (excluded) and region 2 lie off the floor; region 1's two points lie on it.
std::vector<PathPoint> region_points() {
  // Points are in terrain units, and the chicken's coordinates are 32 times larger, so point {10,
  // 0, 10} becomes x = z = 320.
  return {{-500, 0, -500}, {10, 0, 10}, {20, 0, 5}, {900, 0, 900}, {901, 0, 901}};
}

TEST(ChickenSpawn, WalksTheRegionsOntoAFloor) {
  CourseWorld w = actor_world(
      small_terrain(2, {region(0, 1, true), region(1, 2), region(3, 2)}, region_points()));
  // Different seeds start the search with different draws, yet they must all end on region 1, the
  // one region here that is allowed and has a floor.
  for (std::uint32_t seed0 : {1u, 7u, 12345u}) {
    SCOPED_TRACE(seed0);
    RaceContext race;
    Chicken c;
    // A marker value, to show below that the spawn leaves the section alone on an ordinary course.
    c.section = 5;
    std::uint32_t seed = seed0;
    chicken_spawn(c, race, w, {}, seed, StuntLists{});
    EXPECT_NE(seed, seed0);
    // Matching x and z as pairs rejects a mix of one point's x with the other point's z.
    const bool on_region_1 =
        (c.x == 10 * 32 && c.z == 10 * 32) || (c.x == 20 * 32 && c.z == 5 * 32);
    EXPECT_TRUE(on_region_1) << c.x << "," << c.z;
    EXPECT_EQ(c.grounded, 1);
    EXPECT_EQ(c.floor_y, 64);
    // Heights grow downward, so subtracting 8192 puts the chicken above the floor at 64, at -8128.
    EXPECT_EQ(c.y, 64 - 8192);
    EXPECT_EQ(c.has_ceiling, 0);
    EXPECT_EQ(c.vy, 0);
    EXPECT_EQ(c.section, 5);                              // not a stunt course: left as it was
    // The search draws from the seed, not from the table, so one byte is used however many trials
    // were rejected.
    EXPECT_EQ(race.rand_cursor, SETUP_TABLE_CURSOR + 1);  // the heading byte
  }
}

TEST(ChickenSpawn, FindsItsGateSectionOnAStuntCourse) {
  CourseWorld w = actor_world(small_terrain(2, {region(1, 1)}, region_points()));
  w.course.course_kind = COURSE_KIND_STUNT;
  StuntLists stunt;
  // The ribbon is optional and must exist before its two sides are filled. The loop adds one point
  // to both sides per pass, keeping them the same length, with gates between z = -800, 800 and
  // 2400.
  stunt.ribbon.emplace();
  for (std::int32_t i = 0; i < 3; ++i) {
    stunt.ribbon->first.push_back({1600, 0, -800 + 1600 * i});
    stunt.ribbon->second.push_back({0, 0, -800 + 1600 * i});
  }
  RaceContext race;
  Chicken c;
  std::uint32_t seed = 1;
  // The one region has a single point, so the chicken lands at the same place for whatever is
  // drawn. Its z of 320 is 10 in the ribbon's units, which is 810 past the gate's start at -800.
  chicken_spawn(c, race, w, {}, seed, stunt);
  EXPECT_EQ(c.z, 10 * 32);
  EXPECT_EQ(c.section, 64);  // gate 0, 810 of 1600 along it
  // Outside every gate the section is -1.
  stunt.ribbon->first = {{1600, 0, 1000}, {1600, 0, 2000}};
  stunt.ribbon->second = {{0, 0, 1000}, {0, 0, 2000}};
  // The same chicken spawns again with section 64 left from before, so reading -1 proves that the
  // field was written. Its z of 10 now lies before the ribbon's start at 1000.
  chicken_spawn(c, race, w, {}, seed, stunt);
  EXPECT_EQ(c.section, -1);
}

TEST(ChickenSpawn, AvoidsThePointsUntilTheRadiusIsGone) {
  // One region point only, right on the avoid point: rejected 64 times, then taken.
  CourseWorld w = actor_world(small_terrain(2, {region(0, 1)}, {{10, 0, 10}}));
  RaceContext race;
  Chicken c;
  std::uint32_t seed = 3;
  // The avoid point is given in the chicken's units, 32 times the terrain's, so it falls exactly
  // on the spawn point.
  const std::vector<Point3> avoid{{10 * 32, 0, 10 * 32}};
  chicken_spawn(c, race, w, avoid, seed, StuntLists{});
  EXPECT_EQ(c.x, 10 * 32);
  std::uint32_t expect = 3;
  // The 64 rejected trials and the accepted one take two draws each, 130 in all, even though there
  // is one region and one point to pick. Comparing the seeds therefore counts the trials.
  for (int i = 0; i < 65 * 2; ++i) ps_rand_draw(expect, false);  // region and point per trial
  EXPECT_EQ(seed, expect);
}

TEST(ChickenSpawn, GivesUpInsteadOfSearchingForever) {
  RaceContext race;
  Chicken c;
  std::uint32_t seed = 1;
  // The faults below must end the search whatever the seed holds, so the cases can share one race,
  // chicken and seed. With all regions excluded the search stops with its own message.
  const CourseWorld excluded =
      actor_world(small_terrain(2, {region(0, 1, true), region(1, 1, true)}, region_points()));
  EXPECT_EQ(fault_of([&] { chicken_spawn(c, race, excluded, {}, seed, StuntLists{}); }),
            "chicken: every spawn region is excluded");
  // Here the region is allowed and its points exist, but the terrain has no floor, so the limit on
  // trials is what ends the loop.
  const CourseWorld bare =
      actor_world(small_terrain(std::nullopt, {region(1, 2)}, region_points()));
  EXPECT_EQ(fault_of([&] { chicken_spawn(c, race, bare, {}, seed, StuntLists{}); }),
            "chicken: no floor found in 4096 spawn trials");
  // Without regions the search must stop at the same limit, also with an avoid point present.
  const CourseWorld none = actor_world(small_terrain(std::nullopt));
  EXPECT_EQ(fault_of([&] {
              chicken_spawn(c, race, none, std::vector<Point3>{{0, 0, 0}}, seed, StuntLists{});
            }),
            "chicken: no floor found in 4096 spawn trials");
  // A region with no points leaves a count of zero to divide the draw by.
  const CourseWorld empty_region = actor_world(small_terrain(2, {region(0, 0)}, region_points()));
  EXPECT_EQ(fault_of([&] { chicken_spawn(c, race, empty_region, {}, seed, StuntLists{}); }),
            DIVISION_BY_ZERO_TEXT);
  // The list has five points, 0 to 4, so a run starting at 5 stops on its first read.
  const CourseWorld past = actor_world(small_terrain(2, {region(5, 1)}, region_points()));
  EXPECT_EQ(fault_of([&] { chicken_spawn(c, race, past, {}, seed, StuntLists{}); }),
            "index out of bounds: the len is 5 but the index is 5");
}

TEST(ChickenTick, FallsByTheTicksVBlanks) {
  const CourseWorld w = actor_world();
  struct Case {
    std::uint32_t vb;
    std::int32_t dy, dvy;
  };
  // Per VBlank 96 is added to the speed first, and then the speed to the height. From a speed of
  // 10, two VBlanks move 106 + 202 = 308, which is 20 + 288.
  for (const Case c : {Case{1, 10 + 96, 96}, Case{2, 20 + 288, 192}}) {
    SCOPED_TRACE(c.vb);
    RaceContext race;
    race.vblanks = c.vb;
    Chicken ch;
    ch.grounded = 1;
    ch.vy = 10;
    // The floor lies far below, so landing cannot cut the fall short.
    ch.floor_y = 1 << 20;
    std::uint32_t seed = 1;
    chicken_tick({}, ch, race, w, seed, StuntLists{}, nullptr);
    EXPECT_EQ(ch.y, c.dy);
    EXPECT_EQ(ch.vy, 10 + c.dvy);
  }
}

TEST(ChickenTick, LandsAndHopsByTheTableByte) {
  const CourseWorld w = actor_world();
  struct Case {
    const char* name;
    std::uint32_t cursor;  // into the sine table: bytes 00 00 19 00 32 00 ...
    std::int32_t vy;
    bool sound;
  };
  // The byte under the cursor decides. At the first address it is 00 and the chicken hops, taking
  // a second byte along with its sound; four bytes on it is 0x32 and the chicken stays, taking
  // one.
  for (const Case c : {Case{"hop", 0x800A88C0, -1024, true}, Case{"stay", 0x800A88C4, 0, false}}) {
    SCOPED_TRACE(c.name);
    RaceContext race;
    race.vblanks = 1;
    race.players = 1;
    race.rand_cursor = c.cursor;
    Chicken ch;
    ch.grounded = 1;
    ch.floor_y = 64;
    ch.y = 64 - 8192;
    std::uint32_t seed = 1;
    chicken_tick({}, ch, race, w, seed, StuntLists{}, nullptr);
    // The chicken starts at its resting height and ends there even when it hops, because the new
    // upward speed moves it from the next tick on.
    EXPECT_EQ(ch.y, 64 - 8192);
    EXPECT_EQ(ch.vy, c.vy);
    EXPECT_EQ(race.rand_cursor, c.cursor + (c.sound ? 2 : 1));
    EXPECT_EQ(!race.sound_queue.empty(), c.sound);
  }
}

// One chicken at rest and one kart, with a single region to respawn on. The karts list points at
// the fixture's own kart, so a copied fixture would still drive the kart of the original.
struct CatchFixture {
  CourseWorld w = actor_world(small_terrain(2, {region(1, 2)}, region_points()));
  RaceContext race;
  Chicken ch;
  KartState kart = free_kart();
  std::vector<KartState*> karts{&kart};
  std::vector<std::uint8_t> rumbles;
  std::uint32_t seed = 1;

  CatchFixture() {
    race.vblanks = 1;
    race.players = 1;
    race.countdown = 0;
    race.course = 1;
    race.fx_state.emplace();
    ch.x = 10000;
    ch.z = 10000;
    // This is the resting height over the floor, 64 - 8192, so the tick does not drop the chicken
    // away from the kart before the distance counts.
    ch.y = -8128;
    ch.floor_y = 64;
    ch.grounded = 1;
    kart_set_u8(kart, 1202, 7);
  }
  // Puts the kart's reference point (dx, dy, dz) x 1024 from the chicken.
  void offset(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    // Offsets are taken from where the chicken is now. After a catch has moved it, call this again
    // to bring the kart back within reach.
    place(kart, {ch.x + dx * 1024, ch.y + dy * 1024, ch.z + dz * 1024});
  }
  void tick() {
    chicken_tick(karts, ch, race, w, seed, StuntLists{},
                 [&](KartState&, std::uint8_t s, std::uint8_t) { rumbles.push_back(s); });
  }
};

TEST(ChickenTick, CatchesWithinADistanceSumOf255) {
  {
    CatchFixture f;
    // A target above one keeps a single catch from ending the race.
    f.race.chicken.catch_target = 3;
    f.offset(16, 0, 0);  // 256: too far
    f.tick();
    EXPECT_EQ(f.ch.x, 10000);
    EXPECT_EQ(kart_u8(f.kart, 1196), 0);
  }
  CatchFixture f;
  f.race.chicken.catch_target = 3;
  // Height counts in the sum like the other two axes.
  f.offset(15, 5, 2);  // 225 + 25 + 4 = 254
  f.tick();
  EXPECT_EQ(kart_u8(f.kart, 1196), 1);
  EXPECT_EQ(kart_u8(f.kart, 1276), 13);
  EXPECT_EQ(kart_u16(f.kart, 1092), 1);
  // The cue is picked from three bits, so the test accepts whichever was set.
  EXPECT_NE(kart_u8(f.kart, 1245) & (8 | 4 | 2), 0);
  EXPECT_EQ(f.rumbles, std::vector<std::uint8_t>{200});
  EXPECT_NE(f.ch.x, 10000);                    // moved onto region 1
  EXPECT_EQ(f.race.fx_state->ring_index, 12);  // two bursts of six particles
  EXPECT_TRUE(f.race.announcements.empty());
}

TEST(ChickenTick, ReachingTheTargetFinishesBothPlayers) {
  CatchFixture f;
  KartState other = free_kart();
  kart_set_u8(other, 1202, 9);
  kart_set_u8(other, 1239, 1);
  f.karts.push_back(&other);
  f.race.players = 2;
  f.race.chicken.catch_target = 1;
  f.offset(1, 1, 1);
  // The second player stands far off, so the finish it gets comes from the other kart's win and
  // not from a catch of its own.
  other.pos = {1 << 24, 0, 1 << 24};
  f.tick();
  EXPECT_EQ(kart_u8(f.kart, 1223), 1);
  EXPECT_EQ(kart_u8(f.kart, 1273), 128);
  EXPECT_EQ(kart_u8(other, 1223), 1);
  EXPECT_EQ(kart_u8(other, 1174) & 1, 1);
  // The order matters in this comparison: the loser's cue is queued first with 2, then the
  // winner's with 3. The high byte is the value at 1202, here 9 and 7.
  EXPECT_EQ(f.race.announcements, (std::vector<Announcement>{{9 << 8, 2}, {7 << 8, 3}}));
  // A finished kart counts no more catches.
  f.offset(1, 1, 1);
  f.tick();
  EXPECT_EQ(kart_u8(f.kart, 1196), 1);
}

TEST(ChickenTick, TheTenthCatchWinsWithTheRacesStartTarget) {
  CatchFixture f;  // the race context's chicken block starts at 10 catches
  // One short of the default target, so the next catch takes the count from 9 to 10.
  kart_set_u8(f.kart, 1196, 9);
  f.offset(1, 1, 1);
  f.tick();
  EXPECT_EQ(kart_u8(f.kart, 1196), 10);
  EXPECT_EQ(kart_u8(f.kart, 1223), 1);
  EXPECT_EQ(kart_u8(f.kart, 1273), 128);
}

TEST(ChickenTick, ATargetOfZeroCountsNothingButStillMoves) {
  CatchFixture f;
  f.race.chicken.catch_target = 0;
  f.offset(0, 0, 0);
  f.tick();
  EXPECT_EQ(kart_u8(f.kart, 1196), 0);
  // The chicken respawns although the catch was not counted, so moving does not depend on the
  // target.
  EXPECT_NE(f.ch.x, 10000);
  // The title course never rumbles.
  CatchFixture t;
  // The target keeps its default here, so the missing rumble is due to the course and not to a
  // target of zero.
  t.race.course = 30;
  t.offset(0, 0, 0);
  t.tick();
  EXPECT_TRUE(t.rumbles.empty());
}

TEST(RaceCuePush, StopsAt256AndWhenMuted) {
  RaceContext race;
  // The 44 pushes beyond the cap are dropped without a fault.
  for (int i = 0; i < 300; ++i) race_cue_push(race, 1, 2);
  EXPECT_EQ(race.announcements.size(), 256u);
  RaceContext muted;
  muted.no_announce = 1;
  race_cue_push(muted, 1, 2);
  EXPECT_TRUE(muted.announcements.empty());
}

}  // namespace
}  // namespace gw::sim
