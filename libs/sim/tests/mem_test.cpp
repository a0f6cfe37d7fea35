// libs/sim/tests/mem_test.cpp: the PlayStation memory image: address mirrors, the scratchpad,
// range checks, item state written in the game's layout and the effect record readers.
#include "sim/mem.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"

namespace gw::sim {
namespace {

// Both buffers are zero-filled at exactly the minimum sizes, so a test sees only the bytes it
// sets.
PsMem blank() {
  return mem_new(std::vector<std::uint8_t>(MEM_RAM_SIZE),
                 std::vector<std::uint8_t>(MEM_SCRATCH_SIZE));
}

TEST(PsMemAddressing, MirrorsFoldOntoTheSameRam) {
  PsMem m = blank();
  m.ram[0x1000] = 0x5A;
  m.ram[0x1FFFFF] = 0x77;
  // RAM is 0x200000 bytes, and addresses wrap at that size once the segment bits are dropped:
  // 0x80601000 becomes 0x601000 and then 0x1000.
  for (const std::uint32_t a : {0x80001000u, 0x00001000u, 0xA0001000u, 0x80201000u, 0x80601000u}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(mem_u8(m, a), 0x5A);
  }
  // This is the last mirrored byte, which folds to 0x1FFFFF. The next address, 0x80800000, is
  // refused instead of wrapping again.
  EXPECT_EQ(mem_u8(m, 0x807FFFFF), 0x77);
  EXPECT_EQ(mem_u8(m, 0x80800000).error().text, "address 0x80800000 is not RAM");
}

TEST(PsMemAddressing, ScratchpadAndItsEdges) {
  PsMem m = blank();
  m.scratch[0] = 0x11;
  m.scratch[0x3FF] = 0x22;
  EXPECT_EQ(mem_u8(m, 0x1F800000), 0x11);
  EXPECT_EQ(mem_u8(m, 0x9F800000), 0x11);  // segment bits ignored
  // The scratchpad is 0x400 bytes, so offset 0x3FF is readable as a single byte but cannot start a
  // 16-bit read.
  EXPECT_EQ(mem_u8(m, 0x1F8003FF), 0x22);
  EXPECT_EQ(mem_u16(m, 0x1F8003FF).error().text,
            "2 bytes at 0x1f8003ff run past the end of the scratchpad");
  EXPECT_EQ(mem_u8(m, 0x1F800400).error().text, "address 0x1f800400 is not RAM");
  // Only two bytes remain before the end of RAM. The read fails rather than continuing into the
  // mirror that follows.
  EXPECT_EQ(mem_u32(m, 0x801FFFFE).error().text, "4 bytes at 0x801ffffe run past the end of RAM");
  ASSERT_TRUE(mem_copy_in(m, 0x1F800010, std::vector<std::uint8_t>{1, 2, 3, 4}));
  // The bytes 1, 2, 3, 4 read back with the first one lowest, which is little-endian order.
  EXPECT_EQ(mem_u32(m, 0x1F800010), 0x04030201u);
  EXPECT_EQ(mem_slice(m, 0x1F800011, 2)->size(), 2u);
  // Two of the three bytes would fit, so the range has to be checked before the first byte is
  // stored.
  EXPECT_FALSE(mem_copy_in(m, 0x1F8003FE, std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(m.scratch[0x3FE], 0);  // a failed copy writes nothing
}

TEST(PsMemCreate, SizesAreChecked) {
  const PsMem longer = mem_new(std::vector<std::uint8_t>(MEM_RAM_SIZE + 16),
                               std::vector<std::uint8_t>(MEM_SCRATCH_SIZE + 1));
  // Larger buffers are accepted and kept at their full length, not trimmed.
  EXPECT_EQ(longer.ram.size(), MEM_RAM_SIZE + 16);
  // A short buffer ends the process, so the call runs as a death test. The expected message is a
  // regular expression, hence the escaped parentheses.
  EXPECT_EXIT(mem_new(std::vector<std::uint8_t>(MEM_RAM_SIZE - 1),
                      std::vector<std::uint8_t>(MEM_SCRATCH_SIZE)),
              testing::ExitedWithCode(base::FATAL_EXIT_CODE),
              "assertion failed: ram.len\\(\\) >= 0x200000");
  EXPECT_EXIT(mem_new(std::vector<std::uint8_t>(MEM_RAM_SIZE),
                      std::vector<std::uint8_t>(MEM_SCRATCH_SIZE - 1)),
              testing::ExitedWithCode(base::FATAL_EXIT_CODE),
              "assertion failed: scratch.len\\(\\) >= 0x400");
}

TEST(PsMemItemState, WritesTheGameLayout) {
  items::ItemState items;
  items::items_new(items);
  items.pickups[3].x = 0x1234;
  items.pickups[3].y = -7;
  items.pickups[3].state = items::PICKUP_SHOWN;
  items.pickups[191].kind = 2;
  items.box_count = 5;
  items.charge_count = 6;
  items.token_count = 10;
  items.special_count = 1;
  items.extra_count = 2;
  items.special_kind = 4;
  items.special_timer = -2;
  items.special_user = 3;
  items.angles = {0x0102, 0x0304, 0x0506, 0x0708};
  items.words[49] = 0xCAFEF00D;
  PsMem m = blank();
  ASSERT_TRUE(mem_write_item_state(items, m));

  // The expected bytes come from items_record_decode, which fills rec from the pickup. Record 3
  // lies 3 x 32 = 96 bytes past the start of the array.
  std::vector<std::uint8_t> rec(32);
  items::items_record_decode(items.pickups[3], rec);
  EXPECT_EQ(std::vector<std::uint8_t>(mem_slice(m, 0x800E1B70 + 32 * 3, 32)->begin(),
                                      mem_slice(m, 0x800E1B70 + 32 * 3, 32)->end()),
            rec);
  // Index 191 with byte 31 checks the far end of the pickup array, where a wrong record size would
  // show most.
  EXPECT_EQ(mem_u8(m, 0x800E1B70 + 32 * 191 + 31), 2);
  // The four slots lie 72 bytes apart, the same length that is parsed below.
  const std::uint32_t slot_addrs[4] = {0x800DDC50, 0x800DDC98, 0x800DDCE0, 0x800DDD28};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items::items_slot_parse(*mem_slice(m, slot_addrs[i], 72)), items.slots[i]);
  }
  EXPECT_EQ(mem_u8(m, 0x800B0B60), 5);
  EXPECT_EQ(mem_u8(m, 0x800B0A52), 6);
  EXPECT_EQ(mem_u8(m, 0x800B0EBC), 10);
  EXPECT_EQ(mem_u8(m, 0x800B0B98), 1);
  EXPECT_EQ(mem_u8(m, 0x800B0A58), 2);
  EXPECT_EQ(mem_u8(m, 0x800B07E0), 1);
  EXPECT_EQ(mem_u8(m, 0x800B07F4), 4);
  // The timer of -2 is stored as a 16-bit two's complement value.
  EXPECT_EQ(mem_u16(m, 0x800B07F6), 0xFFFE);
  EXPECT_EQ(mem_u8(m, 0x800B0E95), 3);
  EXPECT_EQ(mem_u32(m, 0x800B07B0), 0x0F000100u);
  // Angles are 16 bits each, so one 32-bit read covers two, with the earlier angle in the low
  // half: 0x0102 and 0x0304 read as 0x03040102.
  EXPECT_EQ(mem_u32(m, 0x800B0B90), 0x03040102u);
  EXPECT_EQ(mem_u32(m, 0x800B0B94), 0x07080506u);
  EXPECT_EQ(mem_u32(m, 0x800E02C0 + 4 * 49), 0xCAFEF00Du);
}

TEST(PsMemEffects, RecordReadersCopyTheBytes) {
  PsMem m = blank();
  // These are plain RAM offsets without segment bits. The index picks byte 24 of the 32-byte
  // record 31.
  m.ram[0x0B4540 + 32 * 31 + 24] = 255;
  m.ram[0x0B07EB] = 9;
  m.ram[0x0C84B8 + 52 * 2 + 51] = 0x42;
  // This byte directly follows the one set to 9 above. Different values reveal a reader that is
  // off by one.
  m.ram[0x0B07EC] = 7;
  const auto words = mem_effect_words_from_ram(m);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->records[31][24], 255);
  EXPECT_EQ(words->extra, 9);
  const auto slots = mem_effect_slots_from_ram(m);
  ASSERT_TRUE(slots);
  EXPECT_EQ(slots->records[2][51], 0x42);
  EXPECT_EQ(slots->zeros, (std::array<std::uint8_t, 64>{}));
  EXPECT_EQ(slots->extra, 7);
}

}  // namespace
}  // namespace gw::sim
