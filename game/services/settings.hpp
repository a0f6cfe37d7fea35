// game/services/settings.hpp: the settings key table, the settings.txt reader and writer, the
// process-wide settings record with its typed readings, and the process-wide argument list.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::game {

/// One row of the key table. `allowed` holds alternatives joined by '|'; empty accepts any text.
struct SettingRow {
  std::string_view key;
  std::string_view default_value;
  std::string_view allowed;
  std::string_view comment;
};

inline constexpr std::size_t SETTING_ROW_COUNT = 27;

/// The 27 rows in the order of the rendered file.
const std::array<SettingRow, SETTING_ROW_COUNT>& settings_table();
/// The row of a normalized key, or null for a key outside the table.
const SettingRow* settings_row(std::string_view key);

/// The configuration record: values are texts; typed readings happen when a value is read.
struct Settings {
  std::optional<std::filesystem::path> file;  // the settings file that was read, if any
  std::map<std::string, std::string> values;  // normalized key → trimmed value
  std::set<std::string> given;                // keys accepted from the file or command line
  bool operator==(const Settings&) const = default;
};

/// Every table key at its default, no file, no given keys.
Settings settings_default_map();

/// Defaults, then the file (--settings FILE, else settings.txt in the data folder), then the
/// command line in argument order. `args[0]` is the program path and is never examined.
/// Never fails: every problem is one "settings: " line on the standard error stream.
Settings settings_load(std::span<const std::string> args);
/// As settings_load, with the data folder given instead of the process's own.
Settings settings_load_in(std::span<const std::string> args,
                          const std::optional<std::filesystem::path>& data_folder);

/// Checks one pair against the table and stores it; an unknown key is stored too (with the
/// message "settings: unknown key {} (kept)"). Returns the error text "{key} = {value}: expected
/// {allowed}" for a value the row does not allow, which is then not stored.
std::optional<std::string> settings_apply_pair(Settings& settings, std::string_view key,
                                               std::string_view value);

/// The complete text of a settings file for the record.
std::string settings_render_file(const Settings& settings);

/// Trimmed, ASCII letters lower-cased, '-' turned into '_'.
std::string settings_key_normalize(std::string_view key);

/// "true", "yes", "on", "1" / "false", "no", "off", "0", ASCII case ignored, no trimming;
/// anything else is none.
std::optional<bool> settings_parse_bool(std::string_view text);

// ---- the process-wide record --------------------------------------------------------------

/// The current record, built on first use from the process arguments. A record once current is
/// never changed or freed, so the reference stays valid for the rest of the process.
const Settings& settings_get();
/// Reads the file and command line again; installs the new record only when it differs.
const Settings& settings_store_reload();

// ---- typed readings (never fail) ----------------------------------------------------------

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

std::optional<std::string> settings_str(const Settings& s, std::string_view key);
/// Signed 64-bit decimal with an optional sign; `fallback` for absent, empty or bad text.
std::int64_t settings_int(const Settings& s, std::string_view key, std::int64_t fallback);
bool settings_bool(const Settings& s, std::string_view key, bool fallback);
/// The window sides a `resolution` may ask for. Above the largest one no display shows whole
/// and the device may not hold the frame's images, so such a value is refused.
inline constexpr std::uint32_t RESOLUTION_MIN = 64;
inline constexpr std::uint32_t RESOLUTION_MAX = 8192;
/// "WxH" (either letter case of x, spaces around the numbers allowed), both sides from
/// RESOLUTION_MIN to RESOLUTION_MAX.
std::optional<WindowSize> settings_parse_resolution(std::string_view text);
/// 1280x960 for faithful_view unless resolution was given; else resolution; else 1600x900.
WindowSize settings_window_size(const Settings& s);
bool settings_texture_nearest(const Settings& s);
bool settings_faithful_draw_distance(const Settings& s);
std::uint32_t settings_msaa_samples(const Settings& s);
bool settings_aspect_4_3(const Settings& s);
bool settings_lighting_faithful(const Settings& s);
/// 30 when logic_hz is exactly "30", else 60.
std::uint32_t logic_rate_of(const Settings& s);
/// logic_rate_of the current record.
std::uint32_t logic_rate_setting();

// ---- the argument list --------------------------------------------------------------------

/// Records the program's own command line (main calls this first).
void args_init(int argc, const char* const* argv);
void args_set_process(std::vector<std::string> args);
/// The program's own command line as recorded (empty before args_init).
std::vector<std::string> args_process();
/// The relaunch list when one is in force, otherwise the process arguments.
std::vector<std::string> args_current();
/// As args_current, but gives up (none) instead of waiting for a lock another thread holds; for
/// the crash report, which may run while anything is held.
std::optional<std::vector<std::string>> args_current_try();
/// The argument after the first one equal to `name` (the program path included in the search);
/// none when `name` is absent or that first occurrence is the last argument.
std::optional<std::string> args_value(std::string_view name);
std::optional<std::string> args_value_in(std::span<const std::string> args, std::string_view name);
bool args_contains(std::span<const std::string> args, std::string_view name);
void args_set_relaunch(std::vector<std::string> args);
bool args_relaunched();

/// Whether the run starts in the race instead of the title screen.
bool settings_skip_title();
/// The same answer from explicit inputs: the record, the relaunch list if any, args_current.
bool skip_title_of(const Settings& s, const std::optional<std::vector<std::string>>& relaunch,
                   std::span<const std::string> current);
/// --demo given and the current course (by id) is not the title course.
bool args_demo_mode(std::optional<std::uint32_t> current_course_id);
bool args_ending_mode();
/// True when any argument of the list equals one of the eleven tool options (scripted captures,
/// replays, routes, comparisons): such runs start without the title and never write the save or
/// league files.
bool args_tool_mode_in(std::span<const std::string> args);
/// The same for the argument list in force.
bool args_tool_mode();

struct RaceSeed {
  std::uint32_t seed = 0;
  std::uint32_t source_address = 0;
  bool operator==(const RaceSeed&) const = default;
};
/// The race's random seed and executable byte cursor from the clock (or fixed for
/// --title-oracle).
RaceSeed race_seed();
/// The same from explicit inputs: the arguments and nanoseconds since 1970 (clamped to 1).
RaceSeed race_seed_at(std::span<const std::string> args, std::int64_t unix_nanos);

}  // namespace gw::game
