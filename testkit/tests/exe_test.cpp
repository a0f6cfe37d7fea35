/*
 * Checks the executable builder's header and text layout, its record of written addresses, and its
 * refusal to change a byte already written.
 */
#include "testkit/exe.hpp"

#include <gtest/gtest.h>

namespace gw::testkit {
namespace exe_test {
namespace {

TEST(ExeBuilder, LaysOutHeaderAndText) {
  ExeBuilder b;
  b.put_u32(0x80010004, 0xDEADBEEF);
  b.put_u32(0x80010004, 0xDEADBEEF);  // the same bytes again are fine
  const std::uint32_t s = b.alloc_cstring("hi");
  const Bytes f = b.build();
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "PS-X EXE");
  EXPECT_EQ(f[24] | (f[25] << 8) | (f[26] << 16) | (std::uint32_t(f[27]) << 24), 0x80010000u);
  const std::uint32_t size = f[28] | (f[29] << 8) | (f[30] << 16) | (std::uint32_t(f[31]) << 24);
  EXPECT_EQ(size, f.size() - 2048);
  // Text starts after the 2048-byte header, and the low byte of 0xDEADBEEF comes first.
  EXPECT_EQ(f[2048 + 4], 0xEF);
  EXPECT_EQ(f[2048 + (s - 0x80010000)], 'h');
  EXPECT_TRUE(b.written(0x80010007));
  EXPECT_FALSE(b.written(0x80010008));
}

TEST(ExeBuilderDeathTest, RefusesConflictingWrites) {
  ExeBuilder b;
  b.put_u8(0x80020000, 1);
  // The two-byte write starts on a free address, but its second byte meets the 1 at 0x80020000.
  EXPECT_DEATH(b.put_u16(0x8001FFFF, 0x0202), "conflicting write at 0x80020000");
}

}  // namespace
}  // namespace exe_test
}  // namespace gw::testkit
