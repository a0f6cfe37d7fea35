// libs/sim/update.cpp: one kart's motion for a tick in the game's fixed-point order.
#include "sim/update.hpp"

#include <algorithm>

#include "sim/fixed.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"

namespace gw::sim {

namespace {

using I32 = std::int32_t;

// Keeps the low 16 bits and reads them as signed, so 40000 becomes -25536. The motion code passes
// values through here before storing them in 16-bit fields.
I32 i16v(I32 v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

// Sine and cosine entries of the table (16384 = 1.0).
I32 sin_raw(const TrigTables& t, I32 a) { return table_at(t.sin, a & 0xFFF); }
// Cosine is the sine a quarter turn ahead. The mask comes before the 1024 is added, so the index
// runs up to 5119 and the table has to reach past one full turn.
I32 cos_raw(const TrigTables& t, I32 a) { return table_at(t.sin, (a & 0xFFF) + 1024); }
// The 4096 = 1.0 forms the motion turns its vectors with.
I32 s4(const TrigTables& t, I32 a) { return sin_raw(t, a) >> 2; }
I32 c4(const TrigTables& t, I32 a) { return cos_raw(t, a) >> 2; }

// Moves v toward 0 by `step` without passing it.
I32 toward_zero(I32 v, I32 step) {
  if (v > 0) return std::max(wrap_sub(v, step), 0);
  if (v < 0) return std::min(wrap_add(v, step), 0);
  return 0;
}

}  // namespace

// hop_state tells a fresh press from a held one. 1 is a hop with the button still down, 2 the
// button let go in the air, 3 a new press in the air, which hops on landing if still held. A
// button held from take-off through landing gives 5, which blocks another hop until release. 6 is
// that release seen in the air.
void kart_hop_step(KartState& m, RaceContext& race, const MotionWorld& world, bool hop_button) {
  const bool airborne = m.ground_contact == 0;
  bool down =
      hop_button && !(m.item_effect == 2 || (m.flags & (1u << 3)) != 0 || m.control_lock >= 1000);
  // The random byte is read only for a grounded kart with one of these effects, and not on the
  // second half-step, so the order of tests decides how far the stream advances. 32 of the 256
  // byte values force a hop, even where the line above refused the button.
  if (!airborne && (m.item_effect == 19 || m.item_effect == 20) && !second_half_step(race)) {
    if (race_table_next_byte(race, world.exe) < 32) down = true;
  }
  const auto hop_sound = [&] {
    race_positional_sound(race, world.tables, 33, m.water_depth != 0 ? 4000 : 5500, 128, m.pos, -1);
  };
  const auto hop = [&] {
    m.hop_state = 1;
    m.ground_contact = 0;
    // Y grows downward, so a hop is a negative speed. A blend of 0 gives -0x380000 / 4096 = -896,
    // and a blend of 4096 doubles that to -1792.
    m.vel[1] = wrap_sub(wrap_mul(-1792, m.blend / 2), 0x380000) / 4096;
    hop_sound();
  };
  const auto attempt = [&] {
    // With no hook held (255), a kart in the air or with air_hop set can't simply hop. It hops
    // only off shallow water it touches; otherwise a press in state 2 is remembered as 3.
    if ((airborne || m.air_hop != 0) && m.hook == 255) {
      if (m.water_depth == 1 && (m.contact & 2) != 0) {
        hop();
      } else if (m.hop_state == 2) {
        m.hop_state = 3;
      }
      return;
    }
    if (m.hook != 255) {
      // Letting go of a hook keeps the vertical speed the hook gave.
      m.hop_state = 1;
      m.ground_contact = 0;
      auto& hooks = race.objects.hooks;
      if (m.hook >= hooks.size()) index_fault(static_cast<std::uint64_t>(m.hook), hooks.size());
      // The hook's holder byte is freed while m.hook still holds its index. Resetting m.hook first
      // would lose the record to free.
      hooks[m.hook][HOOK_HOLDER_BYTE] = 255;
      m.hook_released = 1;
      m.hook = 255;
      hop_sound();
      return;
    }
    hop();
  };
  const std::uint8_t st = m.hop_state;
  if (airborne) {
    if (down) {
      if (st == 0 || st == 2 || st == 3)
        attempt();
      else if (st == 6)
        m.hop_state = 3;
    } else if (st == 1) {
      m.hop_state = 2;
    } else if (st == 5) {
      m.hop_state = 6;
    }
  } else if (down) {
    // States 1 and 5 mean the button has been down since before landing, so they wait in 5 instead
    // of hopping again.
    if (st == 0 || st == 2 || st == 3)
      attempt();
    else
      m.hop_state = 5;
  } else {
    m.hop_state = 0;
  }
  // Tested after the hop, which clears ground_contact, so the mark stays until a step ends with
  // the kart on the ground.
  if (m.ground_contact != 0) m.hook_released = 0;
}

// A constant pull of 128 per VBlank draws pos back to 0, and pos is held within 0x6000 either way.
// The kick is added on every VBlank of the call, so a kick of 250 over 2 VBlanks adds 500 in all.
void kart_bounce_step(I32& pos, I32& vel, I32& kick, std::uint32_t flags, std::uint32_t vblanks) {
  if ((flags & 1u) == 0) {
    const std::uint32_t n = std::max(vblanks, 1u);
    for (std::uint32_t i = 0; i < n; ++i) {
      vel = wrap_add(vel, kick);
      if (pos < 0) vel = wrap_add(vel, 128);
      if (pos > 0) vel = wrap_sub(vel, 128);
      const I32 old = pos;
      pos = wrap_add(pos, vel);
      // Crossing the middle costs a quarter of the speed, which lets the bounce die out. From pos
      // -100 and vel 300, the pull makes vel 428, pos becomes 328 and vel drops to 321.
      if ((old < 0 && pos > 0) || (old > 0 && pos < 0)) vel = wrap_mul(vel, 3) / 4;
      if (pos < -0x6000) {
        pos = -0x6000;
        vel = 0;
      }
      if (pos > 0x6000) {
        pos = 0x6000;
        vel = 0;
      }
    }
  }
  kick = 0;
}

HandlingCarry kart_handling_motion(KartState& m, RaceContext& race, const MotionWorld& world,
                                   const HandlingInput& in, MotionRumbles& rumbles) {
  const WorldTables& t = world.tables;
  const I32 vb = static_cast<I32>(race.vblanks);
  // The loops run at least once even when vblanks is 0, while steps scaled by vb then add nothing.
  const std::uint32_t n = std::max(race.vblanks, 1u);
  HandlingCarry out;

  // 1. Previous values.
  m.prev_pos = m.pos;
  m.prev_vel_y = static_cast<std::int16_t>(i16v(m.vel[1]));
  // Saved before the propulsion rewrites local_vel. kart_handling_springs turns the difference
  // into body tilt.
  out.prev_forward = m.local_vel[0];
  out.prev_lateral = m.local_vel[1];

  // 2. Special mode: the path carries the kart; only the frame velocity is refreshed.
  if (m.special_state != 0) {
    if ((m.flags & 1u) == 0) {
      const I32 target = m.local_vel[0] < 0 ? -m.steer : m.steer;
      // This branch returns before the kart's own steer_stat is written to steer_rate_out, so the
      // rate is the one last stored in the race context.
      const I32 step = wrap_mul(race.steer_rate_out, vb);
      I32 w = m.wheel_angle;
      if (w < target)
        w = std::min(w + step, target);
      else if (w > target)
        w = std::max(w - step, target);
      m.wheel_angle = static_cast<std::int16_t>(i16v(w));
    }
    m.boosting = 1;
    m.smoke = static_cast<std::int16_t>(std::max(m.smoke - 4 * vb, 0));
    const I32 h = (0 - static_cast<I32>(m.heading)) & 0xFFF;
    m.local_vel[0] = wrap_add(wrap_mul(m.vel[0], c4(t, h)), wrap_mul(m.vel[2], s4(t, h))) / 4096;
    m.local_vel[1] = wrap_sub(wrap_mul(m.vel[2], c4(t, h)), wrap_mul(m.vel[0], s4(t, h))) / 4096;
    out.forward = m.local_vel[0];
    out.lateral = m.local_vel[1];
    out.special = true;
    return out;
  }

  // 3. Speed limits.
  const bool on_ground0 = m.ground_contact != 0;
  // catchup blends the top speed toward 80, reaching it at 180. A top_base of 100 with catchup 90
  // gives 100 + 90 * -20 / 180 = 90.
  const I32 top = m.top_base + (m.catchup * (80 - m.top_base)) / 180;
  const I32 g = m.grip_stat, a = m.accel_stat;
  I32 T = 0, A = 0, L = 0, D = 0, K = 0;
  // T is the speed the kart is eased back to, A the push of the throttle, L and D the friction per
  // VBlank on sideways and forward speed, and K a second forward ceiling. A top of 90 gives T =
  // 2880 on dry land but 960 here.
  if ((m.flags & (1u << 10)) != 0 || m.water_depth == 2) {
    T = top * 32 / 3, A = 2 * a / 3, L = g / 4, D = (g / 4) / 2, K = 1194;
  } else if (m.water_depth == 1 && (on_ground0 || (m.contact & 2) != 0)) {
    T = top * 64 / 3, A = 3 * a / 4, L = g, D = g / 2, K = 2389;
  } else if (m.water_depth == 1) {
    T = top * 32 / 3, A = 2 * a / 3, L = g, D = g / 2, K = 1194;
  } else {
    T = top * 32, A = a, L = g, D = g / 2, K = 3584;
    if (on_ground0) {
      // The surface row scales the limits with 128 as 1.0, so an r[0] of 64 halves T. The water
      // cases above don't use the row.
      const auto& r = table_at(t.surface_table, m.surface);
      T = T * r[0] / 128, A = A * r[1] / 128, D = D * r[2] / 128, L = L * r[3] / 128;
    }
  }
  if (on_ground0) {
    if ((m.flags & (1u << 12)) != 0) L /= 2, D /= 2;
  } else {
    // L is overwritten before D needs it, hence the copy. In the air a grip of 40 turns L = 40, D
    // = 20 into L = 20, D = 10.
    const I32 old_l = L;
    L = D, D = old_l / 4, A /= 2;
  }
  const I32 R = m.steer_stat;
  race.steer_rate_out = R;

  // 4. Hop.
  kart_hop_step(m, race, world, in.hop);
  // Read again because the hop may just have cleared ground_contact. On the tick of a hop the
  // limits above are still those of the ground, while the steering below is that of the air.
  const bool on_ground = m.ground_contact != 0;

  // 5. Spin and steering.
  bool left = in.left, right = in.right;
  // Clearing both directions also clears has_input, so the steering returns to the middle instead
  // of holding its angle. Pressing left and right together has the same effect.
  if (m.stunt_zone != -1 || (m.warp != 255 && m.warp_time < 240)) left = right = false;
  const I32 input = (right && !left) ? R : (left && !right) ? -R : 0;
  const bool has_input = left != right;
  I32 heading = m.heading;
  I32 turn = 0;
  const auto turn_by = [&](I32 d) {
    heading = wrap_add(heading, d);
    turn = wrap_add(turn, d);
  };
  if (m.spin_time != 0) {
    m.spin_time = static_cast<std::uint16_t>(std::max(static_cast<I32>(m.spin_time) - vb, 0));
    if (m.spin_time > 0) turn_by(wrap_mul(m.spin_rate, vb));
  }
  // Not an else: when the timer runs out in the block above, the spin starts to fade in the same
  // tick.
  if (m.spin_time == 0) {
    for (std::uint32_t i = 0; i < n; ++i) {
      I32 r = m.spin_rate;
      // Loses a quarter per VBlank. The 3 makes positive rates round like negative ones, so 101
      // goes to 76 and -101 to -76.
      r = r > 0 ? r + ((3 - r) >> 2) : r + ((-r) >> 2);
      // A quarter of 3 or less rounds to 0, so without this snap a small spin would go on for good
      // and keep the steering below from turning the kart.
      if (r >= -3 && r <= 3) r = 0;
      m.spin_rate = static_cast<std::int16_t>(r);
      turn_by(r);
    }
  }
  m.powerslide = 0;
  // Taken before this tick's steering changes and left alone on the second half-step, so both
  // half-steps of a powerslide turn by the same steering value at 60 Hz.
  if (!second_half_step(race)) m.steer_prev = m.steer;
  if (in.throttle && in.brake && on_ground && m.local_vel[0] > 0) {
    // k grows with forward speed and stops at 16 from 1024 up. Sideways friction is scaled by 3k /
    // 32: an L of 40 becomes 60 at k = 16 but only 15 at k = 4, so a slow powerslide slips more.
    const I32 k = std::min(m.local_vel[0] >> 6, 16);
    L = wrap_mul(wrap_mul(L, k), 3) / 32;
    const I32 steer_used = race.hz60 == 1 ? m.steer_prev : m.steer;
    turn_by(wrap_mul(wrap_mul(k, vb), steer_used) / 64);
    m.powerslide = 1;
  }
  if (on_ground) turn_by(wrap_mul(m.slide_yaw, vb));
  const bool homing = (m.flags & ((1u << 4) | (1u << 8) | (1u << 18))) != 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    I32 st = m.steer;
    if (has_input) {
      // Steering builds up by R per VBlank to at most 8 R, so full lock from the middle takes 8
      // VBlanks. An eighth of it turns the kart, which makes R the turn per VBlank at full lock.
      st = std::max(std::min(wrap_add(st, input), wrap_mul(8, R)), wrap_mul(-8, R));
    } else {
      st = toward_zero(st, R);
    }
    m.steer = static_cast<std::int16_t>(i16v(st));
    if (m.spin_rate == 0) turn_by(m.steer / 8);
    if (homing) {
      const bool at_player = (m.flags & ((1u << 4) | (1u << 8))) != 0;
      const I32 tx = at_player ? in.listener_pos[0] : m.script_point[0];
      const I32 tz = at_player ? in.listener_pos[2] : m.script_point[2];
      const I32 ang =
          fixed_ratan2(t, wrap_sub(tx, m.pos[0]) >> 5, wrap_sub(tz, m.pos[2]) >> 5) & 0xFFF;
      I32 d = fold_angle(ang - i16v(heading));
      if ((m.flags & (1u << 8)) != 0) {
        // Flag bit 8 aims side-on to the target, at whichever perpendicular is nearer. A
        // difference of 100 becomes 100 - 1024 = -924, and one of -100 becomes 924.
        const I32 ang2 = ((d >= 0 ? ang + 0x800 : ang) + 0x400) & 0xFFF;
        d = fold_angle(ang2 - i16v(heading));
      }
      // Closes 1/32 of the angle per VBlank, so 640 turns the kart by 20. A difference under 32
      // gives 0 and leaves a small dead zone.
      turn_by(d / 32);
    }
  }
  if ((m.flags & (1u << 6)) != 0) {
    // The sway fades in over the first 32 of effect_time and out over the last 32 before 300, so
    // times 16 and 284 both give half strength. script_point holds the full sway in [0] and the
    // current one in [1] here, not a position.
    const I32 e = i16v(m.effect_time < 32 ? m.effect_time : std::min(300 - m.effect_time, 32));
    m.script_point[1] = wrap_mul(e, m.script_point[0]) / 32;
    // Added to heading directly and not through turn_by, so the turn handed on to later steps
    // leaves the sway out.
    heading = wrap_add(heading, wrap_mul(m.script_point[1], vb));
  }
  m.heading = static_cast<std::uint16_t>(heading & 0xFFF);
  out.turn = i16v(turn);
  if ((m.flags & 1u) == 0) {
    // The front wheels point the other way in reverse. local_vel still holds the speed from before
    // this tick's propulsion.
    const I32 target = m.local_vel[0] < 0 ? -m.steer : m.steer;
    const I32 step = wrap_mul(R, vb);
    I32 w = m.wheel_angle;
    if (w < target)
      w = std::min(w + step, target);
    else if (w > target)
      w = std::max(w - step, target);
    m.wheel_angle = static_cast<std::int16_t>(i16v(w));
  }

