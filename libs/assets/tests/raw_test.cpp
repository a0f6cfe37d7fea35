/*
 * Follows a RAW file from its bytes to video memory. The helpers pack chunk data into a file,
 * raw_chunks and raw_chunk_read undo the packing and check sizes and CRCs, raw_decode places
 * images and fills slots, and raw_blit_to_vram copies pixels into VRAM. Placement depends on
 * earlier chunks, because each image moves a cursor and one kind acts as a marker that changes how
 * later chunks are treated, so the order in which a test lists its chunks matters.
 */
#include "assets/raw.hpp"

#include <gtest/gtest.h>
#include <random>
#include <fmt/format.h>

#include "assets/vram.hpp"
#include "testkit/raw.hpp"

namespace gw::assets {
namespace {

using testkit::Bytes;
using testkit::LzOp;

Bytes file_of(std::initializer_list<Bytes> chunks, std::size_t trailing = 4) {
  testkit::RawBuilder b;
  for (const Bytes& c : chunks) b.add(c);
  return b.build(trailing);
}

// Wraps a hand-made stream in a chunk header that describes the given unpacked bytes, so tests can
// feed the unpacker streams that the packer need not produce.
std::expected<Bytes, RawError> unpack_one(const Bytes& unpacked, const Bytes& stored) {
  Bytes f = testkit::raw_chunk(unpacked, stored);
  auto c = raw_chunk_read(f, 0);
  if (!c) return std::unexpected(c.error());
  return c->data;
}

TEST(RawChunks, EndRecordOnly) {
  const Bytes four = {0xFF, 0xFF, 0xFF, 0xFF};
  auto r = raw_chunks(four);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->chunks.empty());
  EXPECT_EQ(r->end_offset, 0u);
  EXPECT_EQ(r->trailing_bytes, 0u);
  Bytes twelve = four;
  // Eight zero bytes follow the four 0xFF bytes, yet only four count as trailing.
  twelve.resize(12, 0);
  EXPECT_EQ(raw_chunks(twelve)->trailing_bytes, 4u);
  EXPECT_EQ(debug(raw_chunks(Bytes{1, 2}).error()), "Truncated { at: 0 }");
}

TEST(RawUnpack, RoundTripsVariedData) {
  // The fixed seed makes failures repeatable.
  std::mt19937 rng(7);
  std::vector<Bytes> inputs = {Bytes(4, 9), Bytes(5000, 0)};
  Bytes text;
  // Text with a period of 10, disturbed every 97 bytes, so that matches are plentiful but get
  // interrupted.
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<std::uint8_t>("gearwhirl "[i % 10] + (i % 97 == 0)));
  inputs.push_back(text);
  Bytes noise(9000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  inputs.push_back(noise);
  Bytes mixed;
  // About one byte in four is random and the rest are runs of up to 50 equal values, which mixes
  // literals with copies.
  for (int i = 0; i < 20000; ++i) mixed.push_back(static_cast<std::uint8_t>((rng() % 4 == 0) ? rng() : i / 50));
  inputs.push_back(mixed);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(k);
    const Bytes f = file_of({inputs[k]});
    auto r = raw_chunks(f);
    ASSERT_TRUE(r) << debug(r.error());
    ASSERT_EQ(r->chunks.size(), 1u);
    EXPECT_EQ(r->chunks[0].data, inputs[k]);
  }
}

