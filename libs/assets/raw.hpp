// libs/assets/raw.hpp: RAW packed files: chunks of LZ-packed data, each checked by CRC-16/ARC,
// decoded into images placed in PlayStation video-memory coordinates, palette rows, texture
// slots, record tables and the chunks their users interpret themselves.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace gw::assets {

/// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final XOR).
std::uint16_t crc16_arc(std::span<const std::uint8_t> bytes);

struct RawChunk {
  std::vector<std::uint8_t> data;  // unpacked bytes
  std::uint64_t offset = 0;        // file offset of the chunk header
  std::uint32_t unpacked_size = 0;
  std::uint32_t stored_size = 0;
  std::uint16_t crc_unpacked = 0;
  std::uint16_t crc_packed = 0;
  std::uint8_t extra0 = 0;  // header byte 12, carried
  std::uint8_t extra1 = 0;  // header byte 13, carried
  std::uint32_t kind = 0;   // first four unpacked bytes, little-endian
};

struct RawChunks {
  std::vector<RawChunk> chunks;
  std::uint64_t end_offset = 0;      // offset of the 0xFFFFFFFF end record
  std::uint64_t trailing_bytes = 0;  // bytes after the end record's 8 bytes
};

struct RawError {
  enum class Kind { Truncated, Crc, Size, BadOffset, ShortChunk };
  Kind kind = Kind::Truncated;
  std::uint64_t at = 0;            // Truncated
  std::uint64_t chunk_offset = 0;  // all others
  std::string which;               // Crc: "packed" or "unpacked"
  std::uint64_t expected = 0;      // Size
  std::uint64_t got = 0;           // Size
  std::uint32_t chunk_kind = 0;    // ShortChunk
  bool operator==(const RawError&) const = default;
};

/// `Truncated { at: 14 }`, `Crc { chunk_offset: 0, which: "packed" }`, ...
std::string debug(const RawError& e);
std::string display(const RawError& e);

/// What the calling loader supplies to the decoder.
struct RawOptions {
  std::array<std::uint8_t, 256> palette_high{};  // high byte OR-ed into each palette entry
  std::uint32_t course = 0;                      // course 30 skips the shrinking of kinds 0..3
  std::int16_t flags = 0;                        // bit 4: averaged instead of blended rows
  std::array<std::uint8_t, 3> blend{};           // blend colour R, G, B
  std::uint8_t upper_placement = 0;              // kind 0x20 images go to line 256 when set
};

/// Options as the course loaders fill them: every palette high byte 0x80.
RawOptions raw_course_options(std::uint32_t course, std::int16_t flags,
                              std::array<std::uint8_t, 3> blend);

enum class RawImageMode : std::uint8_t { Paletted = 0, PaletteRow = 1, Direct = 2 };

struct RawImage {
  std::vector<std::uint16_t> pixels;  // width * height halfwords, row by row
  std::uint32_t chunk_index = 0;
  std::uint32_t kind = 0;
  RawImageMode mode = RawImageMode::Paletted;
  std::uint32_t variant = 0;  // 0.. for the palette rows of one image
  std::uint32_t x = 0;        // halfwords
  std::uint32_t y = 0;        // lines
  std::uint32_t width = 0;    // halfwords
  std::uint32_t height = 0;   // lines
};

struct RawTable {
  std::vector<std::vector<std::uint16_t>> records;
  std::uint32_t chunk_index = 0;
  std::int16_t value4 = 0;  // i16 at chunk byte 4
  std::int16_t value6 = 0;  // i16 at chunk byte 6
  std::uint16_t word8 = 0;   // u16 at 8; record width in bytes is (word8 / 2) * word10
  std::uint16_t word10 = 0;  // u16 at 10
};

struct RawKept {
  std::vector<std::uint8_t> bytes;
  std::uint32_t chunk_index = 0;
  std::uint64_t offset = 0;  // running total of earlier kept lengths, each rounded up to 4
  std::uint32_t kind = 0;
};

/// Texture slot states.
inline constexpr std::uint16_t SLOT_SET_NO_PAGE = 0;
inline constexpr std::uint16_t SLOT_SET = 1;
inline constexpr std::uint16_t SLOT_EMPTY = 2;

struct RawSlot {
  std::uint16_t state = SLOT_EMPTY;
  std::uint16_t tpage = 0;
  std::uint16_t one = 0;
  std::uint16_t depth = 0;  // 1 for 8-bit pixels, 0 for 4-bit
  std::uint16_t clut = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

struct RawPack {
  std::vector<RawImage> images;
  std::vector<RawTable> tables;
  std::vector<RawKept> others;
  std::array<RawSlot, 32> slots{};
};

std::expected<RawChunks, RawError> raw_chunks(std::span<const std::uint8_t> file);
std::expected<RawChunk, RawError> raw_chunk_read(std::span<const std::uint8_t> file,
                                                 std::uint64_t offset);
std::expected<RawPack, RawError> raw_decode_chunks(std::vector<RawChunk>& chunks,
                                                   const RawOptions& options);
std::expected<RawPack, RawError> raw_decode(std::span<const std::uint8_t> file,
                                            const RawOptions& options);

}  // namespace gw::assets
