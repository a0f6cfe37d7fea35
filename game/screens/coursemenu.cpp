// game/screens/coursemenu.cpp: the pages over the running course share one frame and differ in
// rows and steps; what a row earns is read from the menus' save copy only, so a page never shows
// more than the save has opened.
#include "screens/coursemenu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/fault.hpp"
#include "screens/save.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

namespace {

// Text key for the second half of a two-player label; status_row_label takes it for a player count
// other than 1.
constexpr std::uint32_t CM_TEXT_TWO_PLAYERS = 0x800B0418;
// The blend cm_row uses unless told otherwise. The code here passes 0 instead for some rows, such
// as the last row of game_menu_rows, which confirming does nothing on.
constexpr std::uint8_t CM_OPAQUE = 96;
constexpr std::uint32_t CM_GREY = assets::HUD_NEUTRAL;
// Colour words hold blue in the high byte, then green, then red in the low byte, so CM_RED is
// 0x1F1FFF and not 0xFF1F1F.
constexpr std::uint32_t CM_GREEN = 0x1FFF1F;
constexpr std::uint32_t CM_RED = 0x1F1FFF;
constexpr std::uint32_t CM_BLUE = 0xFF7F00;
// Course ids, compared with MenuState::course_id. Each one swaps in its own set of SECRETS rows
// within the kind course_slot_kind gives it.
constexpr std::uint8_t CM_COURSE_SPECIAL = 27;
constexpr std::uint8_t CM_COURSE_SECRET = 31;

// The selected slot's 16-bit flags in the menus' save copy; 0 without a selection.
std::uint16_t cm_slot_flags(const MenuState& s) {
  // With all bits clear, each bit test in status_rows fails and the rows come out locked.
  if (!s.current_slot) return 0;
  return sim::save_slot_flags(s.save_copy, s.current_slot->world, s.current_slot->slot);
}

MenuRow cm_row(std::string text, std::uint32_t colour = CM_GREY, std::uint8_t blend = CM_OPAQUE) {
  return MenuRow{std::move(text), menu_line_word(colour, blend)};
}

// "{label} - {count} {word}" of a race count (the singular word for exactly one).
std::string cm_count_text(const MenuTables& t, std::uint32_t label, std::uint8_t shown,
                          std::uint8_t stored) {
  // The number printed is `shown`, but the word after it follows `stored`. The two differ only for
  // a trial count of 0, which course_menu_rows passes as shown 1, stored 0: it prints 1 with the
  // word for more.
  return fmt::format("{} - {} {}", menu_text(t, label), shown,
                     menu_text(t, stored == 1 ? MENU_TEXT_COUNT_ONE : MENU_TEXT_COUNT_MORE));
}

bool cm_pressed(std::uint16_t pressed, std::uint16_t button) { return (pressed & button) != 0; }

// Left and right as one step of -1, 0 or +1; both together count as neither.
std::int32_t cm_sideways(std::uint16_t pressed) {
  const bool left = cm_pressed(pressed, PAD_LEFT);
  const bool right = cm_pressed(pressed, PAD_RIGHT);
  if (left == right) return 0;
  return right ? 1 : -1;
}

void cm_texts_append(MenuDraw& draw, const std::vector<assets::HudSprite>& sprites) {
  draw.texts.insert(draw.texts.end(), sprites.begin(), sprites.end());
}

// What confirming a COURSE MENU row of worlds 7 and 8 does: the race set-up word and kind it
// stores and how the character page opens (row 0 stores word 0).
enum class CmAction : std::uint8_t { Nothing, OnePlayer, TwoPlayers, Ending };
// `word` goes to setup_flags and `kind` to setup_kind, for both the one-player and the two-player
// action. An Ending row returns before either is stored, so its zeros have no effect.
struct CmRowAction {
  CmAction action = CmAction::Nothing;
  std::uint16_t word = 0;
  std::uint8_t kind = 0;
};
// Indexed by cursor row, so the entries must stay in the order in which course_menu_rows pushes
// the rows of world 7. Rows 2 to 5 carry the same words as the status_rows entries with the same
// text keys: 0x800B0394 goes with word 2, 0x800B043C with 1, 0x800B044C with 8 and 0x800B03AC with
// 64 (0x40).
constexpr std::array<CmRowAction, 7> CM_WORLD7_ROWS = {{{CmAction::OnePlayer, 0, 2},
                                                        {CmAction::TwoPlayers, 64, 2},
                                                        {CmAction::OnePlayer, 2, 0},
                                                        {CmAction::OnePlayer, 1, 0},
                                                        {CmAction::OnePlayer, 8, 0},
                                                        {CmAction::TwoPlayers, 64, 0},
                                                        {CmAction::Ending, 0, 0}}};
// The same pairing for world 8, whose menu has four rows. Adding a row in course_menu_rows without
// an entry here would shift the actions or leave the last row dead.
constexpr std::array<CmRowAction, 4> CM_WORLD8_ROWS = {{{CmAction::OnePlayer, 0, 2},
                                                        {CmAction::TwoPlayers, 64, 2},
                                                        {CmAction::TwoPlayers, 64, 0},
                                                        {CmAction::Ending, 0, 0}}};

// One player straight into CHARACTER SELECT.
void cm_select_one(MenuState& s, const MenuTables& t) {
  // The set-up word and kind are left alone here, so a caller that needs certain values stores
  // them first.
  s.select_players = 1;
  menus_goto_page(s, menu_page(MenuPageTag::CharSelect), t);
  s.flow_stage = 1;
}

}  // namespace

