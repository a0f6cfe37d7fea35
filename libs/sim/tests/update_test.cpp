// libs/sim/tests/update_test.cpp: single hand-computed steps of a kart's motion: the hop and its
// states, letting go of a hook, steering, reversing, a capped boost, the 60 Hz velocity carry.
#include "sim/update.hpp"
#include "sim/tests/actor_world.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/session.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace update_test {
namespace {

// Load address of the small test program. The random cursor starts here too, so the first draw
// reads the program's first byte.
constexpr std::uint32_t BASE = 0x80010000;

const WorldTables& tables() {
  // Built on the first call and then shared by the tests, which is possible because callers only
  // get a const reference.
  static const WorldTables t = [] {
    testkit::ExeBuilder b;
    b.standard_tables();
    WorldTables w = world_tables(exe_text_from_psx(b.build()).value());
    // A neutral floor: every surface keeps the vehicle's figures.
    w.surface_table.assign(32, {128, 128, 128, 128, 0, 0, 0, 0});
    return w;
  }();
  return t;
}

struct Rig {
  // With 64 equal bytes a random draw gives 0x80 wherever the cursor stands, which keeps the
  // expected numbers fixed.
  ExeText exe{std::vector<std::uint8_t>(64, 0x80), BASE};
  RaceContext race;
  KartState kart = actors_test::idle_kart();
  MotionRumbles rumbles;
  Rig() {
    // One step covers two VBlanks unless a test changes this, so most expected values below are
    // the result of two rounds of the same arithmetic.
    race.vblanks = 2;
    race.rand_cursor = BASE;
    race.players = 1;
    kart.ground_contact = 10;
    // The worked numbers below rest on these stats: a steering rate of 10 and an acceleration of
    // 60 per VBlank.
    kart.steer_stat = 10;
    kart.grip_stat = 40;
    kart.accel_stat = 60;
  }
  MotionWorld world() const { return MotionWorld{tables(), exe}; }
  // Steps the rig's own kart and race in place, so repeated calls carry on from the state the last
  // one left.
  HandlingCarry step(const HandlingInput& in) {
    return kart_handling_motion(kart, race, world(), in, rumbles);
  }
  // Element 1 of a request is its sound id. The count runs over all groups in the queue, so it
  // shows how often a sound was asked for since the rig was made.
  std::size_t sounds(std::uint16_t id) const {
    std::size_t n = 0;
    for (const auto& g : race.sound_queue)
      for (const auto& r : g.requests) n += r[1] == id ? 1 : 0;
    return n;
  }
};

TEST(KartHop, FullSizeHopThenAirStates) {
  Rig r;
  kart_hop_step(r.kart, r.race, r.world(), true);
  // Up is negative: the hop starts at -1792, while gravity adds positive speed.
  EXPECT_EQ(r.kart.vel[1], -1792);
  EXPECT_EQ(r.kart.hop_state, 1);
  // Leaving the ground clears the contact, which is how the next calls know that the kart is in
  // the air.
  EXPECT_EQ(r.kart.ground_contact, 0);
  EXPECT_EQ(r.sounds(33), 1u);

  kart_hop_step(r.kart, r.race, r.world(), true);  // held in the air
  EXPECT_EQ(r.kart.hop_state, 1);
  kart_hop_step(r.kart, r.race, r.world(), false);  // released
  EXPECT_EQ(r.kart.hop_state, 2);
  // A speed that no hop would give, so a second hop would show at once as a changed value.
  r.kart.vel[1] = 500;
  kart_hop_step(r.kart, r.race, r.world(), true);  // pressed again: no second hop
  EXPECT_EQ(r.kart.hop_state, 3);
  EXPECT_EQ(r.kart.vel[1], 500);
  EXPECT_EQ(r.sounds(33), 1u);
}

TEST(KartHop, VerticalSpeedFollowsSize) {
  struct Case {
    std::int16_t blend;
    std::int32_t vel_y;
  };
  // The speed runs from -896 at blend 0 to -1792 at 4096. Halfway, 2048 adds half of 896: -896 -
  // 448 = -1344. A blend of 1 adds less than one unit, which is dropped.
  for (const Case c : {Case{4096, -1792}, Case{0, -896}, Case{2048, -1344}, Case{1, -896}}) {
    SCOPED_TRACE(c.blend);
    Rig r;
    r.kart.blend = c.blend;
    kart_hop_step(r.kart, r.race, r.world(), true);
    EXPECT_EQ(r.kart.vel[1], c.vel_y);
  }
}

TEST(KartHop, GroundStatesAndLockedButton) {
  Rig r;
  // State 1 together with ground contact is the moment of landing from a hop with the button still
  // down.
  r.kart.hop_state = 1;
  kart_hop_step(r.kart, r.race, r.world(), true);  // still held on landing
  // State 5 waits for the button to come up. Without it, a held button would start a new hop on
  // each landing.
  EXPECT_EQ(r.kart.hop_state, 5);
  EXPECT_EQ(r.kart.ground_contact, 10);
  kart_hop_step(r.kart, r.race, r.world(), false);
  EXPECT_EQ(r.kart.hop_state, 0);
  r.kart.control_lock = 1000;  // the button counts as up
  kart_hop_step(r.kart, r.race, r.world(), true);
  EXPECT_EQ(r.kart.hop_state, 0);
  EXPECT_EQ(r.kart.vel[1], 0);
}

TEST(KartHop, HopLetsGoOfTheHook) {
  Rig r;
  r.race.objects.hooks.assign(2, {});
  // Hook and kart point to each other: the hook stores its holder and the kart stores the hook.
  // Letting go has to clear both sides to 255, or the hook would stay taken.
  r.race.objects.hooks[1][HOOK_HOLDER_BYTE] = 0;
  r.kart.hook = 1;
  // The kart has no ground contact here; letting go of a hook starts the hop state even in the
  // air.
  r.kart.ground_contact = 0;
  r.kart.vel[1] = 300;
  kart_hop_step(r.kart, r.race, r.world(), true);
  EXPECT_EQ(r.kart.hook, 255);
  EXPECT_EQ(r.kart.hook_released, 1);
  EXPECT_EQ(r.race.objects.hooks[1][HOOK_HOLDER_BYTE], 255);
  EXPECT_EQ(r.kart.hop_state, 1);
  EXPECT_EQ(r.kart.vel[1], 300);  // keeps the hook's vertical speed
}

TEST(KartHop, HeldHookOutsideTheListFails) {
  Rig r;
  // The rig's hook list is empty, so any held hook number lies outside it. The fault must come
  // from the lookup and quote the length and the index.
  r.kart.hook = 3;
  r.kart.ground_contact = 0;
  try {
    kart_hop_step(r.kart, r.race, r.world(), true);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "index out of bounds: the len is 0 but the index is 3");
  }
}

