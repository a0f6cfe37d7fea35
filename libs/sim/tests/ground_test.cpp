// libs/sim/tests/ground_test.cpp: karts on small generated terrains: walls, floors, landing,
// water and the tilt.
#include "sim/ground.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/fault.hpp"
#include "testkit/actors_fixture.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace ground_test {
namespace {

using testkit::add_sheet;
using testkit::add_wall;
using testkit::ExeBuilder;
using testkit::flat_floor;
using testkit::TerBuilder;

// Bytes the tests place for the byte stream, away from every standard table.
constexpr std::uint32_t STREAM = 0x80030000;

// Runs f and returns the text of the TickFault it throws. Other exception types pass through to
// the test framework, and a run without a fault returns a text that no expected message equals.
template <typename F>
std::string fault_text(F&& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "no fault";
}

// Builds a world in a fixed order: standard tables, stream bytes, the caller's extra bytes, then
// the parse. The tables are read from the finished executable, so a byte placed later than that
// would have no effect.
CourseWorld make_world(const TerBuilder& ter, std::initializer_list<std::uint8_t> stream = {},
                       const std::function<void(ExeBuilder&)>& extra = {}) {
  ExeBuilder b;
  b.standard_tables();
  std::uint32_t a = STREAM;
  for (const std::uint8_t v : stream) b.put_u8(a++, v);
  // Runs last so that a test can overwrite a standard table entry, as the wall margin cases do.
  if (extra) extra(b);
  CourseWorld w;
  w.exe = exe_text_from_psx(b.build()).value();
  w.tables = world_tables(w.exe);
  auto t = assets::ter_parse(ter.build());
  // A function that returns a value cannot use ASSERT. The failure is recorded here, and the check
  // below keeps a failed parse from being dereferenced; the world then has default terrain.
  EXPECT_TRUE(t.has_value());
  if (t) w.terrain = *t;
  return w;
}

// One kart with the world and race it runs in. The member order matters, because bench() fills
// world, race and kart by position and leaves the normals at their defaults.
struct Bench {
  CourseWorld world;
  RaceContext race;
  KartState kart;
  // Heights grow downwards, so -4096 in y is a unit normal pointing straight up.
  GroundNormals normals{{0, -4096, 0}, {0, -4096, 0}};

  // Runs the ground step once. State stays in the members, so a second call is the next tick of
  // the same kart.
  void run() { ground_follow(kart, race, world, normals); }
  std::int32_t i32(std::uint32_t at) const { return kart_i32(kart, at); }
  std::int32_t i16(std::uint32_t at) const { return kart_i16(kart, at); }
  // Widened to 32 bits so that a failed check prints a number instead of a character.
  std::uint32_t u8(std::uint32_t at) const { return kart_u8(kart, at); }
};

// The setter takes unsigned values; the cast keeps the bit pattern, so a negative number reads
// back unchanged through kart_i32.
void set32(KartState& k, std::uint32_t at, std::int32_t v) {
  kart_set_u32(k, at, static_cast<std::uint32_t>(v));
}
// Keeps the low 16 bits, so a value such as -64 survives the trip through kart_i16.
void set16(KartState& k, std::uint32_t at, std::int32_t v) {
  kart_set_u16(k, at, static_cast<std::uint16_t>(v));
}

// A kart with its top 64 above and its bottom 32 below its y, moved from `from` to `to`.
KartState kart_at(const Point3& from, const Point3& to) {
  KartState k;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The present position is at offsets 0, 4 and 8 and the previous one at 744, 748 and 752. The
    // ground step works on the move between them.
    set32(k, 4 * i, to[i]);
    set32(k, 744 + 4 * i, from[i]);
  }
  set16(k, 1080, -64);
  // With the bottom 32 below y, a kart resting on a floor at 3200 has y = 3168, which the tests
  // write as FLOOR - 32.
  set16(k, 1082, 32);
  kart_set_u8(k, 373, 8);
  set16(k, 374, 200);
  // 0xFF marks an empty slot. Byte 1256, for one, is the index of the carrier the kart rides, so a
  // zero there would name carrier 0.
  for (const std::uint32_t at : {1251u, 1254u, 1255u, 1256u, 1262u}) kart_set_u8(k, at, 0xFF);
  return k;
}

