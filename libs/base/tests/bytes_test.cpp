/*
 * Reads overlapping little-endian fields from one six-byte array, so each check depends on the
 * byte offset and on which bit carries the sign.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <array>

namespace gw::base {
namespace {

TEST(LittleEndian, ReadsAtTheOffsetWithTheSignOfTheWidth) {
  constexpr std::array<std::uint8_t, 6> b = {0x11, 0xFE, 0xFF, 0xFF, 0x80, 0x7F};
  EXPECT_EQ(le_u16(b, 0), 0xFE11);
  EXPECT_EQ(le_i16(b, 0), -495);
  EXPECT_EQ(le_i16(b, 4), 0x7F80);
  EXPECT_EQ(le_u32(b, 1), 0x80FFFFFEu);
  EXPECT_EQ(le_i32(b, 1), static_cast<std::int32_t>(0x80FFFFFEu));
  EXPECT_EQ(le_i32(b, 0), -0x1EF);
}

}  // namespace
}  // namespace gw::base
