// libs/sim/particles.cpp: the particle ring (spawn and per-tick update), sparks and tyre marks.
#include "sim/particles.hpp"

#include <algorithm>

#include "sim/fixed.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"

namespace gw::sim {

std::vector<std::uint32_t> particles_read_words(std::span<const std::uint8_t> bytes,
                                                std::size_t from, std::size_t n) {
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = from + 4 * i;
    // Widening each byte before its shift keeps a top byte of 0x80 or more out of a signed int's
    // sign bit. The bytes 04 03 02 01 give 0x01020304.
    out.push_back(static_cast<std::uint32_t>(bytes[at]) |
                  static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  }
  return out;
}

ParticlePool particles_new(std::span<const std::uint8_t> exe_file) {
  // Exclusive end of the table: 0x9D7FC + 4 * 41 = 0x9D8A0, so a file of exactly that size passes.
  // The test has to come first because particles_read_words indexes the span unchecked.
  const std::size_t end = PARTICLE_KINDS_FILE_OFFSET + 4 * PARTICLE_PARAMS;
  // The words are read byte by byte from the start: the first byte past the file is the one
  // that fails.
  if (exe_file.size() < end)
    index_fault(std::uint64_t{std::max(exe_file.size(), PARTICLE_KINDS_FILE_OFFSET)},
                exe_file.size());
  ParticlePool pool;
  pool.params = particles_read_words(exe_file, PARTICLE_KINDS_FILE_OFFSET, PARTICLE_PARAMS);
  return pool;
}

void particles_spawn(EffectsBlock* fx, const ParticleSpawn& p) {
  if (fx == nullptr || p.width == 0 || p.height == 0) return;
  // There is no search for a free slot: a particle still alive in the next slot is overwritten. A
  // stored index that is negative or too large also restarts at 0, which keeps the slot access in
  // range.
  std::int32_t next = fx->ring_index + 1;
  if (next < 0 || next >= static_cast<std::int32_t>(PARTICLE_SLOTS)) next = 0;
  fx->ring_index = next;
  Particle& s = fx->particles[static_cast<std::size_t>(next)];
  // Clearing the whole slot drops what the previous particle left. A kind past the end of
  // kind_words therefore keeps look, frames and behaviour at 0 and flags at 0x200.
  s = Particle{};
  s.pos = p.pos;
  s.vel = p.vel;
  s.fall = p.fall;
  s.link = -1;
  s.life = static_cast<std::int16_t>(p.life);
  // The base copies stay as spawned. Most size and colour curves in particles_tick compute from
  // them, so rounding does not build up from tick to tick.
  s.width = s.base_width = static_cast<std::int16_t>(p.width);
  s.height = s.base_height = static_cast<std::int16_t>(p.height);
  s.angle = static_cast<std::int16_t>(p.angle);
  s.spin = static_cast<std::int16_t>(p.spin);
  s.frame = 0;
  s.kind = p.kind;
  s.flags = 0x200;
  if (p.kind < fx->kind_words.size()) {
    // Unpacks the word from its low byte up: 0x04600802 gives look 2, frames 8, flags 0x260 and
    // behaviour 4.
    const std::uint32_t w = fx->kind_words[p.kind];
    s.look = static_cast<std::uint8_t>(w);
    s.frames = static_cast<std::uint8_t>(w >> 8);
    s.flags = static_cast<std::uint16_t>(0x200u | ((w >> 16) & 0xFFu));
    s.behaviour = static_cast<std::uint8_t>(w >> 24);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    s.colour[i] = s.base_colour[i] = static_cast<std::uint8_t>(p.colour[i]);
  }
  // Both flag bits must be set for 0x2C: flags 0x260 selects it, while 0x220 selects 0x2E.
  s.prim = (s.flags & 0x60u) == 0x60u ? 0x2C : 0x2E;
  // This holds one byte while life holds 16 bits, so the age and fade arithmetic agrees with the
  // countdown for lives up to 255.
  s.life_total = static_cast<std::uint8_t>(p.life);
}

void particles_throw(RaceContext& race, const Point3& pos, const Point3& vel, std::int32_t fall,
                     std::int32_t angle, std::int32_t spin, std::uint8_t kind,
                     const std::array<std::int32_t, 3>& colour, std::int32_t w, std::int32_t h,
                     std::int32_t life) {
  // The fields in ParticleSpawn's order.
  particles_spawn(race_effects(race),
                  ParticleSpawn{pos, vel, fall, angle, spin, kind, colour, w, h, life});
}

namespace {

// Keeps the low eight bits without clamping: 256 becomes 0.
std::uint8_t channel(std::int32_t v) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v));
}
std::int16_t size16(std::int32_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// Scales the base colour down over the last quarter of the life; l is the life left and q a
// quarter of the total. With q 8 and l 4, a channel of 128 becomes 64. As l is at least 0, passing
// the guard means q is positive and can divide.
void fade_out(Particle& s, std::int32_t l, std::int32_t q) {
  if (l >= q) return;
  for (std::size_t c = 0; c < 3; ++c) s.colour[c] = channel(s.base_colour[c] * l / q);
}

// Runs three phases over the total life v: rise in the first quarter, full base colour in the
// middle, fall in the last. For v 32 and q 8, the rise covers 24 or more VBlanks left and the fall
// fewer than 8.
void fade_in_out(Particle& s, std::int32_t v, std::int32_t l, std::int32_t q, std::int32_t age) {
  if (l < q) {
    fade_out(s, l, q);
  } else if (l < v - q) {
    s.colour = s.base_colour;
  } else {
    for (std::size_t c = 0; c < 3; ++c) {
      // With v below 4, q is 0, so black is written instead of dividing by zero. Otherwise, at age
      // 5 with q 8, a channel of 128 becomes 64.
      s.colour[c] = v < 4 ? 0 : channel(s.base_colour[c] * (age - 1) / q);
    }
  }
}

// Adds the elapsed share of the base size, reaching double at the end of the life: 384 at age 8 of
// 32 becomes 480. A total of 0 leaves the size alone, as it cannot divide.
void grow(Particle& s, std::int32_t v, std::int32_t age) {
  if (v <= 0) return;
  s.width = size16(s.base_width + age * s.base_width / v);
  s.height = size16(s.base_height + age * s.base_height / v);
}

// Holds the size until the last quarter, then scales it linearly to 0 when the life runs out.
void shrink_at_end(Particle& s, std::int32_t l, std::int32_t q) {
  if (l >= q) return;
  s.width = size16(l * s.base_width / q);
  s.height = size16(l * s.base_height / q);
}

// Scales by the life left over the whole life: 384 with 8 of 32 VBlanks left becomes 96.
void shrink(Particle& s, std::int32_t v, std::int32_t l) {
  if (v <= 0) return;
  s.width = size16(l * s.base_width / v);
  s.height = size16(l * s.base_height / v);
}

// Bytes of a kart record, checked.
std::uint8_t rb(std::span<const std::uint8_t> r, std::size_t at) { return table_at(r, at); }
std::int32_t ri16(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int16_t>(rb(r, at) | rb(r, at + 1) << 8);
}
std::int32_t ru16(std::span<const std::uint8_t> r, std::size_t at) {
  return rb(r, at) | rb(r, at + 1) << 8;
}
std::int32_t ri32(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ru16(r, at)) |
                                   static_cast<std::uint32_t>(ru16(r, at + 2)) << 16);
}
// A u16 and the signed byte after it.
std::int32_t ri24(std::span<const std::uint8_t> r, std::size_t at) {
  // The signed top byte carries the sign of the 24-bit value: bytes 00 00 FF read as -65536.
  return ru16(r, at) + static_cast<std::int8_t>(rb(r, at + 2)) * 65536;
}

}  // namespace

