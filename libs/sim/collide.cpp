// libs/sim/collide.cpp: kart-against-kart contacts of one tick.
#include "sim/collide.hpp"

#include <algorithm>
#include <array>

#include "sim/fixed.hpp"
#include "sim/ground.hpp"
#include "sim/kart_access.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"

namespace gw::sim {

namespace {

using kart_access::KART_CONTACT;
using kart_access::KART_SPECIAL_STATE, kart_access::KART_NUMBER, kart_access::KART_CUES;
using kart_access::POS_X, kart_access::POS_Y, kart_access::POS_Z, kart_access::HEADING;
using kart_access::PUSH_X, kart_access::PUSH_Z, kart_access::BOUNCE_TARGET;
using kart_access::SPECIAL_PUSH, kart_access::LANDED_ON_KART;
using kart_access::SPEED, kart_access::TOP, kart_access::BOTTOM;
using kart_access::START_X, kart_access::START_Y, kart_access::START_Z;
using kart_access::VEL_X, kart_access::VEL_Y, kart_access::VEL_Z;
// Byte offsets into a kart's record; the accessor used at each place decides the width. Points are
// three consecutive 32-bit values: NEAREST_POINT fills 704 to 715, and NEAREST_D2 follows at 716.
constexpr std::uint32_t REACH = 374, DEPTH = 388;
constexpr std::uint32_t NEAREST_POINT = 704, NEAREST_D2 = 716;
constexpr std::uint32_t BASE_POINT = 804, BOUNCE_ACC = 848;
constexpr std::uint32_t TOUCHING = 1040, OWN_BIT = 1042;
constexpr std::uint32_t POINTS = 1084, DAMAGE = 1086, DAMAGE_TOTAL = 1088, SCALE = 1090;
constexpr std::uint32_t SHOWN = 1092;
constexpr std::uint32_t BIGGEST = 1144, SPIN_RATE = 1154, SPIN_TIME = 1156, AIM = 1166;
constexpr std::uint32_t BUMPS_GIVEN = 1170, BUMPS_TAKEN = 1172, SETUP_FLAGS = 1174;
constexpr std::uint32_t SHOW_TIMER = 1200, CHARACTER = 1202, GUARD = 1203;
constexpr std::uint32_t FINISHED = 1223, RIVAL = 1244;
constexpr std::uint32_t HOLD_A = 1254, HOLD_B = 1255, HOLD_C = 1262;
constexpr std::uint32_t KNOCKOUTS = 1275, SHOW_KIND = 1276, RIVAL_NEAR = 1281;

constexpr std::uint16_t BUMP_SOUND = 12, LANDING_SOUND = 33, CATCH_SOUND = 36;
constexpr std::uint16_t CONTACT_PITCH = 5632;
constexpr std::uint8_t SHOW_POINTS = 10, SHOW_BUMP = 15, SHOW_KNOCKOUT = 16;
// The largest 32-bit value, so that the strict "nearer than" tests accept a first real distance.
constexpr std::int32_t NO_DISTANCE = 0x7FFFFFFF;
constexpr std::uint16_t BATTLE_COURSE = 2, STUNT_COURSE = 3;  // the course's slot kind

using kart_access::i32, kart_access::i16, kart_access::u16, kart_access::u8;
using kart_access::set32, kart_access::set16, kart_access::set8, kart_access::add16,
    kart_access::or8;

Point3 pos(const KartState& k) { return {i32(k, POS_X), i32(k, POS_Y), i32(k, POS_Z)}; }

// Coordinates are added before halving, so the sum wraps at 32 bits like the rest of the position
// arithmetic.
Point3 midpoint(const KartState& a, const KartState& b) {
  const Point3 p = pos(a), q = pos(b);
  return {div_pow2(wrap_add(p[0], q[0]), 1), div_pow2(wrap_add(p[1], q[1]), 1),
          div_pow2(wrap_add(p[2], q[2]), 1)};
}

// A kart's size-scaled record value: scale x v / 4096, truncated toward zero.
std::int32_t scaled(const KartState& k, std::int32_t v) { return mul_trunc12(i16(k, SCALE), v); }

// 0xFF is the idle value of both hold bytes, so 0 in either one already takes the kart out of
// contacts.
bool held_or_out(const KartState& k) {
  return u8(k, KART_SPECIAL_STATE) != 0 || u8(k, HOLD_B) != 0xFF || u8(k, HOLD_C) != 0xFF;
}

// TOUCHING is a set of other karts' OWN_BITs, kept the same on both sides. It outlives the tick
// and is what lets collide_karts tell a first contact from a continuing one.
void mark_touching(KartState& a, KartState& b) {
  set16(a, TOUCHING, static_cast<std::int32_t>(u16(a, TOUCHING) | u16(b, OWN_BIT)));
  set16(b, TOUCHING, static_cast<std::int32_t>(u16(b, TOUCHING) | u16(a, OWN_BIT)));
}

// Setting the timer to 0 restarts the display, and a later call replaces the earlier value.
// Callers may change SHOW_KIND afterwards and keep the number shown.
void show(KartState& k, std::int32_t value, std::uint8_t kind) {
  set16(k, SHOWN, value);
  set8(k, SHOW_KIND, kind);
  set8(k, SHOW_TIMER, 0);
}

// The hit spin of the race services, on the fields of a kart state.
void spin_setup(KartState& k, RaceContext& race, const ExeText& exe, std::int32_t turns) {
  // kart_spin_setup works on struct members while these values live in the record bytes, so its
  // inputs are copied into a temporary. Only the rate and time are copied back; other changes to
  // the temporary are lost.
  KartState rk;
  rk.spin_rate = static_cast<std::int16_t>(i16(k, SPIN_RATE));
  rk.spin_time = static_cast<std::uint16_t>(u16(k, SPIN_TIME));
  rk.index = kart_i8(k, KART_NUMBER);
  rk.mood = static_cast<std::uint16_t>(u16(k, SETUP_FLAGS));
  rk.aim_heading = static_cast<std::uint16_t>(u16(k, AIM));
  rk.heading = static_cast<std::uint16_t>(u16(k, HEADING));
  kart_spin_setup(rk, race, exe, turns);
  set16(k, SPIN_RATE, rk.spin_rate);
  set16(k, SPIN_TIME, rk.spin_time);
}

bool scoring_mode(const RaceContext& race) {
  return race.race_kind == 7 || race.race_kind == 2 || (race.course_flags & 0x08u) != 0;
}

// One kart below the scoring limit is enough for the pair to score, but a finished kart on either
// side stops it.
bool scores(const KartState& a, const KartState& b, const CollidePass& pass) {
  return u8(a, FINISHED) == 0 && u8(b, FINISHED) == 0 &&
         (u8(a, KART_NUMBER) < pass.scoring_karts || u8(b, KART_NUMBER) < pass.scoring_karts);
}

// One kart landing on another.
void land(KartState& a, KartState& b, RaceContext& race, const CourseWorld& world,
          CatchEvent& event, const CollidePass& pass, bool& out_flag) {
  const ExeText& exe = world.exe;
  for (KartState* k : {&a, &b}) {
    kart_shake(*k, race, 200);
    set32(*k, BOUNCE_ACC, wrap_sub(i32(*k, BOUNCE_ACC), race.hz60 == 1 ? 2000 : 1000));
  }
  // y grows downward, so the smaller y is the upper kart. Equal heights make b the upper one.
  const bool a_upper = i32(a, POS_Y) < i32(b, POS_Y);
  KartState& upper = a_upper ? a : b;
  KartState& lower = a_upper ? b : a;
  // Both speeds are saved first because each kart's new speed is built from the other's old one.
  const std::int32_t upper_vel = i32(upper, VEL_Y);
  const std::int32_t lower_vel = i32(lower, VEL_Y);
  const std::int32_t s_lower = i16(lower, SCALE), s_upper = i16(upper, SCALE);
  if (u8(upper, SPECIAL_PUSH) != 0) {
    set32(upper, VEL_Y, static_cast<std::int16_t>(upper_vel));
  } else {
    // The upper kart leaves faster upward than the lower one was moving: at scale 4096 the term is
    // (2048 + 2048) / 2 = 2048. A kart with SPECIAL_PUSH set keeps its own speed instead, cut to
    // 16 bits.
    set32(upper, VEL_Y, wrap_sub(lower_vel, (s_lower / 2 + 2048) / 2));
  }
  if (u8(lower, KART_CONTACT) == 0) {
    // The lower kart is driven down: at scale 4096 this adds (2048 x 1536 + 0x300000) / 4096 =
    // 1536 to the upper kart's speed. With KART_CONTACT set it keeps its own speed.
    set32(lower, VEL_Y, wrap_add(upper_vel, (s_upper / 2 * 1536 + 0x300000) / 4096));
  } else {
    set32(lower, VEL_Y, static_cast<std::int16_t>(lower_vel));
  }

  // Setting the bits here also steers collide_karts, which tests them right after landing and then
  // calls push_apart instead of bump.
  mark_touching(a, b);
  // One table byte per kart, upper first; its top bit chooses between two cue bits.
  or8(upper, KART_CUES, (race_table_next_byte(race, exe) & 0x80) != 0 ? 4u : 2u);
  or8(lower, KART_CUES, (race_table_next_byte(race, exe) & 0x80) != 0 ? 32u : 16u);
  set16(lower, BOUNCE_TARGET, -6144);
  spin_setup(lower, race, exe, 1);

  // The point rule and the bump count are two rules: with flag word bit 0x08 in game mode 1
  // both apply.
  if (scores(a, b, pass)) {
    if (scoring_mode(race)) {
      const std::int32_t before = i16(lower, DAMAGE_TOTAL);
      add16(upper, POINTS, 100);
      add16(lower, DAMAGE, 100);
      add16(lower, DAMAGE_TOTAL, 100);
      show(upper, 100, SHOW_POINTS);
      show(lower, -100, SHOW_POINTS);
      // Landing adds 100, so a total of 900 to 999 is exactly the range that crosses 1000 now. The
      // kind is changed after show so that the 100 stays on display.
      if (before >= 900 && before <= 999) {
        set8(upper, SHOW_KIND, SHOW_KNOCKOUT);
        set8(upper, KNOCKOUTS, u8(upper, KNOCKOUTS) + 1);
      }
    }
    if (race.race_kind == 1) {
      add16(upper, BUMPS_GIVEN, 1);
      add16(lower, BUMPS_TAKEN, 1);
      const std::uint32_t fw = race.course_flags;
      // These flag words all lack bit 0x08, so the bump display does not replace the points shown
      // under that flag.
      if (fw == 0 || fw == 2 || fw == 16) {
        show(upper, 1, SHOW_BUMP);
        show(lower, -1, SHOW_BUMP);
      }
    }
  }

  set8(a, LANDED_ON_KART, 1);
  set8(b, LANDED_ON_KART, 1);
  race_positional_sound(race, world.tables, LANDING_SOUND, CONTACT_PITCH, 96, midpoint(a, b), -1);
  kart_catch_check(a, b, race, event, pass.player_finished, out_flag);
}

// Two karts that already touch drift apart.
void push_apart(KartState& a, KartState& b, const WorldTables& t) {
  // Shifted by 10 before squaring to keep the sum small. The direction runs from a to b, hence the
  // negated push for a and the plain one for b.
  const std::int32_t dx = asr(wrap_sub(i32(b, POS_X), i32(a, POS_X)), 10);
  const std::int32_t dz = asr(wrap_sub(i32(b, POS_Z), i32(a, POS_Z)), 10);
  const std::int32_t r = fixed_sqrt(t, wrap_add(wrap_mul(dx, dx), wrap_mul(dz, dz)));
  // The added 4 keeps the divisor from being zero when the centres coincide; such a pair gets no
  // push. With dx = 3, dz = 4 and a root of 5, d is 24 and the pushes are 128 and 170, so their
  // size hardly depends on the distance.
  const std::int32_t d = wrap_add(wrap_mul(4, r), 4);
  const std::int32_t px = fixed_div(wrap_mul(dx, 2048), d) / 2;
  const std::int32_t pz = fixed_div(wrap_mul(dz, 2048), d) / 2;
  add16(a, PUSH_X, wrap_neg(px));
  add16(a, PUSH_Z, wrap_neg(pz));
  add16(b, PUSH_X, px);
  add16(b, PUSH_Z, pz);
}

struct Turned {
  std::int32_t first = 0;   // along the line between the karts
  std::int32_t second = 0;  // across it
};

// Rotates a ground velocity into the frame of the contact line. The lambda `back` in bump is the
// inverse rotation, so both must use the same s and c.
Turned turn(std::int32_t vx, std::int32_t vz, std::int32_t s, std::int32_t c) {
  return {wrap_sub(mul_trunc12(vx, c), mul_trunc12(vz, s)),
          wrap_add(mul_trunc12(vz, c), mul_trunc12(vx, s))};
}

// A first contact side by side.
void bump(KartState& a, KartState& b, RaceContext& race, const CourseWorld& world,
          CatchEvent& event, const CollidePass& pass, bool& out_flag) {
  const WorldTables& t = world.tables;
  const ExeText& exe = world.exe;
  // The line comes from the positions at the start of the tick, before the karts moved into each
  // other. x enters as a minus b and z as b minus a, which is why the headings below need
  // quarter-turn offsets.
  const std::int32_t theta = fixed_ratan2(t, asr(wrap_sub(i32(b, START_Z), i32(a, START_Z)), 5),
                                          asr(wrap_sub(i32(a, START_X), i32(b, START_X)), 5));
  // turn and back divide by 4096, so they take the table values divided by 4. approach uses the
  // undivided ras and rac and makes up for it with a shift of 14.
  const std::int32_t s = div_pow2(trig_sin(t, theta), 2), c = div_pow2(trig_cos(t, theta), 2);
  const std::int32_t ras = trig_sin(t, theta), rac = trig_cos(t, theta);

  // a: velocities along the line trade places.
  const std::int32_t avx = i32(a, VEL_X), avz = i32(a, VEL_Z);
  const std::int32_t bvx = i32(b, VEL_X), bvz = i32(b, VEL_Z);
  // Both velocities are turned before either kart is written, otherwise the second would start
  // from an already exchanged value.
  const Turned ta = turn(avx, avz, s, c), tb = turn(bvx, bvz, s, c);
  const auto back = [&](KartState& k, std::int32_t first, std::int32_t second) {
    set32(k, VEL_X, wrap_add(mul_trunc12(first, c), mul_trunc12(second, s)));
    set32(k, VEL_Z, wrap_sub(mul_trunc12(second, c), mul_trunc12(first, s)));
  };
  // Each kart takes the other's speed along the line and keeps its own across it. If a moves at
  // 300 along the line and b at 0, a ends with 0 and b with 300, apart from rounding.
  back(a, tb.first, ta.second);
  back(b, ta.first, tb.second);
  mark_touching(a, b);

  // b: who rammed whom.
  const auto approach = [&](std::int32_t vx, std::int32_t vz) {
    return div_pow2(wrap_sub(wrap_mul(vx, rac), wrap_mul(vz, ras)), 14);
  };
  // Uses the velocities saved before the exchange. Both signs refer to the same direction, so
  // their difference further down is the closing speed.
  const std::int32_t pa_signed = approach(avx, avz), pb_signed = approach(bvx, bvz);
  const std::int32_t pa = wrap_abs(pa_signed), pb = wrap_abs(pb_signed);
  const std::int32_t speed_a = i32(a, SPEED), speed_b = i32(b, SPEED);
  // How far each kart's heading is from pointing at the other: theta + 3072 is the direction from
  // a to b, theta + 1024 the one from b to a.
  const std::int32_t err_a = angle_fold(wrap_sub(theta + 3072, i16(a, HEADING)));
  const std::int32_t err_b = angle_fold(wrap_sub(theta + 1024, i16(b, HEADING)));
  const std::int32_t ea = err_a < 0 ? -err_a : err_a, eb = err_b < 0 ? -err_b : err_b;
  // One vote each for the higher speed, the larger share along the line and the nose pointed
  // closer at the other kart; an equal pair gives no vote.
  const int votes_b = (speed_a < speed_b) + (pa < pb) + (eb < ea);
  const int votes_a = (speed_b < speed_a) + (pb < pa) + (ea < eb);
  bool a_rams = votes_a > votes_b;
  // The table byte is read only on a tie, so the cursor's progress depends on the votes.
  if (votes_a == votes_b) a_rams = (race_table_next_byte(race, exe) & 0x80) != 0;
  KartState& rammer = a_rams ? a : b;
  KartState& rammed = a_rams ? b : a;

  // c: spins.
  const auto may_spin = [&](const KartState& k) {
    // A kart already spinning keeps its spin. In game mode 1 a human kart also needs bit 0 of
    // SETUP_FLAGS before a bump can spin it.
    if (i16(k, SPIN_RATE) != 0 || i16(k, SPIN_TIME) != 0) return false;
    return !(race.race_kind == 1 && u8(k, KART_NUMBER) < race.players &&
             (u16(k, SETUP_FLAGS) & 1u) == 0);
  };
  bool spun_a = false, spun_b = false;
  if (may_spin(a)) {
    // A heading error of 512 gives -512 / 16 = -32. An error of 0 gives a rate of 0 but still sets
    // the time to 8.
    set16(a, SPIN_RATE, spin_rate_for_angle(err_a) / 16);
    set16(a, SPIN_TIME, 8);
    spun_a = true;
  }
  if (may_spin(b)) {
    set16(b, SPIN_RATE, spin_rate_for_angle(err_b) / 16);
    set16(b, SPIN_TIME, 8);
    spun_b = true;
  }

  // d: the knock.
  const std::int32_t diff = wrap_sub(pa_signed, pb_signed);
  const std::int32_t R = wrap_abs(diff);
  // A closing speed of 1600 gives a strength of 100. The shake is capped at 255 and the sound
  // volume at 128.
  const std::int32_t strength = std::min(asr(R, 4), 255);
  kart_shake(a, race, strength);
  kart_shake(b, race, strength);
  race_positional_sound(race, t, BUMP_SOUND, CONTACT_PITCH,
                        static_cast<std::uint16_t>(std::min(strength, 128)), midpoint(a, b), -1);

  // e: the rammed kart spins harder the harder the knock.
  if (a_rams ? spun_b : spun_a) {
    // With R = 2560, u is 5: the time grows from 8 to 40 and the rate doubles. The time reaches
    // its cap of 120 at u = 15, and the minimum of 1 keeps a light touch from erasing the spin.
    const std::int32_t u = std::max(asr(R, 9), 1);
    set16(rammed, SPIN_TIME, std::min(wrap_mul(i16(rammed, SPIN_TIME), u), 120));
    set16(rammed, SPIN_RATE, wrap_mul(i16(rammed, SPIN_RATE), std::max(u >> 1, 1)));
  }

  // f: scoring.
  if (scoring_mode(race) && scores(a, b, pass)) {
    // Points are R / 32 but at least 1: a closing speed of 1600 scores 50. The cue limit below, R
    // > 4799, is the same as 150 points or more.
    const std::int32_t y = std::max(asr(R, 5), 1);
    const std::int32_t before = i16(rammed, DAMAGE_TOTAL);
    add16(rammer, POINTS, y);
    show(rammer, y, SHOW_POINTS);
    if (y > i16(rammer, BIGGEST)) set16(rammer, BIGGEST, y);
    add16(rammed, DAMAGE, y);
    add16(rammed, DAMAGE_TOTAL, y);
    show(rammed, wrap_neg(y), SHOW_POINTS);
    if (R > 4799) {
      or8(rammer, KART_CUES, 1);
      or8(rammed, KART_CUES, (race_table_next_byte(race, exe) & 0x80) != 0 ? 32u : 16u);
    }
    // Tests the crossing of 1000 with the totals before and after, so later hits on a kart already
    // past it do not count as another knockout.
    if (before <= 999 && i16(rammed, DAMAGE_TOTAL) > 999) {
      set8(rammer, SHOW_KIND, SHOW_KNOCKOUT);
      set8(rammer, KNOCKOUTS, u8(rammer, KNOCKOUTS) + 1);
    }
  }

  // g: cues.
  if (race_table_next_byte(race, exe) <= 15)
    or8(rammer, KART_CUES, (race_table_next_byte(race, exe) & 0x80) != 0 ? 4u : 2u);
  // The chance is 16 in 256, as for the rammer above. The second byte is read only when the first
  // passes, so each kart uses one or two table bytes.
  if (race_table_next_byte(race, exe) <= 15)
    or8(rammed, KART_CUES, (race_table_next_byte(race, exe) & 0x80) != 0 ? 32u : 16u);

  // h: sparks between the two contact points when a human kart is involved.
  if (u8(a, KART_NUMBER) < race.players || u8(b, KART_NUMBER) < race.players) {
    // The point on a kart's rim in the given direction. The table's 1.0 is 16384, so the shift by
    // 9 leaves reach x 32 world units, the scale the touch test uses as well.
    const auto contact = [&](const KartState& k, std::int32_t angle) {
      const std::int32_t reach = i16(k, REACH);
      return std::array<std::int32_t, 2>{
          wrap_add(i32(k, POS_X), asr(wrap_mul(reach, trig_sin(t, angle)), 9)),
          wrap_add(i32(k, POS_Z), asr(wrap_mul(reach, trig_cos(t, angle)), 9))};
    };
    const auto ca = contact(a, theta + 3072), cb = contact(b, theta + 1024);
    // Both depths are added to the summed heights before halving, which puts the sparks at the
    // mean height lowered by 32 times the mean depth.
    const std::int32_t depth = wrap_mul(32, wrap_add(i16(a, DEPTH), i16(b, DEPTH)));
    const Point3 at{div_pow2(wrap_add(ca[0], cb[0]), 1),
                    div_pow2(wrap_add(wrap_add(i32(a, POS_Y), i32(b, POS_Y)), depth), 1),
                    div_pow2(wrap_add(ca[1], cb[1]), 1)};
    particles_sparks(race, exe, at, SparkMode{}, false);
  }

  kart_catch_check(a, b, race, event, pass.player_finished, out_flag);
}

}  // namespace

// A triangle wave over the folded angle that repeats each half turn, with zeros at the quarter
// turns: 512 gives -512, 1024 gives 0, 1536 gives 512 and -512 gives 512.
std::int32_t spin_rate_for_angle(std::int32_t a) {
  const auto abs = [](std::int32_t v) { return v < 0 ? -v : v; };
  if (a >= 1024) return 512 - abs(a - 1536);
  if (a >= 0) return abs(a - 512) - 512;
  if (a >= -1024) return 512 - abs(a + 512);
  return abs(a + 1536) - 512;
}

void kart_catch_check(KartState& a, KartState& b, RaceContext& race, CatchEvent& event,
                      std::uint8_t player_finished, bool& out_flag) {
  if (race.time_limit_on == 0 || player_finished != 0) return;
  // a is looked at first, so it supplies the character when both karts carry the bit. With
  // neither, event.character keeps the value passed in, and 255 there ends the check.
  if ((u16(a, SETUP_FLAGS) & 0x20u) != 0) {
    event.character = static_cast<std::uint8_t>(u8(a, CHARACTER));
  } else if ((u16(b, SETUP_FLAGS) & 0x20u) != 0) {
    event.character = static_cast<std::uint8_t>(u8(b, CHARACTER));
  }
  if (event.character == 255) return;
  if (race.game_type == STUNT_COURSE) {
    race.challenge.bits |= items::CHALLENGE_CAUGHT;
    race_sound_push(race, {0, CATCH_SOUND, 5000, 128, 128, 0});
  }
  if (u8(a, KART_NUMBER) == 0) {
    // Written with set8, which replaces the cue bits gathered so far; land and bump therefore call
    // this check last.
    set8(a, KART_CUES, 8);
  } else if (u8(b, KART_NUMBER) == 0) {
    set8(b, KART_CUES, 8);
  } else {
    // Kart 0 is not in this pair, so the request is handed up and collide_pass applies it once all
    // pairs are done.
    out_flag = true;
  }
}

void collide_karts(KartState& a, KartState& b, RaceContext& race, const CourseWorld& world,
                   CatchEvent& event, const CollidePass& pass, std::span<std::int32_t> rivals,
                   bool& out_flag) {
  // 1.
  if (held_or_out(a) || held_or_out(b)) return;

  // 2: the nearest other kart.
  std::int32_t d = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::int32_t v =
        asr(wrap_sub(i32(a, BASE_POINT + 4 * i), i32(b, BASE_POINT + 4 * i)), 10);
    d = wrap_add(d, wrap_mul(v, v));
  }
  // While the race clock is 0 the nearest-kart fields keep their reset values, but the rivals
  // below are still worked out.
  if (race.race_clock != 0) {
    for (auto [k, o] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      if (d >= i32(*k, NEAREST_D2)) continue;
      set32(*k, NEAREST_D2, d);
      for (std::uint32_t i = 0; i < 3; ++i)
        set32(*k, NEAREST_POINT + 4 * i, asr(i32(*o, BASE_POINT + 4 * i), 5));
    }
  }

