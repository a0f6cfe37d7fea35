// game/services/settings.cpp: the key table, the file reader and renderer, the command-line layer,
// the process-wide record and argument list, and the typed readings.
#include "services/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "services/courses.hpp"
#include "services/datadir.hpp"

namespace gw::game {
namespace {

// Rows are recognised as boolean by comparing their allowed text with this exact text. A match
// brings the wider spellings of settings_parse_bool and lets the command-line flag stand without a
// value, so a row written "false|true" would be treated as a plain word list.
constexpr std::string_view BOOL_ALLOWED = "true|false";

// Row order is the order in which settings_render_file writes the keys. The defaults go into the
// map without passing value_allowed, so nothing checks a default against its own row's allowed
// words.
constexpr std::array<SettingRow, SETTING_ROW_COUNT> TABLE = {{
    {"faithful_view", "false", "true|false",
     "preset: every view option at the game's look (faithful draw distance, 4:3, nearest, "
     "faithful lighting; window 1280x960 unless resolution is set): for side-by-sides with the "
     "oracle"},
    {"faithful_draw_distance", "false", "true|false",
     "the game's per-frame object selection (visibility stream, cull radius, layer-1 far "
     "stand-ins); false = the whole course every frame"},
    {"aspect", "native", "native|4:3",
     "native = the window's aspect (horizontal FOV widened, vertical FOV kept, HUD pinned to its "
     "edges); 4:3 = the game's view, pillarboxed"},
    {"msaa", "4", "off|1|2|4|8", "multisample anti-aliasing samples (off = 1)"},
    {"texture_filter", "smooth", "nearest|smooth",
     "nearest = PS1 point sampling; smooth = bilinear + mipmaps (cut-out edges bled, no fringes)"},
    {"lighting", "enhanced", "faithful|enhanced",
     "enhanced (default, owner decision 2026-10-13) = distance haze toward the sky's horizon "
     "colour over the game's vertex colours; faithful = the game's baked vertex colours only"},
    {"resolution", "1600x900", "", "window size WxH in logical pixels"},
    {"fullscreen", "false", "true|false", "borderless fullscreen on the current monitor"},
    {"vsync", "true", "true|false",
     "wait for the display's refresh (false = uncapped, for measuring)"},
    {"fx_blend", "psx", "psx|linear",
     "psx = effects, shadows, semi-transparent scenery (water) and HUD primitives blended as the "
     "PS1 GPU does (B/2+F/2, B+F, B-F, B+F/4 on the gamma-encoded frame); linear = the same "
     "equations in linear light (softer additive glow, dimmer dim sparks)"},
    {"fx_depth_test", "true", "true|false",
     "true = sprites, particles, projectiles and shadows are hidden by walls (the ground under a "
     "sprite never hides it, as the game's ordering table draws the ground first); false = always "
     "drawn over the scene (debug)"},
    {"logic_hz", "60", "30|60",
     "simulation rate: 30 = the game's logic (2 VBlanks per tick, exact against the original); "
     "60 = the 60 Hz mode (1 VBlank per tick, within the feel tolerance of 30; "
     "kart-physics-ledger.md \"60 Hz mode\")"},
    {"render_latency", "low", "low|normal",
     "low = no pipelined rendering (each frame is rendered right after its update) and at most 1 "
     "queued swapchain frame; normal = the renderer's own defaults (rendering one frame behind on "
     "its own thread, 2 queued frames)"},
    {"low_latency", "true", "true|false",
     "pad sampled every display frame and the coming tick shown as it is sampled (look-ahead on a "
     "throw-away copy; the simulation is unchanged); false = the Session 4 display (interpolated "
     "one tick behind)"},
    {"disc", "", "",
     "your Fuzzle Whirlyrun (USA) disc image: the .cue (or its track .bin), e.g. disc = "
     "D:\\Games\\Fuzzle Whirlyrun (USA).cue; a relative path is taken from the data folder. "
     "Empty = $GWR_DISC, then a game.toml disc line (development)"},
    {"course", "", "",
     "race course with skip_title / --skip-title: a TER file name of the game's 18 race courses "
     "(DOCK, BOG, NEW_YORK, ...; courses) or its index; empty = DOCK"},
    {"skip_intro_movies", "false", "true|false",
     "skip the movies the game plays unasked (the power-on logos and each course's movie on its "
     "first load); the course select's MOVIE and COURSE SECRETS' PLAY MOVIE still play"},
    {"skip_title", "false", "true|false",
     "start in the race instead of the title screen (tools and tests; --oracle-grid, --route, "
     "--replay, --shot and the other tool flags always do)"},
    {"music_volume", "12", "",
     "ADJUST SOUND's music volume, the game's steps 0..15 (12 = the game's default level)"},
    {"sound_volume", "12", "",
     "ADJUST SOUND's sound effects volume, 0..15 (12 = the game's default)"},
    {"controller_config", "A", "A|B",
     "SET CONTROLLERS: A = square jumps, circle brakes; B = the game's alternate layout (square "
     "brakes, circle jumps)"},
    {"controller_config_2", "A", "A|B",
     "SET CONTROLLERS, controller 2 (two players): as controller_config"},
    {"vibration", "true", "true|false",
     "SET CONTROLLERS: VIBRATION of controller 1 (the race's rumble; the save block's 0x204)"},
    {"vibration_2", "true", "true|false", "SET CONTROLLERS: VIBRATION of controller 2"},
    {"screen_x", "8", "",
     "OPTIONS -> ADJUST SCREEN: the picture's x offset 0..32 (the game's display offset, save "
     "0x206; 8 = centred): moves the view in the window"},
    {"screen_y", "2", "",
     "OPTIONS -> ADJUST SCREEN: the picture's y offset 0..32 (save 0x207; 2 = centred)"},
    {"unlock_all", "false", "true|false",
     "show every character, vehicle, course and league open (the game's everything code on a "
     "copy of the save; save.bin itself is not changed); false = the progress in save.bin"},
}};

// Compares each key with the keys after it during compilation. settings_row returns the first
// match, so a second row with the same key could never be reached, and its default would be
// dropped when the map is filled.
constexpr bool table_keys_unique() {
  for (std::size_t i = 0; i < TABLE.size(); ++i)
    for (std::size_t j = i + 1; j < TABLE.size(); ++j)
      if (TABLE[i].key == TABLE[j].key) return false;
  return true;
}
static_assert(table_keys_unique(), "settings keys must be unique");

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Whether the data folder's settings file failed to read for a reason other than not being
// there yet: a missing file is a first run, but a link to nothing is something the user made.
bool data_file_damaged(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still has a type and
  // counts as damaged. If the query fails for another reason the answer is false and the caller
  // prints nothing.
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// The value of a file line: trimmed, then every leading and trailing '"' removed.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

// Both lists own their strings and keep file order. A key that appears twice is kept twice, and
// the later one wins when the pairs are applied in turn.
struct FileLines {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::pair<std::size_t, std::string>> bad;  // line number, the line as read
};

FileLines parse_lines(std::string_view text) {
  FileLines out;
  std::size_t number = 0;
  for (const std::string_view line : base::lines(text)) {
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in an editor, starting at 1.
    ++number;
    // The first # ends the content wherever it stands, inside quotes too.
    std::string_view body = line.substr(0, line.find('#'));
    body = base::trim(body);
    if (body.empty()) continue;
    const std::size_t eq = body.find('=');
    // A line without an equals sign and a line such as "= 5" both give an empty key and are
    // reported as bad, with the untrimmed line kept for the message.
    const std::string_view key = eq == std::string_view::npos ? "" : base::trim(body.substr(0, eq));
    if (key.empty()) {
      out.bad.emplace_back(number, std::string(line));
      continue;
    }
    // The split is at the first equals sign, so a value may contain more of them, and "disc ="
    // gives an empty value. The outer trim must come before the quotes are stripped, or a space
    // after the closing quote would keep it in place.
    out.pairs.emplace_back(std::string(key),
                           std::string(strip_quotes(base::trim(body.substr(eq + 1)))));
  }
  return out;
}

// Gives the text without its byte-order mark, or nothing with the reason in `error`; `error` is
// left untouched on success.
std::optional<std::string> read_settings_file(const std::filesystem::path& path,
                                              std::string& error) {
  auto text = base::read_text_file(path);
  if (!text) {
    error = base::io_error_text(text.error());
    return std::nullopt;
  }
  if (!base::utf8_valid(*text)) {
    error = "the file is not UTF-8 text";
    return std::nullopt;
  }
  // Editors on some systems start UTF-8 files with a byte-order mark; it is not part of a key.
  if (text->starts_with(UTF8_BOM)) text->erase(0, UTF8_BOM.size());
  return std::move(*text);
}

// An empty allowed text accepts everything, so number and path rows are not checked here; a
// music_volume of "loud" is stored, and settings_int later falls back for it.
bool value_allowed(const SettingRow& row, std::string_view value) {
  if (row.allowed.empty()) return true;
  if (row.allowed == BOOL_ALLOWED) return settings_parse_bool(value).has_value();
  std::string_view rest = row.allowed;
  // Walks the words between the bars. For "off|1|2|4|8" and the value "4" it compares off, 1, 2
  // and then 4. On the last word `bar` is npos, substr takes the whole rest, and a mismatch there
  // ends the search.
  for (;;) {
    const std::size_t bar = rest.find('|');
    if (base::iequals_ascii(rest.substr(0, bar), value)) return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

// Narrower than settings_parse_bool on purpose of position: it decides whether the word after a
// boolean flag belongs to that flag. Any other word stays an argument of its own and the flag
// reads as true.
bool is_cli_bool(std::string_view v) {
  return v == "on" || v == "off" || v == "true" || v == "false" || v == "0" || v == "1";
}

// Applies the arguments from left to right over what `s` already holds, so a later argument wins
// over an earlier one. Index 0 is the program's own name. A rejected value is reported and the
// earlier value stays.
void apply_command_line(Settings& s, std::span<const std::string> args) {
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg == "--set") {
      if (i + 1 < args.size()) {
        const std::string& pair = args[i + 1];
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) {
          if (auto err = settings_apply_pair(s, std::string_view(pair).substr(0, eq),
                                             std::string_view(pair).substr(eq + 1)))
            fmt::print(stderr, "settings: --set: {}\n", *err);
        }
      }
      // Steps over the pair too, so its text is never examined as a flag. When --set is the last
      // argument this moves past the end and the loop stops.
      i += 2;
      continue;
    }
    if (!arg.starts_with("--")) {
      ++i;
      continue;
    }
    const std::string_view typed = std::string_view(arg).substr(2);
    // Normalising first lets --low-latency find the row low_latency. A flag without a row is
    // passed over silently, since the list also carries flags such as --shot that are read
    // elsewhere; its value is then skipped as a word without dashes.
    const SettingRow* row = settings_row(settings_key_normalize(typed));
    if (row == nullptr) {
      ++i;
      continue;
    }
    std::optional<std::string_view> candidate;
    // Only a leading double dash marks the next word as another flag, so "-1" is still taken as a
    // value. The view points into `args`, which outlives the loop.
    if (i + 1 < args.size() && !args[i + 1].starts_with("--")) candidate = args[i + 1];
    std::string value;
    // With "--vsync off" both words are consumed and the value is off; with "--vsync --shot" one
    // word is consumed, the value is true and --shot is examined next.
    if (row->allowed == BOOL_ALLOWED) {
      if (candidate && is_cli_bool(*candidate)) {
        value = *candidate;
        i += 2;
      } else {
        value = "true";
        i += 1;
      }
    } else if (candidate) {
      value = *candidate;
      i += 2;
    } else {
      fmt::print(stderr, "settings: --{} needs a value ({})\n", typed, row->allowed);
      i += 1;
      continue;
    }
    if (auto err = settings_apply_pair(s, typed, value))
      fmt::print(stderr, "settings: --{}: {}\n", typed, *err);
  }
}

}  // namespace

const std::array<SettingRow, SETTING_ROW_COUNT>& settings_table() { return TABLE; }

// Matches the key exactly, so callers normalise typed names first. The pointer refers to the
// constant table and stays valid for the whole run; null means the key has no row.
const SettingRow* settings_row(std::string_view key) {
  for (const SettingRow& row : TABLE)
    if (row.key == key) return &row;
  return nullptr;
}

// Fills in the defaults without touching `given`, which is how settings_window_size later tells a
// chosen resolution from the default one.
Settings settings_default_map() {
  Settings s;
  for (const SettingRow& row : TABLE) s.values.emplace(row.key, row.default_value);
  return s;
}

// Trims, lowers ASCII letters and turns dashes into underscores: " Low-Latency " becomes
// "low_latency". File lines, --set pairs and flags all pass through here, so they share one
// spelling in the map.
std::string settings_key_normalize(std::string_view key) {
  std::string out = base::ascii_lower(base::trim(key));
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Ignores ASCII case but not surrounding spaces; settings_apply_pair trims before it stores.
// Nothing is returned for other text, an empty one included, so callers can tell "false" from "not
// a boolean".
std::optional<bool> settings_parse_bool(std::string_view text) {
  const std::string t = base::ascii_lower(text);
  if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
  if (t == "false" || t == "no" || t == "off" || t == "0") return false;
  return std::nullopt;
}

// Returns nothing on success and a message on refusal, in which case `settings` is unchanged. The
// caller prints the message because it knows whether the pair came from the file or the command
// line.
std::optional<std::string> settings_apply_pair(Settings& settings, std::string_view key,
                                               std::string_view value) {
  const std::string k = settings_key_normalize(key);
  const std::string v(base::trim(value));
  if (const SettingRow* row = settings_row(k)) {
    if (!value_allowed(*row, v)) return fmt::format("{} = {}: expected {}", k, v, row->allowed);
  } else {
    // A key without a row is stored all the same, so settings_render_file can write it back and a
    // file does not lose lines this table does not know.
    fmt::print(stderr, "settings: unknown key {} (kept)\n", k);
  }
  // Reached only after the check, so a refused value does not mark its key as given.
  settings.given.insert(k);
  settings.values[k] = v;
  return std::nullopt;
}

Settings settings_load(std::span<const std::string> args) {
  return settings_load_in(args, data_dir());
}

// Builds the record in layers, each overwriting the one before: table defaults, then one settings
// file, then the command line.
Settings settings_load_in(std::span<const std::string> args,
                          const std::optional<std::filesystem::path>& data_folder) {
  Settings s = settings_default_map();
  std::optional<std::filesystem::path> path;
  bool named = false;
  // The first --settings decides and later ones are not looked at. If no word follows it, `named`
  // stays false and the data folder's settings.txt is used as if the flag were absent.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--settings") continue;
    if (i + 1 < args.size()) {
      path = std::filesystem::path(args[i + 1]);
      named = true;
    }
    break;
  }
  if (!named && data_folder) path = *data_folder / "settings.txt";

  if (path) {
    std::string error;
    if (const auto text = read_settings_file(*path, error)) {
      const std::string shown = path->string();
      const FileLines lines = parse_lines(*text);
      for (const auto& [number, line] : lines.bad)
        fmt::print(stderr, "settings: {}:{}: not `key = value`: {}\n", shown, number, line);
      for (const auto& [key, value] : lines.pairs)
        if (auto err = settings_apply_pair(s, key, value))
          fmt::print(stderr, "settings: {}: {}\n", shown, *err);
      // Set only after a successful read; a file with bad lines or refused values still counts as
      // read, and its good lines stay in force.
      s.file = *path;
    } else if (named) {
      // A file the user named is reported even when it merely does not exist, unlike the data
      // folder's file, whose absence is silent.
      fmt::print(stderr, "settings: cannot read {}: {}\n", path->string(), error);
    } else if (data_file_damaged(*path)) {
      // Only a first run has no file; anything else in its place loses every setting (the
      // disc line too), so the user is told which file to mend. It is never written over.
      fmt::print(stderr, "settings: cannot read {}: {}; every setting in it is ignored\n",
                 path->string(), error);
    }
  }
  // Has to follow the file, because the last writer of a key wins.
  apply_command_line(s, args);
  // Said once here, where the value arrives, rather than at each reading of the size.
  if (const auto it = s.values.find("resolution");
      it != s.values.end() && !settings_parse_resolution(it->second))
    fmt::print(stderr,
               "settings: resolution = {}: expected WxH, each side from {} to {}; the window is "
               "1600x900\n",
               it->second, RESOLUTION_MIN, RESOLUTION_MAX);
  return s;
}

// Writes every table row in table order, each with its explanation and its current value or, when
// the map lacks it, its default. The result is text that parse_lines can read again.
std::string settings_render_file(const Settings& settings) {
  std::string out =
      "# Gearwhirl Racing settings: key = value; command-line --set key=value overrides.\n";
  for (const SettingRow& row : TABLE) {
    const auto it = settings.values.find(std::string(row.key));
    const std::string_view value =
        it != settings.values.end() ? std::string_view(it->second) : row.default_value;
    out += fmt::format("\n# {} ({}; default {})\n{} = {}\n", row.comment, row.allowed,
                       row.default_value, row.key, value);
  }
  // Keys without a row follow the table's, with no explanation line.
  for (const auto& [key, value] : settings.values)
    if (settings_row(key) == nullptr) out += fmt::format("{} = {}\n", key, value);
  return out;
}

// ---- the process-wide record --------------------------------------------------------------

namespace {

// `current` is null until the first load and afterwards points at a record owned by `kept`. The
// records sit behind unique_ptr, so their addresses hold while the vector grows, and being const
// they can be read without the lock once a reference is out.
struct SettingsStore {
  std::shared_mutex lock;
  const Settings* current = nullptr;
  // Every record ever made current: readers may hold references for the rest of the process.
  std::vector<std::unique_ptr<const Settings>> kept;
};

SettingsStore& settings_store() {
  // Created on first use and initialised once even with several threads, so it does not depend on
  // the order in which globals are set up.
  static SettingsStore store;
  return store;
}

}  // namespace

// Loads the record on the first call; later calls take just the shared lock.
const Settings& settings_get() {
  SettingsStore& store = settings_store();
  {
    std::shared_lock read(store.lock);
    if (store.current != nullptr) return *store.current;
  }
  std::unique_lock write(store.lock);
  // Tested again because another thread may have loaded the record between the release of the
  // shared lock and this one. Without the second test both would load and publish their own.
  if (store.current == nullptr) {
    const auto args = args_process();
    // The load runs under the exclusive lock, so nothing it calls may call settings_get: the mutex
    // is not recursive. It takes the argument lock inside this one, and that order must not be
    // reversed elsewhere.
    store.kept.push_back(std::make_unique<const Settings>(settings_load(args)));
    store.current = store.kept.back().get();
  }
  return *store.current;
}

const Settings& settings_store_reload() {
  const auto args = args_process();
  // Loaded before the lock is taken, so readers are not held up while the file is read.
  auto fresh = std::make_unique<const Settings>(settings_load(args));
  SettingsStore& store = settings_store();
  std::unique_lock write(store.lock);
  // An equal record is thrown away and the old one stays current, so reloading unchanged settings
  // does not add to `kept`. After a real change, earlier references still show the old values;
  // callers need a new settings_get to see the new ones.
  if (store.current == nullptr || !(*store.current == *fresh)) {
    store.kept.push_back(std::move(fresh));
    store.current = store.kept.back().get();
  }
  return *store.current;
}

// ---- typed readings -----------------------------------------------------------------------

namespace {

// The pointer refers into the record's own map and is good for as long as that entry is; null
// means the key is absent.
const std::string* find_value(const Settings& s, std::string_view key) {
  const auto it = s.values.find(std::string(key));
  return it == s.values.end() ? nullptr : &it->second;
}

bool value_is(const Settings& s, std::string_view key, std::string_view word) {
  const std::string* v = find_value(s, key);
  return v != nullptr && *v == word;
}

// Both an absent key and unreadable text compare unequal to true and leave the preset off.
bool faithful_view(const Settings& s) {
  const std::string* v = find_value(s, "faithful_view");
  return v != nullptr && settings_parse_bool(*v) == true;
}

}  // namespace

std::optional<std::string> settings_str(const Settings& s, std::string_view key) {
  if (const std::string* v = find_value(s, key)) return *v;
  return std::nullopt;
}

// The fallback covers an absent key and text that is no integer. Range is left to the caller: a
// screen_x of 40 comes back as 40, and screen_offset_setting brings it down to 32.
std::int64_t settings_int(const Settings& s, std::string_view key, std::int64_t fallback) {
  const std::string* v = find_value(s, key);
  if (v == nullptr) return fallback;
  return base::parse_int<std::int64_t>(*v).value_or(fallback);
}

bool settings_bool(const Settings& s, std::string_view key, bool fallback) {
  const std::string* v = find_value(s, key);
  if (v == nullptr) return fallback;
  return settings_parse_bool(*v).value_or(fallback);
}

// Splits at the first x of either case and trims both sides, so "1280 X 960" gives 1280 by 960.
// Both limits are inclusive, and one side out of range rejects the whole size.
std::optional<WindowSize> settings_parse_resolution(std::string_view text) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = base::parse_int<std::uint32_t>(base::trim(text.substr(0, x)));
  const auto h = base::parse_int<std::uint32_t>(base::trim(text.substr(x + 1)));
  if (!w || !h) return std::nullopt;
  for (const std::uint32_t side : {*w, *h})
    if (side < RESOLUTION_MIN || side > RESOLUTION_MAX) return std::nullopt;
  return WindowSize{*w, *h};
}

