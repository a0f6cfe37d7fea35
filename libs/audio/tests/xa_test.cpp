// Tests of XA decoding, resampling, channel streaming, the CD volume matrix and the file list.
#include "audio/xa.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "disc/lib.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/ffmpeg.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/xa.hpp"

namespace gw::audio {
namespace {

using testkit::Bytes;
using testkit::StreamSector;
using testkit::XaFormat;

// The test kit's format and the decoder's coding are separate types; this keeps encoder and
// decoder on the same rate, bits and channel layout.
XaCoding coding_of(XaFormat f) { return XaCoding{f.rate, f.bits, f.stereo}; }

// One sector's sound groups with every unit given the same parameter byte and every data byte
// the same value.
Bytes uniform_groups(std::uint8_t param, std::uint8_t data) {
  // The whole sector is filled with data first, then the 16 header bytes of each 128-byte group
  // are overwritten, which leaves 112 sample bytes per group.
  Bytes b(XA_AUDIO_BYTES, data);
  for (std::size_t g = 0; g < XA_SOUND_GROUPS; ++g)
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(g * XA_GROUP_BYTES), 16, param);
  return b;
}

// Sectors made on demand, with every read recorded.
class FakeSource final : public SectorSource {
 public:
  explicit FakeSource(std::function<StreamSector(std::uint32_t)> make) : make_(std::move(make)) {}
  // The request is recorded before the failure check, so refused reads appear in the list as well.
  // Sectors are appended to the buffer, and a refused read leaves it as it was.
  bool read(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& buffer) override {
    reads.push_back({first, count});
    // The sum is taken in 64 bits so that a high sector number cannot wrap around and slip under
    // fail_from. With fail_from at 11, a read of 12 sectors from 0 fails while 11 sectors succeed.
    if (fail || std::uint64_t{first} + count > fail_from) return false;
    std::vector<StreamSector> sectors;
    for (std::uint32_t i = 0; i < count; ++i) sectors.push_back(make_(first + i));
    const Bytes raw = testkit::raw_stream_sectors(sectors);
    buffer.insert(buffer.end(), raw.begin(), raw.end());
    return true;
  }
  // Holds (first sector, count) pairs in call order, which lets tests check how the stream batches
  // its reads.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
  bool fail = false;
  /// Reads reaching this sector fail, as at a damaged end of the image.
  std::uint64_t fail_from = UINT64_MAX;

 private:
  // Runs again whenever a sector is read again, so it has to return the same sector for the same
  // number if looping tests are to hold.
  std::function<StreamSector(std::uint32_t)> make_;
};

constexpr XaFormat STEREO_37800{37800, 4, true};

// A stream file held as sectors: audio of `format` for every lba listed in `audio`, else data.
FakeSource sectors_source(std::vector<StreamSector> sectors) {
  // The lambda owns the sectors, so the returned source does not depend on the caller's vector.
  // Numbers past its end give data sectors, which a stream skips instead of failing on.
  return FakeSource([sectors = std::move(sectors)](std::uint32_t lba) {
    return lba < sectors.size() ? sectors[lba] : testkit::xa_data_sector();
  });
}

StreamSector tone_sector(XaFormat f = STEREO_37800, std::uint8_t file = 1,
                         std::uint8_t channel = 0) {
  // The tone is exactly one sector long, so the first encoded sector holds all of it.
  const auto tone = testkit::xa_tone(440.0, f.rate, testkit::xa_frames_per_sector(f));
  return testkit::xa_audio_sector(testkit::xa_encode(tone, f).front(), file, channel, f);
}

// A sector has 18 groups. At 4 bits each group has 8 units of 28 samples, so mono gives 18 × 8 ×
// 28 = 4032 frames. Using 8 bits halves the units, and stereo halves the frames because two units
// make up one run of frames.
TEST(XaDecodeSector, FrameCountsPerCoding) {
  const struct {
    XaFormat format;
    std::size_t frames;
  } cases[] = {{{37800, 4, false}, 4032},
               {{37800, 4, true}, 2016},
               {{18900, 8, false}, 2016},
               {{18900, 8, true}, 1008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.format.bits} << " bits, stereo " << c.format.stereo);
    XaDecoder d;
    // The 7 already in the output must survive, as the decoder appends. That is why the size below
    // is one more than the frame count.
    std::vector<std::uint32_t> out{7};
    EXPECT_EQ(xa_decode_sector(d, uniform_groups(0x1C, 0x35), coding_of(c.format), out), c.frames);
    EXPECT_EQ(out.size(), c.frames + 1);
    EXPECT_EQ(out.front(), 7u);
  }
  XaDecoder d;
  std::vector<std::uint32_t> out;
  // Only whole 128-byte groups are decoded: 300 bytes hold two, and the last 44 bytes are ignored.
  // Two groups of 8 × 28 = 224 mono frames give 448.
  EXPECT_EQ(xa_decode_sector(d, Bytes(300, 0x11), {37800, 4, false}, out), 2u * 224);
}

