// Tests of MDEC block decoding, the inverse DCT, the colour conversion and whole frames.
#include "video/mdec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "testkit/ffmpeg.hpp"
#include "testkit/str.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/xa.hpp"

namespace gw::video {
namespace {

constexpr std::uint16_t dc(std::int32_t level, std::uint16_t scale = 0) {
  return static_cast<std::uint16_t>(scale << 10 | (static_cast<std::uint32_t>(level) & 0x3FF));
}

MdecBlock decode_one(std::vector<std::uint16_t> codes, bool chroma = false) {
  const MdecDecoder d = mdec_init();
  MdecBlock b{};
  std::size_t pos = 0;
  EXPECT_TRUE(mdec_decode_block(d, codes, pos, chroma, b));
  return b;
}

bool all_equal(const MdecBlock& b, std::int16_t v) {
  return std::all_of(b.begin(), b.end(), [v](std::int16_t s) { return s == v; });
}

TEST(MdecInit, IdctMatrixAndTables) {
  const MdecDecoder d = mdec_init();
  for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(d.idct[x], 2896);
  const std::int16_t row1[] = {4017, 3405, 2275, 799, -800, -2276, -3406, -4018};
  for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(d.idct[8 + x], row1[x]);
  EXPECT_EQ(d.luma_quant, MDEC_DEFAULT_QUANT);
  EXPECT_EQ(d.chroma_quant, MDEC_DEFAULT_QUANT);
  // Every row is antisymmetric or symmetric about its middle, as a cosine table is (up to the
  // rounding down of negative entries).
  for (std::size_t u = 0; u < 8; ++u)
    for (std::size_t x = 0; x < 4; ++x) {
      const int a = d.idct[8 * u + x];
      const int b = d.idct[8 * u + 7 - x];
      EXPECT_LE(std::abs(u % 2 ? a + b : a - b), 1) << u << " " << x;
    }
}

TEST(MdecDecodeBlock, DcOnlyBlocks) {
  const struct {
    std::int32_t level;
    std::int16_t sample;
  } cases[] = {{0, 0}, {64, 16}, {-64, -16}, {511, 127}, {480, 120}, {-512, -128}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_TRUE(all_equal(decode_one({dc(c.level), MDEC_END_OF_BLOCK}), c.sample));
  }
}

TEST(MdecDecodeBlock, AcCoefficients) {
  // Scale 0: the AC coefficient is L × 32. L = 100 at k = 1 (row 0, column 1) is 3200:
  // t = 283 in column 1, then samples (283 × K[1][x] + 16384) >> 15 on every row.
  const MdecBlock b = decode_one({dc(0, 0), static_cast<std::uint16_t>(100), MDEC_END_OF_BLOCK});
  for (std::size_t y = 0; y < 8; ++y) {
    EXPECT_EQ(b[8 * y + 0], 35);
    EXPECT_EQ(b[8 * y + 7], -35);
  }
  // With a scale, the same level is quantised by Q[1] × s: L = 25, s = 1, Q[1] = 16 gives
  // 16 × floor(400 / 8) - 8 = 792, t = 70 and samples (70 × 4017 + 16384) >> 15 = 9.
  const MdecBlock q = decode_one({dc(0, 1), static_cast<std::uint16_t>(25), MDEC_END_OF_BLOCK});
  EXPECT_EQ(q[0], 9);
  EXPECT_EQ(q[7], -9);
  // Run 7 places the level at k = 8, which is row 2, column 1 (zig-zag position 17).
  const MdecBlock z =
      decode_one({dc(0, 0), static_cast<std::uint16_t>(7 << 10 | 100), MDEC_END_OF_BLOCK});
  EXPECT_EQ(z[0], z[7 * 8 + 0]);
  EXPECT_NE(z[0], 0);
  EXPECT_EQ(z[0], -z[7]);
}

TEST(MdecDecodeBlock, CodeBoundaries) {
  const MdecDecoder d = mdec_init();
  MdecBlock b{};
  // Leading end-of-block codes are passed over; a block that reaches k = 63 leaves the next
  // code for the following block.
  const std::vector<std::uint16_t> codes = {MDEC_END_OF_BLOCK,
                                            MDEC_END_OF_BLOCK,
                                            dc(64),
                                            static_cast<std::uint16_t>(62 << 10 | 1),
                                            MDEC_END_OF_BLOCK,
                                            dc(0),
                                            MDEC_END_OF_BLOCK};
  std::size_t pos = 0;
  EXPECT_TRUE(mdec_decode_block(d, codes, pos, false, b));
  EXPECT_EQ(pos, 4u);
  EXPECT_TRUE(mdec_decode_block(d, codes, pos, false, b));
  EXPECT_TRUE(all_equal(b, 0));
  EXPECT_EQ(pos, 7u);
  EXPECT_FALSE(mdec_decode_block(d, codes, pos, false, b));
  // A run past 63 ends the block and drops that code.
  const std::vector<std::uint16_t> past = {dc(64), static_cast<std::uint16_t>(63 << 10 | 5), dc(0)};
  pos = 0;
  EXPECT_TRUE(mdec_decode_block(d, past, pos, false, b));
  EXPECT_TRUE(all_equal(b, 16));
  EXPECT_EQ(pos, 2u);
  // Only end-of-block codes: no block.
  const std::vector<std::uint16_t> none = {MDEC_END_OF_BLOCK};
  pos = 0;
  EXPECT_FALSE(mdec_decode_block(d, none, pos, false, b));
}

// Codes of a macroblock whose four Y blocks have DC `y`, Cr DC `cr`, Cb DC `cb`.
void push_macroblock(std::vector<std::uint16_t>& codes, std::int32_t y, std::int32_t cr = 0,
                     std::int32_t cb = 0) {
  for (const std::int32_t level : {cr, cb, y, y, y, y}) {
    codes.push_back(dc(level));
    codes.push_back(MDEC_END_OF_BLOCK);
  }
}

const std::uint8_t* pixel(const std::vector<std::uint8_t>& rgb, std::size_t w, std::size_t x,
                          std::size_t y) {
  return rgb.data() + (y * w + x) * 3;
}

TEST(MdecDecodeMacroblocks, ColumnMajorOrderGreysAndTheRedWrap) {
  const MdecDecoder d = mdec_init();
  std::vector<std::uint16_t> codes;
  for (std::size_t k = 0; k < 300; ++k)
    push_macroblock(codes, k == 1 ? 64 : k == 15 ? -64 : 0, k == 16 ? 511 : 0);
  codes[16 * 12 + 4] = dc(480);  // macroblock 16's Y1: 120 with Cr 127
  std::vector<std::uint8_t> rgb;
  EXPECT_EQ(mdec_decode_macroblocks(d, codes, 320, 240, rgb), 300u);
  ASSERT_EQ(rgb.size(), 320u * 240 * 3);
  const struct {
    std::size_t x, y;
    std::uint8_t r, g, b;
  } cases[] = {{0, 0, 128, 128, 128},  {15, 15, 128, 128, 128},
               {0, 16, 144, 144, 144}, {15, 31, 144, 144, 144},
               {16, 0, 112, 112, 112}, {319, 239, 128, 128, 128},
               {16, 16, 0, 157, 248},  {24, 16, 128 + 127, 128 - 91, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const std::uint8_t* p = pixel(rgb, 320, c.x, c.y);
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.b);
  }
}

TEST(MdecDecodeMacroblocks, PartialWidthsAndRunningOutOfCodes) {
  const MdecDecoder d = mdec_init();
  std::vector<std::uint16_t> codes;
  for (std::size_t k = 0; k < 13; ++k) push_macroblock(codes, 64);
  std::vector<std::uint8_t> rgb;
  EXPECT_EQ(mdec_decode_macroblocks(d, codes, 200, 16, rgb), 13u);
  ASSERT_EQ(rgb.size(), 200u * 16 * 3);
  EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t v) { return v == 144; }));
  // Codes for 2.5 macroblocks of 4: the third and fourth stay black.
  codes.resize(12 * 2 + 6);
  EXPECT_EQ(mdec_decode_macroblocks(d, codes, 32, 32, rgb), 2u);
  EXPECT_EQ(pixel(rgb, 32, 0, 31)[0], 144);
  EXPECT_EQ(pixel(rgb, 32, 16, 0)[0], 0);
  EXPECT_EQ(pixel(rgb, 32, 31, 31)[2], 0);
}

