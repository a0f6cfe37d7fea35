// libs/sim/tests/ai_test.cpp: path walks on branched graphs, the path and arena drivers' pad
// words, the steering's item rules and the table-driven random choice.
#include "sim/ai.hpp"
#include "sim/tests/actor_world.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "testkit/exe.hpp"
#include "testkit/paths.hpp"
#include "testkit/ter.hpp"

namespace gw::sim {
namespace ai_test {
namespace {

using testkit::PathSegmentSpec;

assets::Terrain terrain_of(const std::vector<PathSegmentSpec>& segments) {
  testkit::TerBuilder b;
  testkit::put_path_graph(b, segments);
  return assets::ter_parse(b.build()).value();
}

/// A random source that hands out scripted values and counts the draws.
struct Script {
  std::deque<std::uint32_t> values;
  int draws = 0;
  AiRandom source() {
    return [this] {
      ++draws;
      if (values.empty()) ADD_FAILURE() << "more draws than scripted";
      if (values.empty()) return std::uint32_t{0};
      const std::uint32_t v = values.front();
      values.pop_front();
      return v;
    };
  }
};

// Segment 0 forks into 1 and 2 at its last point (angle 100); 1 bends right (300), 2 left
// (3900, a fold of -296 from 100).
std::vector<PathSegmentSpec> fork_graph() {
  return {
      {{{0, 0, 0, 0}, {0, 0, 10, 0}, {0, 0, 20, 100}}, {1, 2}, {}},
      {{{0, 0, 20, 100}, {5, 0, 30, 300}, {10, 0, 40, 300}}, {}, {0}},
      {{{0, 0, 20, 100}, {-5, 0, 30, 3900}, {-10, 0, 40, 3900}}, {}, {0}},
  };
}

TEST(AiPathAdvance, FollowsPointsAndSumsFoldedTurns) {
  const assets::Terrain ter = terrain_of(fork_graph());
  struct Case {
    std::int16_t seg, pt;
    std::int32_t n;
    bool first;
    std::deque<std::uint32_t> draws;
    AiPathStep want;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, false, {}, {0, 1, 0}},
      {0, 0, 2, false, {}, {0, 2, 100}},
      {0, 0, 3, true, {}, {1, 1, 300}},         // first branch, no draw
      {0, 0, 3, false, {0x4000}, {1, 1, 300}},  // draw above 0x3FFF keeps 1
      {0, 0, 3, false, {0x3FFF}, {2, 1, static_cast<std::uint16_t>(100 - 296)}},
      {1, 1, 5, false, {}, {1, 2, 0}},  // past the end without successors: stays, no turn
      {0, 1, 0, false, {}, {0, 1, 0}},
      {-1, 4, 3, false, {}, {-1, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.seg << "/" << c.pt << " n " << c.n);
    Script s{c.draws};
    EXPECT_EQ(ai_path_advance(ter, c.seg, c.pt, c.n, c.first, s.source()), c.want);
    EXPECT_TRUE(s.values.empty());
  }
}

TEST(AiPathAdvance, LaterSuccessorsWinMoreOften) {
  // Three successors cost two draws: the third wins on a low second draw, the second on a low
  // first draw and a high second one, the first otherwise.
  const auto leg = [](std::int32_t x) {
    return PathSegmentSpec{{{x, 0, 10, 0}, {x, 0, 20, 0}}, {}, {0}};
  };
  const assets::Terrain ter =
      terrain_of({{{{0, 0, 0, 0}, {0, 0, 10, 0}}, {1, 2, 3}, {}}, leg(-1), leg(0), leg(1)});
  struct Case {
    std::deque<std::uint32_t> draws;
    std::int16_t want;
  };
  for (const Case& c : std::vector<Case>{
           {{0x7FFF, 0x7FFF}, 1}, {{0, 0x4000}, 2}, {{0x7FFF, 0}, 3}, {{0, 0x3FFF}, 3}}) {
    Script s{c.draws};
    EXPECT_EQ(ai_path_advance(ter, 0, 1, 1, false, s.source()).segment, c.want);
    EXPECT_EQ(s.draws, 2);
  }

  // On the game's generator the second of two successors is taken about half of the time.
  const assets::Terrain two = terrain_of(fork_graph());
  std::uint32_t seed = 12345;
  int second = 0;
  for (int i = 0; i < 4000; ++i) {
    const AiPathStep r = ai_path_advance(two, 0, 2, 1, false, [&] {
      const PsRandStep st = ps_rand_next(seed);
      seed = st.seed;
      return st.value;
    });
    second += r.segment == 2 ? 1 : 0;
  }
  EXPECT_NEAR(second, 2000, 150);
}

// Segment 0 has no predecessors and leads to 1; segment 1 leads back to 0. Segment 2 is
// entered from 0 or 1.
std::vector<PathSegmentSpec> walk_graph() {
  return {
      {{{0, 0, 0, 0}, {0, 0, 10, 0}, {0, 0, 20, 0}, {0, 0, 30, 40}}, {1}, {}},
      {{{0, 0, 30, 0}, {0, 0, 40, 10}, {0, 0, 50, 20}, {0, 0, 60, 30}}, {2}, {0}},
      {{{0, 0, 60, 30}, {0, 0, 70, 30}}, {}, {0, 1}},
  };
}

TEST(AiPathWalk, WalksBackIntoPredecessors) {
  const assets::Terrain ter = terrain_of(walk_graph());
  struct Case {
    const char* name;
    std::int16_t seg, pt;
    std::int32_t n;
    bool first;
    std::deque<std::uint32_t> draws;
    AiPathStep want;
  };
  const std::vector<Case> cases = {
      {"inside a segment", 1, 3, 2, false, {}, {1, 1, static_cast<std::uint16_t>(-20)}},
      {"into the predecessor at count - 2",
       1,
       1,
       2,
       false,
       {},
       {0, 2, static_cast<std::uint16_t>(-10)}},
      {"no predecessor stays at point 0",
       1,
       1,
       5,
       false,
       {},
       {0, 0, static_cast<std::uint16_t>(-10)}},
      {"first predecessor", 2, 0, 1, true, {}, {0, 2, static_cast<std::uint16_t>(-30)}},
      {"second predecessor drawn",
       2,
       0,
       1,
       false,
       {0x3FFF},
       {1, 2, static_cast<std::uint16_t>(-10)}},
      {"first predecessor drawn",
       2,
       0,
       1,
       false,
       {0x4000},
       {0, 2, static_cast<std::uint16_t>(-30)}},
      // From a segment without predecessors: forward until it leaves, then back.
      {"dead end, n 0", 0, 1, 0, false, {}, {0, 2, 0}},
      {"dead end, n -1", 0, 1, -1, false, {}, {0, 1, 0}},
      // Below -1 the count could never run down to 0: the walk ends after one step.
      {"dead end, n -3", 0, 1, -3, false, {}, {0, 2, 0}},
      {"dead end, n 3", 0, 2, 3, false, {}, {0, 2, static_cast<std::uint16_t>(-40)}},
      {"dead end, n 3 from point 1", 0, 1, 3, false, {}, {1, 0, static_cast<std::uint16_t>(-40)}},
      {"none", -1, 7, 4, false, {}, {-1, 7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s{c.draws};
    EXPECT_EQ(ai_path_walk(ter, c.seg, c.pt, c.n, c.first, s.source()), c.want);
    EXPECT_TRUE(s.values.empty());
  }
}

TEST(AiPathWalk, IndexesOutsideThePathStopTheTick) {
  const assets::Terrain ter = terrain_of(walk_graph());
  Script s;
  try {
    ai_path_walk(ter, 5, 0, 1, false, s.source());
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "index out of bounds: the len is 3 but the index is 5");
  }
  try {
    ai_path_advance(ter, 2, 40, 1, false, s.source());
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "index out of bounds: the len is 10 but the index is 48");
  }
}

// --- drivers -----------------------------------------------------------------------------------

constexpr std::uint32_t SEED = 7;

/// A world whose path is one looping segment of 12 points along +z, 100 terrain units apart;
/// `table` is laid out in free text and returned as its address.
struct DriverWorld {
  CourseWorld world;
  std::uint32_t table = 0;
};

DriverWorld driver_world(std::vector<std::uint8_t> table_bytes = {0x80, 0x10, 0x90, 0x20}) {
  testkit::ExeBuilder b;
  b.standard_tables();
  DriverWorld d;
  d.table = b.alloc(static_cast<std::uint32_t>(table_bytes.size()));
  b.put_bytes(d.table, table_bytes);
  d.world.exe = exe_text_from_psx(b.build()).value();
  d.world.tables = world_tables(d.world.exe);
  PathSegmentSpec seg = testkit::straight_segment(0, 0, 0, 12, 100, 0);
  seg.successors = {0};
  seg.predecessors = {0};
  d.world.terrain = terrain_of({seg});
  return d;
}

KartState driver_kart(std::int16_t point, std::int32_t speed) {
  KartState k = actors_test::idle_kart();
  kart_set_u16(k, AI_SEGMENT, 0);
  kart_set_u16(k, AI_POINT, static_cast<std::uint16_t>(point));
  kart_set_u32(k, AI_SPEED, static_cast<std::uint32_t>(speed));
  kart_set_u8(k, AI_TURNTABLE, 0xFF);
  kart_set_u8(k, AI_RIVAL, 255);
  k.pos = {0, 0, point * 100 * 32};
  return k;
}

DriverBlock driver_block(std::int16_t threshold) {
  DriverBlock b;
  b.look_threshold = threshold;
  b.kart_points = {{0, 0, 0}, {0, 0, 0}};
  b.racers = 2;
  return b;
}

Point3 target_of(const KartState& k) {
  return {kart_i32(k, AI_TARGET), kart_i32(k, AI_TARGET + 4), kart_i32(k, AI_TARGET + 8)};
}

/// The seed after `n` draws and whether the last of them stays above the item threshold.
std::uint32_t seed_after(std::uint32_t seed, std::uint32_t n) { return ps_rand_advance(seed, n); }

TEST(AiDriver, LooksFurtherAheadAtSpeed) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.vblanks = 2;
  ASSERT_GT(ps_rand_next(SEED).value, 1023u);  // the item draw presses nothing
  struct Case {
    std::int32_t speed;
    std::int16_t threshold;
    std::int32_t points;
  };
  // Bands: below 192 none, up to 1039 one, then speed / 1024 up to three; one more once the
  // look-ahead counter passes the threshold.
  for (const Case& c : std::vector<Case>{{0, 100, 0},
                                         {191, 100, 0},
                                         {192, 100, 1},
                                         {1039, 100, 1},
                                         {2048, 100, 2},
                                         {2048, 1, 3},
                                         {4000, 100, 3},
                                         {9000, 100, 3}}) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << " threshold " << c.threshold);
    KartState k = driver_kart(0, c.speed);
    std::uint16_t turn = 99;
    std::uint32_t seed = SEED;
    const std::uint16_t pad =
        ai_driver_tick(turn, k, race, driver_block(c.threshold), d.world, 0, seed);
    EXPECT_EQ(pad, PAD_CROSS);
    EXPECT_EQ(target_of(k), (Point3{0, 0, 100 * c.points}));
    EXPECT_EQ(turn, 0);
    EXPECT_EQ(kart_u8(k, AI_LOOK_COUNTER), 2);
    EXPECT_EQ(seed, seed_after(SEED, 1));
  }
}

