// Tests of the synthetic disc builder: raw sector layout, ISO 9660 structures and the .bin/.cue.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"

namespace gw::testkit {
namespace disc_builder_test {
namespace {

// Reads a little-endian word byte by byte, so alignment and host byte order do not matter. The
// caller must make sure that four bytes exist at the offset.
std::uint32_t le32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The 3000-byte file fills one sector of 2048 bytes and 952 bytes of a second, which lets the test
// check the last file byte, the zero fill and the end-of-file flags.
TEST(DiscBuilder, WritesRawSectorsOfBothModes) {
  for (const SectorMode mode : {SectorMode::Mode2Form1, SectorMode::Mode1}) {
    SCOPED_TRACE(mode == SectorMode::Mode1 ? "mode 1" : "mode 2");
    DiscBuilder b(mode);
    b.add_file("A.BIN", Bytes(3000, 0x5A));
    const BuiltDisc d = b.build();
    ASSERT_EQ(d.bin.size() % RAW_SECTOR, 0u);
    // ISO 9660 puts the primary volume descriptor in sector 16.
    const std::size_t pvd = 16 * RAW_SECTOR;
    const Bytes sync = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_TRUE(std::equal(sync.begin(), sync.end(), d.bin.begin() + pvd));
    // Sector 16 is at 00:02:16 (150 sectors of lead-in), in BCD.
    EXPECT_EQ(
        Bytes(d.bin.begin() + pvd + 12, d.bin.begin() + pvd + 16),
        (Bytes{0x00, 0x02, 0x16, mode == SectorMode::Mode1 ? std::uint8_t{1} : std::uint8_t{2}}));
    EXPECT_EQ(d.user_data_offset(), mode == SectorMode::Mode1 ? 16u : 24u);
    const std::size_t ud = d.data_offset(16);
    EXPECT_EQ(d.bin[ud], 1);
    EXPECT_EQ(std::string(d.bin.begin() + ud + 1, d.bin.begin() + ud + 6), "CD001");
    // The descriptor holds the volume's size in sectors at offset 80 and the root folder's record
    // at 156. A record keeps its extent's sector number at offset 2.
    EXPECT_EQ(le32_at(d.bin, ud + 80), d.sector_count());
    const auto& root = d.entry("");
    EXPECT_EQ(root.record_offset, ud + 156);
    EXPECT_EQ(le32_at(d.bin, ud + 156 + 2), root.lba);
    EXPECT_EQ(d.bin[d.data_offset(17)], 255);  // set terminator
    const auto& a = d.entry("A.BIN;1");
    EXPECT_EQ(a.size, 3000u);
    EXPECT_EQ(d.bin[d.data_offset(a.lba)], 0x5A);
    // 3000 - 2048 = 952, so offset 951 is the last byte of the file and 952 the first byte of
    // fill.
    EXPECT_EQ(d.bin[d.data_offset(a.lba + 1) + 951], 0x5A);
    EXPECT_EQ(d.bin[d.data_offset(a.lba + 1) + 952], 0);
    EXPECT_EQ(a.lba + 2, d.sector_count());
    // Only mode 2 sectors have a subheader. It follows 12 sync and 4 header bytes, and its third
    // byte, at 18, is the submode.
    if (mode == SectorMode::Mode2Form1) {
      // Data subheaders; the file's last sector ends the record and the file.
      EXPECT_EQ(d.bin[a.lba * RAW_SECTOR + 18], SUBMODE_DATA);
      EXPECT_EQ(d.bin[(a.lba + 1) * RAW_SECTOR + 18], SUBMODE_DATA | SUBMODE_EOR | SUBMODE_EOF);
    }
  }
}

// Each name with its ";1" is 22 characters, so a record needs at least 33 + 22 = 55 bytes. 200 of
// them take 11000 bytes, well over three sectors.
TEST(DiscBuilder, LaysFoldersOverSeveralSectors) {
  DiscBuilder b;
  for (int i = 0; i < 200; ++i) b.add_file(fmt::format("BIG/NAME_NUMBER_{:04}.DAT", i), Bytes{1});
  b.add_dir("EMPTY");
  b.add_padding_sectors(3);
  const BuiltDisc d = b.build();
  const auto& big = d.entry("BIG");
  EXPECT_TRUE(big.is_dir);
  EXPECT_EQ(big.size % SECTOR_DATA, 0u);
  EXPECT_GE(big.size, 3 * SECTOR_DATA);
  // A folder without files still takes a whole sector, as it holds the records for itself and its
  // parent.
  EXPECT_EQ(d.entry("EMPTY").size, SECTOR_DATA);
  for (int i = 0; i < 200; ++i) {
    const auto& e = d.entry(fmt::format("BIG/NAME_NUMBER_{:04}.DAT;1", i));
    // Records never cross a sector boundary.
    const std::size_t in_sector = (e.record_offset - d.user_data_offset()) % RAW_SECTOR;
    // The first byte of a record is its length, so this sum is where the record ends within the
    // sector's user data.
    EXPECT_LE(in_sector + d.bin[e.record_offset], SECTOR_DATA);
    EXPECT_EQ(le32_at(d.bin, e.record_offset + 2), e.lba);
  }
  // The last file takes one sector, and the three padding sectors come after it.
  EXPECT_EQ(d.entry("BIG/NAME_NUMBER_0199.DAT;1").lba + 1 + 3, d.sector_count());
}

TEST(DiscBuilder, WritesStreamSectorsAsGiven) {
  DiscBuilder b;
  const Subheader audio{1, 2, SUBMODE_AUDIO | SUBMODE_FORM2 | SUBMODE_REALTIME, 0x05};
  b.add_stream("MUSIC/SONG.XA", {{audio, Bytes(FORM2_DATA, 0x33)}, {audio, Bytes{7}}});
  const BuiltDisc d = b.build();
  const auto& e = d.entry("MUSIC/SONG.XA;1");
  // The folder record counts 2048 bytes for each sector, although a form 2 sector carries more.
  EXPECT_EQ(e.size, 2 * SECTOR_DATA);
  const std::size_t s0 = e.lba * RAW_SECTOR;
  // The subheader is stored twice in a row, so the four bytes repeat.
  EXPECT_EQ(Bytes(d.bin.begin() + s0 + 16, d.bin.begin() + s0 + 24),
            (Bytes{1, 2, audio.submode, 5, 1, 2, audio.submode, 5}));
  EXPECT_EQ(d.bin[s0 + 24 + FORM2_DATA - 1], 0x33);
  // The second payload is one byte long; what follows it is filled with zeros.
  EXPECT_EQ(d.bin[s0 + RAW_SECTOR + 24], 7);
  EXPECT_EQ(d.bin[s0 + RAW_SECTOR + 25], 0);
}

TEST(DiscBuilder, WritesBinAndCue) {
  DiscBuilder b;
  b.add_file("X.BIN", Bytes(10, 1));
  const BuiltDisc d = b.build();
  TempDir dir;
  // The "out" folder does not exist yet, so write_disc has to create it.
  const auto cue = write_disc(dir.path() / "out", "test", d);
  EXPECT_EQ(cue, dir.path() / "out" / "test.cue");
  EXPECT_EQ(base::read_file(dir.path() / "out" / "test.bin").value(), d.bin);
  EXPECT_EQ(base::read_text_file(cue).value(),
            "FILE \"test.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  EXPECT_EQ(cue_sheet("a.bin", SectorMode::Mode1),
            "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
}

}  // namespace
}  // namespace disc_builder_test
}  // namespace gw::testkit
