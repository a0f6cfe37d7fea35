// testkit/hud_pages.hpp: the texture pages the HUD draws from on the test game's race courses:
// whole 256 x 256 pages (4-bit) in the RAW slots its tables name, with no texel 0 where a glyph,
// icon, gauge or map may lie, and palettes of their own that the scene never shows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/scene_fixture.hpp"

namespace gw::testkit {

/// The RAW slots the HUD's tables name: the map and number panel (5), the facing icon (9), the
/// fonts (15), the portraits' glints and icons (20), the gauges and badges (21).
inline constexpr std::array<std::uint32_t, 5> HUD_PAGE_SLOTS = {5, 9, 15, 20, 21};
/// Every non-zero entry of the HUD's palettes of those slots: a colour the courses never show.
inline constexpr std::array<std::uint8_t, 3> HUD_INK = {248, 40, 232};

/// The images of HUD_PAGE_SLOTS, each placed before the course's own. Palette 0 and the palettes
/// the effects' sprites on the slot read keep the test palette's colours; every other palette
/// (1 to 15) draws in HUD_INK. Slot 20 keeps the shadow image in its top-left 64 x 32 texels.
std::vector<SceneRawImage> hud_page_images();

/// Whether the scene shows palette `p` (0..15) of HUD slot `slot`: palette 0, and the palette of
/// the 64 x 64 block each effect sprite on the slot starts in.
bool hud_page_palette_in_scene(std::uint32_t slot, std::uint32_t p);

}  // namespace gw::testkit
