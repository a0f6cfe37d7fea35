// OPTIONS, SOUND, PAUSE and CONFIRM: their rows, steps and returns, and the settings file as the
// option pages read, step and write it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "screens/options.hpp"
#include "services/pad.hpp"
#include "services/screen.hpp"
#include "services/tests/process_fixture.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace options_test {
namespace {

namespace fs = std::filesystem;

// The tables are read from the standard executable on the first call and then shared by all the
// tests, so no test may count on changing them. The result is dereferenced at once, so the
// executable must be one the tables can be read from.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// Everything not set here keeps its default, including options_return_page, whose default sends
// Sound back to Options. A test that wants a page opened from Pause has to set that field itself.
MenuState on_page(MenuPage page, std::uint8_t row = 0) {
  MenuState s;
  s.page = page;
  s.cursor_row = row;
  s.p1_previous_pad = 0;
  return s;
}

MenuState on_page(MenuPageTag tag, std::uint8_t row = 0) { return on_page(menu_page(tag), row); }

// One step of the open page with `buttons` newly held (the page's own step, through the tables).
MenuEffects step(MenuState& s, std::uint16_t buttons) {
  // Buttons act only when newly held, so the previous pad is cleared before every step. Without
  // this a second step on the same state would see its button as still down, because a page change
  // can leave this field at 0xFFFF.
  s.p1_previous_pad = 0;
  return menus_input(s, standard(), buttons, false, 0);
}

// Binary mode keeps the bytes exactly as given, which the unreadable-file test needs for its 0xFF
// 0xFE. The stream is a temporary, so it is flushed and closed before the next statement reads the
// file.
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) { return *base::read_text_file(path); }

// A run whose settings file is `file` (its other arguments appended); the process's own
// arguments come back when it ends.
struct SettingsRun {
  // Must stay above the path below it: members are initialised in the order they are declared, and
  // the path is built from this folder.
  testkit::TempDir dir;
  fs::path file = dir.path() / "settings.txt";
  explicit SettingsRun(const std::string& text, std::vector<std::string> more = {}) {
    (void)testing::process_data_dir();
    // Empty text creates no file at all, so the run then names a settings file that does not
    // exist, which is how the missing-file cases are made.
    if (!text.empty()) put(file, text);
    // The first element stands in the program name's place. The extra arguments follow the
    // settings option, so a --set among them applies to this run on top of the file.
    std::vector<std::string> args{"gw-game-tests", "--settings", file.string()};
    args.insert(args.end(), more.begin(), more.end());
    args_set_process(std::move(args));
  }
  ~SettingsRun() { testing::restore_process_args(); }
  // A copy would restore the process arguments when it was destroyed, while the first object still
  // relied on its own, so copying is ruled out.
  SettingsRun(const SettingsRun&) = delete;
  SettingsRun& operator=(const SettingsRun&) = delete;
};

// Looks for the part as one unbroken run, in order, so sprites that are present but scattered do
// not count. An empty part counts as not shown, because std::search finds an empty range anywhere
// and the check would then pass without proving anything.
bool shows(const std::vector<assets::HudSprite>& texts, const std::vector<assets::HudSprite>& part) {
  return !part.empty() &&
         std::search(texts.begin(), texts.end(), part.begin(), part.end()) != texts.end();
}

// ---- SOUND --------------------------------------------------------------------------------

TEST(MenuSound, LevelsStepWithinZeroToFifteenAndAreHeardAtOnce) {
  struct Case {
    const char* name;
    std::uint8_t row;
    std::uint8_t music, sound;
    std::uint16_t buttons;
    std::uint8_t want_music, want_sound;
    bool changed;
  };
  const Case cases[] = {
      {"music up", 0, 7, 3, PAD_RIGHT, 8, 3, true},
      {"effects down", 1, 7, 3, PAD_LEFT, 7, 2, true},
      {"right at 15", 0, 15, 3, PAD_RIGHT, 15, 3, false},
      {"left at 0", 1, 7, 0, PAD_LEFT, 7, 0, false},
      {"both sideways", 0, 7, 3, PAD_LEFT | PAD_RIGHT, 7, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 0 is the music level and row 1 the effects level; each case checks both, so a step that
    // touched the wrong one would be caught.
    MenuState s = on_page(MenuPageTag::Sound, c.row);
    s.music_level = c.music;
    s.sound_level = c.sound;
    const MenuEffects out = step(s, c.buttons);
    EXPECT_EQ(s.music_level, c.want_music);
    EXPECT_EQ(s.sound_level, c.want_sound);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Sound));
    if (c.changed) {
      EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_LEVEL}));
      EXPECT_EQ(out.volumes_changed, 1);
      EXPECT_EQ(out.music_level, c.want_music);
      EXPECT_EQ(out.sound_level, c.want_sound);
    } else {
      // A press that moves nothing must have no effect whatever: at 15, right leaves 15 with no
      // sound and no volume report. Left and right together cancel out in the same way.
      EXPECT_EQ(out, MenuEffects{});
    }
  }
}

