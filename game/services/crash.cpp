// game/services/crash.cpp: the crash hook, the crash context the race driver keeps, and the report.
#include "services/crash.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "engine/platform/fatal_signals.hpp"
#include "services/courses.hpp"
#include "services/datadir.hpp"
#include "services/settings.hpp"

#if defined(__linux__)
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace gw::game {
namespace {

// Plain words written by the race driver and read only by the report: relaxed atomics, so a
// report made while they change may mix two ticks but never reads a torn value.
struct CrashContext {
  std::atomic<std::int32_t> logic_rate{0};
  std::atomic<std::int64_t> app_tick{0};
  std::atomic<std::uint64_t> simulation_ticks{0};
  std::atomic<std::int32_t> race_clock{0};
  // Negative until a tick supplies a mode; the report then prints "-" instead of a number.
  std::atomic<std::int16_t> game_mode{-1};
  // Unlike the numbers, this is published and read with release and acquire ordering, so a reader
  // that sees the pointer also sees the finished string behind it.
  std::atomic<const std::string*> course{nullptr};  // set once, never freed
};

CrashContext g_context;
std::atomic<CrashDialogFn> g_dialog{nullptr};
// Claimed by the first reporting thread and never cleared, because that thread ends the process.
std::atomic<bool> g_reporting{false};
// Tells a failure inside this thread's own report from a report already running on another thread.
thread_local bool t_reporting = false;

constexpr std::string_view DIALOG_SUPPRESSING_TOOL_FLAGS[] = {
    "--shot",     "--route",      "--replay",      "--fps-log",
    "--fx-shots", "--title-shot", "--latency-log", "--replay-capture"};

// On Linux the main thread's id equals the process id, which identifies it without relying on its
// name.
std::string current_thread_name() {
#if defined(__linux__)
  if (::gettid() == ::getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
#endif
  return "(unnamed)";
}

// Lists at most 64 frames, innermost first, so the reporting functions themselves come before the
// code that failed.
std::string backtrace_text() {
#if defined(__linux__)
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  // The result is one allocated block, so only the array is freed. It is null when allocation
  // fails; the loop then prints raw addresses, and freeing null does nothing.
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    if (symbols != nullptr)
      out += fmt::format("{:>4}: {}", i, symbols[i]);
    else
      out += fmt::format("{:>4}: {}", i, frames[i]);
  }
  std::free(symbols);
  return out;
#else
  return "(no backtrace on this platform)";
#endif
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

// _Exit skips exit handlers and static destructors, which could touch state that other threads
// still use. It need not flush streams either, so that is done first.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  std::_Exit(base::FATAL_EXIT_CODE);
}

// Parks a thread that lost the race to report. It must not return, as its callers are past
// recovery, and the reporting thread's exit ends it too.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Stays silent when this thread is already reporting, since crash_report_write then ends the
// process at once. The location string outlives its view because that call never returns.
void fatal_hook(std::string_view text, const std::source_location& where) {
  if (!t_reporting)
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(text.size()), text.data());
  const std::string location = crash_location_text(where);
  crash_report_write(text, location);
}

// Rethrows the active exception to learn its type; the first matching handler supplies the
// message. Terminate can also run with no exception active, and then the placeholder text stays.
[[noreturn]] void terminate_handler() {
  std::string message = "(no message)";
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const base::TickFault& fault) {
      message = fault.text;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = s != nullptr ? s : "(no message)";
    } catch (...) {
    }
  }
  if (!t_reporting) std::fprintf(stderr, "fatal: uncaught exception: %s\n", message.c_str());
  crash_report_write(message, "(no location: an uncaught exception)");
}

void signal_report(std::string_view message) {
  crash_report_write(message, "(no location: a fatal signal)");
}

}  // namespace

CrashDialogFn crash_set_dialog(CrashDialogFn dialog) { return g_dialog.exchange(dialog); }

// The first two calls just store the same pointers again when repeated, while the signal handlers
// go through a once flag.
void crash_install_hook() {
  base::set_fatal_hook(&fatal_hook);
  std::set_terminate(&terminate_handler);
  // A fault the language cannot catch (an invalid access, an abort) ends in the same report.
  static std::once_flag signals;
  std::call_once(signals, [] { engine::install_fatal_signal_handlers(&signal_report); });
}

// The numbers are stored on each call, but the course text only while none is set.
void crash_context_set(const CrashTick& tick, std::string_view course_text) {
  g_context.logic_rate.store(tick.hz60 ? 60 : 30, std::memory_order_relaxed);
  g_context.app_tick.store(tick.app_tick, std::memory_order_relaxed);
  g_context.simulation_ticks.store(tick.simulation_ticks, std::memory_order_relaxed);
  g_context.race_clock.store(tick.race_clock, std::memory_order_relaxed);
  g_context.game_mode.store(tick.game_mode, std::memory_order_relaxed);
  // Testing first spares an allocation on each later tick. If two threads both see null, the
  // exchange lets one publish its string and the other deletes its own.
  if (g_context.course.load(std::memory_order_acquire) == nullptr) {
    auto* text = new std::string(course_text);
    const std::string* none = nullptr;
    if (!g_context.course.compare_exchange_strong(none, text, std::memory_order_acq_rel))
      delete text;
  }
}

std::string crash_course_text(std::string_view name, std::uint32_t id) {
  if (id == COURSE_TITLE) return fmt::format("title (course 0x{:X})", id);
  return fmt::format("{} (course {})", name, id);
}

// Passing no location makes crash_report_text print its fixed wording for a failed tick.
void crash_tick_failed(std::string_view message) { crash_report_write(message, std::nullopt); }

