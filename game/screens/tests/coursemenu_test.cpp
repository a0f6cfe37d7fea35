// The pages over the running course: the status rows of the selected slot, the shared frame, the
// rows of each page and their steps (race counts, the set-up a row hands on, page changes).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "screens/coursemenu.hpp"
#include "services/pad.hpp"
#include "sim/save.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace coursemenu_test {
namespace {

// Reads the menu tables out of the standard executable once and keeps them in a function static,
// so the tests share one immutable copy. The load result is dereferenced unchecked, so the tests
// need that file to be present and readable.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// Expected labels are looked up by the same address key the menus use, so the tests hold no menu
// wording of their own and a changed text table changes both sides of a comparison together.
std::string text(std::uint32_t key) { return menu_text(standard(), key); }

// Builds the starting state for nearly every test: one page, one selected slot and that slot's
// flag word. With no slot the flags argument is dropped, because there is no record to write it
// to. The previous pad is cleared so that no button counts as held over from an earlier frame.
MenuState on_course(MenuPageTag tag, std::optional<MenuSlot> slot, std::uint16_t flags = 0,
                    std::uint8_t course_id = 3, std::uint8_t row = 0) {
  MenuState s;
  s.page = menu_page(tag);
  s.current_slot = slot;
  s.course_id = course_id;
  s.cursor_row = row;
  s.p1_previous_pad = 0;
  // A world takes 32 bytes of the save and a slot 8, with the flag word 6 bytes into the slot.
  // World 2 slot 3 gives 64 + 24 + 6 = 94.
  if (slot) sim::save_set_u16(s.save_copy, 32 * slot->world + 8 * slot->slot + 6, flags);
  return s;
}

// Links that record what a step asked of the world outside the menus.
struct Recorder {
  // Rows offered as the race list. A test may fill or clear this between steps, since the link
  // makes its span afresh on each call.
  std::vector<sim::CourseRow> races;
  // The movie byte handed to the step. ConfirmByKind shows that 12 starts a reload while 128
  // counts as no movie, so this default stays on the quiet side.
  std::uint8_t movie = 0xFF;
  // Each stored count as (menu row, new count), in call order. An empty list proves that the step
  // asked for no store.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> stored;
  // The lambdas capture this recorder by pointer, so it must outlive the links and must not be
  // moved while they are in use.
  CourseMenuLinks links() {
    CourseMenuLinks l;
    l.races = [this] { return std::span<const sim::CourseRow>(races); };
    l.current_movie_byte = [this] { return movie; };
    l.store_count = [this](std::uint32_t row, std::uint8_t count) {
      stored.emplace_back(row, count);
    };
    return l;
  }
};

// Expected row in the open state, with the last field 1. The word and bit are what a confirm later
// hands on as set-up word and set-up kind, as the ConfirmByKind cases show.
StatusRow open_row(std::string label, std::uint16_t kind, std::uint16_t word, std::uint8_t bit) {
  return StatusRow{std::move(label), kind, word, bit, 0, 1};
}
// A closed row loses its own label and takes the shared closed text, but keeps its kind, word and
// bit. The tests therefore still tell closed rows of different paths apart.
StatusRow closed_row(std::uint16_t kind, std::uint16_t word, std::uint8_t bit) {
  return StatusRow{text(0x800AFF3C), kind, word, bit, 0, 0};
}
// Label of a row that offers a choice of players, in its starting state of one player. Rows
// without that choice carry the bare text, so the suffix also marks where left and right work on
// the secrets page.
std::string one_player(std::uint32_t key) { return text(key) + " - " + text(0x800B0414); }

// Checks how slot, course and flags together pick a set of four rows. In these cases row 0 opens
// on bit 3, row 1 on bit 4, row 2 on bit 2 and row 3 on bit 7. Flags 0x0098 on course 27 thus open
// rows 0, 1 and 3. Path P away from course 27 is stricter: bit 3 alone leaves row 0 closed.
TEST(StatusRows, PathsAndFlagsOfTheSelectedSlot) {
  struct Case {
    const char* name;
    MenuSlot slot;
    std::uint8_t course_id;
    std::uint16_t flags;
    // Kind of the slot as a whole, from course_slot_kind. It is a different number from the kind
    // stored in each StatusRow, which decides what a confirm does.
    std::uint16_t kind;
    std::array<StatusRow, 4> rows;
  };
  const Case cases[] = {
      {"stunt slot: path T", {2, 3}, 3, 0x0018, 3,
       {open_row(one_player(0x800B03B8), 0, 4, 0), open_row(text(0x800B043C), 2, 1, 0),
        closed_row(2, 0x40, 0), closed_row(3, 0, 0)}},
      {"world 8: path P", {8, 0}, 5, 0x0118, 2,
       {open_row(text(0x800B03A0), 0, 0, 1),
        open_row(text(0x800B03A8) + " - ", 1, 0x20, 0),  // 3 * 8 is past the 18 texts
        closed_row(2, 0x40, 0), closed_row(3, 0, 0)}},
      {"path P needs bits 3 and 4", {1, 2}, 3, 0x0008, 2,
       {closed_row(0, 0, 1), closed_row(1, 0x20, 0), closed_row(2, 0x40, 0),
        closed_row(3, 0, 0)}},
      {"path P on course 27", {1, 2}, 27, 0x0098, 2,
       {open_row(one_player(0x800B039C), 0, 0x80, 0), open_row(one_player(0x800B03A4), 1, 0x100, 0),
        closed_row(2, 0x40, 0), open_row(text(0x800B0398), 3, 0, 0)}},
      {"course 31: path D with the secret label", {0, 0}, 31, 0x001C, 0,
       {open_row(one_player(0x800B058C), 0, 10, 0), open_row(one_player(0x800B043C), 0, 1, 0),
        open_row(text(0x800B03AC), 2, 0x40, 0), closed_row(3, 0, 0)}},
      {"circuit: path D", {0, 1}, 3, 0x0004, 1,
       {closed_row(0, 2, 0), closed_row(0, 1, 0), open_row(one_player(0x800B044C), 0, 8, 0),
        closed_row(3, 0, 0)}},
      {"world 7: path D", {7, 2}, 3, 0x0088, 0,
       {open_row(one_player(0x800B0394), 0, 2, 0), closed_row(0, 1, 0), closed_row(0, 8, 0),
        open_row(text(0x800B0398), 3, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MenuState s = on_course(MenuPageTag::Secrets, c.slot, c.flags, c.course_id);
    EXPECT_EQ(course_slot_kind(s), c.kind);
    EXPECT_EQ(status_rows(s, standard()), c.rows);
  }
}

// Covers the two inputs the path table leaves out: no selected slot, and players bytes other than
// 1.
TEST(StatusRows, NoCourseClosesAllFourAndTheChoiceBytePicksTheWord) {
  MenuState none = on_course(MenuPageTag::Secrets, std::nullopt);
  // Every flag bit in the save is set, so the rows can only be closed because no slot is selected,
  // not because a flag is missing.
  none.save_copy.bytes.fill(0xFF);
  EXPECT_EQ(course_slot_kind(none), 0);
  for (const StatusRow& row : status_rows(none, standard())) {
    EXPECT_EQ(row.open, 0);
    EXPECT_EQ(row.text, text(0x800AFF3C));
  }
  // Only the value 1 gives the one-player text. Both 0 and 2 give the other one, so an
  // out-of-range 0 still yields a usable label.
  for (const auto& [players, key] :
       {std::pair<std::uint8_t, std::uint32_t>{0, 0x800B0418}, {1, 0x800B0414}, {2, 0x800B0418}}) {
    SCOPED_TRACE(int{players});
    MenuState s = none;
    // The last argument of status_row_label picks the byte, so the choice has to be written at
    // index 2 to be seen by the call below.
    s.secrets_players[2] = players;
    EXPECT_EQ(status_row_label(s, standard(), "X", 2), "X - " + text(key));
  }
}

// Worlds 0 to 5 use the slot number as the kind. The last three worlds break that rule: world 6
// has kind 2 only in slot 1, world 7 is kind 0 throughout and world 8 is kind 2 throughout.
TEST(CourseSlotKind, EveryWorldAndSlot) {
  // Rows: worlds 0..8; columns: slots 0..3.
  const std::uint16_t want[9][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3},
                                    {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3},
                                    {0, 2, 0, 0}, {0, 0, 0, 0}, {2, 2, 2, 2}};
  for (std::uint32_t w = 0; w < 9; ++w)
    for (std::uint32_t slot = 0; slot < 4; ++slot)
      EXPECT_EQ(course_slot_kind(on_course(MenuPageTag::Secrets, MenuSlot{w, slot})), want[w][slot])
          << w << "," << slot;
}

// True when part occurs in all as one unbroken run in the same order. An empty part is refused
// first, because a search for nothing succeeds at the start of any non-empty list and the check
// would then pass without proving anything.
bool holds(const std::vector<assets::HudSprite>& all, const std::vector<assets::HudSprite>& part) {
  return !part.empty() && std::ranges::search(all, part).begin() != all.end();
}

// Compares the whole sprite list, so the order of the frame's parts matters as well as their
// content: name, time, prompt, then the list with row 1 selected.
TEST(CoursePages, NoCourseSelectedDrawsTheFrameWithAnEmptyName) {
  const MenuTables& t = standard();
  MenuState s = on_course(MenuPageTag::CourseMenu, std::nullopt, 0, 3, 1);
  // Time runs at 300 units a second, so 18000 is one minute. 18000 + 2100 + 45 is 1 minute, 7
  // seconds and 45/300 of a second, drawn as 1:07.15.
  s.course_time = 18000 + 300 * 7 + 45;
  sim::save_set_u8(s.save_copy, 508, 1);
  // A stored count of 0 is shown as 1, which is why both race rows below expect " - 1 " although
  // the two bytes differ.
  sim::save_set_u8(s.save_copy, 509, 0);
  const std::uint32_t grey = menu_line_word(assets::HUD_NEUTRAL, 96);
  // The third row normally begins with the course name. With no slot the name is empty, leaving
  // just the space before the text, and its blend drops to 0 while the other rows keep 96.
  const std::vector<MenuRow> rows = {
      {text(0x800B0358) + " - 1 " + text(0x800B0200), grey},
      {text(0x800B035C) + " - 1 " + text(0x800B020C), grey},
      {" " + text(0x800B0380), menu_line_word(assets::HUD_NEUTRAL, 0)},
      {text(0x800B0384), menu_line_word(0x1FFF1F, 96)},
      {text(0x800B05C0), menu_line_word(0x1F1FFF, 96)}};
  EXPECT_EQ(course_menu_rows(s, t), rows);

  std::vector<assets::HudSprite> want = assets::hud_text(t.hud, "", 480, 30, 8, 0, 4, 96);
  for (const auto& part :
       {assets::hud_text(t.hud, text(0x800B0354) + " 1:07.15", 480, 210, 8, 0, 4, 96),
        menu_prompt_first(t, 32, 210, 2, false), menu_list_lines(t, rows, 1, 120, 0)})
    want.insert(want.end(), part.begin(), part.end());
  MenuDraw draw;
  menu_course_menu_draw(s, t, draw);
  EXPECT_EQ(draw.texts, want);
  EXPECT_TRUE(draw.shapes.empty());
  // Every other page adds the back hint at the top left; the special label past kind 1.
  s.page = menu_page(MenuPageTag::GameMenu);
  // World 8 slot 0 has kind 2, so the time line switches to the other label. Its name sits at
  // index 4 * 8 + 0 = 32 of the course names.
  s.current_slot = MenuSlot{8, 0};
  draw = {};
  menu_game_menu_draw(s, t, draw);
  EXPECT_TRUE(holds(draw.texts, menu_prompt_second(t, 32, 30, 2, false)));
  EXPECT_TRUE(holds(draw.texts, assets::hud_text(t.hud, text(0x800B0350) + " 1:07.15", 480, 210,
                                                 8, 0, 4, 96)));
  EXPECT_TRUE(holds(draw.texts, assets::hud_text(t.hud, t.course_names[32], 480, 30, 8, 0, 4, 96)));
}

// Guards the dispatch from page tag to draw function: for each tag the general builder must give
// exactly what that page's own draw gives once assembled. The non-empty check keeps two blank
// results from passing as equal.
TEST(CoursePages, ThePageBuilderDrawsEachPage) {
  using DrawFn = void (*)(const MenuState&, const MenuTables&, MenuDraw&);
  const std::pair<MenuPageTag, DrawFn> pages[] = {
      {MenuPageTag::CourseMenu, menu_course_menu_draw},
      {MenuPageTag::GameMenu, menu_game_menu_draw},
      {MenuPageTag::WorldList, menu_world_list_draw},
      {MenuPageTag::Secrets, menu_secrets_draw}};
  for (const auto& [tag, draw_fn] : pages) {
    SCOPED_TRACE(menu_page_tag_name(tag));
    const MenuState s = on_course(tag, MenuSlot{2, 3}, 0x18, 3, 1);
    MenuDraw draw;
    draw_fn(s, standard(), draw);
    EXPECT_FALSE(draw.texts.empty());
    EXPECT_EQ(menus_build_page(s, standard()), menu_draw_assemble(draw));
  }
}

// The first two labels follow the slot's kind: kinds 0 and 1 share one pair, kind 2 has another
// and kind 3 a third. Worlds 7 and 8 replace the rows after them, giving 7 and 4 rows in place of
// 5.
TEST(CoursePages, CourseMenuRowsBySlot) {
  struct Case {
    MenuSlot slot;
    // A key of 0 stands for the row made from the course name, which has no single text to look
    // up. World 2 slot 3 takes name 4 * 2 + 3 = 11.
    std::vector<std::uint32_t> keys;  // the rows' first text
  };
  const Case cases[] = {
      {{2, 3}, {0x800B0370, 0x800B0374, 0, 0x800B0384, 0x800B05C0}},
      {{2, 2}, {0x800B0360, 0x800B0364, 0, 0x800B0384, 0x800B05C0}},
      {{6, 1}, {0x800B0360, 0x800B0364, 0, 0x800B0384, 0x800B05C0}},
      {{6, 0}, {0x800B0358, 0x800B035C, 0, 0x800B0384, 0x800B05C0}},
      {{7, 0},
       {0x800B0358, 0x800B035C, 0x800B0394, 0x800B043C, 0x800B044C, 0x800B03AC, 0x800B05C4}},
      {{8, 2}, {0x800B0360, 0x800B0364, 0x800B03AC, 0x800B05C4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.slot.world << "," << c.slot.slot);
    const MenuState s = on_course(MenuPageTag::CourseMenu, c.slot);
    const std::vector<MenuRow> rows = course_menu_rows(s, standard());
    ASSERT_EQ(rows.size(), c.keys.size());
    // The cursor's row count is worked out apart from the rows themselves. If the two disagreed,
    // the cursor could stop short of the last row or run past it.
    EXPECT_EQ(rows.size(), menus_row_count_in(s, standard(), false, 0));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (c.keys[i] == 0) {
        EXPECT_EQ(rows[i].text,
                  standard().course_names[4 * c.slot.world + c.slot.slot] + " " + text(0x800B0380));
        EXPECT_EQ(menu_line_blend(rows[i]), 96);  // world 6 included
      } else {
        // Compares only the start of the text, because the race rows append their count to the
        // label.
        EXPECT_TRUE(rows[i].text.starts_with(text(c.keys[i]))) << i;
      }
    }
    EXPECT_EQ(menu_line_colour(rows.back()), 0x1F1FFFu);
  }
}

// The number of worlds listed is 7 plus the byte at 297, held to 9: a value of 3 still gives 9
// rows. The names come straight from the table in order, so a row number is also a world number.
TEST(CoursePages, WorldListShowsSevenEightOrNineWithTheSeventhBlue) {
  for (const auto& [endings, n] :
       {std::pair<std::uint8_t, std::size_t>{0, 7}, {1, 8}, {2, 9}, {3, 9}}) {
    SCOPED_TRACE(int{endings});
    MenuState s = on_course(MenuPageTag::WorldList, std::nullopt);
    sim::save_set_u8(s.save_copy, 297, endings);
    const std::vector<MenuRow> rows = world_list_rows(s, standard());
    ASSERT_EQ(rows.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(rows[i].text, standard().world_names[i]);
      EXPECT_EQ(rows[i].word, menu_line_word(i == 6 ? 0xFF7F00 : 0x808080, 96));
    }
  }
  // The last game menu row is drawn with blend 0 where the world rows use 96.
  EXPECT_EQ(game_menu_rows(standard()).back(),
            (MenuRow{menu_label_value(standard(), 0x800B03BC), menu_line_word(0x808080, 0)}));
}

// Left and right change a race count only on rows 0 and 1, only for slot kinds 0 and 1, and only
// when flag bits 0 and 1 are both set. The count stays within 1 to 10, and a step that leaves it
// unchanged makes no sound and stores nothing.
TEST(CourseMenu, RaceCounts) {
  struct Case {
    const char* name;
    MenuSlot slot;
    std::uint16_t flags;
    std::uint8_t row;
    std::uint8_t count;
    std::uint16_t buttons;
    std::uint8_t after;  // the count after the step; a change sounds and is stored
  };
  // The case starting at 0 shows that the lower limit is applied after the step: left would go
  // below 1, so the count becomes 1. That differs from 0 and so counts as a change.
  const Case cases[] = {
      {"right", {0, 0}, 3, 0, 4, PAD_RIGHT, 5},
      {"left on the second row", {0, 1}, 3, 1, 4, PAD_LEFT, 3},
      {"10 stays on right", {0, 0}, 3, 0, 10, PAD_RIGHT, 10},
      {"1 stays on left", {0, 0}, 3, 1, 1, PAD_LEFT, 1},
      {"0 rises to 1 on left", {0, 0}, 3, 1, 0, PAD_LEFT, 1},
      {"left and right together", {0, 0}, 3, 0, 4, PAD_LEFT | PAD_RIGHT, 4},
      {"open but not complete", {0, 0}, 1, 0, 4, PAD_RIGHT, 4},
      {"kind 2", {0, 2}, 3, 0, 4, PAD_RIGHT, 4},
      {"row 2", {0, 0}, 3, 2, 4, PAD_RIGHT, 4},
      {"world 7 (kind 0)", {7, 0}, 3, 0, 4, PAD_RIGHT, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = on_course(MenuPageTag::CourseMenu, c.slot, c.flags, 3, c.row);
    // The two counts are neighbouring bytes, 508 for row 0 and 509 for row 1. The row 2 case
    // watches 508 to show that a row without a count leaves the first one alone.
    const std::size_t at = 508 + (c.row == 1 ? 1 : 0);
    sim::save_set_u8(s.save_copy, at, c.count);
    Recorder rec;
    MenuEffects out;
    menu_course_menu_input_in(s, standard(), c.buttons, rec.links(), out);
    EXPECT_EQ(sim::save_u8(s.save_copy, at), c.after);
    if (c.after != c.count) {
      EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
      // Exactly one store per step, carrying the menu row rather than the save offset, and the
      // value after the limits were applied.
      EXPECT_EQ(rec.stored, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{c.row, c.after}}));
    } else {
      EXPECT_TRUE(out.sounds.empty());
      EXPECT_TRUE(rec.stored.empty());
    }
  }
  // No course selected: nothing to count on.
  MenuState s = on_course(MenuPageTag::CourseMenu, std::nullopt);
  Recorder rec;
  MenuEffects out;
  menu_course_menu_input_in(s, standard(), PAD_RIGHT, rec.links(), out);
  EXPECT_TRUE(rec.stored.empty());
}

// Follows confirm on each kind of row. Starting a race opens the character page and sets the flow
// stage to 1, while the other rows leave the set-up and the flow as they were. The slot flags are
// 0 throughout, so none of these confirms depends on an unlocked course.
TEST(CourseMenu, ConfirmByWorldAndRow) {
  struct Case {
    const char* name;
    std::optional<MenuSlot> slot;
    std::uint8_t row;
    MenuPage page;            // the page after the step
    std::uint8_t players;     // the character page's mode
    std::uint16_t setup_word;
    std::uint8_t setup_kind;
    std::uint8_t flow;
    std::uint8_t ending;
    std::uint8_t leave;
    bool sound;
  };
  const MenuPage chars = menu_page(MenuPageTag::CharSelect);
  const MenuPage here = menu_page(MenuPageTag::CourseMenu);
  // The state starts with set-up word 0x55, kind 7, one player and request byte 2.
  const Case cases[] = {
      {"w0 row 0", MenuSlot{0, 0}, 0, chars, 1, 0x55, 7, 1, 0, 0, true},
      {"w0 row 1", MenuSlot{0, 0}, 1, chars, 2, 0x55, 2, 1, 0, 0, true},
      {"w0 row 2", MenuSlot{0, 0}, 2, menu_page(MenuPageTag::Secrets), 1, 0x55, 7, 2, 0, 0, true},
      {"none row 2", std::nullopt, 2, here, 1, 0x55, 7, 2, 0, 0, false},
      {"w0 row 3", MenuSlot{0, 0}, 3, menu_page(MenuPageTag::GameMenu), 1, 0x55, 7, 2, 0, 0, true},
      {"w0 row 4", MenuSlot{0, 0}, 4, here, 1, 0x55, 7, 2, 0, 1, true},
      {"w7 row 0", MenuSlot{7, 1}, 0, chars, 1, 0, 2, 1, 0, 0, true},
      {"w7 row 1", MenuSlot{7, 1}, 1, chars, 2, 64, 2, 1, 0, 0, true},
      {"w7 row 2", MenuSlot{7, 1}, 2, chars, 1, 2, 0, 1, 0, 0, true},
      {"w7 row 3", MenuSlot{7, 1}, 3, chars, 1, 1, 0, 1, 0, 0, true},
      {"w7 row 4", MenuSlot{7, 1}, 4, chars, 1, 8, 0, 1, 0, 0, true},
      {"w7 row 5", MenuSlot{7, 1}, 5, chars, 2, 64, 0, 1, 0, 0, true},
      {"w7 row 6", MenuSlot{7, 1}, 6, here, 1, 0x55, 7, 2, 1, 0, true},
      {"w8 row 0", MenuSlot{8, 0}, 0, chars, 1, 0, 2, 1, 0, 0, true},
      {"w8 row 2", MenuSlot{8, 0}, 2, chars, 2, 64, 0, 1, 0, 0, true},
      {"w8 row 3", MenuSlot{8, 0}, 3, here, 1, 0x55, 7, 2, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = on_course(MenuPageTag::CourseMenu, c.slot, 0, 3, c.row);
    s.setup_flags = 0x55;
    s.setup_kind = 7;
    s.flow_stage = 2;
    // Both players start as already confirmed, so the check for two-player rows can see the marks
    // being cleared before the character page opens.
    s.select_confirmed = {1, 1};
    Recorder rec;
    MenuEffects out;
    menu_course_menu_input_in(s, standard(), PAD_CROSS, rec.links(), out);
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ(s.select_players, c.players);
    EXPECT_EQ(s.setup_flags, c.setup_word);
    EXPECT_EQ(s.setup_kind, c.setup_kind);
    EXPECT_EQ(s.flow_stage, c.flow);
    EXPECT_EQ(out.ending, c.ending);
    EXPECT_EQ(out.leave, c.leave);
    EXPECT_EQ(out.sounds, c.sound ? std::vector<MenuSound>{MENU_SOUND_CONFIRM}
                                  : std::vector<MenuSound>{});
    // The game menu opens on row 2, its world list row, not on its first row.
    if (c.page == menu_page(MenuPageTag::GameMenu)) {
      EXPECT_EQ(s.cursor_row, 2);
    }
    if (c.players == 2) {
      EXPECT_EQ(s.select_confirmed, (std::array<std::uint8_t, 2>{0, 0}));
    }
  }
}

// Triangle is the back button. The course menu is the top page and ignores it, while each deeper
// page returns to its parent with the cursor on the row that led there.
TEST(CourseMenu, BackDoesNothingAndTheOtherPagesStepBack) {
  const MenuTables& t = standard();
  MenuState s = on_course(MenuPageTag::CourseMenu, MenuSlot{1, 1});
  // Comparing with a default MenuEffects covers every effect at once: no sound and no request of
  // any kind.
  EXPECT_EQ(menus_input(s, t, PAD_TRIANGLE, false, 0), MenuEffects{});
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CourseMenu));

  struct Case {
    MenuPageTag from;
    MenuPageTag to;
    std::uint8_t row;
  };
  for (const Case& c : {Case{MenuPageTag::GameMenu, MenuPageTag::CourseMenu, 3},
                        Case{MenuPageTag::WorldList, MenuPageTag::GameMenu, 2},
                        Case{MenuPageTag::Secrets, MenuPageTag::CourseMenu, 2}}) {
    SCOPED_TRACE(menu_page_tag_name(c.from));
    MenuState p = on_course(c.from, MenuSlot{1, 1});
    EXPECT_EQ(menus_input(p, t, PAD_TRIANGLE, false, 0).sounds,
              (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(p.page, menu_page(c.to));
    EXPECT_EQ(p.cursor_row, c.row);
  }
  // The course list keeps the listed world in the cursor column. Going back turns that column into
  // the world list's row, so column 5 becomes row 5 and the old row 2 is dropped.
  MenuState list = on_course(MenuPageTag::CourseList, MenuSlot{1, 1}, 0, 3, 2);
  list.cursor_col = 5;
  Recorder rec;
  MenuEffects out;
  menu_course_list_input_in(list, t, PAD_TRIANGLE, rec.links(), out);
  EXPECT_EQ(list.page, menu_page(MenuPageTag::WorldList));
  EXPECT_EQ(list.cursor_row, 5);
}

// Walks the four rows in order: race, status page, world list, and a last row on which confirm has
// no effect.
TEST(GameMenu, ConfirmRows) {
  const MenuTables& t = standard();
  MenuState s = on_course(MenuPageTag::GameMenu, MenuSlot{8, 3});
  menus_input(s, t, PAD_CROSS, false, 0);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CharSelect));
  EXPECT_EQ(s.race_menu_second, 1);
  EXPECT_EQ(s.flow_stage, 1);

  s = on_course(MenuPageTag::GameMenu, MenuSlot{8, 3}, 0, 3, 1);
  menus_input(s, t, PAD_CROSS, false, 0);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::GameStatus, 1));
  // The status page opens on the selected slot, with the slot number as the column. World 8 lands
  // on row 6, so the row is not simply the world number.
  EXPECT_EQ((MenuCursor{s.cursor_row, s.cursor_col}), (MenuCursor{6, 3}));
  s = on_course(MenuPageTag::GameMenu, std::nullopt, 0, 3, 1);
  // A remembered cursor is planted to show that it is ignored: with no selected slot the page
  // opens at 0, 0.
  s.cursor_memory[menu_page(MenuPageTag::GameStatus, 1)] = {4, 2};
  menus_input(s, t, PAD_CROSS, false, 0);
  EXPECT_EQ((MenuCursor{s.cursor_row, s.cursor_col}), (MenuCursor{0, 0}));

  s = on_course(MenuPageTag::GameMenu, MenuSlot{2, 1}, 0, 3, 2);
  menus_input(s, t, PAD_CROSS, false, 0);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::WorldList));
  EXPECT_EQ(s.cursor_row, 2);  // the selected world

  s = on_course(MenuPageTag::GameMenu, MenuSlot{2, 1}, 0, 3, 3);
  EXPECT_EQ(menus_input(s, t, PAD_CROSS, false, 0), MenuEffects{});
  EXPECT_EQ(s.page, menu_page(MenuPageTag::GameMenu));
}