TEST(MenuSound, BackRestoresTheFilesLevelsNotTheCommandLines) {
  struct Case {
    const char* name;
    std::string file;
    std::uint8_t music, sound;
  };
  // A missing or unreadable number gives 12, while a number that is too large is held to the top
  // of the range, so 40 becomes 15 and not 12.
  const Case cases[] = {
      {"both in the file", "music_volume = 5\nsound_volume = 15\n", 5, 15},
      {"missing", "", 12, 12},
      {"not a number, out of range", "music_volume = loud\nsound_volume = 40\n", 12, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command line asks for 2 in each case, and 2 is never an expected result: with no file
    // the music level must come back as 12. Taking the run's merged settings instead of the file's
    // values would fail here.
    SettingsRun run(c.file, {"--set", "music_volume=2"});
    MenuState s = on_page(MenuPageTag::Sound, 1);
    // 9 and 1 stand for levels changed on the page but not confirmed. They differ from every
    // expected level, so a match shows that the values were really loaded again.
    s.music_level = 9;
    s.sound_level = 1;
    ::testing::internal::CaptureStderr();
    const MenuEffects out = step(s, PAD_TRIANGLE);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(s.music_level, c.music);
    EXPECT_EQ(s.sound_level, c.sound);
    EXPECT_EQ(out.volumes_changed, 1);
    EXPECT_EQ(out.music_level, c.music);
    EXPECT_EQ(out.sound_level, c.sound);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
    EXPECT_EQ(fs::exists(run.file), !c.file.empty());  // back writes nothing
  }
}

TEST(MenuSound, ConfirmWritesBothLevelsAndKeepsTheFilesOtherValues) {
  // vsync=false on the command line is this run's only; the file keeps its own vsync.
  SettingsRun run("vsync = true\nfullscreen = true\n", {"--set", "vsync=false"});
  MenuState s = on_page(MenuPageTag::Sound);
  s.music_level = 14;
  s.sound_level = 3;
  ::testing::internal::CaptureStderr();
  const MenuEffects out = step(s, PAD_CROSS);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The whole of stderr is compared, so a successful write says this one line and nothing else.
  EXPECT_EQ(said, "menus: settings written to " + run.file.string() + "\n");
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  // Confirming reports no volume change, since each level step already reported its own when it
  // was made.
  EXPECT_EQ(out.volumes_changed, 0);
  // The file is loaded again with arguments that leave out the --set. With it, vsync would read
  // false whatever the file held, and the check on the file's own value would mean nothing.
  const Settings written = settings_load_in(std::vector<std::string>{"x", "--settings",
                                                                     run.file.string()},
                                            std::nullopt);
  EXPECT_EQ(settings_str(written, "music_volume"), "14");
  EXPECT_EQ(settings_str(written, "sound_volume"), "3");
  EXPECT_EQ(settings_str(written, "vsync"), "true");
  EXPECT_EQ(settings_str(written, "fullscreen"), "true");
  // Writing goes by way of this temporary name, and a finished write must not leave it behind.
  EXPECT_FALSE(fs::exists(run.dir.path() / "settings.txt.tmp"));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
}

TEST(MenuSound, OpenedFromPauseReturnsToPauseOnItsSoundRow) {
  for (const std::uint16_t leave : {PAD_CROSS, PAD_TRIANGLE}) {
    SCOPED_TRACE(leave);
    // Leaving by cross writes the settings file and leaving by triangle reads it, so even this
    // test needs a run of its own to keep both inside a temporary folder.
    SettingsRun run("");
    MenuState s = on_page(MenuPageTag::Pause, 3);
    step(s, PAD_CROSS);
    ASSERT_EQ(s.page, menu_page(MenuPageTag::Sound));
    EXPECT_EQ(s.options_return_page, menu_page(MenuPageTag::Pause));
    EXPECT_EQ(s.cursor_row, 0);
    ::testing::internal::CaptureStderr();
    step(s, leave);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Pause));
    EXPECT_EQ(s.cursor_row, 3);
    // With every bit marked as held, the button that closed Sound cannot count as a new press on
    // Pause while it is still down. Otherwise one long press could act on both pages.
    EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
  }
}

