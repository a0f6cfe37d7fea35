// libs/sim/items/kart_fx.cpp: a kart's per-tick particles. The emitters share the executable's
// random cursor with the rest of the tick, so every draw and skip happens in the game's order.
#include "sim/items/kart_fx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"

namespace gw::sim::items {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Colour = std::array<std::int32_t, 3>;

// The end is summed in 64 bits so that an offset near the top of the 32-bit range cannot wrap
// round and pass. The fault names the last byte wanted: a 4-byte read at 1265 from a 1266-byte
// record reports index 1268.
void need_bytes(Bytes r, std::uint32_t off, std::uint32_t width) {
  const std::uint64_t end = std::uint64_t{off} + width;
  if (end > r.size()) index_fault(end - 1, r.size());
}
std::uint8_t u8(Bytes r, std::uint32_t off) {
  need_bytes(r, off, 1);
  return r[off];
}
// Little-endian, built byte by byte so neither alignment nor the host's byte order matters; FF FF
// reads as -1.
std::int16_t i16(Bytes r, std::uint32_t off) {
  need_bytes(r, off, 2);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(r[off] | (r[off + 1] << 8)));
}
// The bytes are joined unsigned because the top one may set the sign bit.
std::int32_t i32(Bytes r, std::uint32_t off) {
  need_bytes(r, off, 4);
  std::uint32_t v = 0;
  for (std::uint32_t b = 0; b < 4; ++b) v |= std::uint32_t{r[off + b]} << (8 * b);
  return static_cast<std::int32_t>(v);
}

// Nine packed 16-bit values by rows: a row takes 6 bytes and the whole matrix 18.
Matrix3 matrix_at(Bytes r, std::uint32_t off) {
  Matrix3 m{};
  for (std::uint32_t i = 0; i < 3; ++i)
    for (std::uint32_t j = 0; j < 3; ++j) m[i][j] = i16(r, off + 6 * i + 2 * j);
  return m;
}

// The sum is 64-bit because three products of 16-bit values can exceed 32 bits. It goes to
// gte_sat16 without a shift here.
Matrix3 matrix_mul(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < 3; ++k) sum += std::int64_t{a[i][k]} * b[k][j];
      out[i][j] = gte_sat16(sum);
    }
  }
  return out;
}

Point3 kart_pos(Bytes r) { return {i32(r, 0), i32(r, 4), i32(r, 8)}; }
Point3 kart_vel(Bytes r) { return {i32(r, 756), i32(r, 760), i32(r, 764)}; }
// Parts lie 44 bytes apart, and the three coordinates of a point 8 bytes apart rather than side by
// side.
Point3 part_point(Bytes r, std::uint32_t p) {
  return {i32(r, 20 + 44 * p), i32(r, 28 + 44 * p), i32(r, 36 + 44 * p)};
}
Point3 record_hit_point(Bytes r) { return {i32(r, 816), i32(r, 824), i32(r, 832)}; }

std::uint8_t next_fx_byte(RaceContext& race, const ExeText& exe) {
  return race_table_next_byte(race, exe);
}

// The bytes of one draw: no effect takes more than seven at once.
using Draw = std::array<std::uint8_t, 8>;

// Draws `k` bytes ahead of the cursor and moves past them.
Draw take(RaceContext& race, const ExeText& exe, std::uint32_t k) {
  // Slots past k stay zero. The loop stops at the array's size, but the cursor still moves by the
  // full k.
  Draw out{};
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(k, out.size()); ++i)
    out[i] = exe_u8(exe, race.rand_cursor + i);
  race.rand_cursor += k;
  return out;
}

// The byte at the cursor, left in place.
std::uint8_t peek(const RaceContext& race, const ExeText& exe) {
  return exe_u8(exe, race.rand_cursor);
}

// Kart point plus M x (x, 0, z) >> 7.
Point3 local_point(Bytes r, const Matrix3& m, std::int32_t x, std::int32_t z) {
  Point3 p = kart_pos(r);
  for (std::size_t i = 0; i < 3; ++i) {
    // A matrix entry of 4096 turns one local unit into 32 world units: 4096 * 10 >> 7 = 320.
    const std::int64_t v = (std::int64_t{m[i][0]} * x + std::int64_t{m[i][2]} * z) >> 7;
    p[i] = wrap_add(p[i], static_cast<std::int32_t>(v));
  }
  return p;
}

