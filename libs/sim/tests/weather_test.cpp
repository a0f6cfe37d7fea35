// libs/sim/tests/weather_test.cpp: raindrops and snowflakes: spawning around the view on the
// probed ground, falling, fading, splashes on water and spray on the floor.
#include "sim/weather.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/session.hpp"
#include "testkit/exe.hpp"
#include "testkit/ter.hpp"

namespace gw::sim {
namespace weather_test {
namespace {

constexpr std::int32_t FLOOR_Y = 100;  // terrain units
// Y grows downward, so 50 lies above the floor at 100. World heights are terrain heights times 32:
// 1600 for the water and 3200 for the floor.
constexpr std::int32_t WATER_Y = 50;
constexpr std::uint32_t SEED = 99;

/// One grid cell spanning the whole spawn area, a floor over it and, when asked, water above
/// the floor. The default water lies far below, so only a water face makes a splash.
assets::Terrain weather_terrain(bool floor, bool water) {
  testkit::TerBuilder b;
  // The cell runs from -8192 to 8192 on x and z, just past the quads' 8000. The farthest a drop
  // can land in these tests is 1000 + 98301 + 128000 = 227301 world units, about 7103 terrain
  // units, so no spawn misses the faces.
  b.origin = {-8192, 0, -8192};
  b.cell_size = {16384, 1, 16384};
  b.kind3_default = 60000;
  const auto flat = [](std::int32_t y) {
    return std::array<std::array<std::int32_t, 3>, 4>{
        {{-8000, y, -8000}, {-8000, y, 8000}, {8000, y, 8000}, {8000, y, -8000}}};
  };
  if (floor) b.cell(0, 0).floors.push_back(b.quad(flat(FLOOR_Y)));
  if (water) b.cell(0, 0).floors.push_back(b.quad(flat(WATER_Y), 0, 3));
  return assets::ter_parse(b.build()).value();
}

struct Fixture {
  CourseWorld world;
  RaceContext race;
  Weather weather = weather_new();
  std::uint32_t seed = SEED;
  std::uint32_t table = 0;

