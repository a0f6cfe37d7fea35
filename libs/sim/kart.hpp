// libs/sim/kart.hpp: a kart: the PlayStation game's 1284-byte kart record with named, typed
// fields over its bytes, plus the few fields the record has no place for.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/tables.hpp"

namespace gw::sim {

/// Bytes of one PlayStation kart record (`PsKartRecord`), little-endian, in the game's layout.
inline constexpr std::size_t RECORD_SIZE = 1284;

/// One vehicle part entry of the record (44 bytes at 44 + 44i): the wheels and other turning
/// parts. The attach point and the tail belong to the vehicle record; the kart works on the
/// turn (angle and spin), the drive ratio (the part's radius bytes) and the part flags.
struct KartWheel {
  std::array<std::uint8_t, 6> attach;  // +0
  std::uint16_t angle;                 // +6, 12-bit; the drawing turns the part by it
  std::int16_t spin;                   // +8, per VBlank
  std::int16_t drive;                  // +10, the radius bytes
  std::array<std::uint8_t, 2> at_12;   // +12
  std::uint16_t wheel_flags;           // +14: 0x08/0x10/0x20 the axis, 0x38 drag, 0xC0 free
  std::array<std::uint8_t, 28> tail;   // +16
  bool operator==(const KartWheel&) const = default;
};
static_assert(sizeof(KartWheel) == 44);

/// The body's springs: two tilt springs per axis and the yaw spring.
struct SpringBlock {
  std::array<std::int32_t, 3> tilt_a_pos;
  std::array<std::int32_t, 3> tilt_a_vel;
  std::array<std::int32_t, 3> tilt_b_pos;
  std::array<std::int32_t, 3> tilt_b_vel;
  std::int32_t yaw_pos;
  std::int32_t yaw_vel;
  bool operator==(const SpringBlock&) const = default;
};
static_assert(sizeof(SpringBlock) == 56);

/// One remembered position of the kart; `tag` is the number of VBlanks that tick lasted.
struct TrailPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t tag = 0;
  bool operator==(const TrailPoint&) const = default;
};

inline constexpr std::size_t TRAIL_LEN = 24;
using KartTrail = std::array<TrailPoint, TRAIL_LEN>;

namespace kart_types {
using gw::sim::Point3;
using Springs = SpringBlock;
using I32x2 = std::array<std::int32_t, 2>;
using I32x10 = std::array<std::int32_t, 10>;
using I16x2 = std::array<std::int16_t, 2>;
using I16x3 = std::array<std::int16_t, 3>;
using I16x4 = std::array<std::int16_t, 4>;
using I16x5 = std::array<std::int16_t, 5>;
using I16x6 = std::array<std::int16_t, 6>;
using I16x9 = std::array<std::int16_t, 9>;
using U16x2 = std::array<std::uint16_t, 2>;
using U8x2 = std::array<std::uint8_t, 2>;
using U8x4 = std::array<std::uint8_t, 4>;
using Wheels = std::array<KartWheel, 6>;
using I32 = std::int32_t;
using U32 = std::uint32_t;
using I16 = std::int16_t;
using U16 = std::uint16_t;
using I8 = std::int8_t;
using U8 = std::uint8_t;
}  // namespace kart_types

