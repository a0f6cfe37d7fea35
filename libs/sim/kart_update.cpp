// libs/sim/kart_update.cpp: one kart's turn of a tick, in the game's own order of steps.
#include "sim/kart_update.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "sim/ai.hpp"
#include "sim/fixed.hpp"
#include "sim/ground.hpp"
#include "sim/items/path_move.hpp"
#include "sim/items/weapons.hpp"
#include "sim/objects.hpp"
#include "sim/progress.hpp"
#include "sim/queries.hpp"
#include "sim/stunt.hpp"
#include "sim/update.hpp"
#include "sim/watch.hpp"

namespace gw::sim {

namespace {

using I32 = std::int32_t;

constexpr std::uint32_t CHARACTER_SPECIAL_ADDR = 0x800AC231;
constexpr std::uint32_t CHARACTER_STRIDE = 20;
constexpr std::uint32_t TIME_LIMITS_ADDR = 0x800ACF30;  // u32 per game type
// The same value 255 marks both a race with no special under way and, in the character table read
// at the R2 check, a character without one.
constexpr std::uint8_t NO_SPECIAL = 255;
constexpr std::int32_t CLOCK_LIMIT = 180000;  // 10 minutes in 1/300 s
// Both specials test the meter for equality with this value, so whatever fills the meter has to
// stop exactly on 420.
constexpr std::uint16_t METER_FULL = 420;

// Pad bits.
constexpr std::uint16_t BTN_SELECT = 1u << 0;
constexpr std::uint16_t BTN_RIGHT = 1u << 5;
constexpr std::uint16_t BTN_LEFT = 1u << 7;
constexpr std::uint16_t BTN_L2 = 1u << 8;
constexpr std::uint16_t BTN_R2 = 1u << 9;
constexpr std::uint16_t BTN_L1 = 1u << 10;
constexpr std::uint16_t BTN_R1 = 1u << 11;
constexpr std::uint16_t BTN_TRIANGLE = 1u << 12;
constexpr std::uint16_t BTN_CIRCLE = 1u << 13;
constexpr std::uint16_t BTN_CROSS = 1u << 14;
constexpr std::uint16_t BTN_SQUARE = 1u << 15;
constexpr std::uint16_t BTN_FACE = 0xF000;

// Keeps the low 16 bits, so a negative value wraps instead of clamping: -1 becomes 65535. Callers
// that need a floor at zero apply it before calling.
std::uint16_t u16of(I32 v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)); }

void kart_sound(RaceContext& race, const SimSession& s, const KartState& k, std::uint16_t sound,
                I32 pitch, I32 volume, I32 voice) {
  race_positional_sound(race, s.world.tables, sound, u16of(pitch), u16of(volume), k.pos, voice);
}

// Moves v by at most `step` and never past the target: from 4000 towards 4096 with a step of 256
// the result is 4096. The step has to be zero or positive, because the direction comes from the
// comparison.
I32 toward(I32 v, I32 target, I32 step) {
  if (v < target) return std::min(wrap_add(v, step), target);
  if (v > target) return std::max(wrap_sub(v, step), target);
  return v;
}

// The kart in slot `slot` of the race other than this one, if any.
const KartState* other_kart(std::span<KartState> before, std::span<KartState> after, I32 slot) {
  if (slot < 0) return nullptr;
  const auto s = static_cast<std::size_t>(slot);
  if (s < before.size()) return &before[s];
  if (s == before.size()) return nullptr;
  // The list after this kart begins one slot beyond its own. With two karts before it, its own
  // slot is 2 and slot 4 maps to after[1].
  const std::size_t a = s - before.size() - 1;
  return a < after.size() ? &after[a] : nullptr;
}

}  // namespace