TEST(KartSteering, OneStepRightAtRest) {
  Rig r;
  const HandlingCarry c = r.step({.right = true});
  // Two VBlanks: steer 10 then 20, heading += 10/8 + 20/8.
  EXPECT_EQ(r.kart.steer, 20);
  // The sum is 3.75 and comes out as 3.
  EXPECT_EQ(r.kart.heading, 3);
  EXPECT_EQ(c.turn, 3);
  EXPECT_EQ(r.kart.wheel_angle, 20);
  EXPECT_EQ(r.race.steer_rate_out, 10);
}

TEST(KartSteering, ReversingKeepsRightPositiveAndTurnsTheWheelsOver) {
  Rig r;
  // The first element is the forward speed, so a negative value means that the kart is rolling
  // backwards.
  r.kart.local_vel = {-100, 0};
  r.kart.heading = 1;
  r.step({.right = true});
  EXPECT_EQ(r.kart.steer, 20);
  EXPECT_EQ(r.kart.wheel_angle, -20);
  // Right and left cancel each other. With no input the steering returns by the rate of 10 per
  // VBlank: 20, 10, 0.
  r.step({.left = true, .right = true});  // both: no input, back toward 0 by R
  EXPECT_EQ(r.kart.steer, 0);
}

TEST(KartSteering, SteerIsClampedToEightTimesTheRate) {
  Rig r;
  // The first VBlank would give 75 + 10 = 85, which is cut to 8 * 10 = 80, and the second cannot
  // pass that limit either.
  r.kart.steer = 75;
  r.step({.right = true});
  EXPECT_EQ(r.kart.steer, 80);
}

