// game/screens/charselect.cpp: each player steers their own cursors; only a character the save
// has opened, with a vehicle it may drive and not already confirmed by the other player, can be
// confirmed. The preview karts are the session's own record and one made for player 2's pair,
// cached because making one reads model files from the disc.
#include "screens/charselect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/fault.hpp"
#include "disc/lib.hpp"
#include "services/pad.hpp"
#include "sim/init.hpp"
#include "sim/render.hpp"
#include "sim/save.hpp"

namespace gw::game {

namespace {

// The refusal keys work in pairs: the column's draw shows one of taken, closed or no-vehicle
// together with a second line, which is the wrong-vehicle text for no-vehicle and the not-allowed
// text for the other two. These are addresses used as keys for menu_text_ref, not the texts
// themselves.
constexpr std::uint32_t CS_TEXT_READY = 0x800B0340;
constexpr std::uint32_t CS_TEXT_TAKEN = 0x800B05F8;
constexpr std::uint32_t CS_TEXT_CLOSED = 0x800B05E8;
constexpr std::uint32_t CS_TEXT_NO_VEHICLE = 0x800B05F4;
constexpr std::uint32_t CS_TEXT_NOT_ALLOWED = 0x800B01D0;
constexpr std::uint32_t CS_TEXT_WRONG_VEHICLE = 0x800B01DC;
constexpr std::array<std::uint32_t, 2> CS_TEXT_PLAYER = {0x800B05E0, 0x800B05E4};
// The blend value for the page's texts. The name and vehicle of a character the other player has
// confirmed are drawn with 0 instead.
constexpr std::uint8_t CS_OPAQUE = 96;
// Colours keep red in the low byte, then green, then blue: 0x0000FF is red, and 0x007FFF is full
// red with half green, so orange.
constexpr std::uint32_t CS_GREEN = 0x00FF00;
constexpr std::uint32_t CS_RED = 0x0000FF;
constexpr std::uint32_t CS_CYAN = 0xFFFF00;
constexpr std::uint32_t CS_ORANGE = 0x007FFF;
constexpr std::uint32_t CS_MAGENTA = 0xFF00FF;
// The arrows' fixed limit: at the last entry of a shorter list the arrow still shows, red.
constexpr std::int32_t CS_ARROW_LIMIT = 24;

// A cursor before or past the list gives id 0. That can also be a real entry, so a caller cannot
// tell the two apart from the result.
std::uint8_t cs_entry(std::span<const std::uint8_t> list, std::int32_t at) {
  return at >= 0 && static_cast<std::size_t>(at) < list.size() ? list[at] : 0;
}

// The first match counts when a value is listed twice, and a value that is absent gives position
// 0, the same as the first entry.
std::uint8_t cs_index_of(std::span<const std::uint8_t> list, std::uint8_t value) {
  const auto it = std::ranges::find(list, value);
  return it == list.end() ? 0 : static_cast<std::uint8_t>(it - list.begin());
}

// Sprites are added behind those already there, so the order of calls is the order in the draw
// list.
void cs_texts_append(MenuDraw& draw, const std::vector<assets::HudSprite>& sprites) {
  draw.texts.insert(draw.texts.end(), sprites.begin(), sprites.end());
}

// One player's side of the page: the cursors and the picks they steer.
struct CsPlayer {
  // The four pointers lead into the MenuState given to cs_player, so a write through them changes
  // the menu at once and they are valid only while that state lives. Player 1 steers with the
  // menu's general cursor, row for the character and column for the vehicle; player 2 has a cursor
  // of their own.
  std::uint8_t* char_cursor;
  std::uint8_t* vehicle_cursor;
  std::uint8_t* character;
  std::uint8_t* vehicle;
};

CsPlayer cs_player(MenuState& s, std::size_t i) {
  if (i == 0) return {&s.cursor_row, &s.cursor_col, &s.p1_character, &s.p1_vehicle};
  return {&s.p2_cursor.row, &s.p2_cursor.col, &s.p2_character, &s.p2_vehicle};
}

// The picks after a character move: the character under the cursor and its own vehicle.
void cs_refresh_picks(const MenuTables& t, const CsPlayer& p) {
  // The cursor byte is read as signed, so 255 counts as -1 and falls to cs_entry's 0 rather than
  // to a far position. The id found must have an entry in the character-to-vehicle table, or the
  // program stops before any pick is written.
  const std::uint8_t character = cs_entry(t.characters, static_cast<std::int8_t>(*p.char_cursor));
  if (character >= t.character_vehicles.size())
    base::fatal(fmt::format("character select: character {} has no vehicle entry (of {})",
                            character, t.character_vehicles.size()));
  *p.character = character;
  *p.vehicle = t.character_vehicles[character];
  *p.vehicle_cursor = cs_index_of(t.vehicles, *p.vehicle);
}

// The vehicle cursor's step; true when it moved.
bool cs_vehicle_step(const MenuTables& t, const CsPlayer& p, std::uint16_t pressed) {
  // Each direction counts only while there is room for it. With five vehicles and the cursor on 2,
  // right and left together give 1 - 1 = 0 and nothing moves; on 0 the same two presses give 1 - 0
  // = 1, a step right.
  const std::int32_t u = *p.vehicle_cursor;
  const std::int32_t m = static_cast<std::int32_t>(t.vehicles.size());
  const std::int32_t d = ((pressed & PAD_RIGHT) != 0 && u < m - 1 ? 1 : 0) -
                         ((pressed & PAD_LEFT) != 0 && u > 0 ? 1 : 0);
  // False leaves cursor and pick untouched, so the callers play no sound and do not count a
  // change.
  if (d == 0) return false;
  *p.vehicle_cursor = static_cast<std::uint8_t>(u + d);
  *p.vehicle = t.vehicles[static_cast<std::size_t>(u + d)];
  return true;
}

// Two save bits are needed: one for the character alone and one for this character with this
// vehicle. The column's draw tests the same two bits, so a pair it shows as locked is also one
// that cannot be confirmed.
bool cs_can_confirm(const sim::SaveBlock& save, std::uint8_t character, std::uint8_t vehicle) {
  return sim::save_option_bit(save, character) && sim::save_course_bit(save, character, vehicle);
}

// Back out of the page to where the race set-up came from.
void cs_leave(MenuState& s, const MenuTables& t, std::uint8_t kind_before) {
  // The kind is overwritten here, which is why the caller hands in the earlier one by value: the
  // choice of page below still needs it.
  s.setup_kind = 2;
  // SECRETS is the way back only when the earlier kind was not 2 and the current slot lies in
  // worlds 0 to 6. Without a slot, or from world 7 up, the way back is COURSE MENU.
  const bool secrets = kind_before != 2 && s.current_slot && s.current_slot->world < 7;
  menus_goto_page(s, menu_page(secrets ? MenuPageTag::Secrets : MenuPageTag::CourseMenu), t);
  s.flow_stage = 1;
}

// True for a league that exists but has not started. It decides what confirming leads to, and
// whether backing out of the one-player form throws the league away.
bool cs_league_waiting(const MenuState& s) {
  return s.league_in_progress && !s.league_in_progress->started;
}

// A league not begun gets its racers and its file, and LEAGUE MENU opens; a draw that fails is
// reported and changes nothing (a half-filled league is never kept or written).
void cs_league_start(MenuState& s, const MenuTables& t, const CharSelectLinks& links,
                     std::span<const std::array<std::uint8_t, 2>> picks) {
  // Reading the executable and the seed happens here, at the moment of the draw, and not on each
  // input step. The caller must have seen cs_league_waiting return true, because the league is
  // dereferenced without a test.
  const sim::ExeText exe = links.exe();
  sim::PsRand rand{links.seed()};
  // Both filters of the draw accept any id, so the save's locks do not limit what may be drawn for
  // the other racers.
  const sim::IdAccept every = [](std::uint8_t) { return true; };
  // The draw works on a copy. The menu's league is replaced only after success, so a failed draw
  // leaves it as it was and the next confirm can try again.
  LeagueRecord record = *s.league_in_progress;
  if (auto drawn = league_pick_karts(record, exe, rand, picks, every, every); !drawn) {
    links.warn(fmt::format("league: {}", drawn.error().text));
    return;
  }
  // The finished record goes into the state first and the file is written from there, so the two
  // hold the same league.
  s.league_in_progress = std::move(record);
  links.write_league(*s.league_in_progress);
  menus_goto_page(s, menu_page(MenuPageTag::LeagueMenu), t);
  s.flow_stage = 1;
}

// Both forms end in the race (or the league) once everyone has confirmed.
void cs_all_confirmed(MenuState& s, const MenuTables& t, const CharSelectLinks& links,
                      std::span<const std::array<std::uint8_t, 2>> picks) {
  // A waiting league must be looked for first, since the lines below leave the menus for the race.
  // If its draw fails, the function still returns here and the page stays open.
  if (cs_league_waiting(s)) {
    cs_league_start(s, t, links, picks);
    return;
  }
  menus_goto_page(s, menu_page(MenuPageTag::None), t);
  s.flow_stage = 4;
}

// The steps run in a fixed order: character, vehicle, back, confirm. A cursor move and a confirm
// in one frame therefore confirm the new pair, and back wins over confirm because it returns
// first.
void cs_input_one(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                  const CharSelectLinks& links, MenuEffects& out) {
  const CsPlayer p1 = cs_player(s, 0);
  const bool up = (pressed & PAD_UP) != 0;
  const bool down = (pressed & PAD_DOWN) != 0;
  const std::int32_t n = static_cast<std::int32_t>(t.characters.size());
  const std::int32_t r = menu_cursor_row(s);
  bool moved = false;
  if (up && r > 0) {
    // Up and down together leave the row where it is but still count as a move: on row 3 it stays
    // 3, the sound plays and the vehicle returns to the character's own. On row 0 the first branch
    // is closed, so down takes the cursor to 1.
    s.cursor_row = static_cast<std::uint8_t>(down ? r : r - 1);
    moved = true;
  } else if (down && r < n - 1) {
    s.cursor_row = static_cast<std::uint8_t>(r + 1);
    moved = true;
  }
  if (moved) {
    out.sounds.push_back(MENU_SOUND_CURSOR);
    cs_refresh_picks(t, p1);
    s.flow_stage = 1;
  }
  // This runs after the picks are refreshed, so a character move and a right press in one frame
  // end one place to the right of the new character's own vehicle.
  if (cs_vehicle_step(t, p1, pressed)) {
    out.sounds.push_back(MENU_SOUND_CURSOR);
    s.flow_stage = 1;
  }
  if ((pressed & PAD_TRIANGLE) != 0) {
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    // Backing out drops a league that has not started, both in memory and on disc. The remove link
    // may be empty and is tested; the links used for starting a league are called untested and
    // must be set.
    if (cs_league_waiting(s)) {
      s.league_in_progress.reset();
      if (links.remove_league) links.remove_league();
    }
    s.race_menu_second = 0;
    cs_leave(s, t, s.setup_kind);
    return;
  }
  // A confirm on a closed pair is silent here, while the two-player form plays its sound before it
  // checks the pair.
  if ((pressed & PAD_CROSS) == 0 || !cs_can_confirm(s.save_copy, s.p1_character, s.p1_vehicle))
    return;
  out.sounds.push_back(MENU_SOUND_CONFIRM);
  const std::array<std::array<std::uint8_t, 2>, 1> picks = {{{s.p1_character, s.p1_vehicle}}};
  cs_all_confirmed(s, t, links, picks);
}

void cs_input_two(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                  const CharSelectLinks& links, MenuEffects& out) {
  // The caller supplies player 1's presses; player 2's are worked out from the pad words of the
  // last step and of this one.
  const std::array<std::uint16_t, 2> presses = {
      pressed, menu_presses(s.p2_previous_pad, s.p2_held_pad)};
  // The held word becomes the previous one before any return below, so a button kept down is not
  // taken for a new press on the next step.
  s.p2_previous_pad = s.p2_held_pad;
  const std::int32_t n = static_cast<std::int32_t>(t.characters.size());
  for (std::size_t i = 0; i < 2; ++i) {
    // A confirmed player's cursors are frozen until they take the confirmation back.
    if (s.select_confirmed[i] != 0) continue;
    const CsPlayer p = cs_player(s, i);
    const std::int32_t r = i == 0 ? menu_cursor_row(s) : std::int32_t{*p.char_cursor};
    bool changed = false;
    // Up wins when both directions are pressed, except on the first row, where down still moves.
    if ((presses[i] & PAD_UP) != 0 && r > 0) {
      *p.char_cursor = static_cast<std::uint8_t>(r - 1);
      changed = true;
    } else if ((presses[i] & PAD_DOWN) != 0 && r < n - 1) {
      *p.char_cursor = static_cast<std::uint8_t>(r + 1);
      changed = true;
    }
    if (changed) {
      out.sounds.push_back(MENU_SOUND_CURSOR);
      cs_refresh_picks(t, p);
    }
    if (cs_vehicle_step(t, p, presses[i])) {
      out.sounds.push_back(MENU_SOUND_CURSOR);
      changed = true;
    }
    // Only player 1's changes set the stage. Their preview is drawn from the session's own record,
    // while player 2's comes from a separate record handed to menus_preview_models.
    if (changed && i == 0) s.flow_stage = 1;
  }

  // k counts the confirmed players and is kept in step with the flags through the loop below. That
  // loop is separate from the cursor loop so that both players' moves are done before any pick is
  // compared.
  std::int32_t k = (s.select_confirmed[0] != 0 ? 1 : 0) + (s.select_confirmed[1] != 0 ? 1 : 0);
  const std::uint8_t kind_before = s.setup_kind;
  for (std::size_t i = 0; i < 2; ++i) {
    const bool back = (presses[i] & PAD_TRIANGLE) != 0;
    const bool confirm = (presses[i] & PAD_CROSS) != 0;
    // With back and confirm pressed together, confirm wins, the reverse of the one-player form.
    if (back && !confirm) {
      out.sounds.push_back(MENU_SOUND_CONFIRM);
      // With nobody confirmed, k goes from 0 to -1 and the page closes. A confirmed player takes
      // their own confirmation back, 1 to 0, and stays. If only the other has confirmed, back
      // changes nothing. When player 1 is confirmed and both press back in one frame, k runs 1, 0,
      // -1 and the page closes.
      if (k == 0 || s.select_confirmed[i] != 0) --k;
      s.select_confirmed[i] = 0;
      if (k == -1) {
        cs_leave(s, t, kind_before);
        return;
      }
      continue;
    }
    if (!confirm) continue;
    out.sounds.push_back(MENU_SOUND_CONFIRM);
    // A player already confirmed is not counted twice.
    if (s.select_confirmed[i] != 0) continue;
    const CsPlayer p = cs_player(s, i);
    const std::size_t other = 1 - i;
    // Only the characters are compared, so a different vehicle does not help. If both confirm the
    // same character in one frame, player 1 is handled first and gets it, and player 2 is refused.
    const bool taken =
        s.select_confirmed[other] != 0 && *cs_player(s, other).character == *p.character;
    if (taken || !cs_can_confirm(s.save_copy, *p.character, *p.vehicle)) continue;
    s.select_confirmed[i] = 1;
    if (++k < 2) continue;
    // The flags are cleared before the start. If a league's draw then fails, the page is still
    // open and both players have to confirm again.
    s.select_confirmed = {0, 0};
    const std::array<std::array<std::uint8_t, 2>, 2> picks = {
        {{s.p1_character, s.p1_vehicle}, {s.p2_character, s.p2_vehicle}}};
    cs_all_confirmed(s, t, links, picks);
    return;
  }
}

// One player's column.
void cs_draw_column(const MenuState& s, const MenuTables& t, std::size_t i, std::int32_t x,
                    bool two, MenuDraw& draw) {
  // In the one-player form both flags are false, so leftover confirmations cannot change the
  // column.
  const bool mine = two && s.select_confirmed[i] != 0;
  const bool other = two && s.select_confirmed[1 - i] != 0;
  // The back prompt is left out for a player who has not confirmed while the other has, which is
  // exactly the case in which the input step ignores their back.
  if (!(other && !mine)) cs_texts_append(draw, menu_prompt_second(t, x, 30, 0, mine || other));
  // A confirmed column ends with the player's tag and the ready text. The names and arrows are
  // left out, and menus_preview_models leaves out the kart as well.
  if (mine) {
    cs_texts_append(draw, assets::hud_text(t.hud, menu_text_ref(t, CS_TEXT_PLAYER[i]), x, 120,
                                           assets::HUD_ALIGN_BOTTOM, 1, 6, CS_OPAQUE));
    cs_texts_append(draw, assets::hud_text(t.hud, menu_text_ref(t, CS_TEXT_READY), x, 120,
                                           assets::HUD_ALIGN_TOP, 1, 5, CS_OPAQUE));
    return;
  }
  cs_texts_append(draw, menu_prompt_first(t, x, 210, 0, false));
  const std::int32_t char_cursor =
      i == 0 ? std::int32_t{menu_cursor_row(s)} : std::int32_t{s.p2_cursor.row};
  const std::int32_t vehicle_cursor = i == 0 ? s.cursor_col : s.p2_cursor.col;
  const std::uint8_t c = cs_entry(t.characters, char_cursor);
  const std::uint8_t v = cs_entry(t.vehicles, vehicle_cursor);
  const sim::SaveBlock& save = s.save_copy;
  const bool unlocked = sim::save_option_bit(save, c);
  const std::uint8_t other_pick = i == 0 ? s.p2_character : s.p1_character;
  // A locked character never counts as taken, so its column shows the closed message even when the
  // other player's pick has the same id.
  const bool taken = other && other_pick == c && unlocked;
  const std::uint8_t blend = taken ? 0 : CS_OPAQUE;

  const std::string_view locked = menu_text_ref(t, MENU_TEXT_LOCKED);
  const std::string_view name = unlocked && c < t.character_names.size()
                                    ? std::string_view(t.character_names[c])
                                    : locked;
  cs_texts_append(draw, assets::hud_text(t.hud, name, x, 60, assets::HUD_ALIGN_TOP, 2, 4, blend));
  // The vehicle's name needs the character to be open too; under a locked character the vehicle
  // reads as locked whatever its own bit says.
  const bool allowed = sim::save_course_bit(save, c, v);
  const std::string_view vehicle = allowed && unlocked && v < t.vehicle_names.size()
                                       ? std::string_view(t.vehicle_names[v])
                                       : locked;
  // The layout is kept, not just its sprites, because the side arrows are placed by its width.
  const assets::HudTextLayout vehicle_text =
      assets::hud_text_alt(t.hud, vehicle, x, 180, assets::HUD_ALIGN_BOTTOM, 2, 4, blend);
  cs_texts_append(draw, vehicle_text.sprites);

  const bool refused = taken || !unlocked || !allowed;
  // The reasons have an order: taken comes first, then a closed character, and the vehicle is
  // blamed only when the character is open and free.
  std::uint32_t key = taken ? CS_TEXT_TAKEN : CS_TEXT_CLOSED;
  if (!allowed && unlocked && !taken) key = CS_TEXT_NO_VEHICLE;

  const std::int32_t p = menu_arrow_pulse(t, s.menu_clock);
  const auto any = [](std::span<const std::uint8_t> list, auto&& ok) {
    return std::ranges::any_of(list, ok);
  };
  // Green means that some entry further in that direction can be chosen, not that the next one
  // can: three locked entries followed by an open one still give a green arrow.
  const auto colour = [](bool green) { return green ? CS_GREEN : CS_RED; };
  const std::span<const std::uint8_t> chars(t.characters);
  const std::span<const std::uint8_t> vehicles(t.vehicles);
  const auto char_open = [&save](std::uint8_t id) { return sim::save_option_bit(save, id); };
  const auto drivable = [&save, c](std::uint8_t id) { return sim::save_course_bit(save, c, id); };
  // Keeps first and subspan within the list. With 10 entries and the cursor on 9, the part behind
  // it starts at 10, which is empty and valid, and any_of on it is false.
  const auto clamp_at = [](std::span<const std::uint8_t> list, std::int32_t at) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, std::int64_t(list.size())));
  };
  if (char_cursor > 0)
    draw.shapes.push_back(menu_arrow(
        t, x, 50, 0, colour(any(chars.first(clamp_at(chars, char_cursor)), char_open)), p, p));
  if (char_cursor < CS_ARROW_LIMIT)
    draw.shapes.push_back(menu_arrow(
        t, x, 80, 2048,
        colour(any(chars.subspan(clamp_at(chars, char_cursor + 1)), char_open)), p, p));
  // The arrows stand 16 outside the text on both sides: for a vehicle text 80 wide at x 128 they
  // are at 128 - 40 - 16 = 72 and 128 + 40 + 16 = 184.
  const std::int32_t half = vehicle_text.width / 2;
  if (vehicle_cursor > 0)
    draw.shapes.push_back(menu_arrow(
        t, x - half - 16, 174, 3072,
        colour(unlocked && any(vehicles.first(clamp_at(vehicles, vehicle_cursor)), drivable)), p,
        p));
  if (vehicle_cursor < CS_ARROW_LIMIT)
    draw.shapes.push_back(menu_arrow(
        t, x + half + 16, 174, 1024,
        colour(unlocked && any(vehicles.subspan(clamp_at(vehicles, vehicle_cursor + 1)), drivable)),
        p, p));

  // The message blinks with the menu clock, 15 ticks on and 15 off: at 44 the remainder is 14 and
  // it shows, at 45 it is 15 and it is gone until 60.
  if (refused && s.menu_clock % 30 < 15) {
    const std::uint32_t tint = key == CS_TEXT_NO_VEHICLE ? CS_CYAN
                               : key == CS_TEXT_CLOSED   ? CS_ORANGE
                                                         : CS_MAGENTA;
    const std::uint32_t second = key == CS_TEXT_NO_VEHICLE ? CS_TEXT_WRONG_VEHICLE
                                                           : CS_TEXT_NOT_ALLOWED;
    cs_texts_append(draw, assets::hud_text_tinted(t.hud, menu_text_ref(t, key), x, 120,
                                                  assets::HUD_ALIGN_TOP, 2, 0, CS_OPAQUE, tint));
    cs_texts_append(draw, assets::hud_text_tinted(t.hud, menu_text_ref(t, second), x, 120,
                                                  assets::HUD_ALIGN_BOTTOM, 2, 0, CS_OPAQUE, tint));
  }
}

}  // namespace

