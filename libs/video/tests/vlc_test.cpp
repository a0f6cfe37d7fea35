// Tests of the frame bitstream header, the VLC table and the run/level decoding.
#include "video/vlc.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gw::video {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame: the header with `scale` and `version`, then the bits ("0"/"1", spaces ignored) as
// little-endian 16-bit words, the last one padded with zeros.
Bytes frame(std::string_view bits, std::uint16_t scale = 1, std::uint16_t version = 2) {
  // Bytes 0-1 hold a code count of zero, which the decoder returns without comparing it to the
  // blocks; bytes 2-3 are FRAME_MAGIC, low byte first.
  Bytes out = {0,
               0,
               0x00,
               0x38,
               static_cast<std::uint8_t>(scale),
               static_cast<std::uint8_t>(scale >> 8),
               static_cast<std::uint8_t>(version),
               static_cast<std::uint8_t>(version >> 8)};
  std::vector<std::uint16_t> words;
  unsigned fill = 0;
  for (const char c : bits) {
    if (c == ' ') continue;
    // A word is begun by the bit that needs it, so 64 bits give exactly four words and no empty
    // fifth; the first out-of-data case in Failures depends on that.
    if (fill == 0) words.push_back(0);
    // The first bit lands in bit 15: "0000000001 10" sets bits 6 and 5, giving the word 0x0060 and
    // the bytes 60 00.
    if (c == '1') words.back() |= static_cast<std::uint16_t>(1u << (15 - fill));
    fill = (fill + 1) % 16;
  }
  for (const auto w : words) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return out;
}