WindowSize settings_window_size(const Settings& s) {
  // The preset's size gives way to a resolution that was set explicitly. If that text turns out
  // unreadable, the final fallback applies, not 1280x960.
  if (faithful_view(s) && !s.given.contains("resolution")) return {1280, 960};
  if (const std::string* v = find_value(s, "resolution"))
    if (const auto size = settings_parse_resolution(*v)) return *size;
  // The same size as the table's default and the one named in settings_load_in's message; the
  // three have to change together.
  return {1600, 900};
}

// The preset is tested first and wins over an explicit texture_filter = smooth. The draw distance,
// aspect and lighting readings below follow the same rule.
bool settings_texture_nearest(const Settings& s) {
  return faithful_view(s) || value_is(s, "texture_filter", "nearest");
}

bool settings_faithful_draw_distance(const Settings& s) {
  return faithful_view(s) || settings_bool(s, "faithful_draw_distance", false);
}

std::uint32_t settings_msaa_samples(const Settings& s) {
  // Indexed by the digit: 0 and 1 give one sample, 2 gives two, 3 to 7 give four and 8 gives
  // eight, so the result is a power of two whatever digit the record holds.
  static constexpr std::uint32_t BY_DIGIT[9] = {1, 1, 2, 4, 4, 4, 4, 4, 8};
  const std::string* v = find_value(s, "msaa");
  const std::string_view text = v != nullptr ? std::string_view(*v) : "4";
  if (text.size() == 1) {
    const char d = text[0];
    return d >= '0' && d <= '8' ? BY_DIGIT[d - '0'] : 4;
  }
  // Anything longer than one character other than "off", and an empty text, gives the default of
  // 4.
  return text == "off" ? 1 : 4;
}

