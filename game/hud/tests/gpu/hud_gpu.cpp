// The HUD drawn offscreen on the software driver over a grey scene, with the validation layer on:
// a text, an opaque sprite with transparent texels, and an additive and a half-blend sprite that
// the effects pass blends; on a 16:9 target the edge groups move out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_items.hpp"
#include "assets/hud_text.hpp"
#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/render/plugin.hpp"
#include "fx/psxfx.hpp"
#include "fx/vramtex.hpp"
#include "hud/hud.hpp"
#include "scene/psxmesh.hpp"
#include "screens/menus.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"
#include "shell/tests/gpu/offscreen_app.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace hud_gpu {
namespace {

namespace render = engine::render;
using assets::HudPrim;
using assets::HudSprite;
using Rgb = std::array<std::uint8_t, 3>;

// The page-table pairs the test's primitives name: the fonts and a page of its own.
constexpr std::uint8_t FONT_PAGE = 15;
constexpr std::uint8_t ART_PAGE = 20;
// Where they lie in video memory: 4-bit pages 0 and 1, their palettes on line 480.
constexpr std::uint32_t ART_X = 64;
constexpr std::uint32_t CLUT_LINE = 480;
constexpr std::uint16_t CLUT_WORD = CLUT_LINE * 64;

constexpr std::uint16_t RED15 = 31, GREEN15 = 31 << 5;
// 132 in 8 bits, with the bit that lets a semi-transparent primitive blend the texel.
constexpr std::uint16_t GREY15 = 0x8000 | 16 | 16 << 5 | 16 << 10;
constexpr std::uint8_t SCENE_GREY = 64;

// Every font texel index 1; on the art page, columns 0-15 index 0 (transparent), 16-31 index 2,
// from 32 on index 3.
VramTextures test_vram() {
  VramTextures v = vramtex_create({});
  for (std::uint32_t y = 0; y < 256; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) v.vram[y * 1024 + x] = 0x1111;
    for (std::uint32_t x = 0; x < 64; ++x)
      v.vram[y * 1024 + ART_X + x] = x < 4 ? 0x0000 : x < 8 ? 0x2222 : 0x3333;
  }
  for (std::uint32_t p = 0; p < 32; ++p) {
    std::uint16_t* row = &v.vram[CLUT_LINE * 1024 + 16 * p];
    row[1] = RED15;
    row[2] = GREEN15;
    row[3] = GREY15;
  }
  return v;
}

HudPageTable test_pages() {
  std::array<assets::RawSlot, 32> slots{};
  slots[FONT_PAGE] = {assets::SLOT_SET, 0, 1, 0, CLUT_WORD, 0, 0};
  slots[ART_PAGE] = {assets::SLOT_SET, ART_X / 64, 1, 0, CLUT_WORD, ART_X, 0};
  return hud_page_table(slots);
}

HudSprite art(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t u,
              std::uint8_t semi, std::uint8_t abr) {
  return {.x = x,
          .y = y,
          .w = w,
          .h = h,
          .uw = w,
          .vh = h,
          .palette = 0,
          .u = u,
          .v = 0,
          .tpage = ART_PAGE,
          .r = 128,
          .g = 128,
          .b = 128,
          .abr = abr,
          .raw = 0,
          .semi = semi};
}

// The whole program's drawing of the HUD over a camera that clears to grey, w x h pixels.
struct HudPicture {
  engine::App app;
  std::uint32_t width, height;