TEST(MenuSound, TwoLevelRowsWithHintsPlacedByTheOpeningPage) {
  const MenuTables& t = standard();
  MenuState s = on_page(MenuPageTag::Sound);
  s.music_level = 14;
  s.sound_level = 3;
  MenuDraw from_options;
  menu_sound_draw(s, t, from_options);
  // A row is its label, a dash and the level in decimal, so level 14 ends in " - 14". Both rows
  // have the same colour here; the selected row is passed to the list as a separate argument.
  const std::vector<MenuRow> rows = {
      {menu_text(t, 0x800B02C8) + " - 14", 0x60808080},
      {menu_text(t, 0x800B02CC) + " - 3", 0x60808080}};
  EXPECT_TRUE(shows(from_options.texts, menu_list_lines(t, rows, 0, 120, 0)));
  EXPECT_TRUE(shows(from_options.texts, menu_prompt_first(t, 256, 210, 0, true)));
  EXPECT_TRUE(shows(from_options.texts, menu_prompt_second(t, 256, 30, 0, true)));
  EXPECT_FALSE(shows(from_options.texts, menu_blink_text(t, 0)));

  // The page that opened Sound decides its layout: from Pause the hints move from 256 to 32 and
  // align left, and the paused marker is drawn as well.
  s.options_return_page = menu_page(MenuPageTag::Pause);
  MenuDraw from_pause;
  menu_sound_draw(s, t, from_pause);
  EXPECT_TRUE(shows(from_pause.texts, menu_prompt_first(t, 32, 210, assets::HUD_ALIGN_LEFT, true)));
  EXPECT_TRUE(shows(from_pause.texts, menu_prompt_second(t, 32, 30, assets::HUD_ALIGN_LEFT, true)));
  EXPECT_TRUE(shows(from_pause.texts, menu_blink_text(t, 0)));
}

// ---- OPTIONS ------------------------------------------------------------------------------

TEST(MenuOptions, EndingRowOnlyOutsideToolRunsOnceTheGameIsFinished) {
  sim::CreditsTable credits;
  credits.lines = {{std::string("THE CAST"), 1}, {std::string("SECOND"), 0}};
  // The arguments are whether this is a tool run, whether the game is finished, and the credits.
  // The row's text is the first credits line, and no value means there is no row.
  EXPECT_EQ(menu_options_ending_row_of(false, 1, credits), "THE CAST");
  EXPECT_EQ(menu_options_ending_row_of(true, 1, credits), std::nullopt);
  EXPECT_EQ(menu_options_ending_row_of(false, 0, credits), std::nullopt);
  // A first line without text, or a table without lines, gives an empty string and not nullopt:
  // the row still exists, so the row count and the numbering of the rows below stay as they were.
  credits.lines.front().text.reset();
  EXPECT_EQ(menu_options_ending_row_of(false, 1, credits), "");
  EXPECT_EQ(menu_options_ending_row_of(false, 1, sim::CreditsTable{}), "");

  const MenuTables& t = standard();
  MenuState s = on_page(MenuPageTag::Options);
  // Both calls say the game is finished, so the difference between 5 and 6 rows comes from the
  // tool run alone.
  EXPECT_EQ(menus_row_count_in(s, t, true, 1), 5);
  EXPECT_EQ(menus_row_count_in(s, t, false, 1), 6);
  MenuDraw five, six;
  menu_options_draw_in(s, t, std::nullopt, five);
  menu_options_draw_in(s, t, std::string("THE CAST"), six);
  std::vector<MenuRow> rows;
  for (const std::uint32_t key : {0x800B02ECu, 0x800B0408u, 0x800B040Cu, 0x800B0410u})
    rows.push_back({menu_text(t, key), 0x60808080});
  rows.push_back({"PORT SETTINGS", 0x60808080});
  EXPECT_TRUE(shows(five.texts, menu_list_lines(t, rows, 0, 120, 0)));
  // The ending row goes in at index 4, ahead of PORT SETTINGS, which moves to index 5. Input must
  // use the same numbering as the drawing, or confirm would open the wrong entry.
  rows.insert(rows.begin() + 4, MenuRow{"THE CAST", 0x60808080});
  EXPECT_TRUE(shows(six.texts, menu_list_lines(t, rows, 0, 120, 0)));
  EXPECT_TRUE(shows(six.texts, menu_prompt_first(t, 256, 210, 0, false)));
  EXPECT_TRUE(shows(six.texts, menu_prompt_second(t, 256, 30, 0, false)));
}