bool settings_aspect_4_3(const Settings& s) {
  return faithful_view(s) || value_is(s, "aspect", "4:3");
}

bool settings_lighting_faithful(const Settings& s) {
  return faithful_view(s) || value_is(s, "lighting", "faithful");
}

// Everything except the exact text "30" means 60, an absent key included, so callers get one of
// two rates.
std::uint32_t logic_rate_of(const Settings& s) { return value_is(s, "logic_hz", "30") ? 30 : 60; }

std::uint32_t logic_rate_setting() { return logic_rate_of(settings_get()); }

// ---- the argument list --------------------------------------------------------------------

namespace {

// `process` is the list the program was started with and `relaunch`, once set, stands in for it in
// args_current. They are kept apart because settings are loaded from `process` alone. A relaunch
// list that is present but empty still counts as one.
struct ArgsStore {
  std::shared_mutex lock;
  std::vector<std::string> process;
  std::optional<std::vector<std::string>> relaunch;
};

ArgsStore& args_store() {
  static ArgsStore store;
  return store;
}

// Holds the same flags as TOOL_OPTIONS further down, but skip_title_of reads this list and
// args_tool_mode_in the other. A flag meant to affect both has to be added to both.
constexpr std::string_view SKIP_TITLE_TOOL_FLAGS[] = {
    "--shot",        "--route",        "--ghost",         "--replay",
    "--fx-shots",    "--autopilot",    "--trace-out",     "--oracle-grid",
    "--latency-log", "--record-route", "--replay-capture"};

constexpr std::uint32_t SEED_SOURCE_BASE = 0x8001F94Cu;

}  // namespace

