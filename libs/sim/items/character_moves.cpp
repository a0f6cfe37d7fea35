// libs/sim/items/character_moves.cpp: firing a character's special and running its effect on the
// struck karts; every random draw happens in the game's order, since the cursor is shared.
#include "sim/items/character_moves.hpp"

#include <algorithm>

#include "base/fault.hpp"
#include "sim/ground.hpp"
#include "sim/kart_access.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"

namespace gw::sim::items {

namespace {

// Fires a character's special and plays its effect out on the struck karts. specials_kart_in_range
// reads the kind from the firer's character record, stores it with a zeroed timer in the ItemState
// and runs start_effect on the karts that pass victim. specials_tick then advances the special's
// timer and the per-kart timers, and kind_step animates the affected karts until end_effect
// releases them. Progress between ticks lives in the K_WORK slots of the kart record; their
// meaning changes with the kind, so start_effect and kind_step must agree on them.
constexpr std::int32_t NEAR_VIEW = 10000;

std::int16_t get16(const KartState& k, std::uint32_t off) { return kart_i16(k, off); }
using kart_access::set16, kart_access::set32, kart_access::set8;
std::int32_t get32(const KartState& k, std::uint32_t off) { return kart_i32(k, off); }
std::uint8_t get8(const KartState& k, std::uint32_t off) { return kart_u8(k, off); }

// Keeps the per-kart array of old timers in specials_tick, sized SPECIAL_MAX_KARTS, from being
// overrun; a larger count faults before any state changes.
void check_kart_count(std::size_t n) {
  if (n > SPECIAL_MAX_KARTS) index_fault(std::uint64_t{SPECIAL_MAX_KARTS}, SPECIAL_MAX_KARTS);
}

const ExeText& exe_of(const SpecialsEnv& env) {
  if (env.exe == nullptr) base::tick_fault("specials: no executable text");
  return *env.exe;
}

std::uint8_t next(RaceContext& race, const SpecialsEnv& env) {
  return race_table_next_byte(race, exe_of(env));
}

std::vector<std::uint8_t> list(RaceContext& race, const SpecialsEnv& env, std::size_t k) {
  return specials_random_list(race, exe_of(env), k);
}

// Colour set: six i16 per set, triple A at 0, 2, 4 and triple B at 1, 3, 5.
void start_from_current(KartState& k) {
  // Copies the colours now shown into the start set, so a change towards new targets begins from
  // what is on the kart and does not jump.
  for (std::uint32_t j = 0; j < 6; ++j)
    set16(k, K_COLOUR_START + 2 * j, get16(k, K_COLOUR_NOW + 2 * j));
}
void set_targets(KartState& k, const std::array<std::int32_t, 3>& a,
                 const std::array<std::int32_t, 3>& b) {
  // A target triple is interleaved with the other: a[1] lands at byte 4 and b[1] at byte 6 of the
  // set.
  for (std::uint32_t j = 0; j < 3; ++j) {
    set16(k, K_COLOUR_TARGET + 4 * j, a[j]);
    set16(k, K_COLOUR_TARGET + 4 * j + 2, b[j]);
  }
}
void set_all_targets(KartState& k, std::int32_t v) { set_targets(k, {v, v, v}, {v, v, v}); }

// Writes one set of message fields per kart, so a later call replaces an earlier one;
// specials_kart_in_range relies on that order.
void announce(KartState& k, std::uint8_t kind, std::int32_t value) {
  set8(k, 1276, kind);
  set8(k, 1200, 0);
  set16(k, 1092, value);
}

void plain_sound(RaceContext& race, std::uint16_t id, std::uint16_t pitch, std::uint16_t volume) {
  race_sound_push(race, SoundRequest{0, id, pitch, volume, volume, 0});
}

void kart_sound(RaceContext& race, const SpecialsEnv& env, const KartState& k, std::uint16_t id,
                std::uint16_t pitch, std::uint16_t volume) {
  if (env.tables == nullptr) base::tick_fault("specials: no world tables");
  race_positional_sound(race, *env.tables, id, pitch, volume, k.pos, -1);
}

Point3 hit_point(const KartState& k) { return {get32(k, 816), get32(k, 824), get32(k, 832)}; }

Point3 offset(const Point3& p, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  return {wrap_add(p[0], dx), wrap_add(p[1], dy), wrap_add(p[2], dz)};
}

std::int32_t sine(const SpecialsEnv& env, std::int32_t angle) {
  if (env.tables == nullptr) base::tick_fault("specials: no world tables");
  return trig_sin(*env.tables, angle);
}

// Puts a kind-15 victim's marker somewhere around its base point.
void placement(KartState& k, RaceContext& race, const SpecialsEnv& env, bool again) {
  // Both bytes are drawn before the angle is chosen. 4 * a spans -512..508, so b picks one of two
  // quarter-circle arcs, centred on 1024 or 3072 from the heading: a = 100 gives 1424 or 2672.
  const std::int32_t a = sbyte(next(race, env));
  const std::uint8_t b = next(race, env);
  const std::int32_t turn = b >= 128 ? 3072 - 4 * a : 4 * a + 1024;
  const std::int32_t angle = (turn + k.heading) & ANGLE_MASK;
  const std::int32_t radius = wrap_mul(3, get16(k, 374));
  const std::int32_t x = wrap_add(asr(wrap_mul(sine(env, angle), radius), 10), get32(k, 804));
  // A quarter turn added to the angle makes the sine serve as the cosine for z.
  const std::int32_t z =
      wrap_add(asr(wrap_mul(sine(env, angle + 1024), radius), 10), get32(k, 812));
  set32(k, K_WORK_768, x);
  set32(k, K_WORK_776, z);
  // Fallback height when there is no floor probe or it finds nothing: the kart's own height at
  // first, the base point's on later moves.
  std::int32_t y = again ? get32(k, 808) : k.pos[1];
  std::uint32_t face = 0;
  if (env.floor_probe) {
    if (auto found = env.floor_probe(x, get32(k, K_FLOOR_Y), z)) {
      y = found->first;
      face = found->second;
    }
  }
  set32(k, K_WORK_772, y);
  set32(k, K_WORK_780, 0);
  const std::int32_t c = sbyte(next(race, env));
  const std::int32_t d = sbyte(next(race, env));
  // An even start angle from 0 to 4094: c = -1 gives -2, masked to 4094. The next slot holds the
  // turn per full tick, -32..31.
  set32(k, K_WORK_784, (2 * c) & 0xFFE);
  set32(k, K_WORK_788, d / 4);
  set32(k, K_WORK_792, static_cast<std::int32_t>(face));
  // The extra byte is drawn only on a repeat placement, so the first one uses four bytes and later
  // ones five. One time in four it also sets bit 3 of byte 1245.
  if (again && next(race, env) < 64) set8(k, 1245, get8(k, 1245) | 8u);
}

// Sets the opening state of a kind on a fresh victim. The effect bits are overwritten as a whole,
// not merged, so nothing set earlier in that word survives. Some kinds draw from the shared stream
// here, which makes the order in which victims are started part of the result.
void start_effect(KartState& v, std::uint8_t kind, RaceContext& race, const SpecialsEnv& env) {
  const auto bits = [&](std::uint32_t b) { kart_set_u32(v, K_EFFECT_BITS, b); };
  const bool backwards = get16(v, K_SPEED) < 0;
  switch (kind) {
    case 0:
      bits(0x11000400);
      break;
    case 1:
      bits(0x244C);
      // The sign follows the direction of travel, so a reversing kart gets the mirrored value; a
      // standing kart counts as going forwards.
      set32(v, K_WORK_768, backwards ? -32 : 32);
      set32(v, K_WORK_772, 0);
      specials_tint(v, race, exe_of(env));
      set16(v, K_SHADOW, 7680);
      // Velocity and rest size of the spring that kind_step runs on the scale: it starts still and
      // pulls towards 3072, three quarters of the normal 4096.
      set32(v, K_WORK_776, 0);
      set32(v, K_WORK_780, 3072);
      break;
    case 2:
      bits(0x4202000);
      break;
    case 3:
      bits(0x800);
      set32(v, K_WORK_768, 0);
      set32(v, K_WORK_772, 0);
      set32(v, K_WORK_776, 0);
      break;
    case 4:
    case 19:
    case 20:
    case 23:
      bits(0x20200C);
      break;
    case 5:
    case 9:
    case 13:
    case 24:
      bits(0x2000);
      break;
    case 6:
      bits(0x40);
      set16(v, K_SHADOW, 15360);
      set_targets(v, {4096, 4096, 4096}, {2048, 6144, 2048});
      start_from_current(v);
      set32(v, K_WORK_768, backwards ? -128 : 128);
      set32(v, K_WORK_772, 0);
      break;
    case 7:
      bits(0x70200C);
      set32(v, K_WORK_780, 0);
      break;
    case 8:
      bits(0x8002000);
      break;
    case 10:
      bits(0x40);
      set32(v, K_WORK_768, backwards ? -128 : 128);
      set32(v, K_WORK_772, 0);
      break;
    case 11:
      bits(0x20100D);
      set16(v, K_SHADOW, 15360);
      set_targets(v, {1024, 2048, 8192}, {1024, 2048, 8192});
      start_from_current(v);
      break;
    case 12:
      bits(0x2020);
      set32(v, K_WORK_768, v.pos[0]);
      set32(v, K_WORK_772, get32(v, K_FLOOR_Y));
      set32(v, K_WORK_776, v.pos[2]);
      set32(v, K_WORK_780,
            env.kart_floor_face ? static_cast<std::int32_t>(env.kart_floor_face(v)) : 0);
      break;
    case 14:
      bits(0x1001E);
      set16(v, K_SHADOW, 15360);
      set_all_targets(v, 1024);
      start_from_current(v);
      break;
    case 15:
      bits(0x6200C);
      placement(v, race, env, false);
      break;
    case 16:
      bits(0x10000600);
      break;
    case 17:
      bits(0x18C);
      set16(v, K_SHADOW, 15360);
      set_all_targets(v, 1024);
      start_from_current(v);
      // The high four bits give a first countdown of 0..15; kind_step reloads it with longer ones.
      set32(v, K_WORK_768, (next(race, env) >> 4) & 15);
      break;
    case 18:
      bits(0x1801C);
      specials_tint(v, race, exe_of(env));
      set16(v, K_SHADOW, 7680);
      break;
    case 21:
      bits(0x201001C);
      break;
    case 22:
      bits(0x1001C);
      set16(v, K_SHADOW, 15360);
      set_targets(v, {2048, 2048, 2048}, {8192, 8192, 8192});
      start_from_current(v);
      set32(v, K_WORK_768, (next(race, env) >> 4) & 15);
      break;
    default:
      break;
  }
}

bool human(const KartState& k, const SpecialsEnv& env) { return get8(k, K_RACER) < env.humans; }
bool player(const KartState& k, const SpecialsEnv& env) { return get8(k, K_RACER) < env.players; }
bool affected(const KartState& k) { return get8(k, K_EFFECT_KIND) != SPECIAL_NONE; }

// Decides whether v can be struck. At least one of the two karts must be human, so computer karts
// do not strike one another. The kart must also stand at the normal scale of 4096, which the size
// animations in kind_step take as their starting point.
bool victim(const KartState& f, const KartState& v, const SpecialsEnv& env) {
  if (!human(f, env) && !human(v, env)) return false;
  // A kart whose byte 1254 is in use qualifies only while byte 1203 is set; firing clears 1203 on
  // a struck kart, so that allowance lasts for one hit.
  return get8(v, 1238) == 0 && get16(v, 1086) <= 999 &&
         (get8(v, 1254) == 255 || get8(v, 1203) != 0) && get8(v, 1255) == 255 &&
         get8(v, 1256) == 255 && get16(v, K_SCALE) == 4096;
}

// Releases a kart: sets its leaving speed and push, then clears the kind and bits and aims the
// colours back at their normal 4096, starting from those the effect left.
void end_effect(KartState& k, const SpecialsEnv& env) {
  // Speed is kept in 64ths and capped at full: a value of 1024 at offset 1024 gives 32, half the
  // speed, and 2048 or more keeps it whole.
  const std::int32_t factor = std::min(asr(get32(k, 1024), 5), 64);
  const std::int32_t speed = fixed_div(wrap_mul(get16(k, K_SPEED), factor), 64);
  set16(k, K_SPEED, speed);
  if (env.game_mode == 1 && player(k, env) && (get8(k, K_FLAGS) & 1) == 0) {
    set16(k, K_PUSH, -static_cast<std::int16_t>(speed));
    if (env.spin_setup) env.spin_setup(k);
  } else {
    set16(k, K_PUSH, speed);
    set16(k, K_PUSH_STEP, 8);
  }
  // The first colour triple returns only to 1024, a quarter, while the counter at 1088 is above
  // 999.
  const std::int32_t a = get16(k, 1088) > 999 ? 1024 : 4096;
  set_targets(k, {a, a, a}, {4096, 4096, 4096});
  set16(k, K_SHADOW, 15360);
  set8(k, K_EFFECT_KIND, SPECIAL_NONE);
  kart_set_u32(k, K_EFFECT_BITS, 0);
  start_from_current(k);
}

// True when a timer crossed a multiple of step since the last tick. Comparing quotients catches a
// crossing even if the tick jumped over the exact value: 59 to 61 with step 60 gives 0 and 1.
// Several crossings in one tick count once.
bool rose(std::int32_t now, std::int32_t before, std::int32_t step) {
  return now / step != before / step;
}

// Throws the push of kinds 5 and 24 sideways when the kart is not being pushed already.
bool side_push(KartState& k, std::uint8_t s) {
  // The thrown push of 85 lies just outside this band, so it blocks another throw until its size
  // is back to 84 or less. Callers draw the push step only on success, so a refusal also uses
  // fewer random bytes.
  const std::int16_t push = get16(k, K_PUSH);
  if (push < -84 || push > 84) return false;
  set16(k, K_PUSH, s >= 128 ? 85 : -85);
  return true;
}

// Advances one affected kart by one tick. old_timer is its timer before specials_tick moved it and
// is what rose compares against. The caller skips released karts, so the remaining time r is at
// least 1 here.
void kind_step(KartState& k, std::size_t index, RaceContext& race, const SpecialsEnv& env,
               PsRand& rand, std::int32_t old_timer) {
  const std::int32_t n = static_cast<std::int32_t>(env.vblanks);
  std::int32_t t = get16(k, K_EFFECT_TIMER);
  const std::int32_t r = SPECIAL_LENGTH - t;
  const bool full = !env.half_tick;
  // Particle draws hang on this test, so how far the shared stream moves depends on the camera
  // positions and on half ticks. The && chains below must keep their order, since a skipped test
  // also skips its draw.
  const bool shown = full && specials_near_view(k, env.views);
  const std::array<std::int32_t, 3> grey{128, 128, 128};
  switch (get8(k, K_EFFECT_KIND)) {
    case 1: {
      if (rose(t, old_timer, 16)) {
        specials_tint(k, race, exe_of(env));
        set16(k, K_SHADOW, 7680);
      }
      if (shown) {
        const std::int32_t c = sbyte(next(race, env));
        // This one value comes from the separate generator, not from the executable stream the
        // rest of the kind uses.
        const std::int32_t h = static_cast<std::int32_t>(rand.next());
        const auto l = list(race, env, 8);
        const Point3 hp = hit_point(k);
        const std::int32_t size = 32 + c / 8;
        particles_throw(race, offset(hp, 32 * sbyte(l[0]), -(h / 2), 32 * sbyte(l[1])),
                        {0, -l[2], 0}, -32, 16 * l[3], sbyte(l[4]) / 2, 23,
                        {96 + sbyte(l[5]) / 2, 96 + sbyte(l[6]) / 2, 96 + sbyte(l[7]) / 2}, size,
                        size, 16);
      }
      // Runs the spring once per vblank, so the motion does not depend on the tick length. From
      // scale 4096 with target 3072 the velocity becomes -16 and the scale 4080, then -31 and
      // 4049. The velocity is never damped, so the size swings past the target.
      for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t scale = get16(k, K_SCALE);
        const std::int32_t vel =
            wrap_add(get32(k, K_WORK_776), (get32(k, K_WORK_780) - scale) / 64);
        scale = static_cast<std::int16_t>(static_cast<std::uint16_t>(wrap_add(scale, vel)));
        set32(k, K_WORK_776, vel);
        set16(k, K_SCALE, scale);
        // The scale may not go negative; stopping the velocity as well lets the spring pull back
        // from zero at once.
        if (scale < 0) {
          set16(k, K_SCALE, 0);
          set32(k, K_WORK_776, 0);
        }
      }
      break;
    }
    case 3: {
      // Flickers between two looks. The limit starts at 0, so the first step with a vblank in it
      // switches on at once; after that each phase lasts until the count passes a fresh limit of
      // 8..23.
      set32(k, K_WORK_768, wrap_add(get32(k, K_WORK_768), n));
      if (get32(k, K_WORK_768) > get32(k, K_WORK_772)) {
        set32(k, K_WORK_768, 0);
        set32(k, K_WORK_772, next(race, env) / 16 + 8);
        const std::int32_t on = get32(k, K_WORK_776) == 0 ? 1 : 0;
        set32(k, K_WORK_776, on);
        if (on == 1) {
          set16(k, K_SHADOW, 1792);
          set_all_targets(k, 16384);
          start_from_current(k);
          kart_set_u32(k, K_EFFECT_BITS, kart_u32(k, K_EFFECT_BITS) | 0x600Du);
          kart_sound(race, env, k, 83, 5632, 160);
        } else {
          // Clearing the whole word also drops the 0x800 set at the start, so only the first on
          // phase carries it.
          kart_set_u32(k, K_EFFECT_BITS, 0);
          set16(k, K_SHADOW, 3840);
          set_all_targets(k, 4096);
          start_from_current(k);
        }
      }
      break;
    }
    case 4:
    case 19:
    case 20:
    case 23: {
      // A ramp from 0 up to 16 and back: the kart shrinks to scale 0 within 16 vblanks, stays
      // there, and from 284 on grows again by the time left. At x = 4 the scale is 3072.
      std::int32_t x = 16;
      if (t < 16) {
        x = t;
      } else if (t >= 284) {
        x = r;
        kart_set_u32(k, K_EFFECT_BITS, 0x200C);
      }
      set16(k, K_SCALE, 4096 - 256 * x);
      set32(k, K_WORK_768, x);
      // The kind is tested first, so kinds 19, 20 and 23 share the shrinking but draw nothing.
      if (get8(k, K_EFFECT_KIND) == 4 && shown && next(race, env) < 32) {
        const auto l = list(race, env, 10);
        particles_throw(race,
                        offset(hit_point(k), 32 * sbyte(l[1]), 16 * sbyte(l[2]), 32 * sbyte(l[3])),
                        {sbyte(l[4]), -l[5], sbyte(l[6])}, -16, 16 * l[7], sbyte(l[8]) / 2, 20,
                        {0, 96, 0}, l[0] / 4 + 32, l[0] / 4 + 32, 32);
      }
      break;
    }
    case 5: {
      // About one full tick in eight goes on. The side byte is drawn before side_push can refuse,
      // so a refused throw still uses two bytes.
      if (!full || next(race, env) >= 32) break;
      const std::uint8_t s = next(race, env);
      if (!side_push(k, s)) break;
      set16(k, K_PUSH_STEP, next(race, env) / 8 + 16);
      if (specials_near_view(k, env.views)) {
        const auto c = list(race, env, 3);
        const Point3 centre =
            offset(hit_point(k), 16 * sbyte(c[0]), 16 * sbyte(c[1]), 16 * sbyte(c[2]));
        // The first two pieces have a fixed rise and draw two bytes; the other five draw three,
        // their rise included.
        for (int i = 0; i < 7; ++i) {
          if (i < 2) {
            const auto v = list(race, env, 2);
            particles_throw(race, centre, {sbyte(v[0]), -64, sbyte(v[1])}, 8, 0, 0, 13, grey, 48,
                            48, 24);
          } else {
            const auto v = list(race, env, 3);
            particles_throw(race, centre, {sbyte(v[0]), -std::int32_t{v[1]}, sbyte(v[2])}, 8, 0, 0,
                            12, {192, 0, 0}, 48, 48, 24);
          }
        }
      }
      kart_sound(race, env, k, 24, 5432, 112);
      break;
    }
    case 7: {
      // Shrinks to scale 0 over 32 vblanks but grows back at double rate over the last 16: with 8
      // left, shrink is 16 and the scale 2048.
      const std::int32_t shrink = t < 32 ? t : (r <= 16 ? 2 * r : 32);
      set16(k, K_SCALE, 4096 - 128 * shrink);
      std::int32_t x = 16;
      if (t < 16) {
        x = t;
      } else if (r <= 8) {
        x = 2 * r;
        kart_set_u32(k, K_EFFECT_BITS, 0x40200C);
      }
      // Past the middle the value is mirrored within 0..4095, so a full ramp of 16 gives 512 in
      // the first half and 3583 in the second.
      set32(k, K_WORK_780, t < 151 ? 32 * x : 4095 - 32 * x);
      if (shown && next(race, env) < 64) {
        const std::uint8_t s = next(race, env);
        const Point3 hp = hit_point(k);
        if (s >= 128) {
          const auto l = list(race, env, 8);
          particles_throw(race, offset(hp, 32 * sbyte(l[0]), 16 * sbyte(l[1]), 32 * sbyte(l[2])),
                          {sbyte(l[3]), -std::int32_t{l[4]}, sbyte(l[5])}, 8, 16 * l[6],
                          sbyte(l[7]) / 2, 2, {128, 96, 64}, 48, 48, 24);
        } else {
          const auto l = list(race, env, 9);
          const bool wide = l[1] < 128;
          particles_throw(race, offset(hp, 32 * sbyte(l[2]), 16 * sbyte(l[3]), 32 * sbyte(l[4])),
                          {sbyte(l[5]), -std::int32_t{l[6]}, sbyte(l[7])}, 32, 16 * l[0],
                          sbyte(l[8]) / 2, wide ? 28 : 27, grey, wide ? 46 : 64, wide ? 94 : 32,
                          32);
        }
      }
      break;
    }
    case 8: {
      // With either byte at 255 there is no pair to show, and both outputs become -1 in place of a
      // count.
      if (get8(k, 1188) == 255 || get8(k, 1189) == 255) {
        set32(k, K_WORK_768, -1);
        set32(k, K_WORK_772, -1);
        break;
      }
      const auto& pair =
          table_at(std::span<const std::array<std::int16_t, 2>>(race.kart_pairs), index);
      const std::int32_t g = pair[0], h = pair[1];
      // Two amounts drain one after the other, one unit per four vblanks, and refill in reverse
      // before the end. With g = 10 and h = 6, a is 64: at t = 16, f is 12, giving 10 and 2; at t
      // = 40, 6 and 0; with 20 left, f is 11, giving 10 and 1.
      const std::int32_t a = 4 * (g + h);
      if (t >= a) t = std::min(a, r);
      const std::int32_t f = (a - t) / 4;
      set32(k, K_WORK_768, std::min(f, g));
      set32(k, K_WORK_772, std::max(f - g, 0));
      if (shown && f != 0) {
        const auto l = list(race, env, 9);
        particles_throw(race,
                        offset(hit_point(k), 32 * sbyte(l[0]), 16 * sbyte(l[1]), 32 * sbyte(l[2])),
                        {sbyte(l[3]), sbyte(l[4]), sbyte(l[5])}, 0, 16 * l[6], sbyte(l[7]) / 2, 23,
                        {128, 128, l[8]}, 32, 32, 16);
      }
      break;
    }
    case 9: {
      if (!rose(t, old_timer, 16)) break;
      set16(k, K_SHADOW, 3840);
      // The two triples swap colours every 16 vblanks. Nothing is set before the first crossing at
      // 16, which is an odd period.
      if ((t / 16) % 2 == 1) {
        set_targets(k, {1024, 1024, 8192}, {8192, 1024, 1024});
      } else {
        set_targets(k, {8192, 1024, 1024}, {1024, 1024, 8192});
      }
      start_from_current(k);
      break;
    }
    case 10: {
      if (!shown) break;
      // Two independent chances follow, one in four and one in sixteen; the second byte is drawn
      // whatever the first gave.
      if (next(race, env) <= 63) {
        const auto l = list(race, env, 6);
        particles_throw(race,
                        offset(hit_point(k), 32 * sbyte(l[1]), 16 * sbyte(l[2]), 32 * sbyte(l[3])),
                        {0, 0, 0}, 0, 16 * l[4], sbyte(l[5]) / 2, 20, grey, (l[0] / 2) | 128,
                        (l[0] / 2) | 128, 48);
      }
      if (next(race, env) <= 15) {
        const auto l = list(race, env, 9);
        particles_throw(race,
                        offset(hit_point(k), 32 * sbyte(l[1]), 16 * sbyte(l[2]), 32 * sbyte(l[3])),
                        {sbyte(l[4]), -std::int32_t{l[5]}, sbyte(l[6])}, 32, 16 * l[7],
                        sbyte(l[8]) / 2, 9, grey, (l[0] / 4) | 64, (l[0] / 4) | 64, 24);
      }
      break;
    }
    case 12:
      // Fades in over 16 vblanks to 128 and out over the last 16.
      set32(k, K_WORK_784, 8 * (t < 16 ? t : (r < 16 ? r : 16)));
      break;
    case 13:
    case 24: {
      const std::int32_t x = t <= 31 ? t : std::min(r, 32);
      // At the full ramp of 32 the scale is 1024, a quarter. The mask rounds the shrink down to a
      // multiple of 64: x = 1 gives 96, cut to 64, so 4032.
      set16(k, K_SCALE, 4096 - ((96 * x) & ~63));
      if (get8(k, K_EFFECT_KIND) == 24 && full && next(race, env) <= 31) {
        const std::uint8_t s = next(race, env);
        if (side_push(k, s)) set16(k, K_PUSH_STEP, next(race, env) / 16 + 8);
      }
      break;
    }
    case 15: {
      // A new spot is chosen each time the timer crosses a multiple of 61. The ramp below rises
      // over 8 vblanks, holds at 128 and falls to 16 at m = 60, so the marker is faint when it
      // moves.
      if (rose(t, old_timer, 61)) placement(k, race, env, true);
      const std::int32_t m = t % 61;
      set32(k, K_WORK_780, 16 * (m < 8 ? m : (m < 54 ? 8 : 61 - m)));
      if (full) set32(k, K_WORK_784, wrap_add(get32(k, K_WORK_784), get32(k, K_WORK_788)) & 4095);
      break;
    }
    case 16: {
      const std::int32_t x = t < 32 ? t : (t < 268 ? 32 : r);
      set32(k, K_WORK_768, x);
      // At the full 32 this is one and a half times the sum of the two fields: a sum of 100 gives
      // 150.
      set32(k, K_WORK_772, 6 * x * (get16(k, 392) + get16(k, 394)) / 128);
      break;
    }
    case 17:
    case 22: {
      const bool k17 = get8(k, K_EFFECT_KIND) == 17;
      set32(k, K_WORK_768, wrap_sub(get32(k, K_WORK_768), n));
      if (get32(k, K_WORK_768) <= 0) {
        // Steps the shared cursor over bytes whose values are not used here. Removing the skip
        // would shift the draws that follow, for other karts too. The new countdown is 15..30.
        race.rand_cursor += k17 ? 4u : 5u;
        set32(k, K_WORK_768, next(race, env) / 16 + 15);
      }
      if (k17 && full && next(race, env) <= 7) kart_sound(race, env, k, 88, 5120, 160);
      break;
    }
    case 18:
      if (rose(t, old_timer, 16)) {
        specials_tint(k, race, exe_of(env));
        set16(k, K_SHADOW, 7680);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Tests a box, not a sphere: the kart is near when all three axes lie within NEAR_VIEW of one
// view. Positions are divided by 32 to match the view's units, and the difference is taken in 64
// bits so it cannot overflow. No views gives false; more than two faults.
bool specials_near_view(const KartState& kart, std::span<const Point3> views) {
  if (views.size() > 2) index_fault(std::uint64_t{2}, std::size_t{2});
  for (const Point3& v : views) {
    bool near = true;
    for (std::size_t a = 0; a < 3; ++a) {
      const std::int64_t d = std::int64_t{asr(kart.pos[a], 5)} - v[a];
      if (d < -NEAR_VIEW || d > NEAR_VIEW) near = false;
    }
    if (near) return true;
  }
  return false;
}

// Finds the first grid place whose character has this number in byte 1 of its record, or -1 when
// none has.
std::int32_t specials_gallery_slot(const ExeText& exe, std::uint8_t number) {
  for (std::uint32_t i = 0; i < SPECIAL_GRID_COUNT; ++i) {
    const std::uint8_t c = exe_u8(exe, SPECIAL_GRID_ADDR + i);
    if (exe_u8(exe, CHARACTER_RECORDS_ADDR + CHARACTER_RECORD_SIZE * c + 1) == number) {
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

std::vector<std::uint8_t> specials_random_list(RaceContext& race, const ExeText& exe,
                                               std::size_t k) {
  std::vector<std::uint8_t> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) out.push_back(race_table_next_byte(race, exe));
  return out;
}

// Draws new target colours for both triples. Both bytes are taken up front, so the stream moves by
// two even when a triple is left alone.
void specials_tint(KartState& kart, RaceContext& race, const ExeText& exe) {
  const std::uint8_t c1 = race_table_next_byte(race, exe);
  const std::uint8_t c2 = race_table_next_byte(race, exe);
  for (std::uint32_t half = 0; half < 2; ++half) {
    // Dividing by 52 gives an entry of 0..4, the last slightly rarer as it covers only 208..255. A
    // byte of 130 picks entry 2, at byte 12 of the table.
    const std::uint32_t entry = (half == 0 ? c1 : c2) / 52u;
    std::array<std::uint16_t, 3> v{};
    bool keep = false;
    for (std::uint32_t j = 0; j < 3; ++j) {
      v[j] = exe_u16(exe, SPECIAL_TINT_ADDR + 6 * entry + 2 * j);
      // A single 0xFFFF component leaves the whole triple as it was, targets and start colours
      // alike.
      if (v[j] == 0xFFFF) keep = true;
    }
    if (keep) continue;
    for (std::uint32_t j = 0; j < 3; ++j) {
      const std::uint32_t at = 4 * j + 2 * half;
      kart_set_u16(kart, K_COLOUR_TARGET + at, v[j]);
      kart_set_u16(kart, K_COLOUR_START + at, kart_u16(kart, K_COLOUR_NOW + at));
    }
  }
}

// Fires the special of one kart at the others. Starting it replaces the kind and timer of a
// special still running, and victims are handled in kart order because start_effect draws random
// bytes.
void specials_kart_in_range(std::span<KartState* const> karts, std::size_t firing, ItemState& items,
                            RaceContext& race, const SpecialsEnv& env) {
  check_kart_count(karts.size());
  KartState& f = *table_at(karts, firing);
  const ExeText& exe = exe_of(env);
  const std::uint8_t character = get8(f, K_CHARACTER);
  const std::uint8_t kind =
      exe_u8(exe, CHARACTER_RECORDS_ADDR + CHARACTER_RECORD_SIZE * character + 3);
  items.special_kind = kind;
  items.special_timer = 0;
  items.special_user = get8(f, K_RACER);
  kart_set_u32(f, K_EFFECT_BITS, kart_u32(f, K_EFFECT_BITS) | 1u);

  switch (kind) {
    case 2:
      plain_sound(race, 18, 5376, 160);
      break;
    case 16:
      plain_sound(race, 85, 5376, 160);
      break;
    case 18:
      plain_sound(race, 84, 5376, 160);
      break;
    case 22:
      plain_sound(race, 86, 5376, 160);
      break;
    default:
      break;
  }
  std::array<std::uint8_t, 16> event{};
  event[0] = 4;
  event[1] = static_cast<std::uint8_t>(firing);
  event[2] = kind;
  items.item_events.push_back(event);

  std::int32_t marks = 0, hits = 0;
  // Marks are earned only by a player's kart with flag bit 0 clear and marking not switched off.
  const bool can_mark = player(f, env) && (get8(f, K_FLAGS) & 1) == 0 && race.marking_off == 0;
  for (std::size_t i = 0; i < karts.size(); ++i) {
    KartState& v = *karts[i];
    // Done before the victim test, so karts that are missed, and the firer, restart their timers
    // as well.
    set16(v, K_EFFECT_TIMER, 0);
    if (i == firing || !victim(f, v, env)) continue;
    set8(v, 1203, 0);
    // Byte 1223 on either kart stops marks and score only; the effect itself is still applied
    // below.
    if (get8(f, 1223) == 0 && get8(v, 1223) == 0) {
      const std::uint8_t number = get8(v, K_NUMBER);
      if (can_mark && specials_gallery_slot(exe, number) != -1 &&
          (exe_u8(exe, SPECIAL_MARKING_ADDR + 4u * number) & 1) != 0) {
        // Each character owns two 32-bit words, one bit per number: character 5 striking number 40
        // sets bit 8 of word 11. Only a bit that was clear counts as a new mark.
        const std::size_t word = 2u * character + number / 32u;
        if (word >= items.words.size()) index_fault(std::uint64_t{word}, items.words.size());
        const std::uint32_t bit = 1u << (number % 32u);
        if ((items.words[word] & bit) == 0) ++marks;
        items.words[word] |= bit;
      }
      if (env.game_mode == 1) {
        set16(f, 1170, get16(f, 1170) + 1);
        set8(v, 1215, get8(v, 1215) + 1u);
        ++hits;
        if (env.race_flags == 0 || env.race_flags == 2 || env.race_flags == 16) {
          announce(f, 15, 1);
          announce(v, 15, -1);
        }
      }
    }
    set8(v, K_EFFECT_KIND, kind);
    start_effect(v, kind, race, env);
  }
  // New marks take precedence over hits. Either message replaces the single-hit one the loop may
  // have left on the firer, so the total is what remains.
  if (marks > 0) {
    plain_sound(race, 36, 5000, 128);
    announce(f, 14, marks);
  } else if (hits > 0) {
    announce(f, 15, hits);
  }
}

// Runs in two passes: the first moves the timers and ends effects that are over, the second
// animates what is left.
void specials_tick(std::span<KartState* const> karts, ItemState& items, RaceContext& race,
                   const SpecialsEnv& env, PsRand& rand) {
  if (items.special_kind == SPECIAL_NONE) return;
  check_kart_count(karts.size());
  const std::int32_t n = static_cast<std::int32_t>(env.vblanks);
  const std::int32_t before = items.special_timer;
  const std::int32_t sum = before + n;
  const std::int32_t t = std::min<std::int32_t>(sum, SPECIAL_LENGTH);
  items.special_timer = static_cast<std::int16_t>(t);
  bool second = t < SPECIAL_LENGTH && rose(t, before, 60);

  // Noted before the loop below can release karts. The special therefore stays active through the
  // tick that ends the last effects and is cleared on a later one.
  bool any_at_start = false;
  for (KartState* k : karts) any_at_start = any_at_start || affected(*k);

  std::array<std::int32_t, SPECIAL_MAX_KARTS> old{};
  for (std::size_t i = 0; i < karts.size(); ++i) {
    KartState& k = *karts[i];
    const std::int32_t o = get16(k, K_EFFECT_TIMER);
    old[i] = o;
    std::int32_t now = o + n;
    // Holding the pad bit with charge left runs the kart's timer at double speed, so the effect
    // ends sooner, at the cost of n charge per tick and never below zero.
    if (affected(k) && (get8(k, K_FLAGS) & 1) == 0 && (kart_u16(k, K_PAD) & 0x200) != 0 &&
        get16(k, K_CHARGE) != 0) {
      now = o + 2 * n;
      kart_shake(k, race, 200);
      set16(k, K_CHARGE, std::max<std::int32_t>(get16(k, K_CHARGE) - n, 0));
    }
    set16(k, K_EFFECT_TIMER, now);
    // Read back because the field is 16 bits wide; the tests below must see the stored value.
    now = get16(k, K_EFFECT_TIMER);
    if (now < SPECIAL_LENGTH && rose(now, o, 60)) second = true;
    if (affected(k) && (t >= SPECIAL_LENGTH || now > SPECIAL_LENGTH - 1)) end_effect(k, env);
  }
  if (t >= SPECIAL_LENGTH && !any_at_start) {
    items.special_kind = SPECIAL_NONE;
    return;
  }
  // The first crossing falls at 105, then one every 75: going from 100 to 105 compares 70 / 75
  // with 75 / 75.
  if (items.special_kind == 9 && sum > 104 && rose(t - 30, before - 30, 75)) {
    plain_sound(race, 87, 5120, 160);
  }
  for (std::size_t i = 0; i < karts.size(); ++i) {
    KartState& k = *karts[i];
    if (!affected(k)) continue;
    kind_step(k, i, race, env, rand, old[i]);
    std::uint8_t b = 0;
    // On a half tick the byte is only looked at and the cursor stays, so this shake does not use
    // up a draw. Either way the strength comes out at 64..191.
    if (env.half_tick) {
      b = exe_u8(exe_of(env), race.rand_cursor);
    } else {
      b = next(race, env);
    }
    kart_shake(k, race, 128 + sbyte(b) / 2);
  }
  // One sound per tick at most, however many timers crossed a multiple of 60.
  if (second) plain_sound(race, 35, 5500, 128);
}

}  // namespace gw::sim::items
