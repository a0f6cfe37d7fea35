// game/screens/cardpages.cpp: the CONTROLLERS, PORT SETTINGS, ADJUST SCREEN, MEMORY CARD and
// GAME STATUS pages.
#include "screens/cardpages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "assets/hud_numbers.hpp"
#include "base/fault.hpp"
#include "screens/options.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "services/screen.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

namespace {

constexpr std::uint8_t PAGE_OPAQUE = assets::HUD_OPAQUE;
constexpr std::uint8_t PAGE_SEE_THROUGH = 0x00;
// Colours are written with red in the lowest byte: 0xBC60DC is red 0xDC, green 0x60, blue 0xBC.
constexpr std::uint32_t PAGE_SQUARE_COLOUR = 0xBC60DC;
constexpr std::uint32_t PAGE_CIRCLE_COLOUR = 0x2850DC;
constexpr std::uint32_t PAGE_CROSS_COLOUR = 0xDC8468;
constexpr std::uint32_t PAGE_TRIANGLE_COLOUR = 0x60A410;

// Appends copies and keeps their order, so sprites stay in the order in which the page asked for
// them.
void page_texts_add(std::vector<assets::HudSprite>& out,
                    const std::vector<assets::HudSprite>& sprites) {
  out.insert(out.end(), sprites.begin(), sprites.end());
}

// The pulsing grey of a cursor row (the choice list's highlight).
std::uint32_t page_cursor_grey(const MenuTables& t, std::uint32_t counter) {
  // One pulse takes 32 counts, in steps of 128 entries. The highest index is 31 x 128 = 3968, so a
  // shorter table stops the program with a message instead of reading past its end.
  const std::size_t at = (counter % 32) * 128;
  if (at >= t.sine.size())
    base::fatal(fmt::format("menu cursor: sine index {} out of range (len {})", at, t.sine.size()));
  // A table value of 4096 gives 8 + 223 = 231, or 0xE7. The product with 0x010101 copies that byte
  // into all three channels, here 0xE7E7E7.
  return static_cast<std::uint8_t>(t.sine[at] / 512 + 223) * 0x010101u;
}

// A settings row of CONTROLLERS or PORT SETTINGS: the cursor row in font `cursor_font`, palette 0
// and the pulsing grey; any other row in font 2, palette 1, neutral grey.
std::vector<assets::HudSprite> page_setting_row(const MenuTables& t, std::string_view text,
                                                std::int32_t x, std::int32_t y, bool on_cursor,
                                                std::uint8_t cursor_font, std::uint32_t counter) {
  if (on_cursor)
    return assets::hud_text_tinted(t.hud, text, x, y, 0, cursor_font, 0, PAGE_OPAQUE,
                                   page_cursor_grey(t, counter));
  return assets::hud_text_tinted(t.hud, text, x, y, 0, 2, 1, PAGE_OPAQUE, assets::HUD_NEUTRAL);
}

// Leaves a settings page for OPTIONS with the cursor on `row`.
void page_back_to_options(MenuState& s, const MenuTables& t, std::uint8_t row) {
  // Drops edits that were not saved. Callers that save must take the settings out of
  // pending_settings before they call this.
  s.pending_settings.reset();
  menus_goto_page(s, menu_page(MenuPageTag::Options), t);
  // Set after the page change, so that nothing done to the cursor there can replace the row.
  s.cursor_row = row;
}

}  // namespace

// While a page is being edited this is the pending copy, otherwise the settings in force. The
// result is a reference, so it must not be kept past a reset of pending_settings.
const Settings& menu_settings_shown(const MenuState& s) {
  return s.pending_settings ? *s.pending_settings : settings_get();
}

// ---- CONTROLLERS -------------------------------------------------------------------------------

bool menu_controller_layout_b(const Settings& settings, std::string_view key) {
  // A missing key compares unequal to "B" and so means the other layout; the comparison is
  // case-sensitive.
  return settings_str(settings, key) == "B";
}

bool menu_controller_vibration(const Settings& settings, std::string_view key) {
  const auto value = settings_str(settings, key);
  // Vibration is off only when the value parses as false; a missing key counts as on.
  return !value || settings_parse_bool(*value) != false;
}