TEST(AiDriver, LaneOffsetAndSteering) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.vblanks = 2;
  race.countdown = 50;  // no throttle yet
  KartState k = driver_kart(0, 2048);
  kart_set_u32(k, AI_LANE_OFFSET, 50);
  kart_set_u16(k, AI_DEAD_ZONE, 10);
  std::uint16_t turn = 0;
  std::uint32_t seed = SEED;
  // Three points ahead the lane offset moves the target 100 units to -x: steer left and brake.
  std::uint16_t pad = ai_driver_tick(turn, k, race, driver_block(1), d.world, 0, seed);
  EXPECT_EQ(target_of(k), (Point3{-100, 0, 300}));
  EXPECT_EQ(pad, PAD_LEFT | PAD_CIRCLE);

  // With the lane offset switched off the target is on the path; a kart turned to +x steers back.
  kart_set_u8(k, AI_NO_LANE, 1);
  k.heading = 300;
  seed = SEED;
  pad = ai_driver_tick(turn, k, race, driver_block(1), d.world, 0, seed);
  EXPECT_EQ(target_of(k), (Point3{0, 0, 300}));
  EXPECT_EQ(pad, PAD_LEFT | PAD_CIRCLE);
  k.heading = -300;
  seed = SEED;
  EXPECT_EQ(ai_driver_tick(turn, k, race, driver_block(1), d.world, 0, seed),
            PAD_RIGHT | PAD_CIRCLE);
  // Inside the dead zone (4 x 100) nothing steers.
  kart_set_u16(k, AI_DEAD_ZONE, 100);
  seed = SEED;
  EXPECT_EQ(ai_driver_tick(turn, k, race, driver_block(1), d.world, 0, seed), 0);
}

