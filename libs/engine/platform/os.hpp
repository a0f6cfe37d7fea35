// libs/engine/platform/os.hpp: the process and its surroundings: console, executable and data
// folders, process id, memory use, wall-clock time, thread names and backtraces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace gw::engine {

/// Sends standard output and error to the console that started the program, when there is one.
/// Console programs on Linux already share their parent's terminal: nothing to do there.
void attach_parent_console();

/// The running executable's path; none when the system does not say.
std::optional<std::filesystem::path> executable_path();
/// The folder that holds the executable; none when unknown or without a parent.
std::optional<std::filesystem::path> executable_folder();

/// The environment values that choose the application-data folder.
struct DataFolderEnv {
  std::optional<std::string> appdata;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
};
/// The per-user application-data folder: APPDATA when set, else XDG_DATA_HOME when it is an
/// absolute path, else HOME/.local/share; none without any of them. Empty values count as unset.
std::optional<std::filesystem::path> application_data_folder(const DataFolderEnv& env);
/// The same, from this process's environment.
std::optional<std::filesystem::path> application_data_folder();

std::uint32_t process_id();

/// Memory the process holds for itself alone, in KiB; none when the system query fails.
std::optional<std::uint64_t> private_memory_kib();
/// From the text of /proc/<pid>/smaps_rollup: Private_Clean + Private_Dirty + Swap.
std::optional<std::uint64_t> private_kib_from_smaps(std::string_view text);
/// From the text of /proc/<pid>/status, when smaps_rollup is missing: RssAnon + VmSwap.
std::optional<std::uint64_t> private_kib_from_status(std::string_view text);

/// Wall-clock time since 1970-01-01 00:00 UTC.
struct SystemTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  ///< 0 .. 999999999
};
SystemTime system_time();
std::int64_t system_time_ns();
/// "YYYY-MM-DD HH:MM:SS" in UTC; a time before 1970 gives "1970-01-01 00:00:00".
std::string utc_time_text(std::int64_t unix_seconds);

/// Names the calling thread for debuggers and crash reports. The system keeps at most 15
/// bytes of it; current_thread_name() returns it whole.
void set_current_thread_name(std::string_view name);
/// The name given by set_current_thread_name on this thread; none when it was never named.
std::optional<std::string> current_thread_name();

/// A std::jthread that names itself before running `body` (which may take a std::stop_token).
/// Throws std::system_error when the thread cannot start, as std::jthread does.
template <typename F>
std::jthread spawn_named(std::string name, F body) {
  return std::jthread(
      [name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
        set_current_thread_name(name);
        if constexpr (std::is_invocable_v<F&, std::stop_token>)
          body(std::move(stop));
        else
          body();
      });
}

/// The calling thread's stack, innermost frame first, one "{index}: {symbol}" line each.
std::string backtrace_text();

}  // namespace gw::engine