// ---- status rows ---------------------------------------------------------------------------

StatusRow status_row(const MenuTables& t, bool open, std::string label, std::uint16_t kind,
                     std::uint16_t setup_word, std::uint8_t setup_bit) {
  // A locked row loses only its label. Kind, word and bit are kept, so whoever acts on a row has
  // to test `open` first, as menu_secrets_input_in does.
  StatusRow row;
  row.text = open ? std::move(label) : menu_text(t, MENU_TEXT_LOCKED);
  row.kind = kind;
  row.setup_word = setup_word;
  row.setup_bit = setup_bit;
  row.open = open ? 1 : 0;
  return row;
}

std::string status_row_label(const MenuState& s, const MenuTables& t, std::string_view label,
                             std::uint32_t row) {
  // `row` is the row's position on the SECRETS page, the same index menu_secrets_input_in changes
  // with left and right. at() throws if it lies past the end of secrets_players.
  const std::uint8_t players = s.secrets_players.at(row);
  return fmt::format("{} - {}", label,
                     menu_text(t, players == 1 ? MENU_TEXT_LABEL_VALUE : CM_TEXT_TWO_PLAYERS));
}

// Sorts the selected slot into the kinds 0 to 3 that choose the SECRETS rows, the time label and
// whether the race counts can be changed. In worlds 0 to 5, slots 0, 1, 2 and 3 give 0, 1, 2 and
// 3. World 6 gives 2 for slot 1 and 0 otherwise, world 7 always gives 0 and world 8 always 2. No
// selection gives 0.
std::uint16_t course_slot_kind(const MenuState& s) {
  if (!s.current_slot) return 0;
  const std::uint32_t w = s.current_slot->world;
  switch (s.current_slot->slot) {
    case 1:
      return w < 6 ? 1 : (w == 6 || w == 8) ? 2 : 0;
    case 2:
      return w < 6 || w == 8 ? 2 : 0;
    case 3:
      return w < 6 ? 3 : w == 8 ? 2 : 0;
    default:
      return w == 8 ? 2 : 0;
  }
}

