// CHARACTER SELECT: both forms' cursors and picks, the refusals and their blinking texts, back and
// confirm (the race start, a new league's racers and file), and the turning preview karts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "screens/charselect.hpp"
#include "services/pad.hpp"
#include "sim/exe.hpp"
#include "sim/save.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_menus.hpp"

namespace gw::game {
namespace charselect_test {
namespace {

// Characters 0..24 but 3, 7 and 20 (22 entries); character c owns vehicle c + 10; the vehicles
// are those of the even characters (12 entries).
const MenuTables& tables() {
  // Parsed once on first use and shared by the tests, so nothing may change it; tests that need
  // other records build their own file, as the failing draw does.
  static const MenuTables t =
      *menu_tables_from_exe(testkit::menu_exe_file(testkit::menu_records()));
  return t;
}

std::string text(std::uint32_t key) { return menu_text(tables(), key); }

// A value that is not in the list gives the list's size, one past the last valid index. An odd
// character's vehicle does this with the vehicle list: 15 gives 12.
std::uint8_t index_of(const std::vector<std::uint8_t>& list, std::uint8_t value) {
  return static_cast<std::uint8_t>(std::ranges::find(list, value) - list.begin());
}

void open_character(sim::SaveBlock& save, std::uint8_t c) {
  // The characters are one 32-bit word with a bit each, so the new bit is ORed in and the
  // characters already open stay open.
  sim::save_set_u32(save, sim::SAVE_CHARACTERS,
                    sim::save_u32(save, sim::SAVE_CHARACTERS) | (1u << c));
}
void allow(sim::SaveBlock& save, std::uint8_t c, std::uint8_t v) {
  // Each character has eight bytes of vehicle bits. For character 6 and vehicle 16 the byte is 8 *
  // 6 + 16 / 8 = 50 past the start of the sets, and the bit is 16 % 8 = 0.
  const std::size_t at = sim::SAVE_VEHICLE_SETS + 8 * std::size_t{c} + v / 8;
  sim::save_set_u8(save, at, static_cast<std::uint8_t>(sim::save_u8(save, at) | (1u << (v % 8))));
}

// Every character open, each allowed its own vehicle and vehicles 10 to 35.
sim::SaveBlock everything_open() {
  sim::SaveBlock save;
  for (std::uint8_t c = 0; c < 25; ++c) {
    open_character(save, c);
    // Own vehicles run from 0 + 10 to 24 + 10, so the range 10 to 35 already covers them and no
    // separate call is needed.
    for (std::uint8_t v = 10; v < 36; ++v) allow(save, c, v);
  }
  return save;
}

// The page for `players` with player 1 on character `c1` (and player 2 on `c2`), picks made.
MenuState page(std::uint8_t players, std::uint8_t c1, std::uint8_t c2 = 1) {
  const MenuTables& t = tables();
  MenuState s;
  s.page = menu_page(MenuPageTag::CharSelect);
  s.select_players = players;
  s.save_copy = everything_open();
  s.p1_character = c1;
  s.p1_vehicle = t.character_vehicles[c1];
  // The cursors index the tables' lists while the picks hold the character and vehicle numbers
  // themselves. Both must be set to match, because a cursor move is made from the index and not
  // from the pick.
  s.cursor_row = index_of(t.characters, c1);
  s.cursor_col = index_of(t.vehicles, s.p1_vehicle);
  s.p2_character = c2;
  // An odd character's own vehicle is not in the vehicle list and would leave the cursor past its
  // end, so player 2 gets vehicle 10, which is listed.
  s.p2_vehicle = c2 % 2 == 0 ? t.character_vehicles[c2] : 10;
  s.p2_cursor = {index_of(t.characters, c2), index_of(t.vehicles, s.p2_vehicle)};
  // With nothing held before, the first word a test passes for player 2 counts as newly pressed.
  s.p1_previous_pad = 0;
  s.p2_previous_pad = 0;
  // The tests watch this byte for 1 after a move or a page change and 4 at a race start. Starting
  // from 2 makes an untouched byte recognisable.
  s.flow_stage = 2;
  return s;
}

// Replaces the page's outside calls with ones that count or store what they were given. The
// closures keep a pointer to this object, so it must outlive the links made from it.
struct Recorder {
  std::optional<std::vector<std::uint8_t>> exe_file;  // none: the page's own tables' file
  std::vector<LeagueRecord> written;
  int removed = 0;
  std::vector<std::string> warnings;
  CharSelectLinks links() {
    CharSelectLinks l;
    l.exe = [this] {
      return *sim::exe_text_from_psx(
          exe_file ? *exe_file : testkit::menu_exe_file(testkit::menu_records()));
    };
    // A constant seed makes the draw of the computer racers the same on every run.
    l.seed = [] { return 12345u; };
    l.write_league = [this](const LeagueRecord& r) { written.push_back(r); };
    l.remove_league = [this] { ++removed; };
    l.warn = [this](const std::string& w) { warnings.push_back(w); };
    return l;
  }
};

// One step with player 1's presses and player 2's held word.
MenuEffects step(MenuState& s, Recorder& rec, std::uint16_t p1, std::uint16_t p2 = 0) {
  // The two players are fed differently: player 1's word is passed as presses, while player 2's
  // goes in as held buttons and the page finds the new ones by comparing it with the previous
  // word.
  s.p2_held_pad = p2;
  // The effects start empty on each step, so a test sees only the sounds of that step.
  MenuEffects out;
  menu_char_select_input_in(s, tables(), p1, rec.links(), out);
  return out;
}

const std::vector<MenuSound> CURSOR = {MENU_SOUND_CURSOR};
const std::vector<MenuSound> CONFIRM = {MENU_SOUND_CONFIRM};

TEST(CharSelectOne, CursorsMoveThePicks) {
  const MenuTables& t = tables();
  Recorder rec;
  MenuState s = page(1, 6);
  s.p1_vehicle = 30;  // a vehicle of another choice, refreshed by a character move
  // Up and down together end on the same row in the one-player form, but still count as a move:
  // the sound plays, the request byte becomes 1, and the vehicle goes from 30 back to the
  // character's own, 6 + 10 = 16.
  EXPECT_EQ(step(s, rec, PAD_UP | PAD_DOWN).sounds, CURSOR);
  EXPECT_EQ(s.cursor_row, index_of(t.characters, 6));
  EXPECT_EQ(s.p1_character, 6);
  EXPECT_EQ(s.p1_vehicle, 16);
  EXPECT_EQ(s.cursor_col, index_of(t.vehicles, 16));
  EXPECT_EQ(s.flow_stage, 1);

  s.flow_stage = 2;
  step(s, rec, PAD_UP);
  EXPECT_EQ(s.p1_character, 5);
  EXPECT_EQ(s.p1_vehicle, 15);
  EXPECT_EQ(s.cursor_col, 0);  // 15 is not in the vehicle list
  // The cursor fell back to 0 while the pick stayed 15, so right goes to entry 1 and takes the
  // vehicle there. A vehicle move leaves the character alone.
  EXPECT_EQ(step(s, rec, PAD_RIGHT).sounds, CURSOR);
  EXPECT_EQ(s.p1_vehicle, t.vehicles[1]);
  EXPECT_EQ(s.p1_character, 5);

  // The ends of both lists.
  s = page(1, 24);
  // A press against the end of a list does nothing at all: no wrap to the other end, no sound, and
  // the request byte keeps its 2.
  EXPECT_TRUE(step(s, rec, PAD_DOWN).sounds.empty());
  s.cursor_col = static_cast<std::uint8_t>(t.vehicles.size() - 1);
  EXPECT_TRUE(step(s, rec, PAD_RIGHT).sounds.empty());
  EXPECT_EQ(s.flow_stage, 2);
  s = page(1, 0);
  EXPECT_TRUE(step(s, rec, PAD_UP | PAD_LEFT).sounds.empty());
}

TEST(CharSelectOne, ConfirmStartsTheRaceOnlyWithAnOpenPair) {
  struct Case {
    const char* name;
    bool character_open;
    bool vehicle_allowed;
  };
  for (const Case& c : {Case{"open", true, true}, Case{"locked character", false, true},
                        Case{"forbidden vehicle", true, false}}) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MenuState s = page(1, 6);
    // The save is emptied first, so that only the bits this case sets are open and each half of
    // the pair can be refused by itself.
    s.save_copy = {};
    if (c.character_open) open_character(s.save_copy, 6);
    if (c.vehicle_allowed) allow(s.save_copy, 6, 16);
    const MenuEffects out = step(s, rec, PAD_CROSS);
    const bool ok = c.character_open && c.vehicle_allowed;
    // In the one-player form a refused confirm is silent and leaves the page and the request byte
    // as they were.
    EXPECT_EQ(out.sounds, ok ? CONFIRM : std::vector<MenuSound>{});
    EXPECT_EQ(s.page, menu_page(ok ? MenuPageTag::None : MenuPageTag::CharSelect));
    EXPECT_EQ(s.flow_stage, ok ? 4 : 2);
  }
}

TEST(CharSelectOne, BackReturnsWhereTheSetUpCameFrom) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::optional<MenuSlot> slot;
    MenuPageTag to;
  };
  // Only set-up kind 0 with a course outside world 7 goes back to the secrets page. Kind 2, world
  // 7 and an empty slot each lead to the course menu.
  const Case cases[] = {
      {"an ordinary race", 2, MenuSlot{1, 0}, MenuPageTag::CourseMenu},
      {"a secret set-up", 0, MenuSlot{1, 0}, MenuPageTag::Secrets},
      {"a secret set-up in world 7", 0, MenuSlot{7, 0}, MenuPageTag::CourseMenu},
      {"no course", 0, std::nullopt, MenuPageTag::CourseMenu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MenuState s = page(1, 6);
    s.setup_kind = c.kind;
    s.current_slot = c.slot;
    s.race_menu_second = 1;
    // A league that was set up but not started is dropped on leaving, and its file is removed
    // once.
    s.league_in_progress = LeagueRecord{};
    EXPECT_EQ(step(s, rec, PAD_TRIANGLE).sounds, CONFIRM);
    EXPECT_EQ(s.page, menu_page(c.to));
    // Leaving puts the kind back to 2 in each case, so a secret set-up does not carry over into
    // the next choice.
    EXPECT_EQ(s.setup_kind, 2);
    EXPECT_EQ(s.flow_stage, 1);
    EXPECT_EQ(s.race_menu_second, 0);
    EXPECT_FALSE(s.league_in_progress);
    EXPECT_EQ(rec.removed, 1);
    EXPECT_EQ(s.p1_character, 6);  // the picks stay
  }
  // A league under way is kept.
  Recorder rec;
  MenuState s = page(1, 6);
  s.league_in_progress = LeagueRecord{};
  // The started flag alone decides: the same back press now keeps the league in memory and leaves
  // its file.
  s.league_in_progress->started = true;
  step(s, rec, PAD_TRIANGLE);
  EXPECT_TRUE(s.league_in_progress);
  EXPECT_EQ(rec.removed, 0);
}

TEST(CharSelectLeague, ANewLeagueGetsSixKartsAndItsFile) {
  for (const std::uint8_t players : {1, 2}) {
    // Widened to int because an eight-bit value would be printed as a character.
    SCOPED_TRACE(int{players});
    Recorder rec;
    MenuState s = page(players, 6, 8);
    s.league_in_progress = LeagueRecord{};
    s.league_in_progress->players = players;
    // Player 2's confirm is passed in both rounds. With one player it must be ignored, which the
    // sound count further down shows: one confirm sound for one player, two for two.
    MenuEffects out = step(s, rec, PAD_CROSS, PAD_CROSS);
    ASSERT_TRUE(s.league_in_progress);
    const LeagueRecord& league = *s.league_in_progress;
    EXPECT_TRUE(league.started);
    // Players fill the first karts in order, each entry holding the character and then the
    // vehicle; the draw fills the rest.
    EXPECT_EQ(league.karts[0], (std::array<std::uint8_t, 2>{6, 16}));
    if (players == 2) {
      EXPECT_EQ(league.karts[1], (std::array<std::uint8_t, 2>{8, 18}));
    }
    // A set drops duplicates, so a size of six proves that no drawn racer repeats another or takes
    // a player's character.
    std::set<std::uint8_t> characters;
    for (const auto& kart : league.karts) characters.insert(kart[0]);
    EXPECT_EQ(characters.size(), 6u);
    // The file is written exactly once, and with the same record the state now holds, including
    // the started flag.
    EXPECT_EQ(rec.written, (std::vector<LeagueRecord>{league}));
    // With a league the confirm leads to the league menu, where an ordinary race would close the
    // menus with page None and request 4.
    EXPECT_EQ(s.page, menu_page(MenuPageTag::LeagueMenu));
    EXPECT_EQ(s.flow_stage, 1);
    EXPECT_EQ(out.sounds, std::vector<MenuSound>(players, MENU_SOUND_CONFIRM));
    EXPECT_TRUE(rec.warnings.empty());
  }
}

TEST(CharSelectLeague, AFailingDrawWritesNothingAndStays) {
  testkit::MenuRecords none = testkit::menu_records();
  none.character_flags.fill(0);  // no computer racer can be drawn
  Recorder rec;
  rec.exe_file = testkit::menu_exe_file(none);
  MenuState s = page(1, 6);
  s.league_in_progress = LeagueRecord{};
  // A copy to compare with afterwards: a draw that cannot be completed must not leave the league
  // half filled or marked as started.
  const LeagueRecord before = *s.league_in_progress;
  // The confirm sound still plays, since the pick itself was accepted; the failure shows only as a
  // warning and in the page staying open.
  EXPECT_EQ(step(s, rec, PAD_CROSS).sounds, CONFIRM);
  EXPECT_EQ(s.league_in_progress, before);
  EXPECT_TRUE(rec.written.empty());
  EXPECT_EQ(rec.warnings, (std::vector<std::string>{"league: no character can be picked"}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CharSelect));
}

TEST(CharSelectTwo, EachPlayerSteersTheirOwnCursor) {
  const MenuTables& t = tables();
  Recorder rec;
  MenuState s = page(2, 6, 8);
  // Player 2's down, then the same word held: one move.
  MenuEffects out = step(s, rec, 0, PAD_DOWN);
  EXPECT_EQ(out.sounds, CURSOR);
  // Down from 8 gives 9, and the vehicle follows the character: 9 + 10 = 19, although 19 is not in
  // the vehicle list.
  EXPECT_EQ(s.p2_character, 9);
  EXPECT_EQ(s.p2_vehicle, 19);
  EXPECT_EQ(s.flow_stage, 2);  // player 2's moves leave the request byte
  // The word was stored as the previous one in the step before, so a button still held is no
  // longer a new press.
  EXPECT_TRUE(step(s, rec, 0, PAD_DOWN).sounds.empty());
  EXPECT_EQ(s.p2_previous_pad, PAD_DOWN);
  // Up and down together move up; player 1's move sets the request byte.
  out = step(s, rec, PAD_UP | PAD_DOWN, 0);
  EXPECT_EQ(s.p1_character, 5);
  EXPECT_EQ(s.flow_stage, 1);
  // A confirmed player's cursor stays.
  s.select_confirmed = {1, 0};
  step(s, rec, PAD_DOWN | PAD_RIGHT, 0);
  EXPECT_EQ(s.p1_character, 5);
  EXPECT_EQ(s.cursor_row, index_of(t.characters, 5));
}

TEST(CharSelectTwo, TheSecondPlayerCannotConfirmTheFirstPlayersCharacter) {
  Recorder rec;
  // Both players sit on character 6 with vehicle 16 and player 1 has already confirmed, so the
  // shared character is the only reason to refuse.
  MenuState s = page(2, 6, 6);
  s.p2_vehicle = 16;
  s.p2_cursor.col = s.cursor_col;
  s.select_confirmed = {1, 0};
  // Unlike the refusal in the one-player form, this one plays the confirm sound; only the flag
  // shows that the confirmation was not taken.
  EXPECT_EQ(step(s, rec, 0, PAD_CROSS).sounds, CONFIRM);
  EXPECT_EQ(s.select_confirmed, (std::array<std::uint8_t, 2>{1, 0}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CharSelect));

  // Drawn semi-transparent with the blinking taken text in magenta.
  const MenuTables& t = tables();
  MenuDraw draw;
  menu_char_select_draw(s, t, draw);
  const auto has = [&draw](const std::vector<assets::HudSprite>& part) {
    // The sprites must appear as one unbroken run. An empty run would be found in any list, so it
    // is refused first; otherwise a text that gave no sprites would pass unnoticed.
    return !part.empty() && std::ranges::search(draw.texts, part).begin() != draw.texts.end();
  };
  // The two-player form draws player 1's column at x 128 and player 2's at x 384.
  EXPECT_TRUE(has(assets::hud_text(t.hud, t.character_names[6], 384, 60, 1, 2, 4, 0)));
  EXPECT_TRUE(has(assets::hud_text_tinted(t.hud, text(0x800B05F8), 384, 120, 1, 2, 0, 96,
                                          0xFF00FF)));
  EXPECT_TRUE(has(assets::hud_text_tinted(t.hud, text(0x800B01D0), 384, 120, 4, 2, 0, 96,
                                          0xFF00FF)));
  // Player 1's column: the confirmed texts, and the back prompt that takes the confirmation back.
  EXPECT_TRUE(has(assets::hud_text(t.hud, text(0x800B05E0), 128, 120, 4, 1, 6, 96)));
  EXPECT_TRUE(has(assets::hud_text(t.hud, text(0x800B0340), 128, 120, 1, 1, 5, 96)));
  EXPECT_TRUE(has(menu_prompt_second(t, 128, 30, 0, true)));
  // Player 2 has confirmed nothing, so this form of the prompt must not appear in that column.
  EXPECT_FALSE(has(menu_prompt_second(t, 384, 30, 0, true)));

  // Another character: confirmed, and with both the race starts.
  s.p2_character = 8;
  s.p2_vehicle = 18;
  s.flow_stage = 2;
  // Player 2's confirm button is still stored as held from the refused try. A step with nothing
  // pressed releases it, so that the next one counts as new.
  step(s, rec, 0, 0);
  EXPECT_EQ(step(s, rec, 0, PAD_CROSS).sounds, CONFIRM);
  // Both flags are cleared as the race starts, so a later visit to the page begins with nobody
  // confirmed.
  EXPECT_EQ(s.select_confirmed, (std::array<std::uint8_t, 2>{0, 0}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::None));
  EXPECT_EQ(s.flow_stage, 4);
}

TEST(CharSelectTwo, ConfirmingTwiceDoesNotCountTwice) {
  Recorder rec;
  MenuState s = page(2, 6, 8);
  s.select_confirmed = {1, 0};
  // The start needs both players' flags. A second confirm from player 1 plays its sound but must
  // not count in place of player 2's.
  EXPECT_EQ(step(s, rec, PAD_CROSS, 0).sounds, CONFIRM);
  EXPECT_EQ(s.select_confirmed, (std::array<std::uint8_t, 2>{1, 0}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CharSelect));
}

TEST(CharSelectTwo, BackTakesAConfirmationBackOrLeaves) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 2> confirmed;
    std::uint16_t p1, p2;
    std::array<std::uint8_t, 2> after;
    bool leaves;
    std::size_t sounds;
  };
  // Back only leaves the page when nobody has confirmed. Otherwise it clears the flag of the
  // player who pressed it, and does nothing but play its sound if that flag was not set. A confirm
  // in the same word wins over back.
  const Case cases[] = {
      {"nobody confirmed", {0, 0}, PAD_TRIANGLE, 0, {0, 0}, true, 1},
      {"player 1 takes theirs back", {1, 0}, PAD_TRIANGLE, 0, {0, 0}, false, 1},
      {"player 2 had not confirmed", {1, 0}, 0, PAD_TRIANGLE, {1, 0}, false, 1},
      {"both confirmed, one takes back", {1, 1}, 0, PAD_TRIANGLE, {1, 0}, false, 1},
      {"back with confirm is a confirm", {0, 0}, PAD_TRIANGLE | PAD_CROSS, 0, {1, 0}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MenuState s = page(2, 6, 8);
    s.select_confirmed = c.confirmed;
    // Kind 0 with a course in world 1 makes leaving lead to the secrets page and reset the kind to
    // 2, so both values tell leaving from staying.
    s.setup_kind = 0;
    s.current_slot = MenuSlot{1, 1};
    s.race_menu_second = 1;
    s.league_in_progress = LeagueRecord{};
    const MenuEffects out = step(s, rec, c.p1, c.p2);
    EXPECT_EQ(out.sounds.size(), c.sounds);
    EXPECT_EQ(s.select_confirmed, c.after);
    EXPECT_EQ(s.page, menu_page(c.leaves ? MenuPageTag::Secrets : MenuPageTag::CharSelect));
    EXPECT_EQ(s.setup_kind, c.leaves ? 2 : 0);
    // Leaving the two-player form keeps the league and the game menu's flag.
    EXPECT_TRUE(s.league_in_progress);
    EXPECT_EQ(s.race_menu_second, 1);
    EXPECT_EQ(rec.removed, 0);
  }
}

