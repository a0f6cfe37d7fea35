// libs/sim/render.cpp: the kart's render pose and look target, in the game's fixed-point order.
#include "sim/render.hpp"

#include <algorithm>

#include "sim/fixed.hpp"

namespace gw::sim {
namespace {

// Keeps the low 16 bits and reads them as signed, so it wraps where gte_sat16 clamps: 4096 passes
// unchanged, while 40000 becomes -25536.
std::int16_t low16(std::int32_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

// Sine and cosine entries shifted down to amplitude 4096 (rounding down).
std::int32_t s_of(std::span<const std::int16_t> sine, std::int32_t x) {
  return asr(table_at(sine, x), 2);
}
// Cosine is read from the sine table a quarter turn ahead, 1024 of the 4096 steps in a full turn.
std::int32_t c_of(std::span<const std::int16_t> sine, std::int32_t x) {
  return asr(table_at(sine, wrap_add(x, 1024)), 2);
}

// Q(p): a 32-bit product divided by 4096 toward zero.
std::int32_t q(std::int32_t p) { return div_pow2(p, 12); }

// The body builder's intermediate quotient: the product shifted left by 4 in 32 bits, then
// divided by 65536 toward zero.
std::int32_t q4(std::int32_t a, std::int32_t b) { return div_pow2(shl(wrap_mul(a, b), 4), 16); }

// Takes the whole range at once and reports its last byte: at 10, n 4 in a 12-byte span faults
// with index 13. The helpers below index with plain [], so each must call this first. The writers
// check before storing, so a value that would cross the end is not left half written.
void check_span(std::span<const std::uint8_t> r, std::size_t at, std::size_t n) {
  if (at + n > r.size()) index_fault(static_cast<std::uint64_t>(at + n - 1), r.size());
}
std::int32_t rd_i32(std::span<const std::uint8_t> r, std::size_t at) {
  check_span(r, at, 4);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r[at]) |
                                   (static_cast<std::uint32_t>(r[at + 1]) << 8) |
                                   (static_cast<std::uint32_t>(r[at + 2]) << 16) |
                                   (static_cast<std::uint32_t>(r[at + 3]) << 24));
}
std::int16_t rd_i16(std::span<const std::uint8_t> r, std::size_t at) {
  check_span(r, at, 2);
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(r[at] | (static_cast<std::uint16_t>(r[at + 1]) << 8)));
}
std::uint8_t rd_u8(std::span<const std::uint8_t> r, std::size_t at) {
  check_span(r, at, 1);
  return r[at];
}
void wr_i32(std::span<std::uint8_t> r, std::size_t at, std::int32_t v) {
  check_span(r, at, 4);
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
void wr_i16(std::span<std::uint8_t> r, std::size_t at, std::int16_t v) {
  check_span(r, at, 2);
  const auto u = static_cast<std::uint16_t>(v);
  r[at] = static_cast<std::uint8_t>(u);
  r[at + 1] = static_cast<std::uint8_t>(u >> 8);
}
void wr_matrix(std::span<std::uint8_t> r, std::size_t at, const Matrix3& m) {
  for (std::size_t i = 0; i < 9; ++i) wr_i16(r, at + 2 * i, m[i]);
}

// M.(a, b, c) >> 7, row i.
std::int32_t row_apply(const Matrix3& m, std::size_t i, std::int32_t a, std::int32_t b,
                       std::int32_t c) {
  // Entries carry 12 fraction bits and the shift removes 7, so a result is 32 times the input
  // unit: a row of (4096, 0, 0) applied to a = 10 gives 40960 >> 7 = 320. That is the scale that
  // gets added to kart.pos.
  const std::int32_t sum = wrap_add(wrap_add(wrap_mul(m[3 * i], a), wrap_mul(m[3 * i + 1], b)),
                                    wrap_mul(m[3 * i + 2], c));
  return asr(sum, 7);
}

Point3 state_point(const KartState& k, std::uint32_t at) {
  return {kart_i32(k, at), kart_i32(k, at + 4), kart_i32(k, at + 8)};
}
void set_state_point(KartState& k, std::uint32_t at, const Point3& p) {
  for (std::uint32_t i = 0; i < 3; ++i)
    kart_set_u32(k, at + 4 * i, static_cast<std::uint32_t>(p[i]));
}

// Sum of the squared differences, 32-bit wrapping.
std::int32_t dist2(const Point3& a, const Point3& b) {
  std::int32_t d = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // Callers shift coordinates down before coming here because a difference above 46340 already
    // squares past the signed 32-bit range, and the sum then wraps.
    const std::int32_t e = wrap_sub(a[i], b[i]);
    d = wrap_add(d, wrap_mul(e, e));
  }
  return d;
}

