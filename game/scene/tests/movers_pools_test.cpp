// The session's effects block as the three effect pools of a snapshot: where each field of a
// particle, a spark and a tyre mark lands, and that the pools read as the game's own records do.
#include <gtest/gtest.h>

#include "scene/movers.hpp"
#include "sim/mem.hpp"

namespace gw::game {
namespace movers_pools_test {
namespace {

using Span = std::span<const std::uint8_t>;

// Joins up to four bytes, lowest first, into one unsigned number, so fields of one to four bytes
// compare the same way. A negative field shows as two's complement at its own width: -17 in two
// bytes reads as 0xFFEF. A width above 4 would shift past the 32-bit result.
std::uint32_t le(Span b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

// A particle whose every field holds a value of its own.
sim::Particle marked_particle() {
  // Distinct values make two swapped fields show up as a mismatch. The multi-byte ones, such as
  // 0x01020304, also pin the byte order, and the negative ones pin how the sign is stored.
  sim::Particle p;
  p.pos = {0x01020304, -5, 700};
  p.vel = {11, -12, 13};
  p.fall = -14;
  p.link = -1;
  p.life = 0x1516;
  p.width = -17;
  p.height = 18;
  p.flags = 0x0260;
  p.angle = 0x0ABC;
  p.spin = -19;
  p.base_width = 20;
  p.base_height = 21;
  p.look = 22;
  p.kind = 23;
  p.behaviour = 24;
  p.frames = 25;
  p.frame = 26;
  p.colour = {27, 28, 29};
  p.prim = 0x2E;
  p.base_colour = {30, 31, 32};
  p.life_total = 33;
  return p;
}

TEST(EffectPools, EachParticleFieldLiesAtItsOffset) {
  sim::EffectsBlock fx;
  for (std::uint32_t k = 0; k < 41; ++k) fx.kind_words.push_back(0x1000 + k);
  fx.particles[2] = marked_particle();
  fx.ring_index = 2;
  const sim::ParticlePool pool = particle_pool_of(fx);
  // A pool slot takes 68 bytes, so slot 2 starts at byte 136. The offsets in the table below count
  // from there.
  const Span slot = Span(pool.slots).subspan(2 * 68, 68);
  const struct {
    const char* field;
    std::size_t at;
    std::size_t width;
    // Negative fields are written here as unsigned values. A three-byte colour has its first
    // component lowest: {27, 28, 29} is 0x1B, 0x1C, 0x1D and reads as 0x1D1C1B.
    std::uint32_t want;
  } cases[] = {
      {"pos x", 0, 4, 0x01020304},
      {"pos y", 4, 4, 0xFFFFFFFB},
      {"pos z", 8, 4, 700},
      {"vel x", 12, 4, 11},
      {"vel y", 16, 4, 0xFFFFFFF4},
      {"vel z", 20, 4, 13},
      {"fall", 24, 4, 0xFFFFFFF2},
      {"link", 28, 4, 0xFFFFFFFF},
      {"spare word", 32, 4, 0},
      {"life", 36, 2, 0x1516},
      {"width (half width drawn)", 38, 2, 0xFFEF},
      {"height", 40, 2, 18},
      {"flags", 42, 2, 0x0260},
      {"angle", 44, 2, 0x0ABC},
      {"spin", 46, 2, 0xFFED},
      {"base width", 48, 2, 20},
      {"base height", 50, 2, 21},
      {"look (sprite kind)", 52, 1, 22},
      {"kind (tag)", 53, 1, 23},
      {"behaviour", 54, 1, 24},
      {"frames", 55, 1, 25},
      {"frame", 56, 1, 26},
      {"colour", 57, 3, 0x1D1C1B},
      {"prim", 60, 1, 0x2E},
      {"base colour", 61, 3, 0x201F1E},
      {"life total", 64, 1, 33},
      {"spare bytes", 65, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(le(slot, c.at, c.width), c.want);
  }
  EXPECT_EQ(pool.params, fx.kind_words);
  // The 64 slots end at byte 4352. Two words follow them, the ring index and a zero.
  EXPECT_EQ(le(pool.slots, 64 * 68, 4), 2u) << "the ring index after the slots";
  EXPECT_EQ(le(pool.slots, 64 * 68 + 4, 4), 0u);
  // The comparison stops at byte 28, so it covers position, velocity and fall. The link word
  // starts at 28 and is left out.
  for (const std::size_t other : {0u, 1u, 3u, 63u}) {
    const Span s = Span(pool.slots).subspan(other * 68, 68);
    EXPECT_TRUE(std::ranges::all_of(s.subspan(0, 28), [](std::uint8_t b) { return b == 0; }))
        << "slot " << other << " is free";
  }
}

// The game keeps a particle in a 60-byte record and an 8-byte side record; the capture reader
// turns them into the pool. The same particle must come out of both paths alike.
TEST(EffectPools, AParticleReadsAsTheGameKeepsIt) {
  sim::EffectsBlock fx;
  fx.kind_words.assign(41, 7);
  fx.particles[5] = marked_particle();
  fx.ring_index = 5;
  const sim::Particle& p = fx.particles[5];

  std::vector<std::uint8_t> ram(sim::MEM_RAM_SIZE);
  // The mask keeps the low 21 bits of the address, which turns it into an offset within a 2 MiB
  // image.
  const auto put = [&](std::uint32_t addr, std::uint32_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      ram[(addr & 0x1FFFFF) + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // The record orders its fields differently from the pool: look sits at 42 instead of 52, and
  // flags at 50 instead of 42. A straight copy of the record would therefore fail the comparison
  // at the end.
  const std::uint32_t rec = sim::MEM_PARTICLES_ADDR + 5 * sim::MEM_PARTICLE_RECORD_SIZE;
  const std::uint32_t side = sim::MEM_PARTICLE_SIDES_ADDR + 5 * sim::MEM_PARTICLE_SIDE_SIZE;
  const std::array<std::int32_t, 8> words{p.pos[0], p.pos[1], p.pos[2], p.vel[0],
                                          p.vel[1], p.vel[2], p.fall,   p.link};
  for (std::size_t i = 0; i < words.size(); ++i)
    put(rec + 4 * static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(words[i]), 4);
  // The cast keeps the low 16 bits, so -17 is stored as 0xFFEF and reads back as -17 in a signed
  // 16-bit field.
  const auto put16 = [&](std::uint32_t addr, std::int32_t v) {
    put(addr, static_cast<std::uint16_t>(v), 2);
  };
  put16(rec + 36, p.life);
  put16(rec + 38, p.width);
  put16(rec + 40, p.height);
  const std::array<std::uint8_t, 8> bytes{p.look,  p.kind,      p.behaviour, p.frames,
                                          p.frame, p.colour[0], p.colour[1], p.colour[2]};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    put(rec + 42 + static_cast<std::uint32_t>(i), bytes[i], 1);
  put16(rec + 50, p.flags);
  put16(rec + 52, p.angle);
  put16(rec + 54, p.spin);
  put(rec + 56, p.prim, 1);
  for (std::uint32_t i = 0; i < 3; ++i) put(rec + 57 + i, p.base_colour[i], 1);
  // The side record supplies what the 60 bytes lack: the total life in byte 0 and the base sizes
  // at 4 and 6. Bytes 1 to 3 stay zero.
  put(side, p.life_total, 1);
  put16(side + 4, p.base_width);
  put16(side + 6, p.base_height);
  // The tail word has to equal fx.ring_index, because the pools are compared whole, trailing words
  // included.
  put(sim::MEM_PARTICLE_TAIL_ADDR, 5, 4);

  const sim::PsMem image =
      sim::mem_new(std::move(ram), std::vector<std::uint8_t>(sim::MEM_SCRATCH_SIZE));
  const auto captured = sim::mem_particle_pool_from_ram(image, fx.kind_words);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(particle_pool_of(fx), *captured);
}

TEST(EffectPools, SparksAreTheLineBlockAndTyreMarksTheEffectBlock) {
  sim::EffectsBlock fx;
  // Each spark's pattern starts 7 above the one before, so spark 2 begins with 14. A spark copied
  // to a neighbouring slot, or shifted by a byte, no longer matches.
  for (std::size_t k = 0; k < sim::SPARK_SLOTS; ++k)
    for (std::size_t b = 0; b < sim::SPARK_SIZE; ++b)
      fx.sparks[k][b] = static_cast<std::uint8_t>(k * 7 + b);
  fx.spark_index = 9;
  const LineBlock lines = line_block_of(fx);
  EXPECT_EQ(le(lines, 0, 4), 9u) << "the leading word is the spark ring's index";
  for (std::size_t k = 0; k < sim::SPARK_SLOTS; ++k)
    EXPECT_TRUE(std::ranges::equal(Span(lines).subspan(4 + 32 * k, 32), fx.sparks[k])) << k;

  sim::TyreMark& m = fx.tyres.marks[3];
  m.corners = {{{-1, 2, -3}, {4, -5, 6}, {-7, 8, -9}, {10, -11, 12}}};
  m.kart_pos = {-100000, 2000, 300000};
  m.fixed = sim::TYRE_MARK_BYTES;
  m.zero = 2;
  m.grey = {51, 52, 53};
  fx.tyres.intensity[7][6] = 85;
  fx.tyres.index = 4;
  const EffectBlock block = effect_block_of(fx);
  // A mark fills 52 bytes: twelve 16-bit corner values, three 32-bit kart coordinates at 24,
  // twelve fixed bytes at 36, one byte at 48 and three grey bytes at 49. Mark 3 starts at byte
  // 156.
  const Span rec = Span(block).subspan(3 * 52, 52);
  // i / 3 picks the corner and i % 3 the axis. For i = 7 that is corner 2, axis 1, so bytes 14 and
  // 15 must hold 8.
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_EQ(static_cast<std::int16_t>(le(rec, 2 * i, 2)), m.corners[i / 3][i % 3]) << i;
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(static_cast<std::int32_t>(le(rec, 24 + 4 * i, 4)), m.kart_pos[i]) << i;
  EXPECT_TRUE(std::ranges::equal(rec.subspan(36, 12), sim::TYRE_MARK_BYTES));
  EXPECT_EQ(le(rec, 42, 2), 1u) << "the fixed bytes give a live record";
  EXPECT_EQ(rec[44], 20) << "drawn with texture slot 20";
  EXPECT_EQ(rec[48], 2);
  EXPECT_EQ(le(rec, 49, 3), 0x353433u);
  // The 32 records end at byte 1664, and the intensities form rows of eight bytes. Entry [7][6] is
  // byte 62 of that table, its index and the ring index being 64 bytes from the same start.
  EXPECT_EQ(block[32 * 52 + 7 * 8 + 6], 85) << "the intensities follow the records";
  EXPECT_EQ(block[32 * 52 + 64], 4) << "then the ring index";
  EXPECT_EQ(le(block, 32 * 52 + 65, 3), 0u);
}

}  // namespace
}  // namespace movers_pools_test
}  // namespace gw::game