void args_init(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null entry becomes an empty string so that the following arguments keep their positions; the
  // loaders rely on index 0 being the program name.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  args_set_process(std::move(args));
}

// Replaces the start list without touching a relaunch list or a settings record already loaded;
// settings_store_reload is what picks up the new arguments.
void args_set_process(std::vector<std::string> args) {
  ArgsStore& store = args_store();
  std::unique_lock write(store.lock);
  store.process = std::move(args);
}

// Returns a copy, because a reference would be read after the lock is released and could change
// under the caller.
std::vector<std::string> args_process() {
  ArgsStore& store = args_store();
  std::shared_lock read(store.lock);
  return store.process;
}

std::vector<std::string> args_current() {
  ArgsStore& store = args_store();
  std::shared_lock read(store.lock);
  return store.relaunch ? *store.relaunch : store.process;
}

// For callers that must not block. An empty result means the lock stayed busy through all
// attempts, not that there are no arguments.
std::optional<std::vector<std::string>> args_current_try() {
  ArgsStore& store = args_store();
  // try_lock_shared may fail spuriously: a few attempts, never a wait.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::shared_lock read(store.lock, std::try_to_lock);
    if (read.owns_lock()) return store.relaunch ? *store.relaunch : store.process;
    std::this_thread::yield();
  }
  return std::nullopt;
}

