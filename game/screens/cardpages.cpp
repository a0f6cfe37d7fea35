// game/screens/cardpages.cpp: the CONTROLLERS, PORT SETTINGS, ADJUST SCREEN, MEMORY CARD and
// GAME STATUS pages.
#include "screens/cardpages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "assets/hud_numbers.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "sim/save.hpp"

namespace gw::game {

namespace {

constexpr std::uint8_t PAGE_OPAQUE = assets::HUD_OPAQUE;
constexpr std::uint8_t PAGE_SEE_THROUGH = 0x00;
constexpr std::uint32_t PAGE_SQUARE_COLOUR = 0xBC60DC;
constexpr std::uint32_t PAGE_CROSS_COLOUR = 0xDC8468;
constexpr std::uint32_t PAGE_TRIANGLE_COLOUR = 0x60A410;
constexpr std::uint32_t PAGE_PLACEHOLDER = 0x800AFF3C;

void page_texts_add(std::vector<assets::HudSprite>& out,
                    const std::vector<assets::HudSprite>& sprites) {
  out.insert(out.end(), sprites.begin(), sprites.end());
}

}  // namespace

// ---- MEMORY CARD -------------------------------------------------------------------------------

void menu_card_draw_in(const MenuState& s, const MenuTables& t, const sim::ExeText& exe,
                       MenuDraw& draw) {
  const auto label = [&exe](std::uint32_t addr) { return exe_text_latin1(exe, addr); };
  if (s.card_message_state == 0) {
    const auto choice = [&](std::uint32_t addr, std::int32_t y, std::uint32_t colour) {
      page_texts_add(draw.texts, assets::hud_text_tinted(t.hud, label(addr), 256, y, 0, 0, 0,
                                                         PAGE_OPAQUE, colour));
    };
    choice(0x800B0484, 100, PAGE_SQUARE_COLOUR);
    choice(0x800B0490, 120, PAGE_CROSS_COLOUR);
    choice(0x800B049C, 140, PAGE_TRIANGLE_COLOUR);
  } else if (s.card_message_state == 1) {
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
  menu_card_draw_in(s, t, courses_exe_text(), draw);
}

void menu_card_input(MenuState& s, const MenuTables& t, std::uint16_t pressed, MenuEffects& out) {
  const bool confirm = (pressed & PAD_CROSS) != 0;
  const bool back = (pressed & PAD_TRIANGLE) != 0;
  if (s.card_message_state == 0) {
    if (back) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      menus_goto_page(s, menu_page(MenuPageTag::Options), t);
      s.cursor_row = 3;
    } else if (confirm || (pressed & PAD_SQUARE) != 0) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      s.card_message_state = 1;
      s.card_choice = (pressed & PAD_SQUARE) != 0 ? 1 : 0;
    }
  } else if (s.card_message_state == 1) {
    if (confirm) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      out.card_action = s.card_choice;
    } else if (back) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      s.card_message_state = 0;
    }
  } else if (confirm || back || static_cast<std::int32_t>(s.menu_clock - s.card_message_until) > 0) {
    s.card_message_state = 0;
  }
}

// ---- GAME STATUS -------------------------------------------------------------------------------

namespace {

constexpr std::uint16_t STATUS_OPEN = 0x0001;
constexpr std::uint16_t STATUS_COMPLETE = 0x0127;
constexpr std::uint16_t STATUS_ALL = 0x01FF;

// The page's icon: top-left corner, size on screen and texels from the corner.
assets::HudSprite status_icon(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              std::int32_t uw, std::int32_t vh, bool see_through = false) {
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

std::string status_list_text(const std::vector<std::string>& list, std::uint8_t index) {
  return index < list.size() ? list[index] : std::string();
}

}  // namespace

void menu_game_status_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  const sim::SaveBlock& save = s.save_copy;
  const auto flags = [&save](std::int32_t w, std::int32_t c) {
    return sim::save_slot_flags(save, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(c));
  };
  const std::string placeholder = menu_text(t, PAGE_PLACEHOLDER);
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

  const std::int32_t row = static_cast<std::int8_t>(s.cursor_row);
  const std::int32_t col = static_cast<std::int8_t>(s.cursor_col);
  const std::int32_t cw = std::clamp(row, 0, 6);
  const std::int32_t cc = std::clamp(col, 0, 3);
  const std::uint16_t f = flags(cw, cc);
  if (s.menu_clock % 30 < 15) {
    if ((f & STATUS_ALL) == STATUS_ALL)
      out.push_back(status_icon(88 + 18 * cc, 53 + 13 * cw, 24, 16, 24, 16));
    else
      text(mark_of(f), 101 + 18 * cc, 61 + 13 * cw, 0, 0, 4);
  }

  for (std::int32_t w = 0; w <= 6; ++w) {
    for (std::int32_t c = 0; c <= 3; ++c) {
      if (w == cw && c == cc) continue;
      const std::uint16_t g = flags(w, c);
      if ((g & STATUS_ALL) == STATUS_ALL) {
        out.push_back(status_icon(91 + 18 * c, 55 + 13 * w, 18, 12, 23, 15));
        continue;
      }
      const std::uint8_t palette =
          (g & STATUS_OPEN) == 0 ? 6 : (g & STATUS_COMPLETE) == STATUS_COMPLETE ? 5 : 7;
      text(mark_of(g), 101 + 18 * c, 61 + 13 * w, 0, 2, palette);
    }
  }

