// libs/sim/render.hpp: the pose a kart is drawn with, written each tick into its record (body,
// lean, tilt, head and wheel matrices, seat, head and body points, emitters) and into the few
// state fields later steps read back (seat point, head point, matrices, look target).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/exe.hpp"
#include "sim/kart.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

/// A 3 x 3 matrix of 16-bit entries, row by row, 4096 = 1.0.
using Matrix3 = std::array<std::int16_t, 9>;

// Render fields of the kart record.
inline constexpr std::uint32_t POSE_POINT_BLOCKS = 0x014;  // 44-byte blocks
inline constexpr std::uint32_t POSE_POINT_STRIDE = 44;
inline constexpr std::uint32_t POSE_EMITTERS = 0x11C;  // 24-byte blocks
inline constexpr std::uint32_t POSE_EMITTER_STRIDE = 24;
inline constexpr std::uint32_t POSE_POINT_COUNT = 0x170;
inline constexpr std::uint32_t POSE_GROUND_POINT_COUNT = 0x171;
inline constexpr std::uint32_t POSE_EMITTER_COUNT = 0x172;
inline constexpr std::uint32_t POSE_SEAT_OFFSET = 0x182;
inline constexpr std::uint32_t POSE_BODY_MATRIX = 0x18C;
inline constexpr std::uint32_t POSE_LEAN_MATRIX = 0x1AC;
inline constexpr std::uint32_t POSE_TILT_MATRIX = 0x1CC;
inline constexpr std::uint32_t POSE_WHEEL_MATRICES = 0x20C;  // 18 bytes each
inline constexpr std::uint32_t POSE_HEAD_MATRIX = 0x29C;
inline constexpr std::uint32_t POSE_HEAD_EXTRA = 0x2AE;
inline constexpr std::uint32_t POSE_HEAD_POINT = 0x324;
inline constexpr std::uint32_t POSE_SEAT_POINT = 0x330;  // x, prev x, y, prev y, z, prev z
inline constexpr std::uint32_t POSE_BOUNCE_OFFSET = 0x46A;
inline constexpr std::uint32_t POSE_WHEEL_POSE_ON = 0x4A4;
inline constexpr std::uint32_t POSE_HEAD_POSE_ON = 0x4A5;
/// The 18 bytes of the executable that every head pose copies.
inline constexpr std::uint32_t KART_TEMPLATE_ADDR = 0x800A87B0;
inline constexpr std::uint32_t KART_TEMPLATE_LEN = 18;

// State fields of the look target and the pose, by the record offset they mirror.
inline constexpr std::uint32_t KART_LOOK_POINT = 704;  // three i32, course units
inline constexpr std::uint32_t KART_LOOK_DIST = 716;   // i32, squared distance
inline constexpr std::uint32_t KART_SCRIPT_POINT = 768;
inline constexpr std::uint32_t KART_SCRIPT_TURN = 780;
inline constexpr std::uint32_t KART_LOOK_ORIGIN = 804;  // three i32: the head point
inline constexpr std::uint32_t KART_ANCHOR_X = 816;
inline constexpr std::uint32_t KART_FLOOR_LEVEL = 824;
inline constexpr std::uint32_t KART_ANCHOR_Z = 832;
inline constexpr std::uint32_t KART_BOUNCE_POS = 840;
inline constexpr std::uint32_t KART_STATE_FLAGS = 852;
inline constexpr std::uint32_t KART_BLEND = 1090;
inline constexpr std::uint32_t KART_SWAY_SHOW = 1104;  // two i16
inline constexpr std::uint32_t KART_TILT_SHOW = 1108;  // five i16
inline constexpr std::uint32_t KART_SQUASH = 1124;
inline constexpr std::uint32_t KART_WHEEL_ANGLE = 1148;
inline constexpr std::uint32_t KART_CHARACTER = 1202;
inline constexpr std::uint32_t KART_SPECIAL = 1238;
inline constexpr std::uint32_t KART_INDEX = 1239;
inline constexpr std::uint32_t KART_IDLE_POSE = 1264;
inline constexpr std::uint32_t KART_MAX_WHEELS = 6;

/// What the look-target step reads besides the kart.
struct LookScene {
  std::int32_t race_clock = 0;
  std::uint16_t players = 1;
  std::uint16_t course_flags = 0;
  Point3 aim_point{};             // world units
  std::span<const Point3> watch;  // course units (world >> 5)
};

/// Updates the kart's look distance and look point from the watch list and the aim point.
void kart_look_target(KartState& kart, const LookScene& scene);

/// Writes the kart's render pose into its record and the pose fields of its state. `anchor` is
/// the offset from the seat to the head in model units. Faults (index, address) end the tick.
void kart_render_pose(KartState& kart, const ExeText& exe, const TrigTables& trig,
                      const Point3& anchor);

/// The body's orientation and size from pitch, roll, reversed heading, blend and squash.
Matrix3 kart_body_matrix(const TrigTables& trig, const KartState& kart);

/// The z turn of c times the x turn of a times the y turn of b (each angle modulo 4096).
Matrix3 trig_rotation_matrix(const TrigTables& trig, std::int32_t a, std::int32_t b,
                             std::int32_t c);

/// The x turn of a2 times the z turn of a1 (angles below 4096).
Matrix3 two_angle_matrix(std::span<const std::int16_t> sine, std::int32_t a1, std::int32_t a2);

/// The saturating product of two matrices (64-bit sums >> 12, clamped to 16 bits).
Matrix3 matrix_product_sat(const Matrix3& a, const Matrix3& b);

}  // namespace gw::sim
