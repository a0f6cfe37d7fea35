// game/picker/discpick.hpp: the disc picker that runs at start-up when no disc image opens: it
// lists the cue sheets beside the program and in the data folder, takes a typed, pasted or
// numbered path, saves the one that opens as the `disc` setting and hands back its track path.
// Keys can be scripted and the screen saved as a PNG, so it also runs without a window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/lib.hpp"
#include "engine/platform/picture_window.hpp"
#include "picker/discsel.hpp"

namespace gw::game {

/// At most this many bytes are typed; a character is added only while `typed` is shorter.
inline constexpr std::size_t TYPED_LIMIT = 1024;
/// Cue sheets offered under the keys 1 to 9.
inline constexpr std::size_t FOUND_LIMIT = 9;

struct DiscPickerState {
  std::string typed;                                   // UTF-8, at most 1027 bytes
  std::vector<std::filesystem::path> found;            // at most 9, in display order
  std::vector<std::string> messages;                   // the last failed attempt (0 or 1 text)
  std::string reason;                                  // why the picker runs
  std::optional<std::filesystem::path> settings_path;  // none without a data folder
};

struct PickerKeyOutcome {
  enum class Kind { Continue, Quit, Chosen };
  Kind kind = Kind::Continue;
  std::string path;  // the track path, for Chosen
  bool operator==(const PickerKeyOutcome&) const = default;
};

/// Reads the clipboard's text; none when it holds none.
using ClipboardReader = std::function<std::optional<std::string>()>;

/// One key code (a Unicode scalar value or a control code: Backspace 8, Enter 10 or 13, Ctrl+V
/// 22, Esc 27) applied to the state.
PickerKeyOutcome discpick_key(DiscPickerState& state, char32_t code,
                              const ClipboardReader& clipboard);

/// Why an image that opens cannot be the game's disc, the way start-up would fail on it: "read
/// the executable ZQVX_518.26: track: no such file on disc" (an ISO of another disc),
/// "… : short read" (an image cut inside the executable), "parse the executable ZQVX_518.26:
/// not a PS-X EXE"; none when the executable reads.
std::optional<std::string> discpick_game_problem(const disc::DiscImage& image);

/// Tries a typed or listed path: Chosen with the image's track path when it opens and holds the
/// game's executable (the path is saved as the `disc` setting first), otherwise Continue with
/// one message in the state.
PickerKeyOutcome discpick_try_path(DiscPickerState& state, std::string_view text);

/// The cue sheets of the folders, in folder order and byte order of paths within a folder, each
/// file once (by canonical form), at most 9. Folders that cannot be listed give nothing.
std::vector<std::filesystem::path> discpick_find_cue_sheets(
    const std::vector<std::filesystem::path>& folders);

/// The key codes of a `--picker-keys` script: "<enter>" 13, "<esc>" 27, "<bs>" 8, "<paste>" 22,
/// any other character its own code.
std::vector<char32_t> discpick_script_codes(std::string_view keys);

/// A settings file's text with its first `disc` line (key compared ignoring ASCII case)
/// replaced by "disc = {disc_path}", or that line added at the end; later `disc` lines, which
/// the settings reader would let win, are turned into comments. Ends with a newline.
std::string discpick_settings_with_disc(std::string_view text, std::string_view disc_path);

/// Saves the `disc` setting into the settings file (a full default file when there is none).
/// Problems cost only the saved setting and one "disc picker: " line on the standard error.
void discpick_save_setting(const std::filesystem::path& settings_path, std::string_view disc_path);

/// Appends the text upper-cased (ASCII letters) as rows of at most 77 characters; continuation
/// rows start with two spaces. An empty text gives one empty row.
void discpick_add_text(std::vector<ScreenRow>& rows, std::string_view text, Rgb colour);

/// The rows the picker shows for the state.
std::vector<ScreenRow> discpick_screen_rows(const DiscPickerState& state);
/// The picker's screen: 480 x 270 RGBA.
std::vector<std::uint8_t> discpick_screen_image(const DiscPickerState& state);

/// What a window event does: a character goes through discpick_key (a code that is not a
/// Unicode scalar value as 0), the close button quits.
PickerKeyOutcome discpick_window_event(DiscPickerState& state, const engine::PictureEvent& event,
                                       const ClipboardReader& clipboard);

/// Shows the picker in a window of its own until a path opens (its track path) or the user
/// quits or closes the window (none). None too when the window cannot be created.
std::optional<std::string> discpick_window(DiscPickerState& state,
                                           const ClipboardReader& clipboard);

/// Everything one run of the picker depends on.
struct PickerSetup {
  std::string reason;
  std::vector<std::filesystem::path> folders;  // the executable's, then the data folder
  std::optional<std::filesystem::path> settings_path;
  std::optional<std::string> keys;         // --picker-keys
  std::optional<std::string> picker_shot;  // --picker-shot
  std::optional<std::string> shot;         // --shot
};

/// The setup of this process: its folders and its --picker-keys, --picker-shot and --shot.
PickerSetup discpick_process_setup(const std::string& reason);

/// One run of the picker: the chosen track path, or none when the process is to end with exit
/// code 2 (the user quit, the scripted keys ran out, a screenshot was taken, no window).
std::optional<std::string> discpick_run_with(const PickerSetup& setup,
                                             const ClipboardReader& clipboard);

/// The picker as start-up calls it: returns the track path of the chosen image, or ends the
/// process with exit code 2.
std::string discpick_run(const std::string& reason);

}  // namespace gw::game
