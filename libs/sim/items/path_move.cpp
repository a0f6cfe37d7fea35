// libs/sim/items/path_move.cpp: the path special's start, its per-tick charge step and the
// walk that pulls the kart after a chase point along the course path.
#include "sim/items/path_move.hpp"

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/ground.hpp"
#include "sim/race.hpp"
#include "sim/tables.hpp"

namespace gw::sim::items {
namespace {

using Vec3 = std::array<std::int32_t, 3>;

Vec3 read3(const KartState& k, std::uint32_t off) {
  return {kart_i32(k, off), kart_i32(k, off + 4), kart_i32(k, off + 8)};
}

// Values go in as raw 32-bit words, so a negative coordinate keeps its bit pattern and read3 gets
// the same number back.
void write3(KartState& k, std::uint32_t off, const Vec3& v) {
  for (std::uint32_t i = 0; i < 3; ++i)
    kart_set_u32(k, off + 4 * i, static_cast<std::uint32_t>(v[i]));
}

// The path point (segment, point) scaled to world units.
Vec3 path_target(const assets::Terrain& ter, std::int16_t segment, std::int16_t point) {
  // A point number counts from its segment's first point, so the segment must be looked up first;
  // both lookups go through table_at.
  const auto& seg = table_at(ter.path_segments, segment);
  const auto& p = table_at(ter.path_points, wrap_add(seg.first_point, point));
  // Path points are stored 32 times smaller than kart positions: a path x of 100 becomes 3200.
  return {shl(p.x, 5), shl(p.y, 5), shl(p.z, 5)};
}

// The walk resumes from this pair on the next tick, so it has to be stored together with any new
// target.
void store_path(KartState& kart, const AiPathStep& step) {
  kart_set_u16(kart, PS_SEGMENT, static_cast<std::uint16_t>(step.segment));
  kart_set_u16(kart, PS_POINT, static_cast<std::uint16_t>(step.point));
}

// 5120 world units a VBlank toward the target.
void steady_move(Vec3& chase, const Vec3& target, const WorldTables& t) {
  Vec3 e{};
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // Dropping 4 bits before squaring keeps the 32-bit sum small; only the ratio of e to its
    // length matters below, so the scale cancels out.
    e[i] = asr(wrap_sub(target[i], chase[i]), 4);
    sum = wrap_add(sum, square(e[i]));
  }
  // The added 1 keeps the divisor above zero when the chase point already sits on its target.
  const std::int32_t len = wrap_add(fixed_sqrt(t, sum), 1);
  // Each axis gets its share of the length in 4096ths. A gap along one axis gives a share near
  // 4096, and 4096 * 160 / 128 = 5120.
  for (std::size_t i = 0; i < 3; ++i)
    chase[i] = wrap_add(chase[i], asr(wrap_mul(fixed_div(shl(e[i], 12), len), 160), 7));
}

}  // namespace

void specials_path_start(KartState& kart, RaceContext& race, const CourseWorld& world,
                         std::uint8_t index, const AiRandom& rand, ItemEvents& events) {
  kart_set_u32(kart, PS_EFFECT_BITS, kart_u32(kart, PS_EFFECT_BITS) | 2u);
  // The direction chosen here fixes both the state and the path function; specials_walk later
  // picks the same function from the state.
  const bool backward = (race.course_flags & 0x0002u) != 0;
  kart_set_u8(kart, PS_STATE, backward ? PATH_SPECIAL_BACKWARD : PATH_SPECIAL_FORWARD);
  // The chase point starts on the kart itself, so the pull grows from nothing instead of jerking
  // the kart.
  write3(kart, PS_CHASE, kart.pos);
  const std::int16_t seg = kart_i16(kart, AI_SEGMENT);
  const std::int16_t pt = kart_i16(kart, AI_POINT);
  const AiPathStep step = backward ? ai_path_walk(world.terrain, seg, pt, 2, false, rand)
                                   : ai_path_advance(world.terrain, seg, pt, 2, false, rand);
  store_path(kart, step);
  write3(kart, PS_TARGET, path_target(world.terrain, step.segment, step.point));

  race_kart_table_step(kart, race, world.exe, race.racers);

  std::array<std::uint8_t, 16> e{};
  e[0] = 5;
  e[1] = index;
  events.push_back(e);
}

void specials_path_tick(KartState& kart, RaceContext& race, const CourseWorld& world,
                        const AiRandom& rand) {
  const std::int32_t m = kart.special_meter;
  // The body shrinks away over the first 32 VBlanks and grows back over the last 32; the
  // growing branch wraps to 16 bits, which is what the game's halfword store keeps.
  const std::int32_t blend = m < 33    ? 4096 - 128 * m
                             : m < 388 ? 0
                                       : (m * 128 + 0x3E00) & 0xFFFF;
  // A meter of 420 gives 53760 + 15872 = 69632, which wraps to 4096; 404 gives 2048 and 388 gives
  // 0. At the low end 16 gives 2048 and an empty meter gives 4096 again.
  kart.blend = static_cast<std::int16_t>(static_cast<std::uint16_t>(blend));
  kart.spin_rate = 0;
  kart.spin_time = 0;
  kart_shake(kart, race, 200, 50);
  if (kart.special_state == PATH_SPECIAL_FORWARD || kart.special_state == PATH_SPECIAL_BACKWARD) {
    // The subtraction is signed so that a tick longer than the remaining charge ends the special:
    // 1 left and 2 VBlanks give -1, not a huge unsigned meter.
    const std::int32_t left = wrap_sub(m, static_cast<std::int32_t>(race.vblanks));
    if (left <= 0) {
      kart.special_meter = 0;
      kart.special_state = PATH_SPECIAL_ENDING;
    } else {
      kart.special_meter = static_cast<std::uint16_t>(left);
    }
  }
  specials_walk(kart, race, world, rand);
}

