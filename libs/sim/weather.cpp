// libs/sim/weather.cpp: the weather block and its tick.
#include "sim/weather.hpp"

#include "base/bytes.hpp"
#include "sim/fixed.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"

namespace gw::sim {

namespace {

// Spawn area: the drops fall in a square of 6 x 32768 world units around a point 1000 units
// ahead of the eye.
constexpr std::int32_t SPAWN_HALF = 98301;
constexpr std::int32_t SPAWN_AHEAD = 1000;

constexpr std::uint16_t DROP_SPLASH_SOUND = 31;
constexpr std::uint16_t SPLASH_PITCH = 5500;
constexpr std::uint16_t SPLASH_VOLUME = 64;
constexpr std::uint8_t SPRAY_KIND = 16;

using base::le_i16, base::le_i32, base::put_le16, base::put_le32;

// The bytes of one drop. The index check comes first, so that the slice cannot reach the bytes of
// something other than a drop.
std::span<const std::uint8_t> drop_bytes(const Weather& w, std::size_t i) {
  if (i >= WEATHER_DROPS) index_fault(static_cast<std::uint64_t>(i), WEATHER_DROPS);
  return std::span<const std::uint8_t>(w.bytes).subspan(i * WEATHER_DROP_SIZE, WEATHER_DROP_SIZE);
}

std::array<std::uint8_t, 3> scale_colour(const std::array<std::uint8_t, 3>& colour,
                                         std::int32_t numerator, std::int32_t denominator) {
  std::array<std::uint8_t, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    // The result is cut to 8 bits, so the numerator should lie between 0 and the denominator, and
    // the denominator must not be zero. A spawn life of 32..95 gives weather_tick a quarter life
    // of 8..23 to divide by.
    out[c] = static_cast<std::uint8_t>(fixed_div(wrap_mul(colour[c], numerator), denominator));
  }
  return out;
}

/// Spawns the drop at the next-drop index when it is free.
void spawn_drop(Weather& weather, RaceContext& race, const CourseWorld& world,
                std::span<const WeatherView> views, bool rain, std::uint32_t& rand_seed) {
  const std::uint8_t index = weather.bytes[WEATHER_NEXT_OFFSET];
  WeatherDrop drop = weather_drop(weather, index);
  // A life of -1 marks a free slot. While the slot is taken the index stays put, so spawning waits
  // for this drop even if others are free, and at most one drop appears per tick.
  if (drop.life != -1) return;

  // Without a view the spawn area is centred on the world origin.
  std::int32_t ex = 0, ez = 0, ahead_x = 0, ahead_z = 0;
  if (!views.empty()) {
    // With two or more views, even slots spawn around the first and odd slots around the second;
    // further views get none.
    const WeatherView& v = views.size() >= 2 ? views[index & 1u] : views[0];
    ex = v.eye[0];
    ez = v.eye[2];
    ahead_x = asr(v.forward[0] * SPAWN_AHEAD, 5);
    ahead_z = asr(v.forward[2] * SPAWN_AHEAD, 5);
  }
  // SPAWN_HALF is 3 * 32767, so draws of 0..32767 times 6 spread evenly to both sides of the
  // centre. x and z are drawn in separate statements because each draw changes the seed and their
  // order must stay fixed.
  const std::int32_t x =
      wrap_add(wrap_add(wrap_sub(ex, SPAWN_HALF), ahead_x),
               wrap_mul(6, static_cast<std::int32_t>(ps_rand_draw(rand_seed, false))));
  const std::int32_t z =
      wrap_add(wrap_add(wrap_sub(ez, SPAWN_HALF), ahead_z),
               wrap_mul(6, static_cast<std::int32_t>(ps_rand_draw(rand_seed, false))));

  const auto probe_y = wrap_mul(32, static_cast<std::int32_t>(world.terrain.height));
  const assets::GroundProbe probe = assets::ter_ground_probe(world.terrain, x, probe_y, z);
  // The draws are already spent here but the index has not moved, so the next tick tries the same
  // slot at a new place.
  if (!probe.covered) return;
  const std::int32_t g = probe.height;

  // Set when the ground found is the kind 3 surface itself; end_drop then lays a ripple instead of
  // a spray.
  drop.splash = g == probe.kind3_height ? 1 : 0;
  drop.pos[0] = x;
  drop.pos[2] = z;
  drop.ground = g;
  const auto b = static_cast<std::int8_t>(race_table_next_byte(race, world.exe));
  // The signed byte gives a life of 32..95 VBlanks: -128 / 4 + 64 is 32 and 127 / 4 + 64 is 95.
  const auto life = static_cast<std::int16_t>(b / 4 + 64);
  drop.life = life;
  drop.life_at_spawn = life;
  drop.look = {0x60, 0x60};
  if (rain) {
    drop.fall = static_cast<std::int32_t>((ps_rand_draw(rand_seed, false) >> 4) + 2048);
    drop.base_colour = {0, 255, 255};
    // y grows downward, so the drop starts life * fall above the ground and comes down as its life
    // reaches 0. With life 64 and fall 2048 that is 131072 units.
    drop.pos[1] = wrap_sub(g, wrap_mul(life, drop.fall));
  } else {
    drop.fall = static_cast<std::int32_t>((ps_rand_draw(rand_seed, false) >> 6) + 1024);
    drop.base_colour = {128, 128, 128};
    // Snow starts at three quarters of that height, so it lands with about a quarter of its life
    // left and lies there while it fades.
    drop.pos[1] = wrap_sub(g, wrap_mul(3, wrap_mul(life, drop.fall)) / 4);
  }
  drop.colour = drop.base_colour;
  weather_put_drop(weather, index, drop);
  // Reached only after a successful spawn, so the slots are filled in ring order.
  weather.bytes[WEATHER_NEXT_OFFSET] = static_cast<std::uint8_t>((index + 1) % WEATHER_DROPS);
}

/// The ripple of a raindrop on water, written like a tyre mark: the slot at the ring index,
/// which then moves on.
void lay_ripple(TyreMarkRing& ring, const Point3& at) {
  // The ring is shared with the tyre marks, so a ripple takes up a slot there and overwrites what
  // that slot held.
  if (ring.index >= TYRE_MARK_SLOTS) index_fault(std::uint64_t{ring.index}, TYRE_MARK_SLOTS);
  TyreMark& m = ring.marks[ring.index];
  m.corners = {{{-192, 0, 192}, {192, 0, 192}, {192, 0, -192}, {-192, 0, -192}}};
  m.kart_pos = at;
  m.fixed = SPLASH_MARK_BYTES;
  m.zero = 2;
  m.grey = {128, 128, 128};
  ring.index = static_cast<std::uint8_t>((ring.index + 1) % TYRE_MARK_SLOTS);
}

/// A drop whose life ran out: rain splashes, snow vanishes.
void end_drop(const WeatherDrop& drop, RaceContext& race, const CourseWorld& world, bool rain) {
  if (!rain) return;
  // The effect is placed at the ground height stored at spawn, not at the drop's own y, which may
  // not match it exactly.
  const Point3 at = {drop.pos[0], drop.ground, drop.pos[2]};
  if (drop.splash != 0) {
    // Without an effects state the ripple is left out, but the sound still plays.
    if (race.fx_state) lay_ripple(race.fx_state->tyres, at);
    race_positional_sound(race, world.tables, DROP_SPLASH_SOUND, SPLASH_PITCH, SPLASH_VOLUME, at,
                          -1);
  } else {
    ParticleSpawn p;
    p.pos = at;
    p.kind = SPRAY_KIND;
    p.colour = {0, 128, 128};
    p.width = 96;
    p.height = 96;
    p.life = 16;
    particles_spawn(race.fx_state ? &*race.fx_state : nullptr, p);
  }
}

}  // namespace

