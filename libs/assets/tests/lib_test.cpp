/*
 * Checks bounds-checked reads, lookups in a PS-X executable and the integer arctangent. The lookup
 * tests have ExeBuilder place values at load addresses and then query the built bytes, so they
 * exercise the step from address to file offset as well. Bad input must come back as an error with
 * an offset, or as an empty optional, depending on the function.
 */
#include "assets/lib.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/exe.hpp"

namespace gw::assets {
namespace lib_test {
namespace {

using testkit::Bytes;

TEST(Readers, PastEndErrors) {
  const Bytes three = {1, 2, 3};
  const auto r = read_u16(three, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (AssetError{2, "read of 2 bytes past end (len 0x3)"}));
  EXPECT_EQ(debug(r.error()), "Error { offset: 2, msg: \"read of 2 bytes past end (len 0x3)\" }");
  // Offset plus 4 wraps to 2 in 64 bits, which a plain comparison with the length 3 would accept.
  const auto huge = read_u32(three, UINT64_MAX - 1);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().offset, UINT64_MAX - 1);
  EXPECT_EQ(huge.error().msg, "read of 4 bytes past end (len 0x3)");
  EXPECT_EQ(*read_u32(Bytes{1, 2, 3, 4}, 0), 0x04030201u);
  EXPECT_EQ(*read_u8(three, 2), 3);
  // An empty range may start exactly at the end, but not one past it.
  EXPECT_TRUE(check_range(3, 3, 0));
  EXPECT_FALSE(check_range(3, 4, 0));
}

TEST(ExeLookups, RejectNonExecutables) {
  // Has the right magic but is one byte short of the 2048 byte header; the other file has the
  // length but not the magic.
  Bytes short_file(2047, 0);
  const char* magic = "PS-X EXE";
  for (int i = 0; i < 8; ++i) short_file[i] = static_cast<std::uint8_t>(magic[i]);
  Bytes wrong_magic(2048, 0);
  for (const Bytes* f : {&short_file, &wrong_magic}) {
    EXPECT_EQ(exe_sin_table(*f).error(), (AssetError{0, "not a PS-X EXE"}));
    EXPECT_EQ(exe_course_byte(*f, 0).error(), (AssetError{0, "not a PS-X EXE"}));
    EXPECT_EQ(exe_course_flags(*f, 0), std::nullopt);
  }
}

TEST(ExeLookups, SineTableAndCourseFields) {
  testkit::ExeBuilder b;
  b.put_i16(EXE_SINE_TABLE, 0);
  // Entries are 2 bytes and 1024 is a quarter turn, where the sine peaks.
  b.put_i16(EXE_SINE_TABLE + 2 * 1024, 16384);
  b.put_u16(EXE_COURSE_RECORDS + 12 * 3 + 6, 0xBEEF);
  b.put_u8(EXE_COURSE_RECORDS + 12 * 3 + 11, 0x42);
  const Bytes exe = b.build();
  const auto sine = exe_sin_table(exe);
  ASSERT_TRUE(sine);
  ASSERT_EQ(sine->size(), 5120u);
  EXPECT_EQ((*sine)[1024], 16384);
  EXPECT_EQ(exe_course_flags(exe, 3), 0xBEEF);
  EXPECT_EQ(*exe_course_byte(exe, 3), 0x42);
  // With 12 byte records, 12 × 2^30 is 0 in 32 bits, so a wrapped product would quietly read
  // record 0.
  EXPECT_EQ(exe_course_flags(exe, 1u << 30), std::nullopt);
  EXPECT_FALSE(exe_course_byte(exe, 1u << 30));
}

TEST(ExeLookups, SineTableOneBytePastTheEnd) {
  testkit::ExeBuilder b;
  Bytes exe = b.build();
  // File offset is the address less the load address 0x80010000, plus the 2048 byte header.
  const std::uint64_t f = EXE_SINE_TABLE - 0x80010000u + 2048;
  exe.resize(f + 10240 - 1);
  const auto r = exe_sin_table(exe);
  ASSERT_FALSE(r);
  // The error names the start of the failed read, not the first missing byte.
  EXPECT_EQ(r.error().offset, f);
  EXPECT_EQ(r.error().msg, fmt::format("read of 10240 bytes past end (len 0x{:x})", exe.size()));
}

TEST(ExeLookups, CourseRawPath) {
  testkit::ExeBuilder b;
  b.put_pointer_to_text(EXE_COURSE_POINTERS + 4 * 5, "courses\\dock");
  // One byte below the load address, so the pointer leads to nothing in the file.
  b.put_u32(EXE_COURSE_POINTERS + 4 * 6, 0x8000FFFF);
  b.put_pointer_to_text(EXE_COURSE_POINTERS + 4 * 7, "bad\xff");
  // A good pointer at entry 10 still has to give nothing, so the index itself is refused.
  b.put_pointer_to_text(EXE_COURSE_POINTERS + 4 * 10, "never");
  const Bytes exe = b.build();
  EXPECT_EQ(exe_course_raw_path(exe, 5), "COURSES/DOCK.RAW");
  EXPECT_EQ(exe_course_raw_path(exe, 6), std::nullopt);
  EXPECT_EQ(exe_course_raw_path(exe, 7), std::nullopt);
  EXPECT_EQ(exe_course_raw_path(exe, 10), std::nullopt);
  EXPECT_EQ(exe_course_raw_path(exe, 37), std::nullopt);
  EXPECT_EQ(exe_course_raw_path(Bytes(100, 0), 5), std::nullopt);
}

TEST(PsxAtan2, Directions) {
  struct Case { std::int32_t y, x, want; };
  // A full turn is 4096 units and y comes first. (0, -1) must give +2048 rather than -2048, and
  // (0, 0) gives 0.
  const Case cases[] = {{0, 1, 0}, {1, 0, 1024}, {0, -1, 2048}, {-1, 0, -1024}, {0, 0, 0},
                        {1, 1, 512}, {-1, -1, -1536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "," << c.x);
    EXPECT_EQ(psx_atan2(c.y, c.x), c.want);
  }
}

}  // namespace
}  // namespace lib_test
}  // namespace gw::assets
