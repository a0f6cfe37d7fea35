// game/screens/gallery.cpp: the GALLERY and TEST DRIVE pages.
#include "screens/gallery.hpp"

#include <array>
#include <string>

#include "sim/save.hpp"

namespace gw::game {

namespace {

// Appends the words and shapes of two menu pages to the caller's MenuDraw, reading MenuState and
// MenuTables and changing neither. Each page starts with the back hint and stops there when its
// part of the state, the gallery scene or the test drive, is absent. On the gallery page one
// lookup, gallery_title, decides both the text shown and how the confirm hint is blended.
constexpr std::uint32_t TEXT_CROSS = 0x800B069C;
constexpr std::uint32_t TEXT_CHOOSE = 0x800B0548;
constexpr std::uint32_t CONFIRM_COLOUR = 0xDC8468;
constexpr std::uint8_t SEE_THROUGH = 0x00;
constexpr std::uint8_t CENTRED = 0;

// The title of the character in the cursor's cell, when there is one to show: the cell inside
// the grid, a grid byte naming a title (bit 7 marks an empty cell; 25 and above are kept by the
// tables but name nobody) and the character open in the save.
const std::string* gallery_title(const MenuState& s, const MenuTables& t) {
  // The stored row and column are read as signed bytes, so 0xFF counts as -1. Row 2, column 3
  // gives cell 13.
  const std::int32_t row = static_cast<std::int8_t>(s.sub_view.scene.row);
  const std::int32_t column = static_cast<std::int8_t>(s.sub_view.scene.column);
  const std::int32_t cell = row * 5 + column;
  if (cell < 0 || cell >= 25 || static_cast<std::size_t>(cell) >= t.character_grid.size())
    return nullptr;
  // Read as signed, a byte with bit 7 set turns negative: 0x80 becomes -128 and fails the next
  // test as an empty cell.
  const std::int32_t c = static_cast<std::int8_t>(t.character_grid[static_cast<std::size_t>(cell)]);
  if (c < 0 || static_cast<std::size_t>(c) >= t.character_titles.size()) return nullptr;
  if (!sim::save_option_bit(s.save_copy, static_cast<std::uint32_t>(c))) return nullptr;
  // Points into the tables, so it is good only as long as they are; null tells the caller to show
  // the locked text.
  return &t.character_titles[static_cast<std::size_t>(c)];
}

struct StatColumn {
  std::int32_t bar_x;
  std::int32_t icon_x;
  std::int32_t icon_w;
  std::uint8_t u;
  std::uint8_t v;
};
// The order ties three lists together: entry i goes with stats[i] and with bounds[i] in
// menu_test_drive_draw. Each icon's centre falls on its bar_x: 112 + 16 = 128, 240 + 16 = 256 and,
// for the wider one, 364 + 20 = 384.
constexpr std::array<StatColumn, 3> STAT_COLUMNS = {{
    {128, 112, 32, 224, 224},
    {256, 240, 32, 0, 224},
    {384, 364, 40, 192, 0},
}};

// The texture width and height equal the drawn size, so an icon is neither stretched nor shrunk.
assets::HudSprite stat_icon(const StatColumn& c) {
  return assets::HudSprite{.x = c.icon_x,
                           .y = 168,
                           .w = c.icon_w,
                           .h = 32,
                           .uw = c.icon_w,
                           .vh = 32,
                           .palette = 1,
                           .u = c.u,
                           .v = c.v,
                           .tpage = 21,
                           .r = 0x80,
                           .g = 0x80,
                           .b = 0x80,
                           .abr = 3,
                           .raw = 0,
                           .semi = 0};
}

}  // namespace

void menu_gallery_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  assets::hud_push_sprites(draw.shapes, menu_prompt_second(t, 256, 30, CENTRED, false));
  // The scene's cursor is read only under this tag, so the test must stay ahead of gallery_title.
  if (s.sub_view.tag != 1) return;
  std::uint8_t hint_blend = SEE_THROUGH;
  if (const std::string* title = gallery_title(s, t)) {
    assets::hud_push_sprites(draw.shapes,
                             assets::hud_text(t.hud, *title, 256, 180, CENTRED, 1, 5, 96));
    hint_blend = 96;
  } else {
    assets::hud_push_sprites(
        draw.shapes, assets::hud_text(t.hud, menu_text_ref(t, MENU_TEXT_LOCKED), 256, 180, CENTRED, 1,
                                      7, 96));
  }
  // The title or locked text shows from the start; just the hint waits for the count, so it never
  // invites a press that would not yet be taken.
  if (s.gallery_count >= GALLERY_INPUT_DELAY)
    assets::hud_push_sprites(
        draw.shapes,
        assets::hud_text_tinted(t.hud, menu_text(t, TEXT_CROSS) + menu_text(t, TEXT_CHOOSE), 256,
                                210, CENTRED, 0, 0, hint_blend, CONFIRM_COLOUR));
}

void menu_test_drive_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  assets::hud_push_sprites(draw.shapes, menu_prompt_second(t, 256, 30, CENTRED, false));
  if (!s.test_drive_state) return;
  const TestDriveState& drive = *s.test_drive_state;
  // An empty list ends here as well: position 0 is not below a size of 0, so vehicle 0 is shown.
  const std::uint8_t v = drive.position < drive.entries.size() ? drive.entries[drive.position] : 0;
  const VehicleStats stats = v < t.vehicle_stats.size() ? t.vehicle_stats[v] : VehicleStats{};
  const std::array<std::array<std::int32_t, 2>, 3> bounds = {{{t.stat_min_a, t.stat_max_a},
                                                              {t.stat_min_b, t.stat_max_b},
                                                              {t.stat_min_c, t.stat_max_c}}};
  for (std::size_t i = 0; i < STAT_COLUMNS.size(); ++i) {
    const auto bar = menu_stat_meter(STAT_COLUMNS[i].bar_x, stats[i], bounds[i][0], bounds[i][1]);
    draw.shapes.insert(draw.shapes.end(), bar.begin(), bar.end());
    draw.shapes.emplace_back(stat_icon(STAT_COLUMNS[i]));
  }
  // Tested apart from the stats, because the two tables may differ in length: a vehicle can have
  // bars but no name.
  if (v < t.vehicle_names.size())
    assets::hud_push_sprites(draw.shapes,
                             assets::hud_text(t.hud, t.vehicle_names[v], 256, 60, CENTRED, 1, 5, 96));
}

}  // namespace gw::game
