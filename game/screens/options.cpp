// game/screens/options.cpp: the option pages change the settings file, never the running
// settings; a page reads the file afresh, changes its keys and writes the whole file back, so a
// value given on the command line for this run never lands in the file.
#include "screens/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "assets/hud_text.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "screens/league.hpp"
#include "screens/save.hpp"
#include "services/courses.hpp"
#include "services/datadir.hpp"
#include "services/pad.hpp"
#include "services/screen.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

// ---- the settings file of the option pages -------------------------------------------------

namespace {

// Runs four menu pages: OPTIONS, SOUND, PAUSE and CONFIRM. A draw function turns the MenuState
// into rows and prompts appended to a MenuDraw, while the matching input function changes the
// MenuState and reports sounds, volumes and music through MenuEffects. The two sides share nothing
// but row numbers, so the order in which rows are pushed must match the cases of the input
// function. Functions ending in "_in" take the argument list, the ending row or the leave-race
// callbacks as parameters; their short forms fetch the run's own and pass them on. The settings
// helpers at the top give SOUND the values it edits, saves or goes back to.
constexpr std::string_view OPTIONS_SETTINGS_TMP_EXT = "txt.tmp";

// The first "--settings" and the value after it, when one follows.
std::optional<std::string> options_settings_arg(std::span<const std::string> args) {
  // Index 0 is the program name and is skipped. The word must match exactly, so "--settings=x.txt"
  // is not recognised here.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--settings") continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

// Opening for update neither creates nor truncates, so it asks the file system whether the
// file may be written without touching it.
std::optional<std::error_code> options_file_refuses_writing(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  // errno is read at once, before another library call can change it.
  if (f == nullptr) return std::error_code(errno, std::generic_category());
  std::fclose(f);
  return std::nullopt;
}

}  // namespace

Settings settings_file_values_in(std::span<const std::string> args,
                                 const std::optional<std::filesystem::path>& data_folder) {
  // The loader gets a list holding nothing but the program name and the settings pair: {"game",
  // "--set", "a=1", "--settings", "x.txt"} becomes {"game", "--settings", "x.txt"}. With empty
  // `args` an empty string fills index 0, so the pair never lands in the program name's place.
  std::vector<std::string> reduced;
  reduced.push_back(args.empty() ? std::string() : args[0]);
  if (const auto path = options_settings_arg(args)) reduced.insert(reduced.end(), {"--settings", *path});
  return settings_load_in(reduced, data_folder);
}

Settings settings_file_values() { return settings_file_values_in(args_current(), data_dir()); }

std::optional<std::string> settings_cycle_value(std::string_view key, std::string_view current,
                                                std::int32_t step) {
  const auto& table = settings_table();
  const auto row = std::ranges::find(table, key, &SettingRow::key);
  if (row == table.end()) return std::nullopt;
  std::vector<std::string_view> choices;
  // "A|B|C" is cut into A, B and C, and the loop ends at the piece with no bar after it. Even an
  // empty `allowed` gives one empty choice, so `choices` is never empty and the remainder below
  // never divides by zero.
  for (std::string_view rest = row->allowed;;) {
    const std::size_t bar = rest.find('|');
    choices.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  const auto found = std::ranges::find_if(
      choices, [current](std::string_view c) { return base::iequals_ascii(c, current); });
  const std::int64_t n = static_cast<std::int64_t>(choices.size());
  const std::int64_t at = found == choices.end() ? 0 : found - choices.begin();
  // The C++ remainder keeps the sign of the left side, hence the second round. With three choices,
  // at 0 and step -1: -1 % 3 is -1, plus 3 is 2, and 2 % 3 is 2, the last choice.
  const std::int64_t next = ((at + step) % n + n) % n;
  return std::string(choices[static_cast<std::size_t>(next)]);
}

std::optional<std::filesystem::path> menus_settings_path(
    const Settings& settings, std::span<const std::string> args,
    const std::optional<std::filesystem::path>& data_folder) {
  if (settings.file) return settings.file;
  // The loader names no file it could not read; a --settings file not made yet is still where
  // this run's settings belong.
  if (const auto named = options_settings_arg(args)) return std::filesystem::path(*named);
  if (data_folder) return *data_folder / "settings.txt";
  return std::nullopt;
}

bool menus_settings_write_in(const Settings& settings, std::span<const std::string> args,
                             const std::optional<std::filesystem::path>& data_folder) {
  const auto path = menus_settings_path(settings, args, data_folder);
  // Having nowhere to write counts as success and prints nothing; false is kept for a refused or
  // failed write.
  if (!path) return true;
  const auto refuse = [&path](std::string_view why) {
    fmt::print(stderr, "menus: cannot write {}: {}\n", path->string(), why);
    return false;
  };
  std::error_code ec;
  // symlink_status looks at the link itself, so a link that leads nowhere still counts as there.
  // If the state cannot be told, `there` stays false and the write below reports its own error.
  const auto status = std::filesystem::symlink_status(*path, ec);
  const bool there = !ec && status.type() != std::filesystem::file_type::not_found;
  // menus_settings_path returns `settings.file` first when it is set, so the two differ only when
  // the loader named no file and the path came from the argument or the data folder.
  if (there && settings.file != path) {
    // The loader could not read what is there (it said so); writing would lose it.
    return refuse("the file could not be read, so it is not written over");
  }
  // Replacing a file by way of a temporary one can succeed even where the file itself is
  // read-only, so its own write permission has to be asked for first.
  if (there) {
    if (const auto refused = options_file_refuses_writing(*path))
      return refuse(base::io_error_text(*refused));
  }
  const auto written =
      base::write_file_atomic(*path, settings_render_file(settings), OPTIONS_SETTINGS_TMP_EXT);
  if (!written) return refuse(base::io_error_text(written.error()));
  fmt::print(stderr, "menus: settings written to {}\n", path->string());
  return true;
}

// The result is dropped: a failed write shows on the standard error stream, and the calling page
// carries on as after a good one.
void menus_settings_write(const Settings& settings) {
  (void)menus_settings_write_in(settings, args_current(), data_dir());
}

// ---- OPTIONS and SOUND -----------------------------------------------------------------------

namespace {

constexpr std::uint8_t OPTIONS_ROW_BLEND = 96;
constexpr std::uint32_t OPTIONS_TEXT_MUSIC = 0x800B02C8;
constexpr std::uint32_t OPTIONS_TEXT_EFFECTS = 0x800B02CC;
// Top of both sound levels when stepping; the bottom is 0. options_level_of clamps to 15 on its
// own, as does save_apply_options for the save file, so a new top must be changed in all three
// places.
constexpr std::uint8_t OPTIONS_LEVEL_TOP = 15;
// Must stay equal to the index of the SOUND row in menu_pause_draw and to its case in
// menu_pause_input.
constexpr std::uint8_t OPTIONS_SOUND_RETURN_ROW = 3;  // PAUSE's SOUND row

MenuRow options_row(std::string text) {
  return MenuRow{std::move(text), menu_line_word(assets::HUD_NEUTRAL, OPTIONS_ROW_BLEND)};
}

void options_texts_append(MenuDraw& draw, const std::vector<assets::HudSprite>& sprites) {
  draw.texts.insert(draw.texts.end(), sprites.begin(), sprites.end());
}

// Clamping comes before the narrowing cast, so a file value of 300 gives 15 and -3 gives 0 instead
// of wrapping around. 12 is the fallback handed to settings_int.
std::uint8_t options_level_of(const Settings& s, std::string_view key) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(settings_int(s, key, 12), 0, 15));
}

}  // namespace