  // 6. Throttle and rev.
  const bool brake_counted = in.brake && (m.flags & (1u << 2)) == 0 && m.control_lock < 1000;
  const bool accelerating = in.throttle && !brake_counted;
  const auto cap128 = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::min(static_cast<I32>(v) + vb, 128));
  };
  // boosting is still the value from before section 7 sets it for this tick, so a boost reaches
  // the rev one tick late.
  if (accelerating || m.boosting != 0) {
    m.coast_time = m.brake_time = 0;
    m.accel_time = cap128(m.accel_time);
    const I32 step = (accelerating ? (m.boosting != 0 ? 8 : 4) : 8) * vb;
    m.rev = static_cast<std::int16_t>(std::min(m.rev + step, 256));
  } else {
    m.accel_time = 0;
    // Throttle with a counted brake falls to the branch below: brake_time is cleared and the rev
    // settles to 0 as if both were released.
    if (brake_counted && !in.throttle) {
      m.coast_time = cap128(m.coast_time);
      m.brake_time = cap128(m.brake_time);
      m.rev = static_cast<std::int16_t>(std::max(m.rev - 4 * vb, -128));
    } else {
      m.brake_time = 0;
      m.coast_time = cap128(m.coast_time);
      if (m.rev > 0)
        m.rev = static_cast<std::int16_t>(std::max(m.rev - 6 * vb, 0));
      else if (m.rev < 0)
        m.rev = static_cast<std::int16_t>(std::min(m.rev + 3 * vb, 0));
    }
  }
  m.skid_sound_on = 0;
  // A short window just after the throttle is let go. The random byte is read only when all these
  // tests pass, so reordering them around the read would change what later readers of the stream
  // get.
  if (race.countdown == 0 && m.coast_time >= 1 && m.coast_time <= 7 - race.hz60 &&
      (m.terrain_bits & 0x50) != 0 && !second_half_step(race)) {
    if (race_table_next_byte(race, world.exe) <= 15) {
      m.skid_sound_on = 1;
      // Played here, where the kart still stands before the propulsion moves it.
      race_positional_sound(race, world.tables, 8, m.water_depth != 0 ? 3264 : 4352, 128, m.pos,
                            -1);
    }
  }

  // 7. Conveyor and boost.
  if (m.on_conveyor != 0) {
    // Shifts the position and not the velocity, so the kart keeps no speed from the conveyor. The
    // full shift is 16384 / 32 = 512 per VBlank.
    m.pos[0] = wrap_add(m.pos[0], wrap_mul(vb, sin_raw(t, m.conveyor_angle) / 32));
    m.pos[2] = wrap_add(m.pos[2], wrap_mul(vb, cos_raw(t, m.conveyor_angle) / 32));
  }
  const bool boost_on = race.countdown == 0 && m.boost != 0;
  // A running boost comes first, so the meter isn't spent while boost is left.
  const bool meter_on = !boost_on && m.special_meter != 0 && in.r1 && m.item_effect == 255 &&
                        (m.warp == 255 || m.warp_free != 0);
  I32 accel = 0;
  bool pull = true;
  if (boost_on || meter_on) {
    m.boosting = 1;
    m.bounce_kick = wrap_add(m.bounce_kick, 250);
    m.boost_flame = static_cast<std::uint8_t>(std::min(m.boost_flame + 3 * vb, 64));
    if (boost_on)
      m.boost = static_cast<std::uint16_t>(std::max(m.boost - vb, 0));
    else
      m.special_meter = static_cast<std::uint16_t>(std::max(m.special_meter - vb, 0));
    rumbles.push_back({150, 37});
    // pull off removes the easing toward T, so only K holds the forward speed back. The push of
    // 128 applies without the throttle, and L replaces any powerslide friction.
    accel = 128, T = 3584, K = 3584, L = 75, pull = false;
  } else {
    m.boost_flame = static_cast<std::uint8_t>(std::max(m.boost_flame - 2 * vb, 0));
    m.boosting = 0;
    if (in.throttle)
      accel = (brake_counted || race.countdown != 0) ? 0 : A;
    else if (brake_counted)
      accel = -(3 * A) / 4;
  }

  // 8. Propulsion and position.
  const I32 h = (race.hz60 == 1 && race.tick_phase == 0) ? (m.heading + out.turn) & 0xFFF
                                                         : static_cast<I32>(m.heading);
  // The negated heading turns world vectors into the kart's frame; the same angle unnegated turns
  // them back below.
  const I32 q = (0 - h) & 0xFFF;
  const I32 cq = c4(t, q), sq = s4(t, q);
  I32 F = 0, W = 0;
  if (race.hz60 == 0) {
    F = wrap_sub(wrap_mul(m.vel[2], cq), wrap_mul(m.vel[0], sq)) / 4096;
    W = wrap_add(wrap_mul(m.vel[0], cq), wrap_mul(m.vel[2], sq)) / 4096;
  } else {
    // The carried fractions belong to the velocity this step last stored. If anything has changed
    // vel since, they no longer fit and are dropped.
    const bool keep = m.carry_valid && m.carry_vel[0] == m.vel[0] && m.carry_vel[1] == m.vel[2];
    const std::int64_t x = std::int64_t{m.vel[0]} * 4096 + (keep ? m.carry_frac[0] : 0);
    const std::int64_t z = std::int64_t{m.vel[2]} * 4096 + (keep ? m.carry_frac[1] : 0);
    // Velocity and cosine each carry a factor of 4096, so the product is divided by 2^24. The
    // products need 64 bits.
    F = static_cast<I32>((z * cq - x * sq) / (std::int64_t{1} << 24));
    W = static_cast<I32>((x * cq + z * sq) / (std::int64_t{1} << 24));
  }
  const I32 P = wrap_add(wrap_mul(m.impulse[0], cq), wrap_mul(m.impulse[2], sq)) / 4096;
  const I32 Q = wrap_sub(wrap_mul(m.impulse[2], cq), wrap_mul(m.impulse[0], sq)) / 4096;
  // Sideways speed before impulse and friction, which kart_handling_springs reads. It must run for
  // this kart before the motion of another one overwrites the value.
  race.lateral_out = W;
  I32 sum_f = 0, sum_w = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    W = toward_zero(wrap_add(W, P), L);
    // A soft limit: an eighth of the excess goes per VBlank. With T = 2880, a W of 3000 becomes
    // 2985.
    if (W > T) W = wrap_add(W, wrap_sub(T, W) / 8);
    if (W < -T) W = wrap_add(W, wrap_sub(-T, W) / 8);
    F = wrap_add(F, Q);
    F = accel != 0 ? wrap_add(F, accel) : toward_zero(F, D);
    // Reverse is limited to half of T.
    if (F < -(T / 2)) {
      F = wrap_add(F, wrap_sub(-(T / 2), F) / 8);
    } else {
      // Takes a quarter of the excess over K; the 3 keeps the shift from rounding the loss up.
      // With K = 3584, 3984 drops by 100 to 3884, and 3587 stays.
      if (F > K) F = wrap_add(F, asr(wrap_sub(K + 3, F), 2));
      if (pull && F > T) F = wrap_add(F, wrap_sub(T, F) / 8);
    }
    // The position moves by the speed of each VBlank, not by the final speed times their number.
    sum_f = wrap_add(sum_f, F);
    sum_w = wrap_add(sum_w, W);
  }
  // impulse[1] is left for the vertical step, which uses and clears it.
  m.impulse[0] = 0;
  m.impulse[2] = 0;
  m.local_vel = {F, W};
  const I32 ch = c4(t, h), sh = s4(t, h);
  const I32 full_x = wrap_add(wrap_mul(W, ch), wrap_mul(F, sh));
  const I32 full_z = wrap_sub(wrap_mul(F, ch), wrap_mul(W, sh));
  m.vel[0] = full_x / 4096;
  m.vel[2] = full_z / 4096;
  if (race.hz60 == 1) {
    m.carry_valid = true;
    m.carry_vel = {m.vel[0], m.vel[2]};
    // Keeps what the division cut off, so slow motion isn't lost at the shorter 60 Hz step. A
    // full_x of 10000 stores a speed of 2 and a remainder of 1808.
    m.carry_frac = {wrap_sub(full_x, wrap_mul(m.vel[0], 4096)),
                    wrap_sub(full_z, wrap_mul(m.vel[2], 4096))};
  }
  m.pos[0] = wrap_add(m.pos[0], wrap_add(wrap_mul(sum_w, ch), wrap_mul(sum_f, sh)) / 4096);
  m.pos[2] = wrap_add(m.pos[2], wrap_sub(wrap_mul(sum_f, ch), wrap_mul(sum_w, sh)) / 4096);
  if ((m.flags & (1u << 5)) != 0) {
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::size_t ax : {std::size_t{0}, std::size_t{2}}) {
        // A spring toward script_point: a gap of 6400 adds 100 to the speed per VBlank. It changes
        // vel after the carry was stored, so the next step then drops the fractions.
        m.vel[ax] = wrap_add(m.vel[ax], wrap_sub(m.script_point[ax], m.pos[ax]) / 64);
        m.pos[ax] = wrap_add(m.pos[ax], m.vel[ax]);
      }
    }
  }
  out.forward = F;
  out.lateral = W;
  out.top = T;

  // 9. Vertical motion.
  const std::uint8_t saved_depth = m.water_depth;
  const I32 saved_level = m.water_level;
  if ((m.flags & (1u << 10)) != 0) {
    // The wave repeats every 4096 / 128 = 32 frames, and each kart index is an eighth of a wave
    // further on, so karts don't bob together.
    const I32 phase =
        wrap_add(wrap_mul(static_cast<I32>(race.frame_counter), 128), wrap_mul(m.index, 512)) &
        0xF80;
    const I32 x = wrap_sub(wrap_add(wrap_add(wrap_add(m.item_effect == 1 ? 4096 : 0, m.float_level),
                                             wrap_mul(m.depth_stat, 32)),
                                    sin_raw(t, phase) / 8),
                           0x3000);
    if (wrap_sub(x, m.floor_level) < 0x4000) {
      m.water_depth = 2;
      m.water_level = x;
    }
  }
  if ((m.flags & 1u) != 0) {
    m.smoke = 0;
    m.skid = 0;
  } else {
    if (race.countdown == 0) {
      bool grow = false;
      if (m.water_depth == 2) {
        grow = m.accel_time != 0;
      } else {
        const auto& r = table_at(t.surface_table, m.surface);
        // The smoke needs the throttle held for a while at under a quarter of T. An r[2] of 128
        // asks for an accel_time above 16.
        grow = (r[2] >> 3) < m.accel_time && F < T / 4;
      }
      m.smoke = static_cast<std::int16_t>(grow ? std::min(m.smoke + 4 * vb, 256)
                                               : std::max(m.smoke - 4 * vb, 0));
    }
    m.skid = (F > 0 && m.brake_time != 0) ? 1 : 0;
  }
  // A hook, a stunt zone or a warp that isn't free leaves the height, vertical speed and vertical
  // impulse untouched here.
  if (m.hook == 255 && m.stunt_zone == -1 && (m.warp == 255 || m.warp_free != 0)) {
    I32 y = m.pos[1], v = m.vel[1];
    if (m.water_depth == 2 || (m.water_depth == 1 && (m.contact & 2) != 0)) {
      I32 target = 0, div = 0;
      if ((m.contact & 2) != 0 && m.item_effect == 255) {
        target = wrap_add(m.water_level, 513), div = 20;
      } else {
        target = wrap_add(wrap_sub(m.water_level, wrap_mul(m.depth_stat, 32)), 1), div = 80;
      }
      for (std::uint32_t i = 0; i < n; ++i) {
        if (v > 0)
          v = std::max(v - (m.ground_contact != 0 ? 96 : 48), 0);
        else if (v < 0)
          v = std::min(v + 48, 0);
        // Closes a fraction of the gap to the target height per VBlank, 10 for a gap of 800 with
        // div 80, on top of a vertical speed that friction brings to 0.
        y = wrap_add(y, wrap_add(wrap_sub(target, y) / div, v));
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        // Gravity is 96 per VBlank. A hop starting at -896 with no impulse is at -32 after nine
        // VBlanks and falls from the tenth.
        v = wrap_add(v, 96 + m.impulse[1]);
        if (v > 6144) v = 6144;
        if (v < -3072) {
          v = std::max(v, -6144);
          // Upward speed past 3072 loses an eighth of the excess per VBlank: -4672 becomes -4472.
          // The clamp before it stops the speed at -6144.
          v += (-3072 - v) >> 3;
        }
        y = wrap_add(y, v);
      }
    }
    m.pos[1] = y;
    m.vel[1] = v;
    m.impulse[1] = 0;
    m.water_depth = saved_depth;
    m.water_level = saved_level & 0xFF;
  }
  return out;
}

