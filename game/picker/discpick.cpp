// game/picker/discpick.cpp: the disc picker's keys, path attempts, saved setting, screen rows and
// its window, with the scripted and screenshot runs used by automated tests.
#include "picker/discpick.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "assets/img.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "engine/platform/desktop.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/sdl.hpp"
#include "assets/lib.hpp"
#include "services/datadir.hpp"
#include "services/settings.hpp"
#include "sim/world.hpp"

namespace gw::game {
namespace fs = std::filesystem;

namespace {

// All five codes also count as control characters for is_control, so discpick_key has to match
// them in its switch before its typed-character test, which would drop them.
constexpr char32_t KEY_BACKSPACE = 8;
constexpr char32_t KEY_LINE_FEED = 10;
constexpr char32_t KEY_ENTER = 13;
constexpr char32_t KEY_PASTE = 22;
constexpr char32_t KEY_ESC = 27;

constexpr std::string_view WINDOW_TITLE = "Gearwhirl Racing: choose your disc image";
constexpr std::string_view SETTINGS_TMP_EXT = "txt.tmp";
// The window opens at twice the picture's size, 960 x 540 for 480 x 270; the pictures handed to
// show stay at the small size.
constexpr int WINDOW_SCALE = 2;

PickerKeyOutcome keep_going() { return {PickerKeyOutcome::Kind::Continue, {}}; }

// Surrogates, 0xD800 to 0xDFFF, are left out along with values above 0x10FFFF because neither has
// a valid UTF-8 form to append to the typed text.
bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Codes that are never typed: the C0 and C1 control ranges and DEL.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// The limit is in bytes and is tested before the append, so a character is never cut in half: at
// 1023 bytes a four-byte character still goes in and leaves 1027, after which nothing more is
// added.
void append_typed(std::string& typed, char32_t c) {
  if (typed.size() < TYPED_LIMIT) base::append_utf8(typed, c);
}

// Pops the UTF-8 continuation bytes (10xxxxxx) and then the byte in front of them. For an é,
// stored as C3 A9, the loop removes A9 and the last pop removes C3; a plain letter skips the loop.
// Empty text stays empty.
void remove_last_char(std::string& typed) {
  while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80)
    typed.pop_back();
  if (!typed.empty()) typed.pop_back();
}

// Assigning a new list rather than appending keeps the state at one message at most. Typing does
// not clear it, so an error stays on screen until another attempt replaces it.
void say(DiscPickerState& state, std::string text) { state.messages = {std::move(text)}; }

// Adds to whatever is already typed instead of replacing it. An empty reader function counts as a
// clipboard without text, and both leave the state alone.
void paste(DiscPickerState& state, const ClipboardReader& clipboard) {
  const std::optional<std::string> text = clipboard ? clipboard() : std::nullopt;
  if (!text) return;
  for (const std::string_view line : base::lines(*text)) {
    const std::string_view trimmed = base::trim(line);
    // Blank lines are skipped and the first line with text ends the function, so copying several
    // lines never joins them into one path.
    if (trimmed.empty()) continue;
    for (const char32_t c : engine::code_points(trimmed))
      if (!is_control(c)) append_typed(state.typed, c);
    return;
  }
}

// The text of a path as the picker shows, tries and saves it.
std::string path_text(const fs::path& p) { return base::utf8_lossy(p.string()); }

// The key of a settings line: before any '#', before the first '=', trimmed; none without '='.
std::optional<std::string_view> line_key(std::string_view line) {
  // Cutting at '#' first means a commented-out "# disc = a" has an empty body and no key, so it is
  // never taken for an active setting. Without a '#', find gives npos and substr keeps the whole
  // line.
  const std::string_view body = line.substr(0, line.find('#'));
  const std::size_t eq = body.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return base::trim(body.substr(0, eq));
}

// Each end is stripped on its own and of any number of quotes, so a path with only an opening or
// only a closing quote is accepted too.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

void write_screenshot(const DiscPickerState& state, const std::string& path) {
  const auto png =
      assets::png_encode_rgba(PICKER_WIDTH, PICKER_HEIGHT, discpick_screen_image(state));
  // A screenshot that cannot be written is not worth stopping for: the run ends right after.
  if (png) (void)base::write_file_atomic(path, *png, "png.tmp");
}

}  // namespace

