// libs/sim/camera.cpp: the camera record, the kart view and the camera's table routines.
#include "sim/camera.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "base/bytes.hpp"
#include "base/fault.hpp"
#include "sim/fixed.hpp"

namespace gw::sim {
namespace {

// Converts the camera record between raw bytes and typed fields, extracts the camera's view of a
// kart from the kart record, and supplies integer square root, arctangent and rotation matrix
// routines built on lookup tables. Loading and saving use the same offset constants, so a field
// added to one side has to be added to the other. Angles count 4096 to a full turn, and matrix
// entries use 4096 for 1.0.
std::uint32_t checked_u32(std::span<const std::uint8_t> b, std::size_t off) {
  // The low byte comes first, so 78 56 34 12 reads as 0x12345678. Each byte is widened to unsigned
  // before its shift, which keeps a top byte of 0x80 or more out of an int's sign bit.
  return static_cast<std::uint32_t>(table_at(b, off)) |
         static_cast<std::uint32_t>(table_at(b, off + 1)) << 8 |
         static_cast<std::uint32_t>(table_at(b, off + 2)) << 16 |
         static_cast<std::uint32_t>(table_at(b, off + 3)) << 24;
}
std::uint16_t checked_u16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(table_at(b, off) | table_at(b, off + 1) << 8);
}
std::int16_t checked_i16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::int16_t>(checked_u16(b, off));
}
std::int32_t checked_i32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::int32_t>(checked_u32(b, off));
}

using base::put_le16, base::put_le32;

// Reads N consecutive 16-bit values, so the caller's N fixes the bytes consumed: 9 for a matrix
// takes 18.
template <std::size_t N>
std::array<std::int16_t, N> read_i16s(std::span<const std::uint8_t> b, std::size_t off) {
  std::array<std::int16_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = checked_i16(b, off + 2 * i);
  return out;
}
Point3 read_point(std::span<const std::uint8_t> b, std::size_t off) {
  return {checked_i32(b, off), checked_i32(b, off + 4), checked_i32(b, off + 8)};
}

[[noreturn]] void camera_division_by_zero() { base::tick_fault("camera: division by zero"); }

std::int32_t camera_div(std::int32_t a, std::int32_t b) {
  // Tested ahead of the division so that a zero divisor ends the tick with the camera's own
  // message.
  if (b == 0) camera_division_by_zero();
  return fixed_div(a, b);
}

}  // namespace

void camera_unreachable(const std::string& detail) {
  base::tick_fault(fmt::format("camera: unreachable in scope: {}", detail));
}

RaceCamera camera_from_record(std::span<const std::uint8_t> bytes) {
  // The copy below takes CAMERA_SIZE bytes without looking at the span's length, so a short input
  // has to stop here. Bytes past that size are ignored.
  if (bytes.size() < CAMERA_SIZE) base::tick_fault("assertion failed: b.len() >= CAMERA_SIZE");
  RaceCamera c;
  // The whole record is kept beside the decoded fields, so that bytes without a field can be
  // written back unchanged.
  std::copy_n(bytes.begin(), CAMERA_SIZE, c.record.begin());
  const std::span<const std::uint8_t> b(c.record);
  c.translation = read_point(b, CAMERA_AT_TRANSLATION);
  c.eye = read_point(b, CAMERA_AT_EYE);
  c.eye_coarse = read_point(b, CAMERA_AT_EYE_COARSE);
  c.sway = checked_i32(b, CAMERA_AT_SWAY);
  c.orbit = checked_i32(b, CAMERA_AT_ORBIT);
  c.matrix = read_i16s<9>(b, CAMERA_AT_MATRIX);
  c.forward = read_i16s<3>(b, CAMERA_AT_FORWARD);
  c.pitch = checked_i16(b, CAMERA_AT_PITCH);
  c.swing = checked_u16(b, CAMERA_AT_SWING);
  c.yaw = checked_i16(b, CAMERA_AT_YAW);
  c.roll = checked_i16(b, CAMERA_AT_ROLL);
  c.rate_x = checked_i16(b, CAMERA_AT_RATES);
  c.rate_y = checked_i16(b, CAMERA_AT_RATES + 2);
  c.rate_z = checked_i16(b, CAMERA_AT_RATES + 4);
  c.mode = checked_u16(b, CAMERA_AT_MODE);
  c.sub_state = checked_i16(b, CAMERA_AT_SUB_STATE);
  c.timer = checked_i16(b, CAMERA_AT_TIMER);
  c.turn_a = b[CAMERA_AT_TURN_A];
  c.turn_b = b[CAMERA_AT_TURN_B];
  c.cut = b[CAMERA_AT_CUT];
  return c;
}

