/*
 * Builds small executable images in memory and checks how they are parsed and then read by
 * address. Each test makes a 2048-byte header plus text with psx_file, patches text bytes from
 * offset 2048 on, and reads them back at 0x80010000 plus the offset into the text. Reads that
 * leave the text raise a tick fault, which fault_text turns into a string to compare.
 */
#include "sim/exe.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "testkit/bytes.hpp"

namespace gw::sim {
namespace exe_test {
namespace {

using testkit::Bytes;

// The header claims text_size while the file holds actual_text bytes, so a test can make the two
// disagree in either direction.
Bytes psx_file(std::uint32_t text_size, std::size_t actual_text, std::uint32_t load = 0x80010000) {
  Bytes f(2048 + actual_text, 0);
  const char* magic = "PS-X EXE";
  for (int i = 0; i < 8; ++i) f[i] = static_cast<std::uint8_t>(magic[i]);
  testkit::put_le32(f, 24, load);
  testkit::put_le32(f, 28, text_size);
  return f;
}

std::string fault_text(auto&& fn) {
  try {
    fn();
  } catch (const base::TickFault& f) {
    return f.text;
  }
  return "no fault";
}

TEST(ExeText, ConstructionErrors) {
  Bytes short_file = psx_file(0, 0);
  short_file.pop_back();
  EXPECT_EQ(exe_text_from_psx(short_file).error().text, "not a PS-X EXE");
  Bytes wrong = psx_file(0, 0);
  wrong[0] = 'X';
  EXPECT_EQ(exe_text_from_psx(wrong).error().text, "not a PS-X EXE");
  EXPECT_EQ(exe_text_from_psx(psx_file(200, 100)).error().text, "short text: 2148 < 2248");
  const auto empty = exe_text_from_psx(psx_file(0, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(fault_text([&] { exe_u8(*empty, 0x80010000); }),
            "address 80010000 outside ZQVX_518.26 text");
}

TEST(ExeText, ReadsInsideAndOutside) {
  Bytes f = psx_file(16, 20);
  for (int i = 0; i < 16; ++i) f[2048 + i] = static_cast<std::uint8_t>(i + 1);
  const auto exe = exe_text_from_psx(f);
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->bytes.size(), 16u);  // excess after the text is ignored
  EXPECT_EQ(exe_u8(*exe, 0x8001000F), 16);
  EXPECT_EQ(exe_u16(*exe, 0x80010000), 0x0201);
  EXPECT_EQ(exe_u32(*exe, 0x80010000), 0x04030201u);
  EXPECT_EQ(exe_i16(*exe, 0x8001000E), 0x100F);
  EXPECT_EQ(fault_text([&] { exe_u8(*exe, 0x80010010); }),
            "address 80010010 outside ZQVX_518.26 text");
  EXPECT_EQ(fault_text([&] { exe_u8(*exe, 0x8000FFFF); }),
            "address 8000FFFF outside ZQVX_518.26 text");
  // The read starts inside, at offset 13, but needs offsets 13 to 16. The fault names the first
  // byte that is missing, not the start of the read.
  EXPECT_EQ(fault_text([&] { exe_u32(*exe, 0x8001000D); }),
            "address 80010010 outside ZQVX_518.26 text");
  EXPECT_EQ(exe_i16_run(*exe, 0x80010000, 2), (std::vector<std::int16_t>{0x0201, 0x0403}));
  // Indexes 1 and 2 at a step of three bytes: offsets 3 and 6 hold 4 and 7. The end index is left
  // out.
  EXPECT_EQ(exe_byte_run(*exe, 0x80010000, 3, 1, 3), (std::vector<std::uint8_t>{4, 7}));
  EXPECT_TRUE(exe_byte_run(*exe, 0x80010000, 3, 3, 3).empty());
  const auto recs = exe_record8_run(*exe, 0x80010000, 2);
  EXPECT_EQ(recs[1][0], 9);
}

TEST(ExeText, CStrings) {
  Bytes f = psx_file(200, 200);
  for (int i = 0; i < 100; ++i) f[2048 + i] = 'a';
  f[2048 + 120] = 'H';
  f[2048 + 121] = 0xE9;
  f[2048 + 122] = 0;
  for (int i = 190; i < 200; ++i) f[2048 + i] = 'z';
  const auto exe = exe_text_from_psx(f);
  ASSERT_TRUE(exe);
  // The run of 100 letters is cut at 64 characters.
  EXPECT_EQ(exe_c_string(*exe, 0x80010000), std::string(64, 'a'));
  EXPECT_EQ(exe_c_string(*exe, 0x80010000 + 120), "H\xC3\xA9");
  EXPECT_EQ(exe_c_string(*exe, 0x80010000 + 190), "zzzzzzzzzz");  // runs to the end, no error
  // An address below the text gives an empty string here, where exe_u8 would fault.
  EXPECT_EQ(exe_c_string(*exe, 0x8000FFF0), "");
}

}  // namespace
}  // namespace exe_test
}  // namespace gw::sim