// Editing and command keys are settled first, then the number shortcuts, and what is left is
// typed. The clipboard is read only for the paste key.
PickerKeyOutcome discpick_key(DiscPickerState& state, char32_t code,
                              const ClipboardReader& clipboard) {
  switch (code) {
    case KEY_BACKSPACE:
      remove_last_char(state.typed);
      return keep_going();
    case KEY_LINE_FEED:
    case KEY_ENTER:
      // Without this test an empty text would be joined to the current folder in discpick_try_path
      // and tried as a disc image.
      if (base::trim(state.typed).empty()) {
        say(state, "TYPE OR PASTE A PATH FIRST.");
        return keep_going();
      }
      return discpick_try_path(state, std::string(state.typed));
    case KEY_PASTE:
      paste(state, clipboard);
      return keep_going();
    case KEY_ESC:
      return {PickerKeyOutcome::Kind::Quit, {}};
    default:
      break;
  }
  // Digits are shortcuts only while nothing is typed, so later digits can be part of a path. With
  // three sheets found, 2 tries found[1], while 5 is past the list and falls through to be typed.
  if (code >= U'1' && code <= U'9' && state.typed.empty()) {
    const std::size_t n = code - U'0';
    if (n <= state.found.size()) return discpick_try_path(state, path_text(state.found[n - 1]));
  }
  // Other control codes end here without effect, including the 0 that discpick_window_event sends
  // for a code that is not a scalar value.
  if (!is_control(code) && is_scalar(code)) append_typed(state.typed, code);
  return keep_going();
}

// The checks on the text come before the disc is opened, and each failure leaves one message and
// returns. The typed text is never changed here, so the user can correct it and press Enter again.
PickerKeyOutcome discpick_try_path(DiscPickerState& state, std::string_view text) {
  // The second trim catches spaces that were inside the quotes: "/discs/a.cue " with its quotes
  // becomes /discs/a.cue.
  const std::string_view cleaned = base::trim(strip_quotes(base::trim(text)));
  fs::path path{std::string(cleaned)};
  // A relative path is made absolute before it is saved, so the setting does not depend on the
  // folder a later start runs from. If the current folder cannot be read, the path is tried as
  // given.
  if (!path.is_absolute()) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec) path = here / path;
  }
  if (base::iequals_ascii(path.extension().string(), ".chd")) {
    say(state, "A .CHD MUST BE EXTRACTED FIRST (CHDMAN EXTRACTCD); THEN GIVE ITS .CUE.");
    return keep_going();
  }
  const std::string shown = path_text(path);
  // The settings reader takes '#' as the start of a comment, so such a path could not be saved.
  if (path.string().find('#') != std::string::npos) {
    say(state, "SETTINGS.TXT CANNOT HOLD A PATH WITH # IN IT: RENAME THE FOLDER OR FILE.");
    return keep_going();
  }
  // A line break would end the settings line inside the path, and the reader trims other control
  // characters off its ends: such a path would not read back as the one chosen.
  const std::vector<char32_t> chars = engine::code_points(shown);
  if (std::any_of(chars.begin(), chars.end(), is_control)) {
    say(state,
        "SETTINGS.TXT CANNOT HOLD A PATH WITH A LINE BREAK OR OTHER CONTROL CHARACTER IN IT: "
        "RENAME THE FOLDER OR FILE.");
    return keep_going();
  }
  auto image = disc::disc_open(path.string());
  if (!image) {
    say(state, fmt::format("CANNOT READ {}: {}", shown, image.error()));
    return keep_going();
  }
  // An image that opens but is not the game would be saved and then stop every start.
  if (const auto problem = discpick_game_problem(*image)) {
    say(state, fmt::format("NOT THE GAME'S DISC: {}: {}", shown, *problem));
    return keep_going();
  }
  // Saving comes after both the open and the game check, so a rejected path never reaches the
  // settings. The result does not depend on it: with no data folder, or when the save fails, the
  // image is still chosen for this run.
  if (state.settings_path) discpick_save_setting(*state.settings_path, shown);
  // The caller gets the track path the image reports, whereas the setting holds the path the user
  // gave, made absolute.
  return {PickerKeyOutcome::Kind::Chosen, image->track_path};
}