TEST(MenuOptions, RowFourIsTheEndingOrPortSettings) {
  SettingsRun run("fullscreen = true\n", {"--set", "vsync=false"});
  {
    MenuState s = on_page(MenuPageTag::Options, 4);
    MenuEffects out;
    // The flag says that the ending row is present, which makes row 4 the ending. The request goes
    // out through the effects and the page stays Options.
    menu_options_input_in(s, PAD_CROSS, true, out);
    EXPECT_EQ(out.ending, 1);
    EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Options));
  }
  // PORT SETTINGS is the last row in both layouts: row 4 without an ending and row 5 with one.
  for (const auto& [row, ending] : {std::pair{4, false}, std::pair{5, true}}) {
    SCOPED_TRACE(row);
    MenuState s = on_page(MenuPageTag::Options, static_cast<std::uint8_t>(row));
    MenuEffects out;
    menu_options_input_in(s, PAD_CROSS, ending, out);
    EXPECT_EQ(out.ending, 0);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::PortSettings));
    ASSERT_TRUE(s.pending_settings.has_value());
    EXPECT_EQ(settings_str(*s.pending_settings, "fullscreen"), "true");
    EXPECT_EQ(settings_str(*s.pending_settings, "vsync"), "true");  // the file's, not --set's
  }
}

TEST(MenuOptions, ConfirmOpensEachPageAndBackOpensMain) {
  SettingsRun run("screen_x = 40\nscreen_y = 5\ncontroller_config = B\n");
  {
    MenuState s = on_page(MenuPageTag::Options, 0);
    // A return page left over from an earlier visit through Pause must be overwritten when Sound
    // is opened from here, or leaving Sound would go to Pause.
    s.options_return_page = menu_page(MenuPageTag::Pause);
    step(s, PAD_CROSS);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Sound));
    EXPECT_EQ(s.options_return_page, menu_page(MenuPageTag::Options));
  }
  {
    MenuState s = on_page(MenuPageTag::Options, 1);
    step(s, PAD_CROSS);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Controllers));
    ASSERT_TRUE(s.pending_settings.has_value());
    EXPECT_EQ(settings_str(*s.pending_settings, "controller_config"), "B");
  }
  {
    MenuState s = on_page(MenuPageTag::Options, 2);
    s.menu_clock = 321;
    step(s, PAD_CROSS);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::AdjustScreen));
    // The file's 40 is held to 32, while 5 is within range and stays. The same limited pair must
    // also become the live picture offset.
    EXPECT_EQ(s.screen_offset_x, 32);
    EXPECT_EQ(s.screen_offset_y, 5);
    // The page keeps the clock value at which it was opened.
    EXPECT_EQ(s.adjust_start, 321u);
    EXPECT_FALSE(s.pending_settings.has_value());
    EXPECT_EQ(screen_live_offset(), (PictureOffset{32, 5}));
    // The live offset is shared by the whole process and not held in the menu state, so it is
    // cleared before it can reach later tests.
    screen_set_live_offset(std::nullopt);
  }
  {
    MenuState s = on_page(MenuPageTag::Options, 3);
    // A message state left from an earlier visit must be back at 0 when the page opens.
    s.card_message_state = 2;
    step(s, PAD_CROSS);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::MemoryCard));
    EXPECT_EQ(s.card_message_state, 0);
    EXPECT_EQ(s.card_picture_on, 1);
    EXPECT_GE(s.card_picture, 1);
    EXPECT_LE(s.card_picture, 8);
  }
  MenuState s = on_page(MenuPageTag::Options, 3);
  EXPECT_EQ(step(s, PAD_TRIANGLE).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Main));
}

