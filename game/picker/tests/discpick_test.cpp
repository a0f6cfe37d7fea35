// Tests of the disc picker without a window: keys, path attempts, the saved setting, the listing
// of cue sheets, scripted runs with screenshots, and the rows of its screen.
#include "picker/discpick.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/img.hpp"
#include "base/files.hpp"
#include "services/settings.hpp"
#include "testkit/disc.hpp"
#include "testkit/picker_discs.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {
namespace fs = std::filesystem;
using Kind = PickerKeyOutcome::Kind;

// A small image that opens: `<folder>/<stem>.cue` with its `.bin`.
fs::path make_disc(const fs::path& folder, std::string_view stem = "game") {
  // The returned path is that of the sheet, `<stem>.cue`; a successful choice yields the track
  // beside it instead, which is why callers compare outcomes with `game.bin`.
  return testkit::write_disc(folder, stem, testkit::small_game_disc());
}

// A failed read becomes a marker string, so the comparison that follows fails with a readable
// difference instead of dereferencing an empty result.
std::string read_text(const fs::path& p) {
  return base::read_text_file(p).value_or("<unreadable>");
}

// ASSERT_TRUE needs a function returning void, and its failure leaves this helper but not the test
// that called it. The one-byte content is no valid sheet, which is enough where files are listed
// by name.
void touch(const fs::path& p) { ASSERT_TRUE(base::write_file_atomic(p, "x", "tmp")); }

// The lambda holds its own copy of the text, so the reader stays valid after the argument is gone
// and gives the same answer at each call.
ClipboardReader clipboard_of(std::optional<std::string> text) {
  return [text] { return text; };
}
// No text at all, which is different from an empty string. It must stay below clipboard_of and
// above `type`, which uses it as a default argument.
const ClipboardReader NO_CLIPBOARD = clipboard_of(std::nullopt);

// Feeds the keys one by one and returns the outcome of the last. Earlier outcomes are dropped and
// a Chosen or Quit does not stop the loop, so a key whose outcome matters has to come last. With
// no keys the result is a default-constructed outcome.
PickerKeyOutcome type(DiscPickerState& state, std::u32string_view keys,
                      const ClipboardReader& clipboard = NO_CLIPBOARD) {
  PickerKeyOutcome last;
  for (const char32_t c : keys) last = discpick_key(state, c, clipboard);
  return last;
}

