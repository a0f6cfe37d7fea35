// The disc check: verdict lines, the cache file's lines, reuse and invalidation by path, size
// and modification second, and the set-once warning slot.
#include "disc/check.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "disc/sha1.hpp"
#include "testkit/tempdir.hpp"

namespace gw::disc {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Tests disc_check_verify() by the three things a caller can observe: the returned warning, the
// text on stderr and the contents of the cache file. A Fixture writes a small track file with a
// fixed modification time into a temporary folder and computes its digest from the same text;
// run() then performs the check against a chosen expected digest. Most tests prepare or alter the
// track or the cache between runs and tell from the outcome whether a stored digest was reused or
// the file was hashed again. The warning slot is tested apart, in a child process.
constexpr std::int64_t STAMP = 1781234567;  // a fixed modification second

// The members are initialised in the order they are declared, and track and cache are built from
// dir.path(), so dir must stay first.
struct Fixture {
  testkit::TempDir dir;
  std::filesystem::path track = dir.path() / "game.bin";
  std::filesystem::path cache = dir.path() / "disc-check.txt";
  std::string digest;

  // The default content is 24 bytes long, the size the tests below pass to key().
  explicit Fixture(std::string_view content = "raw sectors of track one") {
    write_track(content, STAMP);
  }
  void write_track(std::string_view content, std::int64_t mtime) {
    EXPECT_TRUE(base::write_file_atomic(track, content, "tmp"));
    // Writing the file gives it the current time, so the stamp has to be set after the write.
    set_mtime(mtime);
    digest = sha1_hex(sha1(content));
  }
  void set_mtime(std::int64_t seconds) {
    // The first entry is the access time, the second the modification time. Zero nanoseconds keep
    // the stamp on a whole second.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, track.c_str(), times, 0), 0);
  }
  std::string cache_text() const {
    auto text = base::read_text_file(cache);
    return text ? *text : std::string("(missing)");
  }
  // The three lines that open a cache file and tie it to one state of the track. Size and time are
  // parameters, not read from the file, so tests can also build keys that do not fit it.
  std::string key(std::uint64_t size, std::int64_t mtime) const {
    return fmt::format("track = {}\nsize = {}\nmodified = {}\n", track.string(), size, mtime);
  }
  std::string mismatch(std::string_view d) const {
    return fmt::format(
        "the disc image {} is not the verified dump of Fuzzle Whirlyrun (USA) (track 1 SHA-1 {}); "
        "the port may misbehave",
        track.string(), d);
  }
};

// Runs the check and returns (warning, console text).
std::pair<std::optional<std::string>, std::string> run(const Fixture& f,
                                                       std::optional<std::filesystem::path> cache,
                                                       std::string_view expected) {
  // Capturing must begin before the check and end after it. The check's result is held in a
  // variable first, so the console text is complete when it is collected.
  CaptureStderr();
  auto warning = disc_check_verify(f.track, cache, expected);
  return {std::move(warning), GetCapturedStderr()};
}

// Well formed but not the digest of the tracks used here, so comparing against it gives a mismatch
// and not a format problem.
const std::string OTHER = std::string(40, 'e');

TEST(DiscCheck, MismatchIsHashedCachedAndWarned) {
  Fixture f;
  const auto [warning, console] = run(f, f.cache, OTHER);
  EXPECT_EQ(warning, f.mismatch(f.digest));
  EXPECT_EQ(console, fmt::format("disc check: {} sha1 {}: MISMATCH\n", f.track.string(), f.digest));
  EXPECT_EQ(f.cache_text(),
            f.key(24, STAMP) + "sha1 = " + f.digest + "\nverified_sha1 = " + OTHER +
                "\nresult = MISMATCH\n"
                "# Fuzzle Whirlyrun (USA), verified dump, track 1. Delete this file to check "
                "again.\n");
}

TEST(DiscCheck, MatchSpeaksOnceThenReusesTheCacheSilently) {
  Fixture f;
  const auto first = run(f, f.cache, f.digest);
  EXPECT_EQ(first.first, std::nullopt);
  EXPECT_EQ(first.second,
            fmt::format("disc check: {} sha1 {}: matches the verified dump, track 1\n",
                        f.track.string(), f.digest));
  EXPECT_NE(f.cache_text().find("\nresult = match\n"), std::string::npos);
  const std::string written = f.cache_text();
  const auto second = run(f, f.cache, f.digest);
  EXPECT_EQ(second.first, std::nullopt);
  EXPECT_EQ(second.second, "");
  // The second run must leave the cache file exactly as the first one wrote it.
  EXPECT_EQ(f.cache_text(), written);
}

TEST(DiscCheck, CachedDigestIsTrustedWithoutHashing) {
  Fixture f;
  // The stored digest is deliberately not the track's, while the key fits. Hashing would find
  // f.digest and give no warning, so a mismatch naming the forty 1s proves that the stored digest
  // was used. It also shows that the stored "result = match" does not decide the outcome.
  const std::string edited =
      f.key(24, STAMP) + "sha1 = " + std::string(40, '1') + "\nverified_sha1 = x\nresult = match\n";
  ASSERT_TRUE(base::write_file_atomic(f.cache, edited, "tmp"));
  const auto [warning, console] = run(f, f.cache, f.digest);
  EXPECT_EQ(warning, f.mismatch(std::string(40, '1')));
  EXPECT_EQ(console, "");
  EXPECT_EQ(f.cache_text(), edited);
}

TEST(DiscCheck, UnusableCacheEntriesAreHashedAgain) {
  struct Case {
    const char* name;
    std::function<std::string(const Fixture&)> cache;
  };
  // Each entry is unusable for one reason. The true digest is the expected one, so hashing again
  // gives a match and its console line, whereas accepting one of the stored digests of 1s would
  // give a mismatch warning and no line.
  const Case cases[] = {
      {"no sha1 line", [](const Fixture& f) { return f.key(24, STAMP) + "result = match\n"; }},
      {"digest not 40 hex digits",
       [](const Fixture& f) { return f.key(24, STAMP) + "sha1 = 1234\n"; }},
      {"upper-case digest",
       [](const Fixture& f) { return f.key(24, STAMP) + "sha1 = " + std::string(40, 'E') + "\n"; }},
      {"other size",
       [](const Fixture& f) { return f.key(25, STAMP) + "sha1 = " + std::string(40, '1') + "\n"; }},
      {"one second later",
       [](const Fixture& f) {
         return f.key(24, STAMP + 1) + "sha1 = " + std::string(40, '1') + "\n";
       }},
      {"other path",
       [](const Fixture& f) {
         return fmt::format("track = {}x\nsize = 24\nmodified = {}\nsha1 = {}\n", f.track.string(),
                            STAMP, std::string(40, '1'));
       }},
      {"not UTF-8",
       [](const Fixture& f) {
         // The key and digest are valid here; only the stray byte on the line after them makes the
         // file unusable.
         return f.key(24, STAMP) + "sha1 = " + std::string(40, '1') + "\n\xff\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no cache written by an earlier case can affect this one.
    Fixture f;
    ASSERT_TRUE(base::write_file_atomic(f.cache, c.cache(f), "tmp"));
    const auto [warning, console] = run(f, f.cache, f.digest);
    EXPECT_EQ(warning, std::nullopt);
    EXPECT_EQ(console, fmt::format("disc check: {} sha1 {}: matches the verified dump, track 1\n",
                                   f.track.string(), f.digest));
    // The unusable entry must also be replaced by one with the right key and digest.
    EXPECT_TRUE(f.cache_text().starts_with(f.key(24, STAMP) + "sha1 = " + f.digest + "\n"));
  }
}

TEST(DiscCheck, TouchedOrRewrittenTrackIsHashedAgain) {
  Fixture f;
  (void)run(f, f.cache, OTHER);
  // Only the time changes, not the content, and one second is enough to make the cache entry
  // stale.
  f.set_mtime(STAMP + 1);
  const auto touched = run(f, f.cache, OTHER);
  EXPECT_NE(touched.second, "");
  EXPECT_TRUE(f.cache_text().starts_with(f.key(24, STAMP + 1)));

  // Keeps the time of the previous step, so the size, now 25 instead of 24, is the only part of
  // the key that differs.
  f.write_track("a different track image!!", STAMP + 1);
  const auto rewritten = run(f, f.cache, OTHER);
  EXPECT_EQ(rewritten.first, f.mismatch(f.digest));
  EXPECT_TRUE(f.cache_text().starts_with(f.key(25, STAMP + 1) + "sha1 = " + f.digest));
}

TEST(DiscCheck, ModificationBefore1970IsWrittenAsZero) {
  Fixture f;
  // A time 100 seconds before the epoch must appear in the key as 0, not as a negative number.
  f.set_mtime(-100);
  (void)run(f, f.cache, OTHER);
  EXPECT_TRUE(f.cache_text().starts_with(f.key(24, 0)));
}

TEST(DiscCheck, WithoutDataFolderEveryRunHashesAndWritesNothing) {
  Fixture f;
  // The second pass must print the line again: with no cache path, nothing is remembered from the
  // first.
  for (int i = 0; i < 2; ++i) {
    const auto [warning, console] = run(f, std::nullopt, OTHER);
    EXPECT_EQ(warning, f.mismatch(f.digest));
    EXPECT_EQ(console,
              fmt::format("disc check: {} sha1 {}: MISMATCH\n", f.track.string(), f.digest));
  }
  EXPECT_FALSE(std::filesystem::exists(f.cache));
}

TEST(DiscCheck, MissingTrackSaysNothing) {
  Fixture f;
  // The fixture always creates a track, so the missing file has to be made by deleting it.
  std::filesystem::remove(f.track);
  const auto [warning, console] = run(f, f.cache, OTHER);
  EXPECT_EQ(warning, std::nullopt);
  EXPECT_EQ(console, "");
  EXPECT_FALSE(std::filesystem::exists(f.cache));
}

TEST(DiscCheck, UnreadableTrackWarnsAndWritesNoCache) {
  // Readable metadata, failing reads: the memory file of this process at address 0.
  testkit::TempDir dir;
  // Address 0 is not mapped, so the read fails with EIO although the file exists and opens. The
  // failure must come back as the warning, with nothing on the console.
  const std::filesystem::path track = "/proc/self/mem";
  CaptureStderr();
  const auto warning = disc_check_verify(track, dir.path() / "disc-check.txt", OTHER);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(warning, "disc check: cannot read /proc/self/mem: Input/output error (os error 5)");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "disc-check.txt"));
}

TEST(DiscCheck, WithoutBuiltInDigestItHashesCachesAndComparesNothing) {
  Fixture f;
  const std::string line =
      fmt::format("disc check: {} sha1 {}: not compared (no verified digest is built in)\n",
                  f.track.string(), f.digest);
  const auto first = run(f, f.cache, "");
  EXPECT_EQ(first.first, std::nullopt);
  EXPECT_EQ(first.second, line);
  EXPECT_EQ(f.cache_text(), f.key(24, STAMP) + "sha1 = " + f.digest +
                                "\nverified_sha1 = \nresult = unverified\n"
                                "# Fuzzle Whirlyrun (USA), verified dump, track 1. Delete this "
                                "file to check again.\n");
  // Unlike a match, which goes silent once cached, an uncompared digest prints its line on every
  // run and never produces a warning.
  const auto second = run(f, f.cache, "");
  EXPECT_EQ(second.first, std::nullopt);
  EXPECT_EQ(second.second, line);
}

TEST(DiscCheck, BuiltInDigestIsEmptyOrWellFormed) {
  const std::string_view d = disc_verified_sha1();
  // A digest in the code must have the form sha1_hex writes; forty upper-case digits would fail
  // here.
  EXPECT_TRUE(d.empty() || is_sha1_hex(d)) << d;
}

void use_the_slot() {
  // The order matters: the slot must start empty, accept the first text, refuse the second and
  // still hold the first.
  const bool ok = disc_check_warning() == std::nullopt && disc_check_warning_set("first") &&
                  !disc_check_warning_set("second") && disc_check_warning() == "first";
  // The exit code is 0 in both cases, so this text is what tells the parent process whether the
  // test passed. stderr is unbuffered, so it gets out even though _Exit flushes nothing.
  std::fprintf(stderr, ok ? "slot ok" : "slot wrong");
  std::_Exit(0);
}

// The slot is the process's: each run gets a fresh process.
TEST(DiscCheck, WarningSlotIsSetOnce) {
  EXPECT_EXIT(use_the_slot(), ::testing::ExitedWithCode(0), "slot ok");
}

}  // namespace
}  // namespace gw::disc
