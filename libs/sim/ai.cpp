// libs/sim/ai.cpp: the computer drivers: path walks, path and arena drivers, steering.
#include "sim/ai.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "sim/fixed.hpp"
#include "sim/race.hpp"

namespace gw::sim {

namespace {

// Works out which pad buttons a computer driver presses in one tick and the point it steers at.
// ai_drivers_tick chooses between following the course path and heading for a rival. On the path,
// ai_driver_tick looks a few points along linked segments, makes a target of the point it reaches
// and hands it to ai_steer_pad, which turns the angle to the target into buttons. Modes, habits,
// counters and the target live in the kart's state between ticks. Random draws share the caller's
// seed, so adding, dropping or reordering a draw changes the later choices.
const assets::TerPathSegment& segment_at(const assets::Terrain& ter, std::int32_t segment) {
  return table_at(ter.path_segments, segment);
}

const assets::TerPathPoint& point_at(const assets::Terrain& ter, std::int32_t segment,
                                     std::int32_t point) {
  const auto& seg = segment_at(ter, segment);
  // The point number counts from the segment's own first_point: with first_point 40, point 3 is
  // table entry 43.
  return table_at(ter.path_points, wrap_add(seg.first_point, point));
}

std::int32_t angle_at(const assets::Terrain& ter, std::int32_t segment, std::int32_t point) {
  return point_at(ter, segment, point).a;
}

/// One of `count` linked segments from link `first` on: the first with `first_branch`, else each
/// further one replaces the choice when its draw is at most 0x3FFF.
std::int32_t choose_link(const assets::Terrain& ter, std::int32_t first, std::int32_t count,
                         bool first_branch, const AiRandom& rand) {
  std::int32_t chosen = table_at(ter.links, first);
  // Taking the first branch uses no draw, so the flag also changes what later draws return.
  if (first_branch) return chosen;
  for (std::int32_t i = 1; i < count; ++i) {
    // A draw is made for each further link, even after one was taken. With draws from 0 to 0x7FFF
    // and three links, the last is chosen half the time and the other two a quarter each.
    if (rand() <= 0x3FFF) chosen = table_at(ter.links, wrap_add(first, i));
  }
  return chosen;
}

/// One point on; the position moves in place and the folded angle change is returned.
std::int32_t step_forward(const assets::Terrain& ter, std::int32_t& segment, std::int32_t& point,
                          bool first_branch, const AiRandom& rand) {
  // Read before the move, because segment and point are references that the branches below
  // overwrite.
  const std::int32_t before = angle_at(ter, segment, point);
  const auto& seg = segment_at(ter, segment);
  const std::int32_t next = wrap_add(point, 1);
  if (next < seg.point_count) {
    point = next;
  } else if (seg.link_count < 1) {
    // With no successor the walk stays on the last point, so further steps add no turn.
    point = wrap_sub(seg.point_count, 1);
  } else {
    segment = choose_link(ter, seg.first_link, seg.link_count, first_branch, rand);
    // Enters at the second point, not the first; step_back mirrors this by entering at the last
    // but one.
    point = 1;
  }
  return fold_angle(wrap_sub(angle_at(ter, segment, point), before));
}

/// One point back; the position moves in place and the folded angle change is returned.
std::int32_t step_back(const assets::Terrain& ter, std::int32_t& segment, std::int32_t& point,
                       bool first_branch, const AiRandom& rand) {
  const std::int32_t before = angle_at(ter, segment, point);
  const auto& seg = segment_at(ter, segment);
  const std::int32_t prev = wrap_sub(point, 1);
  if (prev >= 0) {
    point = prev;
  } else if (seg.h8 < 1) {
    // With no predecessor the walk stays on the first point.
    point = 0;
  } else {
    // Predecessors follow the successors in the link list.
    const std::int32_t first = wrap_add(seg.first_link, std::max<std::int32_t>(seg.link_count, 0));
    // With first_link 10 and two successors, links 10 and 11 lead on and the choice starts at link
    // 12. A negative link_count is treated as 0 so that the start never falls before first_link.
    segment = choose_link(ter, first, seg.h8, first_branch, rand);
    // A predecessor with 8 points is entered at point 6, skipping its end point at the join.
    point = wrap_sub(segment_at(ter, segment).point_count, 2);
  }
  return fold_angle(wrap_sub(angle_at(ter, segment, point), before));
}

// Narrows the 32-bit working values to the stored 16 bits. A turn of -100 is kept as 65436, and
// ai_steer_pad gets -100 back by reading it as signed.
AiPathStep path_step(std::int32_t segment, std::int32_t point, std::int32_t turn) {
  return {static_cast<std::int16_t>(segment), static_cast<std::int16_t>(point),
          static_cast<std::uint16_t>(turn)};
}

// The returned function holds a reference to the seed, so it must not outlive it, and draws made
// through it advance the caller's seed.
AiRandom seed_source(std::uint32_t& seed) {
  return [&seed] { return ps_rand_draw(seed, false); };
}

/// The random item button: one draw in 32 (r at most 1023) presses L1 or, on a second draw of
/// 0x4000 or more, L2.
std::uint16_t random_item_button(std::uint32_t& seed) {
  // The second draw is made only after a hit, so one call uses either one draw or two.
  if (ps_rand_draw(seed, false) > 1023) return 0;
  return ps_rand_draw(seed, false) < 0x4000 ? PAD_L1 : PAD_L2;
}

// Writes three 32-bit words in a row from AI_TARGET on. Negative coordinates keep their bit
// pattern.
void store_target(KartState& kart, const Point3& target) {
  for (std::uint32_t i = 0; i < 3; ++i)
    kart_set_u32(kart, AI_TARGET + 4 * i, static_cast<std::uint32_t>(target[i]));
}

/// Arena timer: 300 + 60 x (0..5) VBlanks.
std::uint16_t arena_timer(std::uint32_t& seed) {
  // The division must come first: a draw of 12000 gives 2 and so 420, and the highest draw, 32767,
  // still gives 5 and so 600.
  return static_cast<std::uint16_t>(ps_rand_draw(seed, false) / 5462 * 60 + 300);
}

}  // namespace

AiPathStep ai_path_advance(const assets::Terrain& ter, std::int16_t segment, std::int16_t point,
                           std::int32_t n, bool first_branch, const AiRandom& rand) {
  // Segment -1 means no place on the path. It comes back unchanged with no turn, as does a count
  // below 1.
  if (segment == -1 || n < 1) return {segment, point, 0};
  std::int32_t seg = segment, pt = point, turn = 0;
  for (std::int32_t i = 0; i < n; ++i)
    turn = wrap_add(turn, step_forward(ter, seg, pt, first_branch, rand));
  return path_step(seg, pt, turn);
}

AiPathStep ai_path_walk(const assets::Terrain& ter, std::int16_t segment, std::int16_t point,
                        std::int32_t n, bool first_branch, const AiRandom& rand) {
  if (segment == -1) return {segment, point, 0};
  std::int32_t seg = segment, pt = point, turn = 0;
  // Tests the starting segment only; later segments that cannot be walked back are handled by
  // step_back, which stops at their first point.
  if (segment_at(ter, seg).h8 < 1) {
    // A dead end backwards: move forward onto a segment that can be walked back.
    if (n == -1) return {segment, point, 0};
    turn = step_forward(ter, seg, pt, first_branch, rand);
    // The caller's choice of the first branch covers only the first step of this detour.
    first_branch = false;
    // The step before this loop is free; each one inside uses up one of n. If the second step
    // leaves the segment and n was 3, two steps remain for the walk back. The count also ends the
    // loop when the segment has no way out.
    while (seg == segment) {
      // A count below zero would never reach zero here; it ends the walk like zero does.
      if (n <= 0) return path_step(seg, pt, turn);
      n = wrap_sub(n, 1);
      turn = step_forward(ter, seg, pt, false, rand);
    }
  }
  for (std::int32_t i = 0; i < n; ++i)
    turn = wrap_add(turn, step_back(ter, seg, pt, first_branch, rand));
  return path_step(seg, pt, turn);
}

AiSteer ai_steer_pad(KartState& kart, RaceContext& race, const DriverBlock& block,
                     const CourseWorld& world, const Point3& target, std::int16_t segment,
                     std::uint16_t turn, std::uint32_t& rand_seed) {
  // Kart positions are 32 times finer than path coordinates: a position of 6400 is 200 here.
  const std::int32_t dx = wrap_sub(target[0], div_pow2(kart.pos[0], 5));
  const std::int32_t dz = wrap_sub(target[2], div_pow2(kart.pos[2], 5));
  const std::int32_t h = fold_angle(
      wrap_sub(fixed_ratan2(world.tables, dx, dz), static_cast<std::int16_t>(kart.heading)));
  // The dead zone is stored in quarters: a stored 20 gives 80, so an angle of 81 steers right
  // while 80 or -80 presses nothing.
  const std::int32_t d = wrap_mul(4, kart_i16(kart, AI_DEAD_ZONE));

  std::uint16_t a = 0;
  if (h > d) a |= PAD_RIGHT;
  if (h < wrap_neg(d)) a |= PAD_LEFT;
  // With any of the low seven bits set, the driver only steers: no throttle, items or draws, and
  // the angle to the target is returned in place of the path turn.
  if ((kart_u8(kart, AI_NO_RANDOM) & 0x7F) != 0) return {a, h};

  const std::int16_t own_segment = kart_i16(kart, AI_SEGMENT);
  if (race.countdown <= 0) a |= PAD_CROSS;
  // The extra button goes with an angle outside the dead zone or a target on another segment.
  // Segment -1, passed when chasing a rival, turns the second test off.
  if (wrap_abs(h) > d || (segment != -1 && segment != own_segment)) a |= PAD_CIRCLE;

  const bool in_water = kart_u8(kart, AI_WATER) != 0;
  const std::uint8_t surface = kart_u8(kart, AI_SURFACE);
  // The clock test keeps a kart that is still starting off from counting as slow.
  const bool slow = race.race_clock > 150 && kart_i32(kart, AI_SPEED) < 384;
  if (in_water || surface == 1 || slow || kart_i8(kart, AI_TURNTABLE) != -1 || surface == 5) {
    // One chance in four. The draw is made only in these conditions, so how many draws a tick uses
    // depends on the state of the kart.
    if (ps_rand_draw(rand_seed, false) < 8192) a |= PAD_SQUARE;
  }

  const std::uint16_t flags = kart_u16(kart, AI_FLAGS);
  const bool habit_1 = (flags & AI_FLAG_HABIT_1) != 0;
  const bool habit_2 = (flags & AI_FLAG_HABIT_2) != 0;
  const bool any_habit = habit_1 || habit_2;
  const bool chase = (flags & AI_FLAG_CHASE) != 0;
  const bool rival_near = kart_u8(kart, AI_RIVAL_NEAR) != 0;
  const bool ready = kart_i16(kart, AI_CHARGE) == AI_CHARGE_FULL;
  const std::int32_t t = wrap_abs(static_cast<std::int16_t>(turn));
  // The common fallback: the buttons so far, plus R1 while in water.
  const std::uint16_t water_rule = in_water ? static_cast<std::uint16_t>(a | PAD_R1) : a;
  // The first habit wins when both are set.
  const std::uint16_t habit_button = habit_1 ? PAD_R1 : PAD_R2;
  const std::int32_t result_value = static_cast<std::int16_t>(turn);

  // Every case inside this block returns, so the place rules further down apply only when neither
  // flag is set.
  if ((flags & (AI_FLAG_PATH | AI_FLAG_CHASE)) != 0) {
    if (habit_1) {
      if (!ready) return {water_rule, result_value};
      // For the first habit a full charge is not enough: damage must be above 800 and a rival
      // near. The second habit asks for the chase flag and a near rival instead.
      const bool fire = kart_i16(kart, AI_DAMAGE_TOTAL) > 800 && rival_near;
      return {fire ? static_cast<std::uint16_t>(a | PAD_R1) : a, result_value};
    }
    if (!habit_2)
      return {rival_near ? static_cast<std::uint16_t>(a | PAD_R1) : water_rule, result_value};
    if (!ready) return {water_rule, result_value};
    return {chase && rival_near ? static_cast<std::uint16_t>(a | PAD_R2) : a, result_value};
  }

  if (block.item_flag != 0 || (block.flags & 1) != 0) {
    if (any_habit && ready) return {static_cast<std::uint16_t>(a | habit_button), result_value};
    // Without a habit the button is pressed only where the path ahead turns by less than 384.
    if (!any_habit && t < 384) return {static_cast<std::uint16_t>(a | PAD_R1), result_value};
    return {water_rule, result_value};
  }

  if (kart_u8(kart, AI_KART_NUMBER) != 0) {
    // A lower place number is better: with block.place 2 and a kart in place 4 this is true.
    const bool ahead = block.place < kart_u8(kart, AI_PLACE);
    if (!any_habit) {
      return {ahead && t < 384 ? static_cast<std::uint16_t>(a | PAD_R1) : water_rule, result_value};
    }
    if (!ready) return {water_rule, result_value};
    if (ahead) return {static_cast<std::uint16_t>(a | habit_button), result_value};
  } else if (!(any_habit && ready)) {
    return {water_rule, result_value};
  }

  // The item goes without a button press: half the charge stays and the habits are re-rolled.
  kart_set_u16(kart, AI_CHARGE, static_cast<std::uint16_t>(AI_CHARGE_RELEASED));
  // Reached only with a habit and a full charge, either by kart number 0 or by another kart for
  // which ahead is false. The result leaves out the water rule.
  race_kart_table_step(kart, race, world.exe, block.racers);
  return {a, result_value};
}

std::uint16_t ai_driver_tick(std::uint16_t& path_turn, KartState& kart, RaceContext& race,
                             const DriverBlock& block, const CourseWorld& world,
                             std::uint8_t direction, std::uint32_t& rand_seed) {
  const std::int16_t segment = kart_i16(kart, AI_SEGMENT);
  // Returns before anything is written, so the look counter, the target and path_turn keep their
  // old values.
  if (segment == -1 || kart_u8(kart, AI_HELD) != 0) return 0;

  const std::int32_t speed = kart_i32(kart, AI_SPEED);
  std::int32_t e = 0;
  // Gives 0 to 3 points to look ahead by speed: 0 below 192, then 1, 2 from 2048 and 3 from 3072
  // on, where the cap of 192 holds it.
  if (speed >= 192) e = std::min<std::int32_t>(speed >= 1040 ? speed / 16 : 64, 192) / 64;

  // The counter is one byte and wraps: 250 plus 10 VBlanks becomes 4, which takes away the extra
  // point until it passes the threshold again.
  const auto counter = static_cast<std::uint8_t>(kart_u8(kart, AI_LOOK_COUNTER) + race.vblanks);
  kart_set_u8(kart, AI_LOOK_COUNTER, counter);
  const std::int32_t n = counter > block.look_threshold ? e + 1 : e;

  const AiRandom rand = seed_source(rand_seed);
  const std::int16_t point = kart_i16(kart, AI_POINT);
  // Backward takes one step more than forward. With n at 0 the forward walk stays on the kart's
  // own point, while the backward one still moves.
  const AiPathStep reached = direction != 0
                                 ? ai_path_walk(world.terrain, segment, point, n + 1, false, rand)
                                 : ai_path_advance(world.terrain, segment, point, n, false, rand);
  path_turn = reached.turn;

  const auto& p = point_at(world.terrain, reached.segment, reached.point);
  std::int32_t u = 0;
  // The lane shift applies only when looking at least 3 points ahead; a lane offset of 50 gives
  // -100.
  if (kart_u8(kart, AI_NO_LANE) == 0 && n >= 3) u = wrap_mul(-2, kart_i32(kart, AI_LANE_OFFSET));
  // Adding 1024, a quarter turn, gives the direction across the path, so the shift moves the
  // target sideways and not along it.
  const std::int32_t side_x = trig_sin(world.tables, p.a + 1024);
  const std::int32_t side_z = trig_cos(world.tables, p.a + 1024);
  const Point3 target = {wrap_add(p.x, div_pow2(wrap_mul(side_x, u), 14)), p.y,
                         wrap_add(p.z, div_pow2(wrap_mul(side_z, u), 14))};
  store_target(kart, target);

  std::uint16_t pad =
      ai_steer_pad(kart, race, block, world, target, segment, path_turn, rand_seed).pad;
  // Drawn last, after the draws of the walk and the steering. It follows the same low seven bits
  // that make ai_steer_pad steer only.
  if ((kart_u8(kart, AI_NO_RANDOM) & 0x7F) == 0) pad |= random_item_button(rand_seed);
  return pad;
}

std::uint16_t ai_drivers_tick(std::uint16_t& path_turn, std::uint16_t& path_timer, KartState& kart,
                              RaceContext& race, const DriverBlock& block, const CourseWorld& world,
                              std::uint32_t& rand_seed) {
  std::uint16_t flags = kart_u16(kart, AI_FLAGS);
  const bool rival_near = kart_u8(kart, AI_RIVAL_NEAR) != 0;
  auto to_path_mode = [&] {
    // Bits 1 and 2 survive the change of mode; the other flag bits are replaced.
    flags = static_cast<std::uint16_t>((flags & 6u) | 9u);
    path_timer = arena_timer(rand_seed);
    const std::uint8_t b = race_table_next_byte(race, world.exe);
    // Only the top bit of the table byte counts: 0x93 gives direction 1 and 0x12 gives 0.
    kart_set_u8(kart, AI_DIRECTION, static_cast<std::uint8_t>(b >> 7));
  };

  if (race.countdown <= 0) {
    // Worked out as a signed value, so 5 left minus 8 VBlanks is -3 and counts as run out instead
    // of wrapping to a large number.
    const auto timer = static_cast<std::int16_t>(
        wrap_sub(static_cast<std::int16_t>(path_timer), static_cast<std::int32_t>(race.vblanks)));
    path_timer = static_cast<std::uint16_t>(timer);
    const bool path_mode = (flags & AI_FLAG_PATH) != 0;
    // When time is up, a driver outside path mode goes back to the path, and one on the path with
    // a rival near changes mode with a new timer. Otherwise the timer stays at 0, so the small
    // chance to turn round, 32 in 32768, comes again on the next tick.
    if (timer <= 0) {
      path_timer = 0;
      if (!path_mode) {
        to_path_mode();
      } else if (rival_near) {
        flags = static_cast<std::uint16_t>((flags & 6u) | 0x11u);
        path_timer = arena_timer(rand_seed);
      } else if (ps_rand_draw(rand_seed, false) < 32) {
        kart_set_u8(kart, AI_DIRECTION, kart_u8(kart, AI_DIRECTION) ^ 1u);
      }
    } else if ((flags & AI_FLAG_CHASE) != 0 && !rival_near) {
      to_path_mode();
    }
    // The changes above were made to a local copy; without this write the new mode would be lost,
    // and the test below would disagree with what ai_steer_pad reads.
    kart_set_u16(kart, AI_FLAGS, flags);
  }

  // Returns directly because ai_driver_tick adds its own random item button. Path mode without a
  // segment falls through to the rival code.
  if ((flags & AI_FLAG_PATH) != 0 && kart_i16(kart, AI_SEGMENT) != -1) {
    return ai_driver_tick(path_turn, kart, race, block, world, kart_u8(kart, AI_DIRECTION),
                          rand_seed);
  }
  if (kart_u8(kart, AI_HELD) != 0) return 0;

  std::uint16_t pad = 0;
  const std::uint8_t rival = kart_u8(kart, AI_RIVAL);
  // 255 stands for no rival. The pad then stays empty except for the random item button.
  if (rival != 255) {
    const Point3& at = table_at(block.kart_points, rival);
    // Brings the rival's position to path scale, the same division by 32 that ai_steer_pad applies
    // to the kart's own position.
    const Point3 target = {div_pow2(at[0], 5), div_pow2(at[1], 5), div_pow2(at[2], 5)};
    store_target(kart, target);
    pad = ai_steer_pad(kart, race, block, world, target, -1, path_turn, rand_seed).pad;
  }
  return static_cast<std::uint16_t>(pad | random_item_button(rand_seed));
}

std::expected<std::uint8_t, RandomModError> race_table_random_mod(std::uint32_t& cursor,
                                                                  const ExeText& exe,
                                                                  std::int16_t n) {
  // Checked before the read, so a failed call leaves the cursor where it was.
  if (n == 0) {
    return std::unexpected(
        RandomModError{fmt::format("random draw modulo 0 at table address {:08X}", cursor)});
  }
  const std::uint8_t b = exe_u8(exe, cursor);
  cursor += 1;
  // A byte of 200 with n at 7 gives 4. The remainder takes the sign of the byte, so it is not
  // negative even for a negative n.
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(b) % static_cast<std::int32_t>(n));
}

AiRandom ai_random_from(std::uint32_t& seed) {
  return [&seed] {
    const PsRandStep n = ps_rand_next(seed);
    // Stored back through the reference before returning, so the next draw, from here or
    // elsewhere, goes on from the new seed.
    seed = n.seed;
    return n.value;
  };
}

// Adapts ai_path_walk to a caller that wants only the place reached: the turn is dropped, and
// forks are chosen by the stored random source.
std::pair<std::int16_t, std::uint16_t> AiPathWalker::operator()(std::int16_t section,
                                                                std::uint16_t node,
                                                                std::int32_t count) const {
  const AiPathStep st =
      ai_path_walk(ter, section, static_cast<std::int16_t>(node), count, false, rand);
  return {st.segment, static_cast<std::uint16_t>(st.point)};
}

}  // namespace gw::sim