TEST(XaDecodeSector, FiltersClampAndNibbleOrder) {
  // Unit 0: shift 12, filter 0, low nibbles 1; unit 1: high nibbles 0xF (-1). Filter 0 has no
  // prediction, so the samples are the raw values.
  Bytes b(XA_AUDIO_BYTES, 0);
  // The parameter of unit u is read from header byte 4 + u, so these two bytes set units 0 and 1,
  // the first left and right units in stereo.
  b[4] = 12;
  b[5] = 12;
  // Each of the 28 sample rows is 4 bytes wide. The first byte of a row holds unit 0 in its low
  // nibble and unit 1 in its high nibble.
  for (std::size_t m = 0; m < 28; ++m) b[16 + 4 * m] = 0xF1;
  XaDecoder d;
  std::vector<std::uint32_t> out;
  xa_decode_sector(d, b, {37800, 4, true}, out);
  EXPECT_EQ(frame_left(out[0]), 1);
  EXPECT_EQ(frame_right(out[0]), -1);
  EXPECT_EQ(frame_left(out[27]), 1);

  // Shift 0, filter 1 (K0 60) and nibble 7 every time: 28672, then 28672 + 26880 clamps.
  XaDecoder loud;
  out.clear();
  // Nibble 7 is widened to 7 << 12 = 28672. The second sample adds 28672 × 60 / 64 = 26880, which
  // makes 55552 and is held at 32767. Mono puts the same value on both sides.
  xa_decode_sector(loud, uniform_groups(0x10, 0x77), {37800, 4, false}, out);
  EXPECT_EQ(frame_left(out[0]), 28672);
  EXPECT_EQ(frame_left(out[1]), 32767);
  EXPECT_EQ(frame_right(out[1]), 32767);
  // 8 bits: byte 0x80 is -32768 before the shift; shift 8 leaves -128, the history -128.
  XaDecoder eight;
  out.clear();
  xa_decode_sector(eight, uniform_groups(0x08, 0x80), {37800, 8, false}, out);
  EXPECT_EQ(frame_left(out[0]), -128);
  EXPECT_EQ(eight.left_newest, -128);
}

TEST(XaDecodeSector, ShiftsAbove12DecodeAs9) {
  for (std::uint8_t shift : {13, 14, 15}) {
    SCOPED_TRACE(int{shift});
    for (std::uint8_t filter = 0; filter < 4; ++filter) {
      // A non-zero left history makes the prediction filters count from the first sample on. From
      // silence, the early samples would test little but the shift.
      XaDecoder a{1000, -500, 0, 0};
      // Both decoders start from the same state. For shift 13 and filter 2, one decodes parameter
      // 0x2D and the other 0x29.
      XaDecoder b = a;
      std::vector<std::uint32_t> out_a, out_b;
      xa_decode_sector(a, uniform_groups(static_cast<std::uint8_t>(filter << 4 | shift), 0x9C),
                       {37800, 4, true}, out_a);
      xa_decode_sector(b, uniform_groups(static_cast<std::uint8_t>(filter << 4 | 9), 0x9C),
                       {37800, 4, true}, out_b);
      EXPECT_EQ(out_a, out_b);
      // The history is compared too, since it carries into the next sector and a difference there
      // would be heard later.
      EXPECT_EQ(a, b);
    }
  }
}