// Gathers what starting or dropping a league needs from outside the menu state. Building it is
// cheap enough for each input step, because the files are touched only when a link is called.
CharSelectLinks char_select_links() {
  CharSelectLinks links;
  links.exe = [] { return menus_exe_parse(sim::exe_text_from_psx(menus_exe_read())); };
  links.seed = [] { return clock_seed(); };
  links.write_league = [](const LeagueRecord& record) { league_write_file(record); };
  links.remove_league = [] { league_file_delete(); };
  links.warn = [](const std::string& text) { fmt::print(stderr, "{}\n", text); };
  return links;
}

// Two columns stand evenly on either side of x 256, where the single one goes. Any player count
// other than 2 is drawn as one player, and the input step splits on the same test.
void menu_char_select_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw) {
  if (s.select_players == 2) {
    cs_draw_column(s, t, 0, 128, true, draw);
    cs_draw_column(s, t, 1, 384, true, draw);
  } else {
    cs_draw_column(s, t, 0, 256, false, draw);
  }
}

// Takes the links from the caller, so the page can run with other ones in place of the real
// executable, clock and league file.
void menu_char_select_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const CharSelectLinks& links, MenuEffects& out) {
  if (s.select_players == 2) {
    cs_input_two(s, t, pressed, links, out);
  } else {
    cs_input_one(s, t, pressed, links, out);
  }
}

