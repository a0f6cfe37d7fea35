// libs/sim/update.hpp: how one kart moves in a tick: hop, spin and steering, throttle and rev,
// boost, propulsion in the kart's own frame, the move through the world and the vertical motion.
#pragma once

#include <array>
#include <cstdint>

#include "sim/exe.hpp"
#include "sim/kart.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

// Declared here only, so that the race context can hold this module's records.
struct RaceContext;

/// Record offsets of the kart fields the motion keeps in the kart's state.
inline constexpr std::uint32_t KM_PREV_POS = 744;         // 3 x i32
inline constexpr std::uint32_t KM_VEL = 756;              // 3 x i32
inline constexpr std::uint32_t KM_FLAGS = 852;            // u32
inline constexpr std::uint32_t KM_LOCAL_VEL = 912;        // 2 x i32: forward, lateral
inline constexpr std::uint32_t KM_WATER_LEVEL = 920;      // i32
inline constexpr std::uint32_t KM_GROUND_SPEED = 1024;    // i32
inline constexpr std::uint32_t KM_BLEND = 1090;           // i16, 4096 = full size
inline constexpr std::uint32_t KM_IMPULSE = 1118;         // 3 x i16: x, vertical, z
inline constexpr std::uint32_t KM_SLIDE_YAW = 1140;       // i16
inline constexpr std::uint32_t KM_SPIN_RATE = 1154;       // i16
inline constexpr std::uint32_t KM_SPIN_TIME = 1156;       // u16
inline constexpr std::uint32_t KM_SPECIAL_METER = 1162;   // u16, 420 full
inline constexpr std::uint32_t KM_WARP_TIME = 1206;       // u8
inline constexpr std::uint32_t KM_WATER_DEPTH = 1224;     // u8: 0, 1, 2
inline constexpr std::uint32_t KM_SPECIAL_STATE = 1238;   // u8
inline constexpr std::uint32_t KM_INDEX = 1239;           // u8
inline constexpr std::uint32_t KM_FINISH_FX = 1245;       // u8 cue bits
inline constexpr std::uint32_t KM_GROUND_CONTACT = 1248;  // u8
inline constexpr std::uint32_t KM_WARP = 1255;            // u8, 255 none
inline constexpr std::uint32_t KM_HOOK = 1256;            // u8, 255 none
inline constexpr std::uint32_t KM_HOOK_RELEASED = 1257;   // u8
inline constexpr std::uint32_t KM_ITEM_EFFECT = 1265;     // u8, 255 none
inline constexpr std::uint32_t KM_SURFACE = 1267;         // i8

/// The hook record's holder byte (255: free) and release-request byte.
inline constexpr std::size_t HOOK_HOLDER_BYTE = 27;
inline constexpr std::size_t HOOK_RELEASE_BYTE = 26;

/// One wheel's turn (12-bit), spin per VBlank, drive ratio and flags.
struct KartWheel {
  std::uint16_t angle = 0;
  std::int16_t spin = 0;
  std::int16_t drive = 0;
  std::uint16_t wheel_flags = 0;
  bool operator==(const KartWheel&) const = default;
};

/// The body's springs: two tilt springs per axis and the yaw spring.
struct SpringBlock {
  std::array<std::int32_t, 3> tilt_a_pos{};
  std::array<std::int32_t, 3> tilt_a_vel{};
  std::array<std::int32_t, 3> tilt_b_pos{};
  std::array<std::int32_t, 3> tilt_b_vel{};
  std::int32_t yaw_pos = 0;
  std::int32_t yaw_vel = 0;
  bool operator==(const SpringBlock&) const = default;
};