namespace {

// The skid noise of each surface (26 past the table).
constexpr std::array<std::uint16_t, 15> SKID_NOISE = {28, 26, 26, 26, 26, 26, 28, 26,
                                                      26, 28, 26, 26, 28, 28, 28};

I32 move_toward(I32 v, I32 target, I32 step) {
  if (v < target) return std::min(wrap_add(v, step), target);
  if (v > target) return std::max(wrap_sub(v, step), target);
  return v;
}

// One tilt spring step: 128 back toward the middle, a quarter lost on crossing it.
void spring_step(I32& pos, I32& vel, I32 limit, bool low16_sign) {
  // With low16_sign the side is read from the low half alone, so a pos of 40000 counts as negative
  // and takes the +128 branch. Only the yaw spring, whose limit exceeds 16 bits, asks for this.
  const I32 sign_src = low16_sign ? i16v(pos) : pos;
  // At exactly 0 there is no side to pull toward, so pos just takes the speed.
  if (pos == 0) {
    pos = vel;
  } else {
    vel = wrap_add(vel, sign_src < 0 ? 128 : -128);
    pos = wrap_add(pos, vel);
    if ((sign_src < 0 && pos > 0) || (sign_src > 0 && pos < 0)) vel = wrap_mul(vel, 3) / 4;
  }
  if (pos < -limit) {
    pos = -limit;
    vel = 0;
  }
  if (pos > limit) {
    pos = limit;
    vel = 0;
  }
}

}  // namespace

