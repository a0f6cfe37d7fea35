// Tests of opening disc images and reading their files and raw sectors.
#include "disc/lib.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <span>

#include "base/files.hpp"
#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"

namespace gw::disc {
namespace lib_test {
namespace {

using testkit::Bytes;
using testkit::DiscBuilder;
using testkit::SectorMode;

// Without the i / 251 term the bytes would repeat every 256, and two sectors of 2048 bytes would
// look alike. With it, byte 2048 is seed + 8 where byte 0 is seed, so a swapped or repeated sector
// shows up in a comparison.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return b;
}

// Opening the stream this way truncates an existing file, which lets a table of cases reuse one
// path. The data is flushed when f goes out of scope, before the caller opens the file.
void write_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The length comes from the view, so the bytes are written as they are, without a terminator.
void write_text(const std::filesystem::path& p, std::string_view text) {
  write_bytes(p, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A fatal gtest assertion can't be used in a function that returns a value. The failure is
// therefore recorded first, with its text, and value() then throws on the error, which ends the
// test.
DiscImage open_ok(const std::filesystem::path& p) {
  auto disc = disc_open(p.string());
  if (!disc) ADD_FAILURE() << "open failed: " << display(disc.error());
  return std::move(disc.value());
}

TEST(DiscOpen, ReadsEveryFileOfCueAndTrack) {
  DiscBuilder b;
  b.add_file("ZQVX_518.26", pattern(5000, 1));
  b.add_file("COURSES/DOCK.DAT", pattern(2048, 2));
  b.add_file("CHARS_A/ZEBLOT.MDL", pattern(1, 3));
  // Enough names to spread the folder over several sectors.
  for (int i = 0; i < 120; ++i) b.add_file(fmt::format("MANY/FILE_{:03}.BIN", i), pattern(10, i));
  const auto built = b.build();
  // A record for a name such as FILE_000.BIN;1 needs at least 33 + 14 = 47 bytes, so 120 of them
  // exceed two sectors. Records don't cross a sector boundary, so the walk has to step over the
  // unused end of a sector to find the later names.
  ASSERT_GT(built.entry("MANY").size, 2048u);
  testkit::TempDir dir;
  const auto cue = testkit::write_disc(dir.path(), "game", built);

  // The sheet and the track must lead to the same image; the loop repeats the checks for both.
  for (const auto& path : {cue, dir.path() / "game.bin"}) {
    SCOPED_TRACE(path.string());
    const DiscImage disc = open_ok(path);
    EXPECT_EQ(disc.track_path, (dir.path() / "game.bin").string());
    // In a Mode 2 sector the user data follows 12 sync bytes, a 4-byte header and an 8-byte
    // subheader.
    EXPECT_EQ(disc.track.user_data_offset, 24u);
    EXPECT_EQ(disc.track.sector_count, built.sector_count());
    // Three single files and the 120 in MANY; the folders are not counted.
    EXPECT_EQ(disc.files.size(), 123u);
    EXPECT_EQ(disc_read_file(disc, "ZQVX_518.26").value(), pattern(5000, 1));
    EXPECT_EQ(disc_read_file(disc, "courses/dock.dat").value(), pattern(2048, 2));
    EXPECT_EQ(disc_read_file(disc, "MANY/FILE_119.BIN").value(), pattern(10, 119));
    // Backslashes, a leading separator, lower case and a version in the request are all normalised
    // away before the lookup.
    const auto entry = disc_lookup(disc, "\\chars_a\\zeblot.mdl;1");
    ASSERT_TRUE(entry.has_value());
    // The entry found keeps the path as recorded on the disc, version included, although its key
    // has none.
    EXPECT_EQ(*entry,
              (DiscFileEntry{"CHARS_A/ZEBLOT.MDL;1", built.entry("CHARS_A/ZEBLOT.MDL;1").lba, 1}));
    // A folder is not a file, so its name finds nothing.
    EXPECT_FALSE(disc_lookup(disc, "CHARS_A").has_value());
  }
}

TEST(DiscOpen, ReadsModeOneImage) {
  DiscBuilder b(SectorMode::Mode1);
  b.add_file("DATA/A.BIN", pattern(3000, 9));
  testkit::TempDir dir;
  const auto cue = testkit::write_disc(dir.path(), "m1", b.build());
  const DiscImage disc = open_ok(cue);
  // Mode 1 has no subheader, so the data starts after 12 + 4 bytes. The 3000-byte file spans two
  // sectors, so the offset must be right for the second one too.
  EXPECT_EQ(disc.track.user_data_offset, 16u);
  EXPECT_EQ(disc_read_file(disc, "DATA/A.BIN").value(), pattern(3000, 9));
}

TEST(DiscOpen, KeepsTheLaterOfTwoVersions) {
  DiscBuilder b;
  b.add_file("FILE.TXT;1", pattern(10, 1));
  b.add_file("FILE.TXT;2", pattern(20, 2));
  testkit::TempDir dir;
  const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "v", b.build()));
  // Both records reduce to the key FILE.TXT, and the second replaces the first.
  ASSERT_EQ(disc.files.size(), 1u);
  EXPECT_EQ(disc.files.at("FILE.TXT").path, "FILE.TXT;2");
  // The version in a request is dropped and does not select: asking for ;1 returns the contents of
  // ;2.
  EXPECT_EQ(disc_read_file(disc, "file.txt;1").value(), pattern(20, 2));
}

TEST(DiscReadFile, ReadsExactSizes) {
  DiscBuilder b;
  // The sizes lie around the sector boundary: 2047 and 2048 bytes take one sector, 2049 takes two,
  // and 10000 takes four full ones plus 1808 bytes of a fifth. The rest of a last sector must not
  // appear in the result.
  for (const std::size_t n : {0u, 1u, 2047u, 2048u, 2049u, 10000u})
    b.add_file(fmt::format("S{}.BIN", n), pattern(n, static_cast<std::uint8_t>(n)));
  testkit::TempDir dir;
  const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "s", b.build()));
  for (const std::size_t n : {0u, 1u, 2047u, 2048u, 2049u, 10000u}) {
    SCOPED_TRACE(n);
    const auto bytes = disc_read_file(disc, fmt::format("S{}.BIN", n));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, pattern(n, static_cast<std::uint8_t>(n)));
  }
  const auto missing = disc_read_file(disc, "NOPE.BIN");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()), "track: no such file on disc");
}

