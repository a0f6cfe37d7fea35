// libs/sim/tests/objects_test.cpp: pulse objects switching, blowing karts and throwing
// particles, turntables carrying karts, and points on key paths.
#include "sim/objects.hpp"

#include <gtest/gtest.h>

#include "sim/tests/object_world.hpp"

namespace gw::sim {
namespace objects_test {
namespace {

using objects_test::fault_of;
using objects_test::table_world;

void set_i32(KartState& k, std::uint32_t off, std::int32_t v) {
  kart_set_u32(k, off, static_cast<std::uint32_t>(v));
}

// A pulse object blowing up the y axis (y points down): base at the origin, axis 100 long,
// rim radius 20 (world units / 32).
PulseObject upward_pulse() { return {{{0, 0, 0}, {0, -100, 0}, {20, 0, 0}, {}, {}}}; }

struct PulseFixture {
  objects_test::TableWorld tw;
  RaceContext race;
  explicit PulseFixture(std::vector<std::uint8_t> table, SpanRecord state = {0, 0, 20, 100, 1})
      : tw(table_world(table)) {
    tw.world.paths.objects.pulse_objects = {upward_pulse()};
    race.objects.span_list = {state};
    race.rand_cursor = tw.cursor;
    race.players = 1;
    race.fx_state.emplace();
  }
};

TEST(PulseObjects, SwitchOnTheirRhythmAndSoundWhenTurningOn) {
  PulseFixture f({}, {30, 90, 20, 100, 1});
  std::vector<std::uint32_t> sounds;
  for (std::uint32_t t = 0; t < 250; ++t) {
    f.race.vblank_total = t;
    objects_tick(f.race, f.tw.world);
    SCOPED_TRACE(t);
    ASSERT_EQ(f.race.objects.span_list[0].on, t % 120 < 30 ? 1 : 0);
    if (!f.race.sound_queue.empty() && f.race.sound_queue[0].requests.size() > sounds.size()) {
      sounds.push_back(t);
    }
  }
  EXPECT_EQ(sounds, (std::vector<std::uint32_t>{120, 240}));
  EXPECT_EQ(f.race.sound_queue[0].requests[0][1], 17);
  EXPECT_EQ(f.race.sound_queue[0].requests[0][2], 5632);
}

TEST(PulseObjects, OnTimeZeroIsAlwaysOnAndSilent) {
  PulseFixture f({}, {0, 90, 20, 100, 0});
  for (std::uint32_t t = 0; t < 300; ++t) {
    f.race.vblank_total = t;
    objects_tick(f.race, f.tw.world);
    ASSERT_EQ(f.race.objects.span_list[0].on, 1);
  }
  // The first tick turns the object on from the off flag it was given; never again after.
  ASSERT_EQ(f.race.sound_queue.size(), 1u);
  EXPECT_EQ(f.race.sound_queue[0].requests.size(), 1u);
}

TEST(PulseObjects, ParticlesNearAView) {
  // Table bytes: the one-in-four draw (0 passes), t1 = -8, t2 = 40.
  PulseFixture f({0, 0xF8, 40, 64});
  std::uint32_t seed = 7;
  const std::vector<Point3> views = {{50000, 0, 0}, {9000, -10000, 10000}};
  objects_effects_tick(f.race, f.tw.world, views, seed);
  EXPECT_EQ(f.race.rand_cursor, f.tw.cursor + 3);
  EXPECT_NE(seed, 7u);
  const EffectsBlock& fx = *f.race.fx_state;
  ASSERT_EQ(fx.ring_index, 1);
  const Particle& p = fx.particles[1];
  EXPECT_EQ(p.kind, 20);
  EXPECT_EQ(p.life, 64);
  EXPECT_EQ(p.vel, (Point3{0, -50, 0}));
  EXPECT_EQ(p.spin, 10);
  EXPECT_EQ(p.width, 20 / 3 - 2);
  EXPECT_EQ(p.base_colour, (std::array<std::uint8_t, 3>{128, 128, 128}));
  // Within the rim: x by at most 64 x 16384 / q, q = 0x8000 / 10.
  EXPECT_LE(std::abs(p.pos[0]), 64 * 16384 / 3276 + 1);

  // The next draw (64) fails the one-in-four test: nothing more.
  objects_effects_tick(f.race, f.tw.world, views, seed);
  EXPECT_EQ(f.race.rand_cursor, f.tw.cursor + 4);
  EXPECT_EQ(f.race.fx_state->ring_index, 1);
}

TEST(PulseObjects, ParticlesNeedANearViewAndAnOnObject) {
  struct Case {
    const char* name;
    std::vector<Point3> views;
    std::uint8_t on;
    std::uint32_t drawn;
  };
  for (const Case& c : {Case{"no views: the byte is drawn", {}, 1, 1},
                        Case{"far view", {{10001, 0, 0}}, 1, 1},
                        Case{"object off: nothing drawn", {{0, 0, 0}}, 0, 0}}) {
    SCOPED_TRACE(c.name);
    PulseFixture f({0, 0, 0});
    f.race.objects.span_list[0].on = c.on;
    std::uint32_t seed = 7;
    objects_effects_tick(f.race, f.tw.world, c.views, seed);
    EXPECT_EQ(f.race.rand_cursor, f.tw.cursor + c.drawn);
    EXPECT_EQ(seed, 7u);
    EXPECT_EQ(f.race.fx_state->ring_index, 0);
  }
}

TEST(PulseObjects, TinyRadiusNearAViewStopsTheTick) {
  PulseFixture f({0, 0, 0}, {0, 0, 1, 100, 1});
  std::uint32_t seed = 7;
  const std::vector<Point3> views = {{0, 0, 0}};
  EXPECT_EQ(fault_of([&] { objects_effects_tick(f.race, f.tw.world, views, seed); }),
            "division by zero (the game would trap: break 0x1c00)");
}

KartState kart_at(const Point3& hit, const Point3& last) {
  KartState k;
  set_i32(k, 816, hit[0]);
  set_i32(k, 824, hit[1]);
  set_i32(k, 832, hit[2]);
  set_i32(k, 820, last[0]);
  set_i32(k, 828, last[1]);
  set_i32(k, 836, last[2]);
  return k;
}

TEST(PulseObjects, PushAlongTheAxis) {
  struct Case {
    const char* name;
    std::uint8_t table_byte;
    std::int32_t last_y;  // the last tick's point (world units / 32)
    bool second_half;
    std::int16_t push_y;
    std::uint32_t drawn;
  };
  // Axial position 50 of an axis 100 long: force (100 + j - 50) / 8 + 96, j = 100 t / 512.
  for (const Case& c : {Case{"centred", 0, -50, false, -(102 * 3 / 4), 1},
                        Case{"coming back down the axis: doubled", 0, -60, false, -(204 * 3 / 4), 1},
                        Case{"table byte -128", 0x80, -50, false, -(99 * 3 / 4), 1},
                        Case{"second half-step reads without drawing", 0, -50, true, -(102 * 3 / 4), 0}}) {
    SCOPED_TRACE(c.name);
    PulseFixture f({c.table_byte});
    f.race.hz60 = c.second_half ? 1 : 0;
    f.race.tick_phase = c.second_half ? 1 : 0;
    KartState k = kart_at({0, -50 * 32, 0}, {0, c.last_y * 32, 0});
    objects_kart_contact(k, f.race, f.tw.world);
    EXPECT_EQ(kart_i16(k, 1120), c.push_y);
    EXPECT_EQ(kart_i16(k, 1118), 0);
    EXPECT_EQ(kart_i16(k, 1122), 0);
    EXPECT_EQ(kart_i8(k, 1251), 0);
    EXPECT_EQ(f.race.rand_cursor, f.tw.cursor + c.drawn);
  }
}

TEST(PulseObjects, NoPushWhenOffFarOrOutsideTheRim) {
  struct Case {
    const char* name;
    Point3 hit;
    std::uint8_t on;
  };
  for (const Case& c : {Case{"off", {0, -1600, 0}, 0},
                        Case{"beyond the larger radius / 16", {0, -7 * 1024, 0}, 1},
                        Case{"outside the rim", {21 * 32, -1600, 0}, 1}}) {
    SCOPED_TRACE(c.name);
    PulseFixture f({0});
    f.race.objects.span_list[0].on = c.on;
    KartState k = kart_at(c.hit, c.hit);
    kart_set_u8(k, 1251, 5);
    objects_kart_contact(k, f.race, f.tw.world);
    EXPECT_EQ(kart_i8(k, 1251), -1);
    EXPECT_EQ(kart_i16(k, 1120), 0);
  }
}

// A turntable centred at (96, 10, 96) (world units / 32), its ring from 2048 to 4096 world units
// out.
Turntable turntable() { return {{{96, 10, 96}, {160, 10, 96}, {224, 10, 96}}}; }

TEST(Turntables, CarryGroundedKartsOnTheRing) {
  struct Case {
    const char* name;
    std::int32_t x;  // world units, on the line z = centre
    std::uint8_t contact;
    std::int8_t turntable;
  };
  for (const Case& c : {Case{"on the inner edge", 3072 + 2048, 1, 0},
                        Case{"inside the inner edge", 3072 + 2047, 1, -1},
                        Case{"on the ring", 3072 + 3000, 1, 0},
                        Case{"at the outer edge", 3072 + 4096, 1, -1},
                        Case{"in the air", 3072 + 3000, 0, -1}}) {
    SCOPED_TRACE(c.name);
    auto tw = table_world({});
    tw.world.paths.objects.turntables = {turntable()};
    RaceContext race;
    race.vblanks = 2;
    race.objects.spinner_speeds = {256};
    KartState k;
    k.pos = {c.x, 320, 3072};
    set_i32(k, 748, 320);
    kart_set_u8(k, 1248, c.contact);
    k.heading = 4000;
    objects_kart_reset(k, race, tw.world);
    EXPECT_EQ(kart_i8(k, 1252), c.turntable);
    if (c.turntable < 0) {
      EXPECT_EQ(k.pos, (Point3{c.x, 320, 3072}));
      EXPECT_EQ(k.heading, 4000);
    } else {
      // A turn of 512 (an eighth): x and z of the offset become r cos, -r sin of 45 degrees.
      const std::int32_t r = c.x - 3072;
      EXPECT_NEAR(k.pos[0] - 3072, r * 0.7071, 2);
      EXPECT_NEAR(k.pos[2] - 3072, -r * 0.7071, 2);
      EXPECT_EQ(k.pos[1], 320);
      EXPECT_EQ(k.heading, (4000 + 512) & 0xFFF);
    }
  }
}

TEST(Turntables, HeightMustBeNearTheCentre) {
  auto tw = table_world({});
  tw.world.paths.objects.turntables = {turntable()};
  RaceContext race;
  race.objects.spinner_speeds = {5};
  KartState k;
  k.pos = {3072 + 3000, 320, 3072};
  kart_set_u8(k, 1248, 1);
  set_i32(k, 748, (10 + 257) * 32);
  objects_kart_reset(k, race, tw.world);
  EXPECT_EQ(kart_i8(k, 1252), -1);
  set_i32(k, 748, (10 + 256) * 32);
  objects_kart_reset(k, race, tw.world);
  EXPECT_EQ(kart_i8(k, 1252), 0);
}

TEST(KeyPaths, PositionsAlongARangeAndTheLoop) {
  std::vector<Point3> pts;
  for (std::int32_t i = 0; i < 8; ++i) pts.push_back({10 * i, 0, -i});
  EXPECT_EQ(objects_path_position(pts, 0, 0, 5, 100, 0), (Point3{0, 0, 0}));
  // Range 2..5: phase 0 is the start point; half way is 1.5 steps on.
  EXPECT_EQ(objects_path_position(pts, 8, 2, 5, 0, 0), (Point3{640, 0, -64}));
  EXPECT_EQ(objects_path_position(pts, 8, 5, 2, 0x4000, 0), (Point3{640 + 480, 0, -64 - 48}));
  // Start = end: the whole loop of 8 steps; phase 0x7FFF is just short of point 0 again.
  EXPECT_EQ(objects_path_position(pts, 8, 3, 3, 0, 0), (Point3{0, 0, 0}));
  EXPECT_EQ(objects_path_position(pts, 8, 3, 3, 0x7FFF, 0),
            (Point3{2240 + ((-70 * 63) >> 1), 0, -224 + ((7 * 63) >> 1)}));
  // Extra steps carry the range on past its last point.
  EXPECT_EQ(objects_path_position(pts, 8, 0, 2, 0x7FFF, 2),
            (Point3{960 + ((10 * 63) >> 1), 0, -96 + ((-63) >> 1)}));
}

}  // namespace
}  // namespace objects_test
}  // namespace gw::sim