TEST(AiDriver, DirectionFlagWalksBackOneMore) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.vblanks = 2;
  KartState k = driver_kart(8, 2048);
  std::uint16_t turn = 0;
  std::uint32_t seed = SEED;
  ai_driver_tick(turn, k, race, driver_block(100), d.world, 1, seed);
  EXPECT_EQ(target_of(k), (Point3{0, 0, 500}));
}

TEST(AiDriver, NoButtonsWithoutSegmentOrWhileHeld) {
  DriverWorld d = driver_world();
  RaceContext race;
  std::uint16_t turn = 5;
  std::uint32_t seed = SEED;
  KartState none = driver_kart(0, 2048);
  kart_set_u16(none, AI_SEGMENT, 0xFFFF);
  EXPECT_EQ(ai_driver_tick(turn, none, race, driver_block(0), d.world, 0, seed), 0);
  KartState held = driver_kart(0, 2048);
  kart_set_u8(held, AI_HELD, 1);
  EXPECT_EQ(ai_driver_tick(turn, held, race, driver_block(0), d.world, 0, seed), 0);
  EXPECT_EQ(turn, 5);
  EXPECT_EQ(seed, SEED);
}

TEST(AiDriver, RandomItemButtons) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.vblanks = 2;
  // Find seeds whose first draw presses an item button, and one for each hand.
  std::uint32_t l1 = 0, l2 = 0;
  for (std::uint32_t s = 1; (l1 == 0 || l2 == 0) && s < 2000000; ++s) {
    if (ps_rand_next(s).value > 1023) continue;
    const std::uint32_t second = ps_rand_next(ps_rand_next(s).seed).value;
    (second < 0x4000 ? l1 : l2) = s;
  }
  ASSERT_NE(l1, 0u);
  ASSERT_NE(l2, 0u);
  KartState k = driver_kart(0, 0);
  std::uint16_t turn = 0;
  std::uint32_t seed = l1;
  EXPECT_EQ(ai_driver_tick(turn, k, race, driver_block(100), d.world, 0, seed), PAD_CROSS | PAD_L1);
  seed = l2;
  EXPECT_EQ(ai_driver_tick(turn, k, race, driver_block(100), d.world, 0, seed), PAD_CROSS | PAD_L2);
  // A kart with "no random buttons" takes no draw and only steers.
  kart_set_u8(k, AI_NO_RANDOM, 0x81);
  seed = l1;
  EXPECT_EQ(ai_driver_tick(turn, k, race, driver_block(100), d.world, 0, seed), 0);
  EXPECT_EQ(seed, l1);
  // The high bit alone does not stop them.
  kart_set_u8(k, AI_NO_RANDOM, 0x80);
  EXPECT_EQ(ai_driver_tick(turn, k, race, driver_block(100), d.world, 0, seed), PAD_CROSS | PAD_L1);
}

