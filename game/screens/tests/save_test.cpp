/*
 * Checks how a game's progress is found at start and written back. Loading prefers the save file,
 * then a memory card image, then a new game; a file it rejects is moved to a free .bad name first.
 * If a file cannot be read or moved, it stays and write_blocked stops later writes from replacing
 * it. Writing copies the options into the block and compares it with the last copy on disk, so
 * unchanged progress is not written twice. Most tests build a SaveSources from a Fixture, load
 * from it, perhaps write, and compare the log and the files left behind.
 */
#include "screens/save.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "base/files.hpp"
#include "screens/menus.hpp"
#include "sim/fixed.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace save_test {
namespace {

namespace fs = std::filesystem;

// Fixed tables make new games repeatable: 26 characters with their own vehicle number, and 36
// slots of which the first 24 name a course and the rest hold 0xFF.
sim::SaveTables tables() {
  sim::SaveTables t;
  for (std::size_t i = 0; i < 26; ++i) {
    t.character_flags[i] = 1;
    t.character_vehicles[i] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t c = 0; c < 36; ++c) {
    t.default_times[c] = 9000;
    t.slot_courses[c] = static_cast<std::uint8_t>(c < 24 ? c : 0xFF);
  }
  return t;
}

// The same seed gives the same block, and tests use different seeds to tell a file's block from a
// card's. The generator is held by a shared pointer, so its state advances across calls and is
// shared by copies of the callback.
sim::SaveBlock some_block(std::uint32_t seed) {
  auto rng = std::make_shared<sim::PsRand>(sim::PsRand{seed});
  return *sim::save_new_game(tables(), [rng] { return rng->next(); });
}

// Builds a 128 KiB card image holding one save. The directory entry at 128 carries the name from
// its byte 10, and the save's own block starts at 8192. The game data begins 512 bytes into that
// block: a four-byte checksum, then the save block at 516.
std::vector<std::uint8_t> card_with(const sim::SaveBlock& b) {
  std::vector<std::uint8_t> card(131072, 0);
  card[0] = 'M';
  card[1] = 'C';
  card[128] = 0x51;
  const std::string name = "BAZQVX-51826";
  std::copy(name.begin(), name.end(), card.begin() + 128 + 10);
  card[8192] = 'S';
  card[8193] = 'C';
  const std::uint32_t sum = sim::save_checksum(b);
  // The checksum goes in lowest byte first, so 0x11223344 is stored as 44 33 22 11.
  for (int k = 0; k < 4; ++k) card[8192 + 512 + k] = static_cast<std::uint8_t>(sum >> (8 * k));
  std::copy(b.bytes.begin(), b.bytes.end(), card.begin() + 8192 + 516);
  return card;
}

// ASSERT_TRUE returns from this function alone: a failed write fails the test, but the caller
// carries on.
void put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  ASSERT_TRUE(base::write_file_atomic(p, bytes, "tmp"));
}

// Gives a test its own folder, with nothing in it until the test puts it there. src() builds a new
// SaveSources per call, so a test may alter its copy before loading. The first card path is left
// without a file, so finding card1.mcd means passing over a missing one.
struct Fixture {
  testkit::TempDir dir;
  SaveSources src() const {
    SaveSources s;
    s.tables = tables();
    s.save_path = dir.path() / "save.bin";
    s.cards = {dir.path() / "arg.mcd", dir.path() / "card1.mcd"};
    s.seed = 42;
    return s;
  }
};

TEST(SaveLoad, NewGameWhenNothingExists) {
  Fixture f;
  ::testing::internal::CaptureStderr();
  const sim::SaveStore s = save_load_from(f.src());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "save: a new game (0 of 31 complete)\n");
  // Nothing on disk matches the block yet, so a later save_write_in has something to write.
  EXPECT_FALSE(s.disk_copy_valid);
  EXPECT_EQ(s.block.bytes[sim::SAVE_CATCH_UP], 8);
}