// Takes the word after the first match whatever it looks like, another flag included. A name at
// the very end has no value and gives nothing, the same answer as a missing name.
std::optional<std::string> args_value_in(std::span<const std::string> args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> args_value(std::string_view name) {
  return args_value_in(args_current(), name);
}

bool args_contains(std::span<const std::string> args, std::string_view name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

namespace {

constexpr std::array<std::string_view, 11> TOOL_OPTIONS = {
    "--shot",        "--route",        "--ghost",         "--replay",
    "--fx-shots",    "--autopilot",    "--trace-out",     "--oracle-grid",
    "--latency-log", "--record-route", "--replay-capture"};

}  // namespace

// Compares whole arguments, so "--shot=x" does not count as --shot.
bool args_tool_mode_in(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return std::find(TOOL_OPTIONS.begin(), TOOL_OPTIONS.end(), a) != TOOL_OPTIONS.end();
  });
}

bool args_tool_mode() { return args_tool_mode_in(args_current()); }

void args_set_relaunch(std::vector<std::string> args) {
  ArgsStore& store = args_store();
  std::unique_lock write(store.lock);
  store.relaunch = std::move(args);
}

bool args_relaunched() {
  ArgsStore& store = args_store();
  std::shared_lock read(store.lock);
  return store.relaunch.has_value();
}

