// SHA-1: known vectors on both block functions, arbitrary update splits, and whole files
// compared with the system's sha1sum.
#include "disc/sha1.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "testkit/tempdir.hpp"

namespace gw::disc {
namespace {

// A xorshift generator, so the same count and seed give the same bytes on each run and a failure
// can be repeated.
std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  // Xorshift never leaves the state 0, so the lowest bit is set to rule it out. Seed 0 therefore
  // works like seed 1, and 6 like 7.
  std::uint32_t x = seed | 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 11);
  }
  return out;
}

// The processor's block function is listed only where it is supported, as running its instructions
// elsewhere would crash the test.
std::vector<Sha1Engine> engines() {
  std::vector<Sha1Engine> out{Sha1Engine::Portable};
  if (sha1_cpu_path_available()) out.push_back(Sha1Engine::Cpu);
  return out;
}

const char* engine_name(Sha1Engine e) { return e == Sha1Engine::Cpu ? "cpu" : "portable"; }

TEST(Sha1, KnownVectorsOnEveryEngine) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The inputs cover the padding, which needs 9 bytes: the 56-byte text spills into a second block
  // (56 + 9 = 65), and a million bytes are exactly 15625 blocks, so the padding fills one of its
  // own.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  if (!sha1_cpu_path_available()) GTEST_LOG_(INFO) << "no SHA instructions: portable path only";
  for (const Sha1Engine engine : engines()) {
    for (const Case& c : cases) {
      // The trace names the length rather than the text, which is a million characters in one
      // case.
      SCOPED_TRACE(::testing::Message() << engine_name(engine) << " len " << c.input.size());
      EXPECT_EQ(sha1_hex(sha1(c.input, engine)), c.digest);
    }
  }
}

TEST(Sha1, SplitUpdatesGiveTheOneShotDigest) {
  const auto data = pattern_bytes(10000, 7);
  for (const Sha1Engine engine : engines()) {
    const auto whole = sha1(data, engine);
    // The steps lie around the 64-byte block: pieces that leave a block partly filled, fill it
    // exactly, or run over into the next. A step of 4097 covers many blocks at once and ends with
    // a piece of 1806 bytes.
    for (const std::size_t step : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 4097u}) {
      SCOPED_TRACE(::testing::Message() << engine_name(engine) << " step " << step);
      Sha1 h(engine);
      for (std::size_t at = 0; at < data.size(); at += step)
        h.update(std::span(data).subspan(at, std::min(step, data.size() - at)));
      EXPECT_EQ(h.finish(), whole);
    }
  }
}

TEST(Sha1, EnginesAgreeAroundPaddingBoundaries) {
  if (!sha1_cpu_path_available()) GTEST_SKIP() << "no SHA instructions on this CPU";
  // The lengths pass 55 to 56, 119 to 120 and 183 to 184, where the padding starts to need one
  // more block.
  for (std::size_t n = 0; n <= 200; ++n) {
    SCOPED_TRACE(n);
    const auto data = pattern_bytes(n, static_cast<std::uint32_t>(n + 1));
    EXPECT_EQ(sha1(data, Sha1Engine::Cpu), sha1(data, Sha1Engine::Portable));
  }
}

TEST(Sha1, HexKeepsLeadingZeros) {
  Sha1Digest d{};
  // The first byte has a zero high digit and the middle bytes are 0: 2 + 36 + 2 digits must
  // remain. Dropping a leading zero would make the text shorter than 40.
  d[0] = 0x07;
  d[19] = 0xab;
  EXPECT_EQ(sha1_hex(d), "07" + std::string(36, '0') + "ab");
}

TEST(Sha1, RecognisesItsHexForm) {
  EXPECT_TRUE(is_sha1_hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  // The form is strict: exactly 40 digits, lower case alone. The same digest in capitals is
  // refused, as are 39 or 41 digits and a letter past f.
  EXPECT_FALSE(is_sha1_hex("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
  EXPECT_FALSE(is_sha1_hex("da39a3ee5e6b4b0d3255bfef95601890afd8070"));
  EXPECT_FALSE(is_sha1_hex("da39a3ee5e6b4b0d3255bfef95601890afd807090"));
  EXPECT_FALSE(is_sha1_hex("da39a3ee5e6b4b0d3255bfef95601890afd8070g"));
  EXPECT_FALSE(is_sha1_hex(""));
}

// The system's sha1sum over the same file, or empty when it cannot be run.
std::string system_sha1sum(const std::filesystem::path& file) {
  // The quotes keep a path with spaces in one piece, and the shell's complaint about a missing
  // command is thrown away.
  const std::string command = "sha1sum '" + file.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  // popen succeeds even when the command is missing, since it just starts a shell; that case shows
  // up here as a non-zero status.
  const int status = ::pclose(pipe);
  if (status != 0 || n < 40) return {};
  // The digest is the first 40 characters of the output; the file name after it is cut off.
  return std::string(buf, 40);
}

TEST(Sha1File, MatchesSha1sumOnGeneratedFiles) {
  testkit::TempDir dir;
  // The sizes surround the padding limits at 55 and 119 bytes, the 64-byte block and 1 MiB, and
  // end with a file of several MiB plus an odd 17 bytes.
  const std::size_t sizes[] = {0,
                               1,
                               55,
                               56,
                               63,
                               64,
                               65,
                               119,
                               120,
                               128,
                               (1u << 20) - 1,
                               1u << 20,
                               (1u << 20) + 1,
                               5u * (1u << 20) + 17};
  for (const std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const auto path = dir.path() / ("f" + std::to_string(n) + ".bin");
    ASSERT_TRUE(
        base::write_file_atomic(path, pattern_bytes(n, static_cast<std::uint32_t>(n)), "tmp"));
    const std::string expected = system_sha1sum(path);
    // Without the tool there is nothing to compare with, so the whole test is skipped at the first
    // size and not reported as failed.
    if (expected.empty()) GTEST_SKIP() << "sha1sum is not available";
    for (const Sha1Engine engine : engines()) {
      SCOPED_TRACE(engine_name(engine));
      const auto got = disc_sha1_file(path, engine);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, expected);
    }
  }
}

TEST(Sha1File, ReportsTheSystemError) {
  testkit::TempDir dir;
  const auto missing = disc_sha1_file(dir.path() / "none.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(base::io_error_text(missing.error()), "No such file or directory (os error 2)");
  // Linux lets a folder be opened for reading and refuses the read itself, so a successful open is
  // not enough to rule out an error.
  const auto folder = disc_sha1_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(base::io_error_text(folder.error()), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace gw::disc
