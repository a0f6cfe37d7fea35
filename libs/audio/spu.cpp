// libs/audio/spu.cpp: block decoding, the envelope, the per-voice sample walk and the mix.
#include "audio/spu.hpp"

#include <algorithm>
#include <cmath>

namespace gw::audio {
namespace {

// The published filter pairs of the ADPCM format, filters 0..4.
constexpr std::array<std::int32_t, 5> K0 = {0, 60, 115, 98, 122};
constexpr std::array<std::int32_t, 5> K1 = {0, 0, -52, -55, -60};

constexpr std::uint32_t BLOCK_END = SPU_BLOCK_SAMPLES << 12;           // 0x1C000
constexpr std::uint32_t ADDRESS_MASK = SPU_RAM_SIZE - SPU_BLOCK_SIZE;  // 0x7FFF0

std::int32_t clamp16(std::int32_t v) { return std::clamp<std::int32_t>(v, -32768, 32767); }

struct EnvelopeRate {
  std::int32_t shift = 0;
  std::int32_t step = 0;
  bool exponential = false;
  bool down = false;
};

EnvelopeRate envelope_rate(const SpuVoice& v) {
  const std::uint32_t a1 = v.adsr1, a2 = v.adsr2;
  switch (v.envelope_phase) {
    case EnvelopePhase::Attack:
      return {static_cast<std::int32_t>((a1 >> 10) & 0x1F),
              7 - static_cast<std::int32_t>((a1 >> 8) & 3), (a1 & 0x8000) != 0, false};
    case EnvelopePhase::Decay:
      return {static_cast<std::int32_t>((a1 >> 4) & 0xF), -8, true, true};
    case EnvelopePhase::Sustain: {
      const bool down = (a2 & 0x4000) != 0;
      const auto code = static_cast<std::int32_t>((a2 >> 6) & 3);
      return {static_cast<std::int32_t>((a2 >> 8) & 0x1F), down ? -8 + code : 7 - code,
              (a2 & 0x8000) != 0, down};
    }
    case EnvelopePhase::Release:
      return {static_cast<std::int32_t>(a2 & 0x1F), -8, (a2 & 0x20) != 0, true};
    case EnvelopePhase::Off:
      break;
  }
  return {};
}

void envelope_step(SpuVoice& v) {
  const EnvelopeRate r = envelope_rate(v);
  std::int32_t step = r.step * (1 << std::max(0, 11 - r.shift));
  if (r.exponential && r.down) step = (step * v.envelope_level) >> 15;
  // An exponential rise slows to a quarter above 0x6000.
  const std::int32_t m = r.exponential && !r.down && v.envelope_level > 0x6000 ? 4 : 1;
  v.envelope_wait = (m << std::max(0, r.shift - 11)) - 1;
  const std::int32_t next = v.envelope_level + step;
  v.envelope_level = std::clamp(next, 0, SPU_LEVEL_MAX);
  switch (v.envelope_phase) {
    case EnvelopePhase::Attack:
      if (next > 0x7FFE) v.envelope_phase = EnvelopePhase::Decay;
      break;
    case EnvelopePhase::Decay:
      if (v.envelope_level <= static_cast<std::int32_t>(((v.adsr1 & 0xF) << 11) + 0x800))
        v.envelope_phase = EnvelopePhase::Sustain;
      break;
    case EnvelopePhase::Release:
      if (next <= 0) v.envelope_phase = EnvelopePhase::Off;
      break;
    case EnvelopePhase::Sustain:
    case EnvelopePhase::Off:
      break;
  }
}

void next_block(std::span<const std::uint8_t> ram, SpuVoice& v) {
  std::uint32_t address = v.block_address + SPU_BLOCK_SIZE;
  if ((v.block_flags & SPU_FLAG_LOOP_END) != 0) {
    v.end_flag = 1;
    address = static_cast<std::uint32_t>(v.loop_address) * 8;
    if ((v.block_flags & SPU_FLAG_REPEAT) == 0) {
      v.envelope_phase = EnvelopePhase::Off;
      v.envelope_level = 0;
    }
  }
  v.block_address = address & ADDRESS_MASK;
  spu_decode_block(ram, v, false);
}

// One voice's frames, added into the stereo sums (left, right). The hot state lives in locals
// while the loop runs (stores into the sums could otherwise alias the voice's fields) and goes
// back into the voice around each envelope step and block change. Between those events a frame
// only interpolates, mixes and advances the pitch counter, and runs in a tighter loop.
void render_voice(std::span<const std::uint8_t> ram, const GaussTable& gauss, SpuVoice& v,
                  std::span<std::int32_t> sums) {
  if (v.envelope_phase == EnvelopePhase::Off) return;
  const std::int32_t left_factor = spu_volume_factor(v.volume_left);
  const std::int32_t right_factor = spu_volume_factor(v.volume_right);
  const std::uint32_t advance = std::min(v.pitch, SPU_PITCH_MAX);
  std::array<std::int32_t, 3 + SPU_BLOCK_SAMPLES> b{};
  const auto load = [&] {
    std::copy(v.interp_history.begin(), v.interp_history.end(), b.begin());
    std::copy(v.block_samples.begin(), v.block_samples.end(), b.begin() + 3);
  };
  load();
  std::uint32_t counter = v.pitch_counter;
  std::int32_t wait = v.envelope_wait;
  std::int32_t level = v.envelope_level;
  // The sample under the pitch counter, scaled by the level before this frame's envelope step.
  const auto voice_out = [&] {
    const std::uint32_t k = counter >> 12;
    const auto& w = gauss[(counter >> 4) & 0xFF];
    const std::int32_t s =
        (b[k] * w[0] + b[k + 1] * w[1] + b[k + 2] * w[2] + b[k + 3] * w[3]) >> 15;
    return (level * s) >> 15;
  };
  const std::size_t frames = sums.size() / 2;
  std::size_t i = 0;
  while (i < frames) {
    // Frames whose envelope only counts down and whose walk stays inside the block.
    std::size_t quiet = std::min(static_cast<std::size_t>(wait), frames - i);
    if (advance != 0) quiet = std::min<std::size_t>(quiet, (BLOCK_END - 1 - counter) / advance);
    wait -= static_cast<std::int32_t>(quiet);
    for (const std::size_t end = i + quiet; i < end; ++i) {
      const std::int32_t out = voice_out();
      counter += advance;
      sums[2 * i] += (out * left_factor) >> 15;
      sums[2 * i + 1] += (out * right_factor) >> 15;
    }
    if (i == frames) break;

    const std::int32_t out = voice_out();
    bool stop = false;
    if (wait > 0) {
      --wait;
    } else {
      v.envelope_level = level;
      envelope_step(v);
      level = v.envelope_level;
      wait = v.envelope_wait;
      stop = v.envelope_phase == EnvelopePhase::Off;
    }
    counter += advance;
    if (counter >= BLOCK_END) {
      v.pitch_counter = counter - BLOCK_END;
      v.envelope_level = level;
      next_block(ram, v);
      load();
      counter = v.pitch_counter;
      level = v.envelope_level;
      stop = stop || v.envelope_phase == EnvelopePhase::Off;
    }
    sums[2 * i] += (out * left_factor) >> 15;
    sums[2 * i + 1] += (out * right_factor) >> 15;
    ++i;
    if (stop) break;
  }
  v.pitch_counter = counter;
  v.envelope_wait = wait;
  v.envelope_level = level;
}

// The filter's prediction, sample after sample: each depends on the two before it.
void predict(const std::array<std::int32_t, SPU_BLOCK_SAMPLES>& raw, std::int32_t k0,
             std::int32_t k1, SpuVoice& v) {
  std::int32_t newest = v.adpcm_newest, previous = v.adpcm_previous;
  for (std::size_t i = 0; i < SPU_BLOCK_SAMPLES; ++i) {
    std::int32_t s = raw[i] + ((k0 * newest + k1 * previous + 32) >> 6);
    // A branch rather than a clamp keeps the rare overflow off the dependency chain.
    if (static_cast<std::uint32_t>(s + 32768) > 0xFFFF) [[unlikely]]
      s = s < 0 ? -32768 : 32767;
    previous = newest;
    newest = s;
    v.block_samples[i] = static_cast<std::int16_t>(s);
  }
  v.adpcm_newest = static_cast<std::int16_t>(newest);
  v.adpcm_previous = static_cast<std::int16_t>(previous);
}

}  // namespace

GaussTable spu_gauss_table() {
  GaussTable table{};
  const double d = 2.0 * 0.57 * 0.57;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double t = static_cast<double>(i) / 256.0;
    const std::array<double, 4> x = {t + 1.0, t, 1.0 - t, 2.0 - t};
    std::array<double, 4> raw{};
    double sum = 0.0;
    for (std::size_t j = 0; j < 4; ++j) {
      raw[j] = std::exp(-(x[j] * x[j]) / d);
      sum += raw[j];
    }
    for (std::size_t j = 0; j < 4; ++j)
      table[i][j] = static_cast<std::int32_t>(std::round(raw[j] / sum * 32640.0));
  }
  return table;
}