void menu_controllers_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  constexpr std::uint32_t TEXT_CONTROLLER = 0x800B0288;
  constexpr std::uint32_t TEXT_JUMP = 0x800B0294;
  constexpr std::uint32_t TEXT_BRAKE = 0x800B02A0;
  // Reading through this makes a change visible on the page at once, before it is saved.
  const Settings& shown = menu_settings_shown(s);
  // Draws one player's column centred on x. `row` is that player's own cursor: 0 marks the layout
  // line, 1 the vibration line.
  const auto controller = [&](std::int32_t x, std::string_view number, std::string_view layout_key,
                              std::string_view vibration_key, std::uint8_t row) {
    const bool b = menu_controller_layout_b(shown, layout_key);
    const bool on = menu_controller_vibration(shown, vibration_key);
    page_texts_add(draw.texts,
                   assets::hud_text(t.hud,
                                    fmt::format("{} {}", menu_text_ref(t, TEXT_CONTROLLER), number),
                                    x, 75, 0, 2, 4, PAGE_OPAQUE));
    // Layout B swaps the two actions: square then reads as brake and circle as jump.
    page_texts_add(draw.texts, assets::hud_text_tinted(
                                   t.hud, fmt::format("s {}", menu_text_ref(t, b ? TEXT_BRAKE : TEXT_JUMP)),
                                   x, 111, 0, 0, 0, PAGE_OPAQUE, PAGE_SQUARE_COLOUR));
    page_texts_add(draw.texts, assets::hud_text_tinted(
                                   t.hud, fmt::format("{} o", menu_text_ref(t, b ? TEXT_JUMP : TEXT_BRAKE)),
                                   x, 129, 0, 0, 0, PAGE_OPAQUE, PAGE_CIRCLE_COLOUR));
    page_texts_add(draw.texts,
                   page_setting_row(t,
                                    fmt::format("{} - {}", menu_text_ref(t, 0x800B02A4),
                                                menu_text_ref(t, b ? 0x800B0708 : 0x800B0704)),
                                    x, 157, row == 0, 0, s.menu_clock));
    page_texts_add(draw.texts,
                   page_setting_row(t,
                                    fmt::format("{} - {}", menu_text_ref(t, 0x800B02A8),
                                                menu_text_ref(t, on ? 0x800B02AC : 0x800B02B4)),
                                    x, 173, row == 1, 0, s.menu_clock));
  };
  // This page has two cursors and stores them in the two cursor fields: cursor_row for player 1
  // and cursor_col for player 2.
  controller(128, "1", "controller_config", "vibration", s.cursor_row);
  controller(384, "2", "controller_config_2", "vibration_2", s.cursor_col);
  page_texts_add(draw.texts, menu_prompt_first(t, 256, 210, 0, true));
  page_texts_add(draw.texts, menu_prompt_second(t, 256, 30, 0, true));
}

void menu_controllers_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  // Only buttons that went down since the last call count. The held state is stored right after,
  // so that a button kept down is not taken as a new press next time.
  const std::uint16_t p2 = menu_presses(s.p2_previous_pad, s.p2_held_pad);
  s.p2_previous_pad = s.p2_held_pad;
  // cursor_col moves between 0 and 1 here, and a press at either end makes no sound. Player 1's up
  // and down are not handled in this function.
  if ((p2 & PAD_UP) != 0 && s.cursor_col > 0) {
    --s.cursor_col;
    out.sounds.push_back(MENU_SOUND_CURSOR);
  }
  if ((p2 & PAD_DOWN) != 0 && s.cursor_col == 0) {
    ++s.cursor_col;
    out.sounds.push_back(MENU_SOUND_CURSOR);
  }
  constexpr std::uint16_t SIDEWAYS = PAD_LEFT | PAD_RIGHT;
  // Left and right do the same, because each setting has two values; pressing both still toggles
  // once.
  if ((p2 & SIDEWAYS) != 0 && s.pending_settings) {
    // The last argument picks the line: false for the layout, true for vibration.
    menus_toggle_controller_setting(*s.pending_settings, "controller_config_2", s.cursor_col != 0);
    out.sounds.push_back(MENU_SOUND_CURSOR);
  }
  // Both players edit the same pending copy, so one confirmation saves the changes of both.
  if ((pressed & SIDEWAYS) != 0 && s.pending_settings) {
    menus_toggle_controller_setting(*s.pending_settings, "controller_config", s.cursor_row != 0);
    out.sounds.push_back(MENU_SOUND_CURSOR);
  }
  if ((pressed & PAD_CROSS) != 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    // The exchange takes the settings out and leaves the field empty, so they are written once at
    // most. With nothing pending, cross just leaves the page.
    if (std::optional<Settings> copy = std::exchange(s.pending_settings, std::nullopt))
      menus_settings_write(*copy);
  } else if ((pressed & PAD_TRIANGLE) != 0) {
    // Nothing is written; the pending copy is dropped on the way back to OPTIONS.
    out.sounds.push_back(MENU_SOUND_CONFIRM);
  } else {
    return;
  }
  page_back_to_options(s, t, 1);
}