// The listed world goes into the cursor column. The cursor starts on the selected slot only when
// that slot belongs to the listed world: world 2 opens on row 3, while world 4 opens on row 0. The
// remembered position 1, 1 is not used in either case.
TEST(WorldList, ConfirmListsTheWorldOnTheSelectedSlot) {
  const MenuTables& t = standard();
  for (const auto& [world, row] : {std::pair<std::uint8_t, std::uint8_t>{2, 3}, {4, 0}}) {
    SCOPED_TRACE(int{world});
    MenuState s = on_course(MenuPageTag::WorldList, MenuSlot{2, 3}, 0, 3, world);
    s.cursor_memory[menu_page(MenuPageTag::CourseList)] = {1, 1};
    menus_input(s, t, PAD_CROSS, false, 0);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::CourseList));
    EXPECT_EQ((MenuCursor{s.cursor_row, s.cursor_col}), (MenuCursor{row, world}));
  }
}

// A confirm needs the slot's open bit and a matching id in the race list before it names a course
// to start. The running course is tested ahead of both, so it returns to the course menu even with
// its flags at 0.
TEST(CourseList, ConfirmStartsAnOpenRaceOrReturnsOnTheRunningCourse) {
  const MenuTables& t = standard();
  const std::uint8_t world = 0;
  const std::uint8_t id0 = t.course_ids.at(0);
  const std::uint8_t id1 = t.course_ids.at(1);
  ASSERT_LT(id1, 128);
  Recorder rec;
  sim::CourseRow row;
  row.id = id1;
  row.name = "DOCK";
  rec.races.push_back(row);
  // Runs one confirm on a fresh state and returns the state with its effects. The slot is the
  // cursor row and running is the id of the course being played. The recorder is captured by
  // reference, so clearing the race list later affects the next call.
  const auto confirm = [&](std::uint8_t slot, std::uint8_t running, std::uint8_t flags) {
    MenuState s = on_course(MenuPageTag::CourseList, MenuSlot{0, 0}, 0, running, slot);
    s.cursor_col = world;
    // Writes only the low byte of the flag word, which holds the open bit. World 0 adds nothing to
    // the offset, so slot 1 is at 14.
    sim::save_set_u8(s.save_copy, 6 + 8 * slot, flags);
    MenuEffects out;
    menu_course_list_input_in(s, t, PAD_CROSS, rec.links(), out);
    return std::pair{s, out};
  };
  // The running course: back to the course menu, no relaunch (even while closed).
  auto [s, out] = confirm(0, id0, 0);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CourseMenu));
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_FALSE(out.course);
  // An open slot in the race list: its name.
  std::tie(s, out) = confirm(1, id0, 1);
  EXPECT_EQ(out.course, "DOCK");
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CourseList));
  // Closed, or not in the race list: nothing at all.
  std::tie(s, out) = confirm(1, id0, 0);
  EXPECT_EQ(out, MenuEffects{});
  rec.races.clear();
  std::tie(s, out) = confirm(1, id0, 1);
  EXPECT_EQ(out, MenuEffects{});

  // The rows are the course items of the listed world.
  MenuState d = on_course(MenuPageTag::CourseList, std::nullopt, 0, id0, 1);
  d.cursor_col = 3;
  // Built with the shared item builder from world 3 and row 1, the same values the state holds in
  // its column and row. The page must pass its own cursor on unchanged to match.
  std::vector<MenuRow> want;
  menu_course_items_in(want, d.save_copy, t, 1, id0, 3, 0, 4, rec.races);
  EXPECT_EQ(course_list_rows(d, t, rec.races), want);
}