TEST(XaDecodeSector, MonoCopiesHistoryToTheRightStereoKeepsThemApart) {
  // The right history starts at 555 and 666, so the test can see that mono decoding replaces it
  // with the left one. A later stereo sector then starts from the same history on both sides.
  XaDecoder mono{0, 0, 555, 666};
  std::vector<std::uint32_t> out;
  xa_decode_sector(mono, uniform_groups(0x24, 0x3D), {37800, 4, false}, out);
  EXPECT_NE(mono.left_newest, 0);
  EXPECT_EQ(mono.right_newest, mono.left_newest);
  EXPECT_EQ(mono.right_previous, mono.left_previous);

  // Left units (even) loud, right units (odd) silent with filter 0: the right history stays 0.
  Bytes b(XA_AUDIO_BYTES, 0);
  // Byte 0x05 gives nibble 5 to the even unit and 0 to the odd one.
  for (std::size_t g = 0; g < XA_SOUND_GROUPS; ++g)
    for (std::size_t m = 0; m < 28; ++m)
      for (std::size_t k = 0; k < 4; ++k) b[g * 128 + 16 + 4 * m + k] = 0x05;
  // Only even units get filter 1 and shift 4. The odd units keep parameter 0, so any right value
  // other than 0 could come only from mixed-up histories.
  for (std::size_t g = 0; g < XA_SOUND_GROUPS; ++g)
    for (std::size_t k = 0; k < 8; k += 2) b[g * 128 + 4 + k] = 0x14;
  XaDecoder stereo;
  out.clear();
  xa_decode_sector(stereo, b, {37800, 4, true}, out);
  EXPECT_NE(stereo.left_newest, 0);
  EXPECT_EQ(stereo.right_newest, 0);
  EXPECT_EQ(stereo.right_previous, 0);
  EXPECT_EQ(frame_right(out.back()), 0);
}

// The output rate is 44100 Hz and the count is rounded up: 2016 × 44100 / 37800 = 2352 exactly,
// while one frame at 18900 Hz gives 2.33 and so 3. A rate of 0 yields no frames instead of a
// division by zero.
TEST(XaResample, CountsAndInterpolation) {
  const struct {
    std::size_t n;
    std::uint32_t rate;
    std::size_t expected;
  } counts[] = {{2016, 37800, 2352},
                {4032, 37800, 4704},
                {2016, 18900, 4704},
                {4032, 18900, 9408},
                {1, 18900, 3},
                {0, 37800, 0},
                {5, 0, 0}};
  for (const auto& c : counts) {
    SCOPED_TRACE(testing::Message() << c.n << " at " << c.rate);
    std::vector<std::uint32_t> in(c.n, pack_frame(100, -100));
    std::vector<std::uint32_t> out;
    xa_resample(in, c.rate, out);
    EXPECT_EQ(out.size(), c.expected);
    // A constant input has to stay constant, including the frames after the last input frame,
    // where there is no next frame to blend with.
    for (const auto f : out) EXPECT_EQ(f, pack_frame(100, -100));
  }
  // Two frames at 18900 Hz: phases 0, 18900, 37800 between them, then the last frame with
  // itself; the division truncates toward zero.
  std::vector<std::uint32_t> out{1};
  const std::uint32_t in[] = {pack_frame(0, 0), pack_frame(1000, -1000)};
  // The second output is 1000 × 18900 / 44100 = 428.57, cut to 428, and its negative is cut to
  // -428. The leading 1 shows that the frames are appended.
  xa_resample(in, 18900, out);
  const std::vector<std::uint32_t> expected = {1,
                                               pack_frame(0, 0),
                                               pack_frame(428, -428),
                                               pack_frame(857, -857),
                                               pack_frame(1000, -1000),
                                               pack_frame(1000, -1000)};
  EXPECT_EQ(out, expected);
  // Full-scale steps do not overflow.
  out.clear();
  const std::uint32_t wide[] = {pack_frame(-32768, 32767), pack_frame(32767, -32768)};
  xa_resample(wide, 37800, out);
  // The step of 65535 times 37800 is 2477223000, more than a signed 32-bit integer holds, so the
  // product needs 64 bits. The left result is -32768 + 56172 = 23404.
  EXPECT_EQ(out[1], pack_frame(static_cast<std::int16_t>(-32768 + 65535LL * 37800 / 44100),
                               static_cast<std::int16_t>(32767 - 65535LL * 37800 / 44100)));
}

