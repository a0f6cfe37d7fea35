// libs/video/mdec.cpp: dequantisation, the integer inverse DCT and the colour conversion.
#include "video/mdec.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gw::video {
namespace {

// The low 9 bits read as a signed number, then limited to -128..127.
constexpr std::int32_t wrap9(std::int32_t v) { return ((v & 0x1FF) ^ 0x100) - 0x100; }
constexpr std::int32_t clamp8(std::int32_t v) { return std::clamp(v, -128, 127); }

// A 10-bit two's-complement level.
constexpr std::int32_t level10(std::uint16_t code) { return ((code & 0x3FF) ^ 0x200) - 0x200; }

// Rounds a dequantised value away from zero by 8 the way the hardware does, then clamps it.
std::int32_t dequant(std::int32_t scaled, std::int32_t level) {
  if (level < 0) scaled += 8;
  if (level > 0) scaled -= 8;
  return std::clamp(scaled, -16384, 16383);
}

// The two passes as exact 32-bit integer sums. Columns and rows of coefficients that are all zero
// add nothing to any sum (a zero column also gives t = 0 in the first pass), so they are passed
// over; the loops over 8 outputs run over contiguous rows of K and vectorise.
void idct(const MdecDecoder& d, const std::array<std::int32_t, 64>& c, unsigned rows, unsigned cols,
          MdecBlock& out) {
  const auto& k = d.idct;
  std::array<std::int32_t, 64> t{};  // t[8y + u]
  for (std::size_t u = 0; u < 8; ++u) {
    if (!(cols >> u & 1)) continue;
    std::array<std::int32_t, 8> acc{};
    for (std::size_t v = 0; v < 8; ++v) {
      if (!(rows >> v & 1)) continue;
      const std::int32_t cv = c[8 * v + u];
      for (std::size_t y = 0; y < 8; ++y) acc[y] += cv * k[8 * v + y];
    }
    for (std::size_t y = 0; y < 8; ++y)
      t[8 * y + u] = static_cast<std::int16_t>((acc[y] + 16384) >> 15);
  }
  for (std::size_t y = 0; y < 8; ++y) {
    std::array<std::int32_t, 8> acc{};
    for (std::size_t u = 0; u < 8; ++u) {
      if (!(cols >> u & 1)) continue;
      const std::int32_t tv = t[8 * y + u];
      for (std::size_t x = 0; x < 8; ++x) acc[x] += tv * k[8 * u + x];
    }
    for (std::size_t x = 0; x < 8; ++x)
      out[8 * y + x] = static_cast<std::int16_t>(clamp8(wrap9((acc[x] + 16384) >> 15)));
  }
}

std::uint8_t to_byte(std::int32_t v) { return static_cast<std::uint8_t>(clamp8(wrap9(v)) + 128); }

}  // namespace

MdecDecoder mdec_init() {
  MdecDecoder d;
  for (std::size_t u = 0; u < 8; ++u) {
    const double c = u == 0 ? 1.0 / std::numbers::sqrt2 : 1.0;
    for (std::size_t x = 0; x < 8; ++x) {
      const double t = std::floor(
          32768.0 * c * std::cos(static_cast<double>((2 * x + 1) * u) * std::numbers::pi / 16.0));
      d.idct[8 * u + x] = static_cast<std::int16_t>(std::floor(t / 8.0));
    }
  }
  d.luma_quant = MDEC_DEFAULT_QUANT;
  d.chroma_quant = MDEC_DEFAULT_QUANT;
  return d;
}

bool mdec_decode_block(const MdecDecoder& decoder, std::span<const std::uint16_t> codes,
                       std::size_t& position, bool chroma, MdecBlock& block) {
  const auto& q = chroma ? decoder.chroma_quant : decoder.luma_quant;
  std::array<std::int32_t, 64> c{};
  while (position < codes.size() && codes[position] == MDEC_END_OF_BLOCK) ++position;
  if (position >= codes.size()) return false;
  const std::uint16_t first = codes[position++];
  const std::int32_t scale = first >> 10;
  const std::int32_t dc = level10(first);
  c[0] = q[0] != 0 ? dequant(dc * q[0] * 16, dc) : dc * 32;
  unsigned rows = 1;
  unsigned cols = 1;
  std::size_t k = 0;
  while (position < codes.size()) {
    const std::uint16_t code = codes[position++];
    if (code == MDEC_END_OF_BLOCK) break;
    k += static_cast<std::size_t>(code >> 10) + 1;
    if (k > 63) break;
    const std::int32_t level = level10(code);
    const std::int32_t m = q[k] * scale;
    // 16 × floor(L × m / 8): the product doubled with its low 4 bits cleared.
    const std::size_t at = ZIGZAG[k];
    c[at] = m != 0 ? dequant((level * m * 2) & ~15, level) : level * 32;
    rows |= 1u << (at / 8);
    cols |= 1u << (at % 8);
    if (k == 63) break;
  }
  idct(decoder, c, rows, cols, block);
  return true;
}