Weather weather_new() {
  Weather w;
  // A free slot is known by a life of -1, so slots left as zero bytes would count as drops in
  // flight.
  for (std::size_t i = 0; i < WEATHER_DROPS; ++i) weather_put_drop(w, i, WeatherDrop{});
  w.bytes[WEATHER_MODE_OFFSET] = WEATHER_NONE;
  return w;
}

// Unpacks a drop into a separate value. Changes to it reach the weather block only through
// weather_put_drop, which must use the same offsets.
WeatherDrop weather_drop(const Weather& w, std::size_t i) {
  const auto b = drop_bytes(w, i);
  WeatherDrop d;
  d.pos = {le_i32(b, 0), le_i32(b, 4), le_i32(b, 8)};
  d.ground = le_i32(b, 12);
  d.fall = le_i32(b, 16);
  d.life = le_i16(b, 20);
  d.life_at_spawn = le_i16(b, 22);
  d.look = {b[24], b[25]};
  d.splash = b[26];
  d.colour = {b[27], b[28], b[29]};
  d.base_colour = {b[30], b[31], b[32]};
  d.spare = {b[33], b[34], b[35]};
  return d;
}

void weather_put_drop(Weather& w, std::size_t i, const WeatherDrop& d) {
  if (i >= WEATHER_DROPS) index_fault(static_cast<std::uint64_t>(i), WEATHER_DROPS);
  const auto b = std::span<std::uint8_t>(w.bytes).subspan(i * WEATHER_DROP_SIZE, WEATHER_DROP_SIZE);
  for (std::size_t k = 0; k < 3; ++k) put_le32(b, 4 * k, d.pos[k]);
  put_le32(b, 12, d.ground);
  put_le32(b, 16, d.fall);
  put_le16(b, 20, d.life);
  put_le16(b, 22, d.life_at_spawn);
  b[24] = d.look[0];
  b[25] = d.look[1];
  b[26] = d.splash;
  for (std::size_t k = 0; k < 3; ++k) {
    b[27 + k] = d.colour[k];
    b[30 + k] = d.base_colour[k];
    b[33 + k] = d.spare[k];
  }
}