// The checks build on each other: the file must be listed, be large enough for a header, have
// readable first and last sectors, carry the PS-X EXE mark, and only then is its declared text
// size compared.
std::optional<std::string> discpick_game_problem(const disc::DiscImage& image) {
  const auto read_problem = [](const disc::DiscError& e) {
    return fmt::format("read the executable {}: {}", sim::WORLD_EXE_FILE, e);
  };
  // Every start checks this: the header and the extent's last sector are read, not the whole
  // file, which is read again as soon as the game starts.
  const auto entry = disc::disc_lookup(image, sim::WORLD_EXE_FILE);
  if (!entry) return read_problem(disc::DiscError::not_track("no such file on disc"));
  const std::string not_exe = fmt::format("parse the executable {}: not a PS-X EXE",
                                          sim::WORLD_EXE_FILE);
  // This also guarantees at least one sector below, so the last-sector address cannot fall before
  // the file's start.
  if (entry->size < assets::EXE_HEADER_SIZE) return not_exe;
  // Rounds up, so one byte past a whole sector counts as one more sector.
  const std::uint64_t sectors = (entry->size + disc::USER_DATA_SIZE - 1) / disc::USER_DATA_SIZE;
  const auto offset = image.track.user_data_offset;
  const auto header = disc::disc_read_sectors(image.track, entry->lba, 1, offset);
  // Reading the last sector reveals an image cut off inside the executable, which the directory
  // entry alone would not show.
  if (!header || !disc::disc_read_sectors(image.track, entry->lba + sectors - 1, 1, offset))
    return read_problem(disc::DiscError::short_read());
  const std::span<const std::uint8_t> head(*header);
  if (!assets::is_psx_exe(head)) return not_exe;
  // The header states how long the text after it is; a file listed as shorter than header plus
  // text is refused.
  const std::uint64_t need =
      assets::EXE_HEADER_SIZE + *assets::read_u32(head, assets::EXE_TEXT_SIZE_OFFSET);
  if (entry->size < need)
    return fmt::format("parse the executable {}: short text: {} < {}", sim::WORLD_EXE_FILE,
                       entry->size, need);
  return std::nullopt;
}

// Each folder is sorted separately before it is merged, so earlier folders keep priority over
// alphabetical order, and a file reachable through two folders is listed under the first one's
// path.
std::vector<fs::path> discpick_find_cue_sheets(const std::vector<fs::path>& folders) {
  std::vector<fs::path> found;
  std::vector<fs::path> identities;  // canonical forms (or the paths) of `found`
  // When the canonical form cannot be worked out, the path itself stands in, so the sheet is still
  // offered and is only compared by spelling.
  const auto identity = [](const fs::path& p) {
    std::error_code ec;
    fs::path canonical = fs::canonical(p, ec);
    return ec ? p : canonical;
  };
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> sheets;
    // On an error, increment(ec) turns the iterator into the end iterator, so the loop stops and
    // the sheets gathered so far are kept.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code status_ec;
      // Skips folders that happen to end in .cue. Links to regular files pass, and the canonical
      // comparison later merges a link with its target.
      if (!it->is_regular_file(status_ec)) continue;
      const fs::path name = it->path().filename();
      if (base::iequals_ascii(name.extension().string(), ".cue")) sheets.push_back(folder / name);
    }
    // path's ordering compares component by component, each byte by byte.
    std::sort(sheets.begin(), sheets.end());
    for (fs::path& sheet : sheets) {
      fs::path id = identity(sheet);
      if (std::find(identities.begin(), identities.end(), id) != identities.end()) continue;
      identities.push_back(std::move(id));
      found.push_back(std::move(sheet));
    }
  }
  // The cut comes after all folders are merged, so duplicates do not use up any of the nine
  // places.
  if (found.size() > FOUND_LIMIT) found.resize(FOUND_LIMIT);
  return found;
}