Bench bench(const TerBuilder& ter, const Point3& from, const Point3& to,
            std::initializer_list<std::uint8_t> stream = {}) {
  Bench b{make_world(ter, stream), {}, kart_at(from, to)};
  // Two VBlanks per tick: a speed moves the kart by twice its value, and a speed worked out from a
  // move is half of that move.
  b.race.vblanks = 2;
  b.race.players = 1;
  b.race.course = 1;
  // Late enough that the floor normal eases towards the face. Tests that want it taken at once set
  // an earlier clock.
  b.race.race_clock = 1000;
  b.race.countdown = 0;
  // Starts at the first stream byte, so the cursor's distance from STREAM counts the bytes drawn.
  b.race.rand_cursor = STREAM;
  // The listener stands where the kart is headed. A test that checks volumes moves it to where the
  // kart comes to rest.
  b.race.listeners[0] = to;
  // fx_state is optional; it must hold a block for the sparks to be recorded.
  b.race.fx_state = EffectsBlock{};
  return b;
}

// Returns the requests of the newest queue entry. The empty queue is handled first because back()
// on it would be undefined.
std::vector<SoundRequest> sounds(const RaceContext& race) {
  return race.sound_queue.empty() ? std::vector<SoundRequest>{} : race.sound_queue.back().requests;
}

// Floor at terrain height 100 (world 3200) over a 64-unit cell (2048 world units).
constexpr std::int32_t FLOOR = 3200;

TEST(GroundFollow, LandsOnTheFloorWithShakeAndSound) {
  // The move would put the kart's bottom at 3250 + 32 = 3282, past the floor at 3200, so y is
  // pulled back to 3168.
  Bench b = bench(flat_floor(64, 100), {1000, 3000, 1000}, {1000, 3250, 1000});
  set32(b.kart, 760, 640);
  b.race.race_clock = 100;  // early in the race the floor normal is taken as it is
  b.race.listeners[0] = {1000, FLOOR - 32, 1000};
  b.run();
  EXPECT_EQ(b.i32(4), FLOOR - 32);
  EXPECT_EQ(b.i32(796), FLOOR);
  EXPECT_EQ(b.i32(736), static_cast<std::int32_t>(WORLD_MODEL_BASE));
  EXPECT_EQ(b.i32(740), 0);
  EXPECT_EQ(b.u8(1248), 2u);
  EXPECT_EQ(b.u8(1282), 1u);
  EXPECT_EQ(b.u8(1207), 20u);  // 640 >> 5
  // The shake's length is a quarter of its strength: 20 / 4 = 5.
  EXPECT_EQ(b.u8(1258), 5u);
  EXPECT_EQ(b.u8(1259), 5u);
  // The landing speed of 640 is replaced by the speed of the corrected move, (3168 - 3000) / 2 =
  // 84.
  EXPECT_EQ(b.i32(760), (FLOOR - 32 - 3000) / 2);
  EXPECT_EQ(b.i16(720 + 2), -4096);
  EXPECT_EQ(b.u8(1224), 0u);
  EXPECT_EQ(sounds(b.race), (std::vector<SoundRequest>{{0, 10, 5632, 20, 20, 0}}));
}

TEST(GroundFollow, ContactWithin511AndTheCounterStopsAt64) {
  struct Case {
    std::int32_t above;
    std::uint8_t before;
    std::uint8_t after;
  };
  // Contact adds the tick's 2 VBlanks, so 63 becomes 65 and is held at 64. At 512 above the floor
  // the counter falls to 0 whatever it held before.
  const Case cases[] = {{511, 0, 2}, {512, 0, 0}, {512, 30, 0}, {0, 63, 64}, {100, 64, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.above << " above, counter " << int{c.before});
    // Places the kart's bottom exactly c.above over the floor.
    const std::int32_t y = FLOOR - c.above - 32;
    Bench b = bench(flat_floor(64, 100), {1000, y, 1000}, {1000, y, 1000});
    kart_set_u8(b.kart, 1248, c.before);
    b.run();
    EXPECT_EQ(b.u8(1248), c.after);
    // Being counted as in contact does not pull the kart down: its height stays as it was.
    EXPECT_EQ(b.i32(4), y);
  }
}