TEST(SaveLoad, SaveFileWinsOverCard) {
  Fixture f;
  const sim::SaveBlock file = some_block(3), card = some_block(4);
  put(f.dir.path() / "save.bin", sim::save_file_write(file));
  put(f.dir.path() / "card1.mcd", card_with(card));
  ::testing::internal::CaptureStderr();
  const sim::SaveStore s = save_load_from(f.src());
  ::testing::internal::GetCapturedStderr();
  // The text is not checked above, but the capture still has to be ended, because GoogleTest
  // allows one stderr capture at a time.
  EXPECT_TRUE(s.disk_copy_valid);
  EXPECT_EQ(s.disk_copy, file);
}

TEST(SaveLoad, RejectedFileIsSetAsideWithoutReplacingAnEarlierOne) {
  Fixture f;
  std::vector<std::uint8_t> damaged = sim::save_file_write(some_block(3));
  damaged.pop_back();
  put(f.dir.path() / "save.bin", damaged);
  put(f.dir.path() / "save.bin.bad", {1, 2, 3});
  put(f.dir.path() / "card1.mcd", card_with(some_block(5)));
  ::testing::internal::CaptureStderr();
  const sim::SaveStore s = save_load_from(f.src());
  const std::string out = ::testing::internal::GetCapturedStderr();
  const fs::path bad2 = f.dir.path() / "save.bin.bad.2";
  EXPECT_NE(out.find("save: " + (f.dir.path() / "save.bin").string() +
                     ": not a port save file; kept as " + bad2.string() +
                     " and a new game started\n"),
            std::string::npos);
  EXPECT_NE(out.find("save: imported this game's save from the memory card"), std::string::npos);
  EXPECT_TRUE(fs::exists(bad2));
  EXPECT_EQ(*base::read_file(f.dir.path() / "save.bin.bad"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(f.dir.path() / "save.bin"));
  EXPECT_FALSE(s.write_blocked);
}

// In a tool run even a rejected file is not moved. The length is right here and a single changed
// byte causes the rejection; the bytes on disk must be the same after loading and after a write.
TEST(SaveLoad, ToolRunLeavesARejectedFileAndNeverWritesIt) {
  Fixture f;
  SaveSources src = f.src();
  src.tool_run = true;
  std::vector<std::uint8_t> damaged = sim::save_file_write(some_block(3));
  damaged[8] = 2;
  put(f.dir.path() / "save.bin", damaged);
  ::testing::internal::CaptureStderr();
  sim::SaveStore s = save_load_from(src);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(*base::read_file(f.dir.path() / "save.bin"), damaged);
  save_write_in(s, settings_default_map(), false);
  EXPECT_EQ(*base::read_file(f.dir.path() / "save.bin"), damaged);
}

// Here the file's content was never seen, so it is not set aside as a damaged one would be; it
// stays and writing is blocked. Comparing the whole log also shows that save_write_in reported no
// write. The error texts carry Linux error numbers.
TEST(SaveLoad, PresentButUnusableFileIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); },
       "Is a directory (os error 21)"},
      {"a link that leads to itself: its state cannot be read",
       [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const fs::path save = f.dir.path() / "save.bin";
    c.make(save);
    // symlink_status looks at the link itself; following a link that leads to itself would fail.
    const auto before = fs::symlink_status(save).type();
    ::testing::internal::CaptureStderr();
    sim::SaveStore s = save_load_from(f.src());
    save_write_in(s, settings_default_map(), false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "save: " + save.string() + ": " + c.error +
                  "; kept in place and a new game started\n"
                  "save: progress is not being saved in this run: " +
                  save.string() +
                  " was kept as it was found and is not written over\n"
                  "save: a new game (0 of 31 complete)\n");
    EXPECT_TRUE(s.write_blocked);
    EXPECT_EQ(fs::symlink_status(save).type(), before);
    EXPECT_FALSE(fs::exists(f.dir.path() / "save.bin.bad"));
  }
}