// The kart's named fields: (name, record offset, type), in record order. This one table makes
// the record's members, their offset checks and the field list of kart_record_fields().
// clang-format off
#define GW_KART_RECORD_FIELDS(X)                                                                 \
  X(pos, 0, Point3)                 /* position x, y (height), z */                              \
  X(pitch, 12, U16)                 /* 12-bit angles about x, y and z */                         \
  X(heading, 14, U16)                                                                            \
  X(roll, 16, U16)                                                                               \
  X(wheels, 44, Wheels)             /* the vehicle's part entries */                             \
  X(outline, 356, I16x4)                                                                         \
  X(wheel_count, 368, U8)           /* parts in use, 0..6 */                                     \
  X(plain_parts, 369, U8)                                                                        \
  X(vehicle_flags, 372, U8)         /* bit 1: random wobble in the tilt */                       \
  X(wall_bounce, 373, U8)           /* sixteenths */                                             \
  X(reach, 374, I16)                                                                             \
  X(top_base, 376, I16)                                                                          \
  X(grip_stat, 378, I16)                                                                         \
  X(accel_stat, 380, I16)                                                                        \
  X(steer_stat, 382, I16)                                                                        \
  X(depth_stat, 384, I16)           /* 128 = no correction */                                    \
  X(depth, 388, I16)                                                                             \
  X(anchor_words, 392, U8x4)        /* |anchor y| and the character word's last two bytes */     \
  X(matrix, 396, I16x9)             /* row by row, 4096 = 1.0 */                                 \
  X(matrix2, 428, I16x9)                                                                         \
  X(look_point, 704, Point3)        /* course units */                                           \
  X(look_dist, 716, I32)                                                                         \
  X(trail_on, 732, I32)                                                                          \
  X(prev_pos, 744, Point3)                                                                       \
  X(vel, 756, Point3)                                                                            \
  X(look_origin, 804, Point3)       /* the head point */                                         \
  X(anchor_x, 816, I32)             /* the seat point: x, floor_level, anchor_z */               \
  X(floor_level, 824, I32)                                                                       \
  X(anchor_z, 832, I32)                                                                          \
  X(bounce_pos, 840, I32)                                                                        \
  X(bounce_vel, 844, I32)                                                                        \
  X(bounce_kick, 848, I32)                                                                       \
  X(flags, 852, U32)                                                                             \
  X(race_time, 856, I32)            /* 1/300 s */                                                \
  X(lap_times, 860, I32x10)                                                                      \
  X(best_lap, 900, I32)                                                                          \
  X(progress, 904, I32)                                                                          \
  X(after_finish, 908, I32)         /* VBlanks since the kart finished */                        \
  X(local_vel, 912, I32x2)          /* forward, lateral */                                       \
  X(water_level, 920, I32)                                                                       \
  X(springs, 928, Springs)                                                                       \
  X(path_offset, 1020, I32)                                                                      \
  X(ground_speed, 1024, I32)                                                                     \
  X(scale_now, 1044, I16x6)                                                                      \
  X(scale_from, 1056, I16x6)                                                                     \
  X(scale_to, 1068, I16x6)                                                                       \
  X(damage_dealt, 1084, I16)        /* battle points */                                          \
  X(control_lock, 1086, I16)        /* 1000 or more locks the controls */                        \
  X(damage, 1088, I16)              /* 1000 or more puts the kart out */                         \
  X(blend, 1090, I16)               /* the body's size, 4096 = full */                           \
  X(boost, 1094, U16)               /* start-button game presses */                              \
  X(turn_rate, 1096, I16)                                                                        \
  X(prev_vel_y, 1098, I16)                                                                       \
  X(idle_timer, 1100, U16)                                                                       \
  X(pad, 1102, U16)                 /* the tick's pad word */                                    \
  X(sway_show, 1104, I16x2)                                                                      \
  X(tilt_show, 1108, I16x5)                                                                      \
  X(impulse, 1118, I16x3)           /* x, vertical, z */                                         \
  X(squash, 1124, I16)                                                                           \
  X(effect_time, 1128, I16)                                                                      \
  X(steer, 1138, I16)                                                                            \
  X(slide_yaw, 1140, I16)                                                                        \
  X(conveyor_angle, 1142, U16)                                                                   \
  X(biggest_hit, 1144, I16)                                                                      \
  X(mood_timer, 1146, U16)                                                                       \
  X(wheel_angle, 1148, I16)                                                                      \
  X(meter_gauge, 1150, I16)                                                                      \
  X(spin_rate, 1154, I16)                                                                        \
  X(spin_time, 1156, U16)                                                                        \
  X(smoke, 1158, I16)               /* 0..256 */                                                 \
  X(special_meter, 1162, U16)       /* 420 full */                                               \
  X(path_angle, 1164, I16)          /* heading against the path */                               \
  X(aim_heading, 1166, U16)                                                                      \
  X(stunt_gate, 1168, I16)                                                                       \
  X(mood, 1174, U16)                /* bit 0 computer-driven */                                  \
  X(path_section, 1176, I16)        /* -1 none */                                                \
  X(path_node, 1178, U16)                                                                        \
  X(path_pair, 1184, U16x2)         /* the computer driver's pair */                             \
  X(camera_pair, 1192, U8x2)        /* fraction within the stunt gate, camera request */         \
  X(lap_banner_time, 1200, U8)      /* VBlanks the message has shown */                          \
  X(stats_index, 1201, U8)          /* the vehicle */                                            \
  X(character, 1202, U8)                                                                         \
  X(warp_free, 1203, U8)                                                                         \
  X(warp_time, 1205, U8)                                                                         \
  X(rumble_strength, 1207, U8)                                                                   \
  X(start_gap, 1208, U8)                                                                         \
  X(powerslide, 1209, U8)                                                                        \
  X(place, 1214, U8)                                                                             \
  X(laps, 1215, U8)                                                                              \
  X(line_side, 1216, U8)                                                                         \
  X(line_armed, 1217, U8)                                                                        \
  X(catchup, 1219, U8)                                                                           \
  X(boosting, 1220, U8)                                                                          \
  X(finished, 1223, U8)             /* 0 racing, 1 finished, 2 out */                            \
  X(water_depth, 1224, U8)                                                                       \
  X(skid, 1225, U8)                                                                              \
  X(shown_place, 1226, U8)          /* the place the HUD shows */                                \
  X(path_flag, 1227, U8)            /* the driver's look-ahead counter */                        \
  X(l1_latch, 1228, U8)             /* button latches */                                         \
  X(l2_latch, 1229, U8)                                                                          \
  X(r1_latch, 1230, U8)                                                                          \
  X(r2_latch, 1231, U8)                                                                          \
  X(roulette_a, 1232, U8x2)         /* first hand: shown, next */                                \
  X(roulette_b, 1234, U8x2)         /* second hand */                                            \
  X(roulette_timer, 1236, U8x2)     /* per hand, 255 = no roll */                                \
  X(special_state, 1238, U8)                                                                     \
  X(index, 1239, I8)                                                                             \
  X(start_held, 1240, U8)                                                                        \
  X(start_button, 1242, I8)         /* 0..3 */                                                   \
  X(rival, 1244, I8)                                                                             \
  X(finish_fx, 1245, U8)            /* the tick's voice-event bits */                            \
  X(ai_path_mode, 1247, U8)                                                                      \
  X(ground_contact, 1248, U8)                                                                    \
  X(slipping, 1249, U8)                                                                          \
  X(warp, 1254, U8)                 /* 255 none */                                               \
  X(stunt_zone, 1255, I8)           /* the stunt tick's pad, -1 none */                          \
  X(hook, 1256, U8)                 /* 255 none */                                               \
  X(hook_released, 1257, U8)                                                                     \
  X(rumble_left, 1258, U8)                                                                       \
  X(rumble_length, 1259, U8)                                                                     \
  X(idle_pose, 1264, U8)                                                                         \
  X(item_effect, 1265, U8)          /* 255 none */                                               \
  X(listener, 1266, U8)             /* 1: the kart takes camera 2 */                             \
  X(surface, 1267, I8)                                                                           \
  X(on_conveyor, 1270, U8)                                                                       \
  X(kills, 1275, U8)                                                                             \
  X(lap_banner, 1276, U8)           /* message id, 255 none */                                   \
  X(look_active, 1277, U8)          /* the watch step ran this hold */                           \
  X(look_mode, 1278, U8)            /* the camera watch byte */                                  \
  X(wrong_way, 1283, U8)            /* above 14 (signed) the HUD warns */
