// libs/sim/tests/stunt_test.cpp: the gate ribbon's measures, finish lines crossed in order and
// scored, warp pads and zones.
#include "sim/stunt.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/actors_fixture.hpp"

namespace gw::sim {
namespace {

using actors_test::actor_world;
using actors_test::set_i32;

// Gate i covers x 0..1600 and z 1600 i .. 1600 (i + 1) (world units / 32); rails of n points.
StuntLists ribbon(std::size_t n) {
  StuntLists l;
  l.ribbon.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    const auto z = static_cast<std::int32_t>(1600 * i);
    l.ribbon->first.push_back({1600, 0, z});
    l.ribbon->second.push_back({0, 0, z});
  }
  return l;
}

TEST(StuntGates, CountAndPointInGate) {
  const StuntLists l = ribbon(4);
  EXPECT_EQ(stunt_gates_passed(l), 3);
  EXPECT_TRUE(stunt_point_in_gate(l.ribbon->first, l.ribbon->second, 1, 50, 150));
  EXPECT_FALSE(stunt_point_in_gate(l.ribbon->first, l.ribbon->second, 1, 50, 201));
  EXPECT_FALSE(stunt_point_in_gate(l.ribbon->first, l.ribbon->second, 1, -1, 150));
  try {
    stunt_point_in_gate(l.ribbon->first, l.ribbon->second, 3, 0, 0);
    ADD_FAILURE() << "no fault";
  } catch (const base::TickFault& e) {
    EXPECT_EQ(e.text, "index out of bounds: the len is 4 but the index is 4");
  }
  // Rails of different lengths have no gates; rails turned the other way are malformed.
  StuntLists uneven = ribbon(4);
  uneven.ribbon->second.pop_back();
  EXPECT_EQ(stunt_gates_passed(uneven), 0);
  EXPECT_EQ(stunt_hud_state(uneven, actor_world().tables, 800, 2000), -1);
  StuntLists turned = ribbon(4);
  std::swap(turned.ribbon->first, turned.ribbon->second);
  EXPECT_EQ(stunt_gates_passed(turned), 0);
  EXPECT_EQ(stunt_gates_passed(StuntLists{}), 0);
}

TEST(StuntGates, RailsAreDividedTowardZero) {
  // Rails at x -17 and -1617 (world units / 32) become -1 and -101 in units of 512 (a shift
  // would give -2 and -102): x -1 lies on the left rail, inside the gate.
  StuntLists l;
  l.ribbon.emplace();
  for (const std::int32_t z : {0, 1600}) {
    l.ribbon->first.push_back({-17, 0, z});
    l.ribbon->second.push_back({-1617, 0, z});
  }
  EXPECT_TRUE(stunt_point_in_gate(l.ribbon->first, l.ribbon->second, 0, -1, 50));
  EXPECT_FALSE(stunt_point_in_gate(l.ribbon->first, l.ribbon->second, 0, 0, 50));
}

TEST(StuntGates, ProgressAlongTheRibbon) {
  const CourseWorld w = actor_world();
  const StuntLists l = ribbon(4);
  // A quarter into gate 1: 128 + 32.
  EXPECT_EQ(stunt_hud_state(l, w.tables, 800, 1600 + 400), 160);
  const auto mid = stunt_gate_advance(l, w.tables, 800, 1600 + 400, 1);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->fraction, 32);
  EXPECT_EQ(mid->left, (Point3{1600 * 32, 0, (1600 + 400) * 32}));
  EXPECT_EQ(mid->right, (Point3{0, 0, (1600 + 400) * 32}));
  // Exactly on gate line 1: fraction 0 of gate 1.
  const auto on = stunt_gate_advance(l, w.tables, 800, 1600, 1);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->fraction, 0);
  EXPECT_EQ(on->left, (Point3{1600 * 32, 0, 1600 * 32}));
  EXPECT_EQ(stunt_hud_state(l, w.tables, 800, 99999), -1);
  // Markers: the midpoint of each pair.
  StuntLists m = l;
  m.markers = std::vector<Point3>{{0, 0, 1600}, {1600, 0, 2400}, {0, 0, 0}, {0, 0, 99999}};
  m.marker_count = 4;
  EXPECT_EQ(stunt_hud_markers(m, w.tables), (std::vector<std::int32_t>{160, -1}));
  m.marker_count = 3;
  EXPECT_TRUE(stunt_hud_markers(m, w.tables).empty());
  // The ribbon position at a phase: point 1 of 4 at phase 32768 / 4.
  const auto at = stunt_path_position(l, 8192);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, (Point3{1600 * 32, 0, 1600 * 32}));
  EXPECT_FALSE(stunt_path_position(l, 32767));
}

// Two lines across the course at z 1600 and 3200 (world units / 32).
StuntLists two_lines() {
  StuntLists l = ribbon(4);
  l.lines = std::vector<Point3>{{0, 0, 1600}, {1600, 0, 1600}, {0, 0, 3200}, {1600, 0, 3200}};
  return l;
}