// Builds the four SECRETS rows from the slot's flag bits. The row kind decides what confirming
// does in menu_secrets_input_in: 0 opens CHARACTER SELECT for one or two players, 1 skips that
// page, 2 opens it for two players and 3 asks for a movie. Open state, kind, word and bit do not
// depend on secrets_players or secrets_variant; only the label texts do.
std::array<StatusRow, 4> status_rows(const MenuState& s, const MenuTables& t) {
  const std::uint16_t f = cm_slot_flags(s);
  const auto bit = [f](unsigned n) { return ((f >> n) & 1) != 0; };
  const auto text = [&t](std::uint32_t key) { return menu_text(t, key); };
  const auto label = [&](std::uint32_t key, std::uint32_t row) {
    return status_row_label(s, t, menu_text_ref(t, key), row);
  };
  // The two rows shared by several layouts are made once and moved into whichever return is taken.
  // Each path returns at once, so neither is read after its move.
  StatusRow movie = status_row(t, bit(7), text(0x800B0398), 3, 0, 0);
  StatusRow gallery = status_row(t, bit(2), text(0x800B03AC), 2, 0x40, 0);
  const std::uint8_t id = s.course_id;
  switch (course_slot_kind(s)) {
    case 3:
      return {status_row(t, bit(3), label(0x800B03B8, 0), 0, 4, 0),
              status_row(t, bit(4), text(0x800B043C), 2, 1, 0), std::move(gallery),
              std::move(movie)};
    case 2:
      if (id == CM_COURSE_SPECIAL)
        return {status_row(t, bit(3), label(0x800B039C, 0), 0, 0x80, 0),
                status_row(t, bit(4), label(0x800B03A4, 1), 1, 0x100, 0), std::move(gallery),
                std::move(movie)};
      {
        // Three choice texts per world: world 2 with variant 1 reads entry 7. The limit of 18
        // covers worlds 0 to 5, so world 6 or 8 gets an empty choice. Kind 2 is only given with a
        // selection, which is why current_slot can be read without a test.
        const std::size_t at = 3 * std::size_t{s.current_slot->world} + s.secrets_variant;
        const std::string choice = at < 18 && at < t.status_texts.size() ? t.status_texts[at] : "";
        // This row needs both bit 3 and bit 4, where the other layouts give each of those bits a
        // row of its own. It is also the only row with a set-up bit of 1, which ends up in
        // setup_kind.
        return {status_row(t, bit(3) && bit(4), text(0x800B03A0), 0, 0, 1),
                status_row(t, bit(8), fmt::format("{} - {}", text(0x800B03A8), choice), 1, 0x20,
                           0),
                std::move(gallery), std::move(movie)};
      }
    default: {
      const bool secret = id == CM_COURSE_SECRET;
      // The secret course's word 10 is 8 and 2 together, the words that the ordinary layout gives
      // to its third and first rows.
      StatusRow first = status_row(t, bit(3), label(secret ? 0x800B058C : 0x800B0394, 0), 0,
                                   secret ? 10 : 2, 0);
      StatusRow second = status_row(t, bit(4), label(0x800B043C, 1), 0, 1, 0);
      if (secret) return {std::move(first), std::move(second), std::move(gallery), std::move(movie)};
      // The ordinary layout puts a third race row where the others have the gallery row. Both hang
      // on bit 2, so one flag opens either.
      return {std::move(first), std::move(second),
              status_row(t, bit(2), label(0x800B044C, 2), 0, 8, 0), std::move(movie)};
    }
  }
}

// Keeps the order and drops nothing, so the cursor row on the page is also the index into
// status_rows.
std::vector<MenuRow> status_rows_to_menu_rows(std::span<const StatusRow> rows) {
  std::vector<MenuRow> out;
  out.reserve(rows.size());
  for (const StatusRow& row : rows)
    out.push_back(cm_row(row.text, CM_GREY, row.kind == 4 && row.open != 0 ? 0 : CM_OPAQUE));
  return out;
}

// ---- rows ----------------------------------------------------------------------------------