// Picks a sound and base pitch from the terrain, then adds revs, airborne throttle, boost glow and
// a random wobble. It takes one byte from the race's random stream on each call, which is why
// kart_update saves and restores the cursor around it on the second half step.
void kart_engine_sound(const KartState& k, RaceContext& race, const SimSession& session) {
  enum class Rule { None, TenSixteenths, Halve };
  std::uint16_t sound = 2;
  I32 base = 5120;
  Rule rule = Rule::None;
  // The whole value is matched, not single bits, so a kart with two terrain bits set gets the
  // default sound 2.
  switch (k.terrain_bits) {
    case 0x02:
      sound = 1;
      break;
    case 0x04:
      sound = 3;
      break;
    case 0x08:
      sound = 5;
      break;
    case 0x10:
      sound = 6, base = 5121, rule = Rule::TenSixteenths;
      break;
    case 0x20:
      sound = 7;
      break;
    case 0x40:
      sound = 6, base = 5119, rule = Rule::Halve;
      break;
    default:
      break;
  }
  // Read as signed, the byte runs from -128 to 127, and halving it below shifts the pitch by -64
  // to 63.
  const auto r = static_cast<std::int8_t>(race_table_next_byte(race, session.world.exe));
  I32 pitch = base + std::abs(I32{k.rev}) * 8;
  if (k.accel_time != 0 && k.ground_contact == 0) pitch += 128;
  // A fresh glow of 60 raises the pitch by 1024 and a glow of 30 by 512, so the note sinks as the
  // boost fades.
  pitch += (I32{k.boost_glow} * 1024) / 60 + I32{r} / 2;
  // Scaling comes after the additions, so revs, glow and wobble shrink along with the base. Water
  // halves the result once more, on top of any terrain rule.
  if (rule == Rule::TenSixteenths) pitch = pitch * 10 / 16;
  if (rule == Rule::Halve) pitch /= 2;
  if (k.water_depth != 0) pitch /= 2;
  kart_sound(race, session, k, sound, pitch, 96, k.index);
  if (k.ground_contact != 0 && k.wheels_down != 0) {
    // The volume grows with speed and tops out at 112: a ground speed of 2048 shifts down to 64,
    // and 64 * 7 / 4 is 112.
    const I32 volume = std::min(k.ground_speed >> 5, 64) * 7 / 4;
    kart_sound(race, session, k, 27, k.water_depth != 0 ? 4000 : 5500, volume, k.index + 2);
  }
}

void kart_view_click(RaceContext& race) { race_sound_push(race, {0, 15, 6144, 96, 96, 0}); }

void kart_stunt_gate_track(KartState& k, const SimSession& session) {
  const auto& ribbon = session.world.stunt.ribbon;
  if (!ribbon || ribbon->first.size() != ribbon->second.size()) return;
  // Kept signed on purpose: with no points or a single one, `last` is negative and every candidate
  // gate is skipped, where an unsigned subtraction would wrap to a huge limit.
  const auto last = static_cast<std::int64_t>(ribbon->first.size()) - 2;
  const I32 g = k.stunt_gate;
  const I32 px = asr(k.pos[0], 9), pz = asr(k.pos[2], 9);
  // g first, then outward: g - 1, g + 1, ..., g - 5, g + 5.
  for (I32 i = 0; i <= 10; ++i) {
    const I32 d = (i + 1) / 2;
    const I32 gate = (i % 2 == 1) ? g - d : g + d;
    if (gate < 0 || gate > last) continue;
    // The first match wins, so when gates at equal distance on both sides hold the kart, the lower
    // number is taken because it is tried first.
    if (stunt_point_in_gate(ribbon->first, ribbon->second, gate, px, pz)) {
      k.stunt_gate = static_cast<std::int16_t>(gate);
      return;
    }
  }
}

