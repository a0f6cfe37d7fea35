// libs/engine/platform/os.cpp: Linux forms of the process services.
#include "engine/platform/os.hpp"

#include <execinfo.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text.hpp"

namespace gw::engine {
namespace {

// Answers questions about the running process from its environment, /proc, the system clock and
// the thread and backtrace calls of the C library. The folder choice and the memory parsers take
// their input as arguments, and thin wrappers feed them the live values. Queries that can fail
// return an empty optional. The full thread name is kept in thread-local storage, apart from the
// shortened one given to the kernel.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string{value};
}

std::optional<std::string> read_proc(const char* path) {
  std::ifstream in{path};
  if (!in) return std::nullopt;
  // Files under /proc report a size of zero, so the text is read to the end of the stream instead
  // of by size.
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sums the "kB" values of the named fields ("Name:   1234 kB"); none when none is present or a
// value does not parse.
template <std::size_t N>
std::optional<std::uint64_t> sum_kib(std::string_view text,
                                     const std::array<std::string_view, N>& fields) {
  std::uint64_t total = 0;
  bool any = false;
  for (const std::string_view line : base::lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    bool wanted = false;
    // Names must match whole: "Swap" must not pick up the "SwapPss" line as well.
    for (const std::string_view f : fields) wanted = wanted || f == key;
    if (!wanted) continue;
    std::string_view value = base::trim(line.substr(colon + 1));
    // " 1234 kB" is trimmed to "1234 kB", and dropping the three-character unit leaves "1234" to
    // parse.
    if (value.ends_with(" kB")) value = base::trim(value.substr(0, value.size() - 3));
    const auto kib = base::parse_int<std::uint64_t>(value);
    // One unreadable field voids the whole sum, since a partial total would look like a valid
    // smaller one.
    if (!kib) return std::nullopt;
    total += *kib;
    any = true;
  }
  // Keeps "no such field" apart from fields that are present and add up to 0.
  if (!any) return std::nullopt;
  return total;
}

thread_local std::optional<std::string> t_thread_name;

}  // namespace

void attach_parent_console() {}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // The error_code overload reports a failed read through ec; the other one would throw.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> executable_folder() {
  const auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::filesystem::path> application_data_folder(const DataFolderEnv& env) {
  const auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (set(env.appdata)) return std::filesystem::path{*env.appdata};
  // A relative value is passed over: "data" with HOME=/home/u gives /home/u/.local/share.
  if (set(env.xdg_data_home) && std::filesystem::path{*env.xdg_data_home}.is_absolute())
    return std::filesystem::path{*env.xdg_data_home};
  if (set(env.home)) return std::filesystem::path{*env.home} / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> application_data_folder() {
  return application_data_folder(
      DataFolderEnv{env_value("APPDATA"), env_value("XDG_DATA_HOME"), env_value("HOME")});
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint64_t> private_memory_kib() {
  // Falls through to the status file both when the rollup cannot be opened and when its text
  // yields no sum.
  if (const auto smaps = read_proc("/proc/self/smaps_rollup"))
    if (const auto kib = private_kib_from_smaps(*smaps)) return kib;
  if (const auto status = read_proc("/proc/self/status")) return private_kib_from_status(*status);
  return std::nullopt;
}

std::optional<std::uint64_t> private_kib_from_smaps(std::string_view text) {
  static constexpr std::array<std::string_view, 3> FIELDS = {"Private_Clean", "Private_Dirty",
                                                             "Swap"};
  return sum_kib(text, FIELDS);
}

std::optional<std::uint64_t> private_kib_from_status(std::string_view text) {
  static constexpr std::array<std::string_view, 2> FIELDS = {"RssAnon", "VmSwap"};
  return sum_kib(text, FIELDS);
}

SystemTime system_time() {
  const std::int64_t ns = system_time_ns();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 ns,
  // seconds 0 and nanos -1 become -1 and 999999999, which keeps nanos in its range.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return SystemTime{seconds, static_cast<std::uint32_t>(nanos)};
}

std::int64_t system_time_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utc_time_text(std::int64_t unix_seconds) {
  using namespace std::chrono;
  if (unix_seconds < 0) unix_seconds = 0;
  const sys_seconds time{seconds{unix_seconds}};
  // Splits the time into a whole day and the rest within it: 90061 is day 1 plus 3661 seconds,
  // giving 1970-01-02 01:01:01.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

void set_current_thread_name(std::string_view name) {
  // Stored before the cut below, so current_thread_name() is not bound by the kernel's limit.
  t_thread_name = std::string{name};
  // The kernel keeps 15 bytes and a terminator; cut at a character boundary.
  std::size_t len = std::min<std::size_t>(name.size(), 15);
  // name[len] is the first byte dropped; if it is a UTF-8 continuation byte, the cut would split a
  // character, so it moves back. With 14 ASCII bytes and a two-byte letter, len goes from 15 to
  // 14. A name that fits whole skips the loop.
  while (len > 0 && len < name.size() && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
    --len;
  ::pthread_setname_np(::pthread_self(), std::string{name.substr(0, len)}.c_str());
}

std::optional<std::string> current_thread_name() { return t_thread_name; }

std::string backtrace_text() {
  // Holds at most 128 frames; a deeper stack loses its outermost ones.
  std::array<void*, 128> frames{};
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  char** symbols = ::backtrace_symbols(frames.data(), count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The symbol array is null when it could not be allocated; the raw addresses are printed then.
    if (symbols)
      out += fmt::format("{:>3}: {}\n", i, symbols[i]);
    else
      out += fmt::format("{:>3}: {}\n", i, frames[static_cast<std::size_t>(i)]);
  }
  // The strings live in the same block as the array, so one free releases them together.
  std::free(symbols);
  return out;
}

}  // namespace gw::engine