// Left and right do one of two things on an open row: switch that row's players byte, or step the
// variant on row 1 of certain courses. Pressing both sides together does neither. The kinds in the
// case names are slot kinds here.
TEST(Secrets, PlayersChoiceAndVariant) {
  struct Case {
    const char* name;
    MenuSlot slot;
    std::uint8_t course_id;
    std::uint16_t flags;
    std::uint8_t row;
    std::uint16_t buttons;
    // One byte for each of the first three rows. The expected array also shows that the other
    // rows' bytes stay at 1.
    std::array<std::uint8_t, 3> players;  // after the step
    std::uint8_t variant;                 // after the step
    bool sound;
  };
  const Case cases[] = {
      {"kind 2 on course 27", {1, 2}, 27, 0x18, 0, PAD_RIGHT, {2, 1, 1}, 0, true},
      {"kind 2 elsewhere: no players choice", {1, 2}, 3, 0x18, 0, PAD_RIGHT, {1, 1, 1}, 0, false},
      {"a closed row", {1, 2}, 27, 0x10, 0, PAD_RIGHT, {1, 1, 1}, 0, false},
      {"kind 3 row 0", {1, 3}, 3, 0x08, 0, PAD_RIGHT, {2, 1, 1}, 0, true},
      {"kind 3 row 1", {1, 3}, 3, 0x10, 1, PAD_RIGHT, {1, 1, 1}, 0, false},
      {"kind 1 row 2", {1, 1}, 3, 0x04, 2, PAD_RIGHT, {1, 1, 2}, 0, true},
      {"row 2 on course 31", {1, 1}, 31, 0x04, 2, PAD_RIGHT, {1, 1, 1}, 0, false},
      {"both sides", {1, 1}, 3, 0x08, 0, PAD_LEFT | PAD_RIGHT, {1, 1, 1}, 0, false},
      {"variant on course 20", {1, 2}, 20, 0x100, 1, PAD_RIGHT, {1, 1, 1}, 1, true},
      {"variant on course 13 stops at 1", {1, 2}, 13, 0x100, 1, PAD_RIGHT, {1, 1, 1}, 1, false},
      {"variant elsewhere stays 0", {1, 2}, 5, 0x100, 1, PAD_RIGHT, {1, 1, 1}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = on_course(MenuPageTag::Secrets, c.slot, c.flags, c.course_id, c.row);
    // The course 13 case starts at the top value, so it tests the limit: right leaves the variant
    // at 1 and makes no sound.
    if (c.course_id == 13) s.secrets_variant = 1;
    Recorder rec;
    MenuEffects out;
    menu_secrets_input_in(s, standard(), c.buttons, rec.links(), out);
    EXPECT_EQ(s.secrets_players, c.players);
    EXPECT_EQ(s.secrets_variant, c.variant);
    EXPECT_EQ(out.sounds, c.sound ? std::vector<MenuSound>{MENU_SOUND_CURSOR}
                                  : std::vector<MenuSound>{});
  }
}

// The kinds in these names are the status row's own. Kinds 0 and 2 go to the character page, kind
// 1 closes the menus with flow stage 4, and kind 3 asks for a reload with the current movie. The
// row's word and bit become the set-up word and kind, so world 8 row 0 gives 0 and 1. Kind 2
// selects two players even when the byte says one.
TEST(Secrets, ConfirmByKind) {
  const MenuPage chars = menu_page(MenuPageTag::CharSelect);
  struct Case {
    const char* name;
    MenuSlot slot;
    std::uint8_t course_id;
    std::uint16_t flags;
    std::uint8_t row;
    std::uint8_t players_byte;  // the row's players byte before the step
    std::uint8_t movie;
    MenuPage page;
    std::uint8_t players;
    std::uint16_t word;
    std::uint8_t kind;
    std::uint8_t flow;
    std::uint8_t reload;
    bool sound;
  };
  const Case cases[] = {
      {"kind 0, one player", {1, 0}, 3, 0x08, 0, 1, 0xFF, chars, 1, 2, 0, 1, 0, true},
      {"kind 0, two players", {1, 0}, 3, 0x08, 0, 2, 0xFF, chars, 2, 2, 0, 1, 0, true},
      {"kind 2", {1, 3}, 3, 0x10, 1, 1, 0xFF, chars, 2, 1, 0, 1, 0, true},
      {"kind 1 closes the menus", {1, 2}, 27, 0x10, 1, 2, 0xFF, menu_page(MenuPageTag::None), 2,
       0x100, 0, 4, 0, true},
      {"kind 0 with the set-up bit", {8, 0}, 5, 0x18, 0, 1, 0xFF, chars, 1, 0, 1, 1, 0, true},
      {"a closed row", {1, 0}, 3, 0x00, 0, 1, 0xFF, menu_page(MenuPageTag::Secrets), 1, 0x55, 7,
       2, 0, false},
      {"kind 3 with a movie", {1, 0}, 3, 0x80, 3, 1, 12, menu_page(MenuPageTag::Secrets), 1, 0x55,
       7, 2, 1, true},
      {"kind 3 without one", {1, 0}, 3, 0x80, 3, 1, 128, menu_page(MenuPageTag::Secrets), 1,
       0x55, 7, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = on_course(MenuPageTag::Secrets, c.slot, c.flags, c.course_id, c.row);
    // There are four rows but only three players bytes, so row 3 is clamped to index 2 to stay
    // inside the array.
    s.secrets_players[std::min<std::size_t>(c.row, 2)] = c.players_byte;
    s.setup_flags = 0x55;
    s.setup_kind = 7;
    Recorder rec;
    rec.movie = c.movie;
    MenuEffects out;
    menu_secrets_input_in(s, standard(), PAD_CROSS, rec.links(), out);
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ(s.select_players, c.players);
    EXPECT_EQ(s.setup_flags, c.word);
    EXPECT_EQ(s.setup_kind, c.kind);
    EXPECT_EQ(s.flow_stage, c.flow);
    EXPECT_EQ(out.reload, c.reload);
    // The movie number is checked only when a reload was requested, since it has no expected value
    // otherwise.
    if (c.reload != 0) {
      EXPECT_EQ(out.reload_movie, c.movie);
    }
    EXPECT_EQ(out.sounds, c.sound ? std::vector<MenuSound>{MENU_SOUND_CONFIRM}
                                  : std::vector<MenuSound>{});
  }
}

// Flags 0x18 open the first two rows and leave the last two closed, yet all four get the same
// colour and blend. On the page an open row differs from a closed one by its text alone.
TEST(Secrets, DrawnFromTheStatusRows) {
  const MenuTables& t = standard();
  const MenuState s = on_course(MenuPageTag::Secrets, MenuSlot{2, 3}, 0x18, 3, 1);
  const std::array<StatusRow, 4> rows = status_rows(s, t);
  const std::vector<MenuRow> lines = status_rows_to_menu_rows(rows);
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(lines[i], (MenuRow{rows[i].text, menu_line_word(0x808080, 96)}));
  StatusRow odd = rows[0];
  // Kind 4 lies outside the kinds 0 to 3 used by the status rows, and such a row is drawn with
  // blend 0.
  odd.kind = 4;
  EXPECT_EQ(menu_line_blend(status_rows_to_menu_rows(std::span(&odd, 1))[0]), 0);
  MenuDraw draw;
  menu_secrets_draw(s, t, draw);
  EXPECT_TRUE(holds(draw.texts, menu_list_lines(t, lines, 1, 120, 0)));
}

}  // namespace
}  // namespace coursemenu_test
}  // namespace gw::game