TEST(CdVolumeMatrix, UnitySwapAndClipping) {
  const std::uint32_t frames[] = {pack_frame(0, 0), pack_frame(1234, -4321),
                                  pack_frame(-32768, 32767), pack_frame(30000, -30000)};
  for (const auto f : frames) {
    SCOPED_TRACE(f);
    // A volume of 128 is unity, since products are shifted right by 7. The first and third volumes
    // keep each side in place; the second and fourth cross them, left to right and right to left.
    EXPECT_EQ(cd_volume_matrix({128, 0, 128, 0}, f), f);
    EXPECT_EQ(cd_volume_matrix({0, 128, 0, 128}, f), pack_frame(frame_right(f), frame_left(f)));
  }
  // 30000 × 255 >> 7 is 59765, but the negative product rounds down to -59766, so the sum is -1
  // and not 0.
  EXPECT_EQ(cd_volume_matrix({255, 255, 255, 255}, pack_frame(30000, -30000)), pack_frame(-1, -1));
  EXPECT_EQ(cd_volume_matrix({255, 255, 255, 255}, pack_frame(30000, 30000)),
            pack_frame(32767, 32767));
  EXPECT_EQ(cd_volume_matrix({255, 255, 255, 255}, pack_frame(-30000, -30000)),
            pack_frame(-32768, -32768));
  // Each product is shifted on its own: -1 × 64 >> 7 is -1, twice.
  EXPECT_EQ(cd_volume_matrix({64, 0, 0, 64}, pack_frame(-1, -1)), pack_frame(-2, 0));
}

TEST(XaEncoder, RoundTripsWithinTheQuantisationError) {
  const XaFormat formats[] = {
      {37800, 4, true}, {37800, 4, false}, {18900, 4, true}, {18900, 8, false}, {37800, 8, true}};
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << " " << int{f.bits} << " " << f.stereo);
    const std::size_t n = 3 * testkit::xa_frames_per_sector(f);
    const auto tone = testkit::xa_tone(523.25, f.rate, n, 12000.0);
    // One decoder runs through the three sectors, because the encoded samples of a sector depend
    // on the history left by the one before.
    XaDecoder d;
    std::vector<std::uint32_t> out;
    for (const Bytes& sector : testkit::xa_encode(tone, f))
      xa_decode_sector(d, sector, coding_of(f), out);
    ASSERT_EQ(out.size(), n);
    double err = 0;
    double power = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double l = frame_left(tone[i]);
      // Mono decodes to the same value on both sides, so the left input is the reference for both.
      const double r = f.stereo ? frame_right(tone[i]) : l;
      err += std::pow(l - frame_left(out[i]), 2) + std::pow(r - frame_right(out[i]), 2);
      power += l * l + r * r;
    }
    // The error is held to at least 1 so that a perfect round trip does not divide by zero. The
    // limits are in decibels, and 8-bit samples must come much closer than 4-bit ones.
    const double snr = 10 * std::log10(power / std::max(err, 1.0));
    EXPECT_GT(snr, f.bits == 8 ? 45.0 : 25.0);
  }
}

// The range is half open: start is the first sector played, and end is the first one not played.
XaStream opened(std::uint32_t start, std::uint32_t end, std::uint8_t channel = 0,
                bool loop = false) {
  XaStream s;
  xa_stream_open(s, start, end, channel, loop);
  return s;
}

// Values left by an earlier playback are planted first, so a field that opening forgets to reset
// keeps its old value and fails a check.
TEST(XaStream, OpenResetsEveryField) {
  XaStream s;
  s.sector_buffer.assign(10, 1);
  s.decoder.left_newest = 9;
  s.finished = true;
  s.loop_count = 4;
  s.first_buffered_sector = 17;
  xa_stream_open(s, 100, 200, 3, true);
  EXPECT_TRUE(s.sector_buffer.empty());
  EXPECT_EQ(s.decoder, XaDecoder{});
  // 4032 frames is the most one sector can decode to (4-bit mono), so room for any sector is
  // reserved at opening.
  EXPECT_GE(s.decode_buffer.capacity(), 4032u);
  EXPECT_EQ(s.start_sector, 100u);
  EXPECT_EQ(s.current_sector, 100u);
  EXPECT_EQ(s.end_sector, 200u);
  EXPECT_EQ(s.first_buffered_sector, 0u);
  EXPECT_EQ(s.sectors_per_read, 32u);
  EXPECT_EQ(s.loop_count, 0u);
  EXPECT_TRUE(s.loop);
  EXPECT_FALSE(s.finished);
  EXPECT_EQ(s.channel, 3);
}

