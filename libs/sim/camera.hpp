// libs/sim/camera.hpp: the race camera in the game's own 112-byte record layout, the working copy
// the session keeps, the per-tick view of a kart the camera reads, and the camera's fixed-point
// angle, square-root and rotation routines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/kart.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

/// Bytes of one PlayStation camera record (`PsCameraRecord`), little-endian.
inline constexpr std::size_t CAMERA_SIZE = 112;
/// The kart record bytes `camera_follow` reads (up to and including the watch byte at 1278).
inline constexpr std::size_t CAMERA_FOLLOW_RECORD_MIN = 1279;

// Record offsets of the working fields.
inline constexpr std::size_t CAMERA_AT_MATRIX = 0x00;
inline constexpr std::size_t CAMERA_AT_TRANSLATION = 0x14;
inline constexpr std::size_t CAMERA_AT_FORWARD = 0x20;
inline constexpr std::size_t CAMERA_AT_EYE = 0x28;
inline constexpr std::size_t CAMERA_AT_EYE_COARSE = 0x34;
inline constexpr std::size_t CAMERA_AT_SWAY = 0x48;
inline constexpr std::size_t CAMERA_AT_ORBIT = 0x4C;
inline constexpr std::size_t CAMERA_AT_PITCH = 0x50;
inline constexpr std::size_t CAMERA_AT_YAW = 0x52;
inline constexpr std::size_t CAMERA_AT_ROLL = 0x54;
inline constexpr std::size_t CAMERA_AT_SWING = 0x58;
inline constexpr std::size_t CAMERA_AT_RATES = 0x5C;
inline constexpr std::size_t CAMERA_AT_MODE = 0x64;
inline constexpr std::size_t CAMERA_AT_SUB_STATE = 0x66;
inline constexpr std::size_t CAMERA_AT_TIMER = 0x68;
inline constexpr std::size_t CAMERA_AT_TURN_A = 0x6B;
inline constexpr std::size_t CAMERA_AT_TURN_B = 0x6C;
inline constexpr std::size_t CAMERA_AT_CUT = 0x6E;

/// The session's camera: the record bytes as read (kept unchanged) and the working fields loaded
/// from them. Positions in world units, angles 12-bit, y down.
struct RaceCamera {
  std::array<std::uint8_t, CAMERA_SIZE> record{};
  Point3 translation{};  // not moved by the director
  Point3 eye{};
  Point3 eye_coarse{};                   // eye >> 5, rewritten by every director step
  std::int32_t sway = 0;                 // start view's side sway
  std::int32_t orbit = 0;                // orbit phase, 0..0x7FFF
  std::array<std::int16_t, 9> matrix{};  // view rotation, rows, 4096 = 1.0
  std::array<std::int16_t, 3> forward{};
  std::int16_t pitch = 0;
  std::uint16_t swing = 0;
  std::int16_t yaw = 0;
  std::int16_t roll = 0;
  std::int16_t rate_x = 0;  // 1024 = move all the way
  std::int16_t rate_y = 0;
  std::int16_t rate_z = 0;
  std::uint16_t mode = 0;
  std::int16_t sub_state = 0;  // -1 idle, 0 trackside, 4..6 the attract sequence
  std::int16_t timer = 0;      // VBlanks
  std::uint8_t turn_a = 0;
  std::uint8_t turn_b = 0;
  std::uint8_t cut = 0;  // 1 on a step whose view jumped
  bool operator==(const RaceCamera&) const = default;
};

/// Loads a camera from the first CAMERA_SIZE bytes of `bytes`. Fewer bytes throw
/// base::TickFault "assertion failed: b.len() >= CAMERA_SIZE".
RaceCamera camera_from_record(std::span<const std::uint8_t> bytes);

/// Stops the tick with "camera: unreachable in scope: {detail}": a camera state the game reaches
/// only in what the system does not reproduce.
[[noreturn]] void camera_unreachable(const std::string& detail);

/// The camera as the game would hold it in memory: the kept record bytes with every working field
/// written back at its offset (bytes no field covers stay as read).
std::array<std::uint8_t, CAMERA_SIZE> camera_to_record(const RaceCamera& cam);

/// What the camera reads of a kart for one step.
struct KartView {
  std::uint32_t trail_valid = 0;         // 1 for the followed kart, 0 when only the pose is wanted
  KartTrail trail{};                     // newest first; `tag` = VBlanks to the next older entry
  Point3 position{};                     // 0
  std::array<std::int16_t, 4> anchor{};  // 386: the anchor is (-a0, a1 - a3, -a2), kart frame
  std::uint32_t bank_word = 0;           // 916
  std::int32_t finish_vblanks = 0;       // 908
  std::array<std::int16_t, 2> span{};    // 1080: top and bottom offsets from y
  std::array<std::int16_t, 9> matrix{};  // 396, rows
  std::int16_t tilt = 0;                 // 1136
  std::int16_t damage_total = 0;         // 1088
  std::uint16_t track_path = 0;          // 1176
  std::uint16_t track_node = 0;          // 1178
  std::int16_t section = 0;              // 1168
  std::uint8_t finished = 0;             // 1223
  std::uint8_t bank_flag = 0;            // 1238
  std::uint8_t watch = 0xFF;             // 1278
  std::uint8_t laps_done = 0;            // 1215
  std::uint8_t path_flag = 0;            // 1247
  std::uint8_t zone_index = 0xFF;        // 1272
  bool operator==(const KartView&) const = default;
};

/// Builds the view of a kart from its record bytes and the caller's base block. A record shorter
/// than CAMERA_FOLLOW_RECORD_MIN bytes is an index fault of the tick.
KartView camera_follow(std::span<const std::uint8_t> record, std::uint32_t trail_valid,
                       const KartTrail& trail);

/// One little-endian i16 from the first two bytes of every whole `step`-byte chunk. Step 0 is a
/// division-by-zero fault, step 1 an index fault (a chunk of one byte has no second byte).
std::vector<std::int16_t> trig_read_i16_run(std::span<const std::uint8_t> bytes, std::size_t step);

/// The camera's table square root of a 32-bit sum (a sum that ran into the sign bit is taken as
/// unsigned).
std::int32_t camera_sqrt(const TrigTables& t, std::int32_t v);

/// The game's arctangent of (y, x) as the camera computes it, 4096 a turn; (0, 0) gives 0. Throws
/// base::TickFault "camera: division by zero" where the game would divide by zero.
std::int32_t camera_ratan2(const TrigTables& t, std::int32_t y, std::int32_t x);

/// The view rotation Rz(roll) * Rx(pitch) * Ry(yaw), rows, 4096 = 1.0.
std::array<std::int16_t, 9> camera_rot_matrix(const TrigTables& t, std::int32_t pitch,
                                              std::int32_t yaw, std::int32_t roll);

}  // namespace gw::sim