void menu_char_select_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out) {
  menu_char_select_input_in(s, t, pressed, char_select_links(), out);
}

// ---- the preview karts ---------------------------------------------------------------------

namespace {

// Byte offsets into a kart record. CS_AT_CHARACTER is the highest of them, so preview_kart_place's
// single size check against it covers every read and write made through them.
constexpr std::size_t CS_AT_POSITION = 0;
constexpr std::size_t CS_AT_ANGLE = 12;
constexpr std::size_t CS_AT_SPIN = 14;
constexpr std::size_t CS_AT_ZERO = 16;
// Three matrices of nine 16-bit values, 18 bytes each, starting 32 bytes apart. A placed kart gets
// the same rotation in each.
constexpr std::array<std::size_t, 3> CS_AT_MATRICES = {396, 428, 460};
constexpr std::size_t CS_AT_POINT = 816;  // x, y, z 8 bytes apart
constexpr std::size_t CS_AT_TINT = 1044;  // vehicle factor; the rider's beside it, 4 apart
constexpr std::size_t CS_AT_VEHICLE = 1201;
constexpr std::size_t CS_AT_CHARACTER = 1202;
constexpr std::int64_t CS_SIDE = 24576;

// Reads low byte first and joins the bytes unsigned, so the sign appears only in the last cast.
// None of these four helpers checks the range; the record's size must be known beforehand.
std::int32_t cs_get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) |
                                   (std::uint32_t{b[at + 2]} << 16) |
                                   (std::uint32_t{b[at + 3]} << 24));
}
std::int16_t cs_get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}
// Keeps the low 32 bits, low byte first: -1 becomes four bytes of 255, and a larger value wraps
// instead of being clamped.
void cs_put32(std::vector<std::uint8_t>& b, std::size_t at, std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
void cs_put16(std::vector<std::uint8_t>& b, std::size_t at, std::int64_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  b[at] = static_cast<std::uint8_t>(u);
  b[at + 1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

// One cache for the whole process, made on the first call. Its callers share it, which is why it
// carries a lock.
PreviewCache& preview_cache() {
  static PreviewCache cache;
  return cache;
}

// The maker opens the disc on each call and gives nothing when the disc cannot be opened or the
// racer cannot be built.
PreviewMaker preview_maker_default() {
  return [](const sim::SimSession& session, std::uint8_t character,
            std::uint8_t vehicle) -> std::optional<std::vector<std::uint8_t>> {
    const auto disc = disc::disc_open_default();
    if (!disc) return std::nullopt;
    auto made = sim::session_make_racer(session, *disc, 1, character, vehicle);
    if (!made) return std::nullopt;
    return std::move(*made);
  };
}

std::optional<std::vector<std::uint8_t>> menus_kart_preview_in(PreviewCache& cache,
                                                               const PreviewMaker& make,
                                                               const sim::SimSession& session,
                                                               std::uint8_t character,
                                                               std::uint8_t vehicle) {
  // The lock is held while the record is made, so a second caller asking for the same pair waits
  // and then finds it in the cache instead of reading the disc again.
  const std::scoped_lock hold(cache.lock);
  const std::array<std::uint8_t, 2> pair = {character, vehicle};
  // One pair is kept at a time, with character and vehicle as its key; going back to an earlier
  // pair makes its record anew.
  if (cache.pair == pair) return cache.record;
  auto made = make(session, character, vehicle);
  // A failure is not stored: the cache keeps its last good pair, and the next call tries again.
  if (!made) return std::nullopt;
  cache.pair = pair;
  cache.record = *made;
  return made;
}

std::optional<std::vector<std::uint8_t>> menus_kart_preview(const sim::SimSession& session,
                                                            std::uint8_t character,
                                                            std::uint8_t vehicle) {
  static const PreviewMaker make = preview_maker_default();
  return menus_kart_preview_in(preview_cache(), make, session, character, vehicle);
}

std::vector<PreviewKart> menus_preview_models(
    const MenuState& s, const sim::SimSession& session,
    const std::optional<std::vector<std::uint8_t>>& second) {
  const bool two = s.select_players == 2;
  std::vector<PreviewKart> out;
  for (std::uint8_t slot = 0; slot < (two ? 2 : 1); ++slot) {
    // A confirmed player's kart disappears while their column shows the ready text.
    if (two && s.select_confirmed[slot] != 0) continue;
    std::span<const std::uint8_t> source;
    std::uint8_t character = 0;
    std::uint8_t vehicle = 0;
    std::int64_t side = 0;
    if (slot == 0) {
      source = session.player().bytes;
      character = s.p1_character;
      vehicle = s.p1_vehicle;
      side = two ? -CS_SIDE : 0;
    } else {
      // Without a record for player 2 their kart is simply missing. Each result carries its slot,
      // so the list may hold slot 1 alone or be empty.
      if (!second) continue;
      source = *second;
      character = s.p2_character;
      vehicle = s.p2_vehicle;
      side = CS_SIDE;
    }
    // The menu clock drives the spin, so the kart keeps turning on the page.
    std::vector<std::uint8_t> record = preview_kart_place(
        session, source, character, vehicle, {side, 6144, 32768}, 0, s.menu_clock, 3072);
    const bool open = sim::save_option_bit(s.save_copy, character);
    bool drivable = open;
    // The vehicle's own bit is asked unless flag 0x80 is set and the kind is not 2; in that case
    // an open character is enough for the vehicle to be shown lit.
    if (open && ((s.setup_flags & 0x80) == 0 || s.setup_kind == 2))
      drivable = sim::save_course_bit(s.save_copy, character, vehicle);
    for (std::size_t i = 0; i < 3; ++i) {
      // 4096 is a full factor and 0 makes the part black. The vehicle's three factors lie at 1044,
      // 1048 and 1052 and the rider's two bytes after each, so an open rider can sit in a dark
      // vehicle.
      cs_put16(record, CS_AT_TINT + 4 * i, drivable ? 4096 : 0);
      cs_put16(record, CS_AT_TINT + 4 * i + 2, open ? 4096 : 0);
    }
    out.push_back(PreviewKart{slot, std::move(record)});
  }
  return out;
}

namespace {

// The two line-ups of the Standings page: after a race and by points.
struct LeagueLine {
  // Spacing, height and depth are offsets in the camera's axes. They are scaled by 4096 / divisor,
  // so a larger divisor brings the whole line nearer.
  std::int64_t spacing;
  std::int64_t height;
  std::int64_t depth;
  std::int32_t angle;
  std::int64_t divisor;
};
constexpr LeagueLine LINE_BY_LAST_RACE{0x3000, -3840, 0x8000, 384, 0x600};
constexpr LeagueLine LINE_BY_POINTS{0x3400, 3072, 0x8000, 192, 0x700};

}  // namespace

std::vector<PreviewKart> menus_league_karts(const LeagueRecord& league, bool by_last_race,
                                            const sim::SimSession& session, std::uint32_t clock) {
  std::vector<std::uint8_t> order;
  if (by_last_race) {
    order.assign(league.finish.begin(), league.finish.end());
  } else {
    for (const std::size_t r : sim::rank_order_desc(league.points))
      order.push_back(static_cast<std::uint8_t>(r));
  }
  const bool two = league.players == 2;
  // Keeps the leading places, three for two players and six otherwise. A shorter order would be
  // filled up with racer 0.
  order.resize(two ? 3 : 6);
  const LeagueLine& line = by_last_race ? LINE_BY_LAST_RACE : LINE_BY_POINTS;
  // Centres the line on 0. Six karts 0x3000 (12288) apart start at -(5 * 12288 / 2) = -30720 and
  // end at 30720; three start at -12288 with the middle one at 0.
  const std::int64_t first = -((two ? 2 : 5) * line.spacing / 2);
  std::vector<PreviewKart> out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint8_t racer = order[i];
    // A racer number without a kart leaves a gap: position and slot come from i, so the others do
    // not close up.
    if (racer >= league.karts.size()) continue;
    const auto [character, vehicle] = league.karts[racer];
    const std::int64_t x = first + static_cast<std::int64_t>(i) * line.spacing;
    out.push_back(PreviewKart{static_cast<std::uint8_t>(i),
                              preview_kart_place(session, session.player().bytes, character,
                                                 vehicle, {x, line.height, line.depth}, line.angle,
                                                 clock, line.divisor)});
  }
  return out;
}

// Makes a copy of a kart record that stands at an offset from the race camera, given in the
// camera's own axes, and is turned relative to it. It therefore looks the same wherever the camera
// is. Bytes not written here keep the source's values.
std::vector<std::uint8_t> preview_kart_place(const sim::SimSession& session,
                                             std::span<const std::uint8_t> source,
                                             std::uint8_t character, std::uint8_t vehicle,
                                             const std::array<std::int64_t, 3>& offset,
                                             std::int32_t angle, std::uint32_t spin_source,
                                             std::int64_t divisor) {
  if (source.size() <= CS_AT_CHARACTER)
    base::fatal(fmt::format("preview kart: a record of {} bytes (at least {} wanted)",
                            source.size(), CS_AT_CHARACTER + 1));
  // A turn is 4096 units and takes 256 ticks: tick 64 gives 1024, a quarter turn, and tick 256 is
  // back at 0.
  const std::int32_t spin = static_cast<std::int32_t>((spin_source % 256) * 16);
  const sim::Matrix3 r = sim::trig_rotation_matrix(session.camera_tables, angle, spin, 0);
  const sim::Matrix3& cam = session.camera1.race_camera.matrix;
  const sim::Point3& eye = session.camera1.race_camera.eye;
  // The sideways offset is first cut to 5/8, then all three are scaled alike. For player 2's
  // preview, 24576 becomes 15360 and, with divisor 3072, 20480; the height 6144 becomes 8192 and
  // the depth 32768 becomes 43690.
  const std::array<std::int64_t, 3> view = {(offset[0] * 5 / 8) * 4096 / divisor,
                                            offset[1] * 4096 / divisor,
                                            offset[2] * 4096 / divisor};
  const auto c = [&cam](std::size_t row, std::size_t col) { return std::int64_t{cam[3 * row + col]}; };

  std::vector<std::uint8_t> out(source.begin(), source.end());
  std::array<std::int64_t, 3> pos{};
  for (std::size_t j = 0; j < 3; ++j) {
    // Summing down the camera matrix's columns applies its transpose, which for a rotation is the
    // inverse, and so turns camera axes into world axes. The shift by 12 removes the matrix's
    // scale, in which 4096 is 1.
    const std::int64_t moved = (c(0, j) * view[0] + c(1, j) * view[1] + c(2, j) * view[2]) >> 12;
    // The sum wraps to 32 bits, so pos holds the same value the record stores and the reference
    // point below is built on it.
    pos[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(eye[j] + moved));
    cs_put32(out, CS_AT_POSITION + 4 * j, pos[j]);
  }
  // The stored angles are the same three that made the rotation matrix above: angle, spin and 0.
  cs_put16(out, CS_AT_ANGLE, angle);
  cs_put16(out, CS_AT_SPIN, spin);
  cs_put16(out, CS_AT_ZERO, 0);
  out[CS_AT_CHARACTER] = character;
  out[CS_AT_VEHICLE] = vehicle;

  // The kart's rotation goes through the same transposed camera matrix as its position. With the
  // kart's own rotation alone, it would turn against the view whenever the camera points
  // elsewhere.
  std::array<std::int64_t, 9> m{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      m[3 * i + j] = static_cast<std::int16_t>(
          (c(0, i) * r[j] + c(1, i) * r[3 + j] + c(2, i) * r[6 + j]) >> 12);
  for (const std::size_t at : CS_AT_MATRICES)
    for (std::size_t e = 0; e < 9; ++e) cs_put16(out, at + 2 * e, m[e]);

  // The second reference point keeps its place relative to the kart.
  std::array<std::int64_t, 3> w{};
  // Both points are read from the source, because the position in the copy has already been
  // overwritten.
  for (std::size_t j = 0; j < 3; ++j)
    w[j] = std::int64_t{cs_get32(source, CS_AT_POINT + 8 * j)} -
           cs_get32(source, CS_AT_POSITION + 4 * j);
  const auto o = [&source](std::size_t row, std::size_t col) {
    return std::int64_t{cs_get16(source, CS_AT_MATRICES[0] + 2 * (3 * row + col))};
  };
  // The transpose of the source's first matrix takes the old rotation out, leaving the point in
  // the kart's own axes. The loop below applies the new matrix and adds the new position. If both
  // rotations are equal, the old distance comes back apart from rounding.
  std::array<std::int64_t, 3> local{};
  for (std::size_t j = 0; j < 3; ++j)
    local[j] = (o(0, j) * w[0] + o(1, j) * w[1] + o(2, j) * w[2]) >> 12;
  for (std::size_t j = 0; j < 3; ++j) {
    const std::int64_t turned =
        (m[3 * j] * local[0] + m[3 * j + 1] * local[1] + m[3 * j + 2] * local[2]) >> 12;
    cs_put32(out, CS_AT_POINT + 8 * j, pos[j] + turned);
  }
  return out;
}

}  // namespace gw::game