std::uint8_t weather_mode(const Weather& w) { return w.bytes[WEATHER_MODE_OFFSET]; }

void weather_set_mode(Weather& w, std::uint8_t mode, std::uint16_t word) {
  w.bytes[WEATHER_MODE_OFFSET] = mode;
  // The cast keeps the bit pattern, so a word above 32767 is stored unchanged.
  put_le16(w.bytes, WEATHER_WORD_OFFSET, static_cast<std::int16_t>(word));
}

void weather_tick(Weather& weather, RaceContext& race, const CourseWorld& world,
                  std::span<const WeatherView> views, std::uint32_t vblanks, std::uint8_t view_byte,
                  std::uint32_t& rand_seed) {
  const std::uint8_t mode = weather.bytes[WEATHER_MODE_OFFSET];
  // The mode is used up by the tick, so it has to be set again before the next one. Without that
  // the tick returns early and the drops stay frozen where they are.
  weather.bytes[WEATHER_MODE_OFFSET] = WEATHER_NONE;
  if (mode == WEATHER_NONE) return;
  const bool rain = mode == WEATHER_RAIN;
  const auto d = static_cast<std::int32_t>(vblanks);

  // Spawning comes before the loop, so a new drop already ages and falls in this tick.
  spawn_drop(weather, race, world, views, rain, rand_seed);

  for (std::size_t i = 0; i < WEATHER_DROPS; ++i) {
    WeatherDrop drop = weather_drop(weather, i);
    if (drop.life == -1) continue;
    drop.life = static_cast<std::int16_t>(wrap_sub(drop.life, d));
    // A drop at life 0 still gets its update. With 2 VBlanks a life of 0 would become -2, so any
    // negative result is set to the -1 that marks a free slot.
    if (drop.life < 0) {
      drop.life = -1;
      // The slot is freed before the effects run; end_drop works from the local copy.
      weather_put_drop(weather, i, drop);
      end_drop(drop, race, world, rain);
      continue;
    }
    drop.pos[1] = wrap_add(drop.pos[1], wrap_mul(d, drop.fall));
    // Snow that has passed the ground is put back on it and lies there for the rest of its life.
    // Rain is not held.
    if (!rain && drop.pos[1] > drop.ground) {
      drop.pos[1] = drop.ground;
      if (view_byte <= 6) drop.look = {0x80, 0x40};
    }
    const std::int32_t spawn = drop.life_at_spawn;
    // With a spawn life of 64, q is 16: lives 63 down to 48 fade in, 47 down to 16 show the full
    // colour, and below 16 snow fades out while rain keeps its colour until it ends.
    const std::int32_t q = spawn / 4;
    const std::int32_t l = drop.life;
    if (!rain && l < q) {
      drop.colour = weather_fade_out(drop.base_colour, l, q);
    } else if (l < spawn - q) {
      drop.colour = drop.base_colour;
    } else {
      // The numerator counts up from the spawn: 0 at life 63 of 64, which is black, and 15 of 16
      // at life 48.
      drop.colour = weather_fade_in(drop.base_colour, spawn - 1 - l, q);
    }
    weather_put_drop(weather, i, drop);
  }
}

std::array<std::uint8_t, 3> weather_fade_in(const std::array<std::uint8_t, 3>& colour,
                                            std::int32_t numerator, std::int32_t denominator) {
  // Same arithmetic as weather_fade_out; the direction comes from the caller, whose numerator
  // rises with age here and falls with the remaining life there.
  return scale_colour(colour, numerator, denominator);
}

std::array<std::uint8_t, 3> weather_fade_out(const std::array<std::uint8_t, 3>& colour,
                                             std::int32_t numerator, std::int32_t denominator) {
  return scale_colour(colour, numerator, denominator);
}

}  // namespace gw::sim