TEST(GroundFollow, NoShakeOnTheTitleCourse) {
  Bench b = bench(flat_floor(64, 100), {1000, 3000, 1000}, {1000, 3250, 1000});
  // The fall is as hard as in the landing test, so the missing shake is due to the course alone;
  // the contact counter still rises.
  b.race.course = 30;  // the title course
  set32(b.kart, 760, 640);
  b.run();
  EXPECT_EQ(b.u8(1248), 2u);
  EXPECT_EQ(b.u8(1207), 0u);
  EXPECT_EQ(b.u8(1258), 0u);
}

TEST(GroundFollow, WithoutAFloorFaceTheKartGoesBack) {
  // The cell ends at x = 2048, so 3000 has no floor under it. The kart returns to its previous
  // position, and both speeds and byte 1282 are cleared.
  Bench b = bench(flat_floor(64, 100), {1000, 3000, 1000}, {3000, 3100, 1000});
  set32(b.kart, 756, 1000);
  set32(b.kart, 760, 50);
  kart_set_u8(b.kart, 1282, 1);
  b.run();
  EXPECT_EQ(b.i32(0), 1000);
  EXPECT_EQ(b.i32(4), 3000);
  EXPECT_EQ(b.i32(756), 0);
  EXPECT_EQ(b.i32(760), 0);
  EXPECT_EQ(b.u8(1282), 0u);
}

// A wall at x = 32 terrain units (1024 world) that stops karts moving towards +x.
TerBuilder walled(std::int32_t upper, std::int32_t lower) {
  TerBuilder t = flat_floor(64, 100);
  // The order of the end points sets the side that blocks: running from z 64 to z 0 stops +x, and
  // the reverse order stops -x. Edges 0 and 0 make a wall of full height.
  add_wall(t, 32, 64, 32, 0, upper, lower);
  return t;
}

TEST(GroundWallSlide, BouncesOffAFullHeightWall) {
  const CourseWorld w = make_world(walled(0, 0));
  // The 8 is the bounce in sixteenths and the 2 is the VBlank count, so a hit returns half of the
  // speed into the wall.
  WallMotion m{100, -64, 32, 1000, 300, 8, 2};
  const auto hit = ground_wall_slide(w.tables, w.terrain, m, {900, 3000, 1000}, {1100, 3000, 1000});
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->wall, 0u);
  EXPECT_EQ(hit->vel_x, -500);  // -(1000 x 8 / 16)
  EXPECT_EQ(hit->vel_z, 300);
  // The corrected point starts from the old position, not from the wall: 900 + 2 x -500 = -100.
  // Along the wall, z keeps its speed of 300 and gains 600.
  EXPECT_EQ(hit->x, 900 - 1000);
  EXPECT_EQ(hit->z, 1000 + 600);
  EXPECT_EQ(hit->impact, 1000);
  EXPECT_EQ(hit->heading_diff, 100);

  m.vel_x = 10;  // a grazing hit still bounces with 256
  const auto graze =
      ground_wall_slide(w.tables, w.terrain, m, {900, 3000, 1000}, {1100, 3000, 1000});
  ASSERT_TRUE(graze.has_value());
  // The speed into the wall is raised from 10 to 256 before the bounce, and 256 x 8 / 16 = 128.
  EXPECT_EQ(graze->vel_x, -128);
  EXPECT_EQ(graze->impact, 256);

  // Moving away from the wall's front, nothing is hit.
  EXPECT_FALSE(ground_wall_slide(w.tables, w.terrain, m, {1100, 3000, 1000}, {900, 3000, 1000}));
}

