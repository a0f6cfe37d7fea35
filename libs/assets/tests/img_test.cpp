// Tests of the PNG writer: exact byte layout, error values, and decoding by an independent reader
// (python3's zlib).
#include "assets/img.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "testkit/bytes.hpp"
#include "testkit/tempdir.hpp"

namespace gw::assets {
namespace {

using testkit::Bytes;

// Reads a big-endian number, as PNG stores them. The bytes are widened before shifting, since a
// byte promoted to int could run into the sign bit at << 24. The caller must make sure that four
// bytes exist at the offset.
std::uint32_t be32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// i * 31 alone would repeat every 256 bytes and hide data shifted by that much; the i / 7 term
// breaks the period. Widening w first keeps the size from wrapping in 32 bits.
Bytes pixels_of(std::uint32_t w, std::uint32_t h) {
  Bytes p(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  return p;
}

// A chunk is length, type, data and CRC, so it takes 12 bytes beyond its data. After the 8 byte
// signature, IHDR with 13 data bytes ends at 33, where IDAT starts.
TEST(PngEncode, OnePixelImageLayout) {
  const auto png = png_encode_rgba(1, 1, Bytes{10, 20, 30, 40});
  ASSERT_TRUE(png.has_value());
  const Bytes& b = *png;
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), b.begin()));
  // IHDR
  EXPECT_EQ(be32_at(b, 8), 13u);
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
  EXPECT_EQ(be32_at(b, 16), 1u);
  EXPECT_EQ(be32_at(b, 20), 1u);
  // Bit depth 8 and colour type 6 (RGBA), then zero for compression, filter and interlace method.
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 29), (Bytes{8, 6, 0, 0, 0}));
  // IDAT: zlib header, one last stored block of 5 bytes, the filtered row, Adler-32.
  const std::size_t idat = 8 + 12 + 13;
  // 2 bytes of zlib header, 5 of block header, 5 of filtered row and 4 of Adler-32.
  EXPECT_EQ(be32_at(b, idat), 16u);
  EXPECT_EQ(std::string(b.begin() + idat + 4, b.begin() + idat + 8), "IDAT");
  const Bytes data(b.begin() + idat + 8, b.begin() + idat + 8 + 16);
  // 0xFFFA is the complement of the block length 5. The Adler-32 sums run over 0, 10, 20, 30, 40:
  // the plain sum from 1 ends at 101 = 0x65, the running sum of sums at 205 = 0xCD.
  EXPECT_EQ(data,
            (Bytes{0x78, 0x01, 1, 5, 0, 0xFA, 0xFF, 0, 10, 20, 30, 40, 0x00, 0xCD, 0x00, 0x65}));
  // IEND, with its well-known CRC.
  const std::size_t iend = idat + 12 + 16;
  // Comparing up to b.end() also proves that nothing follows IEND.
  EXPECT_EQ(Bytes(b.begin() + iend, b.end()),
            (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

// The block headers of the stored deflate stream inside the single IDAT chunk.
std::vector<std::pair<std::uint8_t, std::uint16_t>> stored_blocks(const Bytes& png) {
  const std::size_t idat = 8 + 12 + 13;
  const std::size_t len = be32_at(png, idat);
  // Skips the chunk's length and type, then the two bytes of zlib header.
  std::size_t pos = idat + 8 + 2;
  // The last four data bytes are the Adler-32, not a block.
  const std::size_t end = idat + 8 + len - 4;
  std::vector<std::pair<std::uint8_t, std::uint16_t>> out;
  while (pos < end) {
    const auto n = static_cast<std::uint16_t>(png[pos + 1] | png[pos + 2] << 8);
    // A stored block repeats its length as a one's complement. ~n is computed as an int, so both
    // sides are cut back to 16 bits. EXPECT is used because ASSERT needs a function that returns
    // void.
    EXPECT_EQ(static_cast<std::uint16_t>(png[pos + 3] | png[pos + 4] << 8),
              static_cast<std::uint16_t>(~n));
    // The header byte is 1 on the last block and 0 on the others; stored blocks start on byte
    // boundaries, so the whole byte can be compared.
    out.emplace_back(png[pos], n);
    pos += 5 + n;
  }
  // The blocks must fill the space exactly; a wrong length would overshoot or leave a gap.
  EXPECT_EQ(pos, end);
  return out;
}

TEST(PngEncode, SplitsImageDataIntoStoredBlocks) {
  // Filtered bytes are rows × (1 + 4 × width), always odd per row; the sizes around the block
  // limit: 65533, 65535 (one full last block), 65537 (a full block, then a last one of 2 bytes).
  using Blocks = std::vector<std::pair<std::uint8_t, std::uint16_t>>;
  // 8192x4 gives 4 × 32769 = 131076 bytes, which is two full blocks of 65535 and a last one of 6.
  // Blocks therefore ignore row borders.
  const struct {
    std::uint32_t w, h;
    Blocks want;
  } cases[] = {
      {16383, 1, {{1, 65533}}},
      {5461, 3, {{1, 65535}}},
      {16384, 1, {{0, 65535}, {1, 2}}},
      {8192, 4, {{0, 65535}, {0, 65535}, {1, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    const auto png = png_encode_rgba(c.w, c.h, pixels_of(c.w, c.h));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(stored_blocks(*png), c.want);
  }
}

TEST(PngEncode, RefusesBuffersOfTheWrongSize) {
  // The huge sizes aim at wrapped products: 0x80000000 squared times 4 is 2^64, which is 0 in 64
  // bits, and 0xFFFFFFFF squared times 4 is 4 in 32 bits, just the buffer size given. The empty
  // images come with a buffer of matching size 0 and must still be refused. "0x5" in the message
  // is width 0 by height 5, not a hex number.
  const struct {
    std::uint32_t w, h;
    std::size_t bytes;
    const char* msg;
  } cases[] = {
      {2, 1, 7, "pixel buffer of 7 bytes does not match a 2x1 RGBA image"},
      {2, 1, 9, "pixel buffer of 9 bytes does not match a 2x1 RGBA image"},
      {0x80000000u, 0x80000000u, 16,
       "pixel buffer of 16 bytes does not match a 2147483648x2147483648 RGBA image"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 4,
       "pixel buffer of 4 bytes does not match a 4294967295x4294967295 RGBA image"},
      {0, 5, 0, "image size 0x5 is empty"},
      {5, 0, 0, "image size 5x0 is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    const auto r = png_encode_rgba(c.w, c.h, Bytes(c.bytes, 1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().msg, c.msg);
  }
}

// An independent reader: checks every chunk's CRC, inflates with zlib (which checks the
// Adler-32), undoes any of the five row filters and writes the raw RGBA bytes.
constexpr const char* DECODER = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, idat, ihdr, types = 8, b'', None, []
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos + 4])
    kind = data[pos + 4:pos + 8]
    body = data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(kind + body) == crc, 'crc of ' + kind.decode()
    types.append(kind)
    if kind == b'IHDR': ihdr = body
    if kind == b'IDAT': idat += body
    pos += 12 + n
assert types[0] == b'IHDR' and types[-1] == b'IEND', types
w, h, depth, colour, comp, filt, inter = struct.unpack('>IIBBBBB', ihdr)
assert (depth, colour, comp, filt, inter) == (8, 6, 0, 0, 0)
raw = zlib.decompress(idat)
stride = w * 4
assert len(raw) == h * (stride + 1)
out, prev = bytearray(), bytearray(stride)
for y in range(h):
    f = raw[y * (stride + 1)]
    row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = row[i - 4] if i >= 4 else 0
        b = prev[i]
        c = prev[i - 4] if i >= 4 else 0
        if f == 1: row[i] = (row[i] + a) & 255
        elif f == 2: row[i] = (row[i] + b) & 255
        elif f == 3: row[i] = (row[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        else: assert f == 0, f
    out += row
    prev = row
open(sys.argv[2], 'wb').write(struct.pack('>II', w, h) + bytes(out))
)PY";

// Needs python3 on the path. The sizes reach past one stored block: 40000x1 is a single row of
// 160001 bytes spread over three blocks, and 16384x3 has blocks that begin inside a row.
TEST(PngEncode, DecodesToTheSamePixelsWithAnIndependentReader) {
  testkit::TempDir dir;
  const auto script = dir.path() / "decode.py";
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(script) << DECODER;
  const struct {
    std::uint32_t w, h;
  } sizes[] = {{1, 1}, {3, 2}, {320, 240}, {16384, 3}, {40000, 1}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(fmt::format("{}x{}", s.w, s.h));
    const Bytes pixels = pixels_of(s.w, s.h);
    const auto png = png_encode_rgba(s.w, s.h, pixels);
    ASSERT_TRUE(png.has_value());
    const auto in = dir.path() / "in.png";
    const auto out = dir.path() / "out.raw";
    // Binary mode keeps newline bytes unchanged, and the temporary closes the file before the
    // command runs.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    const std::string cmd =
        fmt::format("python3 '{}' '{}' '{}'", script.string(), in.string(), out.string());
    // A failed assert in the script ends Python with a nonzero status, so its format checks fail
    // the test here.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes decoded((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The script writes width and height ahead of the pixels, so the image size is compared too.
    EXPECT_EQ(decoded, testkit::cat({testkit::be32(s.w), testkit::be32(s.h), pixels}));
  }
}

}  // namespace
}  // namespace gw::assets
