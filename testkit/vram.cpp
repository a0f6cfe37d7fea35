// testkit/vram.cpp: video-memory images for texture-page tests.
#include "testkit/vram.hpp"

namespace gw::testkit {

// Builds a video-memory image as a flat array of halfwords and fills it with test pages and
// palettes. Packed page and palette words say where to draw: the writers unpack them again into
// coordinates, and the fixture stores the same words beside the image. The writers index with a
// bounds check, so they need an image of the full size made here.
VramImage vram_image() { return VramImage(std::size_t{VRAM_COLS} * VRAM_ROWS); }

// Arguments are masked to their fields, so values out of range wrap. Column 14, row 1 and depth 2
// give 0x011E.
std::uint16_t tpage_word(std::uint32_t x64, std::uint32_t y256, std::uint32_t depth,
                         std::uint32_t abr) {
  return static_cast<std::uint16_t>((x64 & 15u) | ((y256 & 1u) << 4) | ((abr & 3u) << 5) |
                                    ((depth & 3u) << 7));
}

std::uint16_t clut_word(std::uint32_t x16, std::uint32_t line) {
  return static_cast<std::uint16_t>((x16 & 63u) | ((line & 511u) << 6));
}

std::uint16_t rgb15(std::uint32_t r, std::uint32_t g, std::uint32_t b, bool stp) {
  return static_cast<std::uint16_t>((r & 31u) | ((g & 31u) << 5) | ((b & 31u) << 10) |
                                    (stp ? 0x8000u : 0u));
}

void vram_put(VramImage& vram, std::uint32_t x, std::uint32_t y, std::uint16_t value) {
  vram.at(std::size_t{y % VRAM_ROWS} * VRAM_COLS + x % VRAM_COLS) = value;
}

void vram_put_palette(VramImage& vram, std::uint16_t clut, std::span<const std::uint16_t> colours) {
  const std::uint32_t x = (clut & 63u) * 16u, line = (clut >> 6) & 511u;
  for (std::size_t i = 0; i < colours.size(); ++i)
    vram_put(vram, x + static_cast<std::uint32_t>(i), line, colours[i]);
}

void vram_put_texel(VramImage& vram, std::uint16_t tpage, std::uint32_t u, std::uint32_t v,
                    std::uint16_t value) {
  const std::uint32_t x0 = (tpage & 15u) * 64u, y = ((tpage >> 4) & 1u) * 256u + (v & 255u);
  const std::uint32_t depth = (tpage >> 7) & 3u;
  u &= 255u;
  // Depth 3 is handled like 15-bit: one texel fills one halfword.
  if (depth >= 2) {
    vram_put(vram, x0 + u, y, value);
    return;
  }
  // Four 4-bit or two 8-bit texels share a halfword. At depth 0, u = 5 lands in halfword x0 + 1 at
  // bit 4.
  const std::uint32_t per = depth == 0 ? 4 : 2, bits = 16 / per, mask = (1u << bits) - 1;
  const std::uint32_t x = (x0 + u / per) % VRAM_COLS, shift = bits * (u % per);
  std::uint16_t& hw = vram.at(std::size_t{y % VRAM_ROWS} * VRAM_COLS + x);
  // Replaces just this texel's bits and keeps its neighbours; index bits above the depth are cut
  // off.
  hw = static_cast<std::uint16_t>((hw & ~(mask << shift)) | ((value & mask) << shift));
}

VramFixture vram_page_fixture() {
  VramFixture f;
  f.vram = vram_image();
  f.page4 = tpage_word(2, 0, 0);
  f.clut4 = clut_word(63, 300);
  f.page8 = tpage_word(15, 0, 1);
  f.clut8 = clut_word(63, 301);
  f.page15 = tpage_word(14, 1, 2);
  for (std::uint32_t v = 0; v < 256; ++v) {
    for (std::uint32_t u = 0; u < 256; ++u) {
      // Diagonal bands of transparent texels (index or colour 0) between opaque ones, so cut-out
      // edges run in every direction.
      const bool hole = (u / 8 + v / 8) % 3 == 0;
      // The modulo plus 1 keeps opaque texels at indices 1..15, so index 0 comes from the holes
      // alone.
      vram_put_texel(f.vram, f.page4, u, v,
                     hole ? 0 : static_cast<std::uint16_t>(1 + (u ^ v) % 15));
      vram_put_texel(f.vram, f.page8, u, v,
                     hole ? 0 : static_cast<std::uint16_t>(1 + (u * 7 + v * 3) % 255));
      vram_put_texel(f.vram, f.page15, u, v,
                     (u < 96 && v > 160) ? 0 : rgb15(u >> 3, v >> 3, (u + v) >> 4, u % 7 == 0));
    }
  }
  std::vector<std::uint16_t> pal4(16), pal8(256);
  for (std::uint32_t i = 0; i < 16; ++i) pal4[i] = rgb15(i * 2, 31 - i * 2, i, i % 5 == 4);
  for (std::uint32_t i = 0; i < 256; ++i) pal8[i] = rgb15(i % 32, i / 8, (i * 3) % 32, i % 9 == 0);
  // Set after the loops, which also fill these entries. Entry 0 becomes the all-zero colour, and
  // entry 1 is black with the STP bit set.
  pal4[0] = 0;
  pal4[1] = 0x8000;
  pal8[0] = 0;
  pal8[1] = 0x8000;
  vram_put_palette(f.vram, f.clut4, pal4);
  vram_put_palette(f.vram, f.clut8, pal8);
  return f;
}

}  // namespace gw::testkit
