// GALLERY and TEST DRIVE: the words over the gallery's wall and the test drive's vehicle.
#include "screens/gallery.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/save.hpp"
#include "testkit/exe_menus.hpp"

namespace gw::game {
namespace gallery_test {
namespace {

using assets::HudPrim;
using assets::HudSprite;

// The kit's records: cell i holds character i (cell 20 empty), character c owns vehicle c + 10,
// vehicle v's stats are (10 + v, 100 - v, 40 + 10 (v mod 5)); cell 6 is changed per table.
MenuTables tables_with_cell_6(std::uint8_t grid_byte) {
  // Gives each case its own tables that differ only in cell 6, the cell at row 1, column 1 of a
  // wall five cells wide (1 * 5 + 1 = 6). The changed byte passes through the same executable
  // reader as the rest of the records.
  testkit::MenuRecords r = testkit::menu_records();
  r.grid[6] = grid_byte;
  return *menu_tables_from_exe(testkit::menu_exe_file(r));
}

// The unchanged kit, with character 6 in cell 6. It is built on first use and shared, so tests
// must treat it as read-only.
const MenuTables& tables() {
  static const MenuTables t = tables_with_cell_6(6);
  return t;
}

// Text comes back as sprites while a page collects prims. Expected text is converted here so that
// it can be compared with a page's shapes directly.
std::vector<HudPrim> prims_of(const std::vector<HudSprite>& sprites) {
  std::vector<HudPrim> out;
  assets::hud_push_sprites(out, sprites);
  return out;
}

void append(std::vector<HudPrim>& out, const std::vector<HudPrim>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Both pages push this hint before anything else, so every expected list begins with it.
std::vector<HudPrim> back_hint(const MenuTables& t) {
  return prims_of(menu_prompt_second(t, 256, 30, 0, false));
}

// Draws the state's page with its own function and checks that the menus' page table gives the
// same shapes for the same state. Any tag but Gallery is drawn as the test drive. The returned
// shapes are in drawing order, and the comparisons in the tests depend on that order.
std::vector<HudPrim> page(const MenuState& s, const MenuTables& t = tables()) {
  MenuDraw draw;
  if (s.page.tag == MenuPageTag::Gallery)
    menu_gallery_draw(s, t, draw);
  else
    menu_test_drive_draw(s, t, draw);
  EXPECT_TRUE(draw.texts.empty()) << "the page lays everything out in its own order";
  EXPECT_EQ(menus_build_page(s, t), draw.shapes) << "the menus' page table draws the page";
  return draw.shapes;
}

// The scene keeps row and column as unsigned bytes, so a row of -1 is stored as 255 and the page
// has to read it back as signed. Sub-view tag 1 is the state in which the wall's words are drawn.
MenuState gallery_at(std::int8_t row, std::int8_t column, std::uint32_t count) {
  MenuState s;
  s.page = menu_page(MenuPageTag::Gallery);
  s.sub_view.tag = 1;
  s.sub_view.scene.row = static_cast<std::uint8_t>(row);
  s.sub_view.scene.column = static_cast<std::uint8_t>(column);
  s.gallery_count = count;
  sim::save_set_u32(s.save_copy, sim::SAVE_CHARACTERS, ~(1u << 7));  // all open but 7
  return s;
}

TEST(GalleryPage, WithoutTheSceneOnlyTheBackHint) {
  // Tags on both sides of 1 are tried. The count of 100 is well past the start of input, so the
  // missing words can only come from the tag.
  for (const std::uint32_t tag : {0u, 2u}) {
    MenuState s = gallery_at(1, 1, 100);
    s.sub_view.tag = tag;
    EXPECT_EQ(page(s), back_hint(tables())) << tag;
  }
}

TEST(GalleryPage, NameUnderTheCursorAndTheConfirmHint) {
  struct Case {
    const char* name;
    std::int8_t row, column;
    std::uint8_t cell_6;          // grid byte of cell 6
    std::uint32_t count;          // VBlanks since the gallery opened
    std::optional<int> title;     // the character named, else the locked text
    std::optional<std::uint8_t> hint;  // the confirm hint's blend byte, none without it
  };
  // Cell is row * 5 + column: (1, 2) is cell 7, whose character is locked, (4, 0) is the empty
  // cell 20, and (-1, 0) lies before the first cell. The hint depends on the count and not on the
  // character: absent at 31, present from 32, even over a locked or empty cell.
  const Case cases[] = {
      {"an open character, input taken", 1, 1, 6, 32, 6, 96},
      {"one VBlank before input", 1, 1, 6, 31, 6, std::nullopt},
      {"a locked character", 1, 2, 6, 40, std::nullopt, 0},
      {"an empty cell", 4, 0, 6, 40, std::nullopt, 0},
      {"a grid byte of 30 names nobody", 1, 1, 30, 40, std::nullopt, 0},
      {"a cell above the wall", -1, 0, 6, 40, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MenuTables t = tables_with_cell_6(c.cell_6);
    // The order is back hint, title, confirm hint. The same prims in another order would fail the
    // comparison.
    std::vector<HudPrim> want = back_hint(t);
    if (c.title)
      append(want, prims_of(assets::hud_text(t.hud, testkit::menu_character_title(*c.title), 256,
                                             180, 0, 1, 5, 96)));
    else
      append(want, prims_of(assets::hud_text(t.hud, menu_text(t, 0x800AFF3C), 256, 180, 0, 1, 7,
                                             96)));
    // The confirm hint is one string joined from two table texts, so it is laid out and centred as
    // a whole.
    if (c.hint)
      append(want, prims_of(assets::hud_text_tinted(
                       t.hud, menu_text(t, 0x800B069C) + menu_text(t, 0x800B0548), 256, 210, 0, 0,
                       0, *c.hint, 0xDC8468)));
    EXPECT_EQ(page(gallery_at(c.row, c.column, c.count), t), want);
  }
}

// ---- TEST DRIVE ----------------------------------------------------------------------------

MenuState drive(std::vector<std::uint8_t> vehicles, std::uint8_t position) {
  // The position is not checked against the list here, which lets a case point past its end.
  MenuState s;
  s.page = menu_page(MenuPageTag::TestDrive);
  s.test_drive_state = TestDriveState{std::move(vehicles), position, 0, 0xFFFF};
  return s;
}

// Source and drawn size are equal, so the icon is shown unscaled. Only its place, width and
// texture corner differ between the three stats.
HudSprite icon(std::int32_t x, std::int32_t w, std::uint8_t u, std::uint8_t v) {
  return {.x = x, .y = 168, .w = w, .h = 32, .uw = w, .vh = 32, .palette = 1, .u = u, .v = v,
          .tpage = 21, .r = 0x80, .g = 0x80, .b = 0x80, .abr = 3, .raw = 0, .semi = 0};
}

// The bars of stats (a, b, c) over the kit's owned vehicles 10..34, with their icons.
std::vector<HudPrim> bars(std::int32_t a, std::int32_t b, std::int32_t c) {
  // Owned vehicles 10 to 34 give a from 20 to 44, b from 66 to 90 and c from 40 to 80. The two
  // checks make sure the meters are scaled by owned vehicles alone: vehicle 0, with a = 10 and b =
  // 100, must not widen the range.
  const MenuTables& t = tables();
  EXPECT_EQ(t.stat_min_a, 20);
  EXPECT_EQ(t.stat_max_b, 90);
  std::vector<HudPrim> out;
  append(out, menu_stat_meter(128, a, t.stat_min_a, t.stat_max_a));
  out.emplace_back(icon(112, 32, 224, 224));
  append(out, menu_stat_meter(256, b, t.stat_min_b, t.stat_max_b));
  out.emplace_back(icon(240, 32, 0, 224));
  append(out, menu_stat_meter(384, c, t.stat_min_c, t.stat_max_c));
  out.emplace_back(icon(364, 40, 192, 0));
  return out;
}

std::vector<HudPrim> name(std::uint32_t vehicle) {
  return prims_of(assets::hud_text(tables().hud, testkit::menu_vehicle_name(vehicle), 256, 60, 0,
                                   1, 5, 96));
}

TEST(TestDrivePage, WithoutAVehicleListOnlyTheBackHint) {
  // The test drive state is left unset, which is different from a list with a position outside it.
  MenuState s;
  s.page = menu_page(MenuPageTag::TestDrive);
  EXPECT_EQ(page(s), back_hint(tables()));
}

TEST(TestDrivePage, TheShownVehiclesBarsIconsAndName) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> vehicles;
    std::uint8_t position;
    std::vector<HudPrim> shown;  // after the back hint
  };
  // The first list is taken by value, so joining never changes the caller's list.
  const auto cat = [](std::vector<HudPrim> a, const std::vector<HudPrim>& b) {
    append(a, b);
    return a;
  };
  // Vehicle 14 has a = 10 + 14 = 24, b = 100 - 14 = 86 and c = 40 + 10 * 4 = 80. Vehicle 40 still
  // has stats but no owner to give it a name, and vehicle 200 has neither, so its meters are drawn
  // for zeros.
  const Case cases[] = {
      {"the second of two", {12, 14}, 1, cat(bars(24, 86, 80), name(14))},
      {"an index past the list shows vehicle 0", {12, 14}, 5, cat(bars(10, 100, 40), name(0))},
      {"a vehicle without a name", {40}, 0, bars(50, 60, 40)},
      {"a vehicle past the tables", {200}, 0, bars(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page(drive(c.vehicles, c.position)), cat(back_hint(tables()), c.shown));
  }
}

TEST(TestDrivePage, StatsAtTheBoundsGiveOneAndFiveSegments) {
  // Vehicle 10: a = 20 and c = 40 are the smallest, b = 90 the largest of the owned vehicles.
  const std::vector<HudPrim> prims = page(drive({10}, 0));
  std::vector<std::size_t> segments(3, 0);
  for (const HudPrim& p : prims) {
    const auto* s = std::get_if<HudSprite>(&p);
    // Meter segments are the sprites at y 201. The icons at y 168 and the text are passed over.
    if (s == nullptr || s->y != 201) continue;
    // Dividing by 171 cuts the 512-wide screen into three: the meters around x 128, 256 and 384
    // fall into 0, 1 and 2.
    segments[static_cast<std::size_t>(s->x / 171)] += 1;
  }
  // The smallest stat still shows one segment rather than an empty meter, and the largest fills
  // all five.
  EXPECT_EQ(segments, (std::vector<std::size_t>{1, 5, 1}));
}

}  // namespace
}  // namespace gallery_test
}  // namespace gw::game