TEST(MenuOptions, TwoMemoryCardVisitsShowDifferentPictures) {
  // The top three bits of clock * 0x9E3779B1 (mod 2^32), plus one.
  EXPECT_EQ(menu_card_picture_at(0, false, 0), 1);
  EXPECT_EQ(menu_card_picture_at(1, false, 0), 5);
  // Traced for clock 7: the product modulo 2^32 is 1401181143, whose top three bits are 2, so the
  // picture is 3. The next line says 3 was the last one shown, so the choice moves on to 4; after
  // a last picture of 4, the 3 stands.
  EXPECT_EQ(menu_card_picture_at(7, false, 0), 3);
  EXPECT_EQ(menu_card_picture_at(7, true, 3), 4);
  EXPECT_EQ(menu_card_picture_at(7, true, 4), 3);
  // Here the top three bits are 7, which gives picture 8. That was also the last one shown, and
  // the step past 8 wraps round to 1.
  EXPECT_EQ(menu_card_picture_at(0x7FFFFFFF, true, 8), 1);
  for (const std::uint32_t clock : {0u, 7u, 1000u, 123456u}) {
    SCOPED_TRACE(clock);
    MenuState s = on_page(MenuPageTag::Options, 3);
    s.menu_clock = clock;
    step(s, PAD_CROSS);
    const std::uint8_t first = s.card_picture;
    EXPECT_EQ(first, menu_card_picture_at(clock, false, 0));
    // The clock is left alone between the visits, so the second one computes the same picture as
    // the first. This is the hardest case: only the rule against repeats can make them differ.
    menus_goto_page(s, menu_page(MenuPageTag::Options));
    s.cursor_row = 3;
    step(s, PAD_CROSS);
    EXPECT_NE(s.card_picture, first);
    // The repeat moves on by exactly one within 1 to 8, so 3 becomes 4 and 8 becomes 1.
    EXPECT_EQ(s.card_picture, first % 8 + 1);
  }
}

// ---- PAUSE and CONFIRM --------------------------------------------------------------------

TEST(MenuPause, StartClosesItFromAnyRowButNotConfirm) {
  for (std::uint8_t row = 0; row < 4; ++row) {
    SCOPED_TRACE(int{row});
    MenuState s = on_page(MenuPageTag::Pause, row);
    const MenuEffects out = step(s, PAD_START);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::None));
    EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(out.music_resume, 1);
  }
  // Row 0 is the resume row: cross on it closes the page and resumes the music, as start does from
  // any row.
  MenuState s = on_page(MenuPageTag::Pause, 0);
  EXPECT_EQ(step(s, PAD_CROSS).music_resume, 1);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::None));
  for (std::uint8_t row = 0; row < 2; ++row) {
    // Start must not answer the question by accident, so on Confirm it does nothing on either the
    // yes row or the no row.
    MenuState c = on_page(menu_page(MenuPageTag::Confirm, 1), row);
    EXPECT_EQ(step(c, PAD_START), MenuEffects{});
    EXPECT_EQ(c.page, menu_page(MenuPageTag::Confirm, 1));
  }
}

TEST(MenuPause, BackDoesNothingAndRowsAskOrOpenSound) {
  MenuState s = on_page(MenuPageTag::Pause, 2);
  EXPECT_EQ(step(s, PAD_TRIANGLE), MenuEffects{});
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Pause));
  EXPECT_EQ(s.cursor_row, 2);

  // The payload tells Confirm which question was asked: row 1 gives 0, for leaving, and row 2
  // gives 1, for restarting. It is always the row minus one.
  const std::pair<std::uint8_t, MenuPage> rows[] = {{1, menu_page(MenuPageTag::Confirm, 0)},
                                                    {2, menu_page(MenuPageTag::Confirm, 1)}};
  for (const auto& [row, page] : rows) {
    SCOPED_TRACE(int{row});
    MenuState p = on_page(MenuPageTag::Pause, row);
    const MenuEffects out = step(p, PAD_CROSS);
    EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(out.music_resume, 0);
    EXPECT_EQ(p.page, page);
    // The payload is compared on its own as well, so the check holds even if page equality looks
    // at the tag alone.
    EXPECT_EQ(p.page.payload, page.payload);
    // Confirm opens on row 1, which is no, so a hasty second press of cross goes back to Pause and
    // neither leaves nor restarts the race.
    EXPECT_EQ(p.cursor_row, 1);
  }
}