TEST(AiSteer, ItemButtons) {
  struct Case {
    const char* name;
    std::uint16_t flags;
    bool ready;
    bool rival_near;
    std::int16_t damage;
    bool water;
    std::uint8_t kart_number;
    std::uint8_t kart_place;
    std::uint8_t block_place;
    std::uint8_t block_flags;
    std::uint8_t item_flag;
    std::int16_t turn;
    std::uint16_t want;  // R1 and R2 of the result
    bool released;
  };
  constexpr std::uint16_t PATH = AI_FLAG_PATH | AI_FLAG_DRIVEN;
  constexpr std::uint16_t CHASE = AI_FLAG_CHASE | AI_FLAG_DRIVEN;
  constexpr std::uint16_t H1 = AI_FLAG_HABIT_1, H2 = AI_FLAG_HABIT_2;
  const std::vector<Case> cases = {
      {"mode, habit 1, ready, hurt, rival", PATH | H1, true, true, 900, false, 1, 1, 1, 0, 0, 0,
       PAD_R1, false},
      {"mode, habit 1, ready, unhurt", PATH | H1, true, true, 800, false, 1, 1, 1, 0, 0, 0, 0,
       false},
      {"mode, habit 1, not ready, water", PATH | H1, false, false, 0, true, 1, 1, 1, 0, 0, 0,
       PAD_R1, false},
      {"mode, both habits count as habit 1", CHASE | H1 | H2, true, true, 900, false, 1, 1, 1, 0, 0,
       0, PAD_R1, false},
      {"mode, no habit, rival", CHASE, false, true, 0, false, 1, 1, 1, 0, 0, 0, PAD_R1, false},
      {"mode, no habit, alone", PATH, true, false, 0, false, 1, 1, 1, 0, 0, 0, 0, false},
      {"chase, habit 2, ready, rival", CHASE | H2, true, true, 0, false, 1, 1, 1, 0, 0, 0, PAD_R2,
       false},
      {"path, habit 2, ready, rival", PATH | H2, true, true, 0, false, 1, 1, 1, 0, 0, 0, 0, false},
      {"path, habit 2, not ready, water", PATH | H2, false, true, 0, true, 1, 1, 1, 0, 0, 0, PAD_R1,
       false},
      {"item flag, habit 2, ready", H2, true, false, 0, false, 0, 1, 1, 0, 1, 0, PAD_R2, false},
      {"block flag, habit 1, ready", H1, true, false, 0, false, 0, 1, 1, 1, 0, 0, PAD_R1, false},
      {"block flag, no habit, small turn", 0, false, false, 0, false, 0, 1, 1, 1, 0, -383, PAD_R1,
       false},
      {"block flag, no habit, big turn", 0, false, false, 0, false, 0, 1, 1, 1, 0, 384, 0, false},
      {"block flag, habit, not ready, water", H1, false, false, 0, true, 0, 1, 1, 1, 0, 0, PAD_R1,
       false},
      {"kart 1, no habit, behind the block", 0, false, false, 0, false, 1, 3, 1, 0, 0, 0, PAD_R1,
       false},
      {"kart 1, no habit, level", 0, false, false, 0, false, 1, 3, 3, 0, 0, 0, 0, false},
      {"kart 1, habit 2, ready, behind", H2, true, false, 0, false, 1, 3, 1, 0, 0, 0, PAD_R2,
       false},
      {"kart 1, habit 1, ready, block not ahead", H1, true, false, 0, false, 1, 1, 3, 0, 0, 0, 0,
       true},
      {"kart 1, habit 1, not ready", H1, false, false, 0, false, 1, 3, 1, 0, 0, 0, 0, false},
      {"kart 0, habit 2, ready", H2, true, false, 0, false, 0, 3, 1, 0, 0, 0, 0, true},
      {"kart 0, no habit, water", 0, true, false, 0, true, 0, 3, 1, 0, 0, 0, PAD_R1, false},
  };
  DriverWorld d = driver_world();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaceContext race;
    race.countdown = 10;
    race.rand_cursor = d.table;
    KartState k = driver_kart(0, 2048);
    kart_set_u16(k, AI_DEAD_ZONE, 100);
    kart_set_u16(k, AI_FLAGS, c.flags);
    kart_set_u16(k, AI_CHARGE, c.ready ? 420 : 419);
    kart_set_u8(k, AI_RIVAL_NEAR, c.rival_near ? 1 : 0);
    kart_set_u16(k, AI_DAMAGE_TOTAL, static_cast<std::uint16_t>(c.damage));
    kart_set_u8(k, AI_WATER, c.water ? 1 : 0);
    kart_set_u8(k, AI_KART_NUMBER, c.kart_number);
    kart_set_u8(k, AI_PLACE, c.kart_place);
    DriverBlock block = driver_block(0);
    block.place = c.block_place;
    block.flags = c.block_flags;
    block.item_flag = c.item_flag;
    std::uint32_t seed = SEED;
    const AiSteer r = ai_steer_pad(k, race, block, d.world, {0, 0, 500}, -1,
                                   static_cast<std::uint16_t>(c.turn), seed);
    EXPECT_EQ(r.pad & (PAD_R1 | PAD_R2), c.want);
    EXPECT_EQ(r.value, c.turn);
    EXPECT_EQ(kart_i16(k, AI_CHARGE), c.released ? 210 : (c.ready ? 420 : 419));
    // The release re-rolls the habits from the table: byte 0x80 leaves both clear and sets
    // the timer from the next byte (0x10 / 8 x 60 + 1740).
    EXPECT_EQ(race.rand_cursor, d.table + (c.released ? 2 : 0));
    if (c.released) {
      EXPECT_EQ(kart_u16(k, AI_FLAGS) & 6u, 0u);
      EXPECT_EQ(k.mood_timer, 2 * 60 + 1740);  // the timer the kart update counts down
    }
  }
}