  // 3: rivals.
  const std::uint32_t na = u8(a, KART_NUMBER), nb = u8(b, KART_NUMBER);
  // In these modes a pair is left out when either kart has finished or neither is a scoring kart.
  bool skip_rivals = false;
  if (race.game_type == BATTLE_COURSE || (race.course_flags & 0x09u) != 0) {
    skip_rivals = u8(a, FINISHED) != 0 || u8(b, FINISHED) != 0 ||
                  (na >= pass.scoring_karts && nb >= pass.scoring_karts);
  }
  if (!skip_rivals) {
    for (auto [k, c, o] : {std::tuple{&a, na, nb}, std::tuple{&b, nb, na}}) {
      // Called for its bounds check alone: the index is a kart number read from the record, and it
      // must be checked before rivals[c] is used.
      table_at(std::span<const std::int32_t>(rivals), c);
      if (d >= rivals[c]) continue;
      rivals[c] = d;
      set8(*k, RIVAL, o);
      // The differences were shifted by 10, so 0x3FFF means closer than 128 x 1024 = 131072 world
      // units.
      if (d <= 0x3FFF) set8(*k, RIVAL_NEAR, 1);
    }
  }

  // 4.
  for (const KartState* k : {&a, &b}) {
    // Placed after the distance steps, so such a kart still counts as nearest or rival while its
    // contact is skipped. The touching bits stay as they were.
    if (kart_i8(*k, HOLD_A) != -1 && u8(*k, GUARD) == 0) return;
  }