  HudPicture(std::uint32_t w, std::uint32_t h, std::vector<HudPrim> prims,
             VramTextures vram = test_vram())
      : width(w), height(h) {
    testing::offscreen_app(app, w, h);
    app.add_plugin(boot_plugin_build).add_plugin(psxfx_plugin);
    engine::World& world = app.world();
    hud_setup(world);
    world.insert_resource(std::move(vram));
    const auto exe = testkit::standard_exe_file();
    HudRender r;
    r.tables = *assets::hud_tables_from_exe(exe);
    r.item_tables = *assets::hud_item_tables_from_exe(exe);
    r.page_table = test_pages();
    world.insert_resource(std::move(r));
    world.resource_mut<OverlayPrims>().prims = std::move(prims);

    render::Camera scene;
    scene.clear_color = render::color_from_srgb8(SCENE_GREY, SCENE_GREY, SCENE_GREY);
    world.spawn(scene, engine::Transform{}, engine::RenderLayers::layer(0));
    world.spawn(hud_camera(settings_default_map()), engine::Transform::from_xyz(0, 0, 50),
                engine::RenderLayers::layer(HUD_RENDER_LAYER), HudCamera{});
    app.add_system(engine::schedules::UPDATE, "hud_projection_update", hud_projection_update);
    app.add_system(engine::schedules::UPDATE, "hud_update", hud_update)
        .after("hud_projection_update");
  }

  std::vector<std::uint8_t> draw() {
    EXPECT_EQ(engine::run_frames(app, 2), engine::AppExit::success());
    return testing::offscreen_pixels(app.world());
  }

  // The pixel under HUD point (x, y) of a 512 x 240 space widened by `extra`.
  Rgb at(const std::vector<std::uint8_t>& px, float x, float y, float extra = 0) const {
    const auto column = static_cast<std::uint32_t>(
        std::floor((x + extra / 2) * static_cast<float>(width) / (512 + extra)));
    const auto row = static_cast<std::uint32_t>(std::floor(y * static_cast<float>(height) / 240));
    const std::size_t i = (std::size_t{row} * width + column) * 4;
    return {px.at(i), px.at(i + 1), px.at(i + 2)};
  }
};

constexpr Rgb GREY{SCENE_GREY, SCENE_GREY, SCENE_GREY};
constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0};

TEST(HudGpu, TextSpritesAndBlendedSpritesOverTheScene) {
  const auto exe = testkit::standard_exe_file();
  const auto tables = assets::hud_tables_from_exe(exe);
  ASSERT_TRUE(tables.has_value());
  const std::vector<HudSprite> text =
      assets::hud_text(*tables, "HUD", 256, 60, 0, 0, 4, assets::HUD_OPAQUE);
  ASSERT_EQ(text.size(), 3u);
  std::vector<HudPrim> prims;
  assets::hud_push_sprites(prims, text);
  prims.emplace_back(art(80, 120, 32, 24, 0, 0, 0));    // transparent left half, green right
  prims.emplace_back(art(200, 120, 48, 48, 32, 1, 1));  // B + F
  prims.emplace_back(art(320, 120, 48, 48, 32, 1, 0));  // B/2 + F/2
  HudPicture pic(320, 240, std::move(prims));
  const auto px = pic.draw();
  ASSERT_EQ(px.size(), std::size_t{320} * 240 * 4);

  for (const HudSprite& g : text) {
    SCOPED_TRACE(assets::display(g));
    const float cx = static_cast<float>(g.x) + static_cast<float>(g.w) / 2;
    const float cy = static_cast<float>(g.y) + static_cast<float>(g.h) / 2;
    EXPECT_EQ(pic.at(px, cx, cy), RED) << "the glyph in its palette's colour";
    EXPECT_EQ(pic.at(px, cx, static_cast<float>(g.y) - 3), GREY) << "nothing above it";
  }
  EXPECT_EQ(pic.at(px, 88, 132), GREY) << "texel 0 is not drawn";
  EXPECT_EQ(pic.at(px, 104, 132), GREEN);
  // The grey texel is 132: the effects pass adds it to the scene's 64 (196, down to the 15-bit
  // lattice's 189), or adds the halves (98, on the lattice).
  EXPECT_EQ(pic.at(px, 224, 144), (Rgb{189, 189, 189})) << "B + F";
  EXPECT_EQ(pic.at(px, 344, 144), (Rgb{98, 98, 98})) << "B/2 + F/2";
  EXPECT_EQ(pic.at(px, 190, 144), GREY);
  EXPECT_EQ(pic.at(px, 256, 200), GREY);
}