TEST(XaStream, DecodesItsChannelAndSkipsEverythingElse) {
  const XaFormat bad_rate{37800, 4, true};
  StreamSector rate2 = tone_sector();
  // The rate field is bits 2 and 3 of the coding byte. The format itself is valid with rate bits
  // 0, and it is the OR with 2 << 2 that makes the rate unknown.
  rate2.subheader.coding = static_cast<std::uint8_t>(testkit::xa_coding_byte(bad_rate) | 2 << 2);
  StreamSector size2 = tone_sector();
  // The sample size field is bits 4 and 5, set here to the unknown value 2 in the same way.
  size2.subheader.coding = static_cast<std::uint8_t>(testkit::xa_coding_byte(bad_rate) | 2 << 4);
  const struct {
    const char* name;
    StreamSector sector;
    XaStep step;
  } cases[] = {
      {"own channel, 37800 Hz stereo", tone_sector(), {XaStatus::Decoded, 2352}},
      {"18900 Hz mono", tone_sector({18900, 4, false}), {XaStatus::Decoded, 9408}},
      {"8-bit stereo", tone_sector({37800, 8, true}), {XaStatus::Decoded, 1176}},
      {"file 2", tone_sector(STEREO_37800, 2, 0), {XaStatus::Skipped, 0}},
      {"another channel", tone_sector(STEREO_37800, 1, 1), {XaStatus::Skipped, 0}},
      {"rate bits 2", rate2, {XaStatus::Skipped, 0}},
      {"size bits 2", size2, {XaStatus::Skipped, 0}},
      {"data sector", testkit::xa_data_sector(Bytes(100, 0x60)), {XaStatus::Skipped, 0}},
      {"another channel's end marker", testkit::xa_end_marker(1), {XaStatus::Skipped, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case sits at sector 1 and the stream starts there, so a mix-up between sector numbers
    // and positions in the buffer would pick up the data sector at 0.
    FakeSource src = sectors_source({testkit::xa_data_sector(), c.sector});
    XaStream s = opened(1, 3);
    std::vector<std::uint32_t> out;
    EXPECT_EQ(xa_stream_step(s, src, out), c.step);
    EXPECT_EQ(out.size(), c.step.frames);
    // A skipped sector moves the stream on by one just as a decoded one does; otherwise it would
    // stay on the same sector forever.
    EXPECT_EQ(s.current_sector, 2u);
  }
}

TEST(XaStream, OwnEndMarkerEndsOrLoopsWithoutPassingIt) {
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    // The tone after the marker must never play: the marker ends this channel before the end
    // sector is reached.
    FakeSource src = sectors_source({tone_sector(), testkit::xa_end_marker(0), tone_sector()});
    XaStream s = opened(0, 3, 0, loop);
    std::vector<std::uint32_t> out;
    EXPECT_EQ(xa_stream_step(s, src, out).status, XaStatus::Decoded);
    const XaStep step = xa_stream_step(s, src, out);
    EXPECT_EQ(step.status, loop ? XaStatus::Looped : XaStatus::End);
    // Without a loop the stream stays on the marker at sector 1. With a loop it goes back to
    // sector 0, and the next step decodes that sector again.
    EXPECT_EQ(s.current_sector, loop ? 0u : 1u);
    EXPECT_EQ(s.loop_count, loop ? 1u : 0u);
    EXPECT_EQ(s.finished, !loop);
    EXPECT_EQ(xa_stream_step(s, src, out).status, loop ? XaStatus::Decoded : XaStatus::End);
  }
}

TEST(XaStream, LoopsAtTheEndSectorRereadingOnlyWhenTheStartIsNotBuffered) {
  const struct {
    std::uint32_t start, end;
    std::size_t reads_after_loop;
  } cases[] = {{0, 4, 1}, {0, 40, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    FakeSource src([](std::uint32_t) { return tone_sector(); });
    XaStream s = opened(c.start, c.end, 0, true);
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = c.start; i < c.end; ++i)
      ASSERT_EQ(xa_stream_step(s, src, out).status, XaStatus::Decoded);
    const XaDecoder history = s.decoder;
    // Looping is a step of its own that yields no audio. The decoder history is kept over the
    // jump, so the first sector of the second pass is predicted from the last sector of the first.
    EXPECT_EQ(xa_stream_step(s, src, out).status, XaStatus::Looped);
    EXPECT_EQ(s.current_sector, c.start);
    EXPECT_EQ(s.loop_count, 1u);
    EXPECT_EQ(s.decoder, history);
    EXPECT_EQ(xa_stream_step(s, src, out).status, XaStatus::Decoded);
    EXPECT_EQ(src.reads.size(), c.reads_after_loop);
    EXPECT_EQ(src.reads.back(), (std::pair<std::uint32_t, std::uint32_t>{0, std::min(c.end, 32u)}));
  }
}

TEST(XaStream, ReadsThirtyTwoSectorsAtATimeAndAFailedReadEnds) {
  FakeSource src([](std::uint32_t) { return testkit::xa_data_sector(); });
  XaStream s = opened(10, 50);
  std::vector<std::uint32_t> out;
  // The first 32 steps use up sectors 10..41. The 33rd needs sector 42 and causes the second read,
  // cut to 8 sectors so that it stops at 50.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(xa_stream_step(s, src, out).status, XaStatus::Skipped);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> reads = {{10, 32}, {42, 8}};
  EXPECT_EQ(src.reads, reads);
  src.fail = true;
  XaStream t = opened(0, 5);
  EXPECT_EQ(xa_stream_step(t, src, out), (XaStep{XaStatus::End, 0}));
  EXPECT_TRUE(t.finished);
  // Once finished, a stream keeps answering End without touching the source, so a caller may step
  // it again at no cost.
  EXPECT_EQ(xa_stream_step(t, src, out), (XaStep{XaStatus::End, 0}));
  // The failed batch, then its first sector alone; the ended stream reads nothing more.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> failed = {{10, 32}, {42, 8}, {0, 5},
                                                                        {0, 1}};
  EXPECT_EQ(src.reads, failed);
}

