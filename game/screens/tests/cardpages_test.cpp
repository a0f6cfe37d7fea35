// The pages behind OPTIONS and GAME STATUS: what they draw and what their buttons do.
#include "screens/cardpages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/hud_numbers.hpp"
#include "base/files.hpp"
#include "screens/options.hpp"
#include "screens/save.hpp"
#include "services/pad.hpp"
#include "services/screen.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_menus.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace cardpages_test {
namespace {

// The kit leaves '_' without a glyph; the status marks need it in fonts 0 and 2.
const MenuTables& tables() {
  // The tables are read once and shared by the tests, so the glyph changes have to be made before
  // the first caller sees them. '_' is 95, which makes the two glyph indices 127 and 63.
  static const MenuTables t = [] {
    MenuTables made = *menu_tables_from_exe(testkit::standard_exe_file());
    made.hud.glyphs.at('_' + 32).present = 1;
    made.hud.glyphs.at('_' - 32).present = 1;
    return made;
  }();
  return t;
}

// Parsed on the first call and then kept. card_page hands it to the MEMORY CARD drawing, which
// finds its message text there by address.
const sim::ExeText& exe() {
  static const sim::ExeText e = *sim::exe_text_from_psx(testkit::standard_exe_file());
  return e;
}

// With the previous pad at 0, a button held in the first step counts as newly pressed. Tests that
// depend on the clock or on save bytes set them afterwards.
MenuState on_page(MenuPage page, std::uint8_t row = 0, std::uint8_t col = 0) {
  MenuState s;
  s.page = page;
  s.cursor_row = row;
  s.cursor_col = col;
  s.p1_previous_pad = 0;
  return s;
}

// One step with `buttons` newly held (released again afterwards).
MenuEffects press(MenuState& s, std::uint16_t buttons) {
  // Clearing the previous pad before and after makes each call a fresh press, so the same button
  // can be pressed twice in a row without a step in between for its release.
  s.p1_previous_pad = 0;
  MenuEffects out = menus_input(s, tables(), buttons, false, 0);
  s.p1_previous_pad = 0;
  return out;
}

// Where `want` lies in `got` as consecutive Sprite primitives; none when it does not.
std::optional<std::size_t> sprites_at(const std::vector<assets::HudPrim>& got,
                                      const std::vector<assets::HudSprite>& want) {
  // An empty `want` is no match. Otherwise a text that made no sprites at all would be found at
  // index 0 and its check would pass.
  if (want.empty() || want.size() > got.size()) return std::nullopt;
  for (std::size_t at = 0; at + want.size() <= got.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < want.size() && same; ++i) {
      // The run has to be unbroken: a rectangle or triangle between two sprites ends the match,
      // just as a sprite with one different field does. The first place that fits is returned, so
      // callers can also check the drawing order.
      const auto* sprite = std::get_if<assets::HudSprite>(&got[at + i]);
      same = sprite != nullptr && *sprite == want[i];
    }
    if (same) return at;
  }
  return std::nullopt;
}

// Expected sprites come from the same hud_text the pages use. The tests therefore check the
// wording, place, alignment, font, palette and blend, not how glyphs are laid out. Blend 0x60 is
// the normal look; the dimmed texts below pass 0x00.
std::vector<assets::HudSprite> text(std::string_view str, std::int32_t x, std::int32_t y,
                                    std::uint8_t align, std::uint8_t font, std::uint8_t palette,
                                    std::uint8_t blend = 0x60) {
  return assets::hud_text(tables().hud, str, x, y, align, font, palette, blend);
}

// The text that stands in for a closed slot or league, taken from the tables by its address so
// that the tests don't repeat its wording.
const std::string& placeholder() {
  static const std::string p = menu_text(tables(), 0x800AFF3C);
  return p;
}

// ---- GAME STATUS -------------------------------------------------------------------------------

void set_flags(sim::SaveBlock& save, std::uint32_t world, std::uint32_t slot, std::uint16_t f) {
  // A world takes 32 bytes and a slot 8, with the flags in the slot's last two bytes, low byte
  // first. World 1, slot 2 is at 32 + 16 + 6 = 54, so 0x01FF puts 0xFF in byte 54 and 0x01 in byte
  // 55.
  save.bytes[32 * world + 8 * slot + 6] = static_cast<std::uint8_t>(f);
  save.bytes[32 * world + 8 * slot + 7] = static_cast<std::uint8_t>(f >> 8);
}

// This page puts its texts among the shapes, which keeps texts, icons and the closing dim
// rectangle in one drawing order. The check that `texts` stays empty runs for each page drawn
// through here.
std::vector<assets::HudPrim> status_page(const MenuState& s) {
  MenuDraw draw;
  menu_game_status_draw(s, tables(), draw);
  EXPECT_TRUE(draw.texts.empty());
  return draw.shapes;
}

// Both sizes and both looks use the same texture corner and palette. Opaque is `abr` 3 with `semi`
// 0, see-through is `abr` 0 with `semi` 1, so a match on the whole sprite tells the two looks
// apart.
assets::HudSprite icon(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       std::int32_t uw, std::int32_t vh, bool see_through) {
  return {.x = x, .y = y, .w = w, .h = h, .uw = uw, .vh = vh, .palette = 11, .u = 64, .v = 0,
          .tpage = 21, .r = 0x80, .g = 0x80, .b = 0x80,
          .abr = static_cast<std::uint8_t>(see_through ? 0 : 3), .raw = 0,
          .semi = static_cast<std::uint8_t>(see_through ? 1 : 0)};
}

bool has_icon(const std::vector<assets::HudPrim>& prims, const assets::HudSprite& want) {
  return sprites_at(prims, {want}).has_value();
}