TEST(HudGpu, AWideTargetMovesTheEdgeGroupsOut) {
  // 16:9: 170.75 units more; a sprite alone near each edge and one in the middle.
  std::vector<HudPrim> prims = {art(20, 100, 16, 16, 16, 0, 0), art(470, 100, 16, 16, 16, 0, 0),
                                art(248, 100, 16, 16, 16, 0, 0)};
  HudPicture pic(640, 360, std::move(prims));
  const auto px = pic.draw();
  ASSERT_EQ(px.size(), std::size_t{640} * 360 * 4);
  constexpr float EXTRA = 170.75f, HALF = EXTRA / 2;
  EXPECT_EQ(pic.at(px, 28 - HALF, 108, EXTRA), GREEN) << "the left one moved left";
  EXPECT_EQ(pic.at(px, 28, 108, EXTRA), GREY);
  EXPECT_EQ(pic.at(px, 478 + HALF, 108, EXTRA), GREEN) << "the right one moved right";
  EXPECT_EQ(pic.at(px, 478, 108, EXTRA), GREY);
  EXPECT_EQ(pic.at(px, 256, 108, EXTRA), GREEN) << "the middle stays";
}

// A menu page in the overlay, as the menus build it: every text of the main menu is drawn over
// the scene, the texts of one palette and tint alike, and the cursor row apart from the others.
TEST(HudGpu, AMenuPageInTheOverlayIsDrawnAsBuilt) {
  const auto tables = menu_tables_from_exe(testkit::standard_exe_file());
  ASSERT_TRUE(tables.has_value());
  MenuState s;
  s.page = menu_page(MenuPageTag::Main);
  s.cursor_row = 1;
  std::vector<HudPrim> prims = menus_build_page(s, *tables);
  std::vector<HudSprite> texts;
  for (const HudPrim& p : prims)
    if (const auto* sprite = std::get_if<HudSprite>(&p)) texts.push_back(*sprite);
  ASSERT_GT(texts.size(), 10u);
  // Texel 1 red with a green of each palette's own, to show which palette each text took.
  VramTextures vram = test_vram();
  for (std::uint32_t p = 0; p < 32; ++p)
    vram.vram[CLUT_LINE * 1024 + 16 * p + 1] = static_cast<std::uint16_t>(RED15 | p << 5);
  HudPicture pic(320, 240, std::move(prims), std::move(vram));
  const auto px = pic.draw();
  ASSERT_EQ(px.size(), std::size_t{320} * 240 * 4);

  const auto centre = [&](const HudSprite& g) {
    return pic.at(px, static_cast<float>(g.x) + static_cast<float>(g.w) / 2,
                  static_cast<float>(g.y) + static_cast<float>(g.h) / 2);
  };
  const auto tint = [](const HudSprite& g) {
    return std::array<std::uint16_t, 5>{g.palette, g.r, g.raw, g.semi, g.abr};
  };
  const HudSprite* cursor_row = nullptr;
  const HudSprite* other_row = nullptr;
  for (const HudSprite& g : texts) {
    SCOPED_TRACE(assets::display(g));
    EXPECT_NE(centre(g), GREY) << "drawn over the scene";
    for (const HudSprite& h : texts) {
      if (tint(h) == tint(g)) {
        EXPECT_EQ(centre(h), centre(g)) << assets::display(h);
      }
    }
    // The list's rows stand 16 apart from y 88; the prompts lie above and below them.
    if (g.y >= 104 && g.y < 120) cursor_row = &g;
    if (g.y >= 88 && g.y < 104) other_row = &g;
  }
  ASSERT_NE(cursor_row, nullptr);
  ASSERT_NE(other_row, nullptr);
  EXPECT_NE(centre(*cursor_row), centre(*other_row)) << "the cursor row in its own palette";
  EXPECT_EQ(pic.at(px, 2, 120), GREY) << "nothing beside the list";
}

}  // namespace
}  // namespace hud_gpu
}  // namespace gw::game
