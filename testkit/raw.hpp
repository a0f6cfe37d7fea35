// testkit/raw.hpp: writes RAW packed files: an LZ packer that is the exact inverse of the game's
// unpacker, chunk headers with their CRC-16/ARC (big-endian), and builders for the chunk kinds the
// decoder places (paletted and direct-colour images, tables, kept chunks).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

std::uint16_t crc16_arc(std::span<const std::uint8_t> bytes);

/// One LZ command, for tests that need a stream written by hand.
struct LzOp {
  enum class Kind { Literal, Copy, RawBlock, Nop };
  Kind kind = Kind::Literal;
  std::uint8_t literal = 0;
  std::uint32_t length = 0;    // Copy: 2..263; RawBlock: 12..72, a multiple of 4
  std::uint32_t distance = 0;  // Copy: 1..4096 (length 2 needs <= 256)
  Bytes raw;                   // RawBlock bytes
};

/// Encodes the commands and the end command; `top_bits` fills the two skipped bits of byte 0.
Bytes lz_encode(std::span<const LzOp> ops, std::uint8_t top_bits = 0);
/// Packs data greedily (literals, every copy form, raw blocks for literal runs).
Bytes lz_pack(std::span<const std::uint8_t> data, std::uint8_t top_bits = 0);

/// A chunk: big-endian header (sizes, CRCs, two carried bytes) followed by the stored stream.
Bytes raw_chunk(std::span<const std::uint8_t> unpacked, std::span<const std::uint8_t> stored,
                std::uint8_t extra0 = 0, std::uint8_t extra1 = 0);
inline Bytes raw_chunk(std::span<const std::uint8_t> unpacked) {
  return raw_chunk(unpacked, lz_pack(unpacked));
}

/// A 768-byte RGB palette in which entry i is (r(i), g(i), b(i)) from a simple pattern.
Bytes test_palette(std::uint8_t seed);

/// Unpacked chunk data for the decoder's kinds.
Bytes paletted_chunk_data(std::uint32_t kind, std::int16_t width_px, std::int16_t height,
                          std::uint8_t flags, std::span<const std::uint8_t> palette,
                          std::span<const std::uint8_t> pixel_bytes);
Bytes direct_chunk_data(std::uint32_t kind, std::int16_t width, std::int16_t height,
                        std::span<const std::uint16_t> pixels);

/// A record table (kind 0x22) holding a texture animation strip: the key at bytes 4-7, the width
/// in 4-bit texels at 8, the height in rows at 10, then the frames, each (width / 4) x height
/// halfwords row by row.
Bytes strip_chunk_data(std::uint32_t key, std::uint16_t width_texels, std::uint16_t height,
                       std::span<const std::vector<std::uint16_t>> frames);
/// Collects unpacked chunk data and writes the file with its end record.
class RawBuilder {
 public:
  RawBuilder& add(std::span<const std::uint8_t> unpacked);
  Bytes build(std::size_t trailing = 4) const;

 private:
  Bytes body_;
};

}  // namespace gw::testkit