// ---- PORT SETTINGS -----------------------------------------------------------------------------

std::string port_settings_row_text(const Settings& settings, std::size_t row) {
  if (row >= PORT_SETTINGS_KEYS.size())
    base::fatal(fmt::format("port settings: cursor row {} outside the {} keys", row,
                            PORT_SETTINGS_KEYS.size()));
  const std::string_view key = PORT_SETTINGS_KEYS[row];
  const auto upper = [](char c) {
    // Changes ASCII letters only and does not depend on the locale.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  std::string label(key);
  // The label is made from the key itself: "screen_x" would read "SCREEN X".
  std::ranges::transform(label, label.begin(), [&](char c) { return c == '_' ? ' ' : upper(c); });
  // A key with no value still gets its row, with nothing after the dash.
  std::string value = settings_str(settings, key).value_or("");
  std::ranges::transform(value, value.begin(), upper);
  return fmt::format("{} - {}", label, value);
}

void menu_port_settings_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  const Settings& shown = menu_settings_shown(s);
  // Rows are 11 apart from y 49, so row 3 is at 82. The cursor row keeps font 2 like the others
  // and differs by palette and pulsing grey.
  for (std::size_t i = 0; i < PORT_SETTINGS_KEYS.size(); ++i)
    page_texts_add(draw.texts, page_setting_row(t, port_settings_row_text(shown, i), 256,
                                                static_cast<std::int32_t>(49 + 11 * i),
                                                i == s.cursor_row, 2, s.menu_clock));
  page_texts_add(draw.texts,
                 assets::hud_text(t.hud, PORT_SETTINGS_NOTE, 256, 200, 0, 2, 4, PAGE_OPAQUE));
  page_texts_add(draw.texts, menu_prompt_first(t, 256, 220, 0, true));
  page_texts_add(draw.texts, menu_prompt_second(t, 256, 20, 0, true));
}

void menu_port_settings_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                              MenuEffects& out) {
  const bool left = (pressed & PAD_LEFT) != 0;
  const bool right = (pressed & PAD_RIGHT) != 0;
  // Left and right together cancel out, and without a pending copy there is nothing to change.
  if (left != right && s.pending_settings) {
    // Checked before the lookup below, since an index past the key list would read outside it.
    if (s.cursor_row >= PORT_SETTINGS_KEYS.size())
      base::fatal(fmt::format("port settings: cursor row {} outside the {} keys", s.cursor_row,
                              PORT_SETTINGS_KEYS.size()));
    const std::string_view key = PORT_SETTINGS_KEYS[s.cursor_row];
    const std::string value = settings_str(*s.pending_settings, key).value_or("");
    // When the key has no next value, the setting stays as it is and no sound is played.
    if (const auto next = settings_cycle_value(key, value, right ? 1 : -1)) {
      (void)settings_apply_pair(*s.pending_settings, key, *next);
      out.sounds.push_back(MENU_SOUND_CURSOR);
    }
  }
  if ((pressed & PAD_CROSS) != 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    // Cross with nothing pending skips both the write and the refresh of the save copy, but still
    // returns to OPTIONS.
    if (std::optional<Settings> copy = std::exchange(s.pending_settings, std::nullopt)) {
      menus_settings_write(*copy);
      // The everything-open state goes to the menus' copy only: the stored save never holds it.
      sim::SaveBlock fresh = sim::save_store_block_copy();
      if (settings_bool(*copy, "unlock_all", false)) sim::save_store_unlock_all(fresh);
      // Replaced whether or not unlock_all is on, so switching it off brings the stored progress
      // back into the menus.
      s.save_copy = fresh;
    }
  } else if ((pressed & PAD_TRIANGLE) == 0) {
    return;
  } else {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
  }
  page_back_to_options(s, t, 4);
}

