// libs/sim/kart.hpp: a kart held twice: the PlayStation game's 1284-byte kart record (the
// external form: set-up, replays, RAM dumps, drawing) and the typed KartState the tick works on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/tables.hpp"

namespace gw::sim {

/// Bytes of one PlayStation kart record (`PsKartRecord`), little-endian, in the game's layout.
inline constexpr std::size_t RECORD_SIZE = 1284;

/// Velocity along x and z and their 12-bit fraction remainders, carried between the two
/// half-steps of a game tick in 60-tick mode.
struct KartCarry {
  std::int32_t vel_x = 0;
  std::int32_t vel_z = 0;
  std::int32_t rem_x = 0;
  std::int32_t rem_z = 0;
  bool operator==(const KartCarry&) const = default;
};

/// The converted fields of vehicle part i (record 44 + 44i).
struct KartPart {
  std::uint32_t turn = 0;                // +6, both ways; the drawing uses the low 12 bits
  std::array<std::uint8_t, 2> radius{};  // +10, +11, read in only
  std::int16_t flags = 0;                // +14, read in only (0x08/0x10/0x20 pick the axis)
  bool operator==(const KartPart&) const = default;
};

/// One remembered position of the kart; `tag` is the number of VBlanks that tick lasted.
struct TrailPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t tag = 0;
  bool operator==(const TrailPoint&) const = default;
};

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