TEST(MdecDecodeFrame, SizesAndFailures) {
  const MdecDecoder d = mdec_init();
  const std::vector<std::uint8_t> header = {0, 0, 0, 0x38, 1, 0, 2, 0};
  std::vector<std::uint8_t> rgb = {1, 2, 3};
  EXPECT_TRUE(mdec_decode_frame(d, header, 0, 240, rgb).has_value());
  EXPECT_TRUE(rgb.empty());
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint16_t w, h;
    VlcError error;
  } cases[] = {
      {"bad header", {0, 0, 0, 0x38, 1, 0, 3, 0}, 0, 0, VlcError::bad_header(3)},
      {"wider than 1024", header, 1025, 16, VlcError::bad_size(1025, 16)},
      {"65535 high", header, 16, 65535, VlcError::bad_size(16, 65535)},
      {"more blocks than the data can code", header, 1024, 1024, VlcError::out_of_data()},
      {"bad header before the block count",
       {0, 0, 0, 0x38, 1, 0, 3, 0, 0, 0},
       320,
       240,
       VlcError::bad_header(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rgb = {1, 2, 3};
    const auto r = mdec_decode_frame(d, c.data, c.w, c.h, rgb);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{1, 2, 3}));
  }
  EXPECT_EQ(display(VlcError::bad_size(1025, 16)), "frame size 1025x16 refused");
}

