// game/fx/vramtex.hpp: the course's texture pages, converted from the emulated video memory
// (1024 x 512 halfwords, addressed by texture page and palette words) into 256 x 256 RGBA images
// on first request, cached per (page, palette, smoothing), and patched in place when the texture
// animation rewrites video memory. Also the video-memory addressing the effects pages share.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include "engine/render/assets.hpp"

namespace gw::game {

inline constexpr std::uint32_t VRAM_W = 1024;
inline constexpr std::uint32_t VRAM_H = 512;
inline constexpr std::size_t VRAM_HALFWORDS = std::size_t{VRAM_W} * VRAM_H;
inline constexpr std::uint32_t PAGE_SIDE = 256;
inline constexpr std::size_t PAGE_BYTES = std::size_t{PAGE_SIDE} * PAGE_SIDE * 4;
/// Mip levels of a smooth page: 256, 128, 64, 32 and 16 texels square.
inline constexpr std::uint32_t PAGE_SMOOTH_MIPS = 5;
/// Passes of the transparent-texel fill, and so how far (in texels) a colour can spread.
inline constexpr std::uint32_t FILL_PASSES = 6;

// The renderer's asset stores, named once here so the scene modules follow one API. Handles are
// counted: the caches below keep their images alive.
using ImageStore = engine::Assets<engine::render::Image>;
using ImageHandle = engine::render::ImageHandle;

// ---- video-memory addressing (shared with the effects pages) -----------------------------------

/// Texels per halfword of a texture page word: 4 (4-bit), 2 (8-bit) or 1 (15-bit, depth 2 or 3).
std::uint32_t tpage_texels_per_halfword(std::uint16_t tpage);
/// The page's origin in VRAM: x in halfwords, y in rows.
std::uint32_t tpage_x0(std::uint16_t tpage);
std::uint32_t tpage_y0(std::uint16_t tpage);

/// The 16-bit colour of texel (u, v) of a page: palette lookups for 4- and 8-bit pages, the
/// halfword itself for 15-bit ones. 8- and 15-bit windows and 8-bit palettes wrap at x = 1024.
std::uint16_t vram_texel(std::span<const std::uint16_t> vram, std::uint16_t tpage,
                         std::uint16_t clut, std::uint32_t u, std::uint32_t v);
/// The colours of texels u0 .. u1 - 1 (u1 at most 256) of row v into `out` (at least u1 - u0
/// entries).
void vram_texel_row(std::span<const std::uint16_t> vram, std::uint16_t tpage, std::uint16_t clut,
                    std::uint32_t v, std::uint32_t u0, std::uint32_t u1, std::uint16_t* out);

/// Texel columns [u0, u1) and rows [v0, v1) of a page.
struct TexelRect {
  std::uint32_t u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  bool operator==(const TexelRect&) const = default;
};

/// The texel rectangles of a page whose halfwords a write of w x h halfwords at (x, y) reaches.
/// The write wraps at x = 1024 and y = 512, and so do 8- and 15-bit page windows, so a write near
/// x = 0 can reach the right part of a page that starts near x = 1023: that part is a rectangle of
/// its own. Palettes do not count, only the page's own halfwords.
std::vector<TexelRect> vram_write_page_rects(std::uint16_t tpage, std::uint32_t x, std::uint32_t y,
                                             std::uint32_t w, std::uint32_t h);

/// Reconverts the texels of `r` into a 256 x 256 RGBA page with a colour rule `rgba` (16-bit
/// colour to four bytes); true when any texel's bytes changed.
template <class Rgba>
bool vram_convert_rect(std::span<const std::uint16_t> vram, std::uint16_t tpage, std::uint16_t clut,
                       const TexelRect& r, std::span<std::uint8_t> page, Rgba rgba) {
  bool changed = false;
  std::array<std::uint16_t, PAGE_SIDE> colours{};
  for (std::uint32_t v = r.v0; v < r.v1; ++v) {
    vram_texel_row(vram, tpage, clut, v, r.u0, r.u1, colours.data());
    std::uint8_t* dst = page.data() + (std::size_t{v} * PAGE_SIDE + r.u0) * 4;
    for (std::uint32_t u = r.u0; u < r.u1; ++u, dst += 4) {
      const std::array<std::uint8_t, 4> px = rgba(colours[u - r.u0]);
      if (std::memcmp(dst, px.data(), 4) != 0) {
        std::memcpy(dst, px.data(), 4);
        changed = true;
      }
    }
  }
  return changed;
}

/// Writes w x h halfwords (row by row) at (x, y), wrapping at x = 1024 and y = 512.
void vram_write_rect(std::span<std::uint16_t> vram, std::uint32_t x, std::uint32_t y,
                     std::uint32_t w, std::uint32_t h, std::span<const std::uint16_t> data);

/// A 5-bit channel as a byte: c x 255 / 31, so 16 gives 131 and 31 gives 255.
constexpr std::uint8_t channel5(std::uint32_t c5) {
  return static_cast<std::uint8_t>((c5 & 31u) * 255u / 31u);
}

// ---- scenery page images ---------------------------------------------------------------------

/// A cached page: texture page and palette words (as signed 16-bit values) and smoothing.
struct VramPageKey {
  std::int16_t tpage = 0;
  std::int16_t clut = 0;
  bool smooth = false;
  auto operator<=>(const VramPageKey&) const = default;
};

/// The unsmoothed copy of a smooth page: (texture page, palette).
struct VramRawKey {
  std::int16_t tpage = 0;
  std::int16_t clut = 0;
  auto operator<=>(const VramRawKey&) const = default;
};

/// The resource: its own VRAM copy, every converted page image, and the unfiltered texels of the
/// smooth pages (kept so an update can tell whether any texel changed, and refilter from them).
struct VramTextures {
  std::vector<std::uint16_t> vram = std::vector<std::uint16_t>(VRAM_HALFWORDS);
  std::map<VramPageKey, ImageHandle> pages;
  std::map<VramRawKey, std::vector<std::uint8_t>> raw_pages;
};

/// The resource over a VRAM copy (shorter copies are padded with zero, longer ones cut).
VramTextures vramtex_create(std::vector<std::uint16_t> vram);

/// A 16-bit colour as RGBA: 0 is transparent (0, 0, 0, 0); every other value is opaque, 0x8000
/// included (black): the semi-transparency bit plays no part here.
std::array<std::uint8_t, 4> vramtex_rgba(std::uint16_t colour);

/// The 256 x 256 RGBA texels of a page, row by row (262,144 bytes).
std::vector<std::uint8_t> vramtex_convert_page(std::span<const std::uint16_t> vram,
                                               std::uint16_t tpage, std::uint16_t clut);

/// Spreads the colour of opaque texels into transparent neighbours, up to six texels out, so
/// bilinear filtering and mip reduction do not darken cut-out edges. Alpha stays as it was.
void vramtex_fill_transparent(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h);

/// The half-size reduction of a w x h RGBA buffer (w and h even): colours averaged in linear light
/// weighted by alpha, alpha the rounded mean.
std::vector<std::uint8_t> vramtex_downsample(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                             std::uint32_t h);

/// The five levels of a smooth page made from its raw texels: the filled page, then each level
/// the reduction of the one before.
std::vector<std::vector<std::uint8_t>> vramtex_smooth_levels(std::span<const std::uint8_t> raw);

/// Linear light of an 8-bit sRGB value (c / 255 through the sRGB decoding curve).
float srgb_byte_linear(std::uint8_t c);
/// The sRGB decoding curve of s in 0 .. 1.
double srgb_decode(double s);

/// The image of a (page, palette, smoothing) key; converted, added to the store and cached on
/// first request, the same handle afterwards.
ImageHandle vramtex_page_image(VramTextures& textures, ImageStore& images, std::uint16_t tpage,
                               std::uint16_t clut, bool smooth);

/// Writes w x h halfwords (row by row, at least w x h values) at (x, y) and brings every cached
/// page whose texels the rectangle reaches up to date. A smooth page whose texels all stay the
/// same is left untouched; an unsmoothed page that is reached is always marked changed. A smooth
/// page is refiltered in 64-texel blocks around the changed texels, widened by the fill's reach,
/// so texels just outside the change that take colour from it are refreshed too.
void vramtex_update_pages(VramTextures& textures, ImageStore& images, std::uint32_t x,
                          std::uint32_t y, std::uint32_t w, std::uint32_t h,
                          std::span<const std::uint16_t> data);

/// The renderer's image of a page: sRGB, 256 x 256, filtered by smoothing.
engine::render::Image vramtex_engine_image(std::vector<std::vector<std::uint8_t>> levels,
                                           bool smooth);

}  // namespace gw::game