std::vector<MenuRow> course_menu_rows(const MenuState& s, const MenuTables& t) {
  // World and slot read 0 without a selection, which would look like the first course, so the
  // branches below test `selected` as well.
  const bool selected = s.current_slot.has_value();
  const std::uint32_t w = selected ? s.current_slot->world : 0;
  const std::uint32_t slot = selected ? s.current_slot->slot : 0;
  const auto text = [&t](std::uint32_t key) { return menu_text(t, key); };
  const std::string name = selected && 4 * w + slot < t.course_names.size()
                               ? t.course_names[4 * w + slot]
                               : std::string();
  const auto character_row = [&](std::uint8_t blend) {
    return cm_row(fmt::format("{} {}", name, text(0x800B0380)), CM_GREY, blend);
  };
  // The two counts are neighbouring bytes, races first. menu_course_menu_input_in reaches them as
  // SAVE_COURSE_LEVELS plus the cursor row, so the count rows have to stay rows 0 and 1.
  const std::uint8_t races = sim::save_u8(s.save_copy, sim::SAVE_COURSE_LEVELS);
  const std::uint8_t trials = sim::save_u8(s.save_copy, sim::SAVE_COURSE_LEVELS + 1);
  const auto count_rows = [&](std::vector<MenuRow>& rows) {
    rows.push_back(cm_row(cm_count_text(t, 0x800B0358, races, races)));
    rows.push_back(
        cm_row(cm_count_text(t, 0x800B035C, std::max<std::uint8_t>(trials, 1), trials)));
  };
  std::vector<MenuRow> rows;
  // The first two branches match course_slot_kind 3 and, outside world 8, kind 2. They show fixed
  // texts instead of counts, and the input step does not change counts for those kinds.
  if (selected && w < 6 && slot == 3) {
    rows.push_back(cm_row(text(0x800B0370)));
    rows.push_back(cm_row(text(0x800B0374)));
    rows.push_back(character_row(CM_OPAQUE));
  } else if (selected && ((w < 6 && slot == 2) || (w == 6 && slot == 1))) {
    rows.push_back(cm_row(text(0x800B0360)));
    rows.push_back(cm_row(text(0x800B0364)));
    rows.push_back(character_row(CM_OPAQUE));
  } else if (selected && w == 7) {
    // Worlds 7 and 8 return their own complete list, without the shared closing rows, and their
    // rows are confirmed through CM_WORLD7_ROWS and CM_WORLD8_ROWS.
    count_rows(rows);
    rows.push_back(cm_row(menu_label_value(t, 0x800B0394)));
    rows.push_back(cm_row(menu_label_value(t, 0x800B043C)));
    rows.push_back(cm_row(menu_label_value(t, 0x800B044C)));
    rows.push_back(cm_row(text(0x800B03AC)));
    rows.push_back(cm_row(text(0x800B05C4), CM_RED));
    return rows;
  } else if (selected && w == 8) {
    rows.push_back(cm_row(text(0x800B0360)));
    rows.push_back(cm_row(text(0x800B0364)));
    rows.push_back(cm_row(text(0x800B03AC)));
    rows.push_back(cm_row(text(0x800B05C4), CM_RED));
    return rows;
  } else {
    count_rows(rows);
    // Blend 0 is used under the condition on which the input step refuses row 2: no selection, or
    // a world of 7 or more.
    rows.push_back(character_row(selected && w < 7 ? CM_OPAQUE : 0));
  }
  // Each branch that gets here has pushed exactly three rows, so these two are rows 3 and 4, the
  // numbers the input switch uses for GAME MENU and for leaving.
  rows.push_back(cm_row(text(0x800B0384), CM_GREEN));
  rows.push_back(cm_row(text(0x800B05C0), CM_RED));
  return rows;
}

// The row order is the one menu_game_menu_input switches on. The fourth row has no case there and
// is drawn with blend 0.
std::vector<MenuRow> game_menu_rows(const MenuTables& t) {
  return {cm_row(menu_text(t, 0x800B03C0)), cm_row(menu_text(t, 0x800B03F8)),
          cm_row(menu_text(t, 0x800B03F4)), cm_row(menu_label_value(t, 0x800B03BC), CM_GREY, 0)};
}