std::optional<std::string> menu_options_ending_row_of(bool tool_run, std::uint8_t finished,
                                                      const sim::CreditsTable& credits) {
  if (tool_run || finished == 0) return std::nullopt;
  // An empty string still means that the row exists, with no text. Returning none here would drop
  // the row and move PORT SETTINGS from row 5 to row 4.
  if (credits.lines.empty() || !credits.lines.front().text) return std::string();
  return *credits.lines.front().text;
}

// The tests of menu_options_ending_row_of are made here too, so that the credit lines are not
// asked for while the row is absent.
std::optional<std::string> menu_options_ending_row() {
  if (args_tool_mode()) return std::nullopt;
  const std::uint8_t finished = sim::save_store_byte_297();
  if (finished == 0) return std::nullopt;
  return menu_options_ending_row_of(false, finished, exe_credit_lines_lazy_init());
}

void menu_options_draw_in(const MenuState& s, const MenuTables& t,
                          const std::optional<std::string>& ending_row, MenuDraw& draw) {
  // Rows 0 to 3 are fixed, the ending row is 4 when present, and PORT SETTINGS is 5 with it or 4
  // without it. menu_options_input_in relies on this numbering.
  std::vector<MenuRow> rows;
  for (const std::uint32_t key : {0x800B02ECu, 0x800B0408u, 0x800B040Cu, 0x800B0410u})
    menu_row_push(rows, options_row(menu_text(t, key)));
  if (ending_row) menu_row_push(rows, options_row(*ending_row));
  menu_row_push(rows, options_row("PORT SETTINGS"));
  options_texts_append(draw, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
  options_texts_append(draw, menu_prompt_first(t, 256, 210, 0, false));
  options_texts_append(draw, menu_prompt_second(t, 256, 30, 0, false));
}

void menu_options_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  menu_options_draw_in(s, t, menu_options_ending_row(), draw);
}