TEST(RawUnpack, SkippedTopBitsAndCopies) {
  // A copy gives a length, then a distance back. After 'a', length 2 at distance 1 yields "aaa";
  // after 'b', length 9 at distance 2 yields "ababababa". Both are longer than their distance and
  // read bytes they have just written, so a block copy would not do.
  const std::vector<LzOp> ops = {{LzOp::Kind::Literal, 'a'}, {LzOp::Kind::Copy, 0, 2, 1},
                                 {LzOp::Kind::Nop}, {LzOp::Kind::Literal, 'b'},
                                 {LzOp::Kind::Copy, 0, 9, 2}};
  const Bytes want = {'a', 'a', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a'};
  // The stream has two top bits that carry no data, and the output must be the same for each of
  // their four values.
  for (std::uint8_t top = 0; top < 4; ++top) {
    auto r = unpack_one(want, testkit::lz_encode(ops, top));
    ASSERT_TRUE(r) << debug(r.error());
    EXPECT_EQ(*r, want);
  }
}

TEST(RawUnpack, Errors) {
  // Bits 1 1 0 with byte 1 after one literal reach before the output.
  const std::vector<LzOp> bad = {{LzOp::Kind::Literal, 'x'}, {LzOp::Kind::Copy, 0, 2, 2}};
  EXPECT_EQ(debug(unpack_one(Bytes{'x', 'x', 'x'}, testkit::lz_encode(bad)).error()),
            "BadOffset { chunk_offset: 0 }");
  // One byte more than the header says.
  const Bytes data = {1, 2, 3, 4, 5};
  Bytes f = testkit::raw_chunk(data);
  // The size is stored big-endian, so byte 3 is its lowest byte.
  f[3] = 4;  // unpacked size 4, and the CRC of the unpacked data no longer matters
  EXPECT_EQ(debug(raw_chunk_read(f, 0).error()), "Size { chunk_offset: 0, expected: 4, got: 5 }");
  Bytes g = testkit::raw_chunk(data);
  // Byte 14 is the first stored byte after the header, so the packed CRC no longer fits.
  g[14] ^= 0x01;
  EXPECT_EQ(debug(raw_chunk_read(g, 0).error()), "Crc { chunk_offset: 0, which: \"packed\" }");
  Bytes h = testkit::raw_chunk(data);
  // Changes the stored CRC of the unpacked data only; the stream still unpacks in full and the
  // fault shows afterwards.
  h[8] ^= 0xFF;
  EXPECT_EQ(debug(raw_chunk_read(h, 0).error()), "Crc { chunk_offset: 0, which: \"unpacked\" }");
  // A stream that stops before its end command.
  const Bytes stored = testkit::lz_pack(data);
  // The chunk is built around the shortened stream, so the packed CRC still matches and the
  // unpacker itself has to notice the end, at 14 plus the stored length.
  const Bytes cut(stored.begin(), stored.end() - 1);
  EXPECT_EQ(debug(unpack_one(data, cut).error()),
            fmt::format("Truncated {{ at: {} }}", 14 + cut.size()));
  // Header running past the file.
  Bytes whole = testkit::raw_chunk(data);
  whole.pop_back();
  EXPECT_EQ(debug(raw_chunk_read(whole, 0).error()),
            fmt::format("Truncated {{ at: {} }}", whole.size()));
  // Three bytes cannot hold the four byte kind, so the error carries kind 0.
  EXPECT_EQ(debug(raw_chunks(file_of({Bytes{1, 2, 3}})).error()),
            "ShortChunk { chunk_offset: 0, kind: 0 }");
}

TEST(RawUnpack, HugeClaimedSizeReservesNothingUpFront) {
  const Bytes data = {1, 2, 3, 4};
  Bytes f = testkit::raw_chunk(data);
  // The claim becomes 0xFF000004 bytes while the stream yields 4, so the outcome has to be a size
  // error.
  f[0] = 0xFF;  // claims almost 4 GiB
  const auto r = raw_chunk_read(f, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RawError::Kind::Size);
}

// One byte for each pixel, counting up and wrapping at 256. For 4-bit images callers pass half the
// width, as a byte then holds two pixels.
Bytes pixels8(int w, int h) {
  Bytes p(static_cast<std::size_t>(w * h));
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i);
  return p;
}