std::vector<MenuRow> world_list_rows(const MenuState& s, const MenuTables& t) {
  const std::uint8_t endings = sim::save_u8(s.save_copy, sim::SAVE_ENDINGS);
  // Bit 1 is tested first and is enough alone: endings 2 or 3 list nine worlds, 1 lists eight and
  // 0 lists seven. The loop also stops at the end of world_names.
  const std::size_t n = (endings & 2) != 0 ? 9 : (endings & 1) != 0 ? 8 : 7;
  std::vector<MenuRow> rows;
  for (std::size_t i = 0; i < n && i < t.world_names.size(); ++i)
    rows.push_back(cm_row(t.world_names[i], i == 6 ? CM_BLUE : CM_GREY));
  return rows;
}

std::vector<MenuRow> course_list_rows(const MenuState& s, const MenuTables& t,
                                      std::span<const sim::CourseRow> races) {
  std::vector<MenuRow> rows;
  // On this page cursor_row is the slot and cursor_col the world, as menu_world_list_input sets
  // them.
  menu_course_items_in(rows, s.save_copy, t, s.cursor_row, s.course_id, s.cursor_col, 0, 4, races);
  return rows;
}

// Binds the input steps to the running game. The steps test each of these functions before calling
// it, so a caller of the `_in` forms may leave some empty.
CourseMenuLinks course_menu_links() {
  CourseMenuLinks links;
  links.races = [] { return std::span<const sim::CourseRow>(course_race_list()); };
  links.current_movie_byte = [] { return courses_current_row().course_byte_9; };
  // Sets the count in the store before save_write runs. The menus' own save copy is separate, and
  // menu_course_menu_input_in has already changed it by then.
  links.store_count = [](std::uint32_t row, std::uint8_t count) {
    sim::save_store_set_508(row, count);
    save_write();
  };
  return links;
}

// ---- drawing -------------------------------------------------------------------------------

void course_page_draw(const MenuState& s, const MenuTables& t, std::span<const MenuRow> rows,
                      MenuDraw& draw) {
  // Four names per world: world 2 slot 3 is entry 11. The name stays empty without a selection or
  // past the end of the table.
  std::string name;
  if (s.current_slot) {
    const std::size_t at = 4 * std::size_t{s.current_slot->world} + s.current_slot->slot;
    if (at < t.course_names.size()) name = t.course_names[at];
  }
  cm_texts_append(draw, assets::hud_text(t.hud, name, 480, 30, assets::HUD_ALIGN_RIGHT, 0, 4,
                                         CM_OPAQUE));
  const std::uint32_t label = course_slot_kind(s) < 2 ? MENU_TIME_LABEL : MENU_TIME_LABEL_SPECIAL;
  cm_texts_append(draw, assets::hud_text(t.hud, menu_time_text(t, s.course_time, label), 480, 210,
                                         assets::HUD_ALIGN_RIGHT, 0, 4, CM_OPAQUE));
  cm_texts_append(draw, menu_prompt_first(t, 32, 210, assets::HUD_ALIGN_LEFT, false));
  // COURSE MENU goes without the second prompt: its input step does not read triangle, while the
  // steps of the other pages here go back on it.
  if (s.page.tag != MenuPageTag::CourseMenu)
    cm_texts_append(draw, menu_prompt_second(t, 32, 30, assets::HUD_ALIGN_LEFT, false));
  cm_texts_append(draw, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
}

void menu_course_menu_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  course_page_draw(s, t, course_menu_rows(s, t), draw);
}

void menu_game_menu_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  course_page_draw(s, t, game_menu_rows(t), draw);
}

void menu_world_list_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  course_page_draw(s, t, world_list_rows(s, t), draw);
}