std::vector<char32_t> discpick_script_codes(std::string_view keys) {
  struct Token {
    std::u32string_view text;
    char32_t code;
  };
  // Names match exactly, in lower case. None is the start of another, so their order in the table
  // does not matter.
  static constexpr std::array<Token, 4> TOKENS = {{{U"<enter>", KEY_ENTER},
                                                   {U"<esc>", KEY_ESC},
                                                   {U"<bs>", KEY_BACKSPACE},
                                                   {U"<paste>", KEY_PASTE}}};
  const std::vector<char32_t> chars = engine::code_points(keys);
  const std::u32string_view all(chars.data(), chars.size());
  std::vector<char32_t> codes;
  std::size_t i = 0;
  while (i < all.size()) {
    const std::u32string_view rest = all.substr(i);
    // A '<' that starts no known name is an ordinary character: "a<bs><x" gives a, 8, '<' and x.
    const auto token = std::find_if(TOKENS.begin(), TOKENS.end(),
                                    [&](const Token& t) { return rest.starts_with(t.text); });
    if (token != TOKENS.end()) {
      codes.push_back(token->code);
      i += token->text.size();
    } else {
      codes.push_back(all[i]);
      ++i;
    }
  }
  return codes;
}

// Works on text alone and leaves the file to discpick_save_setting. For /x.cue, the lines "disc =
// a", "vol = 3", "Disc = b" become "disc = /x.cue", "vol = 3", "# Disc = b".
std::string discpick_settings_with_disc(std::string_view text, std::string_view disc_path) {
  const std::string disc_line = fmt::format("disc = {}", disc_path);
  std::string out;
  bool replaced = false;
  for (const std::string_view line : base::lines(text)) {
    const auto key = line_key(line);
    if (key && base::iequals_ascii(*key, "disc")) {
      if (!replaced) {
        // The whole line is replaced, including any comment after the old value.
        out += disc_line;
        replaced = true;
      } else {
        // The reader lets the last disc line win; left active it would undo the choice just made.
        out += "# ";
        out += line;
      }
    } else {
      out += line;
    }
    // Every line gets its own newline, so a disc line added at the end starts on a fresh line even
    // when the file did not end with one.
    out += '\n';
  }
  if (!replaced) {
    out += disc_line;
    out += '\n';
  }
  return out;
}

void discpick_save_setting(const fs::path& settings_path, std::string_view disc_path) {
  const std::string shown = settings_path.string();
  std::string text;
  if (auto read = base::read_text_file(settings_path)) {
    // A file that is not valid UTF-8 is left untouched instead of being rewritten, and the chosen
    // disc applies to this run only.
    if (!base::utf8_valid(*read)) {
      fmt::print(stderr, "disc picker: cannot write {}: {}\n", shown, "the file is not UTF-8 text");
      return;
    }
    text = std::move(*read);
  } else if (read.error() == std::errc::no_such_file_or_directory) {
    // Only a missing file starts from the defaults. Any other read error returns below, since
    // writing then would replace the user's existing settings with default ones.
    text = settings_render_file(settings_default_map());
  } else {
    fmt::print(stderr, "disc picker: cannot write {}: {}\n", shown,
               base::io_error_text(read.error()));
    return;
  }
  const std::string updated = discpick_settings_with_disc(text, disc_path);
  if (const auto written = base::write_file_atomic(settings_path, updated, SETTINGS_TMP_EXT);
      !written) {
    fmt::print(stderr, "disc picker: cannot write {}: {}\n", shown,
               base::io_error_text(written.error()));
    return;
  }
  fmt::print(stderr, "disc picker: disc = {} written to {}\n", disc_path, shown);
}