void specials_walk(KartState& kart, RaceContext& race, const CourseWorld& world,
                   const AiRandom& rand) {
  if (kart_i16(kart, PS_SEGMENT) == -1) return;
  const WorldTables& t = world.tables;
  const std::int32_t n = static_cast<std::int32_t>(race.vblanks);
  Vec3 target = read3(kart, PS_TARGET);
  Vec3 chase = read3(kart, PS_CHASE);
  // The loop works on local copies, so each way out after it has started must call this or the
  // progress of the tick is lost.
  const auto save = [&] {
    write3(kart, PS_TARGET, target);
    write3(kart, PS_CHASE, chase);
  };
  // Closing a quarter of the gap per VBlank makes the approach slow down: 4000 away becomes 3000,
  // then 2250.
  const auto quarter = [&](const Vec3& d) {
    for (std::size_t i = 0; i < 3; ++i) chase[i] = wrap_add(chase[i], div_pow2(d[i], 2));
  };
  // The distance is measured afresh for each VBlank, so one tick can pass several path points. A
  // tick of 0 VBlanks still takes one step before the velocity division is reached.
  for (std::int32_t step = 0; step < std::max(n, 1); ++step) {
    Vec3 d{};
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      d[i] = wrap_sub(target[i], chase[i]);
      sum = wrap_add(sum, square(asr(d[i], 5)));
    }
    const std::int32_t s = fixed_sqrt(t, sum);
    // The distance is in units of 32, so 160 means 5120 world units, exactly one steady step. The
    // next point is therefore taken before a step could run far past the current one.
    const bool near = sum == 0 || s < 160;
    const std::uint8_t state = kart_u8(kart, PS_STATE);
    if (!near) {
      if (state == PATH_SPECIAL_ENDING) {
        quarter(d);
      } else {
        steady_move(chase, target, t);
      }
    } else if (state == PATH_SPECIAL_FORWARD || state == PATH_SPECIAL_BACKWARD) {
      const std::int16_t seg = kart_i16(kart, PS_SEGMENT);
      const std::int16_t pt = kart_i16(kart, PS_POINT);
      const AiPathStep next = state == PATH_SPECIAL_FORWARD
                                  ? ai_path_advance(world.terrain, seg, pt, 1, false, rand)
                                  : ai_path_walk(world.terrain, seg, pt, 1, false, rand);
      // The new point is stored and moved toward within the same VBlank, so the chase point does
      // not pause at path points.
      store_path(kart, next);
      target = path_target(world.terrain, next.segment, next.point);
      steady_move(chase, target, t);
    } else if (state == PATH_SPECIAL_ENDING) {
      // Below 20, or 640 world units, the special is over. This return skips the kart's last pull
      // and leaves the velocity and heading as they were before the tick.
      if (s < 20) {
        kart_set_u8(kart, PS_STATE, PATH_SPECIAL_NONE);
        save();
        return;
      }
      quarter(d);
    } else if (state > PATH_SPECIAL_ENDING) {
      steady_move(chase, target, t);
    } else {
      base::tick_fault("special state 1 / 2 walked");
    }
    // The kart closes a sixteenth of its gap to the chase point each VBlank, so it trails
    // smoothly: a gap of 1600 moves it 100.
    for (std::size_t i = 0; i < 3; ++i)
      kart.pos[i] =
          wrap_add(kart.pos[i], div_pow2(wrap_sub(chase[i], kart.pos[i]), 4));
  }
  save();
  const Vec3 prev = read3(kart, PS_PREVIOUS);
  Vec3 vel{};
  // Velocity is the whole displacement since PS_PREVIOUS divided by the real VBlank count, not by
  // the count raised to 1 in the loops. PS_PREVIOUS is only read here.
  for (std::size_t i = 0; i < 3; ++i) vel[i] = fixed_div(wrap_sub(kart.pos[i], prev[i]), n);
  write3(kart, PS_VELOCITY, vel);
  const std::int32_t dir = fixed_ratan2(t, asr(wrap_sub(kart.pos[0], prev[0]), 5),
                                        asr(wrap_sub(kart.pos[2], prev[2]), 5)) &
                           4095;
  std::int32_t heading = static_cast<std::int16_t>(kart.heading);
  for (std::int32_t step = 0; step < std::max(n, 1); ++step) {
    // A turn is 4096 units, and the difference is folded to the shorter way round. From heading
    // 4000 to direction 96, -3904 becomes 192, a quarter of it is 48, and the heading moves to
    // 4048. Differences under 4 divide to zero, so the turn stops just short.
    std::int32_t diff = dir - heading;
    if (diff < -2048) {
      diff += 4096;
    } else if (diff > 2048) {
      diff -= 4096;
    }
    heading = (heading + diff / 4) & 4095;
  }
  kart.heading = static_cast<std::int16_t>(heading);
}

}  // namespace gw::sim::items