Matrix3 y_turn(std::span<const std::int16_t> sine, std::int32_t a) {
  const std::int32_t s = s_of(sine, a), c = c_of(sine, a);
  return {low16(c), 0, low16(s), 0, 4096, 0, low16(wrap_neg(s)), 0, low16(c)};
}

// The flag bits are tested in a fixed priority. Any of 0x38 gives a single-axis turn by the
// wheel's own angle: 0x08 about x, then 0x10 about y, otherwise about z. Next comes 0x40, and the
// remaining wheels get a combined y and x turn. The 0x40 case is the one that modifies the wheel.
Matrix3 wheel_matrix(std::span<const std::int16_t> sine, std::int32_t a, std::uint16_t f,
                     std::int32_t steer_k, std::int32_t steer_p, KartWheel& wheel) {
  if ((f & 0x38) != 0) {
    const std::int32_t s = s_of(sine, a), c = c_of(sine, a);
    if (f & 0x08) return {4096, 0, 0, 0, low16(c), low16(wrap_neg(s)), 0, low16(s), low16(c)};
    if (f & 0x10) return y_turn(sine, a);
    return {low16(c), low16(s), 0, low16(wrap_neg(s)), low16(c), 0, 0, 0, 4096};
  }
  if (f & 0x40) {
    // The steering angle replaces the stored wheel angle, and the last step of kart_render_pose
    // copies that stored angle into the point blocks. Wheels therefore have to be posed before
    // that copy.
    wheel.angle = static_cast<std::uint16_t>(steer_k);
    return y_turn(sine, steer_k);
  }
  // The result is the y turn of y times the x turn of x. Bit 0x80 drops the wheel's own rotation,
  // and 0x02 wins over 0x04 when both steering bits are set. With none of these bits it is a plain
  // x turn by a.
  const std::int32_t x = (f & 0x80) ? 0 : a;
  const std::int32_t y = (f & 0x02) ? steer_p : (f & 0x04) ? steer_k : 0;
  const std::int32_t sx = s_of(sine, x), cx = c_of(sine, x);
  const std::int32_t sy = s_of(sine, y), cy = c_of(sine, y);
  return {low16(cy),
          low16(q(wrap_mul(sy, sx))),
          low16(q(wrap_mul(sy, cx))),
          0,
          low16(cx),
          low16(wrap_neg(sx)),
          low16(wrap_neg(sy)),
          low16(q(wrap_mul(cy, sx))),
          low16(q(wrap_mul(cy, cx)))};
}

}  // namespace

Matrix3 matrix_product_sat(const Matrix3& a, const Matrix3& b) {
  Matrix3 m{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      // Three products of 16-bit entries can reach 3 * 2^30, beyond signed 32 bits, so the sum is
      // 64-bit. Scaling and clamping happen once, on the finished sum.
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < 3; ++k)
        sum += static_cast<std::int64_t>(a[3 * i + k]) * static_cast<std::int64_t>(b[3 * k + j]);
      m[3 * i + j] = gte_sat16(sum);
    }
  return m;
}

Matrix3 trig_rotation_matrix(const TrigTables& trig, std::int32_t a, std::int32_t b,
                             std::int32_t c) {
  const std::span<const std::int16_t> sine(trig.sin);
  // Masking brings negative angles into one turn, for example -100 becomes 3996, before they are
  // used as table positions.
  a &= ANGLE_MASK;
  b &= ANGLE_MASK;
  c &= ANGLE_MASK;
  const std::int32_t sa = s_of(sine, a), ca = c_of(sine, a);
  const std::int32_t sb = s_of(sine, b), cb = c_of(sine, b);
  const std::int32_t sc = s_of(sine, c), cc = c_of(sine, c);
  // These two products appear in several entries. They are divided back to the 4096 scale before
  // the next multiplication, since three factors of 4096 make 2^36 and would wrap in 32 bits.
  const std::int32_t p = q(wrap_mul(sb, sa));
  const std::int32_t qq = q(wrap_mul(cb, sa));
  // Where an entry is the sum of two products, they are added first and divided once. Dividing
  // each product separately would truncate twice and could change the lowest bit.
  return {low16(q(wrap_sub(wrap_mul(cb, cc), wrap_mul(sc, p)))),
          low16(wrap_neg(q(wrap_mul(sc, ca)))),
          low16(q(wrap_add(wrap_mul(sb, cc), wrap_mul(sc, qq)))),
          low16(q(wrap_add(wrap_mul(cb, sc), wrap_mul(cc, p)))),
          low16(q(wrap_mul(ca, cc))),
          low16(q(wrap_sub(wrap_mul(sb, sc), wrap_mul(cc, qq)))),
          low16(wrap_neg(q(wrap_mul(sb, ca)))),
          low16(sa),
          low16(q(wrap_mul(cb, ca)))};
}