TEST(DiscReadFile, RefusesExtentsPastTheTrack) {
  DiscBuilder b;
  b.add_file("A.BIN", pattern(100, 1));
  b.add_file("E.BIN", {});
  b.add_file("Z.BIN", pattern(4096, 2));  // the last file: ends at the end of the track
  auto built = b.build();
  testkit::TempDir dir;
  {
    // Z.BIN ends exactly where the track ends, which must still be accepted. It is the counterpart
    // of the cut disc below.
    const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "full", built));
    EXPECT_EQ(disc_read_file(disc, "Z.BIN").value(), pattern(4096, 2));
  }
  // The track loses its last sector: the last file now ends one sector beyond it.
  auto cut = built;
  // Whole raw sectors are removed, because a track whose size is not a multiple of 2352 would
  // already fail to open.
  cut.bin.resize(cut.bin.size() - testkit::RAW_SECTOR);
  {
    // The open succeeds although Z.BIN no longer fits: file extents are checked when a file is
    // read, so one bad file leaves the others readable.
    const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "cut", cut));
    const auto r = disc_read_file(disc, "Z.BIN");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), DiscError::short_read());
    EXPECT_EQ(disc_read_file(disc, "A.BIN").value(), pattern(100, 1));
  }
  // A recorded size near 4 GiB is refused before any memory is set aside for it.
  auto huge = built;
  // Offset 10 in a directory record is the little-endian file size; the record's start sector is
  // at offset 2.
  testkit::put_le32(huge.bin, huge.entry("A.BIN;1").record_offset + 10, 0xFFFFFFF0u);
  {
    const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "huge", huge));
    // The lookup reports the size as recorded, without a check against the track.
    EXPECT_EQ(disc_lookup(disc, "A.BIN")->size, 0xFFFFFFF0u);
    // The check needs more than 32 bits: adding 2047 to this size to round up to sectors would
    // wrap to 2031 and give 0 sectors, which would seem to fit.
    EXPECT_EQ(disc_read_file(disc, "A.BIN").error(), DiscError::short_read());
  }
  // An empty file reads no sector, so where it is recorded to start does not matter.
  auto far = built;
  // The first sector past the end, and the largest value the field can hold.
  for (const std::uint32_t lba : {static_cast<std::uint32_t>(built.sector_count()), 0xFFFFFFFFu}) {
    SCOPED_TRACE(lba);
    // Both rounds overwrite the same four bytes, so nothing remains from the round before.
    testkit::put_le32(far.bin, far.entry("E.BIN;1").record_offset + 2, lba);
    const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "far", far));
    EXPECT_EQ(disc_lookup(disc, "E.BIN")->lba, lba);
    const auto bytes = disc_read_file(disc, "E.BIN");
    ASSERT_TRUE(bytes.has_value()) << display(bytes.error());
    EXPECT_TRUE(bytes->empty());
  }
}