TEST(RawDecode, PalettedImagesRowsAndCursor) {
  const Bytes pal = testkit::test_palette(1);
  const Bytes a = testkit::paletted_chunk_data(7, 100, 4, 1, pal, pixels8(100, 4));
  const Bytes b = testkit::paletted_chunk_data(8, 64, 2, 0, pal, pixels8(32, 2));
  auto r = raw_decode(file_of({a, b}), raw_course_options(1, 0, {0, 0, 0}));
  ASSERT_TRUE(r) << debug(r.error());
  ASSERT_EQ(r->images.size(), 4u);
  EXPECT_EQ(r->images[0].mode, RawImageMode::PaletteRow);
  EXPECT_EQ(r->images[0].y, 255u);
  EXPECT_EQ(r->images[0].x, 768u);
  EXPECT_EQ(r->images[1].x, 0u);
  EXPECT_EQ(r->images[1].width, 50u);
  EXPECT_EQ(r->images[2].y, 254u);
  EXPECT_EQ(r->images[3].x, 64u);  // 50 halfwords rounded up to 64
  EXPECT_EQ(r->images[3].width, 16u);  // 4-bit pixels: width / 4
  const RawSlot& s7 = r->slots[7];
  EXPECT_EQ(s7.state, SLOT_SET);
  // The page word holds x / 64 in its low bits and the depth from bit 7 up.
  EXPECT_EQ(s7.tpage, (0u) | (1u << 7));
  EXPECT_EQ(s7.depth, 1);
  // The palette word is y × 64 + x / 16, and 768 / 16 is 48.
  EXPECT_EQ(s7.clut, 255 * 64 + 48);
  EXPECT_EQ(r->slots[8].clut, 254 * 64 + 48);
  EXPECT_EQ(r->slots[8].tpage, 1);
  EXPECT_EQ(r->slots[9].state, SLOT_EMPTY);
  // The palette's high byte 0x80 is OR-ed in; entry 0 of the seed-1 palette is (1, 5, 255).
  EXPECT_EQ(r->images[0].pixels[0], 0x8000 | (31 << 10));
}

// The first file has no kind 0x20, so its chunks become images in the upper half. In the second a
// 0x20 comes first, and the kind 40 after it is kept as raw bytes instead. Kind 40 is decimal,
// unlike 0x20 and 0x25.
TEST(RawDecode, UpperHalfAndMarker) {
  const std::vector<std::uint16_t> px(8, 0x1234);
  const Bytes img20 = testkit::direct_chunk_data(0x20, 4, 2, px);
  const Bytes k40 = testkit::direct_chunk_data(40, 4, 2, px);
  const Bytes k25 = testkit::direct_chunk_data(0x25, 4, 2, px);
  RawOptions o = raw_course_options(1, 0, {0, 0, 0});
  auto placed = raw_decode(file_of({k40, k25}), o);
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->images.size(), 2u);
  EXPECT_EQ(placed->images[0].x, 640u);
  EXPECT_EQ(placed->images[0].y, 256u);
  EXPECT_EQ(placed->images[1].x, 960u);
  auto kept = raw_decode(file_of({img20, k40}), o);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->images.size(), 1u);
  ASSERT_EQ(kept->others.size(), 1u);
  EXPECT_EQ(kept->others[0].kind, 40u);
  // The index counts chunks in the file, including the marker at 0, not positions in others.
  EXPECT_EQ(kept->others[0].chunk_index, 1u);
}