Spu spu_new() {
  Spu spu;
  spu.ram.assign(SPU_RAM_SIZE, 0);
  spu.gauss = spu_gauss_table();
  return spu;
}

std::int32_t spu_volume_factor(std::uint16_t word) {
  if ((word & 0x8000) != 0) return 0x7FFF;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(word << 1));
}

void spu_decode_block(std::span<const std::uint8_t> ram, SpuVoice& v, bool first) {
  if (!first) {
    std::copy(v.block_samples.end() - 3, v.block_samples.end(), v.interp_history.begin());
  }
  const std::uint32_t at = v.block_address & ADDRESS_MASK;
  if (ram.size() < at + SPU_BLOCK_SIZE) return;
  const std::span<const std::uint8_t> block = ram.subspan(at, SPU_BLOCK_SIZE);
  std::int32_t shift = block[0] & 0x0F;
  if (shift > 12) shift = 9;
  const std::size_t filter = std::min<std::size_t>((block[0] >> 4) & 7, 4);
  v.block_flags = block[1];
  if ((v.block_flags & SPU_FLAG_LOOP_START) != 0)
    v.loop_address = static_cast<std::uint16_t>(at / 8);
  std::array<std::int32_t, SPU_BLOCK_SAMPLES> raw{};
  // Each nibble placed in the top four bits of a signed 16-bit value, then shifted down.
  for (std::size_t j = 0; j < SPU_BLOCK_SAMPLES / 2; ++j) {
    const std::uint32_t byte = block[2 + j];
    raw[2 * j] = static_cast<std::int16_t>(static_cast<std::uint16_t>(byte << 12)) >> shift;
    raw[2 * j + 1] =
        static_cast<std::int16_t>(static_cast<std::uint16_t>((byte & 0xF0) << 8)) >> shift;
  }
  predict(raw, K0[filter], K1[filter], v);
}