TEST(VlcDecodeFrame, Header) {
  std::vector<std::uint16_t> codes;
  const Bytes ok = {0, 0, 0, 0x38, 1, 0, 2, 0};
  EXPECT_EQ(vlc_decode_frame(ok, 0, codes), (FrameHeader{0, 1, 2}));
  EXPECT_TRUE(codes.empty());
  const struct {
    const char* name;
    Bytes data;
    VlcError error;
    const char* text;
  } cases[] = {
      {"version 3", {0, 0, 0, 0x38, 1, 0, 3, 0}, VlcError::bad_header(3), "bad header (version 3)"},
      {"no magic", {0, 0, 0, 0x39, 1, 0, 2, 0}, VlcError::bad_header(2), "bad header (version 2)"},
      {"7 bytes", {0, 0, 0, 0x38, 1, 0, 2}, VlcError::out_of_data(), "out of data"},
      {"no coded data", {0, 0, 0, 0x38, 1, 0, 2, 0}, VlcError::out_of_data(), "out of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One block is asked for when the data has eight bytes and version 2, so the last case runs
    // out after a good header; the wrong magic is refused before the block count matters.
    const auto r = vlc_decode_frame(c.data, c.data.size() == 8 && c.data[6] == 2 ? 1 : 0, codes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(display(r.error()), c.text);
  }
}

TEST(VlcDecodeFrame, Codes) {
  const struct {
    const char* name;
    std::string bits;
    std::uint16_t scale;
    std::vector<std::uint16_t> codes;
  } cases[] = {
      {"DC 1, run 0 level +1, end", "0000000001 11 0 10", 1, {0x0401, 0x0001, 0xFE00}},
      {"run 1 level -1", "0000000000 011 1 10", 1, {0x0400, 0x07FF, 0xFE00}},
      {"escape", "1111111111 000001 0000100000000011 10", 0, {0x03FF, 0x0803, 0xFE00}},
      {"scale 64 keeps its low 6 bits", "0000000001 10", 64, {0x0001, 0xFE00}},
      {"scale 65", "0000000001 10", 65, {0x0401, 0xFE00}},
      {"run 31", "0000000000 0000000000011011 0 10", 2, {0x0800, 31 << 10 | 1, 0xFE00}},
      {"run 0 level 40", "0000000000 000000000010000 1 10", 2, {0x0800, 0x3FF & -40, 0xFE00}},
      {"bits after the last block are ignored",
       "0000000001 10 0000000000000000",
       1,
       {0x0401, 0xFE00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> codes;
    // One block is decoded per case, so the list starts with scale << 10 plus the DC, cut to 16
    // bits: scale 64 is shifted out wholly and leaves 0x0001, scale 65 leaves 0x0401.
    const auto r = vlc_decode_frame(frame(c.bits, c.scale), 1, codes);
    ASSERT_TRUE(r.has_value()) << display(r.error());
    EXPECT_EQ(r->scale, c.scale);
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(VlcDecodeFrame, Failures) {
  const struct {
    const char* name;
    std::string bits;
    std::size_t blocks;
    VlcError error;
    // Counts the failing block's DC too: in the third case four blocks of DC and end, then DC, one
    // level and end, make 11.
    std::size_t codes_kept;
  } cases[] = {
      {"sixteen zero bits", "0000000001 11 0 0000000000000000", 1, VlcError::bad_code(0, 13), 2},
      {"sixteen zero bits in block 1", "0000000001 10 0000000010 0000000000000000 10", 2,
       VlcError::bad_code(1, 22), 3},
      // Five blocks fill exactly 64 bits, so the sixth would begin at the end of the data.
      {"6 blocks, data for 5",
       "0000000001 10 0000000001 10 0000000001 10 0000000001 10 0000000001 011 0 10", 6,
       VlcError::out_of_data(), 11},
      // Five blocks of 12 bits: the sixth begins inside the last word and runs into zeros.
      {"6 blocks, data for 5, inside a word",
       "0000000001 10 0000000001 10 0000000001 10 0000000001 10 0000000001 10", 6,
       VlcError::bad_code(5, 70), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> codes;
    const auto r = vlc_decode_frame(frame(c.bits), c.blocks, codes);
    ASSERT_FALSE(r.has_value());
    // A bad code's position is where that code starts: in the last case five blocks take 60 bits
    // and the sixth DC ten more, hence 70.
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(codes.size(), c.codes_kept);
  }
  EXPECT_EQ(display(VlcError::bad_code(5, 70)), "bad code in block 5 at bit 70");
}

TEST(VlcTable, CoversEveryPrefixButTwelveZeros) {
  const VlcTable& t = vlc_table();
  std::size_t empty = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == 0) {
      ++empty;
      // Indexes below 16 are those whose top twelve bits are zero; the count after the loop shows
      // that none of them is filled.
      EXPECT_LT(i, 16u);
    }
  }
  EXPECT_EQ(empty, 16u);
  EXPECT_EQ(t[0xC000], (1u << 16) | 2);
  EXPECT_EQ(t[0xFFFF], (1u << 16) | 2);
  EXPECT_EQ(t[0x8000], VLC_END_OF_BLOCK | 2);
  EXPECT_EQ(t[0x0400], VLC_ESCAPE | 6);
  // The index is the whole 16-bit code 0000000000011011, so it fills a single slot, with run 31,
  // level 1 and length 16.
  EXPECT_EQ(t[0x001B], 31u << 8 | 1u << 16 | 16);
  EXPECT_EQ(&vlc_table(), &t);
}

// EXPECT_EXIT runs its block in a child process, so the exit leaves the test run alive. "10" fills
// 0x8000 to 0xBFFF, and "101" would start at 0xA000, inside that range.
TEST(VlcTableDeathTest, OverlappingCodesStopTheProgram) {
  EXPECT_EXIT(
      {
        VlcTable t{};
        vlc_table_insert(t, "10", VLC_END_OF_BLOCK);
        vlc_table_insert(t, "101", 0);
      },
      testing::ExitedWithCode(101), "overlapping code 101");
  EXPECT_EXIT(
      {
        VlcTable t{};
        vlc_table_insert(t, "1x", 0);
      },
      testing::ExitedWithCode(101), "bad code 1x");
}

}  // namespace
}  // namespace gw::video