Matrix3 two_angle_matrix(std::span<const std::int16_t> sine, std::int32_t a1, std::int32_t a2) {
  const std::int32_t s1 = s_of(sine, a1), c1 = c_of(sine, a1);
  const std::int32_t s2 = s_of(sine, a2), c2 = c_of(sine, a2);
  return {low16(c1),
          low16(wrap_neg(s1)),
          0,
          low16(q(wrap_mul(s1, c2))),
          low16(q(wrap_mul(c1, c2))),
          low16(wrap_neg(s2)),
          low16(q(wrap_mul(s1, s2))),
          low16(q(wrap_mul(c1, s2))),
          low16(c2)};
}

// Equals the x turn of pitch times the z turn of roll times the y turn of heading, with the scale
// applied to the model's axes first. Blend scales all three axes, squash just the y axis, which is
// the second column. A blend of 0 collapses the whole matrix to zeros.
Matrix3 kart_body_matrix(const TrigTables& trig, const KartState& kart) {
  const std::span<const std::int16_t> sine(trig.sin);
  const std::int32_t p = static_cast<std::uint16_t>(kart.pitch) & 0xFFF;
  // Flipping bit 11 adds half a turn within 4096 steps: 0x100 becomes 0x900 and 0x900 becomes
  // 0x100.
  const std::int32_t h = (static_cast<std::uint16_t>(kart.heading) & 0xFFF) ^ 0x800;
  const std::int32_t r = static_cast<std::uint16_t>(kart.roll) & 0xFFF;
  const std::int32_t k = kart_i16(kart, KART_BLEND);
  std::int32_t z = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(kart_i16(kart, KART_SQUASH)) + 4096u));
  // Squash 0 gives full height, 4096, and the floor is a quarter of it: squash -3500 gives 596,
  // raised to 1024. The 16-bit wrap matters at the top too, as squash 28672 turns into -32768 and
  // also ends at 1024.
  if (z < 1025) z = 1024;

  // These divide toward zero, unlike s_of and c_of, which round down: a table entry of -5 gives -1
  // here and -2 there. Swapping the helpers would shift negative entries by one.
  const auto t = [&](std::int32_t x) { return div_pow2(table_at(sine, x), 2); };
  const auto u = [&](std::int32_t x) { return div_pow2(table_at(sine, x + 1024), 2); };
  const std::int32_t sp = t(p), cp = u(p), sr = t(r), cr = u(r), sh = t(h), ch = u(h);

  // q4 amounts to a product over 4096, so z = 4096 with k = 4096 gives s = 4096. Only s contains
  // the squash, and it feeds nothing but the second column.
  const std::int32_t s = q4(z, k), chk = q4(ch, k), shk = q4(sh, k);
  const std::int32_t a1 = q4(chk, sr), a2 = q4(s, cr), a3 = q4(shk, sr);
  return {low16(q(wrap_mul(chk, cr))),
          low16(wrap_neg(q(wrap_mul(s, sr)))),
          low16(q(wrap_mul(shk, cr))),
          low16(q(wrap_add(wrap_mul(a1, cp), wrap_mul(shk, sp)))),
          low16(q(wrap_mul(a2, cp))),
          low16(q(wrap_sub(wrap_mul(a3, cp), wrap_mul(chk, sp)))),
          low16(q(wrap_sub(wrap_mul(a1, sp), wrap_mul(shk, cp)))),
          low16(q(wrap_mul(a2, sp))),
          low16(q(wrap_add(wrap_mul(a3, sp), wrap_mul(chk, cp))))};
}

