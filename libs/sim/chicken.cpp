// libs/sim/chicken.cpp: the chicken's spawn, fall, hops, turn and catch.
#include "sim/chicken.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim {

namespace {

// The seed is moved on in place by each draw, so the number and order of calls fix what later
// draws give.
std::int32_t draw(std::uint32_t& seed) {
  return static_cast<std::int32_t>(ps_rand_draw(seed, false));
}

// Tests a box, not a sphere, of f x 4096 units to each side, in 64 bits so that far points cannot
// wrap. f = 64 reaches 262144 units; f = 0 leaves an empty range, so nothing counts as near.
bool near_any(const Point3& p, std::span<const Point3> avoid, std::int32_t f) {
  const std::int64_t r = std::int64_t{f} * 4096;
  for (const Point3& a : avoid) {
    bool inside = true;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int64_t d = std::int64_t{p[i]} - a[i];
      if (d < -r || d > r - 1) inside = false;
    }
    if (inside) return true;
  }
  return false;
}

// Loops until it hits a segment that is not excluded, so the caller must make sure there is one.
// Dividing by 32767 / n + 1 spreads the draw over the list: with 10 segments the divisor is 3277,
// and 32767 gives 9.
Point3 region_trial(const assets::Terrain& ter, std::uint32_t& seed) {
  const auto& regions = ter.path_segments;
  const auto n = static_cast<std::int32_t>(regions.size());
  std::int32_t r = 0;
  do {
    r = draw(seed) / (32767 / n + 1);
  } while (r >= n || regions[static_cast<std::size_t>(r)].h10 == CHICKEN_REGION_EXCLUDED);
  const auto& reg = regions[static_cast<std::size_t>(r)];
  // The same scaling picks a point inside the segment: with 5 points the divisor is 6554, so a
  // draw of 20000 gives point 3, counted from first_point. A segment of no points divides by zero.
  const std::int32_t pick = wrap_add(
      fixed_div(draw(seed), wrap_add(fixed_div(32767, reg.point_count), 1)), reg.first_point);
  const auto& pt = table_at(ter.path_points, pick);
  return {shl(pt.x, 5), wrap_mul(pt.y, 32), shl(pt.z, 5)};
}

// One table byte chooses between the first two avoid points, half the values each. A missing point
// is replaced by the origin.
Point3 avoid_trial(RaceContext& race, const ExeText& exe, std::span<const Point3> avoid,
                   std::uint32_t& seed) {
  const std::uint8_t byte = race_table_next_byte(race, exe);
  const std::size_t which = byte < 128 ? 0 : 1;
  const Point3 base = which < avoid.size() ? avoid[which] : Point3{};
  Point3 p{};
  // Each axis takes its own draw, in x, y, z order. A draw of 16384 times 32 is 0x80000, which
  // cancels the offset and lands on the base coordinate.
  for (std::size_t i = 0; i < 3; ++i)
    p[i] = wrap_add(wrap_sub(base[i], 0x80000), shl(draw(seed), 5));
  return p;
}

}  // namespace

void race_cue_push(RaceContext& race, std::uint8_t character, std::uint8_t code) {
  // A full list keeps its older cues and drops the new one.
  if (race.no_announce != 0 || race.announcements.size() > 255) return;
  race.announcements.push_back(Announcement{static_cast<std::uint16_t>(character << 8), code});
}

// The order is kept because avoid_trial takes entries 0 and 1.
std::vector<Point3> chicken_kart_points(std::span<KartState* const> karts, std::size_t n) {
  std::vector<Point3> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(table_at(karts, i)->pos);
  return out;
}