TEST(KartBoost, CappedNearTopBoostSpeed) {
  Rig r;
  r.kart.boost = 5;
  // At heading 0 forward is +z, so the world velocity and the local velocity describe the same
  // motion.
  r.kart.vel = {0, 0, 4000};
  r.kart.local_vel = {4000, 0};
  // The shifts round down: -541 >> 2 is -136 and -533 >> 2 is -134. A division that cuts toward
  // zero would end one unit higher in each VBlank.
  const HandlingCarry c = r.step({.throttle = true});
  // F: 4000 + 128 = 4128, + (3587 - 4128) >> 2 = 3992; 3992 + 128 = 4120, + (-533 >> 2) = 3986.
  EXPECT_EQ(c.forward, 3986);
  EXPECT_EQ(r.kart.local_vel[0], 3986);
  EXPECT_EQ(r.kart.vel[2], 3986);
  // The position takes the speed of both VBlanks, not twice the final one.
  EXPECT_EQ(r.kart.pos[2], 3992 + 3986);
  // The boost runs down by one per VBlank: 5 - 2 = 3.
  EXPECT_EQ(r.kart.boost, 3);
  EXPECT_EQ(r.kart.boosting, 1);
  EXPECT_EQ(r.kart.boost_flame, 6);
  EXPECT_EQ(r.kart.bounce_kick, 250);
  // The boost asks for one rumble in the whole step, not one per VBlank.
  ASSERT_EQ(r.rumbles.size(), 1u);
  EXPECT_EQ(r.rumbles[0].strength, 150);
  EXPECT_EQ(r.rumbles[0].length, 37);
}

TEST(KartMotionSteps, ThrottleOnFlatGround) {
  Rig r;
  r.kart.top_base = 64;
  const HandlingCarry c = r.step({.throttle = true});
  // A = 60 per VBlank, T = 2048; the kart falls 96 + 192 under gravity.
  EXPECT_EQ(c.forward, 120);
  // The speed grows before the kart moves: 60 in the first VBlank and 120 in the second, 180
  // together.
  EXPECT_EQ(r.kart.pos[2], 180);
  EXPECT_EQ(r.kart.vel[1], 192);
  EXPECT_EQ(r.kart.pos[1], 96 + 192);
  EXPECT_EQ(r.kart.accel_time, 2);
  EXPECT_EQ(r.kart.rev, 8);
}