// The look distance and point persist between calls: outside the script branch a candidate
// replaces them only when it is strictly nearer than the stored distance. The early returns leave
// both as they were.
void kart_look_target(KartState& kart, const LookScene& scene) {
  if (kart_u8(kart, KART_SPECIAL) != 0) return;
  if (kart_u32(kart, KART_STATE_FLAGS) & (1u << 17)) {
    // The script point takes over without any comparison. The distance of 0 stored with it cannot
    // be beaten by another candidate at distance 0 or more.
    kart_set_u32(kart, KART_LOOK_DIST, 0);
    const Point3 sp = state_point(kart, KART_SCRIPT_POINT);
    set_state_point(kart, KART_LOOK_POINT, {asr(sp[0], 5), asr(sp[1], 5), asr(sp[2], 5)});
    return;
  }
  if (scene.race_clock == 0 || kart_u8(kart, KART_INDEX) >= scene.players ||
      kart_u8(kart, KART_IDLE_POSE) != 1)
    return;

  // Distances are compared in world units >> 10. Watch points are already >> 5 and need 5 more,
  // the aim point needs all 10: world 1048576 and watch coordinate 32768 both become 1024.
  const Point3 kp{asr(kart.pos[0], 10), asr(kart.pos[1], 10), asr(kart.pos[2], 10)};
  if (!scene.watch.empty()) {
    std::size_t best = 0;
    std::uint32_t best_d = 0;
    for (std::size_t i = 0; i < scene.watch.size(); ++i) {
      const Point3& w = scene.watch[i];
      const auto d =
          static_cast<std::uint32_t>(dist2({asr(w[0], 5), asr(w[1], 5), asr(w[2], 5)}, kp));
      // The first entry seeds the search, so best_d needs no large starting value. On equal
      // distances the earlier entry stays.
      if (i == 0 || d < best_d) {
        best = i;
        best_d = d;
      }
    }
    if (static_cast<std::int32_t>(best_d) < kart_i32(kart, KART_LOOK_DIST)) {
      kart_set_u32(kart, KART_LOOK_DIST, best_d);
      set_state_point(kart, KART_LOOK_POINT, scene.watch[best]);
    }
  }
  // This runs after the watch list and compares with the distance that step may just have lowered,
  // so the aim point has to be strictly nearer than the best watch point too.
  if (scene.course_flags & 0x40) {
    const Point3& a = scene.aim_point;
    const std::int32_t d = dist2({asr(a[0], 10), asr(a[1], 10), asr(a[2], 10)}, kp);
    if (d < kart_i32(kart, KART_LOOK_DIST)) {
      kart_set_u32(kart, KART_LOOK_DIST, static_cast<std::uint32_t>(d));
      set_state_point(kart, KART_LOOK_POINT, {asr(a[0], 5), asr(a[1], 5), asr(a[2], 5)});
    }
  }
}