// ---- ADJUST SCREEN -----------------------------------------------------------------------------

void menu_adjust_screen_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  // Two thin bars for each of the four corners, as x, y, width and height. They frame the area
  // from (64, 30) to (448, 210) that the bands leave free.
  constexpr std::array<std::array<std::int32_t, 4>, 8> CORNERS = {{{62, 29, 64, 2},
                                                                   {62, 29, 4, 30},
                                                                   {386, 29, 64, 2},
                                                                   {446, 29, 4, 30},
                                                                   {386, 209, 64, 2},
                                                                   {446, 181, 4, 30},
                                                                   {62, 209, 64, 2},
                                                                   {62, 181, 4, 30}}};
  // Borders of the 512 x 240 picture: 30 high at top and bottom, 64 wide at the sides. They
  // overlap in the corners.
  constexpr std::array<std::array<std::int32_t, 4>, 4> BANDS = {
      {{0, 0, 512, 30}, {0, 210, 512, 30}, {0, 0, 64, 240}, {448, 0, 64, 240}}};
  for (const auto& [x, y, w, h] : CORNERS)
    draw.shapes.emplace_back(assets::FlatRect{x, y, w, h, 255, 0, 255});
  for (const auto& [x, y, w, h] : BANDS)
    draw.shapes.emplace_back(assets::FlatRect{x, y, w, h, 64, 0, 64});
  assets::hud_push_sprites(draw.shapes, menu_prompt_first(t, 256, 210, 0, true));
  assets::hud_push_sprites(draw.shapes, menu_prompt_second(t, 256, 30, 0, true));
  constexpr std::uint32_t RED = 0x0000FF;
  const std::int32_t p = menu_arrow_pulse(t, s.menu_clock);
  // An arrow is shown only while the picture can still move that way, matching the range 0 to 32
  // in the input function. Angles count 4096 to a full turn: 0 points up, 1024 right, 2048 down,
  // 3072 left.
  if (s.screen_offset_x >= 1) draw.shapes.push_back(menu_arrow(t, 128, 120, 3072, RED, p, p));
  if (s.screen_offset_x < 32) draw.shapes.push_back(menu_arrow(t, 384, 120, 1024, RED, p, p));
  if (s.screen_offset_y >= 1) draw.shapes.push_back(menu_arrow(t, 256, 60, 0, RED, p, p));
  if (s.screen_offset_y < 32) draw.shapes.push_back(menu_arrow(t, 256, 180, 2048, RED, p, p));
}

void menu_adjust_screen_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                              MenuEffects& out) {
  // Turns a button into 1 or 0, so opposite directions pressed together cancel out.
  const auto held = [pressed](std::uint16_t button) { return (pressed & button) != 0 ? 1 : 0; };
  const std::int32_t x = std::clamp(s.screen_offset_x + held(PAD_RIGHT) - held(PAD_LEFT), 0, 32);
  const std::int32_t y = std::clamp(s.screen_offset_y + held(PAD_DOWN) - held(PAD_UP), 0, 32);
  // Any direction restarts the idle time, even when the picture is already at its limit and does
  // not move.
  if ((pressed & (PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT)) != 0) s.adjust_start = s.menu_clock;
  if (x != s.screen_offset_x || y != s.screen_offset_y) {
    s.screen_offset_x = x;
    s.screen_offset_y = y;
    // Moves the picture at once as a preview; nothing is saved until cross is pressed.
    screen_set_live_offset(PictureOffset{x, y});
  }
  const auto elapsed = static_cast<std::int32_t>(s.menu_clock - s.adjust_start);
  const bool confirm = (pressed & PAD_CROSS) != 0;
  if (confirm || (pressed & PAD_TRIANGLE) != 0) {
    // The sound belongs to a press made in time. Once the idle limit has passed, the page closes
    // silently, with or without a button.
    if (elapsed <= ADJUST_SCREEN_IDLE_FRAMES) out.sounds.push_back(MENU_SOUND_CONFIRM);
  } else if (elapsed <= ADJUST_SCREEN_IDLE_FRAMES) {
    return;
  }
  // Starts from the values in the file, so a save from this page changes only the two offsets in
  // them.
  Settings fresh = settings_file_values();
  if (confirm) {
    (void)settings_apply_pair(fresh, "screen_x", fmt::format("{}", x));
    (void)settings_apply_pair(fresh, "screen_y", fmt::format("{}", y));
    menus_settings_write(fresh);
  }
  // After cross these are the new values. After triangle or the idle limit they are the ones from
  // the file, which undoes the preview.
  screen_set_live_offset(screen_offset_setting(fresh));
  page_back_to_options(s, t, 2);
}