TEST(GameStatus, AllMarksShowTheIconAndACompleteSlotItsMark) {
  // The cursor's row is the world and its column the slot, so this starts on the slot that gets
  // 0x01FF in the next line.
  MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0), 1, 2);
  set_flags(s.save_copy, 1, 2, 0x01FF);
  set_flags(s.save_copy, 2, 3, 0x0127);
  // The cursor on the 0x01FF slot: its blinking cell is the large icon, the panel's icon opaque.
  auto prims = status_page(s);
  // Grid cells are 18 apart across and 13 down. Column 2, row 1 therefore adds 36 and 13 to the
  // large icon's corner; the small icon further down has its own corner, 91, 55.
  EXPECT_TRUE(has_icon(prims, icon(88 + 36, 53 + 13, 24, 16, 24, 16, false)));
  EXPECT_TRUE(has_icon(prims, icon(322, 125, 24, 16, 24, 16, false)));
  // Column 3, row 2 is the other slot. Away from the cursor its mark uses font 2 and palette 5;
  // once the cursor is on it, font 0 and palette 4.
  EXPECT_TRUE(sprites_at(prims, text("_", 101 + 54, 61 + 26, 0, 2, 5)));
  // The cursor on the 0x0127 slot: the grid shows the other slot's small icon, the cell "_" and
  // the panel's icon is see-through.
  s.cursor_row = 2;
  s.cursor_col = 3;
  prims = status_page(s);
  EXPECT_TRUE(has_icon(prims, icon(91 + 36, 55 + 13, 18, 12, 23, 15, false)));
  EXPECT_TRUE(sprites_at(prims, text("_", 101 + 54, 61 + 26, 0, 0, 4)));
  EXPECT_TRUE(has_icon(prims, icon(322, 125, 24, 16, 24, 16, true)));
  EXPECT_FALSE(has_icon(prims, icon(322, 125, 24, 16, 24, 16, false)));
  // The complete mark under the left column is opaque; an open slot without it has it see-through.
  EXPECT_TRUE(sprites_at(prims, text("_", 304, 133, 0, 0, 5)));
  // Going from 0x0127 to 0x0001 leaves the slot open but no longer complete, so the cell changes
  // from "_" to "*" and the panel's mark gets blend 0x00.
  set_flags(s.save_copy, 2, 3, 0x0001);
  prims = status_page(s);
  EXPECT_TRUE(sprites_at(prims, text("_", 304, 133, 0, 0, 5, 0x00)));
  EXPECT_TRUE(sprites_at(prims, text("*", 101 + 54, 61 + 26, 0, 0, 4)));
}

TEST(GameStatus, AClosedSlotShowsThePlaceholderEverywhere) {
  // No flags are set for this slot, so it counts as closed. The cursor cell, the rest of the grid
  // and the panel all have to show the placeholder.
  MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0), 3, 1);
  const auto prims = status_page(s);
  EXPECT_TRUE(sprites_at(prims, text(placeholder(), 101 + 18, 61 + 39, 0, 0, 4)));  // the cell
  EXPECT_TRUE(sprites_at(prims, text(placeholder(), 101, 61, 0, 2, 6)));            // the grid
  // The panel's lines differ in font and palette, so each height is listed with its own pair. The
  // trace names the height when one of them fails.
  for (const auto& [y, font, palette] : std::vector<std::array<int, 3>>{
           {48, 2, 4}, {90, 1, 7}, {150, 0, 4}, {167, 2, 4}, {178, 2, 4}}) {
    SCOPED_TRACE(y);
    EXPECT_TRUE(sprites_at(prims, text(placeholder(), 320, y, 0, static_cast<std::uint8_t>(font),
                                       static_cast<std::uint8_t>(palette))));
  }
  EXPECT_TRUE(sprites_at(prims, text("_", 304, 133, 0, 0, 5, 0x00)));
  EXPECT_TRUE(has_icon(prims, icon(322, 125, 24, 16, 24, 16, true)));
  // No marks, labels or time of an open slot.
  EXPECT_FALSE(sprites_at(prims, text(tables().game_status_texts.at(0), 292, 65, 8, 2, 6)));
  EXPECT_FALSE(sprites_at(prims, text(menu_text(tables(), 0x800B0354), 318, 150, 8, 2, 6)));
}

TEST(GameStatus, WorldSixHidesTwoMarksAndDimsTheirLabels) {
  const auto& labels = tables().game_status_texts;
  // Worlds 5 and 6 lie on either side of the rule, and both get the same flags, so a difference
  // between the two pages comes from the world alone.
  for (const std::uint8_t row : {5, 6}) {
    SCOPED_TRACE(int{row});
    MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0), row, 2);
    // The bits for both hidden marks are set. In world 6 the marks are thus missing although they
    // were earned.
    set_flags(s.save_copy, row, 2, 0x0001 | 0x0100 | 0x0020);
    const auto prims = status_page(s);
    const bool shown = row < 6;
    const std::uint8_t blend = shown ? 0x60 : 0x00;
    EXPECT_EQ(sprites_at(prims, text("_", 304, 82, 0, 0, 5)).has_value(), shown);
    EXPECT_EQ(sprites_at(prims, text("_", 304, 99, 0, 0, 5)).has_value(), shown);
    EXPECT_TRUE(sprites_at(prims, text(labels.at(1), 292, 82, 8, 2, 6, blend)));
    EXPECT_TRUE(sprites_at(prims, text(labels.at(2), 292, 99, 8, 2, 6, blend)));
    // Unearned marks of the same panel stay "*".
    EXPECT_TRUE(sprites_at(prims, text("*", 304, 65, 0, 0, 7)));
    EXPECT_TRUE(sprites_at(prims, text("*", 336, 65, 0, 0, 7)));
    // Column 2 below world 6 takes the second time label; world 6 the first (column not 1).
    const std::uint32_t time_label = shown ? 0x800B0350 : 0x800B0354;
    EXPECT_TRUE(sprites_at(prims, text(menu_text(tables(), time_label), 318, 150, 8, 2, 6)));
  }
  // The bit 8 mark only in column 2.
  MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0), 0, 1);
  // Bit 8 is set here, yet column 1 has no such mark and its label is dimmed, in a world that does
  // show the mark in column 2.
  set_flags(s.save_copy, 0, 1, 0x0101);
  const auto prims = status_page(s);
  EXPECT_FALSE(sprites_at(prims, text("_", 304, 82, 0, 0, 5)));
  EXPECT_TRUE(sprites_at(prims, text(labels.at(1), 292, 82, 8, 2, 6, 0x00)));
}

TEST(GameStatus, TheCursorCellBlinksEveryFifteenFrames) {
  // The cell is shown for 15 frames and hidden for 15. The clocks are the last and first frames of
  // each phase, so a change of one frame in either direction fails.
  for (const auto& [clock, shown] : std::vector<std::pair<std::uint32_t, bool>>{
           {0, true}, {14, true}, {15, false}, {29, false}, {30, true}}) {
    SCOPED_TRACE(clock);
    MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0), 4, 3);
    s.menu_clock = clock;
    set_flags(s.save_copy, 4, 3, 0x0003);
    EXPECT_EQ(sprites_at(status_page(s), text("*", 101 + 54, 61 + 52, 0, 0, 4)).has_value(),
              shown);
  }
}