// Width is counted in characters, not bytes. The test runs before each append, so 77 characters
// fill exactly one row, while 78 give a full row and a second one of two spaces and one character.
void discpick_add_text(std::vector<ScreenRow>& rows, std::string_view text, Rgb colour) {
  const std::vector<char32_t> chars = engine::code_points(base::ascii_upper(text));
  std::string row;
  std::size_t count = 0;
  for (const char32_t c : chars) {
    if (count == GRID_COLUMNS) {
      rows.push_back({std::move(row), colour});
      row = "  ";
      count = 2;
    }
    base::append_utf8(row, c);
    ++count;
  }
  // This last push is unconditional, which is what turns an empty text into a blank spacer row.
  rows.push_back({std::move(row), colour});
}

std::vector<ScreenRow> discpick_screen_rows(const DiscPickerState& state) {
  std::vector<ScreenRow> rows;
  discpick_add_text(rows, "FUZZLE WHIRLYRUN NEEDS YOUR OWN DISC IMAGE", COLOUR_HEADING);
  discpick_add_text(rows, "", COLOUR_TEXT);
  discpick_add_text(
      rows,
      "TYPE OR PASTE (CTRL+V) THE PATH TO YOUR .CUE (OR .BIN), THEN PRESS ENTER:", COLOUR_TEXT);
  // The underscore marks the typing position. Rows are upper-cased for display only; state.typed
  // keeps its case, which matters where file names are case-sensitive.
  discpick_add_text(rows, fmt::format("> {}_", state.typed), COLOUR_TYPED);
  discpick_add_text(rows, "", COLOUR_TEXT);
  if (!state.found.empty()) {
    discpick_add_text(rows, "OR PRESS A NUMBER FOR A DISC IMAGE FOUND HERE:", COLOUR_TEXT);
    // Numbers start at 1 to match the keys, and discpick_key subtracts the 1 again when it picks
    // from the same list.
    for (std::size_t i = 0; i < state.found.size(); ++i)
      discpick_add_text(rows, fmt::format("  {}  {}", i + 1, path_text(state.found[i])),
                        COLOUR_TEXT);
    discpick_add_text(rows, "", COLOUR_TEXT);
  }
  for (const std::string& message : state.messages)
    discpick_add_text(rows, message, COLOUR_MESSAGE);
  if (!state.messages.empty()) discpick_add_text(rows, "", COLOUR_TEXT);
  if (state.settings_path)
    discpick_add_text(
        rows,
        fmt::format("THE PATH IS SAVED AS DISC = ... IN {}.", path_text(*state.settings_path)),
        COLOUR_TEXT);
  discpick_add_text(rows, "A .CHD MUST BE EXTRACTED FIRST (CHDMAN EXTRACTCD). SEE README-PORT.TXT.",
                    COLOUR_TEXT);
  discpick_add_text(rows, fmt::format("WHY: {}", state.reason), COLOUR_TEXT);
  discpick_add_text(rows, "", COLOUR_TEXT);
  discpick_add_text(rows, "ESC QUITS.", COLOUR_TEXT);
  return rows;
}

std::vector<std::uint8_t> discpick_screen_image(const DiscPickerState& state) {
  return discsel_render_lines(discpick_screen_rows(state));
}

PickerKeyOutcome discpick_window_event(DiscPickerState& state, const engine::PictureEvent& event,
                                       const ClipboardReader& clipboard) {
  if (event.kind == engine::PictureEvent::Kind::Close) return {PickerKeyOutcome::Kind::Quit, {}};
  return discpick_key(state, is_scalar(event.code) ? event.code : 0, clipboard);
}