TEST(GroundWallSlide, HeightOfTheWallAndTheMargin) {
  // Upper edge 90 (2880 world), lower edge 110 (3520 world).
  struct Case {
    std::int32_t y;
    std::int16_t margin;
    bool hit;
  };
  // The kart spans y - 64 to y + 32. Its bottom must be past 2880 plus the margin: 2849 + 32 =
  // 2881 hits, 2848 + 32 = 2880 does not. Its top must be above 3520 less the margin: 3583 - 64 =
  // 3519 hits, 3584 - 64 = 3520 does not. A margin of 10 narrows both ends by 10.
  const Case cases[] = {{2848, 0, false}, {2849, 0, true},  {2858, 10, false}, {2859, 10, true},
                        {3583, 0, true},  {3584, 0, false}, {3573, 10, true},  {3574, 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "y " << c.y << " margin " << c.margin);
    const CourseWorld w = make_world(walled(90, 110), {}, [&](ExeBuilder& e) {
      // The margin comes from a table of halfwords indexed by the VBlank count plus 5, so this
      // entry has to agree with the 2 in WallMotion.
      e.put_i16(SHORTS_A_ADDR + 2 * 7, c.margin);  // VBlanks 2 + 5
    });
    const WallMotion m{0, -64, 32, 1000, 0, 16, 2};
    const auto hit = ground_wall_slide(w.tables, w.terrain, m, {900, c.y, 1000}, {1100, c.y, 1000});
    EXPECT_EQ(hit.has_value(), c.hit);
  }
}

TEST(GroundWallSlide, ACorrectedPointThatCrossesAnotherWallStaysAtTheStart) {
  TerBuilder t = flat_floor(128, 100);
  add_wall(t, 64, 128, 64, 0, 0, 0);  // ahead, stops +x
  add_wall(t, 60, 0, 60, 128, 0, 0);  // behind, stops -x
  const CourseWorld w = make_world(t);
  // A bounce of 16 sixteenths returns the whole speed. The corrected x would be 2000 - 2 x 1000 =
  // 0, beyond the second wall at 60 x 32 = 1920.
  const WallMotion m{0, -64, 32, 1000, 0, 16, 2};
  const auto hit =
      ground_wall_slide(w.tables, w.terrain, m, {2000, 3000, 1000}, {2100, 3000, 1000});
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->wall, 0u);
  // The bounce still reverses the speed even though the position is held at the start.
  EXPECT_EQ(hit->vel_x, -1000);
  EXPECT_EQ(hit->x, 2000);
  EXPECT_EQ(hit->z, 1000);
}