TEST(XaStream, AFailedBatchPlaysTheSectorsBeforeTheFailure) {
  const struct {
    const char* name;
    std::uint32_t fail_from;
    std::uint32_t decoded;
  } cases[] = {
      {"only the last of 12 is short", 11, 11},
      {"the first is short", 0, 0},
      {"none is short", 100, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource src([](std::uint32_t) { return tone_sector(); });
    src.fail_from = c.fail_from;
    XaStream s = opened(0, 12);
    std::vector<std::uint32_t> out;
    std::uint32_t decoded = 0;
    // The guard of 20 lies above the 12 sectors of the range, so it cuts no case short but stops
    // the test if the stream never ends.
    for (int guard = 0; guard < 20 && xa_stream_step(s, src, out).status == XaStatus::Decoded;
         ++guard)
      ++decoded;
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(out.size(), std::size_t{c.decoded} * 2352);
  }
}

TEST(XaStreamPump, StopsOnceItHasEnoughFrames) {
  FakeSource src = sectors_source(
      {tone_sector(), testkit::xa_data_sector(), tone_sector(), tone_sector(), tone_sector()});
  XaStream s = opened(0, 5);
  std::vector<std::uint32_t> out;
  // One sector gives 2352 frames, which is below 4096, so the pump goes past the data sector and
  // decodes another for 4704. It adds whole sectors and may therefore exceed the number asked for.
  EXPECT_EQ(xa_stream_pump(s, src, out, 4096), XaStatus::Decoded);
  EXPECT_EQ(out.size(), 2u * 2352);
  EXPECT_EQ(s.current_sector, 3u);
  // The 4096 frames are counted anew in each call. The output already holds 4704, yet two more
  // sectors are added.
  EXPECT_EQ(xa_stream_pump(s, src, out, 4096), XaStatus::Decoded);
  EXPECT_EQ(out.size(), 4u * 2352);
  EXPECT_EQ(xa_stream_pump(s, src, out, 4096), XaStatus::End);
  EXPECT_EQ(out.size(), 4u * 2352);
}

TEST(XaStreamPump, GivesUpAfter100001StepsWithoutAudio) {
  FakeSource src([](std::uint32_t) { return testkit::xa_data_sector(); });
  // The range is far longer than the step limit, so End here comes from the limit and not from the
  // end sector. Without a limit, a long run without audio would hold up the caller.
  XaStream s = opened(0, 300000);
  std::vector<std::uint32_t> out;
  EXPECT_EQ(xa_stream_pump(s, src, out, 4096), XaStatus::End);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.current_sector, 100001u);
  EXPECT_TRUE(out.empty());
}