double mean_abs_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

TEST(MdecDecodeFrame, RoundTripsTheEncoderWithinTheQuantisationError) {
  const MdecDecoder d = mdec_init();
  const struct {
    std::uint16_t w, h, scale;
    double tolerance;
  } cases[] = {{320, 240, 1, 1.5},
               {320, 240, 8, 3.0},
               {200, 120, 4, 2.5},
               // At scale 63 nearly every AC level rounds to 0: little more than the DC is left.
               {16, 16, 63, 30.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " scale " << c.scale);
    const auto pic = testkit::test_pattern(c.w, c.h, 17);
    const auto frame = testkit::mdec_encode_frame(pic, c.scale);
    std::vector<std::uint8_t> rgb;
    const auto r = mdec_decode_frame(d, frame, c.w, c.h, rgb);
    ASSERT_TRUE(r.has_value()) << display(r.error());
    ASSERT_EQ(rgb.size(), pic.rgb.size());
    EXPECT_LT(mean_abs_diff(rgb, pic.rgb), c.tolerance);
  }
}

// ffmpeg's inverse DCT and its colour conversion (which interpolates the chroma) differ from the
// console's, so the pictures agree on average within a small tolerance; a wrong code, scan order,
// block order or macroblock order would be off by tens.
TEST(MdecDecodeFrame, AgreesWithFfmpeg) {
  if (!testkit::ffmpeg_available()) GTEST_SKIP() << "ffmpeg missing";
  const MdecDecoder d = mdec_init();
  const struct { std::uint16_t w, h, scale; } cases[] = {{320, 240, 2}, {208, 96, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    std::vector<std::vector<testkit::StreamSector>> frames;
    std::vector<std::vector<std::uint8_t>> ours;
    for (std::uint32_t f = 0; f < 4; ++f) {
      const auto bits = testkit::mdec_encode_frame(testkit::test_pattern(c.w, c.h, 9 * f), c.scale);
      frames.push_back(testkit::str_video_sectors(bits, f + 1, c.w, c.h));
      ours.emplace_back();
      ASSERT_TRUE(mdec_decode_frame(d, bits, c.w, c.h, ours.back()).has_value());
    }
    // With sound sectors between the video sectors, as in the game's movies.
    const testkit::XaFormat sound{37800, 4, true};
    const auto audio =
        testkit::xa_channel_sectors(testkit::xa_tone(440, 37800, 6 * 2016), sound, 1, 0);
    const auto theirs = testkit::ffmpeg_convert(
        testkit::raw_stream_sectors(testkit::str_interleave(frames, audio)), "psxstr",
        "-map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt rgb24");
    ASSERT_TRUE(theirs.has_value());
    const std::size_t size = std::size_t{c.w} * c.h * 3;
    ASSERT_EQ(theirs->size(), 4 * size);
    for (std::size_t f = 0; f < 4; ++f) {
      SCOPED_TRACE(f);
      const std::vector<std::uint8_t> frame(
          theirs->begin() + static_cast<std::ptrdiff_t>(f * size),
          theirs->begin() + static_cast<std::ptrdiff_t>((f + 1) * size));
      EXPECT_LT(mean_abs_diff(frame, ours[f]), 1.5);
    }
  }
}

}  // namespace
}  // namespace gw::video