TEST(AiSteer, BrakeHopAndEarlyReturn) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.countdown = 0;
  KartState k = driver_kart(0, 2048);
  kart_set_u16(k, AI_DEAD_ZONE, 100);
  std::uint32_t seed = SEED;
  // A segment other than the kart's brakes even when the target is straight ahead.
  EXPECT_EQ(ai_steer_pad(k, race, driver_block(0), d.world, {0, 0, 500}, 3, 0, seed).pad,
            PAD_CROSS | PAD_CIRCLE);
  EXPECT_EQ(ai_steer_pad(k, race, driver_block(0), d.world, {0, 0, 500}, 0, 0, seed).pad,
            PAD_CROSS);
  EXPECT_EQ(seed, SEED);

  // Slow late in the race: the hop is drawn, one time in four.
  race.race_clock = 151;
  kart_set_u32(k, AI_SPEED, 383);
  int hops = 0;
  for (int i = 0; i < 400; ++i) {
    const std::uint32_t before = seed;
    const std::uint16_t pad =
        ai_steer_pad(k, race, driver_block(0), d.world, {0, 0, 500}, -1, 0, seed).pad;
    EXPECT_EQ(seed, ps_rand_next(before).seed);
    EXPECT_EQ((pad & PAD_SQUARE) != 0, ps_rand_next(before).value < 8192);
    hops += (pad & PAD_SQUARE) != 0 ? 1 : 0;
  }
  EXPECT_NEAR(hops, 100, 35);

  // "No random buttons": only the steering and the error come back.
  kart_set_u8(k, AI_NO_RANDOM, 1);
  const std::uint32_t before = seed;
  const AiSteer r = ai_steer_pad(k, race, driver_block(0), d.world, {500, 0, 0}, -1, 0, seed);
  EXPECT_EQ(r.pad, PAD_RIGHT);
  EXPECT_EQ(r.value, 1024);
  EXPECT_EQ(seed, before);
}

