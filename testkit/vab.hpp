// testkit/vab.hpp: writes sound banks as the game keeps them: SPU ADPCM samples (an encoder that
// picks filter and shift per block by least error, with loop flags) and the VH header of
// programs, tones and VAG sizes beside the VB body.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// One raw 16-byte ADPCM block: header byte (shift in bits 0..3, filter in bits 4..6), flag byte
/// and 28 signed nibbles (-8..7).
Bytes spu_adpcm_block(std::uint8_t header, std::uint8_t flags,
                      const std::array<std::int8_t, 28>& nibbles);

/// Encodes 16-bit samples into ADPCM blocks (the last padded with zeros), each with the filter
/// (0..4) and shift (0..12) that decode closest to the input. The last block ends the sample:
/// flags 0x01 without a loop; with `loop_start_block`, that block gets 0x04 (loop start) and the
/// last 0x03 (loop end and repeat), so playback goes on at the loop start for ever.
Bytes spu_adpcm_encode(std::span<const std::int16_t> pcm,
                       std::optional<std::size_t> loop_start_block = std::nullopt);

/// The envelope of a tone in the terms of the processor's two ADSR register words.
struct Adsr {
  bool attack_exponential = false;
  std::uint8_t attack_shift = 0;    // 0..31
  std::uint8_t attack_step = 0;     // code 0..3 (step 7 - code)
  std::uint8_t decay_shift = 0;     // 0..15
  std::uint8_t sustain_level = 15;  // 0..15: threshold (level + 1) × 0x800
  bool sustain_exponential = false;
  bool sustain_down = false;
  std::uint8_t sustain_shift = 31;  // 0..31
  std::uint8_t sustain_step = 0;    // code 0..3
  bool release_exponential = false;
  std::uint8_t release_shift = 0;  // 0..31
};
std::uint16_t adsr_word1(const Adsr& a);
std::uint16_t adsr_word2(const Adsr& a);

struct VabToneSpec {
  std::uint8_t priority = 0;
  std::uint8_t mode = 0;
  std::uint8_t volume = 127;
  std::uint8_t pan = 64;
  std::uint8_t centre_note = 60;
  std::uint8_t fine_tune = 0;
  std::uint8_t lowest_note = 0;
  std::uint8_t highest_note = 127;
  std::uint16_t adsr1 = 0;
  std::uint16_t adsr2 = 0;
  /// 1-based; 0: no sample.
  std::uint16_t vag = 1;
};

struct VabProgramSpec {
  /// Program number 0..127.
  std::uint8_t number = 0;
  std::uint8_t volume = 127;
  std::uint8_t priority = 0;
  std::uint8_t mode = 0;
  std::uint8_t pan = 64;
  /// At most 16; written as the program's first tone records, the rest zero.
  std::vector<VabToneSpec> tones;
};

struct VabSpec {
  /// 5 and up count VAG sizes in 8-byte units, lower versions in 4-byte units.
  std::uint32_t version = 5;
  std::uint8_t master_volume = 127;
  std::uint8_t master_pan = 64;
  /// Programs in use, in ascending number order; every other program is unused.
  std::vector<VabProgramSpec> programs;
  /// The VAGs' ADPCM bodies, VAG 1 first (sizes a multiple of 16).
  std::vector<Bytes> vags;
};

struct VabFiles {
  Bytes vh;
  Bytes vb;
};

/// The VH (header, 128 program records, 16 tone records per program in use, 256 VAG sizes) and
/// the VB (the VAGs back to back).
VabFiles vab_write(const VabSpec& spec);

}  // namespace gw::testkit
