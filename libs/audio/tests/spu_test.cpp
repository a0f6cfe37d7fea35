// Tests of the sound processor model: block decoding, pitch, loop flags, envelope, volumes, and
// the decoder checked against an independent one (ffmpeg's adpcm_psx, when it is installed).
#include "audio/spu.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "testkit/bytes.hpp"
#include "testkit/ffmpeg.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/vab.hpp"

namespace gw::audio {
namespace {

using testkit::Bytes;

constexpr std::uint32_t AT = 0x1000;  // where the tests place their blocks

std::array<std::int8_t, 28> all(std::int8_t nibble) {
  std::array<std::int8_t, 28> n{};
  n.fill(nibble);
  return n;
}

// A processor with `blocks` at AT and voice 0 set to play them at unity volume with a fast
// attack that holds at the top.
Spu spu_playing(const Bytes& blocks, std::uint16_t pitch = SPU_PITCH_UNITY) {
  Spu spu = spu_new();
  std::copy(blocks.begin(), blocks.end(), spu.ram.begin() + AT);
  SpuVoice& v = spu.voices[0];
  v.start_address = AT / 8;
  v.pitch = pitch;
  v.volume_left = v.volume_right = 0x3FFF;
  v.adsr1 = testkit::adsr_word1({});
  v.adsr2 = testkit::adsr_word2({});
  spu_key_on(spu, 0);
  return spu;
}

std::vector<std::int16_t> render(Spu& spu, std::uint32_t n) {
  std::vector<std::int16_t> out;
  spu_render(spu, n, out);
  return out;
}

Bytes loud_block(std::uint8_t flags) { return testkit::spu_adpcm_block(0x00, flags, all(7)); }

TEST(Spu, GaussTableRows) {
  const GaussTable g = spu_gauss_table();
  EXPECT_EQ(g[0], (std::array<std::int32_t, 4>{4894, 22804, 4894, 48}));
  EXPECT_EQ(g[128], (std::array<std::int32_t, 4>{719, 15601, 15601, 719}));
  EXPECT_EQ(spu_new().gauss, g);
}

TEST(Spu, VolumeWords) {
  const std::pair<std::uint16_t, std::int32_t> cases[] = {
      {0x0000, 0},      {0x3FFF, 0x7FFE}, {0x4000, -0x8000}, {0x7FFF, -2},
      {0x8000, 0x7FFF}, {0xC123, 0x7FFF}, {0xFFFF, 0x7FFF}};
  for (const auto& [word, factor] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(spu_volume_factor(word), factor);
  }
}

TEST(Spu, DecodesNibblesShiftsAndFilters) {
  SpuVoice v;
  const auto decode = [&](std::uint8_t header, std::int8_t nibble) {
    Bytes ram = testkit::spu_adpcm_block(header, 0, all(nibble));
    v.block_address = 0;
    spu_decode_block(ram, v, true);
    return v.block_samples;
  };
  EXPECT_EQ(decode(0x00, 1)[0], 4096);
  EXPECT_EQ(decode(0x00, -8)[27], -32768);
  EXPECT_EQ(decode(0x0C, 3)[5], 3);
  // Filter 1 adds 60/64 of the newest sample: 4096 then 4096 + 3840.
  v.adpcm_newest = v.adpcm_previous = 0;
  const auto f1 = decode(0x10, 1);
  EXPECT_EQ(f1[0], 4096);
  EXPECT_EQ(f1[1], 4096 + 3840);
  EXPECT_EQ(f1[27], 32767);  // clamped
}

TEST(Spu, FiltersAboveFourAndShiftsAboveTwelve) {
  struct Case {
    std::uint8_t header;
    std::uint8_t same_as;
  };
  const Case cases[] = {{0x50, 0x40}, {0x60, 0x40}, {0x70, 0x40}, {0x3D, 0x39},
                        {0x3E, 0x39}, {0x3F, 0x39}, {0x7D, 0x49}};
  std::array<std::int8_t, 28> nibbles{};
  for (std::size_t i = 0; i < 28; ++i)
    nibbles[i] = static_cast<std::int8_t>(static_cast<int>(i % 16) - 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    SpuVoice a, b;
    a.adpcm_newest = b.adpcm_newest = 1200;
    a.adpcm_previous = b.adpcm_previous = -700;
    spu_decode_block(testkit::spu_adpcm_block(c.header, 0, nibbles), a, true);
    spu_decode_block(testkit::spu_adpcm_block(c.same_as, 0, nibbles), b, true);
    EXPECT_EQ(a.block_samples, b.block_samples);
  }
}

TEST(Spu, LoopStartFlagRecordsTheBlock) {
  Bytes ram(0x2000, 0);
  const Bytes b = loud_block(SPU_FLAG_LOOP_START);
  std::copy(b.begin(), b.end(), ram.begin() + 0x1010);
  SpuVoice v;
  v.block_address = 0x1010;
  spu_decode_block(ram, v, true);
  EXPECT_EQ(v.loop_address, 0x1010 / 8);
  EXPECT_EQ(v.block_flags, SPU_FLAG_LOOP_START);
}

TEST(Spu, PitchConsumesSamples) {
  const std::pair<std::uint16_t, std::uint32_t> cases[] = {
      {0x0800, 0x0800}, {0x1000, 0x1000}, {0x4000, 0x4000}, {0x4001, 0x4000}, {0xFFFF, 0x4000}};
  const Bytes block = loud_block(0);
  const Bytes two = testkit::cat({block, block});
  for (const auto& [pitch, counter] : cases) {
    SCOPED_TRACE(pitch);
    Spu spu = spu_playing(two, pitch);
    render(spu, 1);
    EXPECT_EQ(spu.voices[0].pitch_counter, counter);
  }
  // Four samples a frame: the first block lasts seven frames.
  Spu spu = spu_playing(two, 0x4000);
  render(spu, 6);
  EXPECT_EQ(spu.voices[0].block_address, AT);
  render(spu, 1);
  EXPECT_EQ(spu.voices[0].block_address, AT + 16);
  EXPECT_EQ(spu.voices[0].pitch_counter, 0u);
}

TEST(Spu, LoopEndWithoutRepeatStops) {
  Spu spu = spu_playing(loud_block(SPU_FLAG_LOOP_END));
  render(spu, 27);
  EXPECT_EQ(spu.voices[0].end_flag, 0);
  EXPECT_NE(spu.voices[0].envelope_phase, EnvelopePhase::Off);
  render(spu, 1);
  EXPECT_EQ(spu.voices[0].end_flag, 1);
  EXPECT_EQ(spu.voices[0].envelope_phase, EnvelopePhase::Off);
  EXPECT_EQ(spu.voices[0].envelope_level, 0);
  const auto after = render(spu, 10);
  EXPECT_EQ(after, std::vector<std::int16_t>(20, 0));
}

TEST(Spu, LoopEndWithRepeatJumpsToTheLoopStart) {
  const Bytes first = loud_block(SPU_FLAG_LOOP_START);
  const Bytes last = loud_block(SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT);
  const Bytes intro = loud_block(0);
  // intro, loop start, loop end: playback returns to the second block.
  Spu spu = spu_playing(testkit::cat({intro, first, last}));
  render(spu, 28);
  EXPECT_EQ(spu.voices[0].block_address, AT + 16);
  EXPECT_EQ(spu.voices[0].loop_address, (AT + 16) / 8);
  render(spu, 56);
  EXPECT_EQ(spu.voices[0].block_address, AT + 16);
  EXPECT_EQ(spu.voices[0].end_flag, 1);
  EXPECT_NE(spu.voices[0].envelope_phase, EnvelopePhase::Off);
  const auto out = render(spu, 28);
  EXPECT_NE(out.back(), 0);
}

TEST(Spu, AttackShiftZeroStepZeroReachesDecayOnTheThirdStep) {
  Spu spu = spu_playing(loud_block(0));
  const std::pair<std::int32_t, EnvelopePhase> steps[] = {{14336, EnvelopePhase::Attack},
                                                          {28672, EnvelopePhase::Attack},
                                                          {0x7FFF, EnvelopePhase::Decay}};
  for (const auto& [level, phase] : steps) {
    render(spu, 1);
    EXPECT_EQ(spu.voices[0].envelope_level, level);
    EXPECT_EQ(spu.voices[0].envelope_phase, phase);
  }
}

TEST(Spu, FirstFrameAfterKeyOnIsSilent) {
  Spu spu = spu_playing(loud_block(0));
  const auto out = render(spu, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_NE(out[2], 0);
}

TEST(Spu, VoiceVolumeWordsScaleAndInvert) {
  Spu spu = spu_playing(loud_block(0));
  spu.main_volume_enabled = false;
  spu.voices[0].volume_left = 0x3FFF;
  spu.voices[0].volume_right = 0x4000;
  const auto out = render(spu, 28);
  Spu full = spu_playing(loud_block(0));
  full.main_volume_enabled = false;
  full.voices[0].volume_left = full.voices[0].volume_right = 0x8123;
  const auto out_full = render(full, 28);
  // With the right side at -1.0 it holds -v; the left is v × 0x7FFE / 0x8000, the full word
  // v × 0x7FFF / 0x8000.
  for (std::size_t i = 0; i < out.size(); i += 2) {
    SCOPED_TRACE(i);
    const std::int32_t v = -out[i + 1];
    EXPECT_EQ(out[i], (v * 0x7FFE) >> 15);
    EXPECT_EQ(out_full[i], (v * 0x7FFF) >> 15);
  }
  EXPECT_GT(-out[55], 10000);
}

TEST(Spu, MainVolume) {
  Spu a = spu_playing(loud_block(0));
  a.main_volume_enabled = false;
  Spu b = spu_playing(loud_block(0));
  b.main_volume_left = 0x2000;  // one half
  b.main_volume_right = 0x8000;
  const auto raw = render(a, 20), scaled = render(b, 20);
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    EXPECT_EQ(scaled[i], (raw[i] * 0x4000) >> 15);
    EXPECT_EQ(scaled[i + 1], (raw[i + 1] * 0x7FFF) >> 15);
  }
}

TEST(Spu, KeyOffReleasesToSilence) {
  Spu spu = spu_playing(testkit::cat(
      {loud_block(SPU_FLAG_LOOP_START), loud_block(SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT)}));
  spu.voices[0].adsr2 = testkit::adsr_word2({.release_shift = 0});
  render(spu, 10);
  spu_key_off(spu, 0);
  EXPECT_EQ(spu.voices[0].envelope_phase, EnvelopePhase::Release);
  render(spu, 4);  // -16384 a step
  EXPECT_EQ(spu.voices[0].envelope_phase, EnvelopePhase::Off);
  EXPECT_EQ(render(spu, 4), std::vector<std::int16_t>(8, 0));
  spu_key_off(spu, 0);
  EXPECT_EQ(spu.voices[0].envelope_phase, EnvelopePhase::Off);
}

TEST(Spu, DecayStopsAtTheSustainLevel) {
  Spu spu = spu_playing(testkit::cat(
      {loud_block(SPU_FLAG_LOOP_START), loud_block(SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT)}));
  spu.voices[0].adsr1 = testkit::adsr_word1({.decay_shift = 4, .sustain_level = 7});
  spu.voices[0].adsr2 = testkit::adsr_word2({.sustain_down = true});
  render(spu, 200);
  EXPECT_EQ(spu.voices[0].envelope_phase, EnvelopePhase::Sustain);
  EXPECT_LE(spu.voices[0].envelope_level, 8 * 0x800);
  EXPECT_GT(spu.voices[0].envelope_level, 7 * 0x800);
}

TEST(Spu, RenderingInPiecesEqualsRenderingAtOnce) {
  std::vector<std::int16_t> pcm(28 * 9);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(static_cast<std::int32_t>((i * 2654435761u >> 16) % 20000) -
                                       10000);
  const Bytes sample = testkit::spu_adpcm_encode(pcm, 3);
  const auto start = [&] {
    Spu spu = spu_playing(sample, 0x1234);
    // A sustain that steps every fourth frame, then a release that steps every 32nd.
    spu.voices[0].adsr2 = testkit::adsr_word2({.sustain_shift = 13, .release_shift = 16});
    return spu;
  };
  Spu whole = start();
  auto expect = render(whole, 1500);
  // Attack in three frames, one decay step to 16383, then +7 at frames 5, 9, ... 1497.
  EXPECT_EQ(whole.voices[0].envelope_level, 16383 + 7 * 374);
  spu_key_off(whole, 0);
  const auto tail = render(whole, 1500);
  expect.insert(expect.end(), tail.begin(), tail.end());
  for (const std::uint32_t piece : {1u, 7u, 13u, 100u}) {
    SCOPED_TRACE(piece);
    Spu spu = start();
    std::vector<std::int16_t> out;
    std::uint32_t done = 0;
    while (done < 3000) {
      const std::uint32_t n = std::min(piece, (done < 1500 ? 1500 : 3000) - done);
      spu_render(spu, n, out);
      done += n;
      if (done == 1500) spu_key_off(spu, 0);
    }
    EXPECT_EQ(out, expect);
    EXPECT_EQ(spu.voices[0].envelope_level, whole.voices[0].envelope_level);
    EXPECT_EQ(spu.voices[0].pitch_counter, whole.voices[0].pitch_counter);
  }
  // -8 at the first release frame and every 32nd after it.
  EXPECT_EQ(whole.voices[0].envelope_phase, EnvelopePhase::Release);
  EXPECT_EQ(whole.voices[0].envelope_level, 16383 + 7 * 374 - 8 * 47);
}

// A mono .vag file of the blocks (48-byte big-endian header).
Bytes vag_file(const Bytes& adpcm) {
  Bytes f(48, 0);
  const char* magic = "VAGp";
  for (int i = 0; i < 4; ++i) f[i] = static_cast<std::uint8_t>(magic[i]);
  testkit::put_be32(f, 4, 0x20);
  testkit::put_be32(f, 12, static_cast<std::uint32_t>(adpcm.size()));
  testkit::put_be32(f, 16, 44100);
  f.insert(f.end(), adpcm.begin(), adpcm.end());
  return f;
}

// ffmpeg's samples of the blocks, decoded from a .vag file.
std::vector<std::int16_t> ffmpeg_decode(const Bytes& adpcm) {
  const auto bytes = testkit::ffmpeg_convert(vag_file(adpcm), "vag", "-f s16le -acodec pcm_s16le");
  if (!bytes) return {};
  std::vector<std::int16_t> out(bytes->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>((*bytes)[2 * i] | (*bytes)[2 * i + 1] << 8);
  return out;
}

std::vector<std::int16_t> decode_all(const Bytes& adpcm) {
  SpuVoice v;
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at < adpcm.size(); at += 16) {
    v.block_address = static_cast<std::uint32_t>(at);
    spu_decode_block(adpcm, v, at == 0);
    out.insert(out.end(), v.block_samples.begin(), v.block_samples.end());
  }
  return out;
}

// ffmpeg decodes the same format in a .vag container. Without prediction (filter 0) every
// nibble, shift and sample position must agree bit for bit.
TEST(Spu, DecoderAgreesWithFfmpegWithoutPrediction) {
  if (!testkit::ffmpeg_available()) GTEST_SKIP() << "ffmpeg not installed";
  Bytes adpcm;
  std::uint32_t seed = 99;
  for (std::uint8_t shift = 0; shift <= 12; ++shift) {
    std::array<std::int8_t, 28> nibbles{};
    for (std::int8_t& n : nibbles) {
      seed = seed * 1664525u + 1013904223u;
      n = static_cast<std::int8_t>(static_cast<int>(seed >> 28) - 8);
    }
    const Bytes block = testkit::spu_adpcm_block(shift, 0, nibbles);
    adpcm.insert(adpcm.end(), block.begin(), block.end());
  }
  EXPECT_EQ(ffmpeg_decode(adpcm), decode_all(adpcm));
}

// With prediction the two differ by design: ffmpeg truncates the filter's sum / 64 toward zero
// and keeps unclamped samples as history, where the processor rounds ((sum + 32) >> 6) and
// keeps the clamped sample. The ±1 per sample then runs through the filter's recursion (whose
// gain at low frequencies reaches 64 for filter 2); on the test game's samples, which never
// clamp, the largest difference is 69, and the check allows twice 64.
TEST(Spu, DecoderStaysNearFfmpegWithPrediction) {
  if (!testkit::ffmpeg_available()) GTEST_SKIP() << "ffmpeg not installed";
  const auto spec = testkit::sfx_bank_spec();
  for (std::size_t k = 0; k < spec.vags.size(); ++k) {
    SCOPED_TRACE(k + 1);
    const auto theirs = ffmpeg_decode(spec.vags[k]);
    const auto ours = decode_all(spec.vags[k]);
    ASSERT_EQ(theirs.size(), ours.size());
    std::int32_t worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(std::int32_t{ours[i]} - theirs[i]));
    EXPECT_LE(worst, 128);
    std::printf("VAG %zu: %zu samples, largest difference from ffmpeg %d\n", k + 1, ours.size(),
                worst);
  }
}

}  // namespace
}  // namespace gw::audio
