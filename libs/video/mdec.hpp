// libs/video/mdec.hpp: one movie frame to 24-bit RGB as the PlayStation's movie decoder does it:
// MDEC codes dequantised, a two-pass integer inverse DCT, and per 16x16 macroblock the YCbCr to
// RGB conversion with its 9-bit wrap and 8-bit clamps. Macroblocks run down the picture's
// columns, each six blocks: Cr, Cb, Y1 (top left), Y2 (top right), Y3, Y4.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "video/vlc.hpp"

namespace gw::video {

/// Zig-zag scan position k → row-major index (row = vertical frequency).
inline constexpr std::array<std::uint8_t, 64> ZIGZAG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

/// The default quantisation table in zig-zag order.
inline constexpr std::array<std::uint8_t, 64> MDEC_DEFAULT_QUANT = {
    2,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

/// The largest width or height a frame may announce; larger frames are refused before anything
/// is reserved for them.
inline constexpr std::uint16_t MDEC_MAX_SIDE = 1024;

struct MdecDecoder {
  /// K[u][x] = floor(4096 c(u) cos((2x + 1) u pi / 16)), at index 8u + x.
  std::array<std::int16_t, 64> idct{};
  std::array<std::uint8_t, 64> luma_quant{};
  std::array<std::uint8_t, 64> chroma_quant{};
};

/// 64 samples, -128..127, row-major.
using MdecBlock = std::array<std::int16_t, 64>;

MdecDecoder mdec_init();

/// Decodes a frame's bitstream and converts it into `out` (w × h × 3 bytes, R G B). A failure
/// (the bitstream's, or `BadSize` for a side over 1024) leaves `out` as it was.
std::expected<void, VlcError> mdec_decode_frame(const MdecDecoder& decoder,
                                                std::span<const std::uint8_t> frame,
                                                std::uint16_t width, std::uint16_t height,
                                                std::vector<std::uint8_t>& out);
/// Sets `out` to w × h × 3 black bytes and converts macroblocks until the codes run out;
/// returns the number converted.
std::size_t mdec_decode_macroblocks(const MdecDecoder& decoder,
                                    std::span<const std::uint16_t> codes, std::uint16_t width,
                                    std::uint16_t height, std::vector<std::uint8_t>& out);
/// Decodes one block from `codes` at `position` (advanced past what it consumes); false when
/// the codes ran out before the block's first code.
bool mdec_decode_block(const MdecDecoder& decoder, std::span<const std::uint16_t> codes,
                       std::size_t& position, bool chroma, MdecBlock& block);

}  // namespace gw::video