TEST(MenuConfirm, NoAndBackReturnToTheAskingPauseRow) {
  for (const std::uint8_t payload : {0, 1}) {
    for (const std::uint16_t buttons : {PAD_TRIANGLE, PAD_CROSS}) {
      SCOPED_TRACE(::testing::Message() << int{payload} << " " << buttons);
      MenuState s = on_page(menu_page(MenuPageTag::Confirm, payload), 1);
      const MenuEffects out = step(s, buttons);
      EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
      EXPECT_EQ(out.music_resume, 0);
      EXPECT_EQ(s.page, menu_page(MenuPageTag::Pause));
      // This undoes the mapping used to open Confirm: payload 0 returns to row 1 and payload 1 to
      // row 2, so the cursor is back where the question was asked.
      EXPECT_EQ(s.cursor_row, payload + 1);
    }
  }
}

TEST(MenuConfirm, YesRestartsTheRace) {
  // Payload 1 with the cursor on row 0 is yes to restarting. The flow stage starts at 2 so that
  // the move to 4 can be seen.
  MenuState s = on_page(menu_page(MenuPageTag::Confirm, 1), 0);
  s.flow_stage = 2;
  const MenuEffects out = step(s, PAD_CROSS);
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(out.music_resume, 1);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::None));
  EXPECT_EQ(s.flow_stage, 4);
}

// The delete hook is a plain function pointer and cannot capture anything, so the count has to
// live outside the test. It is set back to zero before each case.
int league_files_deleted = 0;
void count_league_delete() { ++league_files_deleted; }
sim::SaveBlock save_with_byte_5() {
  sim::SaveBlock b;
  // One marked byte is enough to recognise this block later in save_copy, which shows that the
  // copy came from the hook.
  b.bytes[5] = 0x5A;
  return b;
}

TEST(MenuConfirm, LeavingEndsALeagueButASingleRaceDeletesNothing) {
  EXPECT_EQ(menu_leave_race().delete_league_file, &league_file_delete);
  const MenuLeaveRace leave{count_league_delete, save_with_byte_5};
  for (const bool league : {true, false}) {
    SCOPED_TRACE(league);
    league_files_deleted = 0;
    MenuState s = on_page(menu_page(MenuPageTag::Confirm, 0), 0);
    // The two cases differ only in the started league. Both must end with no league, on the course
    // menu and at flow stage 0, but the file is deleted once for the league and not at all for the
    // single race.
    if (league) {
      s.league_in_progress = LeagueRecord{};
      s.league_in_progress->started = true;
    }
    s.flow_stage = 2;
    MenuEffects out;
    menu_confirm_input_in(s, PAD_CROSS, leave, out);
    EXPECT_EQ(out.music_resume, 1);
    EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_FALSE(s.league_in_progress.has_value());
    EXPECT_EQ(league_files_deleted, league ? 1 : 0);
    EXPECT_EQ(s.page, menu_page(MenuPageTag::CourseMenu));  // never the standings
    EXPECT_EQ(s.save_copy.bytes[5], 0x5A);
    EXPECT_EQ(s.flow_stage, 0);
  }
}