bool crash_is_tool_run(std::span<const std::string> args) {
  for (const std::string& a : args)
    for (const std::string_view flag : DIALOG_SUPPRESSING_TOOL_FLAGS)
      if (a == flag) return true;
  return false;
}

// When the command line cannot be read it counts as empty, which is not a tool run, so the dialog
// stays allowed.
bool crash_dialog_allowed() {
  if (std::getenv("GWR_NO_CRASH_DIALOG") != nullptr) return false;
  const auto args = args_current_try();
  return !crash_is_tool_run(args.value_or(std::vector<std::string>{}));
}

// Integer arithmetic only, with years starting on 1 March so the leap day falls last. For example,
// 951782400 is day 11016, so z is 730484, era 4 and doe 146096; then yoe is 399, doy 365 and mp
// 11, giving 2000-02-29 00:00:00.
std::string utc_time_text_at(std::int64_t unix_seconds) {
  const std::int64_t s = unix_seconds < 0 ? 0 : unix_seconds;
  const std::int64_t days = s / 86400;
  const std::int64_t secs = s % 86400;
  // Days since 1970-01-01 to a Gregorian date, counting eras of 400 years from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  // Day within the era, from 0 to 146096.
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far so that dividing by 365 gives a year from 0 to 399. The
  // last term keeps day 146096, the era's final leap day, in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0 to February as 11. The term (153 * mp + 2) / 5 in the next line
  // is the number of days before that month: 0, 31, 61 and so on.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, secs / 3600,
                     secs / 60 % 60, secs % 60);
}

std::string utc_time_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return utc_time_text_at(std::chrono::floor<std::chrono::seconds>(now).count());
}

std::string crash_location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

std::optional<std::filesystem::path> crash_file_path(
    const std::optional<std::filesystem::path>& data_folder_crash,
    const std::optional<std::filesystem::path>& exe_folder) {
  if (data_folder_crash) return data_folder_crash;
  if (exe_folder) return *exe_folder / "crash.txt";
  return std::nullopt;
}

std::string crash_report_text(const CrashFacts& f) {
  const std::string game_mode = f.game_mode < 0 ? "-" : fmt::format("0x{:X}", f.game_mode);
  return fmt::format(
      "Gearwhirl Racing 0.1.0 stopped on an error.\ntime (UTC): {}\nmessage: {}\nat: {}\n"
      "thread: {}\ncourse: {}\nlogic: {} Hz; app tick {}, simulation ticks {}, race clock {}, "
      "game mode {}\ncommand line: {}\n\nbacktrace:\n{}\n",
      f.time, f.message, f.location.value_or("(no panic location: a failed simulation tick)"),
      f.thread, f.course.value_or("(no race yet)"), f.logic_rate, f.app_tick, f.simulation_ticks,
      f.race_clock, game_mode, join_args(f.command_line), f.backtrace);
}

// Both guards come before any other work: the thread's own flag is tested first, then the shared
// one.
void crash_report_write(std::string_view message, std::optional<std::string_view> location) {
  // A failure while this thread writes its report would wait for itself: end now.
  if (t_reporting) end_process();
  // The exchange reads and sets in one step, so exactly one thread sees false and goes on.
  if (g_reporting.exchange(true)) wait_for_the_end();
  // Set before the facts are gathered, so a fatal error in any step below ends the process instead
  // of starting a second report.
  t_reporting = true;
  try {
    CrashFacts facts;
    facts.backtrace = backtrace_text();
    facts.time = utc_time_text();
    facts.message = std::string(message);
    if (location) facts.location = std::string(*location);
    facts.thread = current_thread_name();
    if (const std::string* course = g_context.course.load(std::memory_order_acquire))
      facts.course = *course;
    facts.logic_rate =
        static_cast<std::uint32_t>(g_context.logic_rate.load(std::memory_order_relaxed));
    facts.app_tick = g_context.app_tick.load(std::memory_order_relaxed);
    facts.simulation_ticks = g_context.simulation_ticks.load(std::memory_order_relaxed);
    facts.race_clock = g_context.race_clock.load(std::memory_order_relaxed);
    facts.game_mode = g_context.game_mode.load(std::memory_order_relaxed);
    facts.command_line = args_current_try().value_or(std::vector<std::string>{"(unavailable)"});
    const std::string report = crash_report_text(facts);

    const auto data = data_dir_for_report();
    // The relative fallback applies only when neither the data folder nor the executable's folder
    // is known.
    const std::filesystem::path path =
        crash_file_path(data ? std::optional(*data / "crash.txt") : std::nullopt, exe_dir())
            .value_or("crash.txt");
    // A failed write does not stop the report; the console and the dialog then name the path that
    // could not be written.
    const bool written = base::write_file_atomic(path, report, "txt.tmp").has_value();
    const std::string details = written ? fmt::format("Details: {}", path.string())
                                        : fmt::format("(could not write {})", path.string());

    fmt::print(stderr, "\n=== Fuzzle Whirlyrun stopped on an error: {}\n=== {}\n", message,
               details);
    // Flushed before the dialog, which blocks until it is closed, so the console lines are already
    // out.
    std::fflush(stderr);
    if (crash_dialog_allowed()) {
      if (const CrashDialogFn dialog = g_dialog.load()) {
        dialog(CRASH_DIALOG_CAPTION,
               fmt::format("Fuzzle Whirlyrun stopped on an error and has to close.\n\n{}\n\n{}",
                           message, details));
      }
    }
  } catch (...) {
    // Whatever failed, the process still ends with the fatal exit code.
  }
  // Reached after a complete report and after a swallowed exception alike, which keeps the promise
  // never to return.
  end_process();
}

}  // namespace gw::game