  // The mode is set before each tick because a tick leaves it at WEATHER_NONE, as the first test
  // checks; a second tick without setting it again would spawn nothing.
  void tick(std::uint8_t mode, std::uint32_t vblanks, std::span<const WeatherView> views = {},
            std::uint8_t view_byte = 0) {
    weather_set_mode(weather, mode, 0);
    weather_tick(weather, race, world, views, vblanks, view_byte, seed);
  }
};

Fixture fixture(std::vector<std::uint8_t> table, bool floor = true, bool water = false) {
  testkit::ExeBuilder b;
  b.standard_tables();
  Fixture f;
  f.table = b.alloc(static_cast<std::uint32_t>(table.size()));
  b.put_bytes(f.table, table);
  f.world.exe = exe_text_from_psx(b.build()).value();
  f.world.tables = world_tables(f.world.exe);
  f.world.terrain = weather_terrain(floor, water);
  // The cursor starts on the test's own bytes, so each drop that spawns takes its life from the
  // next entry of the given table instead of the standard ones.
  f.race.rand_cursor = f.table;
  f.race.players = 1;
  EffectsBlock fx;
  fx.kind_words.assign(41, 0);
  f.race.fx_state = fx;
  return f;
}

/// The next `n` values of the generator from `seed`.
std::vector<std::int32_t> draws(std::uint32_t seed, int n) {
  // Runs the same generator beside the one under test. A spawned drop takes three values in order,
  // x, z and then fall speed, so a test asks for three and checks the drop against them.
  std::vector<std::int32_t> out;
  for (int i = 0; i < n; ++i) {
    const PsRandStep s = ps_rand_next(seed);
    seed = s.seed;
    out.push_back(static_cast<std::int32_t>(s.value));
  }
  return out;
}

TEST(Weather, RaindropSpawnsOnTheFloorAndFadesIn) {
  Fixture f = fixture({0x80});
  const auto r = draws(SEED, 3);
  f.tick(WEATHER_RAIN, 2);
  const WeatherDrop d = weather_drop(f.weather, 0);
  const std::int32_t ground = FLOOR_Y * 32;
  const std::int32_t fall = (r[2] >> 4) + 2048;
  // 98301 is 3 x 32767, so a 15-bit draw times 6 spreads the drop evenly from -98301 to 98301
  // around the centre.
  EXPECT_EQ(d.pos[0], -98301 + 6 * r[0]);
  EXPECT_EQ(d.pos[2], -98301 + 6 * r[1]);
  EXPECT_EQ(d.ground, ground);
  EXPECT_EQ(d.fall, fall);
  // Life 32 from the table byte -128; this tick already took 2 VBlanks of it.
  EXPECT_EQ(d.life_at_spawn, 32);
  EXPECT_EQ(d.life, 30);
  // A raindrop starts life x fall above its ground, here 32 x fall, so it arrives just as its life
  // runs out. Two VBlanks of falling are already added.
  EXPECT_EQ(d.pos[1], ground - 32 * fall + 2 * fall);
  EXPECT_EQ(d.splash, 0);
  EXPECT_EQ(d.look, (std::array<std::uint8_t, 2>{0x60, 0x60}));
  EXPECT_EQ(d.base_colour, (std::array<std::uint8_t, 3>{0, 255, 255}));
  EXPECT_EQ(d.colour, (std::array<std::uint8_t, 3>{0, 31, 31}));  // 1/8 of the way in
  EXPECT_EQ(f.weather.bytes[WEATHER_NEXT_OFFSET], 1);
  EXPECT_EQ(weather_mode(f.weather), WEATHER_NONE);
  EXPECT_EQ(f.race.rand_cursor, f.table + 1);
  EXPECT_EQ(f.seed, ps_rand_advance(SEED, 3));
  // A life of -1 marks an empty slot.
  for (std::size_t i = 1; i < WEATHER_DROPS; ++i) EXPECT_EQ(weather_drop(f.weather, i).life, -1);
}

TEST(Weather, LifeComesFromTheSignedTableByte) {
  struct Case {
    std::uint8_t byte;
    std::int16_t life;
  };
  // Toward zero: -7 / 4 is -1.
  for (const Case& c :
       std::vector<Case>{{0x80, 32}, {0x7F, 95}, {0xFF, 64}, {0xF9, 63}, {0x00, 64}}) {
    SCOPED_TRACE(testing::Message() << "byte " << int{c.byte});
    Fixture f = fixture({c.byte});
    // Zero VBlanks spawn the drop without ageing it. Its life is 64 plus the signed byte over 4:
    // 0x7F gives 64 + 31 = 95, and 0xF9, which is -7, gives 63.
    f.tick(WEATHER_RAIN, 0);
    EXPECT_EQ(weather_drop(f.weather, 0).life_at_spawn, c.life);
    EXPECT_EQ(weather_drop(f.weather, 0).life, c.life);
  }
}

TEST(Weather, SpawnsAroundTheViewAhead) {
  Fixture f = fixture({0x80, 0x80});
  // A forward component of 4096 pushes the spawn centre 128000 units that way; a component of 0
  // leaves that axis centred on the view.
  const std::vector<WeatherView> views = {{{1000, 0, 2000}, {4096, 0, 0}},
                                          {{-7000, 0, 9000}, {0, 0, -4096}}};
  auto r = draws(SEED, 3);
  f.tick(WEATHER_RAIN, 0, std::span(views).first(1));
  EXPECT_EQ(weather_drop(f.weather, 0).pos[0], 1000 - 98301 + 128000 + 6 * r[0]);
  EXPECT_EQ(weather_drop(f.weather, 0).pos[2], 2000 - 98301 + 6 * r[1]);
  // With two views drop 1 is placed around the second player's view.
  r = draws(f.seed, 3);
  f.tick(WEATHER_RAIN, 0, views);
  EXPECT_EQ(weather_drop(f.weather, 1).pos[0], -7000 - 98301 + 6 * r[0]);
  EXPECT_EQ(weather_drop(f.weather, 1).pos[2], 9000 - 98301 - 128000 + 6 * r[1]);
}

TEST(Weather, ModeTwoFreezesEverything) {
  Fixture f = fixture({0x80});
  f.tick(WEATHER_RAIN, 2);
  const Weather before = f.weather;
  const std::uint32_t seed = f.seed, cursor = f.race.rand_cursor;
  // The drop from the first tick is still alive, so equality also shows that it neither ages nor
  // falls although two VBlanks pass.
  f.tick(WEATHER_NONE, 2);
  EXPECT_EQ(f.weather, before);
  EXPECT_EQ(f.seed, seed);
  EXPECT_EQ(f.race.rand_cursor, cursor);
}

TEST(Weather, TheSeventeenthDropWaitsForSlotZero) {
  Fixture f = fixture(std::vector<std::uint8_t>(20, 0x80));  // every drop lives 32 VBlanks
  for (int i = 0; i < 16; ++i) f.tick(WEATHER_RAIN, 1);
  for (std::size_t i = 0; i < WEATHER_DROPS; ++i) EXPECT_NE(weather_drop(f.weather, i).life, -1);
  EXPECT_EQ(f.weather.bytes[WEATHER_NEXT_OFFSET], 0);
  // Drop 0 spawned in the first of sixteen one-VBlank ticks and aged in all of them, that one
  // included: 32 - 16 = 16.
  EXPECT_EQ(weather_drop(f.weather, 0).life, 16);
  const std::uint32_t seed = f.seed;
  f.tick(WEATHER_RAIN, 1);  // slot 0 busy: nothing drawn
  EXPECT_EQ(f.seed, seed);
  EXPECT_EQ(f.race.rand_cursor, f.table + 16);
  EXPECT_EQ(weather_drop(f.weather, 0).life, 15);
  // The spawn attempt comes before ageing: slot 0 is still taken when this tick looks at it, and
  // only then does its life go from 15 to below zero.
  f.tick(WEATHER_RAIN, 16);  // drop 0 ends; the next tick takes its slot
  EXPECT_EQ(weather_drop(f.weather, 0).life, -1);
  f.tick(WEATHER_RAIN, 0);
  EXPECT_EQ(weather_drop(f.weather, 0).life, 32);
  EXPECT_EQ(f.weather.bytes[WEATHER_NEXT_OFFSET], 1);
}

TEST(Weather, RainOnTheFloorThrowsSpray) {
  Fixture f = fixture({0x80});
  f.tick(WEATHER_RAIN, 0);
  const WeatherDrop d = weather_drop(f.weather, 0);
  // 33 VBlanks outlast the life of 32, so the drop ends within this one tick.
  f.tick(WEATHER_RAIN, 33);
  EXPECT_EQ(weather_drop(f.weather, 0).life, -1);
  // The particle ring steps its index before writing, so the first spray lands in slot 1, not slot
  // 0.
  const Particle& p = f.race.fx_state->particles[1];
  EXPECT_EQ(f.race.fx_state->ring_index, 1);
  EXPECT_EQ(p.pos, (Point3{d.pos[0], FLOOR_Y * 32, d.pos[2]}));
  EXPECT_EQ(p.kind, 16);
  EXPECT_EQ(p.colour, (std::array<std::uint8_t, 3>{0, 128, 128}));
  EXPECT_EQ(p.width, 96);
  EXPECT_EQ(p.height, 96);
  EXPECT_EQ(p.life, 16);
  EXPECT_EQ(p.vel, (Point3{}));
  EXPECT_EQ(f.race.fx_state->tyres.index, 0);
  EXPECT_TRUE(f.race.sound_queue.empty());
}

TEST(Weather, RainOnWaterSplashesWithASound) {
  Fixture f = fixture({0x80}, true, true);
  f.tick(WEATHER_RAIN, 0);
  const WeatherDrop d = weather_drop(f.weather, 0);
  EXPECT_EQ(d.splash, 1);
  EXPECT_EQ(d.ground, WATER_Y * 32);
  const Point3 at = {d.pos[0], WATER_Y * 32, d.pos[2]};
  // With the listener on the very spot of the splash the distance is zero, so the expected sound
  // levels do not depend on where the drop was drawn.
  f.race.listeners[0] = at;
  f.tick(WEATHER_RAIN, 40);
  const TyreMarkRing& ring = f.race.fx_state->tyres;
  EXPECT_EQ(ring.index, 1);
  TyreMark want;
  want.corners = {{{-192, 0, 192}, {192, 0, 192}, {192, 0, -192}, {-192, 0, -192}}};
  want.kart_pos = at;
  want.fixed = {0x60, 0xE0, 0x20, 0x20, 0x20, 0x00, 0x20, 0x00, 0x15, 0x0D, 0x40, 0x82};
  want.zero = 2;
  want.grey = {128, 128, 128};
  EXPECT_EQ(ring.marks[0], want);
  EXPECT_EQ(f.race.fx_state->ring_index, 0);  // no spray
  ASSERT_EQ(f.race.sound_queue.size(), 1u);
  EXPECT_EQ(f.race.sound_queue[0].requests, (std::vector<SoundRequest>{{0, 31, 5500, 64, 64, 0}}));

  // Without an effects block the ripple is not laid, but the sound still plays.
  Fixture g = fixture({0x80}, true, true);
  g.race.fx_state.reset();
  g.race.listeners[0] = at;
  g.tick(WEATHER_RAIN, 0);
  g.tick(WEATHER_RAIN, 40);
  EXPECT_EQ(g.race.sound_queue.size(), 1u);
}

TEST(Weather, SnowSettlesFadesAndEndsSilently) {
  Fixture f = fixture({0x80}, true, true);
  const auto r = draws(SEED, 3);
  f.tick(1, 2);
  WeatherDrop d = weather_drop(f.weather, 0);
  // Snow falls slower than rain: the same draw is shifted by 6 instead of 4 and added to 1024
  // instead of 2048.
  const std::int32_t fall = (r[2] >> 6) + 1024;
  const std::int32_t ground = WATER_Y * 32;
  EXPECT_EQ(d.fall, fall);
  // Snow falls for three quarters of its life and lies still for the last one. With life 32 it
  // starts 24 x fall above the ground, and is here already 2 x fall lower.
  EXPECT_EQ(d.pos[1], ground - 3 * 32 * fall / 4 + 2 * fall);
  EXPECT_EQ(d.base_colour, (std::array<std::uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(d.colour, (std::array<std::uint8_t, 3>{16, 16, 16}));

  f.tick(1, 12);  // life 18: still falling, at full colour
  d = weather_drop(f.weather, 0);
  // 14 of the 24 VBlanks of falling have passed, so 10 are left.
  EXPECT_EQ(d.pos[1], ground - 10 * fall);
  EXPECT_EQ(d.look, (std::array<std::uint8_t, 2>{0x60, 0x60}));
  EXPECT_EQ(d.colour, d.base_colour);

  f.tick(1, 11);  // life 7 of quarter 8: past its ground, lying there and fading out
  d = weather_drop(f.weather, 0);
  EXPECT_EQ(d.pos[1], ground);
  EXPECT_EQ(d.look, (std::array<std::uint8_t, 2>{0x80, 0x40}));
  // In the last quarter the colour follows the life left: 128 x 7 / 8 = 112.
  EXPECT_EQ(d.colour, (std::array<std::uint8_t, 3>{112, 112, 112}));

  f.tick(1, 10);
  EXPECT_EQ(weather_drop(f.weather, 0).life, -1);
  EXPECT_EQ(f.race.fx_state->tyres.index, 0);
  EXPECT_TRUE(f.race.sound_queue.empty());
  EXPECT_EQ(f.race.fx_state->ring_index, 0);
}

TEST(Weather, AHighViewByteKeepsTheFallingLook) {
  Fixture f = fixture({0x80});
  f.tick(1, 2);
  // 25 VBlanks in all exceed the 24 of falling, so the flake lies on the ground. With a view byte
  // of 0 its look would have changed by now, as in the snow test above.
  f.tick(1, 23, {}, 7);
  const WeatherDrop d = weather_drop(f.weather, 0);
  EXPECT_EQ(d.pos[1], FLOOR_Y * 32);
  EXPECT_EQ(d.look, (std::array<std::uint8_t, 2>{0x60, 0x60}));
}

TEST(Weather, NoDropWhereTheProbeFindsNoFloor) {
  Fixture f = fixture({0x80}, false, false);
  f.tick(WEATHER_RAIN, 2);
  // The position is drawn first because the probe needs it. A failed probe then ends the spawn
  // before the fall draw, the table byte and the step to the next slot.
  EXPECT_EQ(weather_drop(f.weather, 0).life, -1);
  EXPECT_EQ(f.weather.bytes[WEATHER_NEXT_OFFSET], 0);
  EXPECT_EQ(f.seed, ps_rand_advance(SEED, 2));  // the two position draws only
  EXPECT_EQ(f.race.rand_cursor, f.table);
}

TEST(Weather, FadesScaleEachChannel) {
  const std::array<std::uint8_t, 3> c = {0, 255, 128};
  // Each channel is multiplied by the fraction and truncated: 255 x 3 / 8 = 95.6 gives 95.
  EXPECT_EQ(weather_fade_in(c, 3, 8), (std::array<std::uint8_t, 3>{0, 95, 48}));
  EXPECT_EQ(weather_fade_out(c, 7, 8), (std::array<std::uint8_t, 3>{0, 223, 112}));
  try {
    weather_fade_out(c, 1, 0);
    // Reached only if the zero divisor raised no fault.
    FAIL() << "no fault";
  } catch (const base::TickFault& e) {
    EXPECT_EQ(e.text, DIVISION_BY_ZERO_TEXT);
  }
}

}  // namespace
}  // namespace weather_test
}  // namespace gw::sim