// Without an effects block nothing is stored. Otherwise the slots form a ring in which a new spark
// overwrites the oldest slot.
void write_spark(RaceContext& race, const Point3& pos, const std::array<std::int32_t, 3>& vel) {
  if (!race.fx_state) return;
  EffectsBlock& fx = *race.fx_state;
  auto& spark = fx.sparks[fx.spark_index % SPARK_SLOTS];
  // Clears what the slot's previous spark left, since the writes below need not cover every byte.
  spark.fill(0);
  const auto put = [&](std::size_t at, std::uint32_t value, std::size_t bytes) {
    for (std::size_t b = 0; b < bytes; ++b)
      spark[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
  };
  for (std::size_t k = 0; k < 3; ++k) put(4 * k, static_cast<std::uint32_t>(pos[k]), 4);
  for (std::size_t k = 0; k < 3; ++k) put(12 + 4 * k, static_cast<std::uint32_t>(vel[k]), 4);
  // Low byte first, so the bytes stored are 18, 10, FF, 7F in hex and the one at SPARK_LIFE_BYTE
  // itself is 24.
  put(SPARK_LIFE_BYTE, 0x7FFF1018u, 4);
  spark[SPARK_LIFE_BYTE + 4] = 0;
  fx.spark_index = static_cast<std::uint8_t>((fx.spark_index + 1) % SPARK_SLOTS);
}

// Wheel dust; false when the chosen part gives none and the kart's effects end for this tick.
bool wheel_dust(Bytes r, RaceContext& race, const ExeText& exe, std::int32_t scale) {
  const Colour colour{u8(r, 1211), u8(r, 1212), u8(r, 1213)};
  const Matrix3 m = matrix_at(r, 396);
  const std::uint8_t parts = u8(r, 369);
  const auto attach = [&](std::uint32_t p) {
    return local_point(r, m, -std::int32_t{i16(r, 44 + 44 * p)},
                       -std::int32_t{i16(r, 48 + 44 * p)});
  };
  const bool on = u8(r, 1248) != 0;
  // The first arm draws two bytes at most, the second four. A kart whose byte 1248 is zero gets no
  // dust and draws nothing in either arm.
  if (wrap_abs(i32(r, 912)) >= wrap_abs(i32(r, 916)) && !(on && u8(r, 1225) != 0)) {
    if (!on || i16(r, 1158) <= 64) return true;
    // The remainder needs at least one part; kart_fx_tick calls this only when byte 369 is above
    // zero.
    const std::uint32_t p = next_fx_byte(race, exe) % parts;
    // The byte that picked the part is already spent when this gives up, and the false return
    // makes kart_fx_tick skip all its later effects.
    if ((u8(r, 58 + 44 * p) & 1) == 0) return false;
    const Point3 kv = kart_vel(r);
    Point3 vel{};
    for (std::size_t i = 0; i < 3; ++i) {
      // With matrix entries of 4096 this is 768 along the third column and 256 against the second,
      // plus half the kart's own velocity.
      vel[i] = wrap_add(asr(768 * m[i][2] - 256 * m[i][1], 12), kv[i] / 2);
    }
    const std::uint8_t b = next_fx_byte(race, exe);
    const std::int16_t size = kart_fx_part_size(r, p, scale);
    particles_throw(race, attach(p), vel, 0, 0, sbyte(b) / 2, 2, colour, size, size, 32);
  } else if (on) {
    const std::uint32_t p = next_fx_byte(race, exe) % parts;
    // One statement per draw, because C++ leaves the order of evaluating function arguments open
    // and the bytes must come off the table in a fixed order.
    const std::int32_t b1 = sbyte(next_fx_byte(race, exe));
    const std::int32_t b2 = sbyte(next_fx_byte(race, exe));
    const std::int32_t b3 = sbyte(next_fx_byte(race, exe));
    const std::int16_t size = kart_fx_part_size(r, p, scale);
    particles_throw(race, attach(p), {b1 / 2, 0, b2 / 2}, -12, 0, b3 / 2, 2, colour, size, size,
                    32);
  }
  return true;
}

// The path decides how many bytes are used: a splash takes five, a puff seven at a part or eight
// around the kart, and a puff with an unlisted look two.
void puff_or_splash(Bytes r, RaceContext& race, const ExeText& exe, std::int32_t scale,
                    bool splash_asked) {
  const bool special = u8(r, 1238) != 0;
  bool splash = splash_asked || u8(r, 1221) != 0;
  Colour colour{0, 128, 128};
  std::uint8_t kind = 15;
  Point3 vel{};
  if (!splash) {
    const std::uint8_t look = u8(r, 1267);
    bool known = true;
    if (look == 1 || look == 2) {
      colour = {128, 128, 128};
      kind = 11;
    } else if (look == 4 || look == 15) {
      for (std::uint32_t j = 0; j < 3; ++j) colour[j] = exe_u8(exe, FX_PUFF_COLOUR_ADDR + j);
      kind = 20;
    } else {
      known = false;
    }
    // Drawn before the look is rejected, so a surface that gives no puff still moves the shared
    // cursor by two.
    const std::int32_t a = sbyte(next_fx_byte(race, exe));
    const std::int32_t b = sbyte(next_fx_byte(race, exe));
    if (!known) return;
    vel = {a / 2, 0, b / 2};
  } else {
    const std::int32_t a = sbyte(next_fx_byte(race, exe));
    const std::int32_t b = sbyte(next_fx_byte(race, exe));
    vel = {a, 0, b};
  }
  Point3 pos{};
  std::int32_t size = 0;
  const std::uint8_t parts = u8(r, 369);
  // The part count is tested first because it is the divisor below. Special karts, and karts
  // without parts, scatter around the kart's centre instead.
  if (parts > 0 && !special) {
    const std::uint32_t p = next_fx_byte(race, exe) % parts;
    const std::int32_t d1 = sbyte(next_fx_byte(race, exe));
    const std::int32_t d2 = sbyte(next_fx_byte(race, exe));
    // A signed byte times 16 spreads a splash over -2048 to 2032; times 4 keeps a puff within -512
    // to 508.
    const std::int32_t k = splash ? 16 : 4;
    const Point3 wp = part_point(r, p);
    pos = {wrap_add(wp[0], d1 * k), splash ? i32(r, 920) : wp[1], wrap_add(wp[2], d2 * k)};
    size = kart_fx_part_size(r, p, scale);
  } else {
    const std::int32_t d1 = sbyte(next_fx_byte(race, exe));
    const std::int32_t d2 = sbyte(next_fx_byte(race, exe));
    std::int32_t y = 0;
    if (splash) {
      y = i32(r, 920);
    } else {
      const std::int32_t d3 = next_fx_byte(race, exe);
      // Lowers the value of y by 0 to 2040 from the word at 796, in steps of 8.
      y = wrap_sub(i32(r, 796), 8 * d3);
    }
    const Point3 kp = kart_pos(r);
    pos = {wrap_add(kp[0], 32 * d1), y, wrap_add(kp[2], 32 * d2)};
    // Gives 64 to 95: the shifted byte is at most 31 and cannot reach the bit for 64.
    size = (next_fx_byte(race, exe) >> 3) | 64;
    if (!special) size = size * scale / 4096;
  }
  std::int32_t angle = 0, spin = 0, fall = 0;
  // Splashes keep angle, spin and fall at zero and skip these two draws.
  if (kind != 15) {
    angle = 16 * next_fx_byte(race, exe);
    spin = sbyte(next_fx_byte(race, exe)) / 2;
    fall = -3;
  }
  particles_throw(race, pos, vel, fall, angle, spin, kind, colour, size, size, 32);
}

// Two separate paths: with no emitters, every marked part may throw; with emitters, at most one of
// them throws per call. scratch belongs to the caller and keeps its colour between calls.
void exhaust(Bytes r, RaceContext& race, const ExeText& exe, std::int32_t scale, Colour& scratch) {
  const std::uint8_t emitters = u8(r, 370);
  if (emitters == 0) {
    if (u8(r, 368) == 0 || u8(r, 1189) == 255) return;
    const Matrix3 m2 = kart_fx_matrix(r);
    const Point3 kv = kart_vel(r);
    for (std::uint32_t p = 0; p < u8(r, 368); ++p) {
      if ((u8(r, 58 + 44 * p) & 0x40) == 0) continue;
      // When byte 1194 is zero each marked part spends a byte and 32 of 256 values go on;
      // otherwise the test short-circuits and no byte is drawn.
      if (u8(r, 1194) == 0 && next_fx_byte(race, exe) > 31) continue;
      const Matrix3 mp = matrix_mul(m2, matrix_at(r, 524 + 18 * p));
      const auto t = take(race, exe, 5);
      const Point3 wp = part_point(r, p);
      Point3 pos{}, vel{};
      for (std::size_t i = 0; i < 3; ++i) pos[i] = wrap_add(wp[i], mp[i][2] & ~3);
      // These bytes are unsigned, so the jitter only adds 0 to 255. A matrix entry of 4096
      // contributes 4096 >> 2 = 1024, halved to 512. The vertical part below leaves out the kart's
      // velocity.
      vel[0] = wrap_add(kv[0] / 2, t[0] + (mp[0][2] >> 2) / 2);
      vel[1] = t[1] + (mp[1][2] >> 2) / 2;
      vel[2] = wrap_add(kv[2] / 2, t[2] + (mp[2][2] >> 2) / 2);
      particles_throw(race, pos, vel, 0, 16 * t[3], t[4] / 2, 10, {192, 128, 64}, 48, 48, 12);
    }
    return;
  }
  // Only looked at here. The branches below consume it as the first byte of their draw, which is
  // why they use b[1] onwards.
  const std::uint8_t head = peek(race, exe);
  std::uint32_t e = 0;
  if (u8(r, 1220) == 0 && u8(r, 1261) == 0) {
    const std::uint8_t sel = u8(r, 1194);
    // The top two bits give 0 to 3, the top five 0 to 31. With four emitters the wider pick hits
    // one only 4 times in 32, which thins the exhaust: head 42 gives 0 the first way and 5 the
    // second.
    e = (sel > 0 && sel < 30) ? (head >> 6) & 3u : (head >> 3) & 31u;
  } else {
    e = head >> 6;
  }
  // A miss still costs the one byte that was looked at.
  if (e >= emitters) {
    race.rand_cursor += 1;
    return;
  }
  const std::uint8_t type = u8(r, 302 + 24 * e);
  std::uint8_t kind = 2;
  std::int32_t spin = 0;
  if (type == 0) {
    const auto b = take(race, exe, 2);
    scratch = {128, 128, 128};
    kind = 8;
    spin = sbyte(b[1]) / 2;
  } else if (type == 2) {
    const auto b = take(race, exe, 3);
    // The top three bits choose one of eight entries 4 bytes apart: 0xA0 gives entry 5, at offset
    // 20.
    const std::uint32_t at = FX_EMITTER_COLOURS_ADDR + 4u * ((b[1] >> 5) & 7u);
    for (std::uint32_t j = 0; j < 3; ++j) scratch[j] = exe_u8(exe, at + j);
    kind = 5;
    spin = sbyte(b[2]) / 2;
  } else if (type == 4) {
    const auto b = take(race, exe, 2);
    scratch = {192, 128, 64};
    kind = 10;
    spin = sbyte(b[1]) / 2;
  } else if (type == 1 || type == 3) {
    const auto b = take(race, exe, 3);
    scratch = {b[1] >> 2, b[2] >> 2, 128};
    kind = 4;
  } else {
    // Other types spend just the selecting byte and leave scratch alone, so the particle takes the
    // colour the caller passed in.
    race.rand_cursor += 1;
  }
  const std::uint8_t f = u8(r, 303 + 24 * e);
  // Each axis has two bits in f, and the negative one wins if both are set.
  const auto axis = [&](unsigned neg, unsigned pos) -> std::int32_t {
    if (f & (1u << neg)) return -256;
    if (f & (1u << pos)) return 256;
    return 0;
  };
  const std::int32_t dx = axis(1, 0), dy = axis(3, 2), dz = axis(5, 4);
  const int k = (dx != 0) + (dy != 0) + (dz != 0);
  // Keeps the direction about 256 long however many axes are set: 2895 is 4096 / sqrt(2) and 2364
  // is 4096 / sqrt(3). With two axes each becomes 256 * 2895 / 4096 = 180.
  const std::int32_t u = k == 1 ? 4096 : k == 2 ? 2895 : k == 3 ? 2364 : 0;
  const std::array<std::int32_t, 3> d{-dx * u / 4096, dy * u / 4096, -dz * u / 4096};
  const Matrix3 m2 = kart_fx_matrix(r);
  const Point3 kv = kart_vel(r);
  Point3 vel{};
  for (std::size_t i = 0; i < 3; ++i) {
    vel[i] = asr(m2[i][0] * d[0] + m2[i][1] * d[1] + m2[i][2] * d[2], 12);
  }
  vel[0] = wrap_add(vel[0], kv[0] / 2);
  vel[2] = wrap_add(vel[2], kv[2] / 2);
  const std::int32_t z = next_fx_byte(race, exe);
  // The draw depends on the halved spin, so spin bytes 0, 1 and 255, which halve to zero, use one
  // byte fewer.
  const std::int32_t angle = spin != 0 ? 16 * next_fx_byte(race, exe) : 0;
  // At scale 4096 this is 32 * (256 to 383) >> 8, a size of 32 to 47.
  const std::int32_t size = asr(wrap_mul(asr(scale, 7), (z >> 1) | 256), 8);
  const Point3 at{i32(r, 284 + 24 * e), i32(r, 288 + 24 * e), i32(r, 292 + 24 * e)};
  particles_throw(race, at, vel, -8, angle, spin, kind, scratch, size, size,
                  (kind == 8 || kind == 10) ? 12 : 24);
}

}  // namespace