TEST(XaStream, StreamsAMusicFileOfTheTestDisc) {
  testkit::DiscBuilder b;
  for (auto& f : testkit::standard_music_files()) b.add_stream(f.path, std::move(f.sectors));
  testkit::TempDir dir;
  const auto disc = disc::disc_open(testkit::write_disc(dir.path(), "m", b.build()).string());
  ASSERT_TRUE(disc.has_value());
  const auto entry = disc::disc_lookup(*disc, "XA/MUSIC1.XA");
  ASSERT_TRUE(entry.has_value());
  auto source = disc_sector_source(*disc);
  // The size counts 2048 bytes per sector, so shifting it right by 11 gives the number of sectors
  // in the file.
  XaStream s = opened(entry->lba, entry->lba + static_cast<std::uint32_t>(entry->size >> 11), 3);
  std::vector<std::uint32_t> out;
  // The work is done in the condition, which appends to the output on each call. It ends because
  // the stream does not loop.
  while (xa_stream_pump(s, source, out, 4096) != XaStatus::End) {
  }
  // 2 s at 37800 Hz fill 38 sectors; the channel's marker ends it in round 38.
  EXPECT_EQ(out.size(), 38u * 2352);
  // The channels take turns in rounds of 8 sectors, so channel 3 of round 38 is sector 38 × 8 + 3
  // = 307 of the file. The stream stops on the marker, not after it.
  EXPECT_EQ(s.current_sector, entry->lba + 38 * 8 + 3);
  // The tone of track word 11 crosses zero upwards about 2 × 715 times in 2 s.
  int rises = 0;
  for (std::size_t i = 1; i < out.size(); ++i)
    rises += frame_left(out[i - 1]) < 0 && frame_left(out[i]) >= 0;
  // Counting upward zero crossings measures the pitch, which shows that the right channel was
  // picked and resampled at the right speed. A few crossings may be lost or added at the ends.
  EXPECT_NEAR(rises, 2 * testkit::standard_track_tone(11), 3);
}

// An executable with the given path fields: record i points at path i (nullptr: a null pointer).
Bytes exe_with_paths(const std::vector<const char*>& paths) {
  testkit::ExeBuilder exe;
  std::uint32_t record = XA_FILE_LIST_ADDR;
  for (const char* p : paths) {
    if (p) {
      // 64 bytes leave room for the whole 32-byte path field that the reader looks at, even for
      // the longest path tested.
      const std::uint32_t at = exe.alloc(64);
      exe.put_cstring(at, p);
      exe.put_u32(record, at);
    } else {
      // This is the last address below 0x80010000, so it tests the exact edge of the range that a
      // path pointer may lie in.
      exe.put_u32(record, 0x8000FFFF);
    }
    // Records are 12 bytes apart. Only the pointer at the start of each one is filled in.
    record += 12;
  }
  return exe.build();
}