TEST(SaveLoad, UnreadableFileWithoutPermissionIsNeverReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Fixture f;
  const fs::path save = f.dir.path() / "save.bin";
  const std::vector<std::uint8_t> held = sim::save_file_write(some_block(3));
  put(save, held);
  fs::permissions(save, fs::perms::none);
  ::testing::internal::CaptureStderr();
  sim::SaveStore s = save_load_from(f.src());
  save_write_in(s, settings_default_map(), false);
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The permissions come back before the last check, since read_file could not open the file
  // without them.
  fs::permissions(save, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(out.find("save: " + save.string() +
                     ": Permission denied (os error 13); kept in place and a new game started\n"),
            std::string::npos);
  EXPECT_TRUE(s.write_blocked);
  EXPECT_EQ(*base::read_file(save), held);
}

TEST(SaveLoad, FailedSetAsideLeavesTheFileWhereItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Fixture f;
  const fs::path save = f.dir.path() / "save.bin";
  std::vector<std::uint8_t> damaged = sim::save_file_write(some_block(3));
  damaged.pop_back();
  put(save, damaged);
  // Without write permission on the folder the file can still be read and rejected, but not
  // renamed. This separates a failed move from a failed read.
  fs::permissions(f.dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  ::testing::internal::CaptureStderr();
  sim::SaveStore s = save_load_from(f.src());
  save_write_in(s, settings_default_map(), false);
  const std::string out = ::testing::internal::GetCapturedStderr();
  // Full rights are restored so that the temporary folder can be emptied and removed.
  fs::permissions(f.dir.path(), fs::perms::owner_all);
  const std::string bad = (f.dir.path() / "save.bin.bad").string();
  EXPECT_EQ(out, "save: " + save.string() + ": not a port save file; kept as " + bad +
                     " and a new game started\n"
                     "save: cannot move " + save.string() + " to " + bad +
                     ": Permission denied (os error 13); it stays where it was\n"
                     "save: progress is not being saved in this run: " + save.string() +
                     " was kept as it was found and is not written over\n"
                     "save: a new game (0 of 31 complete)\n");
  EXPECT_TRUE(s.write_blocked);
  EXPECT_EQ(*base::read_file(save), damaged);
}

TEST(SaveLoad, SetAsideNeverTakesANameThatCannotBeExamined) {
  std::vector<std::uint8_t> damaged = sim::save_file_write(some_block(3));
  damaged.pop_back();
  {
    // The plain name is a link that leads nowhere readable: it is taken, not free.
    Fixture f;
    const fs::path save = f.dir.path() / "save.bin";
    put(save, damaged);
    // The link points to its own name, so asking whether its target exists gives an error, not an
    // answer. Treating that as free would let the rename replace the link.
    fs::create_symlink("save.bin.bad", f.dir.path() / "save.bin.bad");
    ::testing::internal::CaptureStderr();
    const sim::SaveStore s = save_load_from(f.src());
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_symlink(f.dir.path() / "save.bin.bad"));
    EXPECT_EQ(*base::read_file(f.dir.path() / "save.bin.bad.2"), damaged);
    EXPECT_FALSE(s.write_blocked);
  }
  {
    // No set-aside name can even be looked at: the file stays and is not written over.
    Fixture f;
    SaveSources src = f.src();
    // 251 characters plus .bin make 255, the usual Linux limit for one name. The file itself fits,
    // but adding .bad makes 259, so the lookup of a set-aside name fails with an error. That must
    // end the search instead of trying further numbers.
    src.save_path = f.dir.path() / (std::string(251, 'x') + ".bin");
    put(*src.save_path, damaged);
    ::testing::internal::CaptureStderr();
    sim::SaveStore s = save_load_from(src);
    save_write_in(s, settings_default_map(), false);
    const std::string save = src.save_path->string();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "save: no free name to set " + save +
                  " aside: File name too long (os error 36)\n"
                  "save: " + save + ": not a port save file; kept in place and a new game started\n"
                  "save: progress is not being saved in this run: " + save +
                  " was kept as it was found and is not written over\n"
                  "save: a new game (0 of 31 complete)\n");
    EXPECT_TRUE(s.write_blocked);
    EXPECT_EQ(*base::read_file(*src.save_path), damaged);
  }
}