// After a relaunch the skip_title setting is ignored and only --skip-title in the new list asks
// for the skip, so a relaunch can return to the title even when the setting is true. A tool flag
// in `current` forces the skip in either case.
bool skip_title_of(const Settings& s, const std::optional<std::vector<std::string>>& relaunch,
                   std::span<const std::string> current) {
  const bool asked = relaunch
                         ? args_contains(*relaunch, "--skip-title")
                         : settings_parse_bool(settings_str(s, "skip_title").value_or("")) == true;
  if (asked) return true;
  return std::any_of(current.begin(), current.end(), [](const std::string& a) {
    return std::find(std::begin(SKIP_TITLE_TOOL_FLAGS), std::end(SKIP_TITLE_TOOL_FLAGS), a) !=
           std::end(SKIP_TITLE_TOOL_FLAGS);
  });
}

bool settings_skip_title() {
  // Copied in its own scope so the lock is released before the return line. settings_get may load
  // the record through args_process, and args_current locks as well; taking the same shared_mutex
  // twice on one thread is undefined.
  std::optional<std::vector<std::string>> relaunch;
  {
    ArgsStore& store = args_store();
    std::shared_lock read(store.lock);
    relaunch = store.relaunch;
  }
  return skip_title_of(settings_get(), relaunch, args_current());
}