std::uint8_t menu_card_picture_at(std::uint32_t menu_clock, bool shown_before,
                                  std::uint8_t last) {
  // The unsigned product wraps at 32 bits and its top three bits, 0 to 7, pick the picture. Clock
  // 0 gives picture 1; clock 1 gives 0x9E3779B1, whose top bits are 4, so picture 5.
  const std::uint32_t mixed = menu_clock * 0x9E3779B1u;
  std::uint8_t n = static_cast<std::uint8_t>((mixed >> 29) + 1);
  // A repeat moves on to the next picture, wrapping at the end: 5 becomes 6, and 8 becomes 8 % 8 +
  // 1 = 1.
  if (shown_before && n == last) n = static_cast<std::uint8_t>(n % 8 + 1);
  return n;
}

void menu_options_input_in(MenuState& s, std::uint16_t pressed, bool ending_row,
                           MenuEffects& out) {
  // Triangle is tested first, so it wins when both buttons arrive together and no row is opened.
  if ((pressed & PAD_TRIANGLE) != 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::Main));
    return;
  }
  if ((pressed & PAD_CROSS) == 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  std::uint8_t row = s.cursor_row;
  // Without the ending row the cursor's row 4 is PORT SETTINGS. Mapping it to 5 lets the switch
  // use one numbering for both layouts.
  if (row == 4 && !ending_row) row = 5;
  switch (row) {
    case 0:
      // SOUND can be opened from here or from PAUSE. This field tells menu_sound_input where to
      // return and menu_sound_draw which layout to use, so each opener has to set it.
      s.options_return_page = menu_page(MenuPageTag::Options);
      menus_goto_page(s, menu_page(MenuPageTag::Sound));
      break;
    case 1:
      // The pending copy starts from the file's own values, so nothing given on the command line
      // is carried into it.
      s.pending_settings = settings_file_values();
      menus_goto_page(s, menu_page(MenuPageTag::Controllers));
      break;
    case 2: {
      // The state and the live picture get the same offset from the file, so the page opens with
      // its numbers matching what is on the screen.
      const PictureOffset offset = screen_offset_setting(settings_file_values());
      s.screen_offset_x = offset.x;
      s.screen_offset_y = offset.y;
      screen_set_live_offset(offset);
      s.adjust_start = s.menu_clock;
      menus_goto_page(s, menu_page(MenuPageTag::AdjustScreen));
      break;
    }
    case 3:
      // `card_picture_on` is read here as "shown before" and set on the next line; in the other
      // order the first visit would avoid a picture that was never shown.
      s.card_picture = menu_card_picture_at(s.menu_clock, s.card_picture_on != 0, s.card_picture);
      s.card_picture_on = 1;
      s.card_message_state = 0;
      menus_goto_page(s, menu_page(MenuPageTag::MemoryCard));
      break;
    case 4:
      // This row only raises a flag for the caller; the page is left as it is.
      out.ending = 1;
      break;
    case 5:
      s.pending_settings = settings_file_values();
      menus_goto_page(s, menu_page(MenuPageTag::PortSettings));
      break;
    default:
      break;
  }
}

void menu_options_input(MenuState& s, const MenuTables& /*t*/, std::uint16_t pressed,
                        MenuEffects& out) {
  // Only the ending row's confirm asks whether that row is there.
  const bool ending = (pressed & PAD_CROSS) != 0 && s.cursor_row == 4 &&
                      menu_options_ending_row().has_value();
  menu_options_input_in(s, pressed, ending, out);
}