std::size_t mdec_decode_macroblocks(const MdecDecoder& decoder,
                                    std::span<const std::uint16_t> codes, std::uint16_t width,
                                    std::uint16_t height, std::vector<std::uint8_t>& out) {
  const std::size_t w = width;
  const std::size_t h = height;
  out.assign(w * h * 3, 0);
  const std::size_t mbw = (w + 15) / 16;
  const std::size_t mbh = (h + 15) / 16;
  std::size_t position = 0;
  std::array<MdecBlock, 6> blocks{};  // Cr, Cb, Y1, Y2, Y3, Y4
  for (std::size_t mb = 0; mb < mbw * mbh; ++mb) {
    for (std::size_t b = 0; b < 6; ++b)
      if (!mdec_decode_block(decoder, codes, position, b < 2, blocks[b])) return mb;
    const std::size_t x0 = 16 * (mb / mbh);
    const std::size_t y0 = 16 * (mb % mbh);
    const std::size_t jn = std::min<std::size_t>(16, h - y0);
    const std::size_t in = std::min<std::size_t>(16, w - x0);
    // Each chroma sample's three offsets serve four pixels.
    std::array<std::int32_t, 64> r_add{}, g_add{}, b_add{};
    for (std::size_t ci = 0; ci < 64; ++ci) {
      const std::int32_t cr = blocks[0][ci];
      const std::int32_t cb = blocks[1][ci];
      r_add[ci] = (359 * cr + 128) >> 8;
      g_add[ci] = (((-88 * cb) & ~31) - 183 * cr + 128) >> 8;
      b_add[ci] = (454 * cb + 128) >> 8;
    }
    for (std::size_t j = 0; j < jn; ++j) {
      const MdecBlock* row_blocks = &blocks[2 + (j / 8) * 2];
      std::uint8_t* px = out.data() + ((y0 + j) * w + x0) * 3;
      for (std::size_t i = 0; i < in; ++i, px += 3) {
        const std::int32_t y = row_blocks[i / 8][8 * (j % 8) + i % 8];
        const std::size_t ci = 8 * (j / 2) + i / 2;
        px[0] = to_byte(y + r_add[ci]);
        px[1] = to_byte(y + g_add[ci]);
        px[2] = to_byte(y + b_add[ci]);
      }
    }
  }
  return mbw * mbh;
}

std::expected<void, VlcError> mdec_decode_frame(const MdecDecoder& decoder,
                                                std::span<const std::uint8_t> frame,
                                                std::uint16_t width, std::uint16_t height,
                                                std::vector<std::uint8_t>& out) {
  if (width > MDEC_MAX_SIDE || height > MDEC_MAX_SIDE)
    return std::unexpected(VlcError::bad_size(width, height));
  const std::size_t macroblocks = std::size_t{(width + 15u) / 16u} * ((height + 15u) / 16u);
  const std::size_t blocks = 6 * macroblocks;
  // Every block needs at least its DC and an end-of-block code (12 bits) inside the data; a
  // frame announcing more blocks than that cannot decode, so nothing is reserved for it.
  if (frame.size() >= FRAME_HEADER_BYTES && blocks * 12 > (frame.size() - FRAME_HEADER_BYTES) * 8) {
    std::vector<std::uint16_t> none;
    const auto header = vlc_decode_frame(frame, 0, none);
    if (!header) return std::unexpected(header.error());
    return std::unexpected(VlcError::out_of_data());
  }
  std::vector<std::uint16_t> codes;
  codes.reserve(48 * macroblocks);
  const auto header = vlc_decode_frame(frame, blocks, codes);
  if (!header) return std::unexpected(header.error());
  mdec_decode_macroblocks(decoder, codes, width, height, out);
  return {};
}

}  // namespace gw::video
