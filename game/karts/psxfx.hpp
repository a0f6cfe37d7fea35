// game/karts/psxfx.hpp: the effects pass's own texture pages: texels exactly as the console
// fetches them, unfiltered and gamma-encoded, with the semi-transparency (STP) bit kept as alpha
// 128, converted from the scene's VRAM copy on first need and patched when the texture animation
// rewrites video memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "scene/vramtex.hpp"

namespace gw::game {

/// A page of the effects: the texture page word without its blend-mode bits (5-6), and the
/// palette word (kept even for 15-bit pages).
struct FxPageKey {
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  bool operator==(const FxPageKey&) const = default;
};

struct FxPageKeyHash {
  std::size_t operator()(const FxPageKey& k) const noexcept {
    return std::hash<std::uint32_t>{}((std::uint32_t{k.tpage} << 16) | k.clut);
  }
};

using FxPageMap = std::unordered_map<FxPageKey, ImageHandle, FxPageKeyHash>;

/// The resource: the 1 x 1 white page of untextured primitives (made on first need) and every
/// converted page.
struct FxPages {
  std::optional<ImageHandle> white;
  FxPageMap pages;
};

/// The key of a primitive's page: blend-mode bits cleared, so they never split a page.
FxPageKey psxfx_page_key(std::uint16_t tpage, std::uint16_t clut);

/// A 16-bit colour as the effects see it: 0 is (0, 0, 0, 0); any other value has its 5-bit
/// channels widened and alpha 128 when the STP bit (15) is set, else 255; so 0x8000 is black
/// with alpha 128.
std::array<std::uint8_t, 4> psxfx_rgba(std::uint16_t colour);

/// The 256 x 256 texels of a page, rows of 1024 bytes (262,144 bytes).
std::vector<std::uint8_t> psxfx_convert_page(std::span<const std::uint16_t> vram,
                                             std::uint16_t tpage, std::uint16_t clut);

/// The image of a primitive's page, converted from `vram` and added to the store on first need.
ImageHandle psxfx_page_image(FxPages& fx, std::span<const std::uint16_t> vram, ImageStore& images,
                             std::uint16_t tpage, std::uint16_t clut);

/// The white page, made on first need.
ImageHandle psxfx_white_image(FxPages& fx, ImageStore& images);

/// After a rewrite of [x, x + w) x [y, y + h) of `vram` (halfwords, wrapping at 1024 and 512):
/// reconverts the texels of every page that lie in it, in place, and marks those images changed.
/// A page whose image left the store is skipped; palettes outside a page's own area do not count.
void psxfx_refresh_pages(FxPageMap& pages, std::span<const std::uint16_t> vram, ImageStore& images,
                         std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

}  // namespace gw::game
