// Tests of the VH reader on banks written by the test kit.
#include "audio/vab.hpp"

#include <gtest/gtest.h>

#include "testkit/bytes.hpp"
#include "testkit/vab.hpp"

namespace gw::audio {
namespace {

using testkit::Bytes;
using testkit::VabProgramSpec;
using testkit::VabSpec;
using testkit::VabToneSpec;

// Each tone's centre note is 40 plus its index, so a test can tell which tone a parsed record came
// from: the last of 16 tones carries 40 + 15 = 55.
VabProgramSpec program(std::uint8_t number, std::size_t tones, std::uint16_t vag = 1) {
  VabProgramSpec p;
  p.number = number;
  for (std::size_t t = 0; t < tones; ++t) {
    VabToneSpec tone;
    tone.vag = vag;
    tone.centre_note = static_cast<std::uint8_t>(40 + t);
    p.tones.push_back(tone);
  }
  return p;
}

// One block is 16 bytes, so blocks(2) gives a 32-byte body. Only the length matters to these
// tests, as they never decode the 0x11 bytes.
Bytes blocks(std::size_t n) { return Bytes(16 * n, 0x11); }

TEST(VabParse, ErrorsOfTheHeader) {
  VabSpec one;
  one.programs = {program(0, 1)};
  one.vags = {blocks(1)};
  Bytes full = testkit::vab_write(one).vh;  // 2080 + 512 + 512 bytes
  // The magic is stored little-endian. Writing 0x70424156 at offset 0 lays down the four bytes in
  // the opposite order to the 0x56414270 the parser wants. The debug text shows the value found in
  // decimal, the display text in hex.
  Bytes reversed = full;
  testkit::put_le32(reversed, 0, 0x70424156);
  Bytes cut = full;
  // A full bank with one program is 3104 bytes long, so 3103 bytes leave the header, program and
  // tone tables whole and break only the last table.
  cut.resize(2080 + 512 + 511);  // the VAG table misses its last byte
  Bytes many = full;
  testkit::put_le16(many, 22, 256);  // entry 256 lies past the table and the file
  struct Case {
    const char* name;
    Bytes vh;
    const char* debug;
    const char* display;
  };
  const Case cases[] = {
      {"31 bytes", Bytes(full.begin(), full.begin() + 31), "Short", "VH too short"},
      {"reversed magic", reversed, "BadMagic(1883390294)",
       "VH magic is 0x70424156, not 0x56414270"},
      {"VAG table cut", cut, "Short", "VH too short"},
      {"vs past the end", many, "Short", "VH too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same 64 zero bytes serve as the body each time, so the differing errors can come only
    // from the header bytes.
    const auto bank = vab_parse(c.vh, Bytes(64, 0));
    ASSERT_FALSE(bank.has_value());
    EXPECT_EQ(debug(bank.error()), c.debug);
    EXPECT_EQ(display(bank.error()), c.display);
  }
}

// With no programs the file is the 2080 bytes before the tones followed directly by the 512-byte
// VAG table: 2080 + 512 = 2592.
TEST(VabParse, NoProgramsIn2592Bytes) {
  VabSpec spec;
  spec.vags = {blocks(2)};
  const auto files = testkit::vab_write(spec);
  ASSERT_EQ(files.vh.size(), 2592u);
  const auto bank = vab_parse(files.vh, files.vb);
  ASSERT_TRUE(bank.has_value());
  EXPECT_TRUE(bank->tones.empty());
  // Entry 0 has size 0, so the first real VAG sits at index 1 and a tone's vag number indexes this
  // list directly.
  EXPECT_EQ(bank->vag_sizes, (std::vector<std::uint32_t>{0, 32}));
  for (const VabProgram& p : bank->programs) EXPECT_EQ(p, VabProgram{});
}

TEST(VabParse, ToneBlocksCountTheUsedProgramsBefore) {
  VabSpec spec;
  spec.programs = {program(0, 2), program(1, 1), program(3, 16)};
  spec.programs[2].volume = 90;
  spec.programs[2].priority = 7;
  spec.programs[2].mode = 4;
  spec.programs[2].pan = 20;
  spec.vags = {blocks(1)};
  const auto files = testkit::vab_write(spec);
  const auto bank = vab_parse(files.vh, files.vb);
  ASSERT_TRUE(bank.has_value());
  ASSERT_EQ(bank->tones.size(), 3u * 16u);
  // An unused program takes the same block number as the next used one: programs 2 and 3 both read
  // 2, because two used programs come before each. The tone count, not the block number, tells
  // whether a program has tones.
  const std::uint16_t blocks_of[] = {0, 1, 2, 2, 3, 3};
  const std::uint8_t counts[] = {2, 1, 0, 16, 0, 0};
  for (std::size_t p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(bank->programs[p].tone_block, blocks_of[p]);
    EXPECT_EQ(bank->programs[p].tone_count, counts[p]);
  }
  EXPECT_EQ(bank->programs[127].tone_block, 3);
  // The first tone of a program is at tone_block × 16, here 2 × 16 = 32.
  EXPECT_EQ(bank->programs[3], (VabProgram{2, 16, 90, 7, 4, 20}));
  // Program 3's tones are records 32..47; the records a program leaves empty read as zero.
  EXPECT_EQ(bank->tones[32].program, 3);
  EXPECT_EQ(bank->tones[47].centre_note, 55);
  // Program 1 owns records 16..31 but fills only record 16, so record 17 is its first empty one.
  EXPECT_EQ(bank->tones[17], VabTone{});
}

TEST(VabParse, ToneFields) {
  VabSpec spec;
  VabProgramSpec p = program(5, 1);
  // The reference points into p, so the tone has to be filled in before p is copied into
  // spec.programs below.
  VabToneSpec& t = p.tones[0];
  t = {.priority = 1,
       .mode = 2,
       .volume = 3,
       .pan = 4,
       .centre_note = 5,
       .fine_tune = 6,
       .lowest_note = 7,
       .highest_note = 8,
       .adsr1 = 0x8A9B,
       .adsr2 = 0xC0DE,
       .vag = 2};
  spec.programs = {p};
  spec.master_volume = 100;
  spec.master_pan = 50;
  spec.vags = {blocks(1), blocks(3)};
  const auto files = testkit::vab_write(spec);
  const auto bank = vab_parse(files.vh, files.vb);
  ASSERT_TRUE(bank.has_value());
  // Priority to highest note run from 1 to 8 so that a field read from a neighbour's offset shows
  // up. Program 5 still has its tone at record 0, since no used program precedes it.
  EXPECT_EQ(bank->tones[0], (VabTone{0x8A9B, 0xC0DE, 5, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(bank->version, 5u);
  EXPECT_EQ(bank->master_volume, 100);
  EXPECT_EQ(bank->master_pan, 50);
  EXPECT_EQ(bank->sample_data, files.vb);
}

// The entry for 2 blocks holds 32 / 8 = 4. Versions 5 and 6 multiply it by 8 and get 32 bytes;
// versions 4 and 0 multiply it by 4 and get 16.
TEST(VabParse, VagSizeUnitByVersion) {
  VabSpec spec;
  spec.vags = {blocks(2), blocks(5)};
  const Bytes vh = testkit::vab_write(spec).vh;  // entries written in 8-byte units
  struct Case {
    std::uint32_t version;
    std::vector<std::uint32_t> sizes;
  };
  const Case cases[] = {{5, {0, 32, 80}}, {6, {0, 32, 80}}, {4, {0, 16, 40}}, {0, {0, 16, 40}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes v = vh;
    testkit::put_le32(v, 4, c.version);
    // An empty body is accepted, because the sizes come from the VH alone.
    const auto bank = vab_parse(v, {});
    ASSERT_TRUE(bank.has_value());
    EXPECT_EQ(bank->vag_sizes, c.sizes);
  }
}

TEST(VabParse, NoVagsGiveEntryZeroAlone) {
  VabSpec spec;
  spec.programs = {program(0, 1, 0)};
  const auto files = testkit::vab_write(spec);
  const auto bank = vab_parse(files.vh, files.vb);
  ASSERT_TRUE(bank.has_value());
  EXPECT_EQ(bank->vag_sizes, (std::vector<std::uint32_t>{0}));
}

// The table promises 64 bytes but the body has 10. Parsing succeeds and clips neither value, so
// code that slices sample_data by vag_sizes has to check the bounds itself.
TEST(VabParse, BodyShorterThanTheSizesIsKept) {
  VabSpec spec;
  spec.vags = {blocks(4)};
  const auto files = testkit::vab_write(spec);
  const auto bank = vab_parse(files.vh, Bytes(10, 7));
  ASSERT_TRUE(bank.has_value());
  EXPECT_EQ(bank->vag_sizes[1], 64u);
  EXPECT_EQ(bank->sample_data, Bytes(10, 7));
}

}  // namespace
}  // namespace gw::audio