void kart_handling_wheels(KartState& m, RaceContext& race, const MotionWorld& world,
                          const HandlingCarry& carry, bool human, MotionRumbles& rumbles) {
  const I32 vb = static_cast<I32>(race.vblanks);
  const std::uint32_t n = std::max(race.vblanks, 1u);
  const I32 F = carry.forward;
  if (m.wheel_count > m.wheels.size()) index_fault(std::uint64_t{m.wheel_count}, m.wheels.size());
  const auto wheels = std::span(m.wheels).first(m.wheel_count);
  if ((m.flags & (1u | (1u << 24))) != 0) {
    for (KartWheel& w : wheels) w.spin = 0;
  } else {
    for (KartWheel& w : wheels) {
      I32 target = 0;
      const bool drag = (w.wheel_flags & 0x38) != 0;
      if (drag) {
        // These wheels turn backward even at rest: a rev of 0 gives -64 and 256 gives -192. The
        // braking rule below leaves them out.
        target = wrap_sub(wrap_neg(wrap_abs(m.rev / 2)), 64);
      } else if ((w.wheel_flags & 0xC0) != 0 || m.special_state != 0) {
        target = 0;
      } else if (m.ground_contact != 0 || (w.wheel_flags & 1) != 0) {
        target = fixed_div(wrap_mul(11, F), w.drive);
        // Wheels with bit 0 spin faster than the ground speed while there is smoke.
        if ((w.wheel_flags & 1) != 0) target = wrap_add(target, m.smoke);
      } else if (m.water_depth == 2) {
        target = fixed_div(wrap_mul(11, F), wrap_mul(2, w.drive));
      } else {
        target = toward_zero(w.spin, wrap_mul(12, vb));
      }
      if (!drag && F > 0 && m.brake_time != 0) target = 0;
      I32 spin = w.spin;
      I32 angle = w.angle;
      for (std::uint32_t i = 0; i < n; ++i) {
        spin = wrap_add(spin, wrap_sub(target, spin) / 4);
        // A quarter of a gap of 3 or less divides to 0, so without the snap the spin would stop
        // just short of its target.
        if (wrap_abs(wrap_sub(target, spin)) <= 3) spin = target;
        angle = wrap_add(angle, spin);
      }
      w.spin = static_cast<std::int16_t>(i16v(spin));
      w.angle = static_cast<std::uint16_t>(angle & 0xFFF);
    }
  }

  // The kart slips when it moves faster sideways than forward.
  m.slipping = (m.ground_contact != 0 && wrap_abs(F) < wrap_abs(carry.lateral)) ? 1 : 0;
  if (human && m.ground_contact != 0 && m.wheels_down != 0 && m.water_depth == 0 &&
      (m.slipping != 0 || m.smoke != 0 || m.skid != 0)) {
    rumbles.push_back({75, 18});
    if (m.surface < 0) index_fault(static_cast<std::int64_t>(m.surface), SKID_NOISE.size());
    const std::uint16_t sound =
        m.surface > 14 ? 26 : SKID_NOISE[static_cast<std::size_t>(m.surface)];
    // Grows with ground_speed and stops at 64, reached at 2048.
    const I32 volume = std::min(m.ground_speed >> 5, 64);
    race_positional_sound(race, world.tables, sound, 5000,
                          static_cast<std::uint16_t>(static_cast<std::uint32_t>(volume)), m.pos,
                          m.index + 4);
  }
}