TEST(GameStatus, LeaguesShowTheirStateAndTheIconFromTheirThreshold) {
  // `bits` and `best` are the league's two save bytes. `icon` tells whether the icon takes the
  // place of the text mark.
  struct Case {
    std::uint8_t bits;
    std::uint8_t best;
    bool icon;
    std::string mark;  // at (256, 210) when not the icon
  };
  // League 2 gets its icon at 20 when both bits are set; 19 falls one short. With bit 1 clear even
  // 90 earns no icon, and with bit 0 clear the league is closed, so its name gives way to the
  // placeholder.
  for (const Case& c : std::vector<Case>{{0x03, 20, true, ""},
                                         {0x03, 19, false, "#5_"},
                                         {0x01, 90, false, "#7*"},
                                         {0x00, 90, false, ""}}) {
    SCOPED_TRACE(c.best);
    MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0));
    // Each league has two bytes from 288 on: its bits, then its best. League 2 is at 292 and 293.
    s.save_copy.bytes[288 + 4] = c.bits;  // league 2, drawn in the middle
    s.save_copy.bytes[289 + 4] = c.best;
    const auto prims = status_page(s);
    EXPECT_EQ(has_icon(prims, icon(243, 202, 24, 16, 24, 16, false)), c.icon);
    const auto name = text(menu_text(tables(), 0x800B043C), 256, 196, 0, 2, 1);
    EXPECT_EQ(sprites_at(prims, name).has_value(), (c.bits & 1) != 0);
    if (!c.mark.empty()) {
      EXPECT_TRUE(sprites_at(prims, text(c.mark, 256, 210, 0, 0, 4)));
    }
    if ((c.bits & 1) == 0) {
      EXPECT_TRUE(sprites_at(prims, text(placeholder(), 256, 210, 0, 0, 6)));
    }
  }
  // League 0 needs 30.
  MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0));
  // One below the threshold of 30, and still without the icon although 29 would be enough for
  // league 2. The text mark must appear instead.
  s.save_copy.bytes[288] = 0x03;
  s.save_copy.bytes[289] = 29;
  EXPECT_TRUE(sprites_at(status_page(s), text("#5_", 128, 210, 0, 0, 4)));
}

TEST(GameStatus, TheListEndsWithTheScreenDimmedAndShowsTheCountAndTime) {
  MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 1), 0, 0);
  // Byte 296 holds the count that is printed as "17/31" further down.
  s.save_copy.bytes[296] = 17;
  set_flags(s.save_copy, 0, 0, 0x0001);
  // The first slot's eight bytes are now all in use: the time in 0 to 3, the character in 4, the
  // vehicle in 5 and the flags in 6 and 7.
  sim::save_set_u32(s.save_copy, 0, 4321);
  s.save_copy.bytes[4] = 2;
  s.save_copy.bytes[5] = 7;
  const auto prims = status_page(s);
  ASSERT_FALSE(prims.empty());
  // The dim rectangle has to come last in the list, with nothing but sprites before it.
  EXPECT_EQ(prims.back(), assets::HudPrim(assets::DimRect{0, 0, 512, 240}));
  EXPECT_TRUE(std::all_of(prims.begin(), prims.end() - 1, [](const assets::HudPrim& p) {
    return std::holds_alternative<assets::HudSprite>(p);
  }));
  // Comparing with 0 also fixes the order: this heading is the first thing on the page.
  EXPECT_EQ(sprites_at(prims, text(menu_text(tables(), 0x800B03F0), 128, 48, 0, 2, 4)), 0u);
  EXPECT_TRUE(sprites_at(prims, text("17/31", 128, 178, 0, 2, 4)));
  EXPECT_TRUE(has_icon(prims, icon(115, 157, 24, 16, 24, 16, false)));
  EXPECT_TRUE(sprites_at(prims, text(tables().course_names.at(0), 320, 48, 0, 2, 4)));
  EXPECT_TRUE(sprites_at(prims, text(assets::hud_race_time_text(4321, false), 322, 150, 2, 0, 4)));
  EXPECT_TRUE(sprites_at(prims, text(tables().character_names.at(2), 384, 167, 0, 2, 4)));
  EXPECT_TRUE(sprites_at(prims, text(tables().vehicle_names.at(7), 384, 178, 0, 2, 4)));
  EXPECT_TRUE(sprites_at(prims, menu_prompt_second(tables(), 256, 30, 0, false)));
  // Bytes past the name lists give empty texts: only those two texts go.
  MenuState far = s;
  far.save_copy.bytes[4] = 200;
  far.save_copy.bytes[5] = 200;
  const std::size_t gone = text(tables().character_names.at(2), 384, 167, 0, 2, 4).size() +
                           text(tables().vehicle_names.at(7), 384, 178, 0, 2, 4).size();
  // Counting sprites shows that the two names vanish and that nothing else appears or is lost,
  // without listing the whole page.
  EXPECT_EQ(status_page(far).size(), prims.size() - gone);
}