bool args_demo_mode(std::optional<std::uint32_t> current_course_id) {
  // An empty course id compares unequal to COURSE_TITLE, so --demo is in force while no course is
  // known.
  return args_contains(args_current(), "--demo") && current_course_id != COURSE_TITLE;
}

bool args_ending_mode() { return args_contains(args_current(), "--ending"); }

RaceSeed race_seed_at(std::span<const std::string> args, std::int64_t unix_nanos) {
  // Returns a fixed pair and ignores the clock, which makes such runs repeatable.
  if (args_contains(args, "--title-oracle")) return {0xF8310C8Eu, 0x8001F94Cu};
  // Times at or before the epoch become 1, which keeps the conversion to unsigned from wrapping.
  const std::uint64_t t = unix_nanos < 1 ? 1 : static_cast<std::uint64_t>(unix_nanos);
  // Folds higher bits of the time into the low 32 and sets the lowest bit, so the seed is odd and
  // never 0. For t = 536870916 (2^29 + 4) this is (1 ^ 4) | 1 = 5.
  const std::uint32_t seed =
      (static_cast<std::uint32_t>(t >> 29) ^ static_cast<std::uint32_t>(t)) | 1u;
  // The remainder is 0 to 1498, so the second number runs from 0x8001F94C to 0x8001FF26 and cannot
  // overflow. A seed of 5 gives 0x8001F951.
  return {seed, SEED_SOURCE_BASE + seed % 1499u};
}

RaceSeed race_seed() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The clock's own tick length differs between platforms, so it is converted before race_seed_at
  // picks bits by position.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return race_seed_at(args_current(), static_cast<std::int64_t>(nanos));
}

}  // namespace gw::game