TEST(DiscReadRawSectors, ReadsWholeSectorsUpToTheEnd) {
  DiscBuilder b;
  b.add_file("A.BIN", pattern(5000, 4));
  const auto built = b.build();
  testkit::TempDir dir;
  const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "r", built));
  const std::uint32_t n = built.sector_count();

  // The byte already in the buffer shows that the read appends to it and neither clears nor
  // overwrites it.
  std::vector<std::uint8_t> out = {0xAA};
  ASSERT_TRUE(disc_read_raw_sectors(disc, n - 2, 2, out).has_value());
  ASSERT_EQ(out.size(), 1 + 2 * testkit::RAW_SECTOR);
  EXPECT_EQ(out[0], 0xAA);
  // Raw sectors are compared in full, 2352 bytes each, including the sync bytes and headers that a
  // file read leaves out.
  EXPECT_TRUE(std::equal(out.begin() + 1, out.end(),
                         built.bin.end() - 2 * static_cast<std::ptrdiff_t>(testkit::RAW_SECTOR)));

  // A count of 0 is valid even at sector n, one past the last, and adds nothing.
  ASSERT_TRUE(disc_read_raw_sectors(disc, n, 0, out).has_value());
  EXPECT_EQ(out.size(), 1 + 2 * testkit::RAW_SECTOR);

  const auto before = out;
  // One sector too many from a valid start, a start just past the end, and a start where lba +
  // count wraps to 1 in 32 bits. The last would pass a bounds check done in that width.
  for (const auto& [lba, count] : {std::pair{n - 2, 3u}, {n, 1u}, {0xFFFFFFFFu, 2u}}) {
    SCOPED_TRACE(lba);
    const auto r = disc_read_raw_sectors(disc, lba, count, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()), "short read");
    // A refused read must leave the buffer as it was, with no partial sectors added.
    EXPECT_EQ(out, before);
  }
}