void kart_body_springs(SpringBlock& b, RaceContext& race, const MotionWorld& world, I32 yaw_target,
                       I32 drive, std::uint8_t effect) {
  const bool calm = effect == 255;
  const I32 a = calm ? 48 : 24, mult = calm ? 3 : 2;
  const unsigned shift = calm ? 7 : 8;
  const std::uint32_t n = std::max(race.vblanks, 1u);
  // Each axis finishes all its VBlanks before the next starts. Axis 0 is driven by position 1 and
  // axis 1 by position 2 as the last call left them, so changing the axis order changes the
  // motion.
  for (std::size_t j = 0; j < 3; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (j == 0) {
        b.tilt_a_vel[0] = wrap_add(b.tilt_a_vel[0], wrap_mul(drive, b.tilt_a_pos[1]) / 4096);
        b.tilt_b_vel[0] = wrap_add(b.tilt_b_vel[0], wrap_mul(drive, b.tilt_b_pos[1]) / 4096);
      } else if (j == 1) {
        b.tilt_a_vel[1] = wrap_add(b.tilt_a_vel[1], wrap_mul(a, b.tilt_a_pos[2]) / 4096);
        b.tilt_b_vel[1] = wrap_add(b.tilt_b_vel[1], wrap_mul(a, b.tilt_b_pos[2]) / 4096);
      } else {
        b.yaw_vel = wrap_add(b.yaw_vel, asr(wrap_sub(yaw_target, b.yaw_pos), shift));
        // Two statements fix which byte goes to which spring. As signed bytes times 3 they shake
        // the speed by -384 to 381.
        const auto k1 = static_cast<std::int8_t>(race_table_next_byte(race, world.exe));
        const auto k2 = static_cast<std::int8_t>(race_table_next_byte(race, world.exe));
        b.tilt_a_vel[2] = wrap_add(b.tilt_a_vel[2], k1 * mult);
        b.tilt_b_vel[2] = wrap_add(b.tilt_b_vel[2], k2 * mult);
      }
      spring_step(b.tilt_a_pos[j], b.tilt_a_vel[j], 0x4000, false);
      spring_step(b.tilt_b_pos[j], b.tilt_b_vel[j], 0x4000, false);
      if (j == 2) spring_step(b.yaw_pos, b.yaw_vel, 0x10000, true);
    }
  }
}

