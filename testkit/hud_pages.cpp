// testkit/hud_pages.cpp: whole texture pages for the HUD in the race courses' RAW.
#include "testkit/hud_pages.hpp"

#include "testkit/exe_effects.hpp"
#include "testkit/raw.hpp"

namespace gw::testkit {

namespace {

constexpr std::size_t HUD_PAGE_SIDE = 256;

Bytes hud_page_palette(std::uint32_t slot) {
  Bytes p = test_palette(3);
  for (std::size_t i = 0; i < 256; ++i) {
    if (hud_page_palette_in_scene(slot, static_cast<std::uint32_t>(i / 16))) continue;
    for (std::size_t k = 0; k < 3; ++k) p[3 * i + k] = i % 16 == 0 ? 0 : HUD_INK[k];
  }
  return p;
}

// Two 4-bit texels a byte, the left one in the low nibble; every texel 1 to 15.
Bytes hud_page_pixels(std::uint32_t slot) {
  Bytes px(HUD_PAGE_SIDE * HUD_PAGE_SIDE / 2);
  for (std::size_t v = 0; v < HUD_PAGE_SIDE; ++v) {
    for (std::size_t u = 0; u < HUD_PAGE_SIDE; u += 2) {
      const auto texel = [&](std::size_t x) {
        return static_cast<std::uint8_t>(1 + (x / 8 + v / 8 + slot) % 15);
      };
      px[v * HUD_PAGE_SIDE / 2 + u / 2] = static_cast<std::uint8_t>(texel(u) | texel(u + 1) << 4);
    }
  }
  // Slot 20 also holds the shadow image the kart shadows read.
  if (slot == 20) scene_shadow_cells(px, HUD_PAGE_SIDE / 2);
  return px;
}

}  // namespace

bool hud_page_palette_in_scene(std::uint32_t slot, std::uint32_t p) {
  if (p == 0) return true;
  for (std::uint32_t i = 0; i <= FX_SPRITE_LAST; ++i) {
    if (i == FX_SPRITE_NONE || fx_sprite_slot(i) != slot) continue;
    const std::uint16_t uv = fx_sprite_uv(i, 0);
    if (((uv & 0xFFu) >> 6) + 4 * ((uv >> 8) >> 6) == p) return true;
  }
  return false;
}

std::vector<SceneRawImage> hud_page_images() {
  std::vector<SceneRawImage> out;
  for (const std::uint32_t slot : HUD_PAGE_SLOTS) {
    out.push_back({.kind = slot,
                   .lines = static_cast<std::int16_t>(HUD_PAGE_SIDE),
                   .flags = 0,
                   .palette = hud_page_palette(slot),
                   .pixels = hud_page_pixels(slot),
                   .width = static_cast<std::int16_t>(HUD_PAGE_SIDE),
                   .first = true});
  }
  return out;
}

}  // namespace gw::testkit
