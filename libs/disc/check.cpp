// libs/disc/check.cpp: the disc check: metadata key, cache file, hashing and the warning slot.
#include "disc/check.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "disc/sha1.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

#ifndef GW_VERIFIED_SHA1
#define GW_VERIFIED_SHA1 ""
#endif

namespace gw::disc {
namespace {

constexpr std::string_view BUILT_IN_SHA1 = GW_VERIFIED_SHA1;

constexpr bool valid_built_in(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() != 40) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
static_assert(valid_built_in(BUILT_IN_SHA1),
              "GW_VERIFIED_SHA1 must be empty or 40 lower-case hexadecimal digits");

constexpr std::string_view SHA1_PREFIX = "sha1 = ";
constexpr std::string_view NOT_COMPARED = "not compared (no verified digest is built in)";

struct TrackStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // whole seconds since 1970, 0 when unknown or earlier
};

std::optional<TrackStamp> track_stamp(const std::filesystem::path& track) {
  std::error_code ec;
  const auto status = std::filesystem::status(track, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  TrackStamp out;
  out.size = std::filesystem::file_size(track, ec);
  if (ec) return std::nullopt;
  const auto written = std::filesystem::last_write_time(track, ec);
  if (!ec) {
    const auto since_epoch = std::chrono::floor<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    out.modified = std::max<std::int64_t>(since_epoch.count(), 0);
  }
  return out;
}

// The digest of a cache entry keyed for exactly this track, path, size and second; none when the
// file is missing, unreadable, not UTF-8, keyed otherwise, or its digest line is malformed.
std::optional<std::string> cached_digest(const std::filesystem::path& cache, std::string_view key) {
  const auto text = base::read_text_file(cache);
  if (!text || !base::utf8_valid(*text) || !text->starts_with(key)) return std::nullopt;
  for (const std::string_view line : base::lines(*text)) {
    if (!line.starts_with(SHA1_PREFIX)) continue;
    const std::string_view digest = line.substr(SHA1_PREFIX.size());
    // A digest that is not one we could have written is no cache: hash again rather than warn
    // about a value that never came from a track.
    if (!is_sha1_hex(digest)) return std::nullopt;
    return std::string(digest);
  }
  return std::nullopt;
}

std::atomic<const std::string*> g_warning{nullptr};

// The checks still running. Never destroyed: a detached check may end while the process exits.
struct Running {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
Running& running_checks() {
  static Running* running = new Running;
  return *running;
}

}  // namespace

std::string_view disc_verified_sha1() { return BUILT_IN_SHA1; }

std::optional<std::string> disc_check_verify(const std::filesystem::path& track,
                                             const std::optional<std::filesystem::path>& cache,
                                             std::string_view expected) {
  const auto stamp = track_stamp(track);
  if (!stamp) return std::nullopt;
  const std::string track_text = track.string();
  const std::string key = fmt::format("track = {}\nsize = {}\nmodified = {}\n", track_text,
                                      stamp->size, stamp->modified);

  std::optional<std::string> digest;
  if (cache) digest = cached_digest(*cache, key);
  const bool from_cache = digest.has_value();
  if (!digest) {
    auto hashed = disc_sha1_file(track);
    if (!hashed)
      return fmt::format("disc check: cannot read {}: {}", track_text,
                         base::io_error_text(hashed.error()));
    digest = std::move(*hashed);
  }
  const bool matches = !expected.empty() && *digest == expected;

  if (!from_cache) {
    if (cache) {
      const std::string_view result = expected.empty() ? "unverified"
                                      : matches        ? "match"
                                                       : "MISMATCH";
      const std::string text = fmt::format(
          "{}sha1 = {}\nverified_sha1 = {}\nresult = {}\n"
          "# Fuzzle Whirlyrun (USA), verified dump, track 1. Delete this file to check again.\n",
          key, *digest, expected, result);
      // Without the cache every start hashes the whole track again; the user learns why.
      if (const auto written = base::write_file_atomic(*cache, text, "txt.tmp"); !written)
        fmt::print(stderr, "disc check: cannot write {}: {}; the track is hashed at every start\n",
                   cache->string(), base::io_error_text(written.error()));
    }
    const std::string_view verdict = expected.empty() ? NOT_COMPARED
                                     : matches
                                         ? std::string_view("matches the verified dump, track 1")
                                         : std::string_view("MISMATCH");
    fmt::print(stderr, "disc check: {} sha1 {}: {}\n", track_text, *digest, verdict);
  } else if (expected.empty()) {
    fmt::print(stderr, "disc check: {} sha1 {}: {}\n", track_text, *digest, NOT_COMPARED);
  }

  if (expected.empty() || matches) return std::nullopt;
  return fmt::format(
      "the disc image {} is not the verified dump of Fuzzle Whirlyrun (USA) (track 1 SHA-1 {}); "
      "the port may misbehave",
      track_text, *digest);
}

void disc_check_thread(const std::filesystem::path& track,
                       const std::optional<std::filesystem::path>& cache) {
  const auto warning = disc_check_verify(track, cache, disc_verified_sha1());
  if (!warning) return;
  fmt::print(stderr, "WARNING: {}\n", *warning);
  disc_check_warning_set(*warning);
}

void disc_check_spawn(std::string track, std::optional<std::filesystem::path> cache) {
  Running& running = running_checks();
  {
    const std::lock_guard lock(running.mutex);
    ++running.count;
  }
  try {
    std::thread worker([track = std::move(track), cache = std::move(cache)] {
      disc_check_thread(track, cache);
      Running& done = running_checks();
      const std::lock_guard lock(done.mutex);
      --done.count;
      done.changed.notify_all();
    });
#if defined(__linux__)
    // Named before this returns, so the thread carries its name from its first moment on.
    pthread_setname_np(worker.native_handle(), "gw-disc-check");
#endif
    worker.detach();
  } catch (const std::system_error&) {
    // No thread, no check: the game runs on without a verdict.
    const std::lock_guard lock(running.mutex);
    --running.count;
  }
}

void disc_check_await() {
  Running& running = running_checks();
  std::unique_lock lock(running.mutex);
  running.changed.wait(lock, [&running] { return running.count == 0; });
}

std::optional<std::string> disc_check_warning() {
  if (const std::string* text = g_warning.load(std::memory_order_acquire)) return *text;
  return std::nullopt;
}

bool disc_check_warning_set(std::string text) {
  // Set once and read for the rest of the process: the text is never freed.
  auto* fresh = new std::string(std::move(text));
  const std::string* expected = nullptr;
  if (g_warning.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

}  // namespace gw::disc