void kart_handling_springs(KartState& m, RaceContext& race, const MotionWorld& world,
                           const HandlingCarry& carry) {
  SpringBlock& b = m.springs;
  const I32 mm = race.hz60 == 1 ? race.lateral_out / 4 : race.lateral_out / 2;
  const I32 e = wrap_mul(2, wrap_sub(m.local_vel[1], carry.prev_lateral));
  b.tilt_b_vel[0] = wrap_add(b.tilt_b_vel[0], wrap_sub(e, mm));
  b.tilt_b_vel[1] = wrap_add(b.tilt_b_vel[1], wrap_sub(mm, e));
  b.tilt_b_vel[2] = wrap_add(b.tilt_b_vel[2], wrap_sub(e, mm));
  // Losing speed gives a positive push: from 2000 to 1900, f is 200 and the third axis gets 100.
  const I32 f = wrap_mul(2, wrap_sub(carry.prev_forward, m.local_vel[0]));
  b.tilt_a_vel[0] = wrap_add(b.tilt_a_vel[0], f);
  b.tilt_a_vel[1] = wrap_add(b.tilt_a_vel[1], f);
  b.tilt_a_vel[2] = wrap_add(b.tilt_a_vel[2], f >> 1);
  if ((m.flags & 1u) == 0) {
    I32 yaw_target = 0;
    if ((m.flags & (1u << 7)) == 0) {
      const I32 ang =
          fixed_ratan2(world.tables, wrap_sub(m.look_point[0] >> 5, m.look_origin[0] >> 10),
                       wrap_sub(m.look_point[2] >> 5, m.look_origin[2] >> 10)) &
          0xFFF;
      // The yaw spring counts 64 per angle unit, so its limit of 0x10000 is 1024 units, a quarter
      // turn.
      yaw_target = fold_angle(ang - static_cast<I32>(m.heading)) * 64;
    }
    // The coupling fades with speed, from 64 at rest to 0 at a ground_speed of 2048.
    const I32 drive = std::max(64 - (m.ground_speed >> 5), 0);
    kart_body_springs(b, race, world, yaw_target, drive, m.item_effect);
  }
  // Called even when flag bit 0 skips the springs, because it also clears the kick.
  kart_bounce_step(m.bounce_pos, m.bounce_vel, m.bounce_kick, m.flags, race.vblanks);
}