// Scale 4096 keeps the part's stored size and 2048 halves it; the result is cut to its low 16
// bits.
std::int16_t kart_fx_part_size(std::span<const std::uint8_t> record, std::uint32_t p,
                               std::int32_t scale) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(wrap_mul(i16(record, 54 + 44 * p), scale) / 4096));
}

Matrix3 kart_fx_matrix(std::span<const std::uint8_t> record) { return matrix_at(record, 428); }

// Reads offsets a up to but not including b from the cursor without moving it; the result is empty
// when a is not below b.
std::vector<std::uint8_t> kart_fx_peek_bytes(const RaceContext& race, const ExeText& exe,
                                             std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = a; i < b; ++i) out.push_back(exe_u8(exe, race.rand_cursor + i));
  return out;
}

// The order of the blocks is part of the result: each takes bytes from the same cursor, so moving,
// adding or dropping a draw changes all the later ones.
void kart_fx_tick(std::span<const std::uint8_t> record, RaceContext& race, const ExeText& exe,
                  std::span<const Point3> views, std::uint8_t smoke, std::uint32_t vblanks,
                  std::array<std::int32_t, 3>& colour) {
  if (views.size() > 2) {
    base::tick_fault(
        fmt::format("range end index {} out of range for slice of length 2", views.size()));
  }
  const Bytes r = record;
  // Only the position is filled in, as the view test works from the kart's coordinates.
  KartState probe;
  probe.pos = kart_pos(r);
  // A kart far from the views leaves before its first draw and so does not move the cursor.
  if (!specials_near_view(probe, views)) return;
  const std::int32_t s = i16(r, 1090);
  const bool special = u8(r, 1238) != 0;
  const std::uint32_t bits = static_cast<std::uint32_t>(i32(r, 852));
  const Point3 pos = kart_pos(r);

  // Sparks.
  if (u8(r, 1248) != 0 && (u8(r, 372) & 2) == 0 &&
      (div_pow2(wrap_mul(128 - i16(r, 384), i32(r, 840)), 15) >= i16(r, 366) ||
       (u8(r, 369) == 0 && (bits & 0x200000u) == 0))) {
    const auto v = race_table_next_triple(exe, race.rand_cursor);
    write_spark(race, pos, v);
  }

  // Burst or wheel dust.
  if ((bits & 0x1000u) == 0) {
    bool burst = u8(r, 1248) != 0 && u8(r, 1267) == 11;
    // At 256 or below a byte is drawn and 64 of 256 values keep the burst; above that nothing is
    // drawn. A cancelled burst falls through to the wheel dust test.
    if (burst && i32(r, 1024) <= 256 && next_fx_byte(race, exe) > 63) burst = false;
    if (burst) {
      const auto l = take(race, exe, 6);
      Colour c{};
      for (std::uint32_t j = 0; j < 3; ++j)
        c[j] = exe_u8(exe, FX_BURST_COLOURS_ADDR + 3u * (l[0] / 86u) + j);
      const Point3 hp = record_hit_point(r);
      particles_throw(
          race, {wrap_add(hp[0], 32 * sbyte(l[1])), hp[1], wrap_add(hp[2], 32 * sbyte(l[2]))},
          {4 * sbyte(l[3]), -2 * l[4] - 512, 4 * sbyte(l[5])}, 48, 0, 0, 21, c, 96, 96, 32);
    } else if (!special && u8(r, 369) > 0 && u8(r, 1255) == 255) {
      if (!wheel_dust(r, race, exe, s)) return;
    }
  }

  // Puffs and splashes.
  if (special) {
    // A special kart comes here whatever its height or speed; the others must pass the tests
    // below.
    puff_or_splash(r, race, exe, s, u8(r, 1224) != 0);
  } else if (wrap_sub(i32(r, 796), pos[1]) <= 4095 || u8(r, 1224) != 0) {
    if (u8(r, 1224) != 0) {
      puff_or_splash(r, race, exe, s, true);
    } else if (i32(r, 1024) > 512) {
      puff_or_splash(r, race, exe, s, false);
    }
  }

  // Smoke over the kart's smoke area.
  if (smoke != 0 && i16(r, 1088) > 800) {
    const Matrix3 m = matrix_at(r, 396);
    for (std::uint32_t i = 0; i < vblanks; ++i) {
      // One try per VBlank. 192 of 256 values skip at the cost of one byte; otherwise the byte
      // looked at becomes t[0] of the seven drawn.
      if (peek(race, exe) > 63) {
        race.rand_cursor += 1;
        continue;
      }
      const auto t = take(race, exe, 7);
      const std::int32_t c0 = i16(r, 356), c1 = i16(r, 358), c2 = i16(r, 360), c3 = i16(r, 362);
      // Picks a point between two edges of the area, with the sign flipped: c0 = 100, c1 = 200 and
      // t[1] = 128 give -100 - 50 = -150.
      const std::int32_t a = -c0 - ((c1 - c0) * t[1]) / 256;
      const std::int32_t c = -c3 - ((c2 - c3) * t[2]) / 256;
      const std::int32_t half = i16(r, 374) / 2;
      // Varies half the stored width by up to its own size before scaling: half = 40 and t[3] = 64
      // give 50 at scale 4096.
      const std::int32_t size = (half + (half * sbyte(t[3])) / 256) * s / 4096;
      particles_throw(race, local_point(r, m, a, c), {0, 0, 0}, -16, 16 * t[4], sbyte(t[5]) / 4,
                      t[6] < 32 ? 17 : 3, {128, 128, 128}, size, size, 32);
    }
  }

  // Exhaust and part sparks.
  if (!special && (bits & 0x1001u) == 0 && u8(r, 1255) == 255 && s > 32) {
    exhaust(r, race, exe, s, colour);
  }

  const Point3 kv = kart_vel(r);
  // Body smoke.
  if (u8(r, 1220) != 0 || special || u8(r, 1261) != 0) {
    // The fixed 128 equals what an ordinary kart gets at scale 4096.
    const std::int32_t size = special ? 128 : s / 32;
    const auto t = take(race, exe, 7);
    const Matrix3 m2 = kart_fx_matrix(r);
    Point3 at = pos;
    for (std::size_t i = 0; i < 3; ++i) {
      // The random part is unsigned and only adds 0 to 4080 on each axis.
      at[i] = wrap_add(at[i], asr(128 * m2[i][2] - 96 * m2[i][1], 7) + 16 * t[i]);
    }
    particles_throw(race, at,
                    {sbyte(t[3]) + kv[0] / 4, sbyte(t[4]) + kv[1] / 4, sbyte(t[5]) + kv[2] / 4}, 0,
                    0, t[6] / 2, 17, {128, 128, 128}, size, size, 32);
  }

  // Impact burst.
  const std::uint8_t g1205 = u8(r, 1205);
  // Each bracket clears one cause, and a burst is thrown as soon as one of them fails. For
  // example, byte 1254 other than 255 with byte 1205 at 59 throws, but at 60 it does not.
  const bool quiet = (u8(r, 1254) == 255 || g1205 == 240 || (g1205 >= 60 && g1205 <= 180)) &&
                     (u8(r, 1255) == 255 || u8(r, 1206) > 59) && (u8(r, 1262) == 255 || s <= 0);
  const Point3 hp = record_hit_point(r);
  if (!quiet) {
    const auto l = take(race, exe, 7);
    particles_throw(
        race, {wrap_add(hp[0], 32 * l[0]), wrap_add(hp[1], 16 * l[1]), wrap_add(hp[2], 32 * l[2])},
        {2 * sbyte(l[3]), sbyte(l[4]), 2 * sbyte(l[5])}, 0, 0, l[6] / 2, 1, {128, 128, 128}, 96, 96,
        16);
  }

  // Heavy smoke.
  if (u8(r, 1255) != 255 && u8(r, 1206) >= 60) {
    // Byte 1255 leads here from a count of 60 in byte 1206 and to the impact burst below that.
    // Another cause can still set off the burst in the same tick, and then both draw seven bytes.
    const auto l = take(race, exe, 7);
    particles_throw(
        race, {wrap_add(hp[0], 32 * l[0]), wrap_add(hp[1], 16 * l[1]), wrap_add(hp[2], 32 * l[2])},
        {sbyte(l[3]), sbyte(l[4]), sbyte(l[5])}, 0, 0, l[6] / 2, 17, {128, 128, 128}, 128, 128, 32);
  }
}

}  // namespace gw::sim::items