TEST(MenuPause, PausedMarkerIsAbsentOnFrames45To59) {
  const MenuTables& t = standard();
  using Draw = void (*)(const MenuState&, const MenuTables&, MenuDraw&);
  const std::pair<MenuPage, Draw> pages[] = {{menu_page(MenuPageTag::Pause), menu_pause_draw},
                                             {menu_page(MenuPageTag::Confirm, 1), menu_confirm_draw},
                                             {menu_page(MenuPageTag::Sound), menu_sound_draw}};
  const std::vector<assets::HudSprite> marker = menu_blink_text(t, 0);
  // An empty marker would never count as shown, so the frames that expect it absent would pass for
  // the wrong reason.
  ASSERT_FALSE(marker.empty());
  for (const auto& [page, draw] : pages) {
    // The clocks sit on both sides of each edge, in the first cycle and the second: 44 and 104
    // (104 % 60 = 44) still show the marker, 45 and 105 do not, and 60 begins again.
    for (const std::uint32_t clock : {0u, 44u, 45u, 59u, 60u, 104u, 105u}) {
      SCOPED_TRACE(::testing::Message() << menu_page_text(page) << " at " << clock);
      MenuState s = on_page(page);
      // Sound draws the marker only when Pause opened it, so the return page is set for all three
      // pages alike.
      s.options_return_page = menu_page(MenuPageTag::Pause);
      s.menu_clock = clock;
      MenuDraw d;
      draw(s, t, d);
      EXPECT_EQ(shows(d.texts, marker), clock % 60 <= 44);
    }
  }
}

TEST(MenuConfirm, YesInGreenNoInRedBelowBothHints) {
  const MenuTables& t = standard();
  MenuState s = on_page(menu_page(MenuPageTag::Confirm, 0), 1);
  MenuDraw d;
  menu_confirm_draw(s, t, d);
  const std::vector<MenuRow> rows = {{menu_text(t, 0x800B02F8), 0x601FFF1F},
                                     {menu_text(t, 0x800B0300), 0x601F1FFF}};
  // The whole sprite list is compared here, not just searched, so the order counts too: second
  // hint, first hint, marker, then the rows. An extra sprite would also fail.
  std::vector<assets::HudSprite> want = menu_prompt_second(t, 32, 30, assets::HUD_ALIGN_LEFT, false);
  for (const auto& part : {menu_prompt_first(t, 32, 210, assets::HUD_ALIGN_LEFT, false),
                           menu_blink_text(t, 0), menu_list_lines(t, rows, 1, 120, 0)})
    want.insert(want.end(), part.begin(), part.end());
  EXPECT_EQ(d.texts, want);
  EXPECT_TRUE(d.shapes.empty());
}

// ---- the settings file ----------------------------------------------------------------------

TEST(SettingsCycle, StepsThroughTheAllowedValues) {
  struct Case {
    const char* key;
    const char* current;
    std::int32_t step;
    std::optional<std::string> want;
  };
  // The msaa values form a ring of five starting at off, so seven steps back from off is index -7
  // + 10 = 3, which is 4. A current value that is not in the list counts as the first one: from 3,
  // one step gives 1 and no step gives off. Values match whatever their case, but keys do not, so
  // Msaa has no result, like an unknown key.
  const Case cases[] = {
      {"msaa", "4", 1, "8"},          {"msaa", "8", 1, "off"},       {"msaa", "off", -1, "8"},
      {"aspect", "NATIVE", 1, "4:3"}, {"msaa", "3", 1, "1"},         {"msaa", "3", 0, "off"},
      {"vsync", "TRUE", 1, "false"},  {"msaa", "off", -7, "4"},      {"Msaa", "4", 1, std::nullopt},
      {"volume", "4", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " " << c.current << " " << c.step);
    EXPECT_EQ(settings_cycle_value(c.key, c.current, c.step), c.want);
  }
}

TEST(SettingsFileValues, OnlyTheFirstSettingsOptionCounts) {
  testkit::TempDir dir;
  const fs::path named = dir.path() / "named.txt";
  put(named, "msaa = 2\n");
  put(dir.path() / "settings.txt", "msaa = 8\n");
  const std::optional<fs::path> data = dir.path();
  using Args = std::vector<std::string>;
  // Neither --msaa nor --set may show through, although both are on the command line: only the 2
  // in the named file counts. The 8 in the data folder is not used either, because a file was
  // named.
  const Settings from_named = settings_file_values_in(
      Args{"x", "--msaa", "1", "--settings", named.string(), "--set", "msaa=off"}, data);
  EXPECT_EQ(settings_str(from_named, "msaa"), "2");
  EXPECT_EQ(from_named.file, named);
  // A --settings at the very end has no value, so the data folder's settings.txt is used. The path
  // for writing must come out the same, or a page would read one file and save to another.
  const Settings last = settings_file_values_in(Args{"x", "--set", "msaa=off", "--settings"}, data);
  EXPECT_EQ(settings_str(last, "msaa"), "8");
  EXPECT_EQ(menus_settings_path(last, Args{"x", "--settings"}, data), dir.path() / "settings.txt");
}