TEST(ExeXaFileList, ReadsPathsUpToTheFirstUnusableRecord) {
  // One backslash and 31 letters fill the 32-byte field and leave no room for the closing zero, so
  // the record counts as unusable. The string has to outlive the cases, which keep only a pointer
  // to it.
  const std::string long_path = "\\" + std::string(31, 'A');
  const struct {
    const char* name;
    std::vector<const char*> paths;
    std::vector<std::string> expected;
  } cases[] = {
      {"three paths, then a pointer below 0x80010000",
       {"\\XA\\A.XA;1", "\\xa\\b.xa", "\\C.XA;1", nullptr, "\\D.XA"},
       {"XA/A.XA", "XA/B.XA", "C.XA"}},
      {"a 32-byte path", {"\\XA\\A.XA;1", long_path.c_str(), "\\D.XA"}, {"XA/A.XA"}},
      {"no leading backslash", {"\\XA\\A.XA", "XA\\B.XA", "\\C.XA"}, {"XA/A.XA"}},
      {"an empty path", {"", "\\C.XA"}, {}},
      {"invalid UTF-8", {"\\X\xFF.XA", nullptr}, {"X\xEF\xBF\xBD.XA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exe_xa_file_list(exe_with_paths(c.paths)), c.expected);
  }
  // With 31 characters the closing zero just fits into the field, so this is the longest path
  // accepted.
  const std::string path31 = "\\" + std::string(30, 'B');
  EXPECT_EQ(exe_xa_file_list(exe_with_paths({path31.c_str(), nullptr})),
            std::vector<std::string>{std::string(30, 'B')});
}

TEST(ExeXaFileList, ShortExecutablesAndPathsPastTheEnd) {
  const Bytes full = exe_with_paths({"\\XA\\A.XA", nullptr});
  // The first pointer needs 4 bytes and only 3 are left, so the list is empty instead of being
  // read past the end.
  EXPECT_TRUE(exe_xa_file_list(std::span(full).first(XA_FILE_LIST_OFFSET + 3)).empty());
  EXPECT_TRUE(exe_xa_file_list({}).empty());
  // A pointer whose 32-byte field would run past the end of the file.
  Bytes cut(XA_FILE_LIST_OFFSET + 40, 0);
  // File offset plus 0x8000F800 gives the address in memory, so offset 0x800 is 0x80010000. The
  // path starts 31 bytes before the end, and its 32-byte field would need one byte more than there
  // is.
  const std::uint32_t ptr = 0x8000F800 + static_cast<std::uint32_t>(cut.size()) - 31;
  for (int i = 0; i < 4; ++i)
    cut[XA_FILE_LIST_OFFSET + i] = static_cast<std::uint8_t>(ptr >> 8 * i);
  // The path itself is well formed and closed by a zero, so the length check alone can refuse it.
  cut[cut.size() - 31] = '\\';
  cut[cut.size() - 30] = 'A';
  EXPECT_TRUE(exe_xa_file_list(cut).empty());
}

TEST(ExeXaFileList, TheStandardExecutableNamesTheTestMusic) {
  testkit::ExeBuilder exe;
  exe.standard_tables();
  const std::vector<std::string> expected = {"XA/MUSIC0.XA", "XA/MUSIC1.XA"};
  EXPECT_EQ(exe_xa_file_list(exe.build()), expected);
}

// ffmpeg's own XA reader on the raw sectors of `stream`: its first audio stream as 16-bit samples
// (interleaved when stereo), or none when ffmpeg fails.
std::optional<std::vector<std::int16_t>> ffmpeg_samples(const std::vector<StreamSector>& stream) {
  // Raw 16-bit little-endian output has no header, so its bytes can be compared directly with the
  // decoded samples.
  const auto out = testkit::ffmpeg_convert(testkit::raw_stream_sectors(stream), "psxstr",
                                           "-map 0:a:0 -f s16le -c:a pcm_s16le");
  if (!out) return std::nullopt;
  std::vector<std::int16_t> samples(out->size() / 2);
  // The high byte is shifted up before the OR, and the cast back to 16 bits restores the sign.
  for (std::size_t k = 0; k < samples.size(); ++k)
    samples[k] = static_cast<std::int16_t>((*out)[2 * k] | (*out)[2 * k + 1] << 8);
  return samples;
}

// 8-bit sectors are left out: ffmpeg's XA reader ignores the sample-size bits and decodes every
// sector as 4-bit (twice our frame count), so there is nothing to compare them with.
TEST(XaDecodeSector, MatchesFfmpegBitForBitOn4BitStreams) {
  if (!testkit::ffmpeg_available()) GTEST_SKIP() << "ffmpeg missing";
  const XaFormat formats[] = {
      {37800, 4, true}, {37800, 4, false}, {18900, 4, true}, {18900, 4, false}};
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << (f.stereo ? " stereo" : " mono"));
    // A chord with a click in it, so that every filter and shift gets used.
    const std::size_t n = 6 * testkit::xa_frames_per_sector(f);
    auto frames = testkit::xa_tone(311.0, f.rate, n, 9000.0);
    const auto high = testkit::xa_tone(2900.0, f.rate, n, 5000.0);
    for (std::size_t i = 0; i < n; ++i) {
      // The click covers frames 1500 to 1999 and comes back every 3500 frames. It is added on the
      // left and subtracted on the right, so a swap of the two sides would show.
      const int click = (i / 500) % 7 == 3 ? 12000 : 0;
      frames[i] = pack_frame(
          static_cast<std::int16_t>(frame_left(frames[i]) + frame_left(high[i]) + click),
          static_cast<std::int16_t>(frame_right(frames[i]) - frame_right(high[i]) - click));
    }
    const auto sectors = testkit::xa_channel_sectors(frames, f, 1, 0);
    XaDecoder d;
    std::vector<std::uint32_t> ours;
    // One decoder serves the whole stream so that its history crosses sector borders. The payload
    // is cut to its audio bytes, and the frames stay at the source rate because no resampling is
    // involved.
    for (const auto& s : sectors)
      xa_decode_sector(d, std::span(s.payload).first(XA_AUDIO_BYTES), coding_of(f), ours);
    const auto theirs = ffmpeg_samples(sectors);
    ASSERT_TRUE(theirs.has_value());
    const std::size_t channels = f.stereo ? 2 : 1;
    // The decoder packs both sides into one frame even for mono, while ffmpeg gives one sample per
    // mono frame, so the sizes differ by the channel count.
    ASSERT_EQ(theirs->size(), ours.size() * channels);
    // Differences are counted and checked once, so a mismatch gives one failure per format and not
    // one for each sample.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      differ += (*theirs)[i * channels] != frame_left(ours[i]);
      if (f.stereo) differ += (*theirs)[i * 2 + 1] != frame_right(ours[i]);
    }
    EXPECT_EQ(differ, 0u);
  }
}

}  // namespace
}  // namespace gw::audio