// Each stage feeds later ones, so their order is fixed. The body matrix gives the bounce direction
// and the lean matrix, lean gives tilt, and the bounced base with the lean matrix gives the seat,
// from which the head point is measured. Body points and emitters reuse the same base and
// matrices.
void kart_render_pose(KartState& kart, const ExeText& exe, const TrigTables& trig,
                      const Point3& anchor) {
  const std::span<std::uint8_t> record(kart.bytes);
  // A read-only view of the same bytes as record, so reads through it see what earlier stages have
  // written.
  const std::span<const std::uint8_t> rec(record);
  const std::span<const std::int16_t> sine(trig.sin);
  const std::uint32_t wheel_count = kart.wheel_count;
  // Checked before anything is written, because the loops over kart.wheels index it directly. A
  // count of 0 passes and skips them.
  if (wheel_count > KART_MAX_WHEELS) index_fault(std::uint64_t{wheel_count - 1}, KART_MAX_WHEELS);

  // 1. Wheels.
  if (rd_u8(rec, POSE_WHEEL_POSE_ON) != 0xFF) {
    const std::int32_t w = kart_i16(kart, KART_WHEEL_ANGLE);
    // Opposite turns at twice the wheel angle, reduced to one turn: w = 100 gives steer_k 3896 and
    // steer_p 200.
    const std::int32_t steer_k = wrap_mul(-2, w) & 0xFFE;
    const std::int32_t steer_p = wrap_mul(2, w) & 0xFFE;
    for (std::uint32_t j = 0; j < wheel_count; ++j) {
      KartWheel& wheel = kart.wheels[j];
      const std::int32_t a = wheel.angle & 0xFFF;
      wr_matrix(record, POSE_WHEEL_MATRICES + 18 * j,
                wheel_matrix(sine, a, wheel.wheel_flags, steer_k, steer_p, wheel));
    }
  }

  // 2. Head.
  const auto tilt = [&](std::uint32_t i) { return kart_i16(kart, KART_TILT_SHOW + 2 * i); };
  // A value of 0xFF leaves the head matrix and the bytes after it as they stand from an earlier
  // call.
  if (rd_u8(rec, POSE_HEAD_POSE_ON) != 0xFF) {
    std::int32_t h = tilt(3);
    const std::uint8_t character = kart_u8(kart, KART_CHARACTER);
    if (character == 14 || character == 32) h = div_pow2(h, 1);
    wr_matrix(record, POSE_HEAD_MATRIX, trig_rotation_matrix(trig, tilt(2), h, tilt(4)));
    check_span(rec, POSE_HEAD_EXTRA, KART_TEMPLATE_LEN);
    for (std::uint32_t i = 0; i < KART_TEMPLATE_LEN; ++i)
      record[POSE_HEAD_EXTRA + i] = exe_u8(exe, KART_TEMPLATE_ADDR + i);
  }

  // 3. Body.
  Matrix3 b = kart_body_matrix(trig, kart);
  if (kart_u32(kart, KART_STATE_FLAGS) & (1u << 22)) {
    const std::int32_t a = kart_i16(kart, KART_SCRIPT_TURN);
    const std::int64_t s = s_of(sine, a), c = c_of(sine, a);
    for (std::size_t i = 0; i < 3; ++i) {
      // Multiplies the body matrix on the right by an x turn, which mixes columns 1 and 2 and
      // leaves column 0 alone. Both old values are taken first because the second result still
      // needs the column the first one overwrites.
      const std::int64_t b1 = b[3 * i + 1], b2 = b[3 * i + 2];
      b[3 * i + 1] = gte_sat16(b2 * s + b1 * c);
      b[3 * i + 2] = gte_sat16(b2 * c - b1 * s);
    }
  }
  kart.matrix = b;
  wr_matrix(record, POSE_BODY_MATRIX, b);

  // 4. Bounce.
  const std::int32_t g = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(128u - static_cast<std::uint16_t>(kart.depth_stat)));
  // g is a gain where 128 means full: a depth_stat of 64 halves the movement. With g = 128, a
  // bounce position of 25600 gives 3276800 / 32768 = 100.
  const std::int32_t bounce = div_pow2(wrap_mul(kart_i32(kart, KART_BOUNCE_POS), g), 15);
  Point3 base = kart.pos;
  for (std::size_t i = 0; i < 3; ++i) {
    // The offset follows the body's own y axis, the second column of b. It is cut to 16 bits
    // before it is both stored and added, so the recorded offset and base agree. kart.pos itself
    // stays unbounced.
    const std::int16_t off = low16(asr(wrap_mul(bounce, b[3 * i + 1]), 7));
    wr_i16(record, POSE_BOUNCE_OFFSET + 2 * i, off);
    base[i] = wrap_add(base[i], off);
  }

  // 5. Lean.
  const std::int32_t sway0 = kart_i16(kart, KART_SWAY_SHOW);
  const std::int32_t sway1 = kart_i16(kart, KART_SWAY_SHOW + 2);
  // The mask comes after the division so that negative sway scales correctly first: -30 with g =
  // 64 gives -15, then 4081.
  const Matrix3 l1 = two_angle_matrix(sine, div_pow2(wrap_mul(sway1, g), 7) & 0xFFF,
                                      div_pow2(wrap_mul(sway0, g), 7) & 0xFFF);
  const Matrix3 t1 = matrix_product_sat(b, l1);
  kart.matrix2 = t1;
  wr_matrix(record, POSE_LEAN_MATRIX, t1);

  // 6. Tilt.
  const Matrix3 l2 = two_angle_matrix(sine, tilt(1) & 0xFFF, tilt(0) & 0xFFF);
  const Matrix3 t2 = matrix_product_sat(t1, l2);
  wr_matrix(record, POSE_TILT_MATRIX, t2);

  // 7. Seat.
  const std::int32_t o0 = rd_i16(rec, POSE_SEAT_OFFSET), o1 = rd_i16(rec, POSE_SEAT_OFFSET + 2),
                     o2 = rd_i16(rec, POSE_SEAT_OFFSET + 4);
  const std::array<std::uint32_t, 3> anchor_at{KART_ANCHOR_X, KART_FLOOR_LEVEL, KART_ANCHOR_Z};
  Point3 seat{};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::size_t at = POSE_SEAT_POINT + 8 * i;
    // The previous values must be saved before the new seat is stored. Record and state each shift
    // their own pair, with the old value 4 bytes after the current one.
    wr_i32(record, at + 4, rd_i32(rec, at));
    kart_set_u32(kart, anchor_at[i] + 4, static_cast<std::uint32_t>(kart_i32(kart, anchor_at[i])));
    seat[i] = wrap_add(base[i], row_apply(t1, i, wrap_neg(o0), o1, wrap_neg(o2)));
    wr_i32(record, at, seat[i]);
    kart_set_u32(kart, anchor_at[i], static_cast<std::uint32_t>(seat[i]));
  }

  // 8. Head point.
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::int32_t head = wrap_add(seat[i], row_apply(t2, i, anchor[0], anchor[1], anchor[2]));
    kart_set_u32(kart, KART_LOOK_ORIGIN + 4 * i, static_cast<std::uint32_t>(head));
    wr_i32(record, POSE_HEAD_POINT + 4 * i, head);
  }

  // 9. Body points.
  const std::uint32_t ground = rd_u8(rec, POSE_GROUND_POINT_COUNT);
  // Ground points come first in the list, and taking the larger count ensures they are updated
  // even when the general count is smaller.
  const std::uint32_t points = std::max<std::uint32_t>(rd_u8(rec, POSE_POINT_COUNT), ground);
  for (std::uint32_t k = 0; k < points; ++k) {
    // A block holds three (current, previous) pairs in 24 bytes, then offsets at 24, 26 and 28 and
    // the wheel angle at 30. Six blocks end at 20 + 6 * 44 = 284, exactly where the emitters
    // begin.
    const std::size_t at = POSE_POINT_BLOCKS + POSE_POINT_STRIDE * k;
    check_span(rec, at, POSE_POINT_STRIDE);
    // a and c are negated when applied. A half turn about y maps (x, y, z) to (-x, y, -z), so
    // without the script turn this cancels the half turn built into the body matrix. Ground points
    // use a height of 0 and the unbounced position, the others their stored height and base.
    const std::int32_t a = rd_i16(rec, at + 24), c = rd_i16(rec, at + 28);
    for (std::size_t i = 0; i < 3; ++i) {
      wr_i32(record, at + 8 * i + 4, rd_i32(rec, at + 8 * i));
      const std::int32_t v =
          k < ground
              ? wrap_add(kart.pos[i], row_apply(b, i, wrap_neg(a), 0, wrap_neg(c)))
              : wrap_add(base[i], row_apply(b, i, wrap_neg(a), rd_i16(rec, at + 26), wrap_neg(c)));
      wr_i32(record, at + 8 * i, v);
    }
  }

  // 10. Emitters.
  const std::uint32_t emitters = rd_u8(rec, POSE_EMITTER_COUNT);
  // Emitters follow lean and bounce but not tilt, and they keep no previous position.
  for (std::uint32_t j = 0; j < emitters; ++j) {
    const std::size_t at = POSE_EMITTERS + POSE_EMITTER_STRIDE * j;
    check_span(rec, at, POSE_EMITTER_STRIDE);
    const std::int32_t a = rd_i16(rec, at + 12), bb = rd_i16(rec, at + 14),
                       c = rd_i16(rec, at + 16);
    for (std::size_t i = 0; i < 3; ++i)
      wr_i32(record, at + 4 * i, wrap_add(base[i], row_apply(t1, i, wrap_neg(a), bb, wrap_neg(c))));
  }

  // 11. Wheel angles into the point blocks.
  for (std::uint32_t k = 0; k < wheel_count; ++k)
    wr_i16(record, POSE_POINT_BLOCKS + POSE_POINT_STRIDE * k + 30,
           static_cast<std::int16_t>(kart.wheels[k].angle));
}

}  // namespace gw::sim