// --- arena driver ------------------------------------------------------------------------------

TEST(AiArena, TimerSwitchesToPathModeWithTableDirection) {
  DriverWorld d = driver_world({0x80});
  RaceContext race;
  race.vblanks = 2;
  race.rand_cursor = d.table;
  KartState k = driver_kart(0, 0);
  kart_set_u16(k, AI_FLAGS, AI_FLAG_CHASE | AI_FLAG_HABIT_2 | AI_FLAG_DRIVEN);
  std::uint16_t turn = 0, timer = 2;
  std::uint32_t seed = SEED;
  const std::uint32_t r = ps_rand_next(SEED).value;
  ai_drivers_tick(turn, timer, k, race, driver_block(100), d.world, seed);
  EXPECT_EQ(kart_u16(k, AI_FLAGS), AI_FLAG_PATH | AI_FLAG_HABIT_2 | AI_FLAG_DRIVEN);
  EXPECT_EQ(timer, r / 5462 * 60 + 300);
  EXPECT_EQ(kart_u8(k, AI_DIRECTION), 1);
  EXPECT_EQ(race.rand_cursor, d.table + 1);
  // Path mode with a segment: the path driver walked back one point from point 0 (direction
  // flag set) into the looping segment's point count - 2.
  EXPECT_EQ(target_of(k), (Point3{0, 0, 1000}));
}

TEST(AiArena, CountdownKeepsTheMode) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.countdown = 30;
  KartState k = driver_kart(0, 0);
  kart_set_u16(k, AI_FLAGS, AI_FLAG_CHASE | AI_FLAG_DRIVEN);
  std::uint16_t turn = 0, timer = 1;
  std::uint32_t seed = SEED;
  EXPECT_EQ(
      ai_drivers_tick(turn, timer, k, race, driver_block(100), d.world, seed) & ~(PAD_L1 | PAD_L2),
      0);
  EXPECT_EQ(timer, 1);
  EXPECT_EQ(kart_u16(k, AI_FLAGS), AI_FLAG_CHASE | AI_FLAG_DRIVEN);
}