void menu_course_list_draw_in(const MenuState& s, const MenuTables& t,
                              std::span<const sim::CourseRow> races, MenuDraw& draw) {
  course_page_draw(s, t, course_list_rows(s, t, races), draw);
}

void menu_course_list_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  menu_course_list_draw_in(s, t, course_race_list(), draw);
}

void menu_secrets_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  // The rows are rebuilt on each draw and again on each input step, not stored, so both follow the
  // current save copy and choices.
  const std::array<StatusRow, 4> rows = status_rows(s, t);
  course_page_draw(s, t, status_rows_to_menu_rows(rows), draw);
}

// ---- input ---------------------------------------------------------------------------------

void menu_course_menu_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const CourseMenuLinks& links, MenuEffects& out) {
  // Left and right are handled before cross, so a press holding both first changes the count and
  // then confirms the row.
  const std::int32_t row = menu_cursor_row(s);
  const std::int32_t step = cm_sideways(pressed);
  // A count can be changed only on rows 0 and 1, for a slot of kind 0 or 1 whose two lowest flag
  // bits are both set. World 7 is kind 0, so its count rows can be changed too.
  if (step != 0 && (row == 0 || row == 1) && course_slot_kind(s) < 2 && s.current_slot &&
      (cm_slot_flags(s) & 3) == 3) {
    const std::size_t at = sim::SAVE_COURSE_LEVELS + static_cast<std::size_t>(row);
    const std::uint8_t count = sim::save_u8(s.save_copy, at);
    // The count stays within 1 to 10 without wrapping. From 10, right gives 10 again, so nothing
    // sounds or is written. From a stored 0, either direction gives 1 and stores it.
    const auto next = static_cast<std::uint8_t>(std::clamp(count + step, 1, 10));
    if (next != count) {
      out.sounds.push_back(MENU_SOUND_CURSOR);
      sim::save_set_u8(s.save_copy, at, next);
      if (links.store_count) links.store_count(static_cast<std::uint32_t>(row), next);
    }
  }
  if (!cm_pressed(pressed, PAD_CROSS)) return;
  const bool selected = s.current_slot.has_value();
  const std::uint32_t w = selected ? s.current_slot->world : 0;
  if (selected && (w == 7 || w == 8)) {
    const std::span<const CmRowAction> actions =
        w == 7 ? std::span<const CmRowAction>(CM_WORLD7_ROWS) : CM_WORLD8_ROWS;
    // A cursor past the table does nothing, and since the sound is only queued further down, it
    // stays silent too.
    if (row < 0 || static_cast<std::size_t>(row) >= actions.size()) return;
    const CmRowAction& a = actions[static_cast<std::size_t>(row)];
    if (a.action == CmAction::Nothing) return;
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    // Only the request is raised here; the page and the set-up stay as they are.
    if (a.action == CmAction::Ending) {
      out.ending = 1;
      return;
    }
    s.setup_flags = a.word;
    s.setup_kind = a.kind;
    if (a.action == CmAction::OnePlayer) {
      cm_select_one(s, t);
    } else {
      menus_open_char_select(s, 2, t);
    }
    return;
  }
  // The remaining worlds share one row order, whichever texts rows 0 and 1 show.
  switch (row) {
    case 0:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      cm_select_one(s, t);
      break;
    case 1:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      s.setup_kind = 2;
      menus_open_char_select(s, 2, t);
      break;
    case 2:
      // Refused without a sound, on the row that course_menu_rows draws with blend 0.
      if (!selected || w >= 7) return;
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::Secrets), t);
      break;
    case 3:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::GameMenu), t);
      // Starts on the WORLD LIST row, where menu_world_list_input also puts the cursor when it
      // comes back. It is set after the page change so that it stands whatever that does to the
      // cursor.
      s.cursor_row = 2;
      break;
    case 4:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      out.leave = 1;
      break;
    default:
      break;
  }
}

void menu_course_menu_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  menu_course_menu_input_in(s, t, pressed, course_menu_links(), out);
}

