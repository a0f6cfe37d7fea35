// libs/assets/vram.hpp: an image of the PlayStation's 1024 x 512 video memory, so texture-page
// and palette coordinates taken from the game's models and tables keep their meaning.
#pragma once

#include <cstdint>
#include <vector>

#include "assets/raw.hpp"

namespace gw::assets {

inline constexpr std::uint32_t VRAM_WIDTH = 1024;
inline constexpr std::uint32_t VRAM_HEIGHT = 512;

struct Vram {
  std::vector<std::uint16_t> pixels;  // row by row: (x, y) at y * 1024 + x
};

Vram vram_new();

/// Copies every image of the pack, in list order; x wraps at 1024, y at 512. A pack image whose
/// pixel list is shorter than width x height is copied only as far as its pixels go.
void raw_blit_to_vram(const RawPack& pack, Vram& vram);

}  // namespace gw::assets
