// libs/assets/vram.cpp: video-memory image and the blit of decoded RAW images.
#include "assets/vram.hpp"

#include <algorithm>

namespace gw::assets {

Vram vram_new() { return Vram{std::vector<std::uint16_t>(VRAM_WIDTH * VRAM_HEIGHT, 0)}; }

void raw_blit_to_vram(const RawPack& pack, Vram& vram) {
  for (const RawImage& img : pack.images) {
    const std::uint64_t w = img.width, h = img.height;
    if (w == 0 || h == 0) continue;
    for (std::uint64_t j = 0; j < h; ++j) {
      const std::uint64_t row = (img.y + j) % VRAM_HEIGHT;
      const std::uint64_t src = j * w;
      // Row offsets only grow with j, so once a row starts past the pixel list the rest of the
      // image is skipped; the minimum below trims a row that is only partly present.
      if (src >= img.pixels.size()) break;
      const std::uint64_t n = std::min<std::uint64_t>(w, img.pixels.size() - src);
      std::uint16_t* dst_row = vram.pixels.data() + row * VRAM_WIDTH;
      std::uint64_t i = 0;
      while (i < n) {
        const std::uint64_t col = (img.x + i) % VRAM_WIDTH;
        // A run stops at the right edge and the next continues at column 0 of the same row: x 1000
        // with width 64 copies 24 pixels, then 40.
        const std::uint64_t run = std::min<std::uint64_t>(n - i, VRAM_WIDTH - col);
        std::copy_n(img.pixels.data() + src + i, run, dst_row + col);
        i += run;
      }
    }
  }
}

}  // namespace gw::assets
