#include "testkit/hud_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "assets/raw.hpp"
#include "assets/vram.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/game.hpp"
#include "testkit/raw.hpp"

namespace gw::testkit {
namespace hud_pages_test {
namespace {

struct DecodedCourse {
  assets::RawPack pack;
  assets::Vram vram;
};

// The course's RAW as the HUD's table loader decodes it, laid into video memory.
DecodedCourse decoded_course(std::uint8_t id) {
  const auto files = test_game_files();
  const std::string path = scene_course_path(id) + ".RAW";
  const auto raw = std::ranges::find(files, path, &GameFile::path);
  EXPECT_NE(raw, files.end()) << path;
  if (raw == files.end()) return {};
  auto pack = assets::raw_decode(raw->bytes, assets::raw_course_options(id, 0, {}));
  EXPECT_TRUE(pack.has_value());
  if (!pack) return {};
  DecodedCourse out{std::move(*pack), assets::vram_new()};
  assets::raw_blit_to_vram(out.pack, out.vram);
  return out;
}

std::uint32_t texel(const assets::Vram& vram, const assets::RawSlot& slot, std::uint32_t u,
                    std::uint32_t v) {
  const std::uint16_t word =
      vram.pixels[std::size_t{slot.y + v} * assets::VRAM_WIDTH + slot.x + u / 4];
  return (word >> (4 * (u % 4))) & 0xFu;
}

std::uint16_t clut_entry(const assets::Vram& vram, const assets::RawSlot& slot,
                         std::uint32_t palette, std::uint32_t index) {
  const std::uint32_t row = (slot.clut >> 6) & 0x1FFu, x = (slot.clut & 0x3Fu) * 16u;
  return vram.pixels[std::size_t{row} * assets::VRAM_WIDTH + x + 16 * palette + index];
}

std::uint16_t colour15(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

// The HUD draws its clock, laps and place badge in palettes the scene never shows.
TEST(HudPages, TheClockAndLapPalettesAreTheHudsOwn) {
  for (const std::uint32_t p : {14u, 15u}) EXPECT_FALSE(hud_page_palette_in_scene(15, p)) << p;
  EXPECT_TRUE(hud_page_palette_in_scene(15, 0));
}

TEST(HudPages, RaceCoursesHoldWholeHudPagesWithTheirOwnPalettes) {
  const Bytes scene_palette = test_palette(3);
  for (const std::uint8_t id : {RACE_COURSE_ID, ORACLE_GRID_COURSE_ID}) {
    SCOPED_TRACE(static_cast<int>(id));
    const DecodedCourse c = decoded_course(id);
    ASSERT_FALSE(c.vram.pixels.empty());
    for (const std::uint32_t s : HUD_PAGE_SLOTS) {
      SCOPED_TRACE(s);
      const assets::RawSlot& slot = c.pack.slots[s];
      ASSERT_EQ(slot.state, assets::SLOT_SET);
      // A 4-bit page whose origin is the image's: the tables' u and v are the image's texels.
      EXPECT_EQ(slot.tpage & 0x180u, 0u);
      EXPECT_EQ(slot.x, (slot.tpage & 0xFu) * 64u);
      EXPECT_EQ(slot.y, (slot.tpage & 0x10u) << 4);
      // No texel 0 anywhere a glyph (v up to 220 and 20 lines more), icon, gauge or map may
      // lie, but the shadow image's discs in slot 20.
      std::size_t zeros = 0;
      for (std::uint32_t v = 0; v < 256; ++v)
        for (std::uint32_t u = 0; u < 256; ++u)
          if (!(s == 20 && u < 64 && v < 32)) zeros += texel(c.vram, slot, u, v) == 0 ? 1 : 0;
      EXPECT_EQ(zeros, 0u);
      if (s == 20) {
        EXPECT_EQ(texel(c.vram, slot, 16, 16), 1u);
        EXPECT_EQ(texel(c.vram, slot, 0, 0), 0u);
      }
      // The palettes the scene shows are the test palette's; the HUD's others draw every
      // texel in its ink.
      for (std::uint32_t p = 0; p < 16; ++p) {
        const bool scene = hud_page_palette_in_scene(s, p);
        for (std::uint32_t i = 1; i < 16; ++i) {
          const std::size_t e = 16 * p + i;
          const std::uint16_t want = scene
                                         ? colour15(scene_palette[3 * e], scene_palette[3 * e + 1],
                                                    scene_palette[3 * e + 2])
                                         : colour15(HUD_INK[0], HUD_INK[1], HUD_INK[2]);
          ASSERT_EQ(clut_entry(c.vram, slot, p, i) & 0x7FFFu, want)
              << "palette " << p << " entry " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace hud_pages_test
}  // namespace gw::testkit
