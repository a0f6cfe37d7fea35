// Tests of the ISO 9660 directory records and tree walk, including damaged trees.
#include "disc/iso.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"

namespace gw::disc {
namespace {

using testkit::Bytes;

// Builds one directory record by hand. The length byte, the stored name length and the name itself
// are passed separately, so a case can make them contradict each other.
Bytes record(std::uint8_t len, std::uint32_t lba, std::uint32_t size, std::uint8_t flags,
             const Bytes& name, std::uint8_t name_len_byte) {
  // The buffer holds at least the 33 fixed bytes even when len is 0 or 32, because the writes
  // below reach index 32. Such a record is too short by its own length byte, not by its storage.
  Bytes r(std::max<std::size_t>(len, 33), 0);
  r[0] = len;
  // Of the two byte orders ISO 9660 keeps for each number, just the little-endian half is filled
  // in. The big-endian copies at 6 and 14 stay 0, so the expected values hold only if the parser
  // reads the little-endian ones.
  testkit::put_le32(r, 2, lba);
  testkit::put_le32(r, 10, size);
  r[25] = flags;
  r[32] = name_len_byte;
  // Name bytes beyond the record are dropped: with len 36 there is room for 36 - 33 = 3, so
  // "ABCDEF" is stored as "ABC" while the name length byte still says 6.
  for (std::size_t i = 0; i < name.size() && 33 + i < r.size(); ++i) r[33 + i] = name[i];
  return r;
}

TEST(IsoDirRecord, ParsesFieldsAndNames) {
  const Bytes long_record = record(60, 5, 6, 0, {}, 0);
  // The wanted name is what remains after clamping to the record, stopping at NUL and replacing a
  // bad UTF-8 byte with U+FFFD (EF BF BD). That literal is split before "B", which would otherwise
  // be read as another hex digit of the escape. The last case keeps 40 bytes of a record whose
  // length byte says 60.
  const struct {
    const char* what;
    Bytes bytes;
    std::optional<IsoDirRecord> want;
  } cases[] = {
      {"file", record(44, 30, 5000, 0, testkit::text_bytes("ZQVX_518.26"), 11),
       IsoDirRecord{"ZQVX_518.26", 44, 30, 5000, false}},
      {"directory", record(40, 18, 2048, 0x02, testkit::text_bytes("COURSES"), 7),
       IsoDirRecord{"COURSES", 40, 18, 2048, true}},
      {"self", record(34, 18, 2048, 0x02, Bytes{0}, 1), IsoDirRecord{".", 34, 18, 2048, true}},
      {"parent", record(34, 18, 2048, 0x02, Bytes{1}, 1), IsoDirRecord{"..", 34, 18, 2048, true}},
      {"no name bytes", record(33, 5, 6, 0, {}, 9), IsoDirRecord{"", 33, 5, 6, false}},
      {"name length past record", record(36, 5, 6, 0, testkit::text_bytes("ABCDEF"), 6),
       IsoDirRecord{"ABC", 36, 5, 6, false}},
      {"name cut at NUL", record(40, 5, 6, 0, Bytes{'A', 'B', 0, 'C'}, 4),
       IsoDirRecord{"AB", 40, 5, 6, false}},
      {"invalid UTF-8", record(36, 5, 6, 0, Bytes{'A', 0xFF, 'B'}, 3),
       IsoDirRecord{"A\xEF\xBF\xBD"
                    "B",
                    36, 5, 6, false}},
      {"zero length", record(0, 5, 6, 0, {}, 0), std::nullopt},
      {"too short for its fields", record(32, 5, 6, 0, {}, 0), std::nullopt},
      {"runs past the data", Bytes(long_record.begin(), long_record.begin() + 40), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(iso_dir_record(c.bytes, 0), c.want);
  }
  // An offset equal to the data size leaves no length byte to read, which must give no record
  // rather than a read past the end.
  EXPECT_EQ(iso_dir_record(Bytes(10, 0), 10), std::nullopt);
}

// Opens the image after `damage` changed its bytes.
template <typename F>
std::expected<DiscImage, DiscError> open_damaged(const testkit::BuiltDisc& built, F damage) {
  // Damage goes to a copy, so one built disc serves a whole table of cases and its recorded
  // offsets stay valid for the next one.
  auto copy = built;
  damage(copy);
  testkit::TempDir dir;
  return disc_open(testkit::write_disc(dir.path(), "d", copy).string());
}

TEST(IsoReadTree, EndsTheOpenOnDamagedDirectories) {
  testkit::DiscBuilder b;
  b.add_file("TOP.BIN", Bytes(10, 1));
  b.add_file("A/B/DEEP.BIN", Bytes(10, 2));
  b.add_file("A/MID.BIN", Bytes(10, 3));
  const auto built = b.build();
  // These entries give the sector, the size and the byte offset in the image of the record that
  // names each item. Folders are looked up without a version, files with ";1".
  const auto& root = built.entry("");
  const auto& a = built.entry("A");
  const auto& ab = built.entry("A/B");
  const auto& top = built.entry("TOP.BIN;1");
  const auto& deep = built.entry("A/B/DEEP.BIN;1");
  // The undamaged disc must open first; otherwise the failures below would prove nothing about the
  // damage.
  ASSERT_TRUE(open_damaged(built, [](testkit::BuiltDisc&) {}).has_value());

  using Damage = std::function<void(testkit::BuiltDisc&)>;
  // Damage below the root ends the open with a short read instead of leaving out a branch. The
  // root's own record lies in the volume descriptor at sector 16, so damage there counts as a
  // missing descriptor. An extent starting at sector_count() is the first one past the track.
  const struct {
    const char* what;
    Damage damage;
    DiscError want;
  } cases[] = {
      {"record length 1", [&](auto& d) { d.bin[top.record_offset] = 1; }, DiscError::short_read()},
      {"record length 32", [&](auto& d) { d.bin[top.record_offset] = 32; },
       DiscError::short_read()},
      {"record past the sectors read",
       [&](auto& d) {
         // After the folder's last record, records of 254 bytes up to one that would end past
         // its only sector.
         const std::size_t start = d.data_offset(ab.lba);
         // 44 is the length of the record of DEEP.BIN;1: 33 + 10 name bytes, padded to an even
         // number. With two 34-byte records for "." and ".." before it, pos starts at 112.
         std::size_t pos = deep.record_offset + 44 - start;
         // From 112 the steps of 254 reach 1890, where another record would end at 2144, past the
         // 2048 data bytes of the sector.
         for (; pos + 254 <= 2048; pos += 254) d.bin[start + pos] = 254;
         d.bin[start + pos] = 254;
       },
       DiscError::short_read()},
      {"folder lists itself",
       [&](auto& d) { testkit::put_le32(d.bin, ab.record_offset + 2, a.lba); },
       DiscError::short_read()},
      {"folder lists its parent",
       [&](auto& d) {
         // Flag 0x02 turns the file into a folder. With the sector and size of A copied in as
         // well, the walk would go from A to A/B and back to A without end.
         d.bin[deep.record_offset + 25] = 0x02;
         testkit::put_le32(d.bin, deep.record_offset + 2, a.lba);
         testkit::put_le32(d.bin, deep.record_offset + 10, a.size);
       },
       DiscError::short_read()},
      {"folder lists the root",
       [&](auto& d) {
         d.bin[deep.record_offset + 25] = 0x02;
         testkit::put_le32(d.bin, deep.record_offset + 2, root.lba);
         testkit::put_le32(d.bin, deep.record_offset + 10, root.size);
       },
       DiscError::short_read()},
      {"folder extent past the track",
       [&](auto& d) { testkit::put_le32(d.bin, ab.record_offset + 2, d.sector_count()); },
       DiscError::short_read()},
      {"root record length 0", [&](auto& d) { d.bin[root.record_offset] = 0; },
       DiscError::no_volume_descriptor()},
      {"root record length 20", [&](auto& d) { d.bin[root.record_offset] = 20; },
       DiscError::no_volume_descriptor()},
      {"descriptor type 2", [&](auto& d) { d.bin[d.data_offset(16)] = 2; },
       DiscError::no_volume_descriptor()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = open_damaged(built, c.damage);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(debug(r.error()), debug(c.want));
  }
}

TEST(IsoReadTree, FollowsNestingUpToItsLimit) {
  // The last depth allowed and the first one refused. The depth counts folders: for 2 the path is
  // "D/D/F.BIN", and the file itself adds no level.
  for (const std::size_t depth : {ISO_MAX_DEPTH, ISO_MAX_DEPTH + 1}) {
    SCOPED_TRACE(depth);
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) path += "D/";
    testkit::DiscBuilder b;
    b.add_file(path + "F.BIN", Bytes(3, 7));
    const auto r = open_damaged(b.build(), [](testkit::BuiltDisc&) {});
    if (depth <= ISO_MAX_DEPTH) {
      ASSERT_TRUE(r.has_value());
      // The keys of files carry no version, so the name is found without ";1".
      EXPECT_TRUE(r->files.contains(path + "F.BIN"));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), DiscError::short_read());
    }
  }
}

TEST(IsoReadTree, ListsFilesSortedByPath) {
  testkit::DiscBuilder b;
  // The names tell byte order of whole paths from other orders: "." (0x2E) sorts before "/"
  // (0x2F), and "/" before "B", so A.BIN comes before the contents of A, and those before AB.BIN.
  // Lower case sorts after upper case.
  for (const char* p : {"ZZ.BIN", "A/X.BIN", "AB.BIN", "A/B/Y.BIN", "A.BIN", "a.bin"})
    b.add_file(p, Bytes(5, 1));
  // An empty folder must leave no trace in the list, which holds files alone.
  b.add_dir("EMPTY");
  const auto built = b.build();
  testkit::TempDir dir;
  auto track = disc_open_track(testkit::write_disc(dir.path(), "s", built).parent_path() / "s.bin");
  ASSERT_TRUE(track.has_value());
  const auto entries = iso_read_tree(*track);
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> paths;
  for (const auto& e : *entries) {
    paths.push_back(e.path);
    // The listed path keeps its version, so it works unchanged as the key of the builder's entry.
    EXPECT_EQ(e.lba, built.entry(e.path).lba);
    EXPECT_EQ(e.size, 5u);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"A.BIN;1", "A/B/Y.BIN;1", "A/X.BIN;1", "AB.BIN;1",
                                             "ZZ.BIN;1", "a.bin;1"}));
}

}  // namespace
}  // namespace gw::disc