TEST(GroundFollow, AWallHitTakesTheCorrectedMoveWithCuesShakeSoundAndSparks) {
  // A wall at x = 160 terrain units (5120 world) in a cell of 256.
  // Bytes: 5 (< 32: a cue follows), 0x80 (cue 32), then nine spark bytes.
  TerBuilder t = flat_floor(256, 100);
  add_wall(t, 160, 256, 160, 0, 0, 0);
  Bench b = bench(t, {5020, FLOOR - 32, 1000}, {5220, FLOOR - 32, 1000},
                  {5, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  set32(b.kart, 756, 4000);
  kart_set_u8(b.kart, 1248, 10);
  b.race.listeners[0] = {5220, FLOOR - 32, 1000};
  b.run();
  EXPECT_EQ(b.u8(1241), 1u);
  EXPECT_EQ(b.i32(756), -2000);
  // Two VBlanks at the reversed speed of -2000 move the kart back by 4000 from where it started.
  EXPECT_EQ(b.i32(0), 5020 - 4000);
  EXPECT_EQ(b.u8(1245), 32u);
  EXPECT_EQ(b.u8(1207), 250u);  // 4000 / 16
  // A quarter of the strength, truncated: 250 / 4 = 62.
  EXPECT_EQ(b.u8(1258), 62u);
  // One byte for the chance, one for the cue and nine for the sparks make 11.
  EXPECT_EQ(b.race.rand_cursor, STREAM + 11);
  ASSERT_TRUE(b.race.fx_state.has_value());
  // Three sparks take three bytes each. The last one, sparks[2], starts at the seventh spark byte,
  // which is the 7 checked below.
  EXPECT_EQ(b.race.fx_state->spark_index, 3);
  const auto& spark = b.race.fx_state->sparks[2];
  EXPECT_EQ(spark[12], 14);  // 7 doubled
  EXPECT_EQ(spark[24], 0x18);
  ASSERT_FALSE(sounds(b.race).empty());
  EXPECT_EQ(sounds(b.race)[0][1], 29);
  EXPECT_EQ(sounds(b.race)[0][3], 128);
}

TEST(GroundFollow, AWallHitKnocksTheKartOffItsCarrier) {
  Bench b = bench(walled(0, 0), {900, FLOOR - 32, 1000}, {1100, FLOOR - 32, 1000});
  set32(b.kart, 756, 1000);
  b.race.objects.hooks.assign(3, {});
  // The link has two ends: the carrier holds its rider's index, here kart 0, and the kart holds
  // the carrier's index, here 1. Both must go to 255, or one side would still point at the other.
  b.race.objects.hooks[1][CARRIER_RIDER_BYTE] = 0;
  kart_set_u8(b.kart, 1256, 1);
  b.run();
  EXPECT_EQ(b.u8(1256), 255u);
  EXPECT_EQ(b.u8(1257), 1u);
  EXPECT_EQ(b.race.objects.hooks[1][CARRIER_RIDER_BYTE], 255);
}

TEST(GroundFollow, EntersWaterPartlyOrFully) {
  struct Case {
    std::int16_t depth;
    std::uint8_t state;
  };
  // The kart is in the same place both times, with its top at 3104 below the surface at 2880. The
  // halfword at 388 alone decides between state 2 and state 1.
  for (const Case c : {Case{2, 2}, Case{10, 1}}) {
    SCOPED_TRACE(c.depth);
    TerBuilder t = flat_floor(64, 100);
    // Keeps the new face's index, because the kart stores the water face as an address of 16 bytes
    // per face from WORLD_MODEL_BASE.
    const std::uint16_t water = add_sheet(t, 64, 90, 0, 3);  // surface at 2880
    Bench b = bench(t, {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000}, {3});
    kart_set_u16(b.kart, 388, static_cast<std::uint16_t>(c.depth));
    kart_set_u8(b.kart, 1248, 4);
    b.run();
    EXPECT_EQ(b.u8(1224), c.state);
    // Set only on the tick that enters the water; the second run below finds it back at 0.
    EXPECT_EQ(b.u8(1243), 1u);
    EXPECT_EQ(b.u8(1221), 1u);
    EXPECT_EQ(b.i32(920), 2880);
    EXPECT_EQ(b.i32(800), 2880);
    EXPECT_EQ(b.i32(740), static_cast<std::int32_t>(WORLD_MODEL_BASE + 16 * water));
    EXPECT_EQ(sounds(b.race), (std::vector<SoundRequest>{{0, 32, 5632, 96, 96, 0}}));

    // The next tick in water draws a byte: 3 < 16 splashes again.
    b.race.sound_queue.clear();
    // Emptied so that sounds() cannot return the entry splash if this tick queues nothing.
    b.run();
    EXPECT_EQ(b.u8(1243), 0u);
    // One byte over both ticks: entering the water splashes without a draw, and the chance is
    // taken while the kart stays in.
    EXPECT_EQ(b.race.rand_cursor, STREAM + 1);
    EXPECT_EQ(sounds(b.race), (std::vector<SoundRequest>{{0, 31, 5632, 96, 96, 0}}));
  }
}

TEST(GroundFollow, NeverInWaterWithFlagBit21) {
  TerBuilder t = flat_floor(64, 100);
  add_sheet(t, 64, 90, 0, 3);
  Bench b = bench(t, {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000});
  // The scene would put the kart in water as in the test before; bit 21 of this word is what keeps
  // it out.
  kart_set_u32(b.kart, 852, 1u << 21);
  b.run();
  EXPECT_EQ(b.u8(1224), 0u);
  EXPECT_EQ(b.u8(1243), 0u);
  EXPECT_TRUE(sounds(b.race).empty());
}

TEST(GroundFollow, ASpecialFaceAboveWithNoFloorBelowStopsTheTick) {
  TerBuilder t = flat_floor(64, 80);                  // floor at 2560, above the kart
  add_sheet(t, 64, 95, assets::TER_FACE_SPECIAL, 0);  // special face at 3040
  Bench b = bench(t, {1000, 3100, 1000}, {1000, 3100, 1000});
  // Both faces have smaller y than the kart, so they lie above it and there is no floor to settle
  // on. The step faults instead of going on without one.
  EXPECT_EQ(fault_text([&] { b.run(); }), "floor face");
}

TEST(GroundFollow, ASpecialFaceHoldsTheKartDown) {
  TerBuilder t = flat_floor(64, 100);
  add_sheet(t, 64, 95, assets::TER_FACE_SPECIAL, 0);  // 3040
  // The kart's top would be at 3100 - 64 = 3036, above the face at 3040, so it is pushed down
  // until its top touches: y = 3104. The floor found is still the one at 3200.
  Bench b = bench(t, {1000, 3090, 1000}, {1000, 3100, 1000});
  b.run();
  EXPECT_EQ(b.i32(4), 3040 + 64);
  EXPECT_EQ(b.u8(1210), 1u);
  EXPECT_EQ(b.i32(796), FLOOR);
  EXPECT_EQ(b.i32(760), (3104 - 3090) / 2);
}

TEST(GroundFollow, TheSpecialFacePushLastsOneTick) {
  TerBuilder t = flat_floor(64, 100);
  add_sheet(t, 64, 95, assets::TER_FACE_SPECIAL, 0);  // 3040
  Bench b = bench(t, {1000, 3090, 1000}, {1000, 3100, 1000});
  b.run();
  ASSERT_EQ(b.u8(1210), 1u);
  // The next tick starts below the face's reach: no push, so the flag clears and the vertical
  // speed is the floor step's own.
  Bench next = bench(flat_floor(64, 100), {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000});
  // Sets the flag by hand on a terrain without a special face, so a 0 afterwards shows that the
  // step itself clears it.
  kart_set_u8(next.kart, 1210, 1);  // left from the push
  next.run();
  EXPECT_EQ(next.u8(1210), 0u);
}

TEST(GroundFollow, AZeroVBlankTickStopsWithTheDivisionFault) {
  Bench b = bench(flat_floor(64, 100), {1000, 3000, 1000}, {1000, 3100, 1000});
  // The vertical speed is the height moved divided by the VBlank count, which leaves nothing to
  // divide by here.
  b.race.vblanks = 0;
  kart_set_u8(b.kart, 1248, 5);
  EXPECT_EQ(fault_text([&] { b.run(); }), "division by zero (the game would trap: break 0x1c00)");
}

TEST(GroundFollow, SurfaceTypeAndSlopePush) {
  TerBuilder t = flat_floor(64, 100, 5);
  t.faces[0].attr0 = 2048;  // a slope leaning towards +x
  Bench b = bench(t, {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000});
  b.race.race_clock = 0;  // the floor normal is taken as it is
  kart_set_u8(b.kart, 1248, 8);
  b.run();
  EXPECT_EQ(b.u8(1267), 5u);
  EXPECT_EQ(b.u8(1211), 160u);  // the kit's surface bytes 5..7
  EXPECT_EQ(b.u8(1213), 130u);
  EXPECT_EQ(b.i16(720), 2048);
  EXPECT_EQ(b.i16(1118), 48);  // 96 x 2048 / 4096

  // Bit 12 overrides the face's own type, which is still 5, on the second run over the same floor.
  kart_set_u32(b.kart, 852, 1u << 12);  // forced to type 2
  b.run();
  EXPECT_EQ(b.u8(1267), 2u);
}

TEST(GroundFollow, TheFloorNormalEasesByTheSizeOfTheSpeed) {
  // Later in the race the followed normal moves towards the face's (x 2048) by at most
  // V x |speed| / 2 = 100 per tick, forwards or backwards.
  struct Case {
    const char* name;
    std::int32_t speed;
    std::int16_t from;
    std::int16_t to;
  };
  // The step is 2 x 100 / 2 = 100. Used with its sign, a speed of -100 would move the normal away
  // from the face's. From 2000 the gap is 48, less than a step, so it lands on 2048 without
  // passing it.
  const Case cases[] = {
      {"forwards", 100, 0, 100},
      {"backwards", -100, 0, 100},
      {"backwards, on the normal already", -100, 2048, 2048},
      {"backwards, close", -100, 2000, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerBuilder t = flat_floor(64, 100, 5);
    t.faces[0].attr0 = 2048;
    Bench b = bench(t, {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000});
    kart_set_u8(b.kart, 1248, 8);
    set32(b.kart, 1024, c.speed);
    set16(b.kart, 720, c.from);
    set16(b.kart, 722, -4096);
    b.run();
    EXPECT_EQ(b.i16(720), c.to);
    EXPECT_EQ(b.i16(722), -4096);
  }
}

TEST(GroundFollow, AHeldKartKeepsItsHeightAndTakesTheFixedNormal) {
  // A kart that is not held would be lifted to 3168 here; the held one stays at 3300, below the
  // floor.
  Bench b = bench(flat_floor(64, 100), {1000, 3000, 1000}, {1000, 3300, 1000});
  b.normals.fixed = {100, -4000, 200};
  kart_set_u8(b.kart, 1238, 1);
  set16(b.kart, 1124, 800);
  set16(b.kart, 1126, -3000);
  kart_set_u8(b.kart, 842, 9);
  b.run();
  EXPECT_EQ(b.i32(4), 3300);
  EXPECT_EQ(b.i16(726), 100);
  EXPECT_EQ(b.i16(730), 200);
  // Loses an eighth per VBlank, truncated: 800 / 8 = 100 leaves 700, and 700 / 8 = 87 leaves 613.
  EXPECT_EQ(b.i16(1124), 613);  // 800 - 100, then - 87
  EXPECT_EQ(b.i16(1126), 0);
  EXPECT_EQ(b.u8(842), 0u);
  EXPECT_EQ(b.u8(1282), 1u);
}

TEST(GroundFollow, ADirectionalFaceGivesItsHeadingAndAQuarterPush) {
  TerBuilder t = flat_floor(64, 100, 12);  // a quad of type 12 carries the direction flag
  t.faces[0].attr0 = 4096;
  Bench b = bench(t, {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000});
  b.race.race_clock = 0;
  kart_set_u8(b.kart, 1248, 8);
  kart_set_u8(b.kart, 1270, 0);
  b.run();
  EXPECT_EQ(b.u8(1270), 1u);
  EXPECT_EQ(b.u8(1271), 0u);
  EXPECT_EQ(b.i16(1142), -1024);  // from the far edge (x = 64) towards the near one (x = 0)
  // The full normal of 4096 would push by 96 on an ordinary slope; the directional face gives a
  // quarter of it.
  EXPECT_EQ(b.i16(1118), 24);     // 96 / 4
  b.run();
  // Byte 1271 holds the previous tick's value of byte 1270, so it follows one run later.
  EXPECT_EQ(b.u8(1271), 1u);
}

TEST(KartShake, ARunningShakeGivesWayOnlyToAStrongerOne) {
  // The one shake request of every caller (kart update, ground, collisions, items): a request
  // of 50 for 12 ticks against what runs.
  struct Case {
    const char* name;
    std::uint8_t strength, left, length;
    std::uint32_t course;
    bool taken;
  };
  // What is left of a shake is strength x left / length: 250 x 10 / 50 = 50 equals the request and
  // stays, while 245 x 10 / 50 = 49 gives way. A length of 0 cannot be divided by and counts as
  // nothing running.
  const Case cases[] = {
      {"nothing running", 0, 0, 0, 1, true},
      {"ran out", 250, 0, 50, 1, true},
      {"50 left: as strong", 250, 10, 50, 1, false},
      {"20 left", 100, 10, 50, 1, true},
      {"49 left", 245, 10, 50, 1, true},
      {"a running shake of no length", 200, 5, 0, 1, true},
      {"the title course never shakes", 100, 10, 50, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaceContext race;
    race.course = c.course;
    KartState k;
    kart_set_u8(k, 1207, c.strength);
    kart_set_u8(k, 1258, c.left);
    kart_set_u8(k, 1259, c.length);
    kart_shake(k, race, 50, 12);
    // All three bytes must match the request, so a shake that was taken over in part counts as not
    // taken.
    EXPECT_EQ(kart_u8(k, 1207) == 50 && kart_u8(k, 1258) == 12 && kart_u8(k, 1259) == 12,
              c.taken);
  }
  KartState idle;
  RaceContext race;
  race.course = 4;
  // Without a length argument the shake lasts a quarter of its strength: 200 / 4 = 50.
  kart_shake(idle, race, 200);
  EXPECT_EQ(kart_u8(idle, 1207), 200);
  EXPECT_EQ(kart_u8(idle, 1258), 50);
  EXPECT_EQ(kart_u8(idle, 1259), 50);
}

TEST(GroundTerrainCheck, SurfaceTypesMustLieInTheTable) {
  // Type 31 is the last valid entry of a table of 32, so the accepted terrain sits right at the
  // limit. The special face's 200 would fail if it were checked.
  TerBuilder t = flat_floor(64, 100, 31);
  add_sheet(t, 64, 90, 0, 3);                           // water: never a floor
  add_sheet(t, 64, 80, assets::TER_FACE_SPECIAL, 200);  // special: never a floor
  const CourseWorld ok = make_world(t);
  EXPECT_TRUE(ground_terrain_check(ok.terrain, ok.tables).has_value());
  // The fourth face, so index 3 in the message, and a plain floor whose type is one past the end.
  add_sheet(t, 64, 70, 0, 32);
  const CourseWorld bad = make_world(t);
  EXPECT_EQ(ground_terrain_check(bad.terrain, bad.tables).error(),
            "face 3 surface type 32 outside the surface table (32 entries)");
}

TEST(GroundTilt, EasesTheAnglesTowardsTheNormal) {
  Bench b = bench(flat_floor(64, 100), {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000});
  set16(b.kart, 12, 800);
  set16(b.kart, 16, 4000);
  kart_set_u8(b.kart, 1248, 2);  // counter 1..15 eases by quarters
  // One call eases twice, once per VBlank. The level normal's target is 0, and 4000 takes the
  // short way round: 96 to go gives +24, then 72 to go gives +18.
  ground_tilt_to_normal(b.kart, b.race, b.world, {0, -4096, 0});
  EXPECT_EQ(b.i16(12), 450);   // 800 - 200, then - 150
  EXPECT_EQ(b.i16(16), 4042);  // +24, then +18, wrapping past 4095 towards 0
  EXPECT_EQ(b.i16(726 + 2), -4096);
}

TEST(GroundTilt, FeedsTheBounceAccumulatorsAndTheWobble) {
  for (const bool second_half : {false, true}) {
    SCOPED_TRACE(second_half);
    Bench b = bench(flat_floor(64, 100), {1000, FLOOR - 32, 1000}, {1000, FLOOR - 32, 1000}, {10});
    b.race.hz60 = second_half ? 1 : 0;
    b.race.tick_phase = second_half ? 1 : 0;
    kart_set_u8(b.kart, 372, 2);
    set16(b.kart, 1098, 50);
    set32(b.kart, 760, 20);
    set32(b.kart, 928, 6400);
    kart_set_u8(b.kart, 1253, 1);
    ground_tilt_to_normal(b.kart, b.race, b.world, {0, -4096, 0});
    EXPECT_EQ(b.i32(844), 120);  // 4 x (50 - 20)
    EXPECT_EQ(b.i32(848), 20);   // 2 x the byte
    // The accumulator above gets 2 x 10 in both cases, but in the second half of a 60 Hz pair the
    // cursor stays, so the byte is used without being consumed.
    EXPECT_EQ(b.race.rand_cursor, second_half ? STREAM : STREAM + 1);
    EXPECT_EQ(b.u8(1253), 0u);
    // The wobble closes a quarter of its gap to 100 per VBlank, truncated, and 25 + 18 = 43.
    EXPECT_EQ(b.i16(1104), 43);  // 100 / 4 = 25, then 75 / 4 = 18
  }
}

}  // namespace
}  // namespace ground_test
}  // namespace gw::sim