TEST(SettingsWrite, GoesToTheSettingsPathEvenBeforeItExists) {
  testkit::TempDir dir;
  const fs::path named = dir.path() / "mine" / "opts.txt";
  // Only the folder is made. The file is missing when the settings are loaded, and the write has
  // to create it.
  fs::create_directory(dir.path() / "mine");
  const std::vector<std::string> args{"x", "--settings", named.string()};
  ::testing::internal::CaptureStderr();
  Settings s = settings_file_values_in(args, dir.path());
  (void)settings_apply_pair(s, "music_volume", "14");
  EXPECT_TRUE(menus_settings_write_in(s, args, dir.path()));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Stderr is searched and not compared whole, because the capture also covers loading, which may
  // have something to say about the missing file.
  EXPECT_NE(said.find("menus: settings written to " + named.string() + "\n"), std::string::npos);
  EXPECT_EQ(read(named), settings_render_file(s));
  EXPECT_FALSE(fs::exists(dir.path() / "settings.txt"));
  // Without any place to write, nothing is written and nothing said.
  ::testing::internal::CaptureStderr();
  // Having nowhere to write counts as success, not as a failed write.
  EXPECT_TRUE(menus_settings_write_in(settings_default_map(), std::vector<std::string>{"x"},
                                      std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(SettingsWrite, AFailedWriteLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    bool read_only;  // else a folder stands at the temporary name
  };
  for (const Case c : {Case{"blocked temporary name", false}, Case{"read-only file", true}}) {
    SCOPED_TRACE(c.name);
    // Skips only the read-only case; the blocked temporary name fails for any user.
    if (c.read_only && ::geteuid() == 0) continue;  // permissions do not bind the superuser
    testkit::TempDir dir;
    const fs::path file = dir.path() / "settings.txt";
    put(file, "music_volume = 3\n");
    const std::vector<std::string> args{"x", "--settings", file.string()};
    Settings s = settings_file_values_in(args, std::nullopt);
    (void)settings_apply_pair(s, "music_volume", "9");
    // Replacing a file by renaming another over it needs write permission on the folder only, so a
    // read-only file would not stop it. This case therefore requires the writer to respect the
    // file's own permission. In the other case the folder takes the temporary name, so the
    // temporary file cannot be opened.
    if (c.read_only)
      fs::permissions(file, fs::perms::owner_read);
    else
      fs::create_directory(dir.path() / "settings.txt.tmp");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(menus_settings_write_in(s, args, std::nullopt));
    const std::string said = ::testing::internal::GetCapturedStderr();
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const std::string prefix = "menus: cannot write " + file.string() + ": ";
    EXPECT_TRUE(said.starts_with(prefix)) << said;
    if (c.read_only) {
      // The exact reason is checked only for the read-only file; the other case checks just the
      // start of the message.
      EXPECT_EQ(said, prefix + "Permission denied (os error 13)\n");
    }
    // A failure is reported in exactly one line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_EQ(read(file), "music_volume = 3\n");
  }
}

TEST(SettingsWrite, AFileTheLoaderCouldNotReadIsNotWrittenOver) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / "settings.txt";
  // The bytes 0xFF and 0xFE can never occur in UTF-8, so the loader cannot take the file as text.
  put(file, "disc = \xff\xfe\n");
  ::testing::internal::CaptureStderr();
  Settings s = settings_file_values_in(std::vector<std::string>{"x"}, dir.path());
  (void)settings_apply_pair(s, "music_volume", "9");
  // The settings in memory do not hold what the file said, so writing them would lose the disc
  // line for good. The write is refused, although the file itself could be written.
  EXPECT_FALSE(menus_settings_write_in(s, std::vector<std::string>{"x"}, dir.path()));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("menus: cannot write " + file.string() +
                      ": the file could not be read, so it is not written over\n"),
            std::string::npos);
  EXPECT_EQ(read(file), "disc = \xff\xfe\n");
}

}  // namespace
}  // namespace options_test
}  // namespace gw::game
