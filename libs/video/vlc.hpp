// libs/video/vlc.hpp: a movie frame's version-2 bitstream turned into MDEC run/level codes: the
// 8-byte header, then per block a 10-bit DC and variable-length AC codes looked up 16 bits at a
// time in a table built once per process.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::video {

/// The MDEC code that ends a block.
inline constexpr std::uint16_t MDEC_END_OF_BLOCK = 0xFE00;
inline constexpr std::uint16_t FRAME_MAGIC = 0x3800;
inline constexpr std::uint16_t FRAME_VERSION = 2;
inline constexpr std::size_t FRAME_HEADER_BYTES = 8;

/// `BadSize`: a frame wider or taller than the decoder takes (checked before anything is
/// reserved for it).
enum class VlcErrorKind : std::uint8_t { OutOfData, BadHeader, BadCode, BadSize };

struct VlcError {
  VlcErrorKind kind = VlcErrorKind::OutOfData;
  /// BadHeader: the version found.
  std::uint16_t version = 0;
  /// BadCode: the block being decoded and the bit position (from the first coded byte).
  std::uint64_t block = 0;
  std::uint64_t position = 0;
  /// BadSize: the frame's width and height.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const VlcError&) const = default;

  static VlcError out_of_data() { return {}; }
  static VlcError bad_header(std::uint16_t v) { return {VlcErrorKind::BadHeader, v, 0, 0, 0, 0}; }
  static VlcError bad_code(std::uint64_t b, std::uint64_t p) {
    return {VlcErrorKind::BadCode, 0, b, p, 0, 0};
  }
  static VlcError bad_size(std::uint16_t w, std::uint16_t h) {
    return {VlcErrorKind::BadSize, 0, 0, 0, w, h};
  }
};

/// "out of data", "bad header (version 3)", "bad code in block 4 at bit 1234",
/// "frame size 2000x240 refused".
std::string display(const VlcError& e);

/// What a frame's header says beside the coded blocks.
struct FrameHeader {
  std::uint16_t code_count = 0;
  std::uint16_t scale = 0;
  std::uint16_t version = 0;
  bool operator==(const FrameHeader&) const = default;
};

/// Entry layout: bits 0-7 code length, 8-15 run, 16-28 level magnitude, 29 escape, 30 end of
/// block; 0 where no code begins with those 16 bits.
inline constexpr std::uint32_t VLC_ESCAPE = 1u << 29;
inline constexpr std::uint32_t VLC_END_OF_BLOCK = 1u << 30;
using VlcTable = std::array<std::uint32_t, 65536>;

/// Enters one code ("0"/"1" text) with its payload; a text that is not binary or a code that
/// overlaps an earlier one is a fault of the built-in table and stops the program ("overlapping
/// code 0101").
void vlc_table_insert(VlcTable& table, std::string_view code, std::uint32_t payload);
/// Fills an all-zero table with end of block, escape and the 111 run/level codes.
void vlc_table_build(VlcTable& table);
/// The process's table, built on first use.
const VlcTable& vlc_table();

/// Decodes the header and exactly `blocks` coded blocks, appending MDEC codes to `codes` (codes
/// appended before a failure stay).
std::expected<FrameHeader, VlcError> vlc_decode_frame(std::span<const std::uint8_t> data,
                                                      std::size_t blocks,
                                                      std::vector<std::uint16_t>& codes);

/// One run/level code of the table: its bits, run and level magnitude.
struct RunLevelCode {
  std::string_view bits;
  std::uint8_t run;
  std::uint8_t level;
};
/// The 111 run/level codes in table order (shared with encoders of test movies).
extern const std::array<RunLevelCode, 111> RUN_LEVEL_CODES;

}  // namespace gw::video