// Moves the kart from z0 to z1 (world units / 512) at x 50 / 512.
void drive(KartState& k, std::int32_t z0, std::int32_t z1) {
  set_i32(k, 744, 50 * 512);
  set_i32(k, 752, z0 * 512);
  k.pos = {50 * 512, 0, z1 * 512};
}

TEST(StuntFinishLines, CountInOrderAndScore) {
  const CourseWorld w = actor_world();
  const StuntLists l = two_lines();
  RaceContext race;
  race.record_lap = 1000;  // the course's record, as the set-up brings it
  race.record_lap_kart = 7;
  FinishBoard board;
  KartState k;
  set_i32(k, 856, 100);
  kart_set_u8(k, 1202, 5);

  drive(k, 90, 110);
  stunt_gate_progress(k, race, board, l, w.exe, 1);
  EXPECT_EQ(kart_u8(k, 1222), 1);
  stunt_gate_progress(k, race, board, l, w.exe, 1);  // crossing line 0 again counts nothing
  EXPECT_EQ(kart_u8(k, 1222), 1);
  drive(k, 110, 90);  // backwards over line 1's predecessor: nothing
  stunt_gate_progress(k, race, board, l, w.exe, 1);
  EXPECT_EQ(kart_u8(k, 1222), 1);
  EXPECT_EQ(kart_u8(k, 1223), 0);

  drive(k, 190, 210);
  stunt_gate_progress(k, race, board, l, w.exe, 1);
  EXPECT_EQ(kart_u8(k, 1222), 2);
  EXPECT_EQ(kart_i32(k, 856), 99);  // 100 rounds to 99
  EXPECT_EQ(kart_u8(k, 1214), 1);
  EXPECT_EQ(kart_u8(k, 1223), 2);
  EXPECT_EQ(kart_u8(k, 1226), 1);
  EXPECT_EQ(race.announcements, (std::vector<Announcement>{{5 << 8, 3}}));
  EXPECT_EQ(board.first_finish_time, 99);
  EXPECT_EQ(race.record_lap, 99);
  EXPECT_EQ(race.record_lap_kart, 0);
  EXPECT_EQ(race.next_place, 2);
  EXPECT_EQ(kart_i32(k, 904), (4 + 1 - 1) * 128 + 128);
  EXPECT_EQ(kart_u8(k, 1273), 128);
  EXPECT_EQ(kart_u8(k, 1174) & 1, 1);

  // A computer kart finishing second: 101 rounds to 102, a cue bit instead of a cue.
  KartState c;
  set_i32(c, 856, 101);
  kart_set_u8(c, 1239, 1);
  kart_set_u8(c, 1222, 1);
  drive(c, 190, 210);
  const std::uint32_t cursor = race.rand_cursor;
  stunt_gate_progress(c, race, board, l, w.exe, 1);
  EXPECT_EQ(race.rand_cursor, cursor + 1);
  EXPECT_EQ(kart_i32(c, 856), 102);
  EXPECT_EQ(kart_u8(c, 1214), 2);
  EXPECT_NE(kart_u8(c, 1245) & (32 | 16), 0);
  EXPECT_EQ(race.announcements.size(), 1u);
  EXPECT_EQ(race.record_lap, 99);
  EXPECT_EQ(board.first_finish_time, 99);

}