void chicken_spawn(Chicken& c, RaceContext& race, const CourseWorld& world,
                   std::span<const Point3> avoid, std::uint32_t& rand_seed,
                   const StuntLists& stunt) {
  const assets::Terrain& ter = world.terrain;
  c.vy = 0;
  const bool regions = !ter.path_segments.empty();
  // Without this test region_trial would never return. The list must also be known not to be
  // empty, since all_of is true for an empty one.
  if (regions && std::all_of(ter.path_segments.begin(), ter.path_segments.end(),
                             [](const auto& s) { return s.h10 == CHICKEN_REGION_EXCLUDED; }))
    base::tick_fault("chicken: every spawn region is excluded");
  std::int32_t f = 64;
  std::optional<std::pair<Point3, assets::GroundProbe>> found;
  // A trial fails by being too near an avoid point or by having no ground, and either way the
  // radius shrinks by one. After 64 failures it is 0 and distance no longer rejects a place.
  for (std::uint32_t trial = 0; trial < CHICKEN_SPAWN_TRIALS && !found; ++trial) {
    const Point3 p =
        regions ? region_trial(ter, rand_seed) : avoid_trial(race, world.exe, avoid, rand_seed);
    if (!near_any(p, avoid, f)) {
      auto probe = assets::ter_ground_probe(ter, p[0], p[1], p[2]);
      if (probe.nearest) {
        found.emplace(p, std::move(probe));
        break;
      }
    }
    f = std::max(f - 1, 0);
  }
  if (!found)
    base::tick_fault(
        fmt::format("chicken: no floor found in {} spawn trials", CHICKEN_SPAWN_TRIALS));
  const auto& [p, probe] = *found;
  c.x = p[0];
  c.y = p[1];
  c.z = p[2];
  // The loop accepted only a probe with `nearest` set, so there is a floor here even when
  // nearest_ge is empty.
  const auto& floor = probe.nearest_ge ? probe.nearest_ge : probe.nearest;
  c.grounded = floor ? 1 : 0;
  if (c.grounded) {
    const std::int32_t h = floor->second;
    // The chicken's origin is kept 8192 above the ground (y is down); chicken_tick uses the same
    // offset for landing and for the ceiling.
    c.y = wrap_sub(h, 8192);
    c.floor_y = h;
    // Probed again from the raised position; a special surface counts as a ceiling only when it
    // lies higher than the floor, that is, at a smaller y.
    const auto above = assets::ter_ground_probe(ter, c.x, c.y, c.z);
    if (above.special && above.special->second < h) {
      c.ceiling_y = above.special->second;
      c.has_ceiling = 1;
    } else {
      c.has_ceiling = 0;
    }
  }
  // A byte times 16 gives 0 to 4080, a full turn in steps of 16.
  c.heading = static_cast<std::int16_t>(race_table_next_byte(race, world.exe) * 16);
  if (world.course.course_kind == COURSE_KIND_STUNT) {
    const std::int32_t g = stunt_gates_passed(stunt);
    c.section = -1;
    // The first passed gate that contains the chicken wins, and section stays -1 when none does.
    // Gate 3 with fraction 40 gives 424.
    for (std::int32_t i = 0; i < g; ++i) {
      if (!stunt_point_in_gate(stunt.ribbon->first, stunt.ribbon->second, i, asr(c.x, 9),
                               asr(c.z, 9)))
        continue;
      const auto place = stunt_gate_advance(stunt, world.tables, asr(c.x, 5), asr(c.z, 5), i);
      c.section = wrap_add(wrap_mul(i, 128), place ? place->fraction : 0);
      break;
    }
  }
}