TEST(GameStatus, SidewaysMovesTheSlotAndBackReturnsToItsOpener) {
  MenuState s = on_page(menu_page(MenuPageTag::GameStatus, 0), 2, 0);
  // At the left edge the press does nothing and stays silent. The cursor sound is the sign of a
  // real move, which is why each step here checks the sounds.
  EXPECT_TRUE(press(s, PAD_LEFT).sounds.empty());
  EXPECT_EQ(press(s, PAD_RIGHT).sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
  EXPECT_EQ(s.cursor_col, 1);
  // Left and right together cancel, even though column 1 has room on both sides.
  EXPECT_TRUE(press(s, PAD_LEFT | PAD_RIGHT).sounds.empty());
  s.cursor_col = 3;
  EXPECT_TRUE(press(s, PAD_RIGHT).sounds.empty());
  EXPECT_EQ(s.cursor_col, 3);
  s.cursor_row = 6;
  EXPECT_TRUE(press(s, PAD_DOWN).sounds.empty());  // seven rows
  // Confirm has no use on this page; the page check in the next line shows that it doesn't leave
  // either.
  EXPECT_TRUE(press(s, PAD_CROSS).sounds.empty());
  EXPECT_EQ(s.page, menu_page(MenuPageTag::GameStatus, 0));

  // The page's payload remembers who opened it: 0 returns to Main and 1 to GameMenu. Both land on
  // row 1, wherever the cursor stood in the grid.
  for (const auto& [payload, opener] : std::vector<std::pair<std::uint8_t, MenuPageTag>>{
           {0, MenuPageTag::Main}, {1, MenuPageTag::GameMenu}}) {
    MenuState from = on_page(menu_page(MenuPageTag::GameStatus, payload), 4, 2);
    EXPECT_EQ(press(from, PAD_TRIANGLE).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(from.page, menu_page(opener));
    EXPECT_EQ(from.cursor_row, 1);
  }
}

// ---- MEMORY CARD -------------------------------------------------------------------------------

std::vector<assets::HudSprite> card_page(const MenuState& s) {
  MenuDraw draw;
  menu_card_draw_in(s, tables(), exe(), draw);
  EXPECT_TRUE(draw.shapes.empty());
  return draw.texts;
}

// Joins the parts in the order given. The result is compared with the whole page, so a missing,
// extra or misplaced text fails, unlike a search with sprites_at.
std::vector<assets::HudSprite> joined(std::initializer_list<std::vector<assets::HudSprite>> parts) {
  std::vector<assets::HudSprite> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MemoryCard, DrawsTheChoiceTheQuestionOrTheMessageOverTheFooter) {
  const auto& hud = tables().hud;
  const auto footer = text("CARTE M\u00C9MOIRE", 256, 210, 0, 2, 4);
  MenuState s = on_page(menu_page(MenuPageTag::MemoryCard));
  // Message state 0 is the choice. Each line has its own tint, which belongs to the button that
  // picks it, as the page has no cursor.
  EXPECT_EQ(card_page(s),
            joined({assets::hud_text_tinted(hud, "LOAD", 256, 100, 0, 0, 0, 0x60, 0xBC60DC),
                    assets::hud_text_tinted(hud, "SAVE", 256, 120, 0, 0, 0, 0x60, 0xDC8468),
                    assets::hud_text_tinted(hud, "\u00C9XIT", 256, 140, 0, 0, 0, 0x60, 0x60A410),
                    footer}));
  // Message state 1 is the question. `card_choice` picks its wording: 1 asks about loading, 0
  // about saving.
  s.card_message_state = 1;
  s.card_choice = 1;
  const auto prompts = joined({text("x YES", 256, 128, 0, 2, 4), text("t NO", 256, 144, 0, 2, 4)});
  EXPECT_EQ(card_page(s), joined({text("LOAD FROM CARD", 256, 100, 0, 0, 4), prompts, footer}));
  s.card_choice = 0;
  EXPECT_EQ(card_page(s), joined({text("SAVE TO CARD", 256, 100, 0, 0, 4), prompts, footer}));
  // From 2 on the page shows the message. The 9 checks that larger states draw the same thing as
  // 2.
  for (const std::uint8_t state : {2, 9}) {
    s.card_message_state = state;
    // The message is kept as an address and looked up in the executable's texts when the page is
    // drawn.
    s.card_message_text = 0x80021A90;
    EXPECT_EQ(card_page(s), joined({text("SAVED", 256, 120, 0, 0, 4), footer}));
  }
}

TEST(MemoryCard, ChooseConfirmAndGoBack) {
  MenuState s = on_page(menu_page(MenuPageTag::MemoryCard));
  // Square wins over confirm.
  EXPECT_EQ(press(s, PAD_SQUARE | PAD_CROSS).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(s.card_message_state, 1);
  EXPECT_EQ(s.card_choice, 1);
  // Back asks nothing of the save.
  MenuEffects out = press(s, PAD_TRIANGLE);
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  // Action 2 asks for nothing. Leaving the question must therefore neither load nor save, although
  // `card_choice` still holds the load.
  EXPECT_EQ(out.card_action, 2);
  EXPECT_EQ(s.card_message_state, 0);
  EXPECT_EQ(press(s, PAD_CROSS).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(s.card_choice, 0);
  // With both buttons down in the question, confirm wins over back, and the action is the choice
  // made before: 0, the save.
  out = press(s, PAD_CROSS | PAD_TRIANGLE);
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(out.card_action, 0);
  EXPECT_EQ(s.card_message_state, 1);  // the action's result sets the message
  // Back on the choice: OPTIONS row 3.
  s.card_message_state = 0;
  // The remembered row is 0, so the row 3 found below comes from the page's way out and not from
  // the cursor memory.
  s.cursor_memory[menu_page(MenuPageTag::Options)] = {0, 0};
  EXPECT_EQ(press(s, PAD_TRIANGLE).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
  EXPECT_EQ(s.cursor_row, 3);
}

TEST(MemoryCard, TheMessageGoesAfterItsFrameOrOnABeforeThat) {
  struct Case {
    std::uint32_t clock;
    std::uint16_t buttons;
    std::uint8_t state;
  };
  // The message is still there on frame 1120 and gone on 1121. Clock 0xFFFFFFF0 is a larger number
  // but, counted with wrap-around, lies 1136 frames before 1120, so the message has to stay. Cross
  // and triangle dismiss it early; square does not.
  for (const Case& c : std::vector<Case>{{1120, 0, 2},
                                         {1121, 0, 0},
                                         {1000, PAD_CROSS, 0},
                                         {1000, PAD_TRIANGLE, 0},
                                         {1000, PAD_SQUARE, 2},
                                         {0xFFFFFFF0u, 0, 2}}) {
    SCOPED_TRACE(c.clock);
    MenuState s = on_page(menu_page(MenuPageTag::MemoryCard));
    s.card_message_state = 2;
    s.card_message_until = 1120;
    s.menu_clock = c.clock;
    const MenuEffects out = press(s, c.buttons);
    EXPECT_EQ(s.card_message_state, c.state);
    // The button that dismisses the message does nothing more: no sound and no card action, so one
    // press cannot also start a load or a save.
    EXPECT_TRUE(out.sounds.empty());
    EXPECT_EQ(out.card_action, 2);
  }
}


// ---- the settings pages ------------------------------------------------------------------------

// A settings file of the run (named by --settings) holding `text`, and the run's arguments
// pointing at it while the value lives.
class SettingsFile {
 public:
  explicit SettingsFile(const std::string& text) {
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the arguments point to it.
    std::ofstream(path()) << text;
    args_set_process({"gw-game-tests", "--data-dir", testing::process_data_dir().string(),
                      "--settings", path().string()});
  }
  ~SettingsFile() {
    // The process arguments and the live picture offset both outlive a test, so they are put back
    // here. The folder goes after this body has run, when the arguments no longer name a file in
    // it.
    testing::restore_process_args();
    screen_set_live_offset(std::nullopt);
  }
  // A second copy would share the one set of process arguments and restore them while the first
  // still needed them.
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;
  std::filesystem::path path() const { return dir_.path() / "settings.txt"; }
  std::string text() const {
    std::ifstream in(path());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  Settings values() const {
    // The file is read again through arguments of its own, so the result is what was written and
    // not what the page holds in memory. The "x" fills the place of the program's name.
    const std::vector<std::string> args = {"x", "--settings", path().string()};
    return settings_load(args);
  }

 private:
  testkit::TempDir dir_;
};

std::optional<std::string> value_of(const Settings& s, std::string_view key) {
  return settings_str(s, key);
}

// ---- CONTROLLERS -------------------------------------------------------------------------------

MenuState controllers(std::optional<Settings> pending) {
  // Both players' previous pads have to be 0 here, since this page reads the two controllers
  // separately. An absent `pending` stands for a page opened without an editable copy.
  MenuState s = on_page(menu_page(MenuPageTag::Controllers));
  s.pending_settings = std::move(pending);
  s.p2_previous_pad = 0;
  return s;
}

MenuEffects press_both(MenuState& s, std::uint16_t p1, std::uint16_t p2) {
  // Player 2's pad reaches the step through the state, player 1's as an argument. The state is
  // cleared afterwards so that the next call is a new press for player 2 as well.
  s.p2_held_pad = p2;
  MenuEffects out = press(s, p1);
  s.p2_held_pad = 0;
  s.p2_previous_pad = 0;
  return out;
}

std::vector<assets::HudSprite> controllers_page(const MenuState& s) {
  MenuDraw draw;
  menu_controllers_draw(s, tables(), draw);
  EXPECT_TRUE(draw.shapes.empty());
  return draw.texts;
}

TEST(Controllers, DrawsBothControllersSideBySide) {
  const auto& hud = tables().hud;
  Settings pending = settings_default_map();
  (void)settings_apply_pair(pending, "controller_config_2", "B");
  (void)settings_apply_pair(pending, "vibration_2", "false");
  MenuState s = controllers(pending);
  // On this page the cursor's two halves belong to different players: `cursor_row` is player 1's
  // row and `cursor_col` player 2's. Player 1 is on vibration here and player 2 on the layout.
  s.cursor_row = 1;
  s.cursor_col = 0;
  s.menu_clock = 8;
  // The highlighted row pulses with the clock. The sine value is scaled around 223, cut to one
  // byte and copied into all three channels: a sine of 0 gives 0xDFDFDF.
  const std::uint32_t grey = static_cast<std::uint8_t>(tables().sine.at(8 * 128) / 512 + 223) *
                             0x010101u;
  // A row under a cursor uses font 0 and the pulsing grey; the others use font 2 and palette 1
  // with a fixed grey.
  const auto row = [&](std::string_view str, std::int32_t x, std::int32_t y, bool cursor) {
    return cursor ? assets::hud_text_tinted(hud, str, x, y, 0, 0, 0, 0x60, grey)
                  : assets::hud_text_tinted(hud, str, x, y, 0, 2, 1, 0x60, 0x808080);
  };
  // Player 1 has layout A, with jump on the square line. Player 2's layout B swaps the two
  // actions, while the button letters and their tints stay where they are.
  const auto want = joined({
      text("CONTROLLER 1", 128, 75, 0, 2, 4),
      assets::hud_text_tinted(hud, "s JUMP", 128, 111, 0, 0, 0, 0x60, 0xBC60DC),
      assets::hud_text_tinted(hud, "BRAKE o", 128, 129, 0, 0, 0, 0x60, 0x2850DC),
      row("ROW 1 - A", 128, 157, false),
      row("ROW 2 - ON", 128, 173, true),
      text("CONTROLLER 2", 384, 75, 0, 2, 4),
      assets::hud_text_tinted(hud, "s BRAKE", 384, 111, 0, 0, 0, 0x60, 0xBC60DC),
      assets::hud_text_tinted(hud, "JUMP o", 384, 129, 0, 0, 0, 0x60, 0x2850DC),
      row("ROW 1 - B", 384, 157, true),
      row("ROW 2 - OFF", 384, 173, false),
      menu_prompt_first(tables(), 256, 210, 0, true),
      menu_prompt_second(tables(), 256, 30, 0, true),
  });
  EXPECT_EQ(controllers_page(s), want);
  // Without a pending copy the page shows the process-wide settings.
  MenuState plain = controllers(std::nullopt);
  MenuState copied = controllers(settings_get());
  EXPECT_EQ(controllers_page(plain), controllers_page(copied));
}

TEST(Controllers, ReadsLayoutsAndVibrationLeniently) {
  struct Case {
    std::optional<std::string> value;
    bool b;
    bool on;
  };
  // Layout B needs exactly "B"; "b" and anything else counts as A. Vibration leans the other way:
  // an unknown or missing value counts as on, and it takes a value such as "off" to turn it off.
  for (const Case& c : std::vector<Case>{{"B", true, false},
                                         {"b", false, true},
                                         {"A", false, true},
                                         {"yes", false, true},
                                         {"1", false, true},
                                         {"off", false, false},
                                         {"maybe", false, true},
                                         {std::nullopt, false, true}}) {
    SCOPED_TRACE(c.value.value_or("(missing)"));
    Settings settings;
    if (c.value) {
      settings.values["controller_config"] = *c.value;
      settings.values["vibration"] = *c.value;
    }
    EXPECT_EQ(menu_controller_layout_b(settings, "controller_config"), c.b);
    // The "B" row is there for the layout. Its `on` entry is not compared.
    if (c.value != "B") {
      EXPECT_EQ(menu_controller_vibration(settings, "vibration"), c.on);
    }
  }
}

TEST(Controllers, EachPlayerTogglesTheirOwnRowInThePendingCopy) {
  Settings pending;
  // Both start values are unusual on purpose. "b" reads as layout A, so the toggle gives "B";
  // "maybe" reads as on, so the toggle gives "false".
  pending.values["controller_config"] = "b";
  pending.values["vibration_2"] = "maybe";
  MenuState s = controllers(pending);
  s.cursor_col = 1;  // player 2 on vibration
  // Both sideways in one frame: player 2's toggle (and sound) first.
  const MenuEffects out = press_both(s, PAD_LEFT, PAD_RIGHT);
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR, MENU_SOUND_CURSOR}));
  EXPECT_EQ(value_of(*s.pending_settings, "controller_config"), "B");
  EXPECT_EQ(value_of(*s.pending_settings, "vibration_2"), "false");
  // The keys of the other two rows are still missing: a toggle writes its own key and adds no
  // defaults for the rest.
  EXPECT_FALSE(value_of(*s.pending_settings, "vibration"));
  EXPECT_FALSE(value_of(*s.pending_settings, "controller_config_2"));
  // Player 1 on vibration, which is missing: on, so it turns off.
  s.cursor_row = 1;
  EXPECT_EQ(press_both(s, PAD_RIGHT, 0).sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
  EXPECT_EQ(value_of(*s.pending_settings, "vibration"), "false");
  EXPECT_EQ(press_both(s, PAD_RIGHT, 0).sounds.size(), 1u);
  EXPECT_EQ(value_of(*s.pending_settings, "vibration"), "true");
  // Player 2's row stays within its two rows.
  EXPECT_TRUE(press_both(s, 0, PAD_DOWN).sounds.empty());
  EXPECT_EQ(s.cursor_col, 1);
  EXPECT_EQ(press_both(s, 0, PAD_UP).sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
  EXPECT_EQ(s.cursor_col, 0);
  EXPECT_TRUE(press_both(s, 0, PAD_UP).sounds.empty());
  EXPECT_EQ(press_both(s, 0, PAD_DOWN).sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
  EXPECT_EQ(s.cursor_col, 1);
  // A held pad acts once.
  s.p2_held_pad = PAD_UP;
  (void)press(s, 0);
  (void)press(s, 0);
  EXPECT_EQ(s.cursor_col, 0);
  // Player 2 cannot leave.
  EXPECT_TRUE(press_both(s, 0, PAD_CROSS | PAD_TRIANGLE).sounds.empty());
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Controllers));
}

TEST(Controllers, WithoutAPendingCopyNothingChangesOrIsWritten) {
  SettingsFile file("controller_config = A\n");
  MenuState s = controllers(std::nullopt);
  EXPECT_TRUE(press_both(s, PAD_LEFT, PAD_RIGHT).sounds.empty());
  EXPECT_FALSE(s.pending_settings);
  EXPECT_EQ(press(s, PAD_CROSS).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  // The raw text is compared, so even a rewrite with the same value but another layout would show.
  // Confirm still leaves the page.
  EXPECT_EQ(file.text(), "controller_config = A\n");
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
}

TEST(Controllers, ConfirmWritesBackDropsAndBothReturnToOptionsRowOne) {
  // The third case holds both buttons: it has to write like confirm, leave once and make one
  // sound.
  for (const std::uint16_t buttons : std::vector<std::uint16_t>{
           PAD_CROSS, PAD_TRIANGLE, static_cast<std::uint16_t>(PAD_CROSS | PAD_TRIANGLE)}) {
    SCOPED_TRACE(buttons);
    SettingsFile file("vibration = yes\n");
    MenuState s = controllers(settings_file_values());
    s.cursor_row = 1;
    s.cursor_col = 1;
    (void)press(s, PAD_LEFT);
    // Row 3 is remembered for OPTIONS, so the row 1 checked below must have been set by leaving.
    s.cursor_memory[menu_page(MenuPageTag::Options)] = {3, 0};
    EXPECT_EQ(press(s, buttons).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
    EXPECT_EQ(s.cursor_row, 1);
    EXPECT_FALSE(s.pending_settings);
    const bool written = (buttons & PAD_CROSS) != 0;
    // After back the file still says "yes" in its own spelling, since nothing was written.
    EXPECT_EQ(value_of(file.values(), "vibration"), written ? "false" : "yes");
    // The page remembers both controllers' rows.
    EXPECT_EQ(s.cursor_col, 0);
    // Coming back restores both halves of the cursor, which here means one row for each player.
    menus_goto_page(s, menu_page(MenuPageTag::Controllers), tables());
    EXPECT_EQ(s.cursor_row, 1);
    EXPECT_EQ(s.cursor_col, 1);
  }
}

// ---- PORT SETTINGS -----------------------------------------------------------------------------

MenuState port_settings(std::optional<Settings> pending, std::uint8_t row) {
  MenuState s = on_page(menu_page(MenuPageTag::PortSettings), row);
  s.pending_settings = std::move(pending);
  return s;
}

TEST(PortSettings, SidewaysStepsTheRowsValueThroughItsAllowedValues) {
  // The steps of a case build on each other, as they all press on the same state.
  struct Step {
    std::uint16_t buttons;
    std::string value;  // of the key afterwards
  };
  struct Case {
    std::uint8_t row;
    std::string start;
    std::vector<Step> steps;
  };
  // Values wrap at the ends: right from "8" gives "off" and left from "off" gives "8". An unlisted
  // "16" or an empty value still steps, right to "1" and left to "8". "True" is understood despite
  // its capital and becomes "false".
  const std::vector<Case> cases = {
      {3, "4", {{PAD_RIGHT, "8"}, {PAD_RIGHT, "off"}, {PAD_LEFT, "8"}}},
      {3, "16", {{PAD_RIGHT, "1"}}},
      {3, "", {{PAD_LEFT, "8"}}},
      {11, "True", {{PAD_RIGHT, "false"}}},
      {2, "4:3", {{PAD_LEFT | PAD_RIGHT, "4:3"}, {PAD_LEFT, "native"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.row} << " " << c.start);
    Settings pending;
    pending.values[std::string(PORT_SETTINGS_KEYS.at(c.row))] = c.start;
    MenuState s = port_settings(pending, c.row);
    for (const Step& step : c.steps) {
      const MenuEffects out = press(s, step.buttons);
      // With both directions held the value has to stay and no sound is made; a single direction
      // makes one sound.
      const bool sideways = step.buttons != (PAD_LEFT | PAD_RIGHT);
      EXPECT_EQ(out.sounds.size(), sideways ? 1u : 0u);
      EXPECT_EQ(value_of(*s.pending_settings, PORT_SETTINGS_KEYS.at(c.row)), step.value);
    }
  }
}

TEST(PortSettings, RowsShowLabelAndValueInCapitals) {
  Settings pending = settings_default_map();
  (void)settings_apply_pair(pending, "fx_blend", "linear");
  // A missing key is shown as an empty value after the dash, not as its default.
  pending.values.erase("vsync");
  EXPECT_EQ(port_settings_row_text(pending, 1), "FAITHFUL DRAW DISTANCE - FALSE");
  EXPECT_EQ(port_settings_row_text(pending, 6), "FX BLEND - LINEAR");
  EXPECT_EQ(port_settings_row_text(pending, 11), "VSYNC - ");
  // There are 14 rows, so 14 is the first bad index. It has to end the process with this message.
  EXPECT_DEATH(port_settings_row_text(pending, 14), "port settings: cursor row 14");

  MenuState s = port_settings(pending, 13);
  s.menu_clock = 3;
  MenuDraw draw;
  menu_port_settings_draw(s, tables(), draw);
  const auto& hud = tables().hud;
  const std::uint32_t grey = static_cast<std::uint8_t>(tables().sine.at(3 * 128) / 512 + 223) *
                             0x010101u;
  std::vector<assets::HudSprite> want;
  for (std::size_t i = 0; i < 14; ++i) {
    // Rows are 11 apart from 49 on, so the last one, row 13, is drawn at 192, above the note at
    // 200.
    const auto y = static_cast<std::int32_t>(49 + 11 * i);
    const auto row = i == 13 ? assets::hud_text_tinted(hud, port_settings_row_text(pending, i), 256,
                                                       y, 0, 2, 0, 0x60, grey)
                             : assets::hud_text_tinted(hud, port_settings_row_text(pending, i), 256,
                                                       y, 0, 2, 1, 0x60, 0x808080);
    want.insert(want.end(), row.begin(), row.end());
  }
  want = joined({want, text("SAVED TO SETTINGS.TXT - APPLIES ON THE NEXT START", 256, 200, 0, 2, 4),
                 menu_prompt_first(tables(), 256, 220, 0, true),
                 menu_prompt_second(tables(), 256, 20, 0, true)});
  EXPECT_EQ(draw.texts, want);
  EXPECT_TRUE(draw.shapes.empty());
}

TEST(PortSettings, ConfirmWritesTheFileAndBothWaysOutLeaveForOptionsRowFour) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args({}));
    // Leaving with confirm also renews the menus' copy of the save, so the process-wide store
    // needs its loader first.
    save_install();
    for (const std::uint16_t buttons : {PAD_CROSS, PAD_TRIANGLE}) {
      SCOPED_TRACE(buttons);
      SettingsFile file("# mine\nmsaa = 4\n");
      MenuState s = port_settings(settings_file_values(), 3);
      (void)press(s, PAD_RIGHT);
      s.cursor_memory[menu_page(MenuPageTag::Options)] = {5, 0};
      EXPECT_EQ(press(s, buttons).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
      EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
      EXPECT_EQ(s.cursor_row, 4);
      EXPECT_FALSE(s.pending_settings);
      // The press to the right moved `msaa` from 4 to 8 in the pending copy. It reaches the file
      // with cross and is dropped with triangle.
      EXPECT_EQ(value_of(file.values(), "msaa"), buttons == PAD_CROSS ? "8" : "4");
    }
    // Without a pending copy nothing changes and nothing is written.
    SettingsFile file("msaa = 4\n");
    MenuState s = port_settings(std::nullopt, 3);
    EXPECT_TRUE(press(s, PAD_RIGHT).sounds.empty());
    EXPECT_EQ(press(s, PAD_CROSS).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(file.text(), "msaa = 4\n");
  });
}

TEST(PortSettings, UnlockAllOpensOnlyTheMenusCopy) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args({}));
    save_install();
    const sim::SaveBlock live = sim::save_store_block_copy();
    sim::SaveBlock open = live;
    sim::save_store_unlock_all(open);
    // If both blocks were equal, the comparisons below could not tell which one the menus hold.
    ASSERT_NE(open, live);
    SettingsFile file("unlock_all = false\n");
    MenuState s = port_settings(settings_file_values(), 12);
    s.save_copy = live;
    (void)press(s, PAD_RIGHT);
    EXPECT_EQ(value_of(*s.pending_settings, "unlock_all"), "true");
    (void)press(s, PAD_CROSS);
    // Confirm replaces the menus' copy at once, while the store's block stays as it was. Progress
    // that is opened for display must not get into the real save.
    EXPECT_EQ(s.save_copy, open);
    EXPECT_EQ(sim::save_store_block_copy(), live);
    EXPECT_EQ(value_of(file.values(), "unlock_all"), "true");

    // The file now says true, so a fresh pending copy starts from there and one step left turns
    // the option off again.
    s = port_settings(settings_file_values(), 12);
    s.save_copy = open;
    (void)press(s, PAD_LEFT);
    (void)press(s, PAD_CROSS);
    // Turning the option off brings the real progress back from the store, which works because the
    // store was never opened up.
    EXPECT_EQ(s.save_copy, live);
    EXPECT_EQ(sim::save_store_block_copy(), live);
    // Back leaves the menus' copy as it is.
    s = port_settings(settings_file_values(), 12);
    s.save_copy = open;
    (void)press(s, PAD_RIGHT);
    (void)press(s, PAD_TRIANGLE);
    EXPECT_EQ(s.save_copy, open);
  });
}

// ---- ADJUST SCREEN -----------------------------------------------------------------------------

MenuState adjust(std::int32_t x, std::int32_t y) {
  MenuState s = on_page(menu_page(MenuPageTag::AdjustScreen));
  s.screen_offset_x = x;
  s.screen_offset_y = y;
  // Equal clocks mean no idle time yet. Tests of the time limit then add frames to `menu_clock`
  // alone.
  s.menu_clock = 100;
  s.adjust_start = 100;
  return s;
}

std::vector<assets::HudPrim> arrows_of(const MenuState& s) {
  MenuDraw draw;
  menu_adjust_screen_draw(s, tables(), draw);
  EXPECT_TRUE(draw.texts.empty());
  std::vector<assets::HudPrim> out;
  // The arrows are the page's flat triangles, so filtering by type leaves them in drawing order
  // without the frame, borders and prompts.
  for (const auto& p : draw.shapes)
    if (std::holds_alternative<assets::FlatTri>(p)) out.push_back(p);
  return out;
}

TEST(AdjustScreen, DrawsTheFrameThePromptsAndTheArrowsWhereItCanMove) {
  // Both offsets lie inside their ranges, so all four arrows are expected.
  MenuState s = adjust(8, 2);
  s.menu_clock = 4;
  MenuDraw draw;
  menu_adjust_screen_draw(s, tables(), draw);
  // This has to stop the test if it fails, because the lines below index up to element 11.
  ASSERT_GE(draw.shapes.size(), 12u);
  EXPECT_EQ(draw.shapes[0], assets::HudPrim(assets::FlatRect{62, 29, 64, 2, 255, 0, 255}));
  EXPECT_EQ(draw.shapes[5], assets::HudPrim(assets::FlatRect{446, 181, 4, 30, 255, 0, 255}));
  EXPECT_EQ(draw.shapes[8], assets::HudPrim(assets::FlatRect{0, 0, 512, 30, 64, 0, 64}));
  EXPECT_EQ(draw.shapes[11], assets::HudPrim(assets::FlatRect{448, 0, 64, 240, 64, 0, 64}));
  const auto confirm = menu_prompt_first(tables(), 256, 210, 0, true);
  // The twelve rectangles come first, then the first prompt from index 12, and the second right
  // behind it.
  EXPECT_EQ(sprites_at(draw.shapes, confirm), 12u);
  EXPECT_EQ(sprites_at(draw.shapes, menu_prompt_second(tables(), 256, 30, 0, true)),
            12u + confirm.size());
  const std::int32_t p = menu_arrow_pulse(tables(), 4);
  const auto arrow = [&](std::int32_t x, std::int32_t y, std::uint32_t angle) {
    return menu_arrow(tables(), x, y, angle, 0x0000FF, p, p);
  };
  EXPECT_EQ(arrows_of(s), (std::vector<assets::HudPrim>{arrow(128, 120, 3072), arrow(384, 120, 1024),
                                                        arrow(256, 60, 0), arrow(256, 180, 2048)}));
  const std::int32_t q = menu_arrow_pulse(tables(), 100);
  // Each axis runs from 0 to 32. At 32, 0 the picture can go neither right nor up, so the left and
  // down arrows remain.
  EXPECT_EQ(arrows_of(adjust(32, 0)),
            (std::vector<assets::HudPrim>{menu_arrow(tables(), 128, 120, 3072, 0x0000FF, q, q),
                                          menu_arrow(tables(), 256, 180, 2048, 0x0000FF, q, q)}));
  EXPECT_EQ(arrows_of(adjust(0, 32)).size(), 2u);
}

TEST(AdjustScreen, DirectionsMoveThePictureAtOnceWithinItsRange) {
  SettingsFile file("screen_x = 8\n");
  MenuState s = adjust(32, 0);
  s.menu_clock = 500;
  // Both directions point past the limits, so the offsets stay and no live offset is set. The
  // press still restarts the idle clock, as the check of `adjust_start` shows.
  EXPECT_TRUE(press(s, PAD_RIGHT | PAD_UP).sounds.empty());
  EXPECT_EQ(s.screen_offset_x, 32);
  EXPECT_EQ(s.screen_offset_y, 0);
  EXPECT_FALSE(screen_live_offset());
  EXPECT_EQ(s.adjust_start, 500u);
  s.menu_clock = 600;
  EXPECT_TRUE(press(s, PAD_LEFT | PAD_RIGHT).sounds.empty());  // cancel, yet the clock restarts
  EXPECT_EQ(s.adjust_start, 600u);
  EXPECT_FALSE(screen_live_offset());
  EXPECT_TRUE(press(s, PAD_LEFT | PAD_DOWN).sounds.empty());
  // One press moves both axes by one, and the screen gets the new offset before anything is
  // confirmed.
  EXPECT_EQ(screen_live_offset(), (PictureOffset{31, 1}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::AdjustScreen));
}

TEST(AdjustScreen, ConfirmWritesTheOffsetAndEveryWayOutSetsTheFilesOffset) {
  struct Case {
    std::uint16_t buttons;
    // The page closes by itself after 1800 idle frames, so the cases use 1800 and 1801 to pin down
    // the limit.
    std::uint32_t idle;  // frames since the last direction when leaving
    bool sound;
    PictureOffset live;  // after leaving
    std::string written_x;
  };
  // At 1801 the page times out and leaves without a sound. A cross in that same frame still writes
  // the new offset; triangle or no button goes back to the file's 8.
  for (const Case& c : std::vector<Case>{{PAD_CROSS, 0, true, {10, 5}, "10"},
                                         {PAD_CROSS, 1800, true, {10, 5}, "10"},
                                         {PAD_CROSS, 1801, false, {10, 5}, "10"},
                                         {PAD_TRIANGLE, 0, true, {8, 5}, "8"},
                                         {PAD_TRIANGLE, 1801, false, {8, 5}, "8"},
                                         {0, 1801, false, {8, 5}, "8"}}) {
    SCOPED_TRACE(::testing::Message() << c.buttons << " " << c.idle);
    SettingsFile file("screen_x = 8\nscreen_y = 5\n");
    // Starts at the file's own offset. The two presses to the right then make 10, so the kept and
    // the restored value differ.
    MenuState s = adjust(8, 5);
    (void)press(s, PAD_RIGHT);
    (void)press(s, PAD_RIGHT);
    EXPECT_EQ(screen_live_offset(), (PictureOffset{10, 5}));
    s.menu_clock += c.idle;
    const MenuEffects out = press(s, c.buttons);
    EXPECT_EQ(out.sounds.size(), c.sound ? 1u : 0u);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
    EXPECT_EQ(s.cursor_row, 2);
    EXPECT_EQ(screen_live_offset(), c.live);
    EXPECT_EQ(value_of(file.values(), "screen_x"), c.written_x);
    EXPECT_EQ(value_of(file.values(), "screen_y"), "5");
  }
  // 1800 frames without a press: still open.
  SettingsFile file("");
  MenuState s = adjust(8, 5);
  s.menu_clock += 1800;
  (void)press(s, 0);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::AdjustScreen));
}

TEST(AdjustScreen, AFailedWriteStillMovesThePicture) {
  const testkit::TempDir dir;
  args_set_process({"gw-game-tests", "--data-dir", testing::process_data_dir().string(),
                    "--settings", dir.path().string()});  // a folder: no file can be written
  MenuState s = adjust(8, 2);
  (void)press(s, PAD_DOWN);
  (void)press(s, PAD_CROSS);
  testing::restore_process_args();
  // The offset moved by the page is still used for the picture, although it couldn't be stored.
  EXPECT_EQ(screen_live_offset(), (PictureOffset{8, 3}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  // No SettingsFile is used here to clear the live offset at the end, so it is done by hand for
  // the tests that follow.
  screen_set_live_offset(std::nullopt);
}

}  // namespace
}  // namespace cardpages_test
}  // namespace gw::game