// The texts of the refusal blink in a one-player column at x 256.
std::vector<assets::HudSprite> blink(std::uint32_t key, std::uint32_t second, std::uint32_t tint) {
  const MenuTables& t = tables();
  // The two texts are joined in the order the page draws them, because the search wants one
  // unbroken run of sprites.
  std::vector<assets::HudSprite> out =
      assets::hud_text_tinted(t.hud, text(key), 256, 120, 1, 2, 0, 96, tint);
  const std::vector<assets::HudSprite> more =
      assets::hud_text_tinted(t.hud, text(second), 256, 120, 4, 2, 0, 96, tint);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

bool holds(const MenuDraw& draw, const std::vector<assets::HudSprite>& part) {
  // An empty list is refused because the search would find it anywhere.
  return !part.empty() && std::ranges::search(draw.texts, part).begin() != draw.texts.end();
}

TEST(CharSelectDraw, RefusalsBlinkFifteenOfThirtyFrames) {
  const MenuTables& t = tables();
  struct Case {
    const char* name;
    bool character_open;
    bool vehicle_allowed;
    std::vector<assets::HudSprite> blink;
    std::string character, vehicle;
  };
  // A closed character hides both names behind the same text, even where the vehicle is allowed; a
  // forbidden vehicle hides only its own name.
  const Case cases[] = {
      {"locked character", false, true, blink(0x800B05E8, 0x800B01D0, 0x007FFF), text(0x800AFF3C),
       text(0x800AFF3C)},
      {"forbidden vehicle", true, false, blink(0x800B05F4, 0x800B01DC, 0xFFFF00),
       t.character_names[6], text(0x800AFF3C)},
      {"open", true, true, {}, t.character_names[6], t.vehicle_names[16]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = page(1, 6);
    s.save_copy = {};
    if (c.character_open) open_character(s.save_copy, 6);
    if (c.vehicle_allowed) allow(s.save_copy, 6, 16);
    int shown = 0;
    // Any 30 frames in a row hold 15 shown ones if the period is 30, so the count checks the share
    // of time and not at which frame the text appears.
    for (std::uint32_t frame = 0; frame < 30; ++frame) {
      s.menu_clock = 1200 + frame;
      MenuDraw draw;
      menu_char_select_draw(s, t, draw);
      if (!c.blink.empty() && holds(draw, c.blink)) ++shown;
      // The names and prompts are looked for only on the first frame; the later frames serve the
      // blink count.
      if (frame == 0) {
        EXPECT_TRUE(holds(draw, assets::hud_text(t.hud, c.character, 256, 60, 1, 2, 4, 96)));
        EXPECT_TRUE(holds(
            draw, assets::hud_text_alt(t.hud, c.vehicle, 256, 180, 4, 2, 4, 96).sprites));
        EXPECT_TRUE(holds(draw, menu_prompt_first(t, 256, 210, 0, false)));
        EXPECT_TRUE(holds(draw, menu_prompt_second(t, 256, 30, 0, false)));
      }
    }
    // An open pair has no refusal text, so nothing is ever counted for it.
    EXPECT_EQ(shown, c.blink.empty() ? 0 : 15);
  }
}

TEST(CharSelectDraw, ArrowsGreenTowardAnOpenEntryRedAtTheEnds) {
  const MenuTables& t = tables();
  struct Case {
    const char* name;
    std::uint8_t character;
    std::uint8_t vehicle_cursor;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> arrows;  // angle, colour, drawing order
  };
  const std::uint8_t last_vehicle = static_cast<std::uint8_t>(t.vehicles.size() - 1);
  // Angles count 4096 to a turn: 0 is up, 1024 right, 2048 down and 3072 left. At the first
  // entries the up and left arrows are not drawn at all, while at the last entries down and right
  // are drawn in red.
  const Case cases[] = {
      {"first entries", 0, 0, {{2048, 0x00FF00}, {1024, 0x00FF00}}},
      {"last entries of the short lists", 24, last_vehicle,
       {{0, 0x00FF00}, {2048, 0x0000FF}, {3072, 0x00FF00}, {1024, 0x0000FF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = page(1, c.character);
    s.cursor_col = c.vehicle_cursor;
    MenuDraw draw;
    menu_char_select_draw(s, t, draw);
    ASSERT_EQ(draw.shapes.size(), c.arrows.size());
    for (std::size_t i = 0; i < c.arrows.size(); ++i) {
      const auto& tri = std::get<assets::FlatTri>(draw.shapes[i]);
      // Red is the lowest byte, so 0x0000FF is red and 0x00FF00 green.
      const std::uint32_t colour = tri.r | (tri.g << 8) | (tri.b << 16);
      EXPECT_EQ(colour, c.arrows[i].second) << i;
      // Only the up arrow is compared as a whole triangle; for the others the test checks the
      // colour and the place in the drawing order.
      if (c.arrows[i].first == 0) {
        const std::int32_t p = menu_arrow_pulse(t, 0);
        EXPECT_EQ(std::get<assets::FlatTri>(menu_arrow(t, 256, 50, 0, 0x00FF00, p, p)), tri);
      }
    }
  }
  // Red toward entries that are all locked.
  MenuState s = page(1, 2);
  s.save_copy = {};
  open_character(s.save_copy, 2);
  // Character 2 and vehicle 12 are not first entries, so all four arrows are drawn, and with
  // nothing else open none of them may be green.
  allow(s.save_copy, 2, 12);
  MenuDraw draw;
  menu_char_select_draw(s, t, draw);
  ASSERT_EQ(draw.shapes.size(), 4u);
  // The red byte is enough to tell them apart, as it is 0 in the green arrows.
  for (const auto& shape : draw.shapes) EXPECT_EQ(std::get<assets::FlatTri>(shape).r, 0xFF);
}

TEST(CharSelectDraw, ThePageBuilderAndTheStepReachThePage) {
  MenuState s = page(2, 6, 8);
  MenuDraw draw;
  menu_char_select_draw(s, tables(), draw);
  EXPECT_EQ(menus_build_page(s, tables()), menu_draw_assemble(draw));
  s.p2_held_pad = PAD_DOWN;
  // Both players move in one step, and each move adds its own cursor sound.
  EXPECT_EQ(menus_input(s, tables(), PAD_DOWN, false, 0).sounds,
            (std::vector<MenuSound>{MENU_SOUND_CURSOR, MENU_SOUND_CURSOR}));
  // Character 7 is not in the list, so down from 6 lands on 8.
  EXPECT_EQ(s.p1_character, 8);
  EXPECT_EQ(s.p2_character, 9);
}

// ---- the preview karts ---------------------------------------------------------------------

const sim::SimSession& session() {
  static const sim::SimSession s = [] {
    sim::SimSession made;
    made.camera_tables = *sim::trig_tables_from_exe(testkit::standard_exe_file());
    // The identity matrix, with 4096 as one, adds a preview's offset to the eye unturned, so the
    // tests can expect plain sums such as 2000 + 8192.
    made.camera1.race_camera.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    made.camera1.race_camera.eye = {1000, 2000, 3000};
    sim::KartRecord& player = made.karts.front();
    // This byte holds the vehicle. The value 77 is none that the previews ask for, so it would
    // show if the source's byte were left in place.
    player.bytes[1201] = 77;
    // The second reference point 100 units ahead of the kart on x, in the kart's own axes.
    for (std::size_t i = 0; i < 3; ++i) {
      // The orientation is nine 16-bit values from byte 396, low byte first. A step of 8 bytes is
      // four values, which walks the diagonal, and 0x00 then 0x10 reads as 4096.
      player.bytes[396 + 8 * i] = 0x00;
      player.bytes[396 + 8 * i + 1] = 0x10;  // the identity, 4096 on the diagonal
    }
    player.bytes[816] = 100;
    return made;
  }();
  return s;
}

std::int32_t i32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Low byte first. The top byte is made unsigned before the shift, and the final cast brings back
  // negative positions such as 1000 - 20480 = -19480.
  return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                   (std::uint32_t{b[at + 3]} << 24));
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

MenuState preview_state(std::uint8_t players) {
  MenuState s;
  s.page = menu_page(MenuPageTag::CharSelect);
  s.select_players = players;
  s.p1_character = 6;
  s.p1_vehicle = 16;
  s.p2_character = 8;
  s.p2_vehicle = 18;
  s.save_copy = everything_open();
  return s;
}

TEST(PreviewModels, SlotsAndPlacesByPlayersAndConfirmations) {
  // An empty record serves as player 2's source; the case without one shows that the second kart
  // is then left out and the first keeps its place on the left.
  const std::vector<std::uint8_t> second(sim::RECORD_SIZE, 0);
  struct Case {
    const char* name;
    std::uint8_t players;
    std::array<std::uint8_t, 2> confirmed;
    bool with_second;
    std::vector<std::pair<std::uint8_t, std::int32_t>> karts;  // slot, x
  };
  const Case cases[] = {
      {"one player", 1, {0, 0}, true, {{0, 1000}}},
      {"two players", 2, {0, 0}, true, {{0, 1000 - 20480}, {1, 1000 + 20480}}},
      {"player 1 confirmed", 2, {1, 0}, true, {{1, 1000 + 20480}}},
      {"both confirmed", 2, {1, 1}, true, {}},
      {"no second record", 2, {0, 0}, false, {{0, 1000 - 20480}}},
      {"one player ignores the flags", 1, {1, 1}, true, {{0, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = preview_state(c.players);
    s.select_confirmed = c.confirmed;
    const std::vector<PreviewKart> karts =
        menus_preview_models(s, session(), c.with_second ? std::optional(second) : std::nullopt);
    ASSERT_EQ(karts.size(), c.karts.size());
    for (std::size_t i = 0; i < karts.size(); ++i) {
      // The slot names the player, not the place in the list: once player 1 has confirmed, the
      // first entry has slot 1.
      EXPECT_EQ(karts[i].slot, c.karts[i].first);
      const std::vector<std::uint8_t>& r = karts[i].record;
      EXPECT_EQ(i32(r, 0), c.karts[i].second);
      EXPECT_EQ(i32(r, 4), 2000 + 8192);
      EXPECT_EQ(i32(r, 8), 3000 + 43690);
      // The pick is written over the source record: the character at byte 1202 and the vehicle at
      // 1201.
      EXPECT_EQ(r[1202], karts[i].slot == 0 ? 6 : 8);
      EXPECT_EQ(r[1201], karts[i].slot == 0 ? 16 : 18);
    }
  }
}

TEST(PreviewModels, FactorsShadeWhatIsNotYetOpen) {
  struct Case {
    const char* name;
    bool character_open;
    bool vehicle_allowed;
    std::uint16_t setup_flags;
    std::uint8_t setup_kind;
    std::uint16_t vehicle_factor, rider_factor;
  };
  // A closed character darkens kart and rider alike, even when the vehicle is not asked about. A
  // vehicle that is not allowed darkens only the kart, and that question is skipped only with flag
  // bit 7 and kind 0 together.
  const Case cases[] = {
      {"all open", true, true, 0, 2, 4096, 4096},
      {"character closed", false, true, 0, 2, 0, 0},
      {"vehicle not allowed", true, false, 0, 2, 0, 4096},
      {"vehicle not asked (flag bit 7, kind 0)", true, false, 0x80, 0, 4096, 4096},
      {"vehicle asked with kind 2", true, false, 0x80, 2, 0, 4096},
      {"character closed, vehicle not asked", false, true, 0x80, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = preview_state(1);
    s.save_copy = {};
    if (c.character_open) open_character(s.save_copy, 6);
    if (c.vehicle_allowed) allow(s.save_copy, 6, 16);
    s.setup_flags = c.setup_flags;
    s.setup_kind = c.setup_kind;
    const std::vector<PreviewKart> karts = menus_preview_models(s, session(), std::nullopt);
    ASSERT_EQ(karts.size(), 1u);
    for (std::size_t i = 0; i < 3; ++i) {
      // Vehicle and rider factors alternate, three of each, so each pair is 4 bytes after the
      // last. 4096 is full brightness and 0 is black.
      EXPECT_EQ(u16(karts[0].record, 1044 + 4 * i), c.vehicle_factor);
      EXPECT_EQ(u16(karts[0].record, 1046 + 4 * i), c.rider_factor);
    }
  }
}

TEST(PreviewKartPlace, SpinsOnceEvery256CountsAndCarriesItsPoint) {
  const std::span<const std::uint8_t> source = session().player().bytes;
  struct Case {
    std::uint32_t clock;
    std::uint16_t spin;
  };
  // The spin is 16 units a count, wrapped at 4096: 64 * 16 = 1024 is a quarter turn, 256 * 16 =
  // 4096 is back to 0, and 300 * 16 = 4800 wraps to 704.
  for (const Case& c : {Case{0, 0}, Case{64, 1024}, Case{256, 0}, Case{300, 704}}) {
    SCOPED_TRACE(c.clock);
    const std::vector<std::uint8_t> r =
        preview_kart_place(session(), source, 3, 4, {0, 6144, 32768}, 0, c.clock, 3072);
    EXPECT_EQ(u16(r, 14), c.spin);
    EXPECT_EQ(u16(r, 12), 0);
    EXPECT_EQ(u16(r, 16), 0);
    EXPECT_EQ(r[1202], 3);
    EXPECT_EQ(r[1201], 4);
    // Three equal copies of the orientation.
    EXPECT_TRUE(std::equal(r.begin() + 396, r.begin() + 414, r.begin() + 428));
    EXPECT_TRUE(std::equal(r.begin() + 396, r.begin() + 414, r.begin() + 460));
    // The point 100 ahead turns with the kart and keeps its distance.
    const std::int64_t dx = i32(r, 816) - i32(r, 0);
    const std::int64_t dy = i32(r, 824) - i32(r, 4);
    const std::int64_t dz = i32(r, 832) - i32(r, 8);
    EXPECT_EQ(dy, 0);
    // Turning in whole numbers rounds a little. The margin on the square, 9600 to 10400, allows a
    // distance of about 98 to 102.
    EXPECT_NEAR(static_cast<double>(dx * dx + dz * dz), 10000.0, 400.0);
    if (c.spin == 0) {
      EXPECT_EQ(dx, 100);
    }
    if (c.spin == 1024) {
      // After a quarter turn the whole distance lies on z, so x is zero but for rounding.
      EXPECT_LE(std::abs(dx), 1);
    }
  }
}

TEST(KartPreview, TheCacheMakesEachNewPairOnceAndKeepsItOnFailure) {
  PreviewCache cache;
  int made = 0;
  bool fail = false;
  const PreviewMaker make = [&](const sim::SimSession&, std::uint8_t c, std::uint8_t v)
      -> std::optional<std::vector<std::uint8_t>> {
    // Failed tries are counted too, as the count is of calls to the maker.
    ++made;
    if (fail) return std::nullopt;
    return std::vector<std::uint8_t>{c, v};
  };
  const auto ask = [&](std::uint8_t c, std::uint8_t v) {
    return menus_kart_preview_in(cache, make, session(), c, v);
  };
  EXPECT_EQ(ask(1, 2), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(ask(1, 2), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(made, 1);
  // The cache holds one pair only. Going to 3, 4, back to 1, 2 and again to 3, 4 makes a record
  // each time, which brings the count from 1 to 4.
  ask(3, 4);
  ask(1, 2);
  ask(3, 4);
  EXPECT_EQ(made, 4);

  fail = true;
  EXPECT_EQ(ask(5, 6), std::nullopt);
  // A failed try gives nothing to its caller but leaves the last good pair and record in place.
  EXPECT_EQ(cache.pair, (std::array<std::uint8_t, 2>{3, 4}));
  EXPECT_EQ(cache.record, (std::vector<std::uint8_t>{3, 4}));
  // The maker would still fail here, so this answer can only come from the cache.
  EXPECT_EQ(ask(3, 4), (std::vector<std::uint8_t>{3, 4}));
}

TEST(KartPreview, NoDiscGivesNoneSilentlyAndLeavesTheCache) {
  const char* was = std::getenv("GWR_DISC");
  // Copied into a string because changing the environment may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("GWR_DISC", "/nonexistent/none.cue", 1);
  PreviewCache& cache = preview_cache();
  std::optional<std::array<std::uint8_t, 2>> pair;
  std::vector<std::uint8_t> record;
  {
    // Held only while the cache is copied and released before the preview is asked for, so the
    // test does not hold the lock during that call.
    const std::scoped_lock hold(cache.lock);
    pair = cache.pair;
    record = cache.record;
  }
  ::testing::internal::CaptureStderr();
  // A pair no other test here asks for, so it cannot be answered from the cache and has to go to
  // the disc.
  EXPECT_EQ(menus_kart_preview(session(), 200, 201), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cache.pair, pair);
  EXPECT_EQ(cache.record, record);
  // The setting belongs to the whole process, so it is put back as it was, or removed if there was
  // none, for the tests that follow.
  if (saved) {
    ::setenv("GWR_DISC", saved->c_str(), 1);
  } else {
    ::unsetenv("GWR_DISC");
  }
}

// ---- the league's line-up on the Standings page ----------------------------------------------

TEST(LeagueKarts, LinedUpByPointsOrByTheLastRace) {
  LeagueRecord league;
  // Each racer's number can be read back from its bytes: character 10 + r and vehicle 20 + r.
  for (std::uint8_t r = 0; r < 6; ++r)
    league.karts[r] = {static_cast<std::uint8_t>(10 + r), static_cast<std::uint8_t>(20 + r)};
  // Racers 1 and 2 tie on 9 and keep their own order, so the line is 1, 2, 0 (5), 4 (2), 5 (1), 3
  // (0).
  league.points = {5, 9, 9, 0, 2, 1};
  // The index is the finishing place and the value the racer. The 9 in second place is skipped and
  // its slot left empty, so the others keep their places: slots 0, 2, 3, 4, 5.
  league.finish = {3, 9, 1, 0, 2, 5};  // 9: a hand-edited file's entry, no racer
  struct Case {
    const char* name;
    bool by_last_race;
    std::uint8_t players;
    std::vector<std::uint8_t> slots;
    std::vector<std::uint8_t> racers;
    std::array<std::int32_t, 3> first;  // the first kart's position: the eye plus its offset
    std::int32_t angle;
  };
  // With two players the line by points stops after the first three karts and stands closer to the
  // middle: the first is 19017 to the side instead of 47542.
  const Case cases[] = {
      {"by points", false, 1, {0, 1, 2, 3, 4, 5}, {1, 2, 0, 4, 5, 3},
       {1000 - 47542, 2000 + 7021, 3000 + 74898}, 192},
      {"by points, two players", false, 2, {0, 1, 2}, {1, 2, 0},
       {1000 - 19017, 2000 + 7021, 3000 + 74898}, 192},
      {"by the last race", true, 1, {0, 2, 3, 4, 5}, {3, 1, 0, 2, 5},
       {1000 - 51200, 2000 - 10240, 3000 + 87381}, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    league.players = c.players;
    const std::vector<PreviewKart> karts = menus_league_karts(league, c.by_last_race, session(), 0);
    ASSERT_EQ(karts.size(), c.slots.size());
    for (std::size_t i = 0; i < karts.size(); ++i) {
      EXPECT_EQ(karts[i].slot, c.slots[i]);
      EXPECT_EQ(karts[i].record[1202], 10 + c.racers[i]);
      EXPECT_EQ(karts[i].record[1201], 20 + c.racers[i]);
      EXPECT_EQ(u16(karts[i].record, 12), c.angle);
    }
    EXPECT_EQ((std::array<std::int32_t, 3>{i32(karts[0].record, 0), i32(karts[0].record, 4),
                                           i32(karts[0].record, 8)}),
              c.first);
  }
  // The clock turns the line: a quarter turn at 64.
  league.players = 1;
  EXPECT_EQ(u16(menus_league_karts(league, false, session(), 64)[0].record, 14), 1024);
}

}  // namespace
}  // namespace charselect_test
}  // namespace gw::game