/// The kart fields the motion works on, by name. The fields listed with an offset above are
/// loaded from and stored into the kart's state; the others live only here, so the caller keeps
/// one of these per kart from tick to tick.
struct KartMotion {
  Point3 pos{};
  Point3 prev_pos{};
  Point3 vel{};
  std::array<std::int32_t, 2> local_vel{};  // forward, lateral
  bool carry_valid = false;
  std::array<std::int32_t, 2> carry_vel{};   // x, z
  std::array<std::int32_t, 2> carry_frac{};  // x, z
  std::uint16_t pitch = 0;
  std::uint16_t heading = 0;
  std::uint16_t roll = 0;
  std::int32_t attitude_a = 0;
  std::uint16_t attitude_b = 0;
  std::uint32_t flags = 0;
  std::int32_t water_level = 0;
  std::int32_t float_level = 0;
  std::int32_t floor_level = 0;
  std::int32_t ground_speed = 0;
  Point3 script_point{};
  std::int16_t blend = 4096;
  std::array<std::int16_t, 3> impulse{};  // x, vertical, z
  std::int16_t slide_yaw = 0;
  std::int16_t spin_rate = 0;
  std::uint16_t spin_time = 0;
  std::uint16_t special_meter = 0;
  std::uint16_t boost = 0;
  std::int16_t steer = 0;
  std::int16_t steer_prev = 0;
  std::int16_t wheel_angle = 0;
  std::int16_t turn_rate = 0;
  std::int16_t prev_vel_y = 0;
  std::int16_t effect_time = 0;
  std::int16_t rev = 0;
  std::int16_t smoke = 0;
  std::int16_t control_lock = 0;
  std::int16_t top_base = 0;
  std::int16_t grip_stat = 0;
  std::int16_t accel_stat = 0;
  std::int16_t steer_stat = 0;
  std::int16_t depth_stat = 0;
  std::uint16_t conveyor_angle = 0;
  std::uint8_t catchup = 0;
  std::uint8_t powerslide = 0;
  std::uint8_t hop_state = 0;
  std::uint8_t ground_contact = 0;
  std::uint8_t contact = 0;
  std::uint8_t water_depth = 0;
  std::int8_t surface = 0;
  std::uint8_t air_hop = 0;
  std::uint8_t hook = 255;
  std::uint8_t hook_released = 0;
  std::uint8_t accel_time = 0;
  std::uint8_t coast_time = 0;
  std::uint8_t brake_time = 0;
  std::uint8_t boosting = 0;
  std::uint8_t boost_flame = 0;
  std::uint8_t skid_sound_on = 0;
  std::uint8_t on_conveyor = 0;
  std::uint8_t repair_velocity = 0;
  std::uint8_t slipping = 0;
  std::uint8_t skid = 0;
  std::uint8_t terrain_bits = 0;
  std::uint8_t item_effect = 255;
  std::uint8_t special_state = 0;
  std::int8_t stunt_zone = -1;
  std::uint8_t warp = 255;
  std::uint8_t warp_kind = 0;
  std::uint8_t warp_time = 0;
  std::uint8_t warp_free = 0;
  std::int8_t script_path = -1;
  std::uint16_t mood = 0;
  std::uint8_t listener = 0;
  std::int8_t index = 0;
  std::uint8_t finish_fx = 0;
  std::int32_t bounce_pos = 0;
  std::int32_t bounce_vel = 0;
  std::int32_t bounce_kick = 0;
  Point3 look_point{};  // course units
  Point3 look_origin{};
  std::uint8_t wheel_count = 0;
  std::uint8_t wheels_down = 0;
  std::array<KartWheel, 6> wheels{};
  SpringBlock springs;
  std::array<std::int16_t, 6> scale_now{};
  std::array<std::int16_t, 6> scale_from{};
  std::array<std::int16_t, 6> scale_to{};
  std::uint8_t scale_step = 0;
  std::uint8_t scale_steps = 0;
  std::int16_t meter_gauge = 0;
  std::array<std::int16_t, 5> tilt_show{};
  bool operator==(const KartMotion&) const = default;
};

/// Overwrites the motion's fields that the state holds (position, angles, carry and the offsets
/// above) with the state's values.
void motion_load(const KartState& state, KartMotion& m);
/// Writes those fields back into the state.
void motion_store(const KartMotion& m, KartState& state);

/// The decoded buttons of the tick.
struct HandlingInput {
  bool throttle = false;  // already dropped when throttle is not allowed
  bool brake = false;     // the raw brake button
  bool hop = false;
  bool left = false;  // already dropped when steering is not allowed
  bool right = false;
  bool r1 = false;
  Point3 listener_pos{};  // position of the human player the kart homes on (flags bit 4 / 8)
};

/// What the first handling group hands on to the later ones.
struct HandlingCarry {
  std::int32_t turn = 0;          // U: the tick's heading change (16-bit)
  std::int32_t forward = 0;       // F
  std::int32_t lateral = 0;       // W
  std::int32_t top = 0;           // T as the propulsion used it
  std::int32_t prev_forward = 0;  // F0
  std::int32_t prev_lateral = 0;  // L0
  bool skid_sound = false;        // the skid sound is due
  bool special = false;           // special mode: the caller goes on after the ground step
  bool operator==(const HandlingCarry&) const = default;
};

/// A shake request of the motion (strength, length); applied by the caller.
struct MotionRumble {
  std::int32_t strength = 0;
  std::int32_t length = 0;
};

/// The read-only things the motion needs beside the kart and the race context.
struct MotionWorld {
  const WorldTables& tables;
  const ExeText& exe;
};

/// Previous values, special mode, speed limits, hop, spin and steering, throttle and rev,
/// conveyor and boost, propulsion and position, vertical motion. Reads random bytes from the
/// executable stream (none on the second half-step at 60 Hz).
HandlingCarry kart_handling_motion(KartMotion& m, RaceContext& race, const MotionWorld& world,
                                   const HandlingInput& in, std::vector<MotionRumble>& rumbles);

/// The hop step alone (part of kart_handling_motion); `airborne` is ground_contact == 0.
void kart_hop_step(KartMotion& m, RaceContext& race, const MotionWorld& world, bool hop_button);

/// Wheels after the ground step, then the slip flag and the skid noise (`human`: a player's
/// kart). A wheel with a drive of 0 that needs it is the division failure; more than six wheels
/// an index failure.
void kart_handling_wheels(KartMotion& m, RaceContext& race, const MotionWorld& world,
                          const HandlingCarry& carry, bool human,
                          std::vector<MotionRumble>& rumbles);

/// Tilt input from the change of the kart-frame velocity, body springs and bounce.
void kart_handling_springs(KartMotion& m, RaceContext& race, const MotionWorld& world,
                           const HandlingCarry& carry);

/// The body springs; `effect` is the kart's item effect (255 none). Reads two random bytes per
/// VBlank.
void kart_body_springs(SpringBlock& b, RaceContext& race, const MotionWorld& world,
                       std::int32_t yaw_target, std::int32_t drive, std::uint8_t effect);

/// Rails turn, scale animation, gauges and damping, velocity repair, wobble, display smoothing.
void kart_handling_finish(KartMotion& m, RaceContext& race, const MotionWorld& world,
                          const HandlingCarry& carry);

/// The bounce of the body, per VBlank (bit 0 of `flags` skips the motion, not the reset).
void kart_bounce_step(std::int32_t& pos, std::int32_t& vel, std::int32_t& kick, std::uint32_t flags,
                      std::uint32_t vblanks);

}  // namespace gw::sim
