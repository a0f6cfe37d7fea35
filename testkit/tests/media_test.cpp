// Tests of the XA and STR writers' byte layouts (the decoders' tests check what they mean).
#include <gtest/gtest.h>

#include "testkit/exe.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/str.hpp"
#include "testkit/xa.hpp"

namespace gw::testkit {
namespace media_test {
namespace {

// Checks the XA and STR writers byte by byte, using short synthetic tones and frames whose sector
// counts can be worked out by hand. The XA tests go from encoded audio to sectors, then to raw
// disc sectors and interleaved channels. The STR tests split a frame over video sectors and mix in
// sectors from the same XA writer. The table tests follow pointers stored in the built files back
// to their text, reading each word through one little-endian helper.
std::uint32_t le32_at(const Bytes& b, std::size_t at) {
  // The top byte is widened before its shift, since 0x80 << 24 does not fit a signed int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

TEST(XaWriter, CodingBytesSectorsAndMarkers) {
  EXPECT_EQ(xa_coding_byte({37800, 4, false}), 0x00);
  EXPECT_EQ(xa_coding_byte({37800, 4, true}), 0x01);
  // 0x15 is three flags together: 0x01 for stereo, 0x04 for 18900 Hz and 0x10 for 8-bit samples.
  EXPECT_EQ(xa_coding_byte({18900, 8, true}), 0x15);
  // 18 groups of 4 units of 28 samples are 2016 samples, or 1008 stereo frames.
  EXPECT_EQ(xa_frames_per_sector({37800, 8, true}), 1008u);
  // A 4-bit mono sector holds 18 * 8 * 28 = 4032 samples, so 5000 need a second sector.
  const auto audio = xa_encode(xa_tone(440, 18900, 5000), {18900, 4, false});
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].size(), XA_SECTOR_AUDIO);
  // Every parameter keeps its shift at 12 or below and its copies agree.
  for (std::size_t g = 0; g < 18; ++g) {
    // A group is 128 bytes: a 16-byte header, then the samples. Header bytes 4 to 11 are the eight
    // units' parameters; 0 to 3 repeat 4 to 7, and 12 to 15 repeat 8 to 11.
    const std::uint8_t* p = audio[0].data() + 128 * g;
    for (std::size_t k = 0; k < 8; ++k) EXPECT_LE(p[4 + k] & 15, 12);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(p[k], p[4 + k]);
      EXPECT_EQ(p[12 + k], p[8 + k]);
    }
  }
  const StreamSector s = xa_audio_sector(audio[1], 1, 5, {18900, 4, false});
  EXPECT_EQ(s.subheader.channel, 5);
  EXPECT_EQ(s.subheader.submode, SUBMODE_AUDIO | SUBMODE_FORM2 | SUBMODE_REALTIME);
  EXPECT_EQ(s.subheader.coding, 0x04);
  EXPECT_EQ(s.payload.size(), FORM2_DATA);
  const StreamSector end = xa_end_marker(5);
  EXPECT_EQ(end.subheader.submode, SUBMODE_DATA);
  EXPECT_EQ(end.payload[0], 0x60);
  EXPECT_EQ(end.payload[1], 0x01);
  // The marker names its channel in the payload, shifted left by two: channel 5 gives 20.
  EXPECT_EQ(end.payload[3], 5 << 2);
  const auto raw = raw_stream_sectors(std::vector<StreamSector>{end, s});
  ASSERT_EQ(raw.size(), 2 * RAW_SECTOR);
  // A raw sector starts with 12 sync and 4 header bytes, so the subheader is at 16 and its second
  // copy at 20. The channel is the second byte of each, and the payload starts at 24.
  EXPECT_EQ(raw[RAW_SECTOR + 17], 5);
  EXPECT_EQ(raw[RAW_SECTOR + 21], 5);
  EXPECT_EQ(raw[24], 0x60);
}

TEST(XaWriter, InterleavesRoundByRound) {
  const auto a = xa_channel_sectors(xa_tone(440, 37800, 3 * 2016), {37800, 4, true}, 1, 0);
  const auto b = xa_channel_sectors(xa_tone(660, 37800, 2016), {37800, 4, true}, 1, 1);
  const auto mixed = xa_interleave({a, b});
  ASSERT_EQ(mixed.size(), 6u);
  // The first channel has three audio sectors and a marker, the second one and a marker. A channel
  // that has run out leaves no gap. Entry 3 is the second channel's marker, whose subheader still
  // says channel 0.
  const std::uint8_t channels[] = {0, 1, 0, 0, 0, 0};
  const std::uint8_t submodes[] = {XA_AUDIO_SUBMODE, XA_AUDIO_SUBMODE, XA_AUDIO_SUBMODE,
                                   SUBMODE_DATA,     XA_AUDIO_SUBMODE, SUBMODE_DATA};
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mixed[i].subheader.channel, channels[i]);
    EXPECT_EQ(mixed[i].subheader.submode, submodes[i]);
  }
}