// Changes the working folder for one scope. The folder belongs to the whole process, so it has to
// be put back even when an assertion leaves the test early; the destructor does that.
class CurrentFolder {
 public:
  // The member initialiser runs before the body, so old_ holds the folder from before the change.
  explicit CurrentFolder(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// ---- keys ---------------------------------------------------------------------------------

TEST(DiscpickKey, TypingEditingAndQuitting) {
  DiscPickerState state;
  EXPECT_EQ(type(state, U"ab\u00e9c"), (PickerKeyOutcome{Kind::Continue, {}}));
  // The typed text is kept as UTF-8, so the single key U+00E9 adds two bytes. The literal is split
  // because `c` is a hex digit and would otherwise be read as part of the \xA9 escape.
  EXPECT_EQ(state.typed,
            "ab\xC3\xA9"
            "c");
  type(state, U"\b\b");  // the accented letter goes as one character
  EXPECT_EQ(state.typed, "ab");
  // Control codes, DEL and the C1 range are not typed; Tab neither.
  type(state, U"\t\x01\x7f\x85\x9f");
  EXPECT_EQ(state.typed, "ab");
  // Two characters are left and three backspaces arrive: the third meets empty text and must do
  // nothing.
  type(state, U"\b\b\b");
  EXPECT_EQ(state.typed, "");
  // 27 is the Esc code. Quit carries no path.
  EXPECT_EQ(discpick_key(state, 27, NO_CLIPBOARD), (PickerKeyOutcome{Kind::Quit, {}}));
  EXPECT_TRUE(state.messages.empty());
}

TEST(DiscpickKey, EnterOnBlankTextAsksForAPath) {
  // Carriage return and line feed both count as Enter, and text made of spaces counts as blank.
  for (const std::u32string keys : {U"\r", U"  \n"}) {
    // A fresh state for each round, so the single expected message cannot be left over from the
    // round before.
    DiscPickerState state;
    EXPECT_EQ(type(state, keys).kind, Kind::Continue);
    EXPECT_EQ(state.messages, std::vector<std::string>{"TYPE OR PASTE A PATH FIRST."});
  }
}

// The limit is tested against the length before a character is added, and a character goes in
// whole. At 1023 bytes a four-byte character still fits and gives 1027; at 1024 or more nothing is
// added. The text can therefore pass 1024 by at most three bytes, but is not cut inside a
// character.
TEST(DiscpickKey, TypedTextStopsGrowingAtTheLimit) {
  DiscPickerState state;
  state.typed = std::string(1023, 'a');
  type(state, U"\U0001F600b");  // 4 bytes while shorter than 1024, then nothing
  EXPECT_EQ(state.typed.size(), 1027u);
  state.typed = std::string(1024, 'a');
  type(state, U"b");
  EXPECT_EQ(state.typed.size(), 1024u);
}

TEST(DiscpickKey, DigitsPickListedImagesOnlyWhileNothingIsTyped) {
  testkit::TempDir dir;
  const fs::path cue = make_disc(dir.path());
  DiscPickerState state;
  // The first two entries do not exist, so an index that is off by one would end in an error
  // message instead of a choice. Key 3 has to reach the third entry, found[2].
  state.found = {dir.path() / "missing1.cue", dir.path() / "missing2.cue", cue};
  // Key 4 with three listed images: "4" is typed.
  EXPECT_EQ(type(state, U"4").kind, Kind::Continue);
  EXPECT_EQ(state.typed, "4");
  // A digit after other text is text.
  EXPECT_EQ(type(state, U"3").kind, Kind::Continue);
  EXPECT_EQ(state.typed, "43");
  // Once the text is empty again, the same digit that was typed a moment ago becomes a pick.
  state.typed.clear();
  EXPECT_EQ(type(state, U"3"),
            (PickerKeyOutcome{Kind::Chosen, (dir.path() / "game.bin").string()}));
}

// The settings file holds one setting per line, so a path with a line break could not be read back
// from it. A picked entry has to pass the same name check as a typed path, although the picker
// found it itself.
TEST(DiscpickKey, ListedPathWithControlCharactersIsRefused) {
  testkit::TempDir dir;
  const fs::path good = make_disc(dir.path());
  const std::string refused =
      "SETTINGS.TXT CANNOT HOLD A PATH WITH A LINE BREAK OR OTHER CONTROL CHARACTER IN IT: "
      "RENAME THE FOLDER OR FILE.";
  // Each sheet names the good track, so it would open: only its name is in the way.
  for (const char* name : {"line\nbreak.cue", "carriage\rreturn.cue", "tab\t.cue",
                           "next-line\xC2\x85.cue"}) {
    SCOPED_TRACE(name);
    // The last name holds U+0085 as the two bytes C2 85: the check has to look at decoded
    // characters, because the C1 controls are not single bytes in UTF-8.
    const fs::path sheet = dir.path() / name;
    fs::copy_file(good, sheet, fs::copy_options::overwrite_existing);
    // The good sheet and the oddly named one are both listed, which shows that such a name can
    // really reach the number keys.
    ASSERT_EQ(discpick_find_cue_sheets({dir.path()}).size(), 2u);
    DiscPickerState state;
    state.found = {sheet};
    // With a settings path set, an accepted pick would create the file, so its absence below shows
    // that the refusal came before the save.
    state.settings_path = dir.path() / "settings.txt";
    EXPECT_EQ(type(state, U"1"), (PickerKeyOutcome{Kind::Continue, {}}));
    EXPECT_EQ(state.messages, std::vector<std::string>{refused});
    EXPECT_FALSE(fs::exists(dir.path() / "settings.txt"));
    // The next round expects two sheets again: the good one and its own.
    fs::remove(sheet);
  }
}

TEST(DiscpickKey, PasteTakesTheFirstNonBlankLine) {
  struct Case {
    const char* name;
    std::optional<std::string> clipboard;
    std::string before;
    std::string after;
  };
  // In the first case the line of two spaces is skipped, the next is taken without its surrounding
  // spaces and carriage return, and "third" is ignored. When no line has text, what was typed
  // before stays as it is.
  const Case cases[] = {
      {"second line after a blank one", "  \r\n  /discs/game.cue \r\nthird", "", "/discs/game.cue"},
      {"appends to what is typed", "b.cue\n", "/a/", "/a/b.cue"},
      {"control characters skipped",
       "a\tb\x7f"
       "c\xC2\x85"
       "d",
       "", "abcd"},
      {"no text", std::nullopt, "x", "x"},
      {"only blank lines", "\n \n", "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscPickerState state;
    state.typed = c.before;
    // 22 is the code Ctrl+V sends.
    EXPECT_EQ(discpick_key(state, 22, clipboard_of(c.clipboard)).kind, Kind::Continue);
    EXPECT_EQ(state.typed, c.after);
  }
  DiscPickerState full;
  // A paste obeys the same limit as typing, character by character: from 1022 bytes, x gives 1023,
  // y gives 1024 and z is dropped. The paste is cut short, not refused.
  full.typed = std::string(1022, 'a');
  discpick_key(full, 22, clipboard_of("xyz"));
  EXPECT_EQ(full.typed, std::string(1022, 'a') + "xy");
}

TEST(DiscpickKey, WindowEventsReachTheKeys) {
  DiscPickerState state;
  using E = engine::PictureEvent;
  EXPECT_EQ(discpick_window_event(state, E{E::Kind::Char, U'a'}, NO_CLIPBOARD).kind,
            Kind::Continue);
  // Half of a surrogate pair is code 0, which types nothing.
  EXPECT_EQ(discpick_window_event(state, E{E::Kind::Char, 0xD800}, NO_CLIPBOARD).kind,
            Kind::Continue);
  EXPECT_EQ(state.typed, "a");
  // Closing the window ends the picker the same way as Esc.
  EXPECT_EQ(discpick_window_event(state, E{E::Kind::Close, 0}, NO_CLIPBOARD).kind, Kind::Quit);
}

// ---- path attempts ------------------------------------------------------------------------

TEST(DiscpickTryPath, RefusedPathsLeaveOneMessage) {
  testkit::TempDir dir;
  // The disc in this folder is complete and would open, so the `#` in the folder's name is the one
  // reason for its refusal. In the settings file `#` starts a comment, which would cut the saved
  // path short.
  const fs::path hashed = dir.path() / "disc #1";
  make_disc(hashed);
  const fs::path missing = dir.path() / "none.cue";
  // These two discs open as images but fail the later check of the executable: one has none, the
  // other ends before the executable does.
  const fs::path authoring =
      testkit::write_disc(dir.path(), "holiday", testkit::authoring_tool_disc());
  const fs::path cut =
      testkit::write_disc(dir.path(), "cut", testkit::test_game_disc_cut_in_executable());
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // game.CHD is not on disk, so its message shows that the extension is judged before anything is
  // read, and without regard to case. The missing path is given in quotes and spaces, and its
  // message shows it without them.
  const Case cases[] = {
      {"chd", (dir.path() / "game.CHD").string(),
       "A .CHD MUST BE EXTRACTED FIRST (CHDMAN EXTRACTCD); THEN GIVE ITS .CUE."},
      {"hash even when the image opens", (hashed / "game.cue").string(),
       "SETTINGS.TXT CANNOT HOLD A PATH WITH # IN IT: RENAME THE FOLDER OR FILE."},
      {"missing", "  \"" + missing.string() + "\"  ",
       "CANNOT READ " + missing.string() + ": io: No such file or directory (os error 2)"},
      {"an image with no executable", authoring.string(),
       "NOT THE GAME'S DISC: " + authoring.string() +
           ": read the executable ZQVX_518.26: track: no such file on disc"},
      {"an image cut inside the executable", cut.string(),
       "NOT THE GAME'S DISC: " + cut.string() + ": read the executable ZQVX_518.26: short read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscPickerState state;
    // The old message must be gone afterwards: an attempt replaces the list instead of adding to
    // it.
    state.messages = {"OLD"};
    state.settings_path = dir.path() / "settings.txt";
    EXPECT_EQ(discpick_try_path(state, c.text), (PickerKeyOutcome{Kind::Continue, {}}));
    EXPECT_EQ(state.messages, std::vector<std::string>{c.message});
  }
  // Checked once after the loop, since every case was given this settings path and none may have
  // written to it.
  EXPECT_FALSE(fs::exists(dir.path() / "settings.txt"));
}

TEST(DiscpickGameProblem, StartUpsReadOfTheExecutable) {
  testkit::TempDir dir;
  // No problem is nullopt; otherwise the text names the step that failed. The same texts appear
  // after "NOT THE GAME'S DISC" in the path attempts above, so a change of wording has to be made
  // in both tests.
  const struct {
    const char* name;
    testkit::BuiltDisc disc;
    std::optional<std::string> problem;
  } cases[] = {
      {"the game", testkit::test_game_disc(), std::nullopt},
      {"a small disc with an executable", testkit::small_game_disc(), std::nullopt},
      {"a disc-authoring tool's disc", testkit::authoring_tool_disc(),
       "read the executable ZQVX_518.26: track: no such file on disc"},
      {"cut inside the executable", testkit::test_game_disc_cut_in_executable(),
       "read the executable ZQVX_518.26: short read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round writes to the same stem, so its disc takes the place of the one before and must
    // be opened after that write.
    const auto image = disc::disc_open(testkit::write_disc(dir.path(), "d", c.disc).string());
    ASSERT_TRUE(image.has_value()) << disc::display(image.error());
    EXPECT_EQ(discpick_game_problem(*image), c.problem);
  }
  // An executable that is there but not one.
  testkit::DiscBuilder other;
  // The file is found and can be read, but its content is of another kind, so the reported step is
  // "parse" where the earlier failures say "read".
  other.add_file("ZQVX_518.26", testkit::text_bytes("MZ not this kind"));
  const auto image = disc::disc_open(testkit::write_disc(dir.path(), "o", other.build()).string());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(discpick_game_problem(*image),
            "parse the executable ZQVX_518.26: not a PS-X EXE");
}

TEST(DiscpickTryPath, QuotedAndRelativePathsOpenAndAreSavedAbsolute) {
  testkit::TempDir dir;
  const fs::path cue = make_disc(dir.path() / "discs");
  const fs::path settings = dir.path() / "settings.txt";
  // The outcome names the track, while the settings file gets the sheet the user gave. The two are
  // compared separately below.
  const std::string track = (dir.path() / "discs" / "game.bin").string();
  {
    DiscPickerState state;
    state.settings_path = settings;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(discpick_try_path(state, " \"" + cue.string() + "\" "),
              (PickerKeyOutcome{Kind::Chosen, track}));
    ::testing::internal::GetCapturedStderr();
    // The line breaks on both sides make this match a whole line, so a commented-out disc line or
    // a longer path would not pass.
    EXPECT_NE(read_text(settings).find("\ndisc = " + cue.string() + "\n"), std::string::npos);
  }
  {
    // The inner block puts the old working folder back before `dir`, declared outside it, is
    // destroyed.
    const CurrentFolder here(dir.path());
    DiscPickerState state;
    state.settings_path = settings;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(discpick_try_path(state, "discs/game.cue"), (PickerKeyOutcome{Kind::Chosen, track}));
    // The path was given relative to the working folder, but the message reports the absolute one.
    // A relative path in the file would stop working when the game is started from another folder.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "disc picker: disc = " + (dir.path() / "discs/game.cue").string() + " written to " +
                  settings.string() + "\n");
  }
  // Without a data folder nothing is saved, and the image is chosen all the same.
  DiscPickerState unsaved;
  // settings_path is left unset here, which skips the save but has no effect on the choice.
  EXPECT_EQ(discpick_try_path(unsaved, cue.string()), (PickerKeyOutcome{Kind::Chosen, track}));
}

// ---- the saved setting --------------------------------------------------------------------

TEST(DiscpickSettings, DiscLineIsReplacedOrAdded) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The first disc line is replaced where it stands and later ones are turned into comments. Keys
  // match without regard to case, but `discs` is another key. Line ends come out as a plain line
  // feed, and a last line without one gets it before the new line is added.
  const Case cases[] = {
      {"upper-case key", "msaa = 4\r\nDISC=old\r\n", "msaa = 4\ndisc = /d/x.cue\n"},
      {"second disc line would win: commented out", "disc = a\nx = 1\n disc= b # old\n",
       "disc = /d/x.cue\nx = 1\n#  disc= b # old\n"},
      {"no disc line: added at the end", "# disc = in a comment\ndiscs = 2\nno key here",
       "# disc = in a comment\ndiscs = 2\nno key here\ndisc = /d/x.cue\n"},
      {"'=' only after '#' is no key", "disc # = x\n", "disc # = x\ndisc = /d/x.cue\n"},
      {"empty file", "", "disc = /d/x.cue\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discpick_settings_with_disc(c.before, "/d/x.cue"), c.after);
  }
}

TEST(DiscpickSettings, NoFileGivesAFullDefaultFileThatReadsBack) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / "settings.txt";
  ::testing::internal::CaptureStderr();
  discpick_save_setting(file, "/d/x.cue");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "disc picker: disc = /d/x.cue written to " + file.string() + "\n");
  // The expected file is rendered from the defaults, so new settings do not break this test. Only
  // the empty disc line is exchanged.
  std::string expected = settings_render_file(settings_default_map());
  const std::size_t at = expected.find("\ndisc = \n");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of the text searched for: two line breaks, the four letters of `disc`, the
  // equals sign and two spaces.
  expected.replace(at, 9, "\ndisc = /d/x.cue\n");
  EXPECT_EQ(read_text(file), expected);
  // The argument list holds nothing but the program name, so the disc value can come from the file
  // alone.
  const Settings read = settings_load_in(std::vector<std::string>{"gw"}, dir.path());
  EXPECT_EQ(settings_str(read, "disc"), "/d/x.cue");
  EXPECT_TRUE(read.given.contains("disc"));
}

TEST(DiscpickSettings, UnreadableFileCostsOnlyTheSetting) {
  testkit::TempDir dir;
  // A folder of that name exists but cannot be read as a file, which must be reported as an error
  // and not treated like a missing file.
  const fs::path as_folder = dir.path() / "settings.txt";
  fs::create_directory(as_folder);
  const fs::path latin = dir.path() / "latin.txt";
  // In Latin-1 the byte E9 is a whole letter; in UTF-8 it would have to be followed by
  // continuation bytes, and the dot after it is none.
  ASSERT_TRUE(base::write_file_atomic(latin, "disc = caf\xe9.cue\n", "tmp"));
  struct Case {
    const char* name;
    fs::path path;
    std::string error;
  };
  const Case cases[] = {{"a folder", as_folder, "Is a directory (os error 21)"},
                        {"not UTF-8", latin, "the file is not UTF-8 text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    discpick_save_setting(c.path, "/d/x.cue");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "disc picker: cannot write " + c.path.string() + ": " + c.error + "\n");
  }
  // The file that could not be decoded keeps its bytes: it is not replaced by a default one.
  EXPECT_EQ(read_text(latin), "disc = caf\xe9.cue\n");
}

// ---- listing cue sheets -------------------------------------------------------------------

TEST(DiscpickFind, FirstNineInByteOrderEachFileOnce) {
  testkit::TempDir exe;
  testkit::TempDir data;
  // Upper case sorts before lower case in byte order, hence B, a, b. The extension matches in
  // either case, but `cue` has no extension and `.cue` is a name without one, so neither is
  // listed.
  for (const char* name : {"b.cue", "B.cue", "a.CUE", "c.cue", "d.cue", "e.cue", "f.cue", "g.cue",
                           "h.cue", "i.cue", "j.cue", "k.cue", "notes.txt", "cue", ".cue"})
    touch(data.path() / name);
  fs::create_directory(data.path() / "0.cue");  // a folder is not a cue sheet
  touch(exe.path() / "Z.cue");
  // The data folder reached twice (as itself and through a link) lists its sheets once.
  fs::create_directory_symlink(data.path(), exe.path() / "link");
  // Folders are taken in the order given and sorted one at a time: Z.cue leads although B.cue is
  // smaller. The missing folder is passed over. Z and the eight sheets from B to g make nine, so h
  // to k fall off the end.
  const auto found = discpick_find_cue_sheets(
      {exe.path(), exe.path() / "missing", exe.path() / "link", data.path()});
  // The link comes before the real folder in the list, so the sheets keep the path through the
  // link and the later duplicates are dropped.
  const fs::path via = exe.path() / "link";
  EXPECT_EQ(found, (std::vector<fs::path>{exe.path() / "Z.cue", via / "B.cue", via / "a.CUE",
                                          via / "b.cue", via / "c.cue", via / "d.cue",
                                          via / "e.cue", via / "f.cue", via / "g.cue"}));
}

// ---- scripted runs ------------------------------------------------------------------------

TEST(DiscpickScript, TokensBecomeControlCodes) {
  // The four known tokens become their codes 13, 27, 8 and 22. An unknown token such as `<b>` and
  // a token without its closing bracket stay as plain characters, and UTF-8 is decoded to one code
  // per character.
  EXPECT_EQ(discpick_script_codes("a<enter><esc><bs><paste><b>\xC3\xA9<enter"),
            (std::vector<char32_t>{U'a', 13, 27, 8, 22, U'<', U'b', U'>', 0xE9, U'<', U'e', U'n',
                                   U't', U'e', U'r'}));
}

TEST(DiscpickRun, ScriptedPathAndEnterChoosesWithoutAWindow) {
  testkit::TempDir dir;
  const fs::path cue = make_disc(dir.path() / "discs");
  const fs::path settings = dir.path() / "settings.txt";
  ASSERT_TRUE(base::write_file_atomic(settings, "msaa = 2\ndisc = gone.cue\n", "tmp"));
  PickerSetup setup;
  setup.reason = "no disc is set";
  setup.settings_path = settings;
  // The script types and erases an x, enters the path and confirms it. The run ends at the choice,
  // so the rest of the script is not used.
  setup.keys = "x<bs>" + cue.string() + "<enter>ignored";
  setup.picker_shot = (dir.path() / "shot.png").string();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(discpick_run_with(setup, NO_CLIPBOARD), (dir.path() / "discs/game.bin").string());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Fuzzle Whirlyrun: no disc is set. Choose the disc image in the window (or set "
            "`disc = <your .cue>` in settings.txt in the data folder).\n"
            "disc picker: disc = " +
                cue.string() + " written to " + settings.string() + "\n");
  // The old disc line is replaced in place and the other setting survives.
  EXPECT_EQ(read_text(settings), "msaa = 2\ndisc = " + cue.string() + "\n");
  // The screenshot belongs to a script that runs out of keys; a run that ends in a choice does not
  // take it.
  EXPECT_FALSE(fs::exists(dir.path() / "shot.png"));
}

TEST(DiscpickRun, PastedPathIsChosen) {
  testkit::TempDir dir;
  const fs::path cue = make_disc(dir.path());
  PickerSetup setup;
  setup.keys = "<paste><enter>";
  ::testing::internal::CaptureStderr();
  // The clipboard text starts with an empty line, which the paste skips. No settings path is set,
  // so nothing is saved.
  EXPECT_EQ(discpick_run_with(setup, clipboard_of("\n" + cue.string() + "\n")),
            (dir.path() / "game.bin").string());
  ::testing::internal::GetCapturedStderr();
}

TEST(DiscpickRun, ScriptsThatEndWithoutAChoiceEndTheRun) {
  testkit::TempDir dir;
  const fs::path shot = dir.path() / "picker.png";
  struct Case {
    const char* name;
    std::optional<std::string> keys;
    std::optional<std::string> picker_shot;
    std::optional<std::string> game_shot;
    bool shot_written;
  };
  // Esc ends the run before the screenshot is due. With no keys left, the screen is saved if a
  // path was given. The game's own screenshot option without any keys saves the picker's screen at
  // once, without waiting for input.
  const Case cases[] = {
      {"esc before the keys run out: no screenshot", "abc<esc>def", shot.string(), {}, false},
      {"keys run out", "/nowhere.cue<enter>", shot.string(), {}, true},
      {"keys run out without a screenshot", "abc", {}, {}, false},
      {"--shot without keys", {}, {}, shot.string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name, so a picture from the round before would hide a missing one.
    fs::remove(shot);
    PickerSetup setup;
    setup.reason = "why";
    setup.keys = c.keys;
    setup.picker_shot = c.picker_shot;
    setup.shot = c.game_shot;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(discpick_run_with(setup, NO_CLIPBOARD), std::nullopt);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists(shot), c.shot_written);
  }
  // The screenshot is the screen of the state the keys left.
  DiscPickerState state;
  state.reason = "why";
  // The state is built by hand to match what the script leaves: the failed attempt adds its
  // message and keeps the typed path.
  state.messages = {"CANNOT READ /nowhere.cue: io: No such file or directory (os error 2)"};
  state.typed = "/nowhere.cue";
  const auto png = assets::png_encode_rgba(480, 270, discpick_screen_image(state));
  ASSERT_TRUE(png.has_value());
  fs::remove(shot);
  PickerSetup setup;
  setup.reason = "why";
  setup.keys = "/nowhere.cue<enter>";
  setup.picker_shot = shot.string();
  ::testing::internal::CaptureStderr();
  discpick_run_with(setup, NO_CLIPBOARD);
  ::testing::internal::GetCapturedStderr();
  // Compared byte for byte with a fresh encoding. An unreadable file counts as empty and fails
  // here.
  EXPECT_EQ(base::read_file(shot).value_or(std::vector<std::uint8_t>{}), *png);
}

// ---- the screen rows ----------------------------------------------------------------------

TEST(DiscpickScreen, TextIsUpperCasedAndWrappedBy77Characters) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
  };
  // 77 characters but 154 bytes, so wrapping by bytes would split this text into several rows.
  const std::string e77 = [] {
    std::string s;
    for (int i = 0; i < 77; ++i) s += "\xC3\xA9";
    return s;
  }();
  // The first row takes 77 characters; later rows start with two spaces and take 75. The last case
  // has 77 + 75 + 1 = 153 characters and so ends in a third row with a single letter. Empty text
  // still gives one row.
  const Case cases[] = {
      {"empty", "", {""}},
      {"ASCII letters only", "abc \xC3\xA9~", {"ABC \xC3\xA9~"}},
      {"exactly 77", std::string(77, 'a'), {std::string(77, 'A')}},
      {"78", std::string(78, 'b'), {std::string(77, 'B'), "  B"}},
      {"counted in characters", e77, {e77}},
      {"two continuations",
       std::string(77 + 75 + 1, 'c'),
       {std::string(77, 'C'), "  " + std::string(75, 'C'), "  C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScreenRow> rows;
    discpick_add_text(rows, c.text, COLOUR_TYPED);
    std::vector<std::string> texts;
    for (const ScreenRow& r : rows) {
      texts.push_back(r.text);
      EXPECT_EQ(r.colour, COLOUR_TYPED);
    }
    EXPECT_EQ(texts, c.rows);
  }
}

TEST(DiscpickScreen, RowsOfAFullState) {
  DiscPickerState state;
  // The prompt "> ", the 80 characters and the cursor "_" make 83. The first row holds the prompt,
  // the 8 characters of the folder and 67 of the x's; the second holds the indent, the other 5 and
  // the cursor.
  state.typed = "/home/p/" + std::string(72, 'x');  // 80 characters
  state.found = {"/data/One.cue", "/data/two.cue"};
  state.messages = {"TYPE OR PASTE A PATH FIRST."};
  state.reason = "no disc is set";
  state.settings_path = "/data/settings.txt";
  const Rgb H = COLOUR_HEADING, T = COLOUR_TEXT, Y = COLOUR_TYPED, M = COLOUR_MESSAGE;
  const std::vector<ScreenRow> expected = {
      {"FUZZLE WHIRLYRUN NEEDS YOUR OWN DISC IMAGE", H},
      {"", T},
      {"TYPE OR PASTE (CTRL+V) THE PATH TO YOUR .CUE (OR .BIN), THEN PRESS ENTER:", T},
      {"> /HOME/P/" + std::string(67, 'X'), Y},
      {"  XXXXX_", Y},
      {"", T},
      {"OR PRESS A NUMBER FOR A DISC IMAGE FOUND HERE:", T},
      {"  1  /DATA/ONE.CUE", T},
      {"  2  /DATA/TWO.CUE", T},
      {"", T},
      {"TYPE OR PASTE A PATH FIRST.", M},
      {"", T},
      {"THE PATH IS SAVED AS DISC = ... IN /DATA/SETTINGS.TXT.", T},
      {"A .CHD MUST BE EXTRACTED FIRST (CHDMAN EXTRACTCD). SEE README-PORT.TXT.", T},
      {"WHY: NO DISC IS SET", T},
      {"", T},
      {"ESC QUITS.", T},
  };
  EXPECT_EQ(discpick_screen_rows(state), expected);
  // The picture must be exactly the drawing of these rows, with nothing added by the picker.
  EXPECT_EQ(discpick_screen_image(state), discsel_render_lines(expected));
}

TEST(DiscpickScreen, RowsOfAnEmptyState) {
  DiscPickerState state;
  // With no images found, no messages and no settings path, those sections vanish together with
  // their separating blank rows, so no double gaps remain.
  state.reason = "x";
  std::vector<std::string> texts;
  for (const ScreenRow& r : discpick_screen_rows(state)) texts.push_back(r.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "FUZZLE WHIRLYRUN NEEDS YOUR OWN DISC IMAGE", "",
                "TYPE OR PASTE (CTRL+V) THE PATH TO YOUR .CUE (OR .BIN), THEN PRESS ENTER:", "> _",
                "", "A .CHD MUST BE EXTRACTED FIRST (CHDMAN EXTRACTCD). SEE README-PORT.TXT.",
                "WHY: X", "", "ESC QUITS."}));
}

}  // namespace
}  // namespace gw::game