void menu_game_menu_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                          MenuEffects& out) {
  // Triangle is tested first, so back wins when both buttons come in one press. Row 3 is the
  // COURSE MENU row that leads here.
  if (cm_pressed(pressed, PAD_TRIANGLE)) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::CourseMenu), t);
    s.cursor_row = 3;
    return;
  }
  if (!cm_pressed(pressed, PAD_CROSS)) return;
  switch (s.cursor_row) {
    case 0:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      s.race_menu_second = 1;
      menus_goto_page(s, menu_page(MenuPageTag::CharSelect), t);
      s.flow_stage = 1;
      break;
    case 1:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::GameStatus, 1), t);
      if (s.current_slot) {
        // Puts the cursor on the running course, with the world held to 6 and the slot to 3: world
        // 8 slot 1 starts at row 6, column 1.
        s.cursor_row = static_cast<std::uint8_t>(std::min<std::uint32_t>(s.current_slot->world, 6));
        s.cursor_col = static_cast<std::uint8_t>(std::min<std::uint32_t>(s.current_slot->slot, 3));
      } else {
        s.cursor_row = 0;
        s.cursor_col = 0;
      }
      break;
    case 2:
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::WorldList), t);
      break;
    default:
      break;
  }
}

void menu_world_list_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                           MenuEffects& out) {
  if (cm_pressed(pressed, PAD_TRIANGLE)) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::GameMenu), t);
    s.cursor_row = 2;
    return;
  }
  if (!cm_pressed(pressed, PAD_CROSS)) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  // Copied before the page change because the cursor fields change meaning: the world moves from
  // cursor_row to cursor_col and cursor_row becomes the slot.
  const std::uint8_t world = s.cursor_row;
  menus_goto_page(s, menu_page(MenuPageTag::CourseList), t);
  s.cursor_col = world;
  // The running course's own world opens on its slot, any other world on the first.
  s.cursor_row = s.current_slot && s.current_slot->world == world
                     ? static_cast<std::uint8_t>(s.current_slot->slot)
                     : 0;
}

void menu_course_list_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const CourseMenuLinks& links, MenuEffects& out) {
  // Both are read before any page change, since going back writes the world into cursor_row again.
  const std::uint8_t world = s.cursor_col;
  const std::uint8_t slot = s.cursor_row;
  if (cm_pressed(pressed, PAD_TRIANGLE)) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::WorldList), t);
    s.cursor_row = world;
    return;
  }
  if (!cm_pressed(pressed, PAD_CROSS)) return;
  // The slot needs its own limit besides the table's end: world 2 with slot 5 would give 13, which
  // is world 3 slot 1.
  const std::size_t at = 4 * std::size_t{world} + slot;
  if (slot > 3 || at >= t.course_ids.size())
    base::fatal(fmt::format("course list: world {} slot {} outside the {} course ids", world, slot,
                            t.course_ids.size()));
  const std::uint8_t id = t.course_ids[at];
  // Choosing the course already running only returns to its menu. It is tested before the open
  // flag and asks for no course change.
  if (id == s.course_id) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::CourseMenu), t);
    return;
  }
  // Ids of 128 and up and slots whose lowest flag bit is clear are refused without a sound.
  if (id >= 128 || (sim::save_slot_flags(s.save_copy, world, slot) & 1) == 0 || !links.races)
    return;
  const std::span<const sim::CourseRow> races = links.races();
  const auto row = std::ranges::find(races, id, &sim::CourseRow::id);
  if (row == races.end()) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  // The course is handed on by name, and the page is left as it is.
  out.course = row->name;
}

void menu_course_list_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  menu_course_list_input_in(s, t, pressed, course_menu_links(), out);
}

