// libs/sim/tests/items_slots_test.cpp: item slot and pickup images in the game's layout, the
// weapon kinds, the title comparison's starting item state and the blink toggles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/items/items.hpp"

namespace gw::sim::items {
namespace items_slots_test {
namespace {

// Turns two digits into one byte. A single digit left over at the end is dropped, and std::stoul
// throws if a pair does not start with a number.
std::vector<std::uint8_t> hex(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// One image per slot, in slot order, SLOT_IMAGE_SIZE bytes each. The test below compares them byte
// for byte, so a change to the slot layout shows up here.
const std::string TITLE_IMAGES[4] = {
    "eb790200c40a01009ccf080054fcffff080000006ff0ffff9e2b010020000300a0f50a003340030032180c0005"
    "00000000000100800236007800d00d40002e000100000028a41880",
    "a1b6000095b9000030ff090012f0ffffcdfaffff7e01000076da00002020010060270a0039f5010058e1090004"
    "000000000001008002140078004007c0ff2e000700000028c11880",
    "a0aafdff346200003dbe0900c2ffffff000000005400000034620000200ffeff80df0900e094ffffabbd090001"
    "00000000000101780092002c01d00140001e000600000038ee1880",
    "12b20200a02a01001ab40900050200000000000000000000a02a0100a0cffeffa0ec09002085000072b3090000"
    "0000000000010178002e012c01c005c0ff1e000500000048c51880",
};

// Returns the text of the TickFault that f raises. Any other exception passes through and fails
// the test, and the answer for no fault matches none of the expected texts.
std::string text_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "(no fault)";
}

TEST(ItemsNew, LoadsTheFourTitleSlotsByteForByte) {
  ItemState items;
  // A stale value, so that the check below proves that items_new sets next_slot itself.
  items.next_slot = 3;
  items_new(items);
  EXPECT_EQ(items.next_slot, 1);  // the next launch goes to slot 1
  // Packs the four bytes lowest first, so 0x0F000100 stands for {0, 1, 0, 15}. The last byte is
  // widened to unsigned before the shift because a value above 127 would not fit a signed int.
  const std::uint32_t blink = items.blink[0] | items.blink[1] << 8 | items.blink[2] << 16 |
                              static_cast<std::uint32_t>(items.blink[3]) << 24;
  EXPECT_EQ(blink, 0x0F000100u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto image = hex(TITLE_IMAGES[i]);
    ASSERT_EQ(image.size(), SLOT_IMAGE_SIZE);
    // Filled with 0xAA so that a byte the writer skips does not pass for a zero.
    std::vector<std::uint8_t> out(SLOT_IMAGE_SIZE, 0xAA);
    // items_slot_decode goes from a slot to bytes, and items_slot_parse goes the other way.
    items_slot_decode(items.slots[i], out);
    EXPECT_EQ(out, image);
    EXPECT_FALSE(items.slots[i].active);
  }
  struct Expect {
    std::uint16_t flags;
    std::int16_t lifetime, age;
    std::uint8_t on_ground;
  };
  // The last slot's age of 302 is already past its lifetime of 300, so loading must keep the
  // values as they are and not tidy them.
  const Expect expect[4] = {
      {0x0280, 120, 54, 0}, {0x0280, 120, 20, 0}, {0x0078, 300, 146, 1}, {0x0078, 300, 302, 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items.slots[i].flags, expect[i].flags);
    EXPECT_EQ(items.slots[i].lifetime, expect[i].lifetime);
    EXPECT_EQ(items.slots[i].age, expect[i].age);
    EXPECT_EQ(items.slots[i].on_ground, expect[i].on_ground);
    // The stored lifetime has to agree with the one worked out from the slot's flags.
    EXPECT_EQ(items.slots[i].lifetime, item_lifetime(items.slots[i].flags));
  }
  EXPECT_EQ(items.slots[0].floor_face, 0x8018A428u);
  EXPECT_EQ(items.slots[1].spin_rate, -64);
}

TEST(ItemSlotImage, ParsesFieldsAndRoundTrips) {
  std::vector<std::uint8_t> image(SLOT_IMAGE_SIZE);
  // The step of 7 gives 72 different bytes, so swapped or shifted fields cannot go unnoticed. The
  // first four are 3, 10, 17 and 24, which read as 0x18110A03.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // Byte 46 is the active flag. Any value but 0 should read as true, and it is written back as 1,
  // so the test puts the 2 back before comparing the images.
  image[46] = 2;
  const ItemSlot s = items_slot_parse(image);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.position[0], 0x18110A03);
  EXPECT_EQ(s.path_direction, static_cast<std::int8_t>(image[50]));
  EXPECT_EQ(s.flags, image[52] | image[53] << 8);
  std::vector<std::uint8_t> back(SLOT_IMAGE_SIZE);
  items_slot_decode(s, back);
  EXPECT_EQ(back[46], 1);
  back[46] = 2;
  EXPECT_EQ(back, image);
  EXPECT_EQ(items_slot_parse(back), s);
}

// Each buffer is one byte short. The fault gives the length needed, 72 or 32, against the length
// there is.
TEST(ItemImages, ShortBuffersAreFatal) {
  std::vector<std::uint8_t> b71(71);
  std::vector<std::uint8_t> b31(31);
  EXPECT_EQ(text_of([&] { items_slot_parse(b71); }),
            "range end index 72 out of range for slice of length 71");
  EXPECT_EQ(text_of([&] { items_slot_decode(ItemSlot{}, b71); }),
            "range end index 72 out of range for slice of length 71");
  EXPECT_EQ(text_of([&] { items_record_decode(Pickup{}, b31); }),
            "range end index 32 out of range for slice of length 31");
}

TEST(PickupImage, WritesXYZOrderAndRecordFields) {
  Pickup p;
  p.x = 0x01020304;
  p.z = 0x11121314;
  p.y = -2;
  p.rest_y = 0x21222324;
  p.vy = -96;
  p.state = PICKUP_SHRINKING;
  p.size = -5;
  p.speed = 7;
  p.timer = 30;
  p.spare = {0xAB, 0xCD};
  p.burst = 5;
  p.kind = 3;
  // Eight bytes longer than a record: the 0xEE bytes at the end must survive, which shows that
  // exactly 32 bytes are written.
  std::vector<std::uint8_t> out(40, 0xEE);
  items_record_decode(p, out);
  const std::vector<std::uint8_t> expect{
      0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x14, 0x13, 0x12, 0x11, 0x24, 0x23,
      0x22, 0x21, 0xA0, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xFB, 0xFF, 0x07, 0x00, 0x1E, 0x00,
      0xAB, 0xCD, 0x05, 0x03, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(out, expect);
}

TEST(WeaponKinds, FlagWordsAndLifetimes) {
  const std::uint16_t words[4] = {0x001D, 0x0280, 0x0588, 0x0078};
  const std::int16_t lives[4] = {180, 120, 240, 300};
  // item_lifetime takes the flag word, not the kind number, so the two calls are chained.
  for (std::uint8_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(weapon_flag_word(k), words[k]);
    EXPECT_EQ(item_lifetime(weapon_flag_word(k)), lives[k]);
  }
  EXPECT_EQ(text_of([] { weapon_flag_word(4); }),
            "index out of bounds: the len is 4 but the index is 4");
}

// The bytes form two pairs of toggle and countdown. A step of 2 ends a countdown that falls to 0
// or below: 2 ends, 3 leaves 1, and 200 counts as -56 and ends at once. A toggle of 2 flips to 3,
// of which the low bit is kept.
TEST(BlinkStep, CountsDownAsSignedBytesAndFlipsWithANewCountdown) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> before;
    int reads;
    std::array<std::uint8_t, 4> after;
  };
  // Draws answer 0x35 then 0x9A: countdowns 0x35 / 16 + 7 = 10 and 0x9A / 16 + 7 = 16.
  const Case cases[] = {
      {"countdown 2 runs out", {0, 2, 1, 15}, 1, {1, 10, 1, 13}},
      {"countdown 3 does not", {1, 3, 0, 15}, 0, {1, 1, 0, 13}},
      {"both run out in order", {0, 1, 1, 2}, 2, {1, 10, 0, 16}},
      {"a countdown above 127 is negative", {0, 200, 0, 15}, 1, {1, 10, 0, 13}},
      {"the toggle keeps one bit", {2, 1, 0, 15}, 1, {1, 10, 0, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 4> blink = c.before;
    const std::uint8_t draws[2] = {0x35, 0x9A};
    int reads = 0;
    // A draw is made only when a countdown ends, first pair first. When both end, the first gets
    // 10 and the second 16.
    items_blink_step(blink, 2, [&] { return draws[reads++]; });
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(blink, c.after);
  }
}

}  // namespace
}  // namespace items_slots_test
}  // namespace gw::sim::items