void menu_sound_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  // The numbers come from the MenuState and not from the file, so steps not yet saved show at
  // once.
  std::vector<MenuRow> rows;
  menu_row_push(rows, options_row(fmt::format("{} - {}", menu_text(t, OPTIONS_TEXT_MUSIC),
                                              s.music_level)));
  menu_row_push(rows, options_row(fmt::format("{} - {}", menu_text(t, OPTIONS_TEXT_EFFECTS),
                                              s.sound_level)));
  options_texts_append(draw, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
  // Opened from PAUSE, the prompts move to the left edge and the blinking text is added, as on the
  // PAUSE page itself.
  const bool paused = s.options_return_page.tag == MenuPageTag::Pause;
  const std::int32_t x = paused ? 32 : 256;
  const std::uint8_t align = paused ? assets::HUD_ALIGN_LEFT : 0;
  options_texts_append(draw, menu_prompt_first(t, x, 210, align, true));
  options_texts_append(draw, menu_prompt_second(t, x, 30, align, true));
  if (paused) options_texts_append(draw, menu_blink_text(t, static_cast<std::int32_t>(s.menu_clock)));
}

void menu_sound_input(MenuState& s, const MenuTables& /*t*/, std::uint16_t pressed,
                      MenuEffects& out) {
  const bool left = (pressed & PAD_LEFT) != 0;
  const bool right = (pressed & PAD_RIGHT) != 0;
  // Left and right pressed together cancel out, as does neither.
  if (left != right) {
    std::uint8_t& level = s.cursor_row == 0 ? s.music_level : s.sound_level;
    // The sum is made in 32 bits: level 0 moved left is -1 and clamps to 0, where eight bits would
    // wrap to 255.
    const std::int32_t moved =
        std::clamp<std::int32_t>(std::int32_t{level} + (right ? 1 : -1), 0, OPTIONS_LEVEL_TOP);
    // At either end nothing has moved, so there is no sound and no volume change. `level` refers
    // into `s`, so the levels copied to `out` below already hold the new value.
    if (moved != level) {
      level = static_cast<std::uint8_t>(moved);
      out.sounds.push_back(MENU_SOUND_LEVEL);
      out.volumes_changed = 1;
      out.music_level = s.music_level;
      out.sound_level = s.sound_level;
    }
  }
  const bool confirm = (pressed & PAD_CROSS) != 0;
  // Cross wins over triangle when both are pressed. A step made by the same press has already been
  // applied above, so it is saved or undone along with the rest.
  if (!confirm && (pressed & PAD_TRIANGLE) == 0) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  Settings file = settings_file_values();
  if (confirm) {
    (void)settings_apply_pair(file, "music_volume", std::to_string(s.music_level));
    (void)settings_apply_pair(file, "sound_volume", std::to_string(s.sound_level));
    menus_settings_write(file);
  } else {
    // Leaving with triangle goes back to the levels in the file. The volumes are reported again
    // because the steps made on this page were already passed on as they happened.
    s.music_level = options_level_of(file, "music_volume");
    s.sound_level = options_level_of(file, "sound_volume");
    out.volumes_changed = 1;
    out.music_level = s.music_level;
    out.sound_level = s.sound_level;
  }
  // The page is copied first because the page change gets the whole state to modify, and the test
  // below still needs it. The cursor is set after the change so that the row chosen here stands.
  const MenuPage back = s.options_return_page;
  menus_goto_page(s, back);
  if (back.tag == MenuPageTag::Pause) s.cursor_row = OPTIONS_SOUND_RETURN_ROW;
}

// ---- PAUSE and CONFIRM -----------------------------------------------------------------------

namespace {

constexpr std::uint32_t OPTIONS_CONFIRM_GREEN = 0x1FFF1F;  // 0xBBGGRR
constexpr std::uint32_t OPTIONS_CONFIRM_RED = 0x1F1FFF;
// Payload of the CONFIRM page: 0 asks about leaving the race, anything else about restarting it.
// The PAUSE row that asked is the payload plus 1, which menu_confirm_input_in uses to put the
// cursor back.
constexpr std::uint8_t OPTIONS_CONFIRM_RESTART = 1;

}  // namespace

MenuLeaveRace menu_leave_race() { return {league_file_delete, save_with_unlock_all}; }