// ---- MEMORY CARD -------------------------------------------------------------------------------

void menu_card_draw_in(const MenuState& s, const MenuTables& t, const sim::ExeText& exe,
                       MenuDraw& draw) {
  // Texts are looked up in the executable by address.
  const auto label = [&exe](std::uint32_t addr) { return exe_text_latin1(exe, addr); };
  // State 0 offers the choice, 1 asks for confirmation, and any other value shows the message
  // whose address is in card_message_text.
  if (s.card_message_state == 0) {
    const auto choice = [&](std::uint32_t addr, std::int32_t y, std::uint32_t colour) {
      page_texts_add(draw.texts, assets::hud_text_tinted(t.hud, label(addr), 256, y, 0, 0, 0,
                                                         PAGE_OPAQUE, colour));
    };
    choice(0x800B0484, 100, PAGE_SQUARE_COLOUR);
    choice(0x800B0490, 120, PAGE_CROSS_COLOUR);
    choice(0x800B049C, 140, PAGE_TRIANGLE_COLOUR);
  } else if (s.card_message_state == 1) {
    // Choice 1 is load and anything else is save, matching what the input function stores for
    // square and cross.
    const std::uint32_t question =
        s.card_choice == 1 ? CARD_TEXT_LOAD_QUESTION : CARD_TEXT_SAVE_QUESTION;
    page_texts_add(draw.texts,
                   assets::hud_text(t.hud, label(question), 256, 100, 0, 0, 4, PAGE_OPAQUE));
    page_texts_add(draw.texts, assets::hud_text(t.hud, label(CARD_TEXT_CONFIRM_LINE), 256, 128, 0,
                                                2, 4, PAGE_OPAQUE));
    page_texts_add(draw.texts, assets::hud_text(t.hud, label(CARD_TEXT_BACK_LINE), 256, 144, 0, 2,
                                                4, PAGE_OPAQUE));
  } else {
    page_texts_add(draw.texts, assets::hud_text(t.hud, label(s.card_message_text), 256, 120, 0, 0,
                                                4, PAGE_OPAQUE));
  }
  page_texts_add(draw.texts,
                 assets::hud_text(t.hud, label(CARD_TEXT_FOOTER), 256, 210, 0, 2, 4, PAGE_OPAQUE));
}

void menu_card_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  // Passes in the executable text of the running game; the function above takes it as an argument
  // and so can draw from any other.
  menu_card_draw_in(s, t, courses_exe_text(), draw);
}

void menu_card_input(MenuState& s, const MenuTables& t, std::uint16_t pressed, MenuEffects& out) {
  const bool confirm = (pressed & PAD_CROSS) != 0;
  const bool back = (pressed & PAD_TRIANGLE) != 0;
  if (s.card_message_state == 0) {
    // Triangle is tested first, so it wins when pressed together with one of the other buttons.
    if (back) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::Options), t);
      // Set after the page change, as on the settings pages; row 3 is where the cursor returns to.
      s.cursor_row = 3;
    } else if (confirm || (pressed & PAD_SQUARE) != 0) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      s.card_message_state = 1;
      // Square means 1, load. If square and cross arrive together, square decides.
      s.card_choice = (pressed & PAD_SQUARE) != 0 ? 1 : 0;
    }
  } else if (s.card_message_state == 1) {
    if (confirm) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      // Only asks for the action. The card itself is not touched here, and the message state stays
      // at 1 until something else changes it.
      out.card_action = s.card_choice;
    } else if (back) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      s.card_message_state = 0;
    }
  } else if (confirm || back || static_cast<std::int32_t>(s.menu_clock - s.card_message_until) > 0) {
    // A message goes away on cross, on triangle or once its time is over. The time test uses the
    // signed difference of the clocks, and at exactly card_message_until the message still stands.
    s.card_message_state = 0;
  }
}