void particles_tick(EffectsBlock& fx, std::uint32_t vblanks, std::span<const std::int16_t> sine) {
  const auto a = static_cast<std::int32_t>(vblanks);
  // Motion uses at least one step even for a tick of 0 VBlanks, whereas life, spin and the growth
  // of behaviour 8 use the true count.
  const std::int32_t n = std::max(a, 1);
  std::array<bool, PARTICLE_SLOTS> ended{};
  for (std::size_t k = 0; k < PARTICLE_SLOTS; ++k) {
    Particle& s = fx.particles[k];
    if (s.life <= 0) continue;
    std::int32_t l = s.life - a;
    if (l <= 0) {
      l = 0;
      // The slot is only noted here, so the rest of the body still runs with no life left and
      // gives the particle its final state.
      ended[k] = true;
    }
    s.life = static_cast<std::int16_t>(l);

    s.pos[0] = wrap_add(s.pos[0], wrap_mul(n, s.vel[0]));
    s.pos[2] = wrap_add(s.pos[2], wrap_mul(n, s.vel[2]));
    // The old velocity is saved because the position formula below needs it after vel has changed.
    const std::int32_t vy = s.vel[1];
    s.vel[1] = wrap_add(vy, wrap_mul(n, s.fall));
    // Closed form of n single steps that each add fall to the velocity and then the velocity to
    // the position. With velocity 10, fall 3 and n 2, the steps are 13 and 16, and 2 * 10 + 3 * 3
    // gives the same 29.
    s.pos[1] = wrap_add(s.pos[1], wrap_add(wrap_mul(n, vy), wrap_mul(s.fall, n * (n + 1) / 2)));

    const std::int32_t v = s.life_total;
    const std::int32_t age = v - l;
    // The last frame is reached only when age equals the total: 8 frames at age 16 of 32 show
    // frame 3, and at age 32 frame 7.
    if (v > 0) s.frame = channel((s.frames == 0 ? 0 : s.frames - 1) * age / v);
    // The mask keeps the angle in 0..4095 for either spin direction: 4000 plus 200 wraps to 104.
    if (s.spin != 0) s.angle = static_cast<std::int16_t>((s.angle + a * s.spin) & 0xFFF);

    // Lives below 4 give a quarter of 0, which turns fade_out and shrink_at_end into no-ops.
    const std::int32_t q = v / 4;
    switch (s.behaviour) {
      case 1:
        fade_in_out(s, v, l, q, age);
        grow(s, v, age);
        break;
      case 2:
      case 5:
        fade_out(s, l, q);
        break;
      case 3:
        fade_in_out(s, v, l, q, age);
        break;
      case 4:
        fade_out(s, l, q);
        grow(s, v, age);
        break;
      case 6:
        grow(s, v, age);
        break;
      case 7:
        shrink_at_end(s, l, q);
        break;
      case 8:
        fade_in_out(s, v, l, q, age);
        // This behaviour adds 8 per VBlank to the current size, so it builds on the previous tick
        // instead of on the base size.
        s.width = size16(s.width + 8 * a);
        s.height = size16(s.height + 8 * a);
        break;
      case 9: {
        fade_out(s, l, q);
        const auto slot = static_cast<std::int32_t>(k);
        // The slot number shifts the phase, so neighbouring particles pulse out of step. The mask
        // wraps the index into 0..4095: slot 30 with pulse_a 0 reads entry 4800 & 0xFFF = 704.
        s.width = size16(table_at(sine, (fx.pulse_a + 160 * slot) & 0xFFF) >> 7);
        s.height = size16(table_at(sine, (fx.pulse_b + 128 * slot) & 0xFFF) >> 7);
        break;
      }
      case 10:
        shrink(s, v, l);
        break;
      default:
        break;
    }
  }
  for (std::size_t k = 0; k < PARTICLE_SLOTS; ++k) {
    if (!ended[k]) continue;
    fx.particles[k].life = 0;
    fx.particles[k].look = 0;
  }
}