TEST(AiArena, ChasesTheNearestRival) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.vblanks = 2;
  KartState k = driver_kart(0, 0);
  kart_set_u16(k, AI_FLAGS, AI_FLAG_PATH | AI_FLAG_DRIVEN);
  kart_set_u8(k, AI_RIVAL_NEAR, 1);
  kart_set_u8(k, AI_RIVAL, 1);
  kart_set_u16(k, AI_DEAD_ZONE, 10);
  DriverBlock block = driver_block(100);
  block.kart_points[1] = {-3200, 64, 0};  // due -x of the kart
  std::uint16_t turn = 0, timer = 1;
  std::uint32_t seed = SEED;
  const std::uint32_t r = ps_rand_next(SEED).value;
  const std::uint16_t pad = ai_drivers_tick(turn, timer, k, race, block, d.world, seed);
  EXPECT_EQ(kart_u16(k, AI_FLAGS), AI_FLAG_CHASE | AI_FLAG_DRIVEN);
  EXPECT_EQ(timer, r / 5462 * 60 + 300);
  EXPECT_EQ(target_of(k), (Point3{-100, 2, 0}));
  EXPECT_EQ(pad & (PAD_LEFT | PAD_RIGHT | PAD_CROSS | PAD_CIRCLE),
            PAD_LEFT | PAD_CROSS | PAD_CIRCLE);

  // While the timer runs the chase goes on; once no rival is near the kart returns to the path.
  kart_set_u8(k, AI_RIVAL_NEAR, 0);
  race.rand_cursor = d.table;  // 0x80: direction 1
  ai_drivers_tick(turn, timer, k, race, block, d.world, seed);
  EXPECT_EQ(kart_u16(k, AI_FLAGS), AI_FLAG_PATH | AI_FLAG_DRIVEN);
  EXPECT_EQ(kart_u8(k, AI_DIRECTION), 1);
}

TEST(AiArena, TimerStaysBetween300And600) {
  DriverWorld d = driver_world();
  std::uint32_t seed = 1;
  for (int i = 0; i < 300; ++i) {
    RaceContext race;
    race.rand_cursor = d.table;
    KartState k = driver_kart(0, 0);
    kart_set_u16(k, AI_SEGMENT, 0xFFFF);
    kart_set_u16(k, AI_FLAGS, AI_FLAG_PATH);
    kart_set_u8(k, AI_RIVAL_NEAR, 1);
    std::uint16_t turn = 0, timer = 0;
    ai_drivers_tick(turn, timer, k, race, driver_block(100), d.world, seed);
    EXPECT_GE(timer, 300);
    EXPECT_LE(timer, 600);
    EXPECT_EQ((timer - 300) % 60, 0);
  }
}

TEST(AiArena, RivalPastTheBlockStopsTheTick) {
  DriverWorld d = driver_world();
  RaceContext race;
  race.countdown = 5;
  KartState k = driver_kart(0, 0);
  kart_set_u8(k, AI_RIVAL, 5);
  std::uint16_t turn = 0, timer = 0;
  std::uint32_t seed = SEED;
  try {
    ai_drivers_tick(turn, timer, k, race, driver_block(100), d.world, seed);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "index out of bounds: the len is 2 but the index is 5");
  }
  // Held karts press nothing and draw nothing.
  kart_set_u8(k, AI_HELD, 1);
  EXPECT_EQ(ai_drivers_tick(turn, timer, k, race, driver_block(100), d.world, seed), 0);
  EXPECT_EQ(seed, SEED);
}

TEST(RaceTableRandomMod, ByteModuloAndZeroRefused) {
  DriverWorld d = driver_world({200, 13});
  std::uint32_t cursor = d.table;
  EXPECT_EQ(race_table_random_mod(cursor, d.world.exe, 7).value(), 4);
  EXPECT_EQ(race_table_random_mod(cursor, d.world.exe, -5).value(), 3);
  EXPECT_EQ(cursor, d.table + 2);
  const auto zero = race_table_random_mod(cursor, d.world.exe, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().text, fmt::format("random draw modulo 0 at table address {:08X}", cursor));
  EXPECT_EQ(cursor, d.table + 2);
  std::uint32_t outside = 0x80000000;
  try {
    (void)race_table_random_mod(outside, d.world.exe, 3);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "address 80000000 outside ZQVX_518.26 text");
  }
}

}  // namespace
}  // namespace ai_test
}  // namespace gw::sim