TEST(RawDecode, ChunksKeptByTheMarkerNeedNoMinimumSize) {
  const std::vector<std::uint16_t> px(8, 0x1234);
  const Bytes img20 = testkit::direct_chunk_data(0x20, 4, 2, px);
  const Bytes tiny40 = testkit::le32(40);
  // Eight bytes: a kind and one more word, too little for an image but fine for a chunk that is
  // merely kept.
  const Bytes tiny88 = testkit::cat({testkit::le32(88), testkit::le32(7)});
  const RawOptions o = raw_course_options(1, 0, {0, 0, 0});
  auto kept = raw_decode(file_of({img20, tiny40, tiny88}), o);
  ASSERT_TRUE(kept) << debug(kept.error());
  ASSERT_EQ(kept->others.size(), 2u);
  EXPECT_EQ(kept->others[0].bytes, tiny40);
  EXPECT_EQ(kept->others[1].bytes, tiny88);
  // The offset is the running length of the chunks kept before, here the 4 bytes of kind 40.
  EXPECT_EQ(kept->others[1].offset, 4u);
  // Where such a chunk would be placed, it is still too short.
  struct Case {
    const char* name;
    Bytes chunk;
    const char* error;
  };
  const Case cases[] = {
      {"kind 40 placed", tiny40, "ShortChunk { chunk_offset: 0, kind: 40 }"},
      {"kind 88 placed", tiny88, "ShortChunk { chunk_offset: 0, kind: 88 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = raw_decode(file_of({c.chunk}), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(debug(r.error()), c.error);
  }
}

TEST(RawDecode, PageWordKeepsFourBitsOfX) {
  const Bytes pal = testkit::test_palette(3);
  const RawOptions o = raw_course_options(1, 0, {0, 0, 0});
  // Kind 7 fills 1024 halfwords of line 0, so kind 8 starts at x = 1024.
  const Bytes wide = testkit::paletted_chunk_data(7, 2048, 1, 1, pal, pixels8(2048, 1));
  const Bytes next = testkit::paletted_chunk_data(8, 8, 2, 1, pal, pixels8(8, 2));
  // Kind 0x25 fills the upper half from 640 up to 1024, where kind 88 goes.
  const Bytes upper = testkit::direct_chunk_data(0x25, 384, 1, std::vector<std::uint16_t>(384, 1));
  const Bytes k88 = testkit::paletted_chunk_data(88, 8, 2, 1, pal, pixels8(8, 2));
  struct Case {
    const char* name;
    Bytes file;
    std::size_t slot;
  };
  // Each file first fills a line up to x = 1024, so that the next image starts where the page
  // number no longer fits in four bits. For the upper half that is 640 + 384 = 1024.
  const Case cases[] = {
      {"paletted kind on line 0", file_of({wide, next}), 8},
      {"kind 88 on line 256", file_of({upper, k88}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = raw_decode(c.file, o);
    ASSERT_TRUE(r) << debug(r.error());
    // The slot keeps the full x; only the page word drops the high bits.
    EXPECT_EQ(r->slots[c.slot].x, 1024u);
    EXPECT_EQ(r->slots[c.slot].tpage, 1u << 7);  // x/64 = 16 keeps its low four bits: 0
  }
}

TEST(RawDecode, ShortChunksAndTables) {
  const Bytes pal = testkit::test_palette(2);
  // The header says 4 rows but only 3 are supplied.
  const Bytes short_px = testkit::paletted_chunk_data(9, 64, 4, 1, pal, pixels8(64, 3));
  auto r = raw_decode(file_of({short_px}), raw_course_options(1, 0, {0, 0, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(debug(r.error()), "ShortChunk { chunk_offset: 0, kind: 9 }");
  Bytes table = testkit::le32(0x22);
  // Read back as a signed 16-bit value, so it must come out as -1.
  testkit::put_le16(table, 4, 0xFFFF);
  testkit::put_le16(table, 6, 3);
  testkit::put_le16(table, 8, 4);  // (4 / 2) * 2 = 4-byte records
  testkit::put_le16(table, 10, 2);
  // Eight bytes form the two records {1, 2} and {3, 4}; the ninth belongs to no record and must be
  // ignored.
  for (std::uint8_t v : {1, 0, 2, 0, 3, 0, 4, 0, 9}) table.push_back(v);
  Bytes zero_width = table;
  // A record size of zero must give an empty list rather than an error.
  testkit::put_le16(zero_width, 8, 0);
  auto t = raw_decode(file_of({table, zero_width}), raw_course_options(1, 0, {0, 0, 0}));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->tables.size(), 2u);
  EXPECT_EQ(t->tables[0].records, (std::vector<std::vector<std::uint16_t>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(t->tables[0].value4, -1);
  EXPECT_TRUE(t->tables[1].records.empty());
  // Table chunks are kept among the others as well as being parsed.
  ASSERT_EQ(t->others.size(), 2u);
  EXPECT_EQ(t->others[1].offset, 24u);  // 21 bytes rounded up to 24
}

TEST(Vram, BlitWrapsBothWays) {
  RawPack pack;
  pack.images.push_back(RawImage{{1, 2, 3, 4}, 0, 0, RawImageMode::Direct, 0, 1022, 5, 4, 1});
  pack.images.push_back(RawImage{{7, 8}, 0, 0, RawImageMode::Direct, 0, 10, 511, 1, 2});
  pack.images.push_back(RawImage{{9}, 0, 0, RawImageMode::Direct, 0, 1023, 5, 1, 1});
  Vram v = vram_new();
  raw_blit_to_vram(pack, v);
  EXPECT_EQ(v.pixels[5 * 1024 + 1022], 1);
  EXPECT_EQ(v.pixels[5 * 1024 + 1023], 9);  // the later image wins
  EXPECT_EQ(v.pixels[5 * 1024 + 0], 3);
  EXPECT_EQ(v.pixels[5 * 1024 + 1], 4);
  EXPECT_EQ(v.pixels[511 * 1024 + 10], 7);
  EXPECT_EQ(v.pixels[0 * 1024 + 10], 8);
}

}  // namespace
}  // namespace gw::assets