  // 5-6: contact.
  const std::int32_t ya = i32(a, POS_Y), yb = i32(b, POS_Y);
  // y is down, so the height ranges overlap when each kart's bottom is at or below the other's
  // top. The offsets follow the kart's scale: at 2048 they are halved.
  const bool overlap =
      wrap_add(ya, scaled(a, i16(a, BOTTOM))) >= wrap_add(yb, scaled(b, i16(b, TOP))) &&
      wrap_add(yb, scaled(b, i16(b, BOTTOM))) >= wrap_add(ya, scaled(a, i16(a, TOP)));
  bool touch = false;
  if (overlap) {
    const std::int32_t dx = asr(wrap_sub(i32(a, POS_X), i32(b, POS_X)), 8);
    const std::int32_t dz = asr(wrap_sub(i32(a, POS_Z), i32(b, POS_Z)), 8);
    const std::int32_t reach = asr(wrap_add(scaled(a, i16(a, REACH)), scaled(b, i16(b, REACH))), 3);
    // Positions are in units of 256 here and the summed reach is divided by 8. Two reaches of 200
    // at scale 4096 give 50, so the karts touch when closer than 12800 world units.
    touch = wrap_add(wrap_mul(dx, dx), wrap_mul(dz, dz)) < wrap_mul(reach, reach);
  }
  if (!touch) {
    // 10.
    set16(a, TOUCHING, static_cast<std::int32_t>(u16(a, TOUCHING) & ~u16(b, OWN_BIT)));
    // Clearing both sides on separation makes the next meeting a first contact again, with a new
    // bump.
    set16(b, TOUCHING, static_cast<std::int32_t>(u16(b, TOUCHING) & ~u16(a, OWN_BIT)));
    return;
  }