TEST(KartMotionSteps, SixtyHertzCarryIsDroppedWhenVelocityChanged) {
  Rig r;
  r.race.hz60 = 1;
  // At 60 Hz a step covers a single VBlank, and the remainder of the velocity is carried over to
  // the next step.
  r.race.vblanks = 1;
  r.kart.heading = 100;
  r.kart.vel = {1000, 0, 3000};
  r.step({});
  ASSERT_TRUE(r.kart.carry_valid);
  // The carry stores the velocity it belongs to. The next step compares the two to tell whether
  // something else has moved the kart in between.
  EXPECT_EQ(r.kart.carry_vel[0], r.kart.vel[0]);
  KartState kept = r.kart;
  KartState changed = r.kart;
  changed.vel[0] += 1;
  // This is the velocity before the + 1, so the stored and the current value differ by one and the
  // carry no longer fits.
  changed.carry_vel[0] = changed.vel[0] - 1;
  Rig a, b;
  for (Rig* x : {&a, &b}) {
    x->race.hz60 = 1;
    x->race.vblanks = 1;
    x->race.tick_phase = 1;
  }
  a.kart = kept;
  b.kart = changed;
  const HandlingCarry ca = a.step({});
  const HandlingCarry cb = b.step({});
  // Velocity in 1/4096 units plus the carried fraction. The 64-bit type leaves room for the
  // products with the sine values below.
  const std::int64_t x = std::int64_t{kept.vel[0]} * 4096 + kept.carry_frac[0];
  const std::int64_t z = std::int64_t{kept.vel[2]} * 4096 + kept.carry_frac[1];
  // The cosine is the sine a quarter turn, 1024 steps, further on. The sum is not masked again: (0
  // - 100) & 0xFFF is 3996, and 3996 + 1024 = 5020 is read from the table's extra entries past a
  // full turn.
  const std::int32_t c4 = tables().sin[(((0 - 100) & 0xFFF) + 1024)] >> 2;
  const std::int32_t s4 = tables().sin[(0 - 100) & 0xFFF] >> 2;
  EXPECT_EQ(ca.prev_forward, kept.local_vel[0]);
  EXPECT_EQ(a.race.lateral_out, static_cast<std::int32_t>((x * c4 + z * s4) / (1 << 24)));
  // For the changed kart the fraction is left out, so its result comes from the whole velocity
  // alone.
  const std::int64_t xb = std::int64_t{changed.vel[0]} * 4096;
  const std::int64_t zb = std::int64_t{changed.vel[2]} * 4096;
  EXPECT_EQ(b.race.lateral_out, static_cast<std::int32_t>((xb * c4 + zb * s4) / (1 << 24)));
  (void)cb;
}

TEST(KartMotionSteps, SpecialModeKeepsLateralOut) {
  Rig r;
  r.kart.special_state = 1;
  // A marker value: it must still be there after the step, because this mode does not write the
  // lateral output.
  r.race.lateral_out = 77;
  r.kart.vel = {0, 0, 500};
  const HandlingCarry c = r.step({.throttle = true});
  EXPECT_TRUE(c.special);
  // Heading 0: the forward slot takes the x velocity, the lateral slot the z velocity.
  EXPECT_EQ(r.kart.local_vel[0], 0);
  EXPECT_EQ(r.kart.local_vel[1], 500);
  EXPECT_EQ(r.race.lateral_out, 77);
  EXPECT_EQ(r.kart.boosting, 1);
}

TEST(KartBounce, SpringsBackAndClamps) {
  std::int32_t pos = 0, vel = 0, kick = 1000;
  // All three values are passed by reference and updated. The kick is added in both VBlanks and
  // cleared at the end of the call.
  kart_bounce_step(pos, vel, kick, 0, 2);
  // VBlank 1: vel 1000, pos 1000. VBlank 2: vel 1000 - 128 = 872... plus the kick again.
  EXPECT_EQ(pos, 1000 + 1872);
  EXPECT_EQ(vel, 1872);
  EXPECT_EQ(kick, 0);
  // Starting just under the limit, the move would pass 0x6000. The position is held there and the
  // speed is dropped, so it does not keep pushing against the limit.
  pos = 0x5F00, vel = 0x1000, kick = 0;
  kart_bounce_step(pos, vel, kick, 0, 1);
  EXPECT_EQ(pos, 0x6000);
  EXPECT_EQ(vel, 0);
}

TEST(KartMotionState, NamedFieldsAreTheRecordBytes) {
  KartState m = actors_test::idle_kart();
  m.vel = {-5, 6, -7};
  m.local_vel = {300, -20};
  m.hook = 4;
  m.surface = -1;
  // The third velocity component is found at byte 764, so the fields are views of the same record
  // and not separate copies.
  EXPECT_EQ(kart_i32(m, 764), -7);
  EXPECT_EQ(kart_i32(m, 916), -20);
  EXPECT_EQ(kart_u8(m, 1256), 4);
  // The signed -1 and the byte 255 are the same bits, read here without a sign.
  EXPECT_EQ(kart_u8(m, 1267), 255);
  // The other direction: a write by byte offset must show up in the named field.
  kart_set_u16(m, 14, 1234);
  EXPECT_EQ(m.heading, 1234);
}

