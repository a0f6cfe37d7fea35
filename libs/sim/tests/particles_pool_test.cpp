// libs/sim/tests/particles_pool_test.cpp: the particle pool: its parameter words from the
// executable file, and its slots read out of a captured memory image in the pool's field order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/mem.hpp"
#include "sim/particles.hpp"
#include "testkit/exe.hpp"
#include "sim/tests/fault_text.hpp"

namespace gw::sim {
namespace {

TEST(ParticlesNew, ReadsTheParameterWordsAndZeroesTheSlots) {
  testkit::ExeBuilder exe;
  for (std::uint32_t k = 0; k < PARTICLE_PARAMS; ++k)
    exe.put_u32(0x800ACFFC + 4 * k, 0x11223344u + k * 0x01010101u);
  const ParticlePool pool = particles_new(exe.build());
  ASSERT_EQ(pool.params.size(), 41u);
  EXPECT_EQ(pool.params[0], 0x11223344u);
  EXPECT_EQ(pool.params[40], 0x11223344u + 40 * 0x01010101u);
  EXPECT_EQ(pool.slots.size(), 4360u);
  EXPECT_TRUE(std::all_of(pool.slots.begin(), pool.slots.end(), [](auto b) { return b == 0; }));
}

TEST(ParticlesNew, WordsAreLittleEndianAtTheFileOffset) {
  // A file that ends exactly after the last word; the words are taken by file offset, whatever
  // the header says.
  std::vector<std::uint8_t> file(0x9D7FC + 4 * 41, 0);
  file[0x9D7FC] = 0x01;
  file[0x9D7FC + 3] = 0x80;
  file[file.size() - 4] = 0xAA;
  file[file.size() - 1] = 0x55;
  const ParticlePool pool = particles_new(file);
  EXPECT_EQ(pool.params.front(), 0x80000001u);
  EXPECT_EQ(pool.params.back(), 0x550000AAu);
}

TEST(ParticlesNew, AFileTooShortStopsAtItsFirstMissingByte) {
  struct Case {
    std::size_t size;
    const char* text;
  };
  const Case cases[] = {
      {0, "index out of bounds: the len is 0 but the index is 645116"},
      {0x9D7FC, "index out of bounds: the len is 645116 but the index is 645116"},
      {0x9D7FC + 4 * 41 - 1, "index out of bounds: the len is 645279 but the index is 645279"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<std::uint8_t> file(c.size, 7);
    EXPECT_EQ(fault_text([&] { particles_new(file); }), c.text);
  }
}

std::vector<std::uint8_t> run(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(last - first + 1));
  std::iota(out.begin(), out.end(), first);
  return out;
}

// Particle record k holds 1 + k .. 60 + k (byte i = 1 + i + k), its side record 0x80 + k ..
// 0x87 + k, so every byte of a slot names where it came from.
std::vector<std::uint8_t> expected_slot(std::uint8_t k) {
  const auto rec = [k](std::uint8_t from, std::uint8_t to) {
    return run(static_cast<std::uint8_t>(1 + from + k), static_cast<std::uint8_t>(1 + to + k));
  };
  const auto side = [k](std::uint8_t from, std::uint8_t to) {
    return run(static_cast<std::uint8_t>(0x80 + from + k),
               static_cast<std::uint8_t>(0x80 + to + k));
  };
  std::vector<std::uint8_t> out;
  for (const auto& part : {rec(0, 35),     // nine u32
                           rec(36, 41),    // i16 at 36, 38, 40
                           rec(50, 55),    // i16 at 50, 52, 54
                           side(4, 7),     // side i16 at 4, 6
                           rec(42, 49),    // u8 at 42..49
                           rec(56, 59),    // u8 at 56..59
                           side(0, 3)}) {  // side u8 at 0..3
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

PsMem captured_particles() {
  PsMem m = mem_new(std::vector<std::uint8_t>(MEM_RAM_SIZE, 0xEE),
                    std::vector<std::uint8_t>(MEM_SCRATCH_SIZE, 0));
  for (std::uint32_t k = 0; k < 64; ++k) {
    std::vector<std::uint8_t> rec(60), side(8);
    for (std::uint32_t i = 0; i < 60; ++i) rec[i] = static_cast<std::uint8_t>(1 + i + k);
    for (std::uint32_t j = 0; j < 8; ++j) side[j] = static_cast<std::uint8_t>(0x80 + j + k);
    EXPECT_TRUE(mem_copy_in(m, 0x800E0C20 + 60 * k, rec));
    EXPECT_TRUE(mem_copy_in(m, 0x800D73D0 + 8 * k, side));
  }
  const std::vector<std::uint8_t> tail = {0x78, 0x56, 0x34, 0x12};
  EXPECT_TRUE(mem_copy_in(m, 0x800B0C60, tail));
  return m;
}

TEST(MemParticlePool, SlotsTakeTheRecordFieldsInThePoolsOrder) {
  const PsMem m = captured_particles();
  const std::vector<std::uint32_t> params = {5, 6, 7};
  const auto pool = mem_particle_pool_from_ram(m, params);
  ASSERT_TRUE(pool.has_value()) << pool.error().text;
  EXPECT_EQ(pool->params, params);
  for (const std::uint8_t k : {0, 1, 62, 63}) {
    SCOPED_TRACE(static_cast<int>(k));
    const auto at = pool->slots.begin() + 68 * k;
    EXPECT_EQ(std::vector<std::uint8_t>(at, at + 68), expected_slot(k));
  }
  // Slot 0 spelled out: the i16 of record byte 50 sits at slot byte 42, the side record's first
  // byte at slot byte 64.
  EXPECT_EQ(pool->slots[42], 51);
  EXPECT_EQ(pool->slots[48], 0x84);
  EXPECT_EQ(pool->slots[52], 43);
  EXPECT_EQ(pool->slots[64], 0x80);
  // After the 64 slots: the trailing word, then a zero word.
  const std::vector<std::uint8_t> end(pool->slots.begin() + 64 * 68, pool->slots.end());
  EXPECT_EQ(end, (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}));
}

TEST(MemParticlePool, PoolOfAFreshImageHasTheShapeOfANewPool) {
  const PsMem m = mem_new(std::vector<std::uint8_t>(MEM_RAM_SIZE, 0),
                          std::vector<std::uint8_t>(MEM_SCRATCH_SIZE, 0));
  std::vector<std::uint8_t> file(0x9D7FC + 4 * 41, 0);
  file[0x9D7FC] = 9;
  const ParticlePool fresh = particles_new(file);
  const auto pool = mem_particle_pool_from_ram(m, fresh.params);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(*pool, fresh);
}

}  // namespace
}  // namespace gw::sim