/// The kart's fields by name, as the kart update, the motion and the race routines use them.
/// The fields whose record offset is known (KartState's blocks, see motion_load) are copied in
/// from the blocks when the kart's turn comes and back out when it ends; the others live only
/// here. Between those two points this record is the kart's truth.
struct KartWork {
  // Position and motion.
  Point3 pos{};
  Point3 look_point{};  // course units
  std::int32_t look_dist = 0;
  std::int32_t trail_on = 0;
  Point3 prev_pos{};
  Point3 vel{};
  Point3 script_point{};
  std::int16_t script_turn = 0;
  bool carry_valid = false;
  std::array<std::int32_t, 2> carry_vel{};   // x, z
  std::array<std::int32_t, 2> carry_frac{};  // x, z
  std::int32_t float_level = 0;
  Point3 look_origin{};
  std::int32_t anchor_x = 0;  // the seat point: anchor_x, floor_level, anchor_z
  Point3 anchor_prev{};
  std::int32_t floor_level = 0;
  std::int32_t anchor_z = 0;
  std::int32_t bounce_pos = 0;
  std::int32_t bounce_vel = 0;
  std::int32_t bounce_kick = 0;
  std::uint32_t flags = 0;
  std::int32_t race_time = 0;  // 1/300 s
  std::int32_t best_lap = 0;
  std::int32_t progress = 0;
  std::int32_t after_finish = 0;
  std::array<std::int32_t, 2> local_vel{};  // forward, lateral
  std::int32_t water_level = 0;
  std::int32_t path_left = 0;
  std::int32_t path_right = 0;
  std::int32_t path_offset = 0;
  std::int32_t ground_speed = 0;
  std::uint8_t wheel_count = 0;
  std::array<KartWheel, 6> wheels{};
  std::array<std::int32_t, 10> lap_times{};
  SpringBlock springs;
  std::array<std::int16_t, 6> scale_now{};
  std::array<std::int16_t, 6> scale_from{};
  std::array<std::int16_t, 6> scale_to{};
  // Angles, statistics and gauges.
  std::uint16_t pitch = 0;
  std::uint16_t heading = 0;
  std::uint16_t roll = 0;
  std::int16_t top_base = 0;
  std::int16_t grip_stat = 0;
  std::int16_t accel_stat = 0;
  std::int16_t steer_stat = 0;
  std::int16_t depth_stat = 0;
  std::int32_t attitude_a = 0;
  std::uint16_t attitude_b = 0;
  std::int16_t ring_index = -1;
  std::int16_t damage_dealt = 0;
  std::uint16_t start_boost = 0;
  std::int16_t control_lock = 0;  // 1000 or more locks the controls
  std::int16_t damage = 0;        // 1000 or more puts the kart out
  std::int16_t blend = 4096;      // the body's size
  std::uint16_t boost = 0;
  std::int16_t turn_rate = 0;
  std::int16_t prev_vel_y = 0;
  std::uint16_t idle_timer = 0;
  std::uint16_t pad = 0;
  std::array<std::int16_t, 2> sway_show{};
  std::array<std::int16_t, 5> tilt_show{};
  std::array<std::int16_t, 3> impulse{};  // x, vertical, z
  std::int16_t squash = 0;
  std::int16_t effect_time = 0;
  std::int16_t steer = 0;
  std::int16_t slide_yaw = 0;
  std::uint16_t conveyor_angle = 0;
  std::int16_t biggest_hit = 0;
  std::uint16_t mood_timer = 0;
  std::int16_t wheel_angle = 0;
  std::int16_t meter_gauge = 0;
  std::int16_t rev = 0;
  std::int16_t spin_rate = 0;
  std::uint16_t spin_time = 0;
  std::int16_t smoke = 0;
  std::int16_t stunt_gate = 0;
  std::uint16_t special_meter = 0;  // 420 full
  std::int16_t path_angle = 0;
  std::uint16_t aim_heading = 0;
  std::uint16_t mood = 0;  // bit 0 computer-driven
  std::int16_t path_section = -1;
  std::uint16_t path_node = 0;
  std::array<std::uint8_t, 3> roulette_a{};  // shown, next, timer
  std::array<std::uint8_t, 3> roulette_b{};
  std::int16_t steer_prev = 0;
  std::int16_t lean_angle = 0;
  std::uint8_t wheels_down = 0;
  std::uint8_t terrain_bits = 0;
  std::uint8_t contact = 0;
  std::uint8_t scale_step = 0;
  std::uint8_t scale_steps = 0;
  std::array<std::uint8_t, 2> camera_pair{};
  std::uint8_t accel_time = 0;
  std::uint8_t coast_time = 0;
  std::uint8_t brake_time = 0;
  std::uint8_t lap_banner_time = 0;
  std::uint8_t stats_index = 0;
  std::uint8_t character = 0;
  std::uint8_t warp_free = 0;
  std::uint8_t warp_time = 0;
  std::uint8_t rumble_strength = 0;
  std::uint8_t start_gap = 0;
  std::uint8_t powerslide = 0;
  std::uint8_t air_hop = 0;
  std::uint8_t place = 0;
  std::uint8_t laps = 0;
  std::uint8_t line_side = 0;
  std::uint8_t line_armed = 0;
  std::uint8_t catchup = 0;
  std::uint8_t boosting = 0;
  std::uint8_t finished = 0;  // 0 racing, 1 finished, 2 out
  std::uint8_t water_depth = 0;
  std::uint8_t skid = 0;
  std::uint8_t shown_place = 0;
  std::uint8_t path_flag = 0;
  std::uint8_t l1_latch = 0;
  std::uint8_t l2_latch = 0;
  std::uint8_t r1_latch = 0;
  std::uint8_t r2_latch = 0;
  std::uint8_t special_state = 0;
  std::int8_t index = 0;
  std::uint8_t start_held = 0;
  std::int8_t start_button = 0;
  std::int8_t rival = -1;
  std::uint8_t finish_fx = 0;
  std::uint8_t boost_glow = 0;
  std::uint8_t ai_path_mode = 0;
  std::uint8_t ground_contact = 0;
  std::uint8_t slipping = 0;
  std::uint8_t hop_state = 0;
  std::uint8_t warp = 255;
  std::int8_t stunt_zone = -1;
  std::uint8_t hook = 255;
  std::uint8_t hook_released = 0;
  std::uint8_t rumble_left = 0;
  std::uint8_t rumble_length = 0;
  std::uint8_t skid_sound_on = 0;
  std::int8_t script_path = -1;
  std::uint8_t warp_kind = 0;
  std::uint8_t idle_pose = 0;
  std::uint8_t item_effect = 255;
  std::uint8_t listener = 0;
  std::int8_t surface = 0;
  std::uint8_t on_conveyor = 0;
  std::uint8_t repair_velocity = 0;
  std::uint8_t view_toggle = 0;
  std::uint8_t kills = 0;
  std::uint8_t boost_flame = 0;
  std::uint8_t lap_banner = 255;
  std::uint8_t look_active = 0;
  std::uint8_t look_mode = 0;
  std::uint8_t path_inside = 0;
  std::uint8_t place_flash = 0;
  std::uint8_t wrong_way = 0;
  // Read by the session tick.
  std::int16_t splash_size = 0;
  std::uint32_t kart_word = 0;
  std::uint8_t splash_gate = 0;
  std::uint8_t splash_flag = 0;
  bool operator==(const KartWork&) const = default;
};

inline constexpr std::size_t TRAIL_LEN = 24;
using KartTrail = std::array<TrailPoint, TRAIL_LEN>;