TEST(KartWheels, SpinEasesTowardTheGroundSpeed) {
  Rig r;
  r.kart.wheel_count = 2;
  r.kart.wheels[0] = {.angle = 4090, .spin = 0, .drive = 11, .wheel_flags = 0};
  r.kart.wheels[1] = {.angle = 0, .spin = 50, .drive = 11, .wheel_flags = 0xC0};
  kart_handling_wheels(r.kart, r.race, r.world(), {.forward = 100}, false, r.rumbles);
  // Target 11 x 100 / 11 = 100: spin 25, then 25 + 75 / 4 = 43; angle 4090 + 25 + 43 wraps.
  EXPECT_EQ(r.kart.wheels[0].spin, 43);
  // 4090 + 68 = 4158 passes the full turn of 4096 and wraps to 62.
  EXPECT_EQ(r.kart.wheels[0].angle, (4090 + 68) & 0xFFF);
  // A free-running wheel eases to 0: 50 -> 38 -> 29.
  EXPECT_EQ(r.kart.wheels[1].spin, 29);
  EXPECT_TRUE(r.rumbles.empty());
}

TEST(KartWheels, Failures) {
  struct Case {
    const char* name;
    std::uint8_t count;
    std::int16_t drive;
    std::string text;
  };
  // The drive value divides the target spin, so 0 has to give the division fault. In the second
  // case the fault quotes the wheel count itself as the index, against the six wheel entries of a
  // kart.
  for (const Case& c :
       {Case{"drive 0", 1, 0, "division by zero (the game would trap: break 0x1c00)"},
        Case{"seven wheels", 7, 11, "index out of bounds: the len is 6 but the index is 7"}}) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.kart.wheel_count = c.count;
    r.kart.wheels[0].drive = c.drive;
    try {
      kart_handling_wheels(r.kart, r.race, r.world(), {.forward = 100}, false, r.rumbles);
      ADD_FAILURE() << "no fault";
    } catch (const base::TickFault& f) {
      EXPECT_EQ(f.text, c.text);
    }
  }
}

TEST(KartWheels, SkidNoiseForAPlayerSliding) {
  Rig r;
  r.kart.wheels_down = 1;
  r.kart.surface = 6;
  r.kart.ground_speed = 64 * 32 * 2;
  // The sideways speed is twice the forward speed, which counts as slipping. The rumble and the
  // noise are asked for with the player flag set.
  kart_handling_wheels(r.kart, r.race, r.world(), {.forward = 10, .lateral = 20}, true, r.rumbles);
  EXPECT_EQ(r.kart.slipping, 1);
  ASSERT_EQ(r.rumbles.size(), 1u);
  EXPECT_EQ(r.rumbles[0].strength, 75);
  ASSERT_FALSE(r.race.sound_queue.empty());
  const SoundRequest expected{1, 4, 28, 5000, 64, 0};  // voice index + 4, volume capped at 64
  EXPECT_EQ(r.race.sound_queue.back().requests.back(), expected);
}

// The skid sound of a coasting kart on a skid surface sounds where the kart stood before the
// conveyor and the propulsion moved it: heard at full volume by a listener standing there,
// although the kart ends the step far away.
TEST(KartMotionSteps, SkidSoundSoundsWhereTheKartStoodBeforeItMoved) {
  Rig r;
  std::vector<std::uint8_t> bytes(64, 0x80);
  // The first byte of the program is the first draw, because the rig's cursor starts at the load
  // address.
  bytes[0] = 15;  // the draw that sounds the skid
  r.exe = ExeText{bytes, BASE};
  r.race.countdown = 0;
  r.kart.terrain_bits = 0x10;
  r.kart.on_conveyor = 1;
  r.kart.conveyor_angle = 1024;
  const Point3 start{0x100000, 0, 0x100000};
  r.kart.pos = start;
  r.kart.vel = {0x20000, 0, 0x20000};
  // The listener stays at the starting point, so the volume tells which position was used for the
  // sound.
  r.race.listeners[0] = start;
  r.step({});
  EXPECT_EQ(r.kart.skid_sound_on, 1);
  // Makes sure that the kart really moved far. Otherwise the volume check below would pass for
  // either position.
  EXPECT_GT(std::abs(r.kart.pos[0] - start[0]), 0x10000);
  ASSERT_EQ(r.sounds(8), 1u);
  // Both volume values are at 128; measured from the kart's final position, the sound would be
  // heard from a distance.
  const SoundRequest expected{0, 8, 4352, 128, 128, 0};
  EXPECT_EQ(r.race.sound_queue.back().requests.front(), expected);
}