std::array<std::uint8_t, CAMERA_SIZE> camera_to_record(const RaceCamera& c) {
  // Starts from the kept bytes and overwrites the decoded ones. A change made directly in the
  // record to a byte that has a field is therefore lost here; change the field instead.
  std::array<std::uint8_t, CAMERA_SIZE> out = c.record;
  const std::span<std::uint8_t> b(out);
  for (std::size_t i = 0; i < 9; ++i) put_le16(b, CAMERA_AT_MATRIX + 2 * i, c.matrix[i]);
  // Positions are 32-bit and the forward vector is 16-bit, hence the strides of 4 and 2 within one
  // loop.
  for (std::size_t i = 0; i < 3; ++i) {
    put_le32(b, CAMERA_AT_TRANSLATION + 4 * i, c.translation[i]);
    put_le16(b, CAMERA_AT_FORWARD + 2 * i, c.forward[i]);
    put_le32(b, CAMERA_AT_EYE + 4 * i, c.eye[i]);
    put_le32(b, CAMERA_AT_EYE_COARSE + 4 * i, c.eye_coarse[i]);
  }
  put_le32(b, CAMERA_AT_SWAY, c.sway);
  put_le32(b, CAMERA_AT_ORBIT, c.orbit);
  put_le16(b, CAMERA_AT_PITCH, c.pitch);
  put_le16(b, CAMERA_AT_YAW, c.yaw);
  put_le16(b, CAMERA_AT_ROLL, c.roll);
  put_le16(b, CAMERA_AT_SWING, c.swing);
  put_le16(b, CAMERA_AT_RATES, c.rate_x);
  put_le16(b, CAMERA_AT_RATES + 2, c.rate_y);
  put_le16(b, CAMERA_AT_RATES + 4, c.rate_z);
  put_le16(b, CAMERA_AT_MODE, c.mode);
  put_le16(b, CAMERA_AT_SUB_STATE, c.sub_state);
  put_le16(b, CAMERA_AT_TIMER, c.timer);
  b[CAMERA_AT_TURN_A] = c.turn_a;
  b[CAMERA_AT_TURN_B] = c.turn_b;
  b[CAMERA_AT_CUT] = c.cut;
  return out;
}

KartView camera_follow(std::span<const std::uint8_t> r, std::uint32_t trail_valid,
                       const KartTrail& trail) {
  // One length test covers the whole function. The single-byte reads below index the span
  // directly, so the minimum must stay above 1278, the highest offset read.
  if (r.size() < CAMERA_FOLLOW_RECORD_MIN)
    index_fault(std::uint64_t{CAMERA_FOLLOW_RECORD_MIN - 1}, r.size());
  KartView v;
  v.trail_valid = trail_valid;
  v.trail = trail;
  v.position = read_point(r, 0);
  v.anchor = read_i16s<4>(r, 386);
  v.bank_word = checked_u32(r, 916);
  v.finish_vblanks = checked_i32(r, 908);
  v.span = read_i16s<2>(r, 1080);
  v.matrix = read_i16s<9>(r, 396);
  v.tilt = checked_i16(r, 1136);
  v.damage_total = checked_i16(r, 1088);
  // Read unsigned, so a segment of -1 in the kart record arrives in the view as 65535.
  v.track_path = checked_u16(r, 1176);
  v.track_node = checked_u16(r, 1178);
  v.section = checked_i16(r, 1168);
  v.finished = r[1223];
  v.bank_flag = r[1238];
  v.watch = r[1278];
  v.laps_done = r[1215];
  v.path_flag = r[1247];
  v.zone_index = r[1272];
  return v;
}

std::vector<std::int16_t> trig_read_i16_run(std::span<const std::uint8_t> bytes, std::size_t step) {
  if (step == 0) base::tick_fault(DIVISION_BY_ZERO_TEXT);
  std::vector<std::int16_t> out;
  // A tail shorter than one step is dropped: 10 bytes with step 4 give two values, from offsets 0
  // and 4. The step must be at least 2, since both bytes of a value come from the same chunk.
  const std::size_t chunks = bytes.size() / step;
  out.reserve(chunks);
  for (std::size_t i = 0; i < chunks; ++i) {
    const auto chunk = bytes.subspan(i * step, step);
    out.push_back(static_cast<std::int16_t>(table_at(chunk, 0) | table_at(chunk, 1) << 8));
  }
  return out;
}