void chicken_tick(std::span<KartState* const> karts, Chicken& c, RaceContext& race,
                  const CourseWorld& world, std::uint32_t& rand_seed, const StuntLists& stunt,
                  const RumbleRequest& rumble) {
  const auto h = static_cast<std::int32_t>(race.vblanks);
  if (c.grounded == 1) {
    // Closed form of h single steps that each add 96 to vy and then move by it. From rest, h = 2
    // gives 48 x 6 = 288, the same as 96 + 192, so y must be moved before vy is changed.
    c.y = wrap_add(c.y, wrap_add(wrap_mul(h, c.vy), wrap_mul(48, wrap_mul(h, h + 1))));
    c.vy = wrap_add(c.vy, wrap_mul(96, h));
    if (c.has_ceiling && wrap_sub(c.y, 8192) <= c.ceiling_y) {
      c.y = wrap_add(c.ceiling_y, 8192);
      c.vy = 0;
    }
    if (wrap_add(c.y, 8192) >= c.floor_y) {
      c.y = wrap_sub(c.floor_y, 8192);
      // Gravity brings a resting chicken back here each tick, so a byte is read each time; 32 of
      // its 256 values start a hop.
      if (race_table_next_byte(race, world.exe) >= 32) {
        c.vy = 0;
      } else {
        const std::uint8_t w = race_table_next_byte(race, world.exe);
        // The upward speed runs from 1024 to 2016 in steps of 32.
        c.vy = -(1024 + 32 * (w >> 3));
        race_positional_sound(race, world.tables, 11, 5632, 160, {c.x, c.y, c.z}, -1);
      }
    }
  }
  const std::size_t humans = std::min<std::size_t>(karts.size(), race.players);
  std::optional<std::size_t> nearest;
  std::uint32_t best = 0;
  for (std::size_t i = 0; i < humans; ++i) {
    const KartState& k = *karts[i];
    const std::array<std::int32_t, 3> ref{kart_i32(k, 816), kart_i32(k, 824), kart_i32(k, 832)};
    const std::array<std::int32_t, 3> me{c.x, c.y, c.z};
    std::uint32_t d = 0;
    for (std::size_t a = 0; a < 3; ++a) {
      // Shifting before squaring keeps the squares small. The catch limit of 255 below therefore
      // means closer than 16 x 1024 = 16384 units.
      const std::int32_t v = asr(wrap_sub(ref[a], me[a]), 10);
      d += static_cast<std::uint32_t>(wrap_mul(v, v));
    }
    if (!nearest || d < best) {
      nearest = i;
      best = d;
    }
  }
  if (!nearest) return;
  KartState& kart = *karts[*nearest];
  const std::int32_t a = fixed_ratan2(world.tables, asr(wrap_sub(kart.pos[0], c.x), 10),
                                      asr(wrap_sub(kart.pos[2], c.z), 10));
  // Turns an eighth of the remaining angle per VBlank, at least once even when h is 0. From 800
  // off it moves 100, then 87; differences under 8 truncate to no turn.
  for (std::int32_t r = 0; r < std::max(h, 1); ++r)
    c.heading = static_cast<std::int16_t>((c.heading + angle_wrap(a - c.heading) / 8) & 0xFFF);
  if (best > 255) return;

  // This condition guards the count alone: the sounds, bursts and respawn below happen on a touch
  // even when it does not score.
  if (kart_u8(kart, 1223) == 0 && race.countdown == 0 && kart_u8(kart, 1196) < race.chicken.catch_target) {
    const auto count = static_cast<std::uint8_t>(kart_u8(kart, 1196) + 1);
    kart_set_u8(kart, 1196, count);
    kart_set_u8(kart, 1276, 13);
    kart_set_u8(kart, 1200, 0);
    kart_set_u16(kart, 1092, 1);
    // The deciding catch finishes both karts, with cue 2 for the other kart and cue 3 for the
    // catcher.
    if (count >= race.chicken.catch_target) {
      kart_set_u8(kart, 1223, 1);
      kart_set_u8(kart, 1273, 128);
      kart_set_u8(kart, 1174, static_cast<std::uint8_t>(kart_u8(kart, 1174) | 1));
      const std::size_t other = 1 - (kart_u8(kart, 1239) & 1);
      if (other < karts.size()) {
        KartState& o = *karts[other];
        kart_set_u8(o, 1223, 1);
        kart_set_u8(o, 1174, static_cast<std::uint8_t>(kart_u8(o, 1174) | 1));
        kart_set_u8(o, 1273, 128);
        race_cue_push(race, kart_u8(o, 1202), 2);
      }
      race_cue_push(race, kart_u8(kart, 1202), 3);
    } else {
      const std::uint8_t b = race_table_next_byte(race, world.exe);
      const std::uint8_t mark = b < 85 ? 8 : (b < 170 ? 4 : 2);
      kart_set_u8(kart, 1245, static_cast<std::uint8_t>(kart_u8(kart, 1245) | mark));
    }
  }
  if (race.course != 30 && rumble) rumble(kart, 200, 50);
  race_positional_sound(race, world.tables, 20, 5632, 128, {c.x, c.y, c.z}, -1);
  race_positional_sound(race, world.tables, 11, 5632, 160, {c.x, c.y, c.z}, -1);
  // Burst at the old place before the spawn overwrites the position, then again at the new one.
  chicken_burst(c, race, world.exe);
  const auto avoid = chicken_kart_points(karts, humans);
  chicken_spawn(c, race, world, avoid, rand_seed, stunt);
  chicken_burst(c, race, world.exe);
}

// Reads 47 table bytes, 2 for the puff and 9 for each of five feathers. The reads are separate
// initialisers to fix their order; merging them into call arguments would let it vary.
void chicken_burst(const Chicken& c, RaceContext& race, const ExeText& exe) {
  const auto next = [&] { return race_table_next_byte(race, exe); };
  const auto sbyte = [&] { return static_cast<std::int32_t>(static_cast<std::int8_t>(next())); };
  const std::uint8_t a = next();
  const std::int32_t b = sbyte();
  ParticleSpawn puff;
  puff.pos = {c.x, c.y, c.z};
  puff.angle = a * 16;
  puff.spin = b < 0 ? -64 : 64;
  puff.kind = 17;
  puff.colour = {128, 128, 128};
  puff.width = 384;
  puff.height = 384;
  puff.life = 32;
  particles_spawn(race_effects(race), puff);
  for (int k = 0; k < 5; ++k) {
    const std::uint8_t d = next();
    const std::int32_t e = sbyte(), f = sbyte(), g = sbyte();
    const std::int32_t i = sbyte(), j = sbyte(), kk = sbyte();
    const std::uint8_t m = next();
    const std::int32_t n = sbyte();
    ParticleSpawn feather;
    feather.pos = {wrap_add(c.x, 32 * e), wrap_add(c.y, 32 * f), wrap_add(c.z, 32 * g)};
    feather.vel = {4 * i, 4 * j, 4 * kk};
    feather.angle = m * 16;
    feather.spin = n / 2;
    feather.kind = 9;
    feather.colour = {128, 128, 128};
    // Sets the size to 64 to 127, so a feather never shrinks to nothing.
    feather.width = (d >> 2) | 0x40;
    feather.height = feather.width;
    feather.life = 32;
    particles_spawn(race_effects(race), feather);
  }
}

}  // namespace gw::sim