// ---- GAME STATUS -------------------------------------------------------------------------------

namespace {

constexpr std::uint16_t STATUS_OPEN = 0x0001;
// Bits 0, 1, 2, 5 and 8. Tests compare the masked value with the whole constant, so every one of
// these bits has to be set.
constexpr std::uint16_t STATUS_COMPLETE = 0x0127;
// All nine bits, 0 to 8; a slot that has them shows the icon instead of a text mark.
constexpr std::uint16_t STATUS_ALL = 0x01FF;

// The page's icon: top-left corner, size on screen and texels from the corner.
assets::HudSprite status_icon(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              std::int32_t uw, std::int32_t vh, bool see_through = false) {
  // The see-through form changes only the blend fields (semi 1, abr 0); place, texels and colour
  // stay the same.
  return assets::HudSprite{.x = x,
                           .y = y,
                           .w = w,
                           .h = h,
                           .uw = uw,
                           .vh = vh,
                           .palette = 11,
                           .u = 64,
                           .v = 0,
                           .tpage = 21,
                           .r = 0x80,
                           .g = 0x80,
                           .b = 0x80,
                           .abr = static_cast<std::uint8_t>(see_through ? 0 : 3),
                           .raw = 0,
                           .semi = static_cast<std::uint8_t>(see_through ? 1 : 0)};
}

// Indices may come straight from save bytes, so one past the end gives an empty text instead of a
// bad read.
std::string status_list_text(const std::vector<std::string>& list, std::uint8_t index) {
  return index < list.size() ? list[index] : std::string();
}

}  // namespace