std::int32_t camera_sqrt(const TrigTables& t, std::int32_t v) {
  // Zero has no leading one bit to normalise on and would produce table index -64.
  if (v == 0) return 0;
  const auto u = static_cast<std::uint32_t>(v);
  // A negative input is taken as the unsigned value with the same bits, so -1 gives 65535, the
  // truncated root of 4294967295.
  if (v < 0) {
    return saturating_cast<std::int32_t>(std::trunc(std::sqrt(static_cast<double>(u))));
  }
  const unsigned n = leading_zeros(u);
  // An even shift scales the root by a whole power of two. It brings w into 64..255, hence the 64
  // subtracted for the index. For 10000, n is 18, w is 10000 >> 6 = 156 and the index is 92; the
  // result is then that entry shifted left by 6 and right by 12.
  const unsigned e = n & ~1u;
  const std::uint32_t w = u < 256 ? u << (e - 24) : u >> (24 - e);
  const auto entry =
      static_cast<std::uint32_t>(table_at(t.sqrt, static_cast<std::int64_t>(w) - 64));
  return static_cast<std::int32_t>((entry << (15 - n / 2)) >> 12);
}

std::int32_t camera_ratan2(const TrigTables& t, std::int32_t y, std::int32_t x) {
  // With both arguments zero the second branch would divide by zero.
  if (y == 0 && x == 0) return 0;
  const std::int32_t ay = wrap_abs(y);
  const std::int32_t ax = wrap_abs(x);
  constexpr std::uint32_t HIGH_BITS = 0x7FE00000;  // bits 21..30
  std::int32_t r = 0;
  if (ay < ax) {
    // The index is the smaller magnitude over the larger, times 1024. Below 2^21 the numerator can
    // be scaled up without leaving 31 bits; above that the divisor is scaled down instead, at some
    // cost in precision. For y = 1 and x = 2 the index is 512.
    const std::int32_t i = (static_cast<std::uint32_t>(ay) & HIGH_BITS) != 0
                               ? camera_div(ay, asr(ax, 10))
                               : camera_div(shl(ay, 10), ax);
    r = table_at(t.atan, i);
  } else {
    const std::int32_t i = (static_cast<std::uint32_t>(ax) & HIGH_BITS) != 0
                               ? camera_div(ax, asr(ay, 10))
                               : camera_div(shl(ax, 10), ay);
    // The ratio was inverted to keep the index within the table, so the angle is measured back
    // from the quarter turn, 1024. Equal magnitudes come this way too, so index 1024 must exist.
    r = 1024 - table_at(t.atan, i);
  }
  // The mirror for x has to come before the sign of y: a first-quadrant 300 with both arguments
  // negative becomes 1748, then -1748.
  if (x < 0) r = 2048 - r;
  if (y < 0) r = -r;
  return r;
}

std::array<std::int16_t, 9> camera_rot_matrix(const TrigTables& t, std::int32_t a, std::int32_t b,
                                              std::int32_t c) {
  // The shift by 2 brings the table values to the 4096 scale that the divisions below rely on.
  const std::int32_t sa = asr(trig_sin(t, a), 2), ca = asr(trig_cos(t, a), 2);
  const std::int32_t sb = asr(trig_sin(t, b), 2), cb = asr(trig_cos(t, b), 2);
  const std::int32_t sc = asr(trig_sin(t, c), 2), cc = asr(trig_cos(t, c), 2);
  // Entries are at most 4096, so no product here leaves 32 bits.
  const std::int32_t sbsa = sb * sa / 4096;
  // Dividing before the third factor matters, as three factors of 4096 would reach 2^36. Division
  // truncates toward zero, so replacing it with a right shift would change negative results.
  const std::int32_t sacb = sa * cb / 4096;
  const auto m = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
  // Entry 7 is a lone sine, already at scale, and so is not divided. With all three angles 0,
  // entries 0, 4 and 8 are 4096 and the others 0.
  return {m((cb * cc - sbsa * sc) / 4096),
          m(-(ca * sc) / 4096),
          m((sb * cc + sacb * sc) / 4096),
          m((sbsa * cc + cb * sc) / 4096),
          m((ca * cc) / 4096),
          m((sb * sc - sacb * cc) / 4096),
          m(-(sb * ca) / 4096),
          m(sa),
          m((cb * ca) / 4096)};
}

}  // namespace gw::sim
