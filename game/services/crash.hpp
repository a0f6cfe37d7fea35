// game/services/crash.hpp: the crash report (crash.txt), its two console lines, the error dialog
// and exit code 101 for fatal errors, uncaught exceptions and failed simulation ticks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::game {

/// The dialog's caption.
inline constexpr std::string_view CRASH_DIALOG_CAPTION = "Fuzzle Whirlyrun";

/// Shows a modal error message box (caption, text) and returns when it is closed. The platform
/// layer provides it; without one installed the report stays on the console.
using CrashDialogFn = void (*)(std::string_view caption, std::string_view text);
/// Installs the dialog; returns the previous one (none at start).
CrashDialogFn crash_set_dialog(CrashDialogFn dialog);

/// Makes fatal errors (gw::base::fatal), uncaught exceptions (std::terminate) and fatal signals
/// (SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS; location "(no location: a fatal signal)") end in
/// the crash report. Installing it again changes nothing.
void crash_install_hook();

/// What the race driver knows after a tick.
struct CrashTick {
  std::int64_t app_tick = 0;
  std::uint64_t simulation_ticks = 0;
  std::int32_t race_clock = 0;
  std::int16_t game_mode = -1;
  bool hz60 = false;  // one VBlank per tick
};

/// Updates the crash context after a tick; the first call also fixes the course text for the
/// rest of the process (see crash_course_text).
void crash_context_set(const CrashTick& tick, std::string_view course_text);

/// "title (course 0x1E)" for the title course (id 30), else "{name} (course {id})".
std::string crash_course_text(std::string_view name, std::uint32_t id);

/// The report of a failed simulation tick: no source location. Never returns.
[[noreturn]] void crash_tick_failed(std::string_view message);

/// Writes crash.txt, prints the two report lines, shows the dialog when allowed and ends the
/// process with exit code 101. The first report wins; a later one from another thread waits for
/// the end, and a failure while this thread is reporting ends the process at once with 101.
[[noreturn]] void crash_report_write(std::string_view message,
                                     std::optional<std::string_view> location);

/// False when GWR_NO_CRASH_DIALOG is set (to anything, the empty text included) or the run is
/// a tool run; true otherwise.
bool crash_dialog_allowed();
/// True when an argument is exactly one of the tool flags that suppress the dialog.
bool crash_is_tool_run(std::span<const std::string> args);

/// "YYYY-MM-DD hh:mm:ss" in UTC; a time before 1970 reads as 1970-01-01 00:00:00.
std::string utc_time_text();
std::string utc_time_text_at(std::int64_t unix_seconds);

/// "{file}:{line}:{column}".
std::string crash_location_text(const std::source_location& where);

/// The data folder's crash.txt when given, else crash.txt beside the executable, else none (the
/// caller then writes crash.txt in the current folder).
std::optional<std::filesystem::path> crash_file_path(
    const std::optional<std::filesystem::path>& data_folder_crash,
    const std::optional<std::filesystem::path>& exe_folder);

/// Everything the report's text holds.
struct CrashFacts {
  std::string time;
  std::string message;
  std::optional<std::string> location;
  std::string thread;
  std::optional<std::string> course;
  std::uint32_t logic_rate = 0;
  std::int64_t app_tick = 0;
  std::uint64_t simulation_ticks = 0;
  std::int32_t race_clock = 0;
  std::int16_t game_mode = -1;
  std::vector<std::string> command_line;
  std::string backtrace;
};

/// The text of crash.txt.
std::string crash_report_text(const CrashFacts& facts);

}  // namespace gw::game
