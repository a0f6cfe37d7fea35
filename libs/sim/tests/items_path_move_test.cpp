// libs/sim/tests/items_path_special_test.cpp: the path special's start, its walk along the course
// path, the ending and the charge step.
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/items/path_move.hpp"
#include "sim/race.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/paths.hpp"

namespace gw::sim::items {
namespace items_path_move_test {
namespace {

using actors_test::actor_world;
using actors_test::free_kart;
using actors_test::set_i32;

// Two straight path segments along +x, 0 leading into 1: 20 points each, 100 terrain units
// (3200 world units) apart.
assets::Terrain path_terrain() {
  testkit::TerBuilder b;
  testkit::PathSegmentSpec first = testkit::straight_segment(0, 0, 0, 20, 100, 1024);
  // The first segment's last point is 19 * 100 = 1900, so the second begins exactly where it ends.
  // The links are set in both directions because the special can also walk backward.
  testkit::PathSegmentSpec second = testkit::straight_segment(1900, 0, 0, 20, 100, 1024);
  first.successors = {1};
  second.predecessors = {0};
  testkit::put_path_graph(b, {first, second});
  return assets::ter_parse(b.build()).value();
}

std::string fault_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    // A call that does not fault yields "no fault", so a comparison with the expected text fails
    // with a readable message. Other exception types pass through.
    return e.text;
  }
  return "no fault";
}

struct Fixture {
  CourseWorld world = actor_world(path_terrain());
  RaceContext race;
  KartState kart = free_kart();
  ItemEvents events;
  int draws = 0;
  // The lambda captures this, so a fixture has to be used where it was built: a copy's rand would
  // still write to the original's counter. Returning 0 keeps the runs repeatable.
  AiRandom rand = [this] {
    ++draws;
    return std::uint32_t{0};
  };

