// libs/audio/spu.hpp: a model of the console's sound processor: 512 KiB of sound RAM, 24 voices
// playing SPU ADPCM blocks with loop flags, a pitch counter with four-tap Gaussian interpolation,
// the ADSR envelope in its register format, voice and main volumes, mixed to 44100 Hz stereo.
// Integer arithmetic only; the sound driver writes the registers and keys voices on.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gw::audio {

inline constexpr std::uint32_t SPU_RAM_SIZE = 0x80000;
inline constexpr std::size_t SPU_VOICES = 24;
/// Samples in one 16-byte ADPCM block.
inline constexpr std::size_t SPU_BLOCK_SAMPLES = 28;
inline constexpr std::size_t SPU_BLOCK_SIZE = 16;
/// A pitch of 0x1000 plays one sample per output frame.
inline constexpr std::uint16_t SPU_PITCH_UNITY = 0x1000;
/// Pitches above this play at this rate.
inline constexpr std::uint16_t SPU_PITCH_MAX = 0x4000;
inline constexpr std::int32_t SPU_LEVEL_MAX = 0x7FFF;

/// Block flag bits (byte 1 of a block).
inline constexpr std::uint8_t SPU_FLAG_LOOP_END = 0x01;
inline constexpr std::uint8_t SPU_FLAG_REPEAT = 0x02;
inline constexpr std::uint8_t SPU_FLAG_LOOP_START = 0x04;

enum class EnvelopePhase : std::uint8_t {
  Off = 0,
  Attack = 1,
  Decay = 2,
  Sustain = 3,
  Release = 4
};

struct SpuVoice {
  /// 0..0x7FFF.
  std::int32_t envelope_level = 0;
  /// Samples left before the next envelope step.
  std::int32_t envelope_wait = 0;
  /// Byte address in sound RAM of the block being played.
  std::uint32_t block_address = 0;
  /// Bits 12 and up: the sample index in the block (0..27); bits 4..11: the interpolation row.
  std::uint32_t pitch_counter = 0;
  /// ADPCM history: the newest and the previous decoded sample.
  std::int16_t adpcm_newest = 0;
  std::int16_t adpcm_previous = 0;
  /// Volume words (see spu_volume_factor).
  std::uint16_t volume_left = 0;
  std::uint16_t volume_right = 0;
  std::uint16_t pitch = 0;
  /// In units of 8 bytes.
  std::uint16_t start_address = 0;
  std::uint16_t adsr1 = 0;
  std::uint16_t adsr2 = 0;
  /// In units of 8 bytes.
  std::uint16_t loop_address = 0;
  /// Samples 25, 26 and 27 of the previous block.
  std::array<std::int16_t, 3> interp_history{};
  std::array<std::int16_t, SPU_BLOCK_SAMPLES> block_samples{};
  std::uint8_t block_flags = 0;
  EnvelopePhase envelope_phase = EnvelopePhase::Off;
  /// Set when playback passes a block whose loop-end flag is set.
  std::uint8_t end_flag = 0;
};

using GaussTable = std::array<std::array<std::int32_t, 4>, 256>;

struct Spu {
  /// SPU_RAM_SIZE bytes.
  std::vector<std::uint8_t> ram;
  std::array<SpuVoice, SPU_VOICES> voices{};
  GaussTable gauss{};
  std::uint16_t main_volume_left = 0x3FFF;
  std::uint16_t main_volume_right = 0x3FFF;
  bool main_volume_enabled = true;
};

/// Zero sound RAM, every voice off, main volumes 0x3FFF, the interpolation table filled.
Spu spu_new();

/// Row i of 256: the four weights of e^(-x²/(2 × 0.57²)) at the taps t + 1, t, 1 - t and 2 - t
/// (t = i / 256), normalised to a sum of 32640 and rounded half away from zero.
GaussTable spu_gauss_table();

/// The signed factor of a volume word over 0x8000: 0x7FFF when bit 15 is set, else the low
/// 16 bits of word × 2 read as signed (0x3FFF gives 0x7FFE, 0x4000 gives -0x8000).
std::int32_t spu_volume_factor(std::uint16_t word);

/// Appends n stereo frames (left, right) to out.
void spu_render(Spu& spu, std::uint32_t n, std::vector<std::int16_t>& out);

/// Restarts the voice at its start address in attack from level 0, with all history cleared.
/// A voice number of 24 or more is ignored.
void spu_key_on(Spu& spu, std::size_t voice);
/// Sends a sounding voice into release.
void spu_key_off(Spu& spu, std::size_t voice);

/// Decodes the block at the voice's block address (masked to a multiple of 16 inside sound RAM)
/// into its block samples, continuing its ADPCM history, and keeps the flag byte; a loop-start
/// flag makes that block the loop address. Unless `first`, the interpolation history first takes
/// the old block's last three samples.
void spu_decode_block(std::span<const std::uint8_t> ram, SpuVoice& voice, bool first);

}  // namespace gw::audio