void menu_game_status_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  const sim::SaveBlock& save = s.save_copy;
  const auto flags = [&save](std::int32_t w, std::int32_t c) {
    return sim::save_slot_flags(save, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(c));
  };
  // Kept in a variable for the whole function, because mark_of returns views into this string.
  const std::string placeholder = menu_text(t, MENU_TEXT_LOCKED);
  std::vector<assets::HudSprite> out;
  const auto text = [&](std::string_view str, std::int32_t x, std::int32_t y, std::uint8_t align,
                        std::uint8_t font, std::uint8_t palette,
                        std::uint8_t blend = PAGE_OPAQUE) {
    page_texts_add(out, assets::hud_text(t.hud, str, x, y, align, font, palette, blend));
  };
  // Grid marks: the placeholder when closed, "_" when complete, else "*".
  const auto mark_of = [&](std::uint16_t f) -> std::string_view {
    if ((f & STATUS_OPEN) == 0) return placeholder;
    return (f & STATUS_COMPLETE) == STATUS_COMPLETE ? "_" : "*";
  };

  text(menu_text_ref(t, 0x800B03F0), 128, 48, 0, 2, 4);

  // The cursor bytes are read as signed, so 0xFF is -1 and the clamp below turns it into 0.
  const std::int32_t row = static_cast<std::int8_t>(s.cursor_row);
  const std::int32_t col = static_cast<std::int8_t>(s.cursor_col);
  // The clamped pair picks the slot, while the unclamped row and col still decide further down
  // which labels apply.
  const std::int32_t cw = std::clamp(row, 0, 6);
  const std::int32_t cc = std::clamp(col, 0, 3);
  const std::uint16_t f = flags(cw, cc);
  // The cursor cell blinks: drawn for 15 counts, left empty for the next 15.
  if (s.menu_clock % 30 < 15) {
    if ((f & STATUS_ALL) == STATUS_ALL)
      out.push_back(status_icon(88 + 18 * cc, 53 + 13 * cw, 24, 16, 24, 16));
    else
      text(mark_of(f), 101 + 18 * cc, 61 + 13 * cw, 0, 0, 4);
  }

  for (std::int32_t w = 0; w <= 6; ++w) {
    for (std::int32_t c = 0; c <= 3; ++c) {
      // The cursor cell was handled above. Drawing it here too would fill the gaps in its
      // blinking.
      if (w == cw && c == cc) continue;
      const std::uint16_t g = flags(w, c);
      if ((g & STATUS_ALL) == STATUS_ALL) {
        out.push_back(status_icon(91 + 18 * c, 55 + 13 * w, 18, 12, 23, 15));
        continue;
      }
      // Palette 6 is for closed slots, 5 for complete ones and 7 for those that are open but not
      // complete.
      const std::uint8_t palette =
          (g & STATUS_OPEN) == 0 ? 6 : (g & STATUS_COMPLETE) == STATUS_COMPLETE ? 5 : 7;
      text(mark_of(g), 101 + 18 * c, 61 + 13 * w, 0, 2, palette);
    }
  }

  out.push_back(status_icon(115, 157, 24, 16, 24, 16));
  text(fmt::format("{}/31", save.bytes[296]), 128, 178, 0, 2, 4);

  // Four columns to a row, so the last cell, row 6 and column 3, is index 27.
  const std::size_t at = 4 * static_cast<std::size_t>(cw) + static_cast<std::size_t>(cc);
  const bool open = (f & STATUS_OPEN) != 0;
  // The first view may refer to a temporary string. That holds because the temporary lives until
  // this whole statement ends; storing the view for later use would leave it dangling.
  text(open ? std::string_view(at < t.course_names.size() ? t.course_names[at] : std::string())
            : std::string_view(placeholder),
       320, 48, 0, 2, 4);
  if (open) {
    // Draws the mark for one status bit: "_" when the bit is set and "*" when it is not, each with
    // its own palette.
    const auto mark = [&](std::int32_t bit, std::int32_t x, std::int32_t y) {
      const bool earned = (f & (1u << bit)) != 0;
      text(earned ? "_" : "*", x, y, 0, 0, earned ? 5 : 7);
    };
    // A label that does not apply is still added, but with the see-through blend.
    const auto label = [&](std::size_t i, std::int32_t x, std::int32_t y, std::uint8_t align,
                           bool drawn) {
      text(status_list_text(t.game_status_texts, static_cast<std::uint8_t>(i)), x, y, align, 2, 6,
           drawn ? PAGE_OPAQUE : PAGE_SEE_THROUGH);
    };
    // The mark stands at x 304 and the label ends at 292. The line's mark is left out when it does
    // not apply to the slot.
    const auto left = [&](std::int32_t bit, std::int32_t y, std::size_t i, bool drawn) {
      if (drawn) mark(bit, 304, y);
      label(i, 292, y, assets::HUD_ALIGN_RIGHT, drawn);
    };
    // Mirrors the left side around x 320: mark at 336, label starting at 348.
    const auto right = [&](std::int32_t bit, std::int32_t y, std::size_t i, bool drawn) {
      if (drawn) mark(bit, 336, y);
      label(i, 348, y, assets::HUD_ALIGN_LEFT, drawn);
    };
    // A slot without a course id gets 0xFF, which reads as -1 and fails the range check below, so
    // it has no extra line.
    const auto id = static_cast<std::int8_t>(at < t.course_ids.size() ? t.course_ids[at] : 0xFF);
    const bool extra = id >= 0 && static_cast<std::size_t>(id) < t.game_status_bytes.size() &&
                       t.game_status_bytes[static_cast<std::size_t>(id)] != 0xFF;
    left(1, 65, 0, true);
    // Applies only to column 2 of the first six rows; the line below it applies to all columns of
    // those rows.
    left(8, 82, 1, row < 6 && col == 2);
    left(5, 99, 2, row < 6);
    left(2, 116, 3, true);
    // Solid once the slot is complete, see-through before that.
    text("_", 304, 133, 0, 0, 5,
         (f & STATUS_COMPLETE) == STATUS_COMPLETE ? PAGE_OPAQUE : PAGE_SEE_THROUGH);
    right(4, 65, 4, true);
    right(3, 82, 5, true);
    right(7, 99, 6, true);
    right(6, 116, 7, extra);
  } else {
    text(placeholder, 320, 90, 0, 1, 7);
    text("_", 304, 133, 0, 0, 5, PAGE_SEE_THROUGH);
  }
  // Always drawn; solid only when the slot is open and has all nine bits.
  out.push_back(status_icon(322, 125, 24, 16, 24, 16, !(open && (f & STATUS_ALL) == STATUS_ALL)));
  if (open) {
    // In rows 0 to 5 the first label goes with columns 0 and 1. In row 6 only column 1 takes the
    // special label.
    const bool first_label = row < 6 ? col < 2 : col != 1;
    text(menu_text_ref(t, first_label ? MENU_TIME_LABEL : MENU_TIME_LABEL_SPECIAL), 318, 150,
         assets::HUD_ALIGN_RIGHT, 2, 6);
    text(assets::hud_race_time_text(sim::save_slot_time(save, static_cast<std::uint32_t>(cw),
                                                         static_cast<std::uint32_t>(cc)),
                                    false),
         322, 150, assets::HUD_ALIGN_LEFT, 0, 4);
    // Eight bytes per slot and 32 per row: row 6, column 3 starts at 216, so its name indices are
    // bytes 220 and 221.
    const std::size_t slot_at = 32 * static_cast<std::size_t>(cw) + 8 * static_cast<std::size_t>(cc);
    text(status_list_text(t.character_names, save.bytes[slot_at + 4]), 384, 167, 0, 2, 4);
    text(status_list_text(t.vehicle_names, save.bytes[slot_at + 5]), 384, 178, 0, 2, 4);
  } else {
    text(placeholder, 320, 150, 0, 0, 4);
    text(placeholder, 320, 167, 0, 2, 4);
    text(placeholder, 320, 178, 0, 2, 4);
  }

  page_texts_add(out, menu_prompt_second(t, 256, 30, 0, false));

  // `index` picks the league's byte pair in the save and `threshold` is the value its second byte
  // must reach for the icon.
  struct League {
    std::size_t index;
    std::int32_t x;
    std::uint32_t name;
    std::uint8_t threshold;
  };
  // In screen order from left to right, which is not index order: league 2 stands in the middle.
  constexpr std::array<League, 3> LEAGUES = {
      {{0, 128, 0x800B056C, 30}, {2, 256, 0x800B043C, 20}, {1, 384, 0x800B0578, 30}}};
  for (const League& league : LEAGUES) {
    // Two bytes per league from 288 on: league 2 uses 292 and 293.
    const std::uint8_t bits = save.bytes[288 + 2 * league.index];
    const std::uint8_t best = save.bytes[289 + 2 * league.index];
    // Without bit 0 the league shows just the placeholder, not even its name.
    if ((bits & 1) == 0) {
      text(placeholder, league.x, 210, 0, 0, 6);
      continue;
    }
    text(menu_text_ref(t, league.name), league.x, 196, 0, 2, 1);
    // The icon needs both bit 1 and the threshold. With 20 required, a value of 19 still shows the
    // "#5_" text.
    if ((bits & 2) != 0 && best >= league.threshold)
      out.push_back(status_icon(league.x - 13, 202, 24, 16, 24, 16));
    else
      text((bits & 2) != 0 ? "#5_" : "#7*", league.x, 210, 0, 0, 4);
  }

  // The sprites were collected in a local list and go into the shapes together, ahead of the
  // rectangle that covers the whole 512 x 240 picture.
  assets::hud_push_sprites(draw.shapes, out);
  draw.shapes.emplace_back(assets::DimRect{0, 0, 512, 240});
}

void menu_game_status_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  const std::int32_t col = static_cast<std::int8_t>(s.cursor_col);
  // Left and right together cancel out. A stored 0xFF reads as -1 and is pulled to 0 even without
  // a press, which then counts as a move and plays the sound.
  const std::int32_t moved = std::clamp(
      col + ((pressed & PAD_RIGHT) != 0 ? 1 : 0) - ((pressed & PAD_LEFT) != 0 ? 1 : 0), 0, 3);
  if (moved != col) {
    s.cursor_col = static_cast<std::uint8_t>(moved);
    out.sounds.push_back(MENU_SOUND_CURSOR);
  }
  // Triangle is the only way out; any other button ends the function here.
  if ((pressed & PAD_TRIANGLE) == 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  // The page's payload tells where to return to: non-zero for the game menu, zero for the main
  // menu.
  menus_goto_page(s, menu_page(s.page.payload != 0 ? MenuPageTag::GameMenu : MenuPageTag::Main),
                  t);
  s.cursor_row = 1;
}

}  // namespace gw::game
