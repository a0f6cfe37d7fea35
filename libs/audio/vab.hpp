// libs/audio/vab.hpp: the effects bank, a VH header (programs, tones, VAG sizes) and its VB body
// of SPU ADPCM samples, parsed into the record the sound driver plays from.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gw::audio {

/// The u32 at offset 0 of every VH: the bytes "pBAV".
inline constexpr std::uint32_t VAB_MAGIC = 0x56414270;
inline constexpr std::size_t VAB_PROGRAMS = 128;
/// Tone records per program in use.
inline constexpr std::size_t VAB_TONES_PER_PROGRAM = 16;
/// Offset of the tone table (after the 32-byte header and the 128 × 16-byte program table).
inline constexpr std::size_t VAB_TONE_TABLE = 2080;
inline constexpr std::size_t VAB_TONE_SIZE = 32;
inline constexpr std::size_t VAB_VAG_TABLE_SIZE = 512;

struct VabProgram {
  /// The program's tones are records tone_block × 16 to tone_block × 16 + 15: the count of used
  /// programs before this one.
  std::uint16_t tone_block = 0;
  /// 0 marks an unused program.
  std::uint8_t tone_count = 0;
  std::uint8_t volume = 0;
  std::uint8_t priority = 0;
  std::uint8_t mode = 0;
  std::uint8_t pan = 0;
  bool operator==(const VabProgram&) const = default;
};

struct VabTone {
  /// The sound processor's ADSR register words.
  std::uint16_t adsr1 = 0;
  std::uint16_t adsr2 = 0;
  std::uint16_t program = 0;
  /// 1-based; 0: the tone has no sample.
  std::uint16_t vag = 0;
  std::uint8_t priority = 0;
  std::uint8_t mode = 0;
  std::uint8_t volume = 0;
  std::uint8_t pan = 0;
  std::uint8_t centre_note = 0;
  /// Fine tune of the centre note, 0..127.
  std::uint8_t fine_tune = 0;
  std::uint8_t lowest_note = 0;
  std::uint8_t highest_note = 0;
  bool operator==(const VabTone&) const = default;
};

struct VabBank {
  std::array<VabProgram, VAB_PROGRAMS> programs{};
  /// ps × 16 records in file order.
  std::vector<VabTone> tones;
  /// Byte sizes of VAG entries 0..vs (entry 0: the space before VAG 1).
  std::vector<std::uint32_t> vag_sizes;
  /// The VB file: the VAGs' ADPCM blocks back to back, VAG 1 first.
  std::vector<std::uint8_t> sample_data;
  std::uint32_t version = 0;
  std::uint8_t master_volume = 0;
  std::uint8_t master_pan = 0;
  bool operator==(const VabBank&) const = default;
};

struct VabError {
  enum class Kind { BadMagic, Short };
  Kind kind = Kind::Short;
  /// BadMagic: the u32 found at offset 0.
  std::uint32_t found = 0;
  bool operator==(const VabError&) const = default;
};

/// `BadMagic(1883390294)`, `Short`.
std::string debug(const VabError& e);
/// "VH magic is 0x70424156, not 0x56414270", "VH too short".
std::string display(const VabError& e);

/// Parses the VH and keeps the VB as the bank's sample data (never inspected: a VB shorter than
/// the VAG sizes claim is accepted). `Short` when the VH cannot hold its 32-byte header, its tone
/// table, its 512-byte VAG table or the entry vs; `BadMagic` when the first u32 is not VAB_MAGIC.
std::expected<VabBank, VabError> vab_parse(std::span<const std::uint8_t> vh,
                                           std::vector<std::uint8_t> vb);

}  // namespace gw::audio