void kart_handling_finish(KartState& m, RaceContext& race, const MotionWorld& world,
                          const HandlingCarry& carry) {
  const I32 vb = static_cast<I32>(race.vblanks);
  const std::uint32_t n = std::max(race.vblanks, 1u);
  const I32 hz = race.hz60 == 1 ? 1 : 0;
  // 15. Rails turn.
  if ((m.flags & 1u) != 0) {
    // On rails the kart turns by the stored turn_rate, scaled by speed up to a ground_speed of
    // 2048. Off rails the branch below refreshes that rate from the tick's turn, so a turn of 24
    // over 2 VBlanks stores 12.
    const I32 per = wrap_mul(m.turn_rate, std::min(m.ground_speed >> 5, 64)) / 64;
    m.heading =
        static_cast<std::uint16_t>(wrap_add(m.heading, wrap_mul(static_cast<I32>(n), per)) & 0xFFF);
  } else {
    m.turn_rate = static_cast<std::int16_t>(i16v(fixed_div(carry.turn, vb)));
  }
  // 16. Scale animation.
  if (m.scale_step < m.scale_steps)
    m.scale_step = static_cast<std::uint8_t>(std::min<I32>(m.scale_step + vb, m.scale_steps));
  // A scale_steps of 0 also ends here, which keeps it from being a divisor below. Setting
  // scale_from makes the next animation start from the size reached.
  if (m.scale_step == m.scale_steps) {
    m.scale_now = m.scale_to;
    m.scale_from = m.scale_to;
  } else {
    for (std::size_t i = 0; i < 6; ++i) {
      const I32 span = wrap_sub(m.scale_to[i], m.scale_from[i]);
      m.scale_now[i] = static_cast<std::int16_t>(
          i16v(wrap_add(m.scale_from[i], fixed_div(wrap_mul(span, m.scale_step), m.scale_steps))));
    }
  }
  // 17. Gauges and damping.
  m.meter_gauge = static_cast<std::int16_t>(
      move_toward(m.meter_gauge, m.special_meter >= 420 ? 0 : 96, 4 * vb));
  // The impulse set here is added per VBlank by the next propulsion step, so the damping acts a
  // tick later.
  if ((m.flags & (1u << 13)) != 0) {
    m.impulse[0] = static_cast<std::int16_t>(i16v(wrap_sub(m.impulse[0], m.vel[0] / 16)));
    m.impulse[2] = static_cast<std::int16_t>(i16v(wrap_sub(m.impulse[2], m.vel[2] / 16)));
  }
  // 18. Velocity repair.
  if (m.repair_velocity != 0 && m.on_conveyor == 0) {
    m.vel[0] = fixed_div(wrap_sub(m.pos[0], m.prev_pos[0]), vb);
    m.vel[2] = fixed_div(wrap_sub(m.pos[2], m.prev_pos[2]), vb);
  }
  // 19. Wobble.
  SpringBlock& b = m.springs;
  const TrigTables& t = world.tables;
  if ((m.flags & (1u << 15)) != 0) {
    // At 60 Hz the divisor doubles from 32 to 64, halving the peak push from 512 to 256 for steps
    // that come twice as often.
    const I32 w =
        div_pow2(sin_raw(t, wrap_mul(m.effect_time, 96) & 0xFE0), static_cast<unsigned>(5 + hz));
    b.tilt_b_vel[1] = wrap_add(b.tilt_b_vel[1], w);
    b.tilt_b_vel[2] = wrap_add(b.tilt_b_vel[2], w);
  } else if ((m.flags & (1u << 7)) != 0) {
    b.tilt_a_vel[2] = wrap_add(b.tilt_a_vel[2], 512 >> hz);
  } else if (m.item_effect == 21) {
    b.tilt_a_vel[2] = wrap_sub(b.tilt_a_vel[2], 512 >> hz);
  } else if (m.item_effect == 22) {
    const I32 w = div_pow2(sin_raw(t, (m.effect_time & 0x3F) * 64), static_cast<unsigned>(6 + hz));
    b.tilt_b_vel[1] = wrap_add(b.tilt_b_vel[1], w);
    b.tilt_b_vel[2] = wrap_add(b.tilt_b_vel[2], w);
  }
  // 20. Display smoothing.
  const std::array<I32, 5> src = {b.tilt_a_pos[1], b.tilt_b_pos[1], b.tilt_a_pos[2], b.yaw_pos,
                                  b.tilt_b_pos[2]};
  for (std::size_t k = 0; k < 5; ++k) {
    const I32 target = src[k] / 64;
    I32 v = m.tilt_show[k];
    // Covers a quarter of the gap per VBlank: from 0 toward 100 it shows 25, then 43. Division
    // stops it once the gap is 3 or less.
    for (std::uint32_t i = 0; i < n; ++i) v = i16v(wrap_add(v, wrap_sub(target, v) / 4));
    m.tilt_show[k] = static_cast<std::int16_t>(v);
  }
}

}  // namespace gw::sim