// Handles events until one of them ends the picker. Both ways of quitting and a window that fails
// to open give the same empty result, the last with a line on the standard error.
std::optional<std::string> discpick_window(DiscPickerState& state,
                                           const ClipboardReader& clipboard) {
  const std::vector<std::uint8_t> first = discpick_screen_image(state);
  auto window = engine::PictureWindow::open(std::string(WINDOW_TITLE), PICKER_WIDTH * WINDOW_SCALE,
                                            PICKER_HEIGHT * WINDOW_SCALE);
  if (!window) {
    fmt::print(stderr, "disc picker: cannot create the window: {}\n", window.error());
    return std::nullopt;
  }
  window->show(first, PICKER_WIDTH, PICKER_HEIGHT);
  for (;;) {
    // Each wait is given 500 ms, and a pass without events redraws nothing. Once an event chooses
    // or quits, the remaining events of that batch are dropped.
    for (const engine::PictureEvent& event : window->wait(std::chrono::milliseconds(500))) {
      const PickerKeyOutcome outcome = discpick_window_event(state, event, clipboard);
      switch (outcome.kind) {
        case PickerKeyOutcome::Kind::Continue:
          window->show(discpick_screen_image(state), PICKER_WIDTH, PICKER_HEIGHT);
          break;
        case PickerKeyOutcome::Kind::Chosen:
          return outcome.path;
        case PickerKeyOutcome::Kind::Quit:
          return std::nullopt;
      }
    }
  }
}

PickerSetup discpick_process_setup(const std::string& reason) {
  PickerSetup setup;
  setup.reason = reason;
  // The order counts: discpick_find_cue_sheets lists the program's folder first, so its sheets get
  // the lower numbers and survive the limit of nine.
  if (const auto exe = exe_dir()) setup.folders.push_back(*exe);
  if (const auto data = data_dir()) {
    setup.folders.push_back(*data);
    setup.settings_path = *data / "settings.txt";
  }
  setup.keys = args_value("--picker-keys");
  setup.picker_shot = args_value("--picker-shot");
  setup.shot = args_value("--shot");
  return setup;
}

// Scripted keys take precedence over --shot, and --picker-shot has an effect only together with
// them. The window opens only when neither keys nor --shot is given.
std::optional<std::string> discpick_run_with(const PickerSetup& setup,
                                             const ClipboardReader& clipboard) {
  fmt::print(stderr,
             "Fuzzle Whirlyrun: {}. Choose the disc image in the window (or set "
             "`disc = <your .cue>` in settings.txt in the data folder).\n",
             setup.reason);
  DiscPickerState state;
  state.found = discpick_find_cue_sheets(setup.folders);
  state.reason = setup.reason;
  state.settings_path = setup.settings_path;

  if (setup.keys) {
    // Keys go straight to discpick_key, as typed ones do. A key that quits or chooses ends the run
    // at once, so the rest of the script and the screenshot are skipped.
    for (const char32_t code : discpick_script_codes(*setup.keys)) {
      PickerKeyOutcome outcome = discpick_key(state, code, clipboard);
      if (outcome.kind == PickerKeyOutcome::Kind::Quit) return std::nullopt;
      if (outcome.kind == PickerKeyOutcome::Kind::Chosen) return std::move(outcome.path);
    }
    // Taken after the last key, so it shows the typed text and any message the script left behind.
    if (setup.picker_shot) write_screenshot(state, *setup.picker_shot);
    return std::nullopt;
  }
  // Shows the opening screen, before any key has changed the state.
  if (setup.shot) {
    write_screenshot(state, *setup.shot);
    return std::nullopt;
  }
  return discpick_window(state, clipboard);
}

std::string discpick_run(const std::string& reason) {
  // The clipboard needs the video subsystem; scripted runs start it only when they paste.
  std::optional<engine::SdlSubsystems> video;
  // The reader captures video by reference, so the subsystem started by the first paste stays up
  // for later ones. A failed start leaves video empty and is tried again at the next paste.
  const ClipboardReader clipboard = [&video]() -> std::optional<std::string> {
    if (!video) {
      if (auto started = engine::SdlSubsystems::init(engine::Subsystem::Video))
        video.emplace(std::move(*started));
    }
    return engine::clipboard_text();
  };
  std::optional<std::string> chosen = discpick_run_with(discpick_process_setup(reason), clipboard);
  // Start-up cannot go on without a disc, so callers never see an empty result. By this point
  // discpick_run_with has returned and its window object is gone.
  if (!chosen) std::exit(2);
  return std::move(*chosen);
}

}  // namespace gw::game