void menu_secrets_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                           const CourseMenuLinks& links, MenuEffects& out) {
  // Taken before left and right are applied. That is sound because those change only label texts,
  // while the code below reads open, kind, word and bit.
  const std::array<StatusRow, 4> rows = status_rows(s, t);
  const std::uint16_t k = course_slot_kind(s);
  const std::uint8_t c = s.course_id;
  const std::int32_t r = menu_cursor_row(s);
  // Keeps the index inside the four rows: a cursor below 0 reads row 0, one above 3 reads row 3.
  const std::size_t at = static_cast<std::size_t>(std::clamp(r, 0, 3));
  const std::int32_t step = cm_sideways(pressed);

  if (step != 0 && r == 1 && k == 2 && c != CM_COURSE_SPECIAL && rows[1].open != 0) {
    // Course 20 has variants 0 to 2, course 13 has 0 and 1, and the others stay at 0. At variant 1
    // on course 13, right clamps 2 back to 1, so nothing changes or sounds.
    const std::int32_t limit = c == 20 ? 2 : c == 13 ? 1 : 0;
    const auto v = static_cast<std::uint8_t>(std::clamp(s.secrets_variant + step, 0, limit));
    if (v != s.secrets_variant) {
      s.secrets_variant = v;
      out.sounds.push_back(MENU_SOUND_CURSOR);
    }
  }

  // True for exactly the rows that status_rows labels through status_row_label, and the two must
  // be changed together. The third row counts only in the ordinary layout, as the secret course
  // has the gallery there.
  const bool takes_part = (k == 2 && c == CM_COURSE_SPECIAL && (r == 0 || r == 1)) ||
                          (k == 3 && r == 0) ||
                          (k <= 1 && (r == 0 || r == 1 || (r == 2 && c != CM_COURSE_SECRET)));
  // Row 3 is bound to entry 2 only to have something valid to refer to. takes_part is false for
  // it, so the entry is not changed from there.
  std::uint8_t& players = s.secrets_players[std::min<std::size_t>(at, 2)];
  if (takes_part && step != 0 && rows[at].open != 0) {
    // Right means two players and left means one. It does not toggle, so pressing the same way
    // again changes nothing.
    const std::uint8_t next = step > 0 ? 2 : 1;
    if (next != players) {
      players = next;
      out.sounds.push_back(MENU_SOUND_CURSOR);
    }
  }
  // Read after the step above, so a press with both right and cross confirms for two players.
  const bool two_players = takes_part && players == 2;

  if (cm_pressed(pressed, PAD_TRIANGLE)) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::CourseMenu), t);
    s.cursor_row = 2;
    return;
  }
  // Confirming a locked row does nothing and makes no sound.
  if (!cm_pressed(pressed, PAD_CROSS) || rows[at].open == 0) return;
  const StatusRow& row = rows[at];
  // Kind 2 is always for two players, whatever number is stored; kind 0 only when its label says
  // two.
  if ((two_players && row.kind == 0) || row.kind == 2) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    s.setup_flags = row.setup_word;
    s.setup_kind = row.setup_bit;
    menus_open_char_select(s, 2, t);
  } else if (row.kind == 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    s.setup_flags = row.setup_word;
    s.setup_kind = row.setup_bit;
    cm_select_one(s, t);
  } else if (row.kind == 1) {
    // Skips CHARACTER SELECT: the page becomes None and the flow goes straight to stage 4, so the
    // player count has to be set here. The variant row has no player choice and counts as one
    // player.
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    s.setup_flags = row.setup_word;
    s.setup_kind = row.setup_bit;
    s.select_players = two_players ? 2 : 1;
    menus_goto_page(s, menu_page(MenuPageTag::None), t);
    s.flow_stage = 4;
  } else if (row.kind == 3 && links.current_movie_byte) {
    const std::uint8_t movie = links.current_movie_byte();
    // A movie byte of 128 or more asks for nothing, and returning before the sound keeps the press
    // silent.
    if (movie >= 128) return;
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    out.reload = 1;
    out.reload_movie = movie;
  }
}

void menu_secrets_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                        MenuEffects& out) {
  menu_secrets_input_in(s, t, pressed, course_menu_links(), out);
}

}  // namespace gw::game