// The steps depend on their order. Step 8 turns the pad into driving input, steps 9 and 10 refresh
// the statistics and catch-up before the motion, and step 13 returns a carry that the wheels,
// springs and finishing steps need. Many steps draw from one random stream, so moving a step or
// adding a draw changes every later result.
void kart_update(KartState& kart, std::span<KartState> before, std::span<KartState> after,
                 RaceContext& race, const SimSession& session, TickFrame& frame, std::uint16_t pad,
                 std::int32_t player, std::uint32_t& rand_seed) {
  // Checked up front because the player number later indexes the pad layouts; -1 passes here and
  // skips that lookup.
  if (player < -1 || player > 1) index_fault(static_cast<std::int64_t>(player), 2);
  // The caller hands the kart over with its named fields and its blocks in agreement.
  KartState& k = kart;
  const CourseWorld& world = session.world;
  const ExeText& exe = world.exe;
  const WorldTables& t = world.tables;
  const MotionWorld mw{t, exe};
  const I32 vb = static_cast<I32>(race.vblanks);
  const bool human = I32{k.index} < I32{race.players};
  const bool half = second_half_step(race);
  // Path walks draw from the session's generator.
  const AiRandom rand = ai_random_from(rand_seed);
  const auto next_byte = [&] { return race_table_next_byte(race, exe); };
  std::optional<CourseProgress> own_course;
  // Builds the course progress at most once per call, and only when the frame brings none and a
  // step asks for it.
  const auto course = [&]() -> const CourseProgress& {
    if (frame.course != nullptr) return *frame.course;
    if (!own_course) own_course = course_progress_of(world);
    return *own_course;
  };
  // The whole kart list in kart order, for the operations that look at every kart.
  std::vector<KartState*> own_list;
  // The order is before, this kart, after, so that `slot` picks out this kart in the list. A list
  // supplied by the frame has to keep the same order, as both are passed on together with `slot`.
  const auto kart_list = [&]() -> std::span<KartState* const> {
    if (!frame.karts.empty()) return frame.karts;
    if (own_list.empty()) {
      own_list.reserve(before.size() + 1 + after.size());
      for (KartState& o : before) own_list.push_back(&o);
      own_list.push_back(&kart);
      for (KartState& o : after) own_list.push_back(&o);
    }
    return own_list;
  };
  const std::size_t slot = before.size();

  // 1. Pad.
  if (race.race_kind == 18) pad = 0;
  k.pad = pad;
  race.denial = 0;
  // The forced finish in step 17 sets this mood bit, so from the next turn on the kart no longer
  // plays the start game or raises denials.
  const bool pad_driven = (k.mood & 1u) == 0;

  // 2. The start-button game of the countdown.
  if (race.countdown > 0 && race.countdown < race.start_window && race.race_kind == 1 &&
      pad_driven) {
    const I32 gap = wrap_add(k.start_gap, vb) & 0xFF;
    // Capping at 60 keeps a long pause from wrapping the byte: 58 plus 4 VBlanks is stored as 60,
    // which still counts as slow.
    k.start_gap = static_cast<std::uint8_t>(gap >= 61 ? 60 : gap);
    const auto face = static_cast<std::uint16_t>(pad & BTN_FACE);
    if (face == 0) {
      k.start_held = 0;
    } else {
      const std::uint32_t at =
          START_BUTTONS_ADDR + 2u * static_cast<std::uint32_t>(I32{k.start_button});
      // The whole face-button nibble has to equal the table's word, so holding an extra face
      // button breaks the match.
      if (face == exe_u16(exe, at)) {
        if (k.start_held == 0) {
          kart_shake(k, race, 200, 50);
          // A correct press within 30 VBlanks of the last one earns 2, a slower one 1. start_held
          // makes a held button count once; all face buttons must be released before another press
          // scores or costs anything.
          k.boost = u16of(I32{k.boost} + (k.start_gap < 30 ? 2 : 1));
          k.boost_glow = 60;
          I32 b = 0;
          do {
            // The top two bits give a button from 0 to 3, redrawn until it differs from the
            // current one. Rejected draws advance the random stream too.
            b = next_byte() >> 6;
          } while (b == k.start_button);
          k.start_button = static_cast<std::int8_t>(b);
          k.start_gap = 0;
        }
      } else if (k.start_held == 0) {
        // A wrong press costs one point but never goes below zero, and the wanted button stays the
        // same.
        k.boost = u16of(std::max(I32{k.boost} - 1, 0));
      }
      k.start_held = 1;
    }
  }

  // 3. The glow of a won boost fades.
  k.boost_glow = static_cast<std::uint8_t>(std::max(wrap_sub(k.boost_glow, vb), 0));

  // 4. Listener, view toggle and look-back.
  if (human) {
    if (race.race_kind != 16) {
      // On the second half step the cursor is put back, so the engine's draw leaves the stream as
      // it was for the draws that follow.
      const std::uint32_t saved = race.rand_cursor;
      kart_engine_sound(k, race, session);
      if (half) race.rand_cursor = saved;
    }
    k.listener = static_cast<std::uint8_t>(k.index);
    if (race.no_announce == 0 && k.finished == 0 && race.game_type != 3 && race.race_kind != 18 &&
        race.course != COURSE_TITLE) {
      if (race.race_kind == 1) {
        if ((pad & BTN_SELECT) != 0) {
          // Bit 7 records that SELECT is down and bit 0 holds the view, so one press flips it
          // once: 0x00 becomes 0x81, release leaves 0x01, and the next press gives 0x80.
          if ((k.view_toggle & 0x80) == 0) {
            k.view_toggle = static_cast<std::uint8_t>((k.view_toggle ^ 1u) | 0x80u);
            kart_view_click(race);
          }
        } else {
          k.view_toggle &= 0x7F;
        }
      }
      if (race.race_clock >= 301) {
        if ((pad & BTN_TRIANGLE) == 0 || k.special_state != 0 ||
            (k.warp != 255 && k.warp_free == 0)) {
          k.look_active = 0;
          k.look_mode = 255;
        } else {
          // The target is worked out only on the press; look_mode then stays fixed until the
          // button is released or a condition above cancels the look.
          if (k.look_active == 0) {
            WatchContext ctx;
            if (const KartState* rival = other_kart(before, after, k.rival)) {
              ctx.rival_found = true;
              ctx.rival_point = rival->pos;
            }
            ctx.challenge_points = frame.challenge_points;
            if (race.racers >= 2 && slot != 1) {
              const KartState* second = other_kart(before, after, 1);
              ctx.special_flag = second != nullptr && (second->mood & 0x40u) != 0;
            }
            std::vector<std::uint8_t> states;
            states.reserve(race.item_block.pickups.size());
            for (const items::Pickup& p : race.item_block.pickups)
              states.push_back(static_cast<std::uint8_t>(p.state));
            const WatchRace wr{race.race_kind, static_cast<std::int16_t>(race.time_limit_on),
                               states, race.item_block.token_count, race.item_block.special_count};
            kart_set_u8(kart, WATCH_RIVAL, static_cast<std::uint8_t>(k.rival));
            camera_kart_watch(kart, wr, frame.look_points, ctx);
            // The choice comes back through the kart's byte block, so this read has to follow
            // camera_kart_watch.
            k.look_mode = kart_u8(kart, WATCH_BYTE);
          }
          k.look_active = 1;
        }
      }
    }
  } else if (race.players >= 2) {
    const auto dist = [&](const Point3& p) {
      std::uint32_t sum = 0;
      for (std::size_t a = 0; a < 3; ++a) {
        // Differences are cut by 9 bits before squaring to keep the products small. Only the
        // comparison matters, so no square root is taken.
        const I32 d = asr(wrap_sub(p[a], k.pos[a]), 9);
        sum += static_cast<std::uint32_t>(wrap_mul(d, d));
      }
      return static_cast<I32>(sum);
    };
    // On equal distances the first player is the listener.
    k.listener = dist(frame.players[1]) < dist(frame.players[0]) ? 1 : 0;
  } else {
    k.listener = 0;
  }

  // 5. Trail.
  if (k.trail_on != 0 && race.countdown == 0) {
    // Copies from the back because the ranges overlap; a forward copy would smear the newest point
    // over the whole trail. The oldest point drops out and index 0 is freed for the new one.
    std::copy_backward(kart.trail.begin(), kart.trail.end() - 1, kart.trail.end());
    kart.trail[0] = TrailPoint{k.pos[0], k.pos[1], k.pos[2], vb};
  }

  // 6. Ground speed.
  {
    // Taken before step 13 moves the kart, so it measures movement already made. Height is left
    // out, so rising or falling adds no speed.
    const I32 dx = wrap_sub(k.prev_pos[0], k.pos[0]);
    const I32 dz = wrap_sub(k.prev_pos[2], k.pos[2]);
    const I32 d = wrap_add(wrap_mul(dx, dx), wrap_mul(dz, dz));
    k.ground_speed = fixed_div(fixed_sqrt(t, d), vb);
  }

  // 7. Special mode, or the body growing back to full size.
  if (k.special_state != 0) {
    items::specials_path_tick(kart, race, world, rand);
  } else if ((k.warp == 255 || k.warp_free != 0) && k.stunt_zone == -1 && k.item_effect == 255 &&
             k.script_path == -1) {
    // Growth is 128 per VBlank, so a body shrunk to 0 needs 32 VBlanks to reach the full 4096.
    k.blend = static_cast<std::int16_t>(toward(k.blend, 4096, wrap_mul(128, vb)));
  }

  // 8. Buttons.
  const auto w = static_cast<std::uint16_t>(race.countdown != 0 ? (pad & BTN_CROSS) : pad);
  const bool layout1 = player >= 0 && race.pad_layout[static_cast<std::size_t>(player)] == 1;
  // Flag bits 2 and 3 block throttle and steering separately, while a control_lock of 1000 or more
  // blocks both. Brake, hop and R1 are passed on regardless.
  const bool can_drive = (k.flags & (1u << 2)) == 0 && k.control_lock < 1000;
  const bool can_steer = (k.flags & (1u << 3)) == 0 && k.control_lock < 1000;
  HandlingInput in;
  in.brake = (w & (layout1 ? BTN_SQUARE : BTN_CIRCLE)) != 0;
  in.hop = (w & (layout1 ? BTN_CIRCLE : BTN_SQUARE)) != 0;
  in.throttle = (w & BTN_CROSS) != 0 && can_drive;
  in.right = (w & BTN_RIGHT) != 0 && can_steer;
  in.left = (w & BTN_LEFT) != 0 && can_steer;
  in.r1 = (w & BTN_R1) != 0;
  in.listener_pos = table_at(std::span<const Point3>(frame.players), k.listener);

  // 9. Vehicle statistics.
  {
    const auto& rec = table_at(t.vehicle_stats, k.stats_index);
    // Rebuilt every turn from the table, with fractions cut off: a raw 80 gives a grip of 60, an
    // acceleration of 76, a steering of 28 and a depth of 102.
    k.top_base = 64;
    k.grip_stat = static_cast<std::int16_t>(I32{rec[1]} * 75 / 100);
    k.accel_stat = static_cast<std::int16_t>(I32{rec[2]} * 96 / 100);
    k.steer_stat = static_cast<std::int16_t>(I32{rec[3]} * 36 / 100);
    k.depth_stat = static_cast<std::int16_t>(I32{rec[4]} * 128 / 100);
  }

  // 10. Catch-up of the karts behind the leader.
  if (race.race_kind == 1 && k.place > 1 && k.finished == 0 && course().has_path) {
    const I32 r = I32{course().lap_length} >> 4;
    // The difference is narrowed to a signed 16-bit value before clamping, so 65530 reads as -6
    // and becomes 0. The upper limit is a sixteenth of a lap.
    const I32 gap = std::clamp<I32>(
        static_cast<std::int16_t>(u16of(wrap_sub(frame.leader_progress, k.progress))), 0, r);
    // The target runs from 0 to 180. With a lap length of 16000, r is 1000 and a gap of 500 asks
    // for 90, which catchup approaches by one per VBlank.
    const I32 target = fixed_div(gap * 180, r);
    k.catchup = static_cast<std::uint8_t>(toward(k.catchup, target, vb));
    if (race.no_announce == 0 && race.no_catchup == 0 && (k.mood & 1u) != 0 &&
        race.ai_skill_cap <= 6 && (k.mood & 0x20u) == 0 && race.course != 31) {
      // The scaled value is stored back, so the next turn climbs from the reduced number. A skill
      // of 8 halves it each time.
      k.catchup = static_cast<std::uint8_t>((I32{race.ai_skill} * I32{k.catchup}) >> 4);
    }
  } else {
    k.catchup = 0;
  }

  // 11. Item roulettes: shown, next, timer (64 stopped, 255 empty).
  const auto spin = [&](std::array<std::uint8_t, 2>& r, std::uint8_t& timer) {
    const I32 old = timer;
    if (old == 255 || old >= 64) return;
    const I32 now = wrap_add(old, vb);
    // When the timer reaches 64 the previewed item becomes the shown one and the timer is pinned
    // at 64, the value the fire buttons take as ready.
    if (now >= 64 && now <= 127) {
      r[0] = r[1];
      timer = 64;
      return;
    }
    timer = static_cast<std::uint8_t>(now);
    // The low three bits drop when the timer crosses a multiple of 8: from 6 to 9 they go from 6
    // to 1 and the wheel advances, from 5 to 7 it does not. This relies on ticks shorter than 8
    // VBlanks.
    if ((now & 7) < (old & 7)) {
      r[0] = r[1];
      std::uint8_t e = 0;
      do {
        // Draws an index from 0 to 31 and repeats until the item differs from the shown one, so
        // the wheel visibly changes at each step.
        e = table_at(t.item_draws, next_byte() >> 3);
      } while (e == r[0]);
      r[1] = e;
    }
  };
  spin(k.roulette_a, k.roulette_timer[0]);
  spin(k.roulette_b, k.roulette_timer[1]);

  // 12. Button actions.
  if (k.special_state == 0 && (k.warp == 255 || k.warp_free != 0) && k.item_effect == 255 &&
      k.control_lock < 1000) {
    bool started = false;
    if ((w & BTN_R1) != 0) {
      // An empty meter is refused once per press: the latch set by the refusal sends later ticks
      // of the same press into this branch, which raises no denial.
      if (k.special_meter != 0 || k.r1_latch != 0) {
        k.r1_latch = 1;
        // The latch is not tested, so R1 held down starts the special as soon as the meter is
        // full.
        if (race.race_kind == 1 && k.special_meter == METER_FULL && k.path_section != -1) {
          items::specials_path_start(kart, race, world, static_cast<std::uint8_t>(k.index), rand,
                                     race.item_block.item_events);
          started = true;
        }
      } else {
        if (pad_driven) race.denial = 3;
        k.r1_latch = 1;
      }
    } else {
      k.r1_latch = 0;
    }
    if (!started) {
      const auto fire = [&](std::array<std::uint8_t, 2>& r, std::uint8_t& timer,
                            std::uint8_t& latch, std::uint16_t button, std::uint8_t hand,
                            std::uint8_t refusal) {
        if ((w & button) == 0) {
          latch = 0;
          return;
        }
        // Returns without touching the latch, so a press made while the body is still tiny can
        // fire later if the button stays down.
        if (k.blend < 32) return;
        if (timer == 64) {
          // Only kinds 0 to 3 launch a weapon; any other value just empties the slot.
          if (r[0] < 4) {
            const std::uint8_t kind = r[0];
            std::uint8_t got = 0;
            // Aiming has to come first, because its result is written into the launch event.
            got = items::weapons_aim(kart_list(), slot, race.item_block, race, world,
                                     items::weapon_flag_word(kind), rand);
            race.item_block.item_events.push_back(
                items::weapons_launch_event(static_cast<std::uint8_t>(k.index), hand, kind, got));
          }
          r[0] = 255;
          timer = 255;
          latch = 1;
        } else {
          // The latch limits the refusal to one per press. It also stays quiet while the button
          // that just fired is still held.
          if (latch == 0 && pad_driven) race.denial = refusal;
          latch = 1;
        }
      };
      fire(k.roulette_a, k.roulette_timer[0], k.l1_latch, BTN_L1, 0, 1);
      fire(k.roulette_b, k.roulette_timer[1], k.l2_latch, BTN_L2, 1, 2);

      if ((w & BTN_R2) != 0) {
        const bool refused =
            race.time_limit_on != 0 || race.item_block.special_kind != NO_SPECIAL ||
            k.special_meter != METER_FULL || race.race_kind == 14 ||
            exe_u8(exe, CHARACTER_SPECIAL_ADDR + CHARACTER_STRIDE * k.character) == 255 ||
            (race.race_kind == 3 && race.no_catchup == 0);
        if (refused) {
          if (k.r2_latch == 0 && pad_driven) race.denial = 4;
        } else {
          items::SpecialsEnv own;
          // Without an environment from the frame, one is filled in from the race. `own` is
          // declared outside this branch because the reference below may point at it.
          if (frame.specials == nullptr) {
            own.exe = &exe;
            own.tables = &t;
            own.game_mode = race.race_kind;
            own.race_flags = race.course_flags;
            own.players = race.players;
            own.humans = race.players;
            own.half_tick = half;
            own.vblanks = race.vblanks;
          }
          const items::SpecialsEnv& env = frame.specials != nullptr ? *frame.specials : own;
          items::specials_kart_in_range(kart_list(), slot, race.item_block, race, env);
          k.special_meter = 0;
          race_kart_table_step(k, race, exe, race.racers);
        }
        k.r2_latch = 1;
      } else {
        k.r2_latch = 0;
      }

      // Only one sound plays however many buttons were refused, and the last refusal stays in
      // `denial`: L1 and L2 refused together leave 2.
      if (race.denial != 0)
        kart_sound(race, session, k, 9, k.water_depth != 0 ? 4000 : 5500, 96, -1);
    }
  }

  // 13. Handling and motion.
  MotionRumbles rumbles;
  // Clears the list after playing it, so the shakes of the motion step are not repeated when the
  // wheels step fills the same list.
  const auto shake = [&] {
    for (const MotionRumble& r : rumbles) kart_shake(k, race, r.strength, r.length);
    rumbles.clear();
  };
  const HandlingCarry carry = kart_handling_motion(k, race, mw, in, rumbles);
  shake();

  // 14. The damaged engine's note.
  if (human && k.damage > 800) {
    const std::uint32_t saved = race.rand_cursor;
    const I32 b = next_byte();
    // The pitch wobbles between 5000 and 5510. As with the engine note, the draw is taken back on
    // the second half step.
    kart_sound(race, session, k, 13, 5000 + 2 * b, 96, k.index + 6);
    if (half) race.rand_cursor = saved;
  }

  // 15. Ground and warps.
  {
    const GroundNormals normals{frame.osc.first, frame.osc.second};
    // These hooks ignore their parameter and act on the captured `kart`, which is the same object
    // as the `k` given to the ground step.
    const auto follow = [&](KartState&) { ground_follow(kart, race, world, normals); };
    const auto stunt = [&](KartState&) {
      stunt_kart_tick(kart, race, world.stunt, t, world.terrain);
    };
    const auto zone = [&](KartState&) { stunt_zone_tick(kart, world.stunt); };
    const auto reset = [&](KartState&) { objects_kart_reset(kart, race, world); };
    const auto contact = [&](KartState&) { objects_kart_contact(kart, race, world); };
    const GroundActors actors{follow, stunt, zone, reset, contact};
    kart_ground_step(k, race, mw, frame.ground, actors);
  }

  // 16. Wheels and skid noise.
  kart_handling_wheels(k, race, mw, carry, human, rumbles);
  shake();

  // 17. Laps and finishing.
  if (race.race_kind != 18) {
    if (k.finished != 0) {
      k.after_finish = wrap_add(k.after_finish, vb);
    } else {
      const auto gate = [&](KartState&) {
        stunt_gate_progress(kart, race, race.finish, world.stunt, exe, race.players);
      };
      // The respawn swaps the whole state, `k` included (it is kart): the steps below go on
      // with the new kart, as the game's did with the rewritten record.
      const auto respawn = [&](KartState&) { frame.title_respawn(kart); };
      const AiPathWalker walk{world.terrain, rand};
      ProgressActors actors;
      actors.stunt_gate_progress = gate;
      // The hook is set only when the frame has a respawn, since calling an empty std::function
      // throws.
      if (frame.title_respawn) actors.title_respawn = respawn;
      actors.ai_path_walk = walk;
      progress_lap_step(k, race, ProgressWorld{course(), exe, t}, actors);
    }
    if (race.game_type == 3) kart_stunt_gate_track(k, session);

    if (race.course != COURSE_TITLE && k.finished == 0) {
      const std::uint16_t kind = race.race_kind;
      // Kind 7 gets half the usual clock, 90000 units or 5 minutes. The last comparison is made in
      // 64 bits because the table's unsigned limit may not fit a signed 32-bit value.
      const bool out = ((kind == 2 || kind == 3) && k.race_time >= CLOCK_LIMIT) ||
                       (kind == 1 && race.race_clock >= CLOCK_LIMIT && k.laps < race.laps) ||
                       (kind == 20 && race.race_clock >= CLOCK_LIMIT) ||
                       (kind == 7 && k.race_time >= CLOCK_LIMIT / 2) ||
                       (race.time_limit_on != 0 &&
                        std::int64_t{race.race_clock} >=
                            std::int64_t{exe_u32(exe, TIME_LIMITS_ADDR + 4u * race.game_type)});
      if (out) {
        // The kart is finished by time here: the set mood bit ends its pad-driven state, and one
        // random bit chooses between two finish effects.
        k.finished = 2;
        k.view_toggle = 0x80;
        k.mood |= 1u;
        k.finish_fx |= (next_byte() & 0x80u) != 0 ? 0x20 : 0x10;
        race_kart_table_step(k, race, exe, race.racers);
      }
    }

    if (k.mood_timer != 0) {
      const I32 left = wrap_sub(k.mood_timer, vb);
      if (left <= 0) {
        k.mood_timer = 0;
        race_kart_table_step(k, race, exe, race.racers);
      } else {
        k.mood_timer = u16of(left);
      }
    }
  }

  // 18. Tilt input, body springs, bounce.
  kart_handling_springs(k, race, mw, carry);

  // 19. Lap banner.
  if (k.lap_banner != 255) {
    k.lap_banner_time = static_cast<std::uint8_t>(wrap_add(k.lap_banner_time, vb));
    // At exactly 60 the banner still shows; it goes away on the first tick beyond that.
    if (k.lap_banner_time > 60) k.lap_banner = 255;
  }

  // 20. Rails turn, scale, gauges, repair, wobble, display smoothing.
  kart_handling_finish(k, race, mw, carry);

  // 21. Idle pose.
  if (k.idle_timer != 0) {
    const I32 left = wrap_sub(k.idle_timer, vb);
    if (left <= 0) {
      k.idle_pose = k.idle_pose == 0 ? 1 : 0;
      // The draw gives 4 to 7, so the next change of pose comes after 240 to 420 VBlanks. A timer
      // of 0 skips this step entirely and so stays at 0.
      k.idle_timer = u16of(((next_byte() >> 6) | 4) * 60);
    } else {
      k.idle_timer = u16of(left);
    }
  }

  // 22. Wrong way.
  bool running = false;
  if (k.wrong_way != 0) {
    const I32 left = std::max(wrap_sub(k.wrong_way, vb), 0);
    k.wrong_way = static_cast<std::uint8_t>(left);
    running = left > 0;
  }
  if (human && race.race_kind == 1 && (k.view_toggle & 0x7F) == 0) {
    // Angles from 512 to 1535 pass in both course directions. An angle of 1600 is wrong on a
    // normal course but right on one with course flag bit 1 set.
    const I32 a = std::abs(I32{k.path_angle});
    const bool right_way = (race.course_flags & 2u) != 0 ? a > 511 : a < 1536;
    // Restarts only once the old count has run out, so a kart that keeps facing the wrong way gets
    // a new 30 in the same tick its count reaches 0.
    if (!right_way && !running) k.wrong_way = 30;
  }
}

}  // namespace gw::sim