void spu_key_on(Spu& spu, std::size_t voice) {
  if (voice >= SPU_VOICES) return;
  SpuVoice& v = spu.voices[voice];
  v.envelope_level = 0;
  v.envelope_wait = 0;
  v.envelope_phase = EnvelopePhase::Attack;
  v.end_flag = 0;
  v.block_address = static_cast<std::uint32_t>(v.start_address) * 8;
  v.pitch_counter = 0;
  v.adpcm_newest = v.adpcm_previous = 0;
  v.interp_history = {};
  v.block_samples = {};
  spu_decode_block(spu.ram, v, true);
}

void spu_key_off(Spu& spu, std::size_t voice) {
  if (voice >= SPU_VOICES) return;
  SpuVoice& v = spu.voices[voice];
  if (v.envelope_phase == EnvelopePhase::Off) return;
  v.envelope_phase = EnvelopePhase::Release;
  v.envelope_wait = 0;
}

void spu_render(Spu& spu, std::uint32_t n, std::vector<std::int16_t>& out) {
  // Voices only add into the sums, so each can run its whole stretch in turn; the clamp comes
  // after all of them, as it does frame by frame.
  std::vector<std::int32_t> sums(2 * static_cast<std::size_t>(n), 0);
  for (SpuVoice& v : spu.voices) render_voice(spu.ram, spu.gauss, v, sums);
  const std::int32_t left = spu_volume_factor(spu.main_volume_left);
  const std::int32_t right = spu_volume_factor(spu.main_volume_right);
  out.reserve(out.size() + sums.size());
  for (std::size_t i = 0; i < sums.size(); i += 2) {
    std::int32_t l = clamp16(sums[i]), r = clamp16(sums[i + 1]);
    if (spu.main_volume_enabled) {
      l = (l * left) >> 15;
      r = (r * right) >> 15;
    }
    out.push_back(static_cast<std::int16_t>(l));
    out.push_back(static_cast<std::int16_t>(r));
  }
}

}  // namespace gw::audio