TEST(StuntFinishLines, TheRaceFlagWordAndTheChallengeFlagDecideWhatCounts) {
  // The race context's own fields: flag word bit 2 reverses the lines (line 1 first), any other
  // flag bit stops them, and during a challenge no line counts.
  const CourseWorld w = actor_world();
  const StuntLists l = two_lines();
  struct Case {
    const char* name;
    std::uint16_t course_flags, time_limit_on;
    std::int32_t z0, z1;
    std::uint8_t crossed;
  };
  const Case cases[] = {
      {"forward", 0, 0, 90, 110, 1},
      {"reversed: line 1 first", 4, 0, 210, 190, 1},
      {"reversed: line 0 is not first", 4, 0, 90, 110, 0},
      {"another flag", 1, 0, 90, 110, 0},
      {"during a challenge", 0, 1, 90, 110, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaceContext race;
    race.course_flags = c.course_flags;
    race.time_limit_on = c.time_limit_on;
    FinishBoard board;
    KartState k;
    drive(k, c.z0, c.z1);
    stunt_gate_progress(k, race, board, l, w.exe, 1);
    EXPECT_EQ(kart_u8(k, 1222), c.crossed);
  }
}

TEST(StuntFinishLines, PlacesContinueTheRacesNextPlace) {
  const CourseWorld w = actor_world();
  StuntLists l = two_lines();
  l.lines->resize(2);  // one pair only: not a line list (at least 4 points)
  RaceContext race;
  FinishBoard board;
  KartState k;
  drive(k, 90, 110);
  stunt_gate_progress(k, race, board, l, w.exe, 1);
  EXPECT_EQ(kart_u8(k, 1222), 0);
  l = two_lines();
  race.next_place = 3;
  kart_set_u8(k, 1222, 1);
  drive(k, 190, 210);
  stunt_gate_progress(k, race, board, l, w.exe, 1);
  EXPECT_EQ(kart_u8(k, 1214), 3);
  EXPECT_EQ(kart_u8(k, 1226), 3);
  EXPECT_EQ(race.next_place, 4);
}

TEST(StuntWarps, CarryTheKartAndHideItOnTheWay) {
  const CourseWorld w = actor_world();
  StuntLists l;
  l.warps =
      std::vector<Point3>{{10, 0, 10}, {10, -300, 10}, {20, -300, 20}, {25, -300, 25}, {30, 0, 30}};
  RaceContext race;
  race.vblanks = 1;
  KartState k = actors_test::free_kart();
  k.pos = {10 * 32, 0, 10 * 32};
  stunt_kart_tick(k, race, l, w.tables, w.terrain);
  EXPECT_EQ(kart_u8(k, 1255), 0);
  EXPECT_EQ(kart_u8(k, 1245) & 8, 8);
  EXPECT_EQ(kart_i16(k, 1090), 4096);
  for (int b = 1; b < 200; ++b) {
    SCOPED_TRACE(b);
    stunt_kart_tick(k, race, l, w.tables, w.terrain);
    if (b >= 60 && b < 120) {
      EXPECT_EQ(kart_i16(k, 1090), 0);
    }
    if (b == 180) {
      EXPECT_EQ(kart_u8(k, 1255), 255);
      EXPECT_EQ(kart_i16(k, 1090), 4096);
      break;
    }
  }
  EXPECT_EQ(k.pos[0] >> 5, 29);  // carried close to the last point
}

TEST(StuntWarps, TheSearchDividesTowardZero) {
  // W0 / 32 = 1 and the kart's x / 1024 = -10 (truncated; a shift would give -11): the squared
  // distance 121 lies within 144.
  const CourseWorld w = actor_world();
  StuntLists l;
  l.warps = std::vector<Point3>{{32, 0, 0}, {32, 0, 0}, {32, 0, 0}, {32, 0, 0}, {32, 0, 0}};
  RaceContext race;
  race.vblanks = 1;
  KartState k = actors_test::free_kart();
  k.pos = {-10241, 0, 0};
  stunt_kart_tick(k, race, l, w.tables, w.terrain);
  EXPECT_EQ(kart_u8(k, 1255), 0);
  k = actors_test::free_kart();
  k.pos = {-11265, 0, 0};  // -11: 144 is not within
  stunt_kart_tick(k, race, l, w.tables, w.terrain);
  EXPECT_EQ(kart_u8(k, 1255), 255);
}

TEST(StuntWarps, TheKartLandsOnTheFloorUnderTheLastPoint) {
  // A floor at 3200 and water at 2880 over the cell; the last point lies at the water's height,
  // so the probe's nearest surface is the water, but the kart heads for the floor.
  testkit::TerBuilder t = testkit::flat_floor(64, 100);
  testkit::add_sheet(t, 64, 90, 0, 3);
  const CourseWorld w = actor_world(assets::ter_parse(t.build()).value());
  StuntLists l;
  l.warps = std::vector<Point3>{{10, 0, 10}, {10, 0, 10}, {10, 0, 10}, {10, 0, 10}, {20, 90, 20}};
  RaceContext race;
  race.vblanks = 1;
  KartState k = actors_test::free_kart();
  k.pos = {20 * 32, 0, 20 * 32};
  kart_set_u8(k, 1255, 0);
  kart_set_u8(k, 1206, 120);
  stunt_kart_tick(k, race, l, w.tables, w.terrain);
  EXPECT_EQ(k.pos[1], 3200 / 16);
  EXPECT_EQ(kart_u8(k, 1206), 121);
}

TEST(StuntZones, NearestLineOrContainingTriangle) {
  StuntLists l;
  // A line along z at x 100, from z 0 to 200, for heights up to 50 (hit reference y / 32).
  l.zone_lines = std::vector<Point3>{{100, 50, 0}, {100, 50, 200}, {0, -50, 0}};
  l.zone_triangles = std::vector<Point3>{{0, 10, 0}, {0, 10, 3200}, {3200, 10, 0}};
  KartState k;
  k.pos = {90 * 32, 0, 50 * 32};
  set_i32(k, 824, 0);
  stunt_zone_tick(k, l);
  EXPECT_EQ(kart_u8(k, 1272), 0);
  EXPECT_EQ(kart_u8(k, 1218), 2);
  EXPECT_EQ(kart_i32(k, 924), 100 * 32);
  // Beyond the line's ends the triangle is taken.
  k.pos = {10 * 1024, 0, 300 * 32};
  stunt_zone_tick(k, l);
  EXPECT_EQ(kart_u8(k, 1272), 0);
  EXPECT_EQ(kart_u8(k, 1218), 1);
  EXPECT_EQ(kart_i32(k, 924), 10 * 32);
  k.pos = {4000 * 1024, 0, 300 * 32};
  stunt_zone_tick(k, l);
  EXPECT_EQ(kart_u8(k, 1272), 255);
}

}  // namespace
}  // namespace gw::sim