  out.push_back(status_icon(115, 157, 24, 16, 24, 16));
  text(fmt::format("{}/31", save.bytes[296]), 128, 178, 0, 2, 4);

  const std::size_t at = 4 * static_cast<std::size_t>(cw) + static_cast<std::size_t>(cc);
  const bool open = (f & STATUS_OPEN) != 0;
  text(open ? std::string_view(at < t.course_names.size() ? t.course_names[at] : std::string())
            : std::string_view(placeholder),
       320, 48, 0, 2, 4);
  if (open) {
    const auto mark = [&](std::int32_t bit, std::int32_t x, std::int32_t y) {
      const bool earned = (f & (1u << bit)) != 0;
      text(earned ? "_" : "*", x, y, 0, 0, earned ? 5 : 7);
    };
    const auto label = [&](std::size_t i, std::int32_t x, std::int32_t y, std::uint8_t align,
                           bool drawn) {
      text(status_list_text(t.game_status_texts, static_cast<std::uint8_t>(i)), x, y, align, 2, 6,
           drawn ? PAGE_OPAQUE : PAGE_SEE_THROUGH);
    };
    const auto left = [&](std::int32_t bit, std::int32_t y, std::size_t i, bool drawn) {
      if (drawn) mark(bit, 304, y);
      label(i, 292, y, assets::HUD_ALIGN_RIGHT, drawn);
    };
    const auto right = [&](std::int32_t bit, std::int32_t y, std::size_t i, bool drawn) {
      if (drawn) mark(bit, 336, y);
      label(i, 348, y, assets::HUD_ALIGN_LEFT, drawn);
    };
    const auto id = static_cast<std::int8_t>(at < t.course_ids.size() ? t.course_ids[at] : 0xFF);
    const bool extra = id >= 0 && static_cast<std::size_t>(id) < t.game_status_bytes.size() &&
                       t.game_status_bytes[static_cast<std::size_t>(id)] != 0xFF;
    left(1, 65, 0, true);
    left(8, 82, 1, row < 6 && col == 2);
    left(5, 99, 2, row < 6);
    left(2, 116, 3, true);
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
  out.push_back(status_icon(322, 125, 24, 16, 24, 16, !(open && (f & STATUS_ALL) == STATUS_ALL)));
  if (open) {
    const bool first_label = row < 6 ? col < 2 : col != 1;
    text(menu_text_ref(t, first_label ? MENU_TIME_LABEL : MENU_TIME_LABEL_SPECIAL), 318, 150,
         assets::HUD_ALIGN_RIGHT, 2, 6);
    text(assets::hud_race_time_text(sim::save_slot_time(save, static_cast<std::uint32_t>(cw),
                                                         static_cast<std::uint32_t>(cc)),
                                    false),
         322, 150, assets::HUD_ALIGN_LEFT, 0, 4);
    const std::size_t slot_at = 32 * static_cast<std::size_t>(cw) + 8 * static_cast<std::size_t>(cc);
    text(status_list_text(t.character_names, save.bytes[slot_at + 4]), 384, 167, 0, 2, 4);
    text(status_list_text(t.vehicle_names, save.bytes[slot_at + 5]), 384, 178, 0, 2, 4);
  } else {
    text(placeholder, 320, 150, 0, 0, 4);
    text(placeholder, 320, 167, 0, 2, 4);
    text(placeholder, 320, 178, 0, 2, 4);
  }

  page_texts_add(out, menu_prompt_second(t, 256, 30, 0, false));

  struct League {
    std::size_t index;
    std::int32_t x;
    std::uint32_t name;
    std::uint8_t threshold;
  };
  constexpr std::array<League, 3> LEAGUES = {
      {{0, 128, 0x800B056C, 30}, {2, 256, 0x800B043C, 20}, {1, 384, 0x800B0578, 30}}};
  for (const League& league : LEAGUES) {
    const std::uint8_t bits = save.bytes[288 + 2 * league.index];
    const std::uint8_t best = save.bytes[289 + 2 * league.index];
    if ((bits & 1) == 0) {
      text(placeholder, league.x, 210, 0, 0, 6);
      continue;
    }
    text(menu_text_ref(t, league.name), league.x, 196, 0, 2, 1);
    if ((bits & 2) != 0 && best >= league.threshold)
      out.push_back(status_icon(league.x - 13, 202, 24, 16, 24, 16));
    else
      text((bits & 2) != 0 ? "#5_" : "#7*", league.x, 210, 0, 0, 4);
  }

  assets::hud_push_sprites(draw.shapes, out);
  draw.shapes.emplace_back(assets::DimRect{0, 0, 512, 240});
}

void menu_game_status_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  const std::int32_t col = static_cast<std::int8_t>(s.cursor_col);
  const std::int32_t moved = std::clamp(
      col + ((pressed & PAD_RIGHT) != 0 ? 1 : 0) - ((pressed & PAD_LEFT) != 0 ? 1 : 0), 0, 3);
  if (moved != col) {
    s.cursor_col = static_cast<std::uint8_t>(moved);
    out.sounds.push_back(MENU_SOUND_CURSOR);
  }
  if ((pressed & PAD_TRIANGLE) == 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  menus_goto_page(s, menu_page(s.page.payload != 0 ? MenuPageTag::GameMenu : MenuPageTag::Main),
                  t);
  s.cursor_row = 1;
}

}  // namespace gw::game