TEST(DiscReadRawSectors, ReturnsStreamSectorsWithTheirSubheaders) {
  DiscBuilder b;
  std::vector<testkit::StreamSector> stream;
  for (std::uint8_t i = 0; i < 4; ++i) {
    // Even sectors are video; odd ones are audio in Form 2, as in an interleaved stream. The
    // submode therefore changes from one sector to the next.
    const std::uint8_t submode =
        i % 2 ? testkit::SUBMODE_AUDIO | testkit::SUBMODE_FORM2 | testkit::SUBMODE_REALTIME
              : testkit::SUBMODE_VIDEO | testkit::SUBMODE_REALTIME;
    // The subheader bytes are file, channel, submode and coding information. Using i and i * 3
    // makes them differ between sectors, so a wrong sector order is noticed.
    stream.push_back({{1, i, submode, static_cast<std::uint8_t>(i * 3)}, pattern(2324, i)});
  }
  b.add_stream("MOVIES/INTRO.STR", stream);
  testkit::TempDir dir;
  const DiscImage disc = open_ok(testkit::write_disc(dir.path(), "x", b.build()));
  const auto entry = disc_lookup(disc, "MOVIES/INTRO.STR");
  ASSERT_TRUE(entry.has_value());
  // The directory counts 2048 bytes for each sector, although a payload here has 2324. The
  // recorded 8192 bytes thus stand for 4 sectors holding 9296, which is why a stream is read as
  // raw sectors.
  EXPECT_EQ(entry->size, 4u * 2048);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(disc_read_raw_sectors(disc, entry->lba, 4, out).has_value());
  for (std::uint8_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(int{i});
    const auto* sector = out.data() + i * testkit::RAW_SECTOR;
    const std::uint8_t sub[4] = {1, i, stream[i].subheader.submode,
                                 static_cast<std::uint8_t>(i * 3)};
    // The four subheader bytes are stored twice in a row, at 16 and at 20; the payload follows at
    // 24 and ends at 2348.
    EXPECT_TRUE(std::equal(sub, sub + 4, sector + 16));
    EXPECT_TRUE(std::equal(sub, sub + 4, sector + 20));
    EXPECT_TRUE(std::equal(stream[i].payload.begin(), stream[i].payload.end(), sector + 24));
  }
}