TEST(XaWriter, TheExecutableListsTheMusicFiles) {
  ExeBuilder exe;
  put_xa_file_list(exe, STANDARD_XA_FILES);
  const Bytes f = exe.build();
  // File offset of a loaded address: the executable's header takes 2048 bytes before the data for
  // LOAD_ADDR. List entries are 12 bytes, with the text pointer first.
  const std::size_t list = 2048 + (XA_LIST_ADDR - ExeBuilder::LOAD_ADDR);
  for (std::size_t i = 0; i < STANDARD_XA_FILES.size(); ++i) {
    const std::uint32_t ptr = le32_at(f, list + 12 * i);
    const std::size_t at = 2048 + (ptr - ExeBuilder::LOAD_ADDR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + at)), STANDARD_XA_FILES[i]);
  }
  // A null pointer ends the list.
  EXPECT_EQ(le32_at(f, list + 12 * STANDARD_XA_FILES.size()), 0u);
  const auto files = standard_music_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].path, "XA/MUSIC1.XA");
  // Eight channels of 38 sectors and an end marker each.
  EXPECT_EQ(files[1].sectors.size(), 8u * 39);
}

TEST(StrWriter, VideoSectorHeadersAndInterleaving) {
  const Bytes frame(5000, 0xAB);
  // Each sector carries 2016 frame bytes after a 32-byte header, so 5000 bytes fill two sectors
  // and put 968 in the third.
  const auto v = str_video_sectors(frame, 42, 320, 240, 3);
  ASSERT_EQ(v.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Bytes& p = v[i].payload;
    EXPECT_EQ(v[i].subheader.submode, SUBMODE_DATA);
    EXPECT_EQ(v[i].subheader.channel, 3);
    EXPECT_EQ(p[0] | p[1] << 8, 0x0160);
    EXPECT_EQ(p[2] | p[3] << 8, 0x8001);
    EXPECT_EQ(p[4] | p[5] << 8, static_cast<int>(i));
    EXPECT_EQ(p[6] | p[7] << 8, 3);
    EXPECT_EQ(le32_at(p, 8), 42u);
    EXPECT_EQ(le32_at(p, 12), 5000u);
    EXPECT_EQ(p[16] | p[17] << 8, 320);
    EXPECT_EQ(p[18] | p[19] << 8, 240);
    EXPECT_EQ(p[32], 0xAB);
  }
  // The last frame byte is at 32 + 967; the rest of the sector is zero padding.
  EXPECT_EQ(v[2].payload[32 + 5000 - 4032 - 1], 0xAB);
  EXPECT_EQ(v[2].payload[32 + 5000 - 4032], 0);
  const auto audio = xa_channel_sectors(xa_tone(440, 37800, 3 * 2016), {37800, 4, true}, 1, 0);
  // Every fourth sector is audio: nine video and three audio sectors make 12. The audio's own end
  // marker is not taken over.
  const auto movie = str_interleave({v, v, v}, audio, 4);
  ASSERT_EQ(movie.size(), 12u);
  for (const std::size_t i : {3u, 7u, 11u}) EXPECT_EQ(movie[i].subheader.submode, XA_AUDIO_SUBMODE);
}

TEST(StrWriter, EncodedFramesAndTheMovieTable) {
  const Bytes f = mdec_encode_frame(test_pattern(32, 16, 0), 5);
  EXPECT_EQ(f.size() % 4, 0u);
  EXPECT_EQ(f[2] | f[3] << 8, 0x3800);
  EXPECT_EQ(f[4] | f[5] << 8, 5);
  EXPECT_EQ(f[6] | f[7] << 8, 2);
  const Bytes fmv = standard_fmv_bin();
  // The pointer table has 4-byte entries, and subtracting the load address gives the file offset
  // directly, as this file has no header. The 2-byte table at 15764 starts 124 bytes later, after
  // 31 pointers.
  const std::uint32_t addr = le32_at(fmv, 15640 + 4 * 29);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fmv.data() + (addr - 0x800E3DD8))),
            "\\FMV\\LOGO_B");
  EXPECT_EQ(fmv[15764 + 2 * 29], 24);
  EXPECT_EQ(le32_at(fmv, 15640), 0u);
  EXPECT_EQ(standard_movie_files().size(), 3u);
}

}  // namespace
}  // namespace media_test
}  // namespace gw::testkit