TEST(KartSprings, OneVBlankOfTheBodySprings) {
  Rig r;
  r.race.vblanks = 1;
  // Replaces the equal bytes of the rig, so the two draws of this step differ and are easy to tell
  // apart.
  r.exe.bytes = {0x80, 0x02};
  SpringBlock b{};
  kart_body_springs(b, r.race, r.world(), 1000, 0, 255);
  EXPECT_EQ(b.tilt_a_pos[2], -384);  // a spring at rest takes its velocity
  EXPECT_EQ(b.tilt_a_vel[2], -384);
  EXPECT_EQ(b.tilt_b_pos[2], 6);
  // 1000 / 128 is 7.8 and the shift drops the fraction.
  EXPECT_EQ(b.yaw_vel, 7);  // 1000 >> 7
  EXPECT_EQ(b.yaw_pos, 7);
  // One VBlank of the springs reads exactly two random bytes. Reading more or fewer would shift
  // the later draws of the race.
  EXPECT_EQ(r.race.rand_cursor, BASE + 2);
}

TEST(KartFinish, ScaleAnimationTurnRateAndGauge) {
  Rig r;
  // Four steps of one VBlank each: the first call covers two of them and gets halfway to 400, the
  // second call ends the animation.
  r.kart.scale_steps = 4;
  r.kart.scale_to.fill(400);
  kart_handling_finish(r.kart, r.race, r.world(), {.turn = 7});
  EXPECT_EQ(r.kart.scale_now[5], 200);
  // The turn of 7 is spread over the two VBlanks and the half is dropped.
  EXPECT_EQ(r.kart.turn_rate, 3);
  EXPECT_EQ(r.kart.meter_gauge, 8);
  kart_handling_finish(r.kart, r.race, r.world(), {});
  EXPECT_EQ(r.kart.scale_now[0], 400);
  // Once the end is reached, the target also becomes the start of the next animation.
  EXPECT_EQ(r.kart.scale_from[0], 400);
}

TEST(KartVertical, WaterAndFalling) {
  struct Case {
    const char* name;
    std::uint8_t depth;
    std::int32_t vel_y;
    std::int32_t y;      // after the tick
    std::int32_t v;      // after the tick
    std::int32_t level;  // water_level after the tick
  };
  // Water: toward 1000 - 0 + 1 by an eightieth a VBlank (12, then 12); the level keeps only its
  // low 8 bits. Falling: -7000 + 96 is raised to -6144, then an eighth of the way to -3072
  // (-5760); next VBlank -5664 + 324.
  for (const Case c : {Case{"water", 2, 0, 24, 0, 1000 & 0xFF},
                       Case{"fast rise", 0, -7000, -5760 - 5340, -5340, 1000 & 0xFF}}) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.kart.water_depth = c.depth;
    // The level is set wider than a byte on purpose of the check below: after the tick 1000 & 0xFF
    // = 232 is left, in the water and out of it.
    r.kart.water_level = 1000;
    r.kart.vel[1] = c.vel_y;
    r.step({});
    // The position adds up both VBlanks. In the water that is 12 + 12 = 24, since (1001 - 12) / 80
    // is again 12; for the fast rise it is -5760 - 5340 = -11100.
    EXPECT_EQ(r.kart.pos[1], c.y);
    EXPECT_EQ(r.kart.vel[1], c.v);
    EXPECT_EQ(r.kart.water_level, c.level);
    EXPECT_EQ(r.kart.water_depth, c.depth);
  }
}

}  // namespace
}  // namespace update_test
}  // namespace gw::sim