std::optional<std::uint8_t> particles_sparks(RaceContext& race, const ExeText& exe,
                                             const Point3& pos, const SparkMode& mode, bool extra) {
  for (int i = 0; i < 3; ++i) {
    // The triple is drawn before the effects check, and that check continues the loop instead of
    // leaving it, so the shared cursor moves equally far with or without an effects block.
    std::array<std::int32_t, 3> vel = race_table_next_triple(exe, race.rand_cursor);
    if (mode.mode == 0) {
      vel[0] = wrap_add(vel[0], mode.sx);
      vel[2] = wrap_add(vel[2], mode.sz);
    } else if (mode.mode == 1) {
      vel[1] -= 256;
    } else {
      vel[1] += 256;
    }
    if (!race.fx_state) continue;
    EffectsBlock& fx = *race.fx_state;
    // The modulo keeps the slot in range even if the stored index is past the ring.
    auto& spark = fx.sparks[fx.spark_index % SPARK_SLOTS];
    spark.fill(0);
    const auto put = [&](std::size_t at, std::uint32_t value, std::size_t bytes) {
      for (std::size_t b = 0; b < bytes; ++b)
        spark[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
    };
    // Position fills bytes 0..11 and velocity 12..23, little-endian; put also splits 0x1018 below
    // into 0x18 at byte 24 and 0x10 at byte 25.
    for (std::size_t k = 0; k < 3; ++k) put(4 * k, static_cast<std::uint32_t>(pos[k]), 4);
    for (std::size_t k = 0; k < 3; ++k) put(12 + 4 * k, static_cast<std::uint32_t>(vel[k]), 4);
    put(SPARK_LIFE_BYTE, 0x1018, 2);
    put(SPARK_LIFE_BYTE + 2, 0x7FFF, 2);
    spark[SPARK_LIFE_BYTE + 4] = 0;
    fx.spark_index = static_cast<std::uint8_t>((fx.spark_index + 1) % SPARK_SLOTS);
  }
  if (!extra) return std::nullopt;
  return race_table_next_byte(race, exe);
}

std::array<std::int16_t, 3> kart_local_to_world(std::span<const std::uint8_t> record,
                                                std::int32_t x, std::int32_t z) {
  std::array<std::int32_t, 9> m{};
  for (std::size_t i = 0; i < 9; ++i) m[i] = ri16(record, 396 + 2 * i);
  std::array<std::int16_t, 3> out{};
  for (std::size_t row = 0; row < 3; ++row) {
    // With y taken as 0, the matrix's middle column drops out. Entries carry 12 fraction bits, so
    // 4096 times 100 shifts back to 100.
    const std::int32_t v = asr(wrap_add(wrap_mul(m[3 * row], x), wrap_mul(m[3 * row + 2], z)), 12);
    out[row] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  }
  return out;
}

void particles_kart_emitters(TyreMarkRing& ring, std::size_t kart,
                             std::span<const std::uint8_t> record, std::uint32_t vblanks,
                             const WorldTables& tables) {
  const auto c = static_cast<std::int32_t>(vblanks);
  // The clamp keeps a larger count in the record from indexing past the eight intensities.
  const std::size_t wheels = std::min<std::size_t>(rb(record, 369), TYRE_WHEELS);
  if (wheels == 0) return;
  auto& intensity = ring.intensity[std::min(kart, TYRE_KARTS - 1)];
  const auto lower = [&](std::uint8_t& i) {
    i = static_cast<std::uint8_t>(std::max<std::int32_t>(i - 4 * c, 0));
  };
  // With this byte clear, all eight intensities fade, not just those of the wheels in use, and no
  // mark is laid.
  if (rb(record, 1248) == 0) {
    for (std::uint8_t& i : intensity) lower(i);
    return;
  }
  const bool forced = rb(record, 1225) != 0;
  const bool skidding = ru16(record, 1158) != 0 || rb(record, 1220) != 0 || rb(record, 1209) != 0;
  const bool sliding = rb(record, 1249) != 0;
  const std::int32_t heading = ri16(record, 14);
  for (std::size_t k = 0; k < wheels; ++k) {
    const std::size_t r = 44 * k;
    const bool marked = (rb(record, 58 + r) & 1u) != 0;
    // Bit 0 of the wheel's flags picks which kart-wide condition applies to it; forced overrides
    // both.
    const bool grips = forced || (marked ? skidding : sliding);
    std::uint8_t& level = intensity[k];
    if (grips) {
      // Intensity builds by 5 per VBlank and fades by 4, so a wheel goes on leaving fainter marks
      // for a while after the condition ends.
      level = static_cast<std::uint8_t>(std::min<std::int32_t>(level + 5 * c, TYRE_INTENSITY_MAX));
    } else {
      lower(level);
    }
    if (level == 0) continue;

    const std::int32_t dx =
        static_cast<std::int16_t>(asr(wrap_sub(ri24(record, 20 + r), ri24(record, 24 + r)), 5));
    const std::int32_t dz =
        static_cast<std::int16_t>(asr(wrap_sub(ri24(record, 36 + r), ri24(record, 40 + r)), 5));
    const std::int32_t root = fixed_sqrt(tables, wrap_add(wrap_mul(dx, dx), wrap_mul(dz, dz)));
    // Turns the distance into a per-VBlank step; the minimum of 1 avoids dividing by zero.
    const std::int32_t step = fixed_div(wrap_mul(root, 8) & ~7, std::max(c, 1));
    const std::int32_t width = ri16(record, 56 + r);
    // A step shorter than the tyre width lays no quad, though the intensity has already been
    // updated.
    if (step < width) continue;
    // The direction is taken relative to the heading because the corners are built in the kart's
    // frame and kart_local_to_world turns them afterwards.
    const std::int32_t dir = (fixed_ratan2(tables, dx, dz) - heading) & 0xFFF;
    const std::int32_t h = div_pow2(trig_sin(tables, dir), 2);
    const std::int32_t g = div_pow2(trig_cos(tables, dir), 2);
    const std::int32_t half = width / 2;
    const std::int32_t mm = half * g, nn = h * half;
    const std::int32_t j = ri16(record, 44 + r), kk = ri16(record, 48 + r);
    const auto q = [](std::int32_t v) { return div_pow2(v, 12); };
    const std::int32_t sh = wrap_mul(step, h), sg = wrap_mul(step, g);
    // The first two corners lie half a width to either side of the wheel point; the last two are
    // the same pair moved one step along the direction, in reverse order so the outline closes.
    // With h 0, g 4096, width 20 and step 40, the offsets are (10, 0), (-10, 0), (-10, 40) and
    // (10, 40).
    const std::array<std::array<std::int32_t, 2>, 4> local = {{
        {-j + q(mm), -kk - q(nn)},
        {-j - q(mm), -kk + q(nn)},
        {-j - q(wrap_sub(mm, sh)), -kk - q(wrap_sub(wrap_neg(sg), nn))},
        {-j - q(wrap_sub(wrap_neg(sh), mm)), -kk - q(wrap_sub(nn, sg))},
    }};
    TyreMark& mark = ring.marks[ring.index % TYRE_MARK_SLOTS];
    for (std::size_t i = 0; i < 4; ++i) {
      mark.corners[i] = kart_local_to_world(record, local[i][0], local[i][1]);
    }
    mark.kart_pos = {ri32(record, 0), ri32(record, 4), ri32(record, 8)};
    mark.fixed = TYRE_MARK_BYTES;
    mark.zero = 0;
    // The intensity cap of 85 makes the brightest grey 3 * 85 = 255, which just fits the byte.
    const auto grey = static_cast<std::uint8_t>(3 * level);
    mark.grey = {grey, grey, grey};
    ring.index = static_cast<std::uint8_t>((ring.index + 1) % TYRE_MARK_SLOTS);
  }
}

}  // namespace gw::sim