TEST(CueTrackPath, TellsCueSheetsFromTracks) {
  testkit::TempDir dir;
  // The contents are the same for each name, so the last extension alone decides, in either case.
  // ".cue" is a name without an extension to the filesystem library, and "game.cue.bin" ends in
  // .bin; both count as tracks.
  const struct {
    const char* name;
    bool cue;
  } cases[] = {{"GAME.CUE", true}, {"game.Cue", true}, {"game.bin", false},
               {"game", false},    {".cue", false},    {"game.cue.bin", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.path() / c.name;
    write_text(p, "FILE \"t.bin\" BINARY\n");
    const auto r = cue_track_path(p.string());
    ASSERT_TRUE(r.has_value());
    // A path that is not a cue sheet comes back unchanged; its text is not searched for a FILE
    // line.
    EXPECT_EQ(*r, c.cue ? (dir.path() / "t.bin").string() : p.string());
  }
}

TEST(CueTrackPath, FindsTheFirstFileLine) {
  testkit::TempDir dir;
  const auto folder = dir.path().string();
  // The first usable FILE line wins. A quoted name runs from the first quote to the last one on
  // the line, so inner quotes stay; a line with a single quote is passed over. An unquoted name
  // loses its last word, the type, if there is one. Names are joined to the sheet's folder, except
  // absolute ones. The byte-order mark is a literal of its own because the F of FILE would
  // continue its hex escape.
  const struct {
    const char* name;
    std::string text;
    std::string track;  // empty: error expected
    std::string error;
  } cases[] = {
      {"simple", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n", folder + "/track.bin", ""},
      {"crlf and indent", "REM x\r\n   file \"a b.bin\" BINARY\r\n", folder + "/a b.bin", ""},
      {"unquoted", "FILE track1.bin BINARY\nFILE \"two.bin\" BINARY\n", folder + "/track1.bin",
       ""},
      {"unquoted with spaces, tab before the type", "FILE my game.bin\tBINARY\n",
       folder + "/my game.bin", ""},
      {"unquoted without a type", "FILE t.bin\n", folder + "/t.bin", ""},
      {"keyword alone or run on", "FILE\nFILES x.bin BINARY\nFILE \"ok.bin\" BINARY\n",
       folder + "/ok.bin", ""},
      {"one quote", "FILE \"broken BINARY\nFILE \"ok.bin\" BINARY\n", folder + "/ok.bin", ""},
      {"later files ignored", "FILE \"one.bin\" BINARY\nFILE \"two.bin\" BINARY\n",
       folder + "/one.bin", ""},
      {"inner quotes kept", "FILE \"a\"b\".bin\" BINARY\n", folder + "/a\"b\".bin", ""},
      {"absolute name", "FILE \"/abs/t.bin\" BINARY\n", "/abs/t.bin", ""},
      {"no file line", "TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n", "",
       "track: cue has no FILE line"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "FILE \"t.bin\" BINARY\n",
       folder + "/t.bin", ""},
      {"empty", "", "", "track: cue has no FILE line"},
      {"not utf-8", "FILE \"\xFF.bin\" BINARY\n", "", "io: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same sheet, so the expected paths differ by track name alone.
    const auto p = dir.path() / "disc.cue";
    write_text(p, c.text);
    const auto r = cue_track_path(p.string());
    if (c.track.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(display(r.error()), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << display(r.error());
      EXPECT_EQ(*r, c.track);
    }
  }
}

TEST(CueTrackPath, RefusesSheetsThatAreNoRegularFileOrTooLarge) {
  testkit::TempDir dir;
  const auto fifo = dir.path() / "pipe.cue";
  // Opening a pipe for reading blocks until a writer appears, and none ever does here. The kind of
  // file has to be found out without such a blocking open, or the test hangs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto endless = dir.path() / "zero.cue";
  // The check must look at the link's target: a read of /dev/zero never reaches an end.
  std::filesystem::create_symlink("/dev/zero", endless);
  const auto big = dir.path() / "big.cue";
  // The sheet starts with a valid FILE line, so the size alone causes the refusal: the 20 bytes of
  // that line put it above TEXT_FILE_MAX.
  write_text(big, "FILE \"t.bin\" BINARY\n" + std::string(base::TEXT_FILE_MAX, ' '));
  const struct {
    const char* name;
    std::filesystem::path path;
    std::string display;
  } cases[] = {
      {"a pipe (no writer: must not block)", fifo, "io: not a regular file"},
      {"a link to an endless device", endless, "io: not a regular file"},
      {"over 1 MiB", big, "io: larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = cue_track_path(c.path.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()), c.display);
  }
}

TEST(CueTrackPath, SheetWithoutFolderGivesARelativeTrack) {
  testkit::TempDir dir;
  // The current folder belongs to the whole process, so it is saved here and put back before any
  // check. A failed assertion could otherwise leave later tests in this folder.
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  write_text("disc.cue", "FILE \"track.bin\" BINARY\n");
  const auto r = cue_track_path("disc.cue");
  const auto missing = cue_track_path("absent.cue");
  std::filesystem::current_path(saved);
  // Without a folder in the sheet's path the track name stands alone, with no "./" or absolute
  // folder in front.
  EXPECT_EQ(r.value(), "track.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()), "io: No such file or directory (os error 2)");
}

TEST(DiscOpenTrack, ChecksSizeAndVolumeDescriptor) {
  testkit::TempDir dir;
  const auto p = dir.path() / "t.bin";
  // The size check comes first: 2353 leaves a remainder of 1. An empty file passes it, since 0 is
  // a multiple of 2352, and fails for want of sector 16. Twenty zeroed sectors do contain sector
  // 16, but without the CD001 mark.
  const struct {
    const char* name;
    std::size_t size;
    std::string error;
  } cases[] = {
      {"one byte over a sector", 2353, "track: track size is not a multiple of 2352"},
      {"empty", 0, "no CD001 volume descriptor at sector 16"},
      {"zeros", 20 * 2352, "no CD001 volume descriptor at sector 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(p, Bytes(c.size, 0));
    const auto r = disc_open(p.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()), c.error);
  }
  const auto missing = disc_open((dir.path() / "none.bin").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()), "io: No such file or directory (os error 2)");
}

TEST(DiscOpen, FailuresNameWhatWasWrong) {
  testkit::TempDir dir;
  const auto gone = dir.path() / "gone.bin";
  // The sheet itself is readable here; the file it names does not exist.
  write_text(dir.path() / "lost.cue", "FILE \"gone.bin\" BINARY\n");
  std::filesystem::create_directory(dir.path() / "folder.cue");
  std::filesystem::create_directory(dir.path() / "sub");
  write_text(dir.path() / "points-at-folder.cue", "FILE \"sub\" BINARY\n");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.bin").c_str(), 0600), 0);
  write_text(dir.path() / "points-at-pipe.cue", "FILE pipe.bin BINARY\n");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.bin");
  // A path given directly yields the plain system error, with its code in the debug form. A track
  // reached through a sheet was not named by the caller, so the error is wrapped: the message
  // gains the track's path, the code moves into the text, and the kind is kept.
  const struct {
    const char* name;
    std::filesystem::path path;
    std::string display;
    std::string debug;
  } cases[] = {
      {"a cue naming a missing track names the track", dir.path() / "lost.cue",
       "io: track file " + gone.string() + ": No such file or directory (os error 2)",
       "Io(Error { kind: NotFound, message: \"track file " + gone.string() +
           ": No such file or directory (os error 2)\" })"},
      {"a folder given as the track", dir.path() / "sub", "io: Is a directory (os error 21)",
       "Io(Os { code: 21, kind: IsADirectory, message: \"Is a directory\" })"},
      {"a folder given as the cue sheet", dir.path() / "folder.cue",
       "io: Is a directory (os error 21)",
       "Io(Os { code: 21, kind: IsADirectory, message: \"Is a directory\" })"},
      {"a cue naming a pipe (no writer: must not block)", dir.path() / "points-at-pipe.cue",
       "io: track file " + (dir.path() / "pipe.bin").string() + ": not a regular file",
       "Io(Error { kind: InvalidInput, message: \"track file " +
           (dir.path() / "pipe.bin").string() + ": not a regular file\" })"},
      {"a track given as a link to an endless device", dir.path() / "zero.bin",
       "io: not a regular file",
       "Io(Error { kind: InvalidInput, message: \"not a regular file\" })"},
      {"a cue naming a folder", dir.path() / "points-at-folder.cue",
       "io: track file " + (dir.path() / "sub").string() + ": Is a directory (os error 21)",
       "Io(Error { kind: IsADirectory, message: \"track file " + (dir.path() / "sub").string() +
           ": Is a directory (os error 21)\" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = disc_open(c.path.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display(r.error()), c.display);
    EXPECT_EQ(debug(r.error()), c.debug);
  }
}

TEST(DiscNormalizePath, GivesTheKeyForm) {
  // Leading separators go, however many there are, and the text is cut at the first ";", even
  // inside a path: "a/;1/b" becomes "A/". Only ASCII letters are raised, so the two bytes of the
  // accented letter stay as they are.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\chars_a\\zeblot.mdl;1", "CHARS_A/ZEBLOT.MDL"},
      {"CHARS_A/ZEBLOT.MDL", "CHARS_A/ZEBLOT.MDL"},
      {"/Chars_A/Zeblot.mdl", "CHARS_A/ZEBLOT.MDL"},
      {"///a;1;2", "A"},
      {"a/;1/b", "A/"},
      {"x\xC3\xA9y.bin", "X\xC3\xA9Y.BIN"},
      {"", ""},
      {"//", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(disc_normalize_path(c.in), c.out);
  }
}

TEST(DiscError, DisplayAndDebugForms) {
  // An error from the system carries a code in both forms. One made by io_other has just a kind
  // and a message, and its kind appears in the debug form alone.
  const struct {
    DiscError e;
    const char* display;
    const char* debug;
  } cases[] = {
      {DiscError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "io: No such file or directory (os error 2)",
       "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"},
      {DiscError::io_other("InvalidData", "stream did not contain valid UTF-8"),
       "io: stream did not contain valid UTF-8",
       "Io(Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" })"},
      {DiscError::not_track("cue has no FILE line"), "track: cue has no FILE line",
       "NotTrack(\"cue has no FILE line\")"},
      {DiscError::no_volume_descriptor(), "no CD001 volume descriptor at sector 16",
       "NoVolumeDescriptor"},
      {DiscError::short_read(), "short read", "ShortRead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(display(c.e), c.display);
    EXPECT_EQ(debug(c.e), c.debug);
    // Formatting an error with fmt must give the display form, not the debug form.
    EXPECT_EQ(fmt::format("[{}]", c.e), fmt::format("[{}]", c.display));
  }
}

}  // namespace
}  // namespace lib_test
}  // namespace gw::disc