void menu_pause_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  options_texts_append(draw, menu_prompt_first(t, 32, 210, assets::HUD_ALIGN_LEFT, false));
  options_texts_append(draw, menu_blink_text(t, static_cast<std::int32_t>(s.menu_clock)));
  std::vector<MenuRow> rows;
  for (const std::uint32_t key : {0x800B02D0u, 0x800B02DCu, 0x800B02E8u, 0x800B02ECu})
    menu_row_push(rows, options_row(menu_text(t, key)));
  options_texts_append(draw, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
}

void menu_pause_input(MenuState& s, const MenuTables& /*t*/, std::uint16_t pressed,
                      MenuEffects& out) {
  const bool confirm = (pressed & PAD_CROSS) != 0;
  // START resumes from any row, while cross does so only on row 0. Triangle does nothing on this
  // page.
  if ((pressed & PAD_START) != 0 || (confirm && s.cursor_row == 0)) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    menus_goto_page(s, menu_page(MenuPageTag::None));
    out.music_resume = 1;
    return;
  }
  if (!confirm) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  switch (s.cursor_row) {
    case 1:
      menus_goto_page(s, menu_page(MenuPageTag::Confirm, 0));
      break;
    case 2:
      menus_goto_page(s, menu_page(MenuPageTag::Confirm, OPTIONS_CONFIRM_RESTART));
      break;
    case 3:
      s.options_return_page = menu_page(MenuPageTag::Pause);
      menus_goto_page(s, menu_page(MenuPageTag::Sound));
      break;
    default:
      break;
  }
}

void menu_confirm_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  options_texts_append(draw, menu_prompt_second(t, 32, 30, assets::HUD_ALIGN_LEFT, false));
  options_texts_append(draw, menu_prompt_first(t, 32, 210, assets::HUD_ALIGN_LEFT, false));
  options_texts_append(draw, menu_blink_text(t, static_cast<std::int32_t>(s.menu_clock)));
  std::vector<MenuRow> rows;
  // Row 0 goes ahead and row 1 goes back to PAUSE; menu_confirm_input_in depends on this order.
  menu_row_push(rows, MenuRow{menu_text(t, 0x800B02F8), menu_line_word(OPTIONS_CONFIRM_GREEN, OPTIONS_ROW_BLEND)});
  menu_row_push(rows, MenuRow{menu_text(t, 0x800B0300), menu_line_word(OPTIONS_CONFIRM_RED, OPTIONS_ROW_BLEND)});
  options_texts_append(draw, menu_list_lines(t, rows, s.cursor_row, 120, s.menu_clock));
}

void menu_confirm_input_in(MenuState& s, std::uint16_t pressed, const MenuLeaveRace& leave,
                           MenuEffects& out) {
  const bool confirm = (pressed & PAD_CROSS) != 0;
  if ((pressed & PAD_TRIANGLE) != 0 || (confirm && s.cursor_row == 1)) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    // The payload is saved before the page change replaces `s.page`. A question asked from row 1
    // has payload 0 and returns to row 1; payload 1 returns to row 2.
    const std::uint8_t asked = s.page.payload;
    menus_goto_page(s, menu_page(MenuPageTag::Pause));
    s.cursor_row = static_cast<std::uint8_t>(asked + 1);
    return;
  }
  if (!confirm) return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  out.music_resume = 1;
  // A restart ends here: the menu closes and `flow_stage` is set, while the league in progress and
  // the save copy stay untouched.
  if (s.page.payload != 0) {
    menus_goto_page(s, menu_page(MenuPageTag::None));
    s.flow_stage = 4;
    return;
  }
  // Whether a league was running is noted before the reset, since its file is deleted only in that
  // case. The reset comes before menus_after_race, which thus gets a state without a league.
  const bool league = s.league_in_progress.has_value();
  s.league_in_progress.reset();
  if (league && leave.delete_league_file != nullptr) leave.delete_league_file();
  // Without a callback the menus keep the save copy they already have.
  menus_after_race(s, leave.fresh_copy != nullptr ? leave.fresh_copy() : s.save_copy);
}

void menu_confirm_input(MenuState& s, const MenuTables& /*t*/, std::uint16_t pressed,
                        MenuEffects& out) {
  menu_confirm_input_in(s, pressed, menu_leave_race(), out);
}

}  // namespace gw::game
