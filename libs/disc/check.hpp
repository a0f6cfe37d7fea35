// libs/disc/check.hpp: the background check of the run's track file against the verified dump's
// SHA-1, with its cache file and the process-wide warning the window title shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw::disc {

/// The cache file's name in the data folder.
inline constexpr std::string_view DISC_CHECK_CACHE_NAME = "disc-check.txt";

/// What the window title appends while a disc-check warning is set.
inline constexpr std::string_view DISC_CHECK_TITLE_MARK =
    " | WARNING: disc image not the verified dump (disc-check.txt)";

/// The verified dump's track-1 digest this build was configured with (40 lower-case hex digits),
/// or empty when the build has none (the check then hashes and caches but compares nothing).
std::string_view disc_verified_sha1();

/// Checks `track` against `expected` (40 lower-case hex digits, or empty for no comparison),
/// reusing or rewriting the cache file at `cache` when given. Returns the warning text, or none
/// when the track matches, cannot be examined at all, or there is nothing to compare with.
/// Prints the "disc check: " status line to the standard error stream when it hashes, and a
/// "disc check: cannot write {cache}: …" line when the cache cannot be rewritten.
std::optional<std::string> disc_check_verify(const std::filesystem::path& track,
                                             const std::optional<std::filesystem::path>& cache,
                                             std::string_view expected);

/// The thread's body: verifies against the built-in digest, prints "WARNING: {}" and fills the
/// warning slot on a warning.
void disc_check_thread(const std::filesystem::path& track,
                       const std::optional<std::filesystem::path>& cache);

/// Starts the check on a detached thread named "gw-disc-check" and returns at once; when the
/// thread cannot be started there is no check. `cache` is the data folder's disc-check.txt, or
/// none without a data folder.
void disc_check_spawn(std::string track, std::optional<std::filesystem::path> cache);

/// Waits until every spawned check has finished (at once when none runs). Start-up never calls
/// it; a process that would otherwise end before its check does calls it last, so the verdict
/// is printed and cached.
void disc_check_await();

/// The set-once warning slot: empty until the check warns.
std::optional<std::string> disc_check_warning();
/// Fills the slot unless it is already filled; returns whether this call filled it.
bool disc_check_warning_set(std::string text);

}  // namespace gw::disc