/// The simulation's copy of a kart. Every field mirrors the record range named in its comment
/// (record offset, width and signedness); the opaque blocks are read and written through the
/// kart_u8 ... kart_set_u32 accessors by record offset.
struct KartState {
  std::optional<KartCarry> carry;
  std::array<std::int32_t, 3> position{};      // 0-11
  std::array<std::int16_t, 3> angles{};        // 12-17: about x, y (heading), z
  std::array<KartPart, 6> parts{};             // 44 + 44i
  std::array<std::int16_t, 4> outline{};       // 356-363
  std::uint8_t parts_in_use = 0;               // 368
  std::uint8_t plain_parts = 0;                // 369
  std::array<std::uint8_t, 15> vehicle_371{};  // 371-385: flags, bounce, reach, dead zone ...
  std::int16_t depth = 0;                      // 388-389
  std::array<std::uint8_t, 4> bytes_392{};     // 392-395
  std::array<std::int16_t, 9> matrix{};        // 396-413, row by row, 4096 = 1.0
  std::array<std::int16_t, 9> matrix2{};       // 428-445
  std::array<std::uint8_t, 426> dynamic{};     // 704-1129
  std::array<std::uint8_t, 48> bytes_1136{};   // 1136-1183
  std::array<std::uint8_t, 16> bytes_1188{};   // 1188-1203
  std::array<std::uint8_t, 55> bytes_1205{};   // 1205-1259
  std::array<std::uint8_t, 8> bytes_1261{};    // 1261-1268
  std::array<std::uint8_t, 14> bytes_1270{};   // 1270-1283
  KartTrail trail{};                           // newest first
  std::int16_t latched = 0;  // the word at 1138 as taken on the first half-step (60-tick mode)
  KartWork work;             // the named fields (see KartWork)
  bool operator==(const KartState&) const = default;
};

/// One kart of the session's list (every kart but the first player's).
struct KartEntry {
  std::vector<std::uint8_t> record;  // at least RECORD_SIZE bytes
  std::string vehicle_path;          // disc path of the vehicle model
  std::string character_path;        // disc path of the character model
  KartState state;
  std::array<std::uint16_t, 2> path_pair{};  // the computer driver's pair (record 1184, 1186)
  std::array<std::int32_t, 3> anchor{};      // the character model's anchor
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;  // index of the vehicle template
  bool operator==(const KartEntry&) const = default;
};

/// A state mirroring the record: carry absent, trail cleared, latched 0, the work record loaded
/// from the blocks (its other fields at their defaults). A record shorter than
/// RECORD_SIZE throws TickFault "assertion failed: r.len() >= RECORD_SIZE".
KartState kart_from_record(std::span<const std::uint8_t> record);

/// Writes every both-ways range of the state into the record; every other byte (part radius and
/// flags, unconverted ranges, 1184-1187) stays. Same length rule as kart_from_record.
void kart_to_record(const KartState& state, std::span<std::uint8_t> record);