// clang-format on

/// The 1284-byte kart record and its named fields over the same bytes: the kart's one copy.
/// Every field lies at its record offset (checked below); reading or writing a name is reading
/// or writing the record.
struct KartRecord {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
  union {
    std::array<std::uint8_t, RECORD_SIZE> bytes{};
#define GW_KART_MEMBER(name, off, T) \
  struct {                           \
    std::uint8_t name##_at_[off];    \
    kart_types::T name;              \
  };
    GW_KART_RECORD_FIELDS(GW_KART_MEMBER)
#undef GW_KART_MEMBER
  };
#pragma GCC diagnostic pop
  bool operator==(const KartRecord& o) const { return bytes == o.bytes; }
};
static_assert(sizeof(KartRecord) == RECORD_SIZE);
static_assert(std::endian::native == std::endian::little, "the record is little-endian");

/// One entry of the field table.
struct KartField {
  std::string_view name;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

namespace detail {
using namespace kart_types;
inline constexpr std::array KART_FIELDS{
#define GW_KART_ENTRY(name, off, T) KartField{#name, off, sizeof(T)},
    GW_KART_RECORD_FIELDS(GW_KART_ENTRY)
#undef GW_KART_ENTRY
};

// Fields in record order, inside the record, no two sharing a byte.
consteval bool fields_disjoint() {
  std::uint32_t end = 0;
  for (const KartField& f : KART_FIELDS) {
    if (f.offset < end || f.offset + f.size > RECORD_SIZE) return false;
    end = f.offset + f.size;
  }
  return true;
}
static_assert(fields_disjoint(), "two kart fields share record bytes");

#define GW_KART_OFFSET_CHECK(name, off, T)                                                         \
  static_assert(offsetof(KartRecord, name) == (off), "kart field " #name " is not at its offset"); \
  static_assert(sizeof(KartRecord::name) == sizeof(T));
GW_KART_RECORD_FIELDS(GW_KART_OFFSET_CHECK)
#undef GW_KART_OFFSET_CHECK
}  // namespace detail

/// The named fields, their offsets and widths, in record order.
inline constexpr std::span<const KartField> kart_record_fields() { return detail::KART_FIELDS; }

/// The fields of a kart that the record has no place for: nothing the game keeps at a record
/// offset lives here (a reader of the bytes would see a value that never moves). Before adding
/// a field, search for the datum's offset; a field that finds one moves into the table above.
struct KartSide {
  // The 60 Hz velocity carry between the two half-steps of a game tick.
  bool carry_valid = false;
  std::array<std::int32_t, 2> carry_vel{};   // x, z
  std::array<std::int32_t, 2> carry_frac{};  // x, z: 12-bit fractions
  Point3 script_point{};
  std::int16_t script_turn = 0;
  std::int32_t float_level = 0;
  Point3 anchor_prev{};
  std::int32_t path_left = 0;
  std::int32_t path_right = 0;
  std::int32_t attitude_a = 0;
  std::uint16_t attitude_b = 0;
  std::int16_t ring_index = -1;
  std::uint16_t start_boost = 0;
  std::int16_t rev = 0;
  std::int16_t steer_prev = 0;
  std::int16_t lean_angle = 0;
  std::uint8_t wheels_down = 0;
  std::uint8_t terrain_bits = 0;
  std::uint8_t contact = 0;
  std::uint8_t scale_step = 0;
  std::uint8_t scale_steps = 0;
  std::uint8_t accel_time = 0;
  std::uint8_t coast_time = 0;
  std::uint8_t brake_time = 0;
  std::uint8_t air_hop = 0;
  std::uint8_t boost_glow = 0;
  std::uint8_t hop_state = 0;
  std::uint8_t skid_sound_on = 0;
  std::int8_t script_path = -1;
  std::uint8_t warp_kind = 0;
  std::uint8_t repair_velocity = 0;
  std::uint8_t view_toggle = 0;
  std::uint8_t boost_flame = 0;
  std::uint8_t path_inside = 0;
  std::uint8_t place_flash = 0;
  // Read by the session tick.
  std::int16_t splash_size = 0;
  std::uint32_t kart_word = 0;
  std::uint8_t splash_gate = 0;
  std::uint8_t splash_flag = 0;
  bool operator==(const KartSide&) const = default;
};

/// The simulation's kart: the record (the truth for every field with an offset), the side
/// fields, the trail and the word latched on the first half-step in 60-tick mode.
struct KartState : KartRecord, KartSide {
  KartTrail trail{};         // newest first
  std::int16_t latched = 0;  // the word at 1138 as taken on the first half-step (60-tick mode)
  bool operator==(const KartState&) const = default;
};

/// What a kart is drawn with besides its record: the models it was made from. The session holds
/// one per kart but the first player's, beside the kart's state.
struct KartEntry {
  std::string vehicle_path;              // disc path of the vehicle model
  std::string character_path;            // disc path of the character model
  std::array<std::int32_t, 3> anchor{};  // the character model's anchor
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;  // index of the vehicle template
  bool operator==(const KartEntry&) const = default;
};

/// The state of a record: its bytes, the side fields at their defaults, trail cleared, latched
/// 0. A record shorter than RECORD_SIZE throws TickFault "assertion failed: r.len() >=
/// RECORD_SIZE".
KartState kart_from_record(std::span<const std::uint8_t> record);

/// Zeroes the 384 bytes of a trail.
void kart_clear_frame(KartTrail& trail);

/// The session's pose transplant for a replay: copies position (0-11), angles (12-17) and
/// 744-767 (position copy and velocity) from `pose` into `player`.
void kart_put_pose(KartState& player, const KartState& pose);

[[noreturn]] void kart_offset_fault(std::uint32_t offset, std::uint32_t width);

/// A kart field by its record offset ("the state word at 1176"), little-endian at any offset
/// inside the record; an offset past the record throws TickFault
/// "kart state has no {bits}-bit field at record {offset}".
template <class U>
[[gnu::always_inline]] inline U kart_get(const KartState& s, std::uint32_t offset) {
  if (offset > RECORD_SIZE - sizeof(U)) kart_offset_fault(offset, sizeof(U));
  U v;
  std::memcpy(&v, s.bytes.data() + offset, sizeof(U));
  return v;
}
template <class U>
[[gnu::always_inline]] inline void kart_put(KartState& s, std::uint32_t offset, U v) {
  if (offset > RECORD_SIZE - sizeof(U)) kart_offset_fault(offset, sizeof(U));
  std::memcpy(s.bytes.data() + offset, &v, sizeof(U));
}
// clang-format off
inline std::uint8_t kart_u8(const KartState& s, std::uint32_t o) { return kart_get<std::uint8_t>(s, o); }
inline std::int8_t kart_i8(const KartState& s, std::uint32_t o) { return kart_get<std::int8_t>(s, o); }
inline std::uint16_t kart_u16(const KartState& s, std::uint32_t o) { return kart_get<std::uint16_t>(s, o); }
inline std::int16_t kart_i16(const KartState& s, std::uint32_t o) { return kart_get<std::int16_t>(s, o); }
inline std::uint32_t kart_u32(const KartState& s, std::uint32_t o) { return kart_get<std::uint32_t>(s, o); }
inline std::int32_t kart_i32(const KartState& s, std::uint32_t o) { return kart_get<std::int32_t>(s, o); }
// clang-format on
inline void kart_set_u8(KartState& s, std::uint32_t o, std::uint8_t v) { kart_put(s, o, v); }
inline void kart_set_u16(KartState& s, std::uint32_t o, std::uint16_t v) { kart_put(s, o, v); }
inline void kart_set_u32(KartState& s, std::uint32_t o, std::uint32_t v) { kart_put(s, o, v); }

}  // namespace gw::sim