  // 7: one kart wholly above the other at the start of the tick.
  const auto above = [](const KartState& k, const KartState& o) {
    // Uses the other kart's whole scaled height and the positions at the start of the tick, since
    // by now the karts may already overlap.
    const std::int32_t height = scaled(o, wrap_sub(i16(o, BOTTOM), i16(o, TOP)));
    return i32(k, START_Y) < wrap_sub(i32(o, START_Y), height);
  };
  if (above(a, b) || above(b, a)) land(a, b, race, world, event, pass, out_flag);

  // 8-9.
  const bool touching =
      (u16(a, TOUCHING) & u16(b, OWN_BIT)) != 0 || (u16(b, TOUCHING) & u16(a, OWN_BIT)) != 0;
  // Read after land on purpose: a landing has just set the bits, so the pair drifts apart in the
  // same tick.
  if (touching) {
    push_apart(a, b, world.tables);
  } else {
    bump(a, b, race, world, event, pass, out_flag);
  }
}

// Visits each pair once, with the earlier kart as a: three karts give (0,1), (0,2), (1,2). The
// order matters because contacts change velocities and consume table bytes that later pairs then
// see.
void collide_pass(std::span<KartState* const> karts, RaceContext& race, const CourseWorld& world,
                  CatchEvent& event, const CollidePass& pass) {
  for (KartState* k : karts) {
    set32(*k, NEAREST_D2, NO_DISTANCE);
    set8(*k, RIVAL, 255);
    set8(*k, RIVAL_NEAR, 0);
  }
  // Holds the best distance per kart number, shared by all pairs of the pass. It has at least 8
  // entries because it is indexed by number, not by place in the list.
  std::vector<std::int32_t> rivals(std::max<std::size_t>(karts.size(), 8), NO_DISTANCE);
  bool out_flag = false;
  for (std::size_t i = 0; i < karts.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      bool flag = false;
      collide_karts(*karts[j], *karts[i], race, world, event, pass, rivals, flag);
      out_flag = out_flag || flag;
    }
  }
  // Done after the last pair because this replaces the first kart's cue byte, and a later contact
  // could otherwise add bits to it.
  if (out_flag && !karts.empty()) set8(*karts[0], KART_CUES, 8);
}

}  // namespace gw::sim