/// Record offsets of the named kart fields the state's blocks hold.
inline constexpr std::uint32_t KM_PREV_POS = 744;          // 3 x i32
inline constexpr std::uint32_t KM_VEL = 756;               // 3 x i32
inline constexpr std::uint32_t KM_FLAGS = 852;             // u32
inline constexpr std::uint32_t KM_LOCAL_VEL = 912;         // 2 x i32: forward, lateral
inline constexpr std::uint32_t KM_WATER_LEVEL = 920;       // i32
inline constexpr std::uint32_t KM_GROUND_SPEED = 1024;     // i32
inline constexpr std::uint32_t KM_BLEND = 1090;            // i16, 4096 = full size
inline constexpr std::uint32_t KM_IMPULSE = 1118;          // 3 x i16: x, vertical, z
inline constexpr std::uint32_t KM_SLIDE_YAW = 1140;        // i16
inline constexpr std::uint32_t KM_SPIN_RATE = 1154;        // i16
inline constexpr std::uint32_t KM_SPIN_TIME = 1156;        // u16
inline constexpr std::uint32_t KM_SPECIAL_METER = 1162;    // u16, 420 full
inline constexpr std::uint32_t KM_WARP_TIME = 1206;        // u8
inline constexpr std::uint32_t KM_WATER_DEPTH = 1224;      // u8: 0, 1, 2
inline constexpr std::uint32_t KM_SPECIAL_STATE = 1238;    // u8
inline constexpr std::uint32_t KM_INDEX = 1239;            // u8
inline constexpr std::uint32_t KM_FINISH_FX = 1245;        // u8 cue bits
inline constexpr std::uint32_t KM_GROUND_CONTACT = 1248;   // u8
inline constexpr std::uint32_t KM_WARP = 1255;             // u8, 255 none
inline constexpr std::uint32_t KM_HOOK = 1256;             // u8, 255 none
inline constexpr std::uint32_t KM_HOOK_RELEASED = 1257;    // u8
inline constexpr std::uint32_t KM_ITEM_EFFECT = 1265;      // u8, 255 none
inline constexpr std::uint32_t KM_SURFACE = 1267;          // i8
inline constexpr std::uint32_t KM_MOOD = 1174;             // u16
inline constexpr std::uint32_t KM_MOOD_TIMER = 1146;       // u16
inline constexpr std::uint32_t KM_CHARACTER = 1202;        // u8
inline constexpr std::uint32_t KM_LOOK_POINT = 704;        // 3 x i32, course units
inline constexpr std::uint32_t KM_LOOK_DIST = 716;         // i32
inline constexpr std::uint32_t KM_LOOK_ORIGIN = 804;       // 3 x i32: the head point
inline constexpr std::uint32_t KM_ANCHOR_X = 816;          // i32: the seat point
inline constexpr std::uint32_t KM_FLOOR_LEVEL = 824;       // i32
inline constexpr std::uint32_t KM_ANCHOR_Z = 832;          // i32
inline constexpr std::uint32_t KM_DAMAGE = 1088;           // i16
inline constexpr std::uint32_t KM_SWAY_SHOW = 1104;        // 2 x i16
inline constexpr std::uint32_t KM_TILT_SHOW = 1108;        // 5 x i16
inline constexpr std::uint32_t KM_SQUASH = 1124;           // i16
inline constexpr std::uint32_t KM_BIGGEST_HIT = 1144;      // i16
inline constexpr std::uint32_t KM_WHEEL_ANGLE = 1148;      // i16
inline constexpr std::uint32_t KM_AIM_HEADING = 1166;      // u16
inline constexpr std::uint32_t KM_PATH_SECTION = 1176;     // i16, -1 none
inline constexpr std::uint32_t KM_PATH_NODE = 1178;        // u16
inline constexpr std::uint32_t KM_RUMBLE_STRENGTH = 1207;  // u8
inline constexpr std::uint32_t KM_PLACE = 1214;            // u8
inline constexpr std::uint32_t KM_LAPS = 1215;             // u8
inline constexpr std::uint32_t KM_FINISHED = 1223;         // u8
inline constexpr std::uint32_t KM_RIVAL = 1244;            // i8
inline constexpr std::uint32_t KM_AI_PATH_MODE = 1247;     // u8
inline constexpr std::uint32_t KM_RUMBLE_LEFT = 1258;      // u8
inline constexpr std::uint32_t KM_RUMBLE_LENGTH = 1259;    // u8
inline constexpr std::uint32_t KM_IDLE_POSE = 1264;        // u8
inline constexpr std::uint32_t KM_LOOK_MODE = 1278;        // u8: the camera watch byte

/// Copies the fields the blocks hold (position, angles, carry and the offsets above) into the
/// state's work record.
void motion_load(const KartState& state, KartWork& m);
/// Writes those fields of the work record back into the blocks.
void motion_store(const KartWork& m, KartState& state);

// The named fields and the record-offset blocks of a kart agree at every step boundary: a step
// that works on the blocks is followed by a load, one that works on the names by a store.
void motion_load_all(std::span<KartState> karts);
void motion_store_all(std::span<KartState> karts);

/// Zeroes the 384 bytes of a trail.
void kart_clear_frame(KartTrail& trail);

/// The session's pose transplant for a replay: copies position (0-11), angles (12-17) and the
/// state's 744-767 (position copy and velocity) from `pose` into `player`, then rewrites the
/// player's record from the state.
void kart_put_pose(KartState& player, std::span<std::uint8_t> player_record, const KartState& pose);

/// The little-endian u16 at 1184 and at 1186. A record shorter than 1188 bytes is fatal.
std::array<std::uint16_t, 2> ai_record_path_pair(std::span<const std::uint8_t> record);

/// Typed access to a state field by the record offset it mirrors ("the state word at 1176").
/// Typed fields answer only at their own offset and width; the opaque blocks at any offset and
/// width inside them. An offset the state does not mirror throws TickFault
/// "kart state has no {bits}-bit field at record {offset}".
std::uint8_t kart_u8(const KartState& s, std::uint32_t offset);
std::int8_t kart_i8(const KartState& s, std::uint32_t offset);
std::uint16_t kart_u16(const KartState& s, std::uint32_t offset);
std::int16_t kart_i16(const KartState& s, std::uint32_t offset);
std::uint32_t kart_u32(const KartState& s, std::uint32_t offset);
std::int32_t kart_i32(const KartState& s, std::uint32_t offset);
void kart_set_u8(KartState& s, std::uint32_t offset, std::uint8_t v);
void kart_set_u16(KartState& s, std::uint32_t offset, std::uint16_t v);
void kart_set_u32(KartState& s, std::uint32_t offset, std::uint32_t v);

}  // namespace gw::sim