// The seed is the nanoseconds since the epoch cut to 32 bits, and a clock set before the epoch
// gives 1. Five seconds and 3 ns are 5000000003, and taking away 4294967296 leaves 705032707.
TEST(SaveLoad, NewGameSeedFromTheClock) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(save_clock_seed(epoch - nanoseconds(1)), 1u);
  EXPECT_EQ(save_clock_seed(epoch - hours(24 * 365)), 1u);
  EXPECT_EQ(save_clock_seed(epoch + nanoseconds(5)), 5u);
  EXPECT_EQ(save_clock_seed(epoch + seconds(5) + nanoseconds(3)), 705032707u);  // wraps at 2^32
}

// Options outside their range are brought to the nearest limit on the way into the block: a music
// volume of 40 is stored as 15, a sound volume of -3 as 0 and a screen_x of 33 as 32.
TEST(SaveWrite, WritesChangesOnceAndCopiesOptions) {
  Fixture f;
  ::testing::internal::CaptureStderr();
  sim::SaveStore s = save_load_from(f.src());
  Settings settings = settings_default_map();
  settings.values["music_volume"] = "40";
  settings.values["sound_volume"] = "-3";
  settings.values["screen_x"] = "33";
  settings.values["controller_config"] = "b";
  settings.values["vibration"] = "perhaps";
  save_write_in(s, settings, false);
  save_write_in(s, settings, false);  // unchanged: no second write
  const std::string out = ::testing::internal::GetCapturedStderr();
  const std::string line = "save: written " + (f.dir.path() / "save.bin").string() + "\n";
  // The first and last positions agree when the line appears once, but also when it is absent;
  // reading the file back below rules out the second.
  EXPECT_EQ(out.find(line), out.rfind(line));
  const auto back = sim::save_file_read(*base::read_file(f.dir.path() / "save.bin"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes[512], 15);
  EXPECT_EQ(back->bytes[513], 0);
  EXPECT_EQ(back->bytes[514], 0);
  EXPECT_EQ(back->bytes[516], 1);
  EXPECT_EQ(back->bytes[518], 32);
  // The write goes through a temporary file, which must not be left behind once it has taken the
  // final name.
  EXPECT_FALSE(fs::exists(f.dir.path() / "save.bin.tmp"));
}

TEST(SaveWrite, FailureKeepsTheBlockAndRetries) {
  Fixture f;
  SaveSources src = f.src();
  // The parent folder does not exist, so loading finds no file and starts a new game, and the
  // write then fails.
  src.save_path = f.dir.path() / "missing" / "save.bin";
  ::testing::internal::CaptureStderr();
  sim::SaveStore s = save_load_from(src);
  save_write_in(s, settings_default_map(), false);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("save: cannot write " + src.save_path->string() + ": No such file"),
            std::string::npos);
  // A failed write must not count as a copy on disk, or the next write would take the block as
  // already stored.
  EXPECT_FALSE(s.disk_copy_valid);
}

// The league file sits beside the save file, or beside the program when no save path is given;
// with neither there is no path. Setting aside replaces the extension, so run.dat becomes
// run.bin.bad.
TEST(SavePaths, LeagueFileAndSetAside) {
  EXPECT_EQ(save_league_path(fs::path("custom/run.dat"), std::nullopt), fs::path("custom/league.txt"));
  EXPECT_EQ(save_league_path(fs::path("run.dat"), std::nullopt), fs::path("league.txt"));
  EXPECT_EQ(save_league_path(std::nullopt, fs::path("/opt/gw/gw-game")), fs::path("/opt/gw/league.txt"));
  EXPECT_EQ(save_league_path(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(save_set_aside_path("/nonexistent-dir/custom/run.dat"),
            fs::path("/nonexistent-dir/custom/run.bin.bad"));
}

// One tool option anywhere in the list is enough, as --trace-out after --disc shows. Taking title
// or menu pictures does not make a tool run.
TEST(ToolMode, ElevenOptionsOnly) {
  EXPECT_TRUE(args_tool_mode_in(std::vector<std::string>{"gw-game", "--replay-capture"}));
  EXPECT_TRUE(args_tool_mode_in(std::vector<std::string>{"gw-game", "--disc", "x", "--trace-out", "t"}));
  EXPECT_FALSE(args_tool_mode_in(
      std::vector<std::string>{"gw-game", "--title-shot", "a.png", "--menu-shots", "d"}));
}

}  // namespace
}  // namespace save_test
}  // namespace gw::game