  Fixture() {
    // One vblank means one step per tick. Tests of longer ticks overwrite it before they walk.
    race.vblanks = 1;
    race.players = 1;
    kart_set_u16(kart, AI_SEGMENT, 0);
    kart_set_u16(kart, AI_POINT, 0);
    kart_set_u16(kart, PS_SCALE, 4096);
    kart_set_u8(kart, AI_KART_NUMBER, 3);
  }
  std::array<std::int32_t, 3> read3(std::uint32_t off) const {
    return {kart_i32(kart, off), kart_i32(kart, off + 4), kart_i32(kart, off + 8)};
  }
  void set3(std::uint32_t off, const std::array<std::int32_t, 3>& v) {
    // The three coordinates are consecutive 32-bit values, hence the step of 4 bytes that read3
    // also uses.
    for (std::uint32_t i = 0; i < 3; ++i) set_i32(kart, off + 4 * i, v[i]);
  }
  // The kart update copies the position before it moves the kart.
  void walk() {
    set3(PS_PREVIOUS, kart.pos);
    specials_walk(kart, race, world, rand);
  }
};

TEST(PathSpecial, StartAimsTwoPointsAheadAndLogsTheEvent) {
  Fixture f;
  f.kart.pos = {100, -50, 200};
  const std::uint32_t cursor = f.race.rand_cursor;
  specials_path_start(f.kart, f.race, f.world, 3, f.rand, f.events);
  EXPECT_EQ(kart_u8(f.kart, PS_STATE), PATH_SPECIAL_FORWARD);
  EXPECT_EQ(kart_u32(f.kart, PS_EFFECT_BITS) & 2u, 2u);
  EXPECT_EQ(f.read3(PS_CHASE), (std::array<std::int32_t, 3>{100, -50, 200}));
  EXPECT_EQ(kart_i16(f.kart, PS_SEGMENT), 0);
  EXPECT_EQ(kart_i16(f.kart, PS_POINT), 2);
  // The kart is at point 0, so the aim is point 2: 2 * 100 terrain units * 32 = 6400. The chase
  // point starts at the kart itself, not on the path.
  EXPECT_EQ(f.read3(PS_TARGET), (std::array<std::int32_t, 3>{6400, 0, 0}));
  EXPECT_GT(f.race.rand_cursor, cursor);  // the attitude re-roll
  ASSERT_EQ(f.events.size(), 1u);
  // The second byte is the kart number handed to the start call; the initializer leaves the other
  // 14 bytes zero.
  EXPECT_EQ(f.events[0], (std::array<std::uint8_t, 16>{5, 3}));
}

TEST(PathSpecial, StartRerollsTheAttitudeAgainstTheRacers) {
  // In the arena with four racers of whom one is human, kart 3 still takes an attitude bit:
  // the roll counts racers, not human players. Start on a table byte whose top bits are 0 or 1.
  Fixture f;
  f.race.race_kind = 7;
  f.race.racers = 4;
  std::uint8_t e = 0xFF;
  for (int tries = 0; tries < 256; ++tries, ++f.race.rand_cursor) {
    // The draw is tried on a copy so that the real cursor stays on the byte just examined. When
    // the loop breaks, the start call draws that same byte.
    RaceContext probe = f.race;
    e = race_table_next_byte(probe, f.world.exe);
    if ((e >> 6) <= 1) break;
  }
  ASSERT_LE(e >> 6, 1);
  specials_path_start(f.kart, f.race, f.world, 3, f.rand, f.events);
  // The top two bits choose the mood bit: a byte of 0x20 gives 0 and sets 2, while 0x50 gives 1
  // and sets 4.
  EXPECT_EQ(f.kart.mood & 6u, (e >> 6) == 0 ? 2u : 4u);
  EXPECT_EQ(f.kart.mood_timer, 0);
}

TEST(PathSpecial, StartWalksBackwardWithTheReverseFlag) {
  Fixture f;
  f.race.course_flags = 0x0002;
  kart_set_u16(f.kart, AI_SEGMENT, 1);
  kart_set_u16(f.kart, AI_POINT, 6);
  specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
  EXPECT_EQ(kart_u8(f.kart, PS_STATE), PATH_SPECIAL_BACKWARD);
  EXPECT_EQ(kart_i16(f.kart, PS_SEGMENT), 1);
  // Backward the aim is two points lower, 6 - 2 = 4. Point 4 of segment 1 lies 400 past its start
  // at 1900, which gives the target below.
  EXPECT_EQ(kart_i16(f.kart, PS_POINT), 4);
  EXPECT_EQ(f.read3(PS_TARGET), (std::array<std::int32_t, 3>{(1900 + 400) * 32, 0, 0}));
}

TEST(PathSpecial, WithoutASpecialSegmentTheKartStays) {
  Fixture f;
  kart_set_u8(f.kart, PS_STATE, PATH_SPECIAL_FORWARD);
  // Read as a signed 16-bit value this is -1, which stands for no segment.
  kart_set_u16(f.kart, PS_SEGMENT, 0xFFFF);
  f.set3(PS_VELOCITY, {7, 8, 9});
  f.kart.heading = 1234;
  const KartState before = f.kart;
  // Called directly because walk() would first write PS_PREVIOUS, and the whole kart is compared
  // with its earlier copy.
  specials_walk(f.kart, f.race, f.world, f.rand);
  EXPECT_EQ(f.kart, before);
}

TEST(PathSpecial, SteadyPaceTowardAFarTarget) {
  Fixture f;
  specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
  f.walk();
  // d = 6400 on x: e = 400, the table root of 160000 is 399, so len = 400 and the chase point
  // moves (1638400 / 400) x 160 >> 7 = 5120.
  EXPECT_EQ(f.read3(PS_CHASE), (std::array<std::int32_t, 3>{5120, 0, 0}));
  // The kart trails the chase point and covers a sixteenth of its 5120 in this step. With one
  // vblank the velocity equals the distance moved.
  EXPECT_EQ(f.kart.pos, (Point3{320, 0, 0}));
  EXPECT_EQ(f.read3(PS_VELOCITY), (std::array<std::int32_t, 3>{320, 0, 0}));
  // Moving along +x faces 1024; from 0 the heading turns a quarter of the way.
  EXPECT_EQ(f.kart.heading, 256);
}

TEST(PathSpecial, ThirtyTicksASecondTakeTwoStepsAndHalveTheVelocity) {
  Fixture one;
  Fixture two;
  two.race.vblanks = 2;
  specials_path_start(one.kart, one.race, one.world, 0, one.rand, one.events);
  specials_path_start(two.kart, two.race, two.world, 0, two.rand, two.events);
  one.walk();
  // Calling walk() again would refresh the previous position between the steps, whereas the
  // two-vblank kart copies it once for both.
  specials_walk(one.kart, one.race, one.world, one.rand);  // second step, same start point
  two.walk();
  EXPECT_EQ(two.kart.pos, one.kart.pos);
  EXPECT_EQ(two.read3(PS_CHASE), one.read3(PS_CHASE));
  // Velocity is per vblank, so the same distance covered in a tick of two vblanks counts half.
  EXPECT_EQ(two.read3(PS_VELOCITY)[0], one.kart.pos[0] / 2);
}

TEST(PathSpecial, HeadingTurnsThroughZero) {
  Fixture f;
  specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
  f.kart.heading = 4000;
  f.walk();
  // Direction 1024: the difference 1024 - 4000 folds to 1120, a quarter of it is 280.
  EXPECT_EQ(f.kart.heading, 184);
}

TEST(PathSpecial, NearTheTargetTheWalkMovesToTheNextPoint) {
  Fixture f;
  specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
  // The chase point is put 3200 world units, or 100 terrain units, short of the target. That is
  // near enough to advance from point 2 to 3, whose position is 3 * 3200 = 9600.
  f.set3(PS_CHASE, {6400 - 32 * 100, 0, 0});  // root 100: near
  f.walk();
  EXPECT_EQ(kart_i16(f.kart, PS_POINT), 3);
  EXPECT_EQ(f.read3(PS_TARGET), (std::array<std::int32_t, 3>{9600, 0, 0}));
}

TEST(PathSpecial, EndingStopsWithinTwentyOfTheTarget) {
  struct Case {
    std::int32_t gap;  // target - chase on x, world units
    std::uint8_t state_after;
    std::int32_t chase_after;
  };
  const Case cases[] = {
      {32 * 10, PATH_SPECIAL_NONE, 6400 - 320},              // root 10: over
      {32 * 30, PATH_SPECIAL_ENDING, 6400 - 960 + 240},      // root 30: a quarter closer
      {32 * 400, PATH_SPECIAL_ENDING, 6400 - 12800 + 3200},  // far: a quarter closer too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    Fixture f;
    specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
    // The state is overwritten after the start call, which would otherwise set it back to forward.
    // The target stays at 6400, and the point must stay 2 because an ending special no longer
    // advances.
    kart_set_u8(f.kart, PS_STATE, PATH_SPECIAL_ENDING);
    f.set3(PS_CHASE, {6400 - c.gap, 0, 0});
    f.set3(PS_VELOCITY, {11, 12, 13});
    f.walk();
    EXPECT_EQ(kart_u8(f.kart, PS_STATE), c.state_after);
    EXPECT_EQ(f.read3(PS_CHASE)[0], c.chase_after);
    EXPECT_EQ(kart_i16(f.kart, PS_POINT), 2);
    if (c.state_after == PATH_SPECIAL_NONE) {
      // On the step that ends the special, neither the kart nor its velocity is touched.
      EXPECT_EQ(f.kart.pos, (Point3{0, 0, 0}));
      EXPECT_EQ(f.read3(PS_VELOCITY), (std::array<std::int32_t, 3>{11, 12, 13}));
    }
  }
}

TEST(PathSpecial, Faults) {
  {
    Fixture f;
    specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
    kart_set_u8(f.kart, PS_STATE, PATH_SPECIAL_NONE);
    // Placing the chase point on the target leaves no distance to cover, and in this state the
    // walk then faults.
    f.set3(PS_CHASE, {6400, 0, 0});
    EXPECT_EQ(fault_text([&] { f.walk(); }), "special state 1 / 2 walked");
  }
  {
    Fixture f;
    f.race.vblanks = 0;
    // The start call runs outside fault_text, so it must get by with zero vblanks; the division by
    // zero belongs to the walk.
    specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
    EXPECT_EQ(fault_text([&] { f.walk(); }),
              "division by zero (the game would trap: break 0x1c00)");
  }
}

TEST(PathSpecial, ChargeStepShrinksDrainsAndEnds) {
  struct Case {
    std::int16_t charge;
    std::uint8_t state;
    std::int16_t scale;
    std::int16_t charge_after;
    std::uint8_t state_after;
  };
  // Each tick of two vblanks drains 2 charge. The scale falls from 4096 at charge 420 to 1536 at
  // 400, which is 128 per unit, reaches 0 in between and is back at 3840 by charge 2. Draining to
  // 0 switches to the ending state, and a charge of 0 stays there.
  const Case cases[] = {
      {420, PATH_SPECIAL_FORWARD, 4096, 418, PATH_SPECIAL_FORWARD},
      {400, PATH_SPECIAL_BACKWARD, 1536, 398, PATH_SPECIAL_BACKWARD},
      {200, PATH_SPECIAL_FORWARD, 0, 198, PATH_SPECIAL_FORWARD},
      {2, PATH_SPECIAL_FORWARD, 3840, 0, PATH_SPECIAL_ENDING},
      {0, PATH_SPECIAL_ENDING, 4096, 0, PATH_SPECIAL_ENDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charge);
    Fixture f;
    f.race.vblanks = 2;
    specials_path_start(f.kart, f.race, f.world, 0, f.rand, f.events);
    kart_set_u8(f.kart, PS_STATE, c.state);
    kart_set_u16(f.kart, PS_CHARGE, static_cast<std::uint16_t>(c.charge));
    // Both fields start nonzero so that the checks below can see the tick clear them.
    kart_set_u16(f.kart, 1154, 85);
    kart_set_u16(f.kart, 1156, 40);
    // The tick is called without walk(), so the previous position is copied by hand here.
    f.set3(PS_PREVIOUS, f.kart.pos);
    specials_path_tick(f.kart, f.race, f.world, f.rand);
    EXPECT_EQ(kart_i16(f.kart, PS_SCALE), c.scale);
    EXPECT_EQ(kart_i16(f.kart, PS_CHARGE), c.charge_after);
    EXPECT_EQ(kart_u8(f.kart, PS_STATE), c.state_after);
    EXPECT_EQ(kart_u16(f.kart, 1154), 0);
    EXPECT_EQ(kart_u16(f.kart, 1156), 0);
    EXPECT_EQ(kart_u8(f.kart, 1207), 200);  // the shake
  }
}

}  // namespace
}  // namespace items_path_move_test
}  // namespace gw::sim::items
