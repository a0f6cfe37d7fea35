// libs/sim/tests/course_test.cpp: course rows, lookups by id, number, name and path, and the
// course lists, on synthetic executables.
#include "sim/course.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::sim {
namespace course_test {
namespace {

using testkit::ExeBuilder;

// The image is built and then parsed back, so the rows under test are read from a parsed text and
// not from the builder's own state.
ExeText text_of(const ExeBuilder& b) { return exe_text_from_psx(b.build()).value(); }

// Built on the first call and shared from then on. It is const, so one test cannot change the
// tables another reads; a test that needs its own cells or paths starts from course_exe.
const ExeText& standard_exe() {
  static const ExeText exe = [] {
    ExeBuilder b;
    b.standard_tables();
    return text_of(b);
  }();
  return exe;
}

// A small course table of its own: the given path texts by id, the given world-table cells,
// every other cell empty.
ExeBuilder course_exe(const std::map<std::uint8_t, std::string>& paths,
                      const std::map<std::uint32_t, std::uint8_t>& cells = {}) {
  // The table has 36 cells, four slots for each of nine worlds, so cell = 4 * world + slot.
  ExeBuilder b;
  for (std::uint32_t cell = 0; cell < 36; ++cell) {
    const auto it = cells.find(cell);
    // An empty cell must be written as 0xFF. A 0 there would read as course id 0 standing in that
    // slot.
    b.put_u8(COURSE_WORLD_TABLE_ADDR + cell, it == cells.end() ? 0xFF : it->second);
  }
  // Pointers are four bytes wide and indexed by course id, not by cell, so a course can have a
  // path without standing in a slot.
  for (const auto& [id, path] : paths)
    b.put_pointer_to_text(COURSE_PATH_POINTERS_ADDR + 4u * id, path);
  return b;
}

// Keeps order and duplicates, so comparing the result also checks the order of the rows.
std::vector<std::uint8_t> ids_of(const std::vector<CourseRow>& rows) {
  std::vector<std::uint8_t> ids;
  for (const CourseRow& r : rows) ids.push_back(r.id);
  return ids;
}

TEST(CourseRow, BuildsEveryFieldFromTheFourTables) {
  const auto row = course_row(standard_exe(), 13);  // world 3, slot 0
  ASSERT_TRUE(row.has_value());
  CourseRow want;
  want.path = "COURSE_13/TRACK13";
  want.name = "TRACK13";
  // Record times are indexed by cell: world 3, slot 0 is cell 3 * 4 + 0 = 12. The music track
  // below is indexed by the id, 13, so mixing up the two indexes shows here.
  want.record_lap = testkit::standard_record_time(12);
  want.slot_kind = 0;
  want.course_kind = 1;
  want.kart_count = 6;
  want.course_word_4 = -1;
  want.record_flags = 0;
  want.id = 13;
  want.world = 3;
  want.slot = 0;
  want.music_track = testkit::standard_music_track(13);
  want.course_byte_8 = 13 % 8;
  want.course_byte_9 = 0xFF;
  EXPECT_EQ(*row, want);
}

TEST(CourseRow, KindsFollowWhereTheIdStands) {
  struct Case {
    std::uint8_t id;
    std::uint8_t world, slot;
    std::int16_t slot_kind, course_kind, kart_count;
  };
  // The columns are id, world, slot, slot kind, course kind and kart count. In world 0 the slot
  // kind is the slot and the course kind is at least 1, so slot 0 gives 0 and 1. In world 6 the
  // slot no longer decides: id 31 in slot 3 gets kind 0 and six karts, where id 33 in slot 3 of
  // world 0 gets kind 3 and one kart.
  const Case cases[] = {
      {0, 0, 0, 0, 1, 6},  {1, 0, 1, 1, 1, 6},        {2, 0, 2, 2, 2, 6},
      {33, 0, 3, 3, 3, 1}, {26, 6, 0, 0, 1, 6},       {27, 6, 1, 2, 2, 6},
      {31, 6, 3, 0, 1, 6}, {25, 7, 0, 0, 1, 5},       {3, 7, 2, 0, 1, 5},
      {34, 8, 0, 2, 2, 5}, {30, 0xFF, 0xFF, 2, 2, 6}, {29, 0xFF, 0xFF, 0, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.id));
    const auto row = course_row(standard_exe(), c.id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->world, c.world);
    EXPECT_EQ(row->slot, c.slot);
    EXPECT_EQ(row->slot_kind, c.slot_kind);
    EXPECT_EQ(row->course_kind, c.course_kind);
    EXPECT_EQ(row->kart_count, c.kart_count);
    // Without a slot there is no cell to look up a record time with, so the lap stays 0.
    if (c.world == 0xFF) {
      EXPECT_EQ(row->record_lap, 0u);
    }
  }
}

TEST(CourseRow, Ids27And30KeepTheirKindsInRaceSlotsOfTheFirstSixWorlds) {
  // Cell 1 is world 0, slot 1 and cell 7 is world 1, slot 3. On the standard tables both ids get
  // kind 2, from world 6 and from no slot; here the race slot decides instead.
  const ExeText exe = text_of(course_exe({{27, "A\\B"}, {30, "C\\D"}}, {{1, 27}, {7, 30}}));
  const auto r27 = course_row(exe, 27);
  const auto r30 = course_row(exe, 30);
  ASSERT_TRUE(r27 && r30);
  EXPECT_EQ(r27->slot_kind, 1);
  EXPECT_EQ(r27->course_kind, 1);
  EXPECT_EQ(r30->slot_kind, 3);
  EXPECT_EQ(r30->course_kind, 3);
  EXPECT_EQ(r30->kart_count, 1);
}

TEST(CourseRow, NoneForUnknownIdsAndUnusablePaths) {
  ExeBuilder b = course_exe({{3, "COURSES\\"}, {4, "X"}});
  // Ids 1 and 2 get raw pointers with no text behind them, to tell a bad pointer from a bad path.
  b.put_u32(COURSE_PATH_POINTERS_ADDR + 4 * 1, 0);
  b.put_u32(COURSE_PATH_POINTERS_ADDR + 4 * 2, 0x8000FFFF);
  const ExeText exe = text_of(b);
  // Id 10 lies inside the id range but has no row in the standard tables; 37 is the first id past
  // the range.
  for (std::uint8_t id : {10, 37, 255}) {
    SCOPED_TRACE(int(id));
    EXPECT_FALSE(course_row(standard_exe(), id).has_value());
  }
  EXPECT_FALSE(course_row(exe, 1).has_value()) << "pointer 0";
  EXPECT_FALSE(course_row(exe, 2).has_value()) << "pointer below the text";
  // The name is what follows the last separator, which is empty here, and a course without a name
  // gives no row.
  EXPECT_FALSE(course_row(exe, 3).has_value()) << "path ending in a backslash";
  EXPECT_EQ(course_row(exe, 4)->name, "X");
}

TEST(CourseRow, PathTextsAreUpperCasedSlashedCutAndDecodedLossily) {
  struct Case {
    const char* name;
    std::string text;
    const char* path;
    const char* course_name;
  };
  // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD. The last text is 2 +
  // 70 = 72 bytes long and is cut to 64, which leaves "D/" and 62 letters; its null path sends it
  // to the separate check below.
  const Case cases[] = {
      {"leading backslash", "\\courses\\dock", "/COURSES/DOCK", "DOCK"},
      {"no separator", "Arena", "ARENA", "ARENA"},
      {"invalid byte", "A\\b\xFF", "A/B\xEF\xBF\xBD", "B\xEF\xBF\xBD"},
      {"cut at 64 bytes", "D\\" + std::string(70, 'x'), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = course_row(text_of(course_exe({{5, c.text}})), 5);
    ASSERT_TRUE(row.has_value());
    if (c.path == nullptr) {
      EXPECT_EQ(row->path, "D/" + std::string(62, 'X'));
      continue;
    }
    EXPECT_EQ(row->path, c.path);
    EXPECT_EQ(row->name, c.course_name);
  }
}

TEST(CourseRow, APathRunningOffTheTextIsTheAddressFault) {
  // The four letters fill the last four bytes of the text with no terminator, so the reader runs
  // on to the first address past the end. The pointer itself is valid, which is why this is a
  // fault and not a missing row.
  ExeBuilder b = course_exe({});
  b.put_bytes(ExeBuilder::DEFAULT_TEXT_END - 4, testkit::Bytes{'A', 'B', 'C', 'D'});
  b.put_u32(COURSE_PATH_POINTERS_ADDR + 4 * 6, ExeBuilder::DEFAULT_TEXT_END - 4);
  const ExeText exe = text_of(b);
  try {
    course_row(exe, 6);
    // Without this line the test would pass when course_row returns normally.
    ADD_FAILURE() << "no fault";
  } catch (const base::TickFault& e) {
    EXPECT_EQ(e.text, "address 800B1000 outside ZQVX_518.26 text");
  }
}

TEST(CourseRow, TheFirstPositionOfAnIdInTheWorldTableWinsAndNoPositionMeansNoSlot) {
  // Id 7 stands in cell 9 (world 2, slot 1) and again in cell 30 (world 7, slot 2); the lower cell
  // must win. Id 8 has a path but no cell.
  ExeBuilder b = course_exe({{7, "A\\B"}, {8, "C\\D"}}, {{9, 7}, {30, 7}});
  // A world takes 16 bytes of record times and a slot 4, so this is the time of cell 9.
  b.put_u32(COURSE_RECORD_TIMES_ADDR + 16 * 2 + 4 * 1, 4321);
  const ExeText exe = text_of(b);
  const auto r7 = course_row(exe, 7);
  EXPECT_EQ(r7->world, 2);
  EXPECT_EQ(r7->slot, 1);
  EXPECT_EQ(r7->record_lap, 4321u);
  const auto r8 = course_row(exe, 8);
  EXPECT_EQ(r8->world, NO_SLOT);
  EXPECT_EQ(r8->slot, NO_SLOT);
  EXPECT_EQ(r8->record_lap, 0u);
  // With no slot, id 8 falls back to slot kind 0, course kind 1 and six karts.
  EXPECT_EQ(r8->slot_kind, 0);
  EXPECT_EQ(r8->course_kind, 1);
  EXPECT_EQ(r8->kart_count, 6);
  EXPECT_FALSE(course_in_world_table(*r8));
}

TEST(CourseRowByArg, NumbersAreIdsWithoutANameSearch) {
  const ExeText exe = text_of(course_exe(
      {{12, "A\\TWELVE"}, {3, "A\\40"}, {4, "A\\10"}, {5, "A\\256"}, {6, "A\\_1"}, {7, "A\\+"}}));
  struct Case {
    const char* text;
    int want;  // -1: none
  };
  // Text that parses as an id in a byte is final: "40" and "10" give none although courses 3 and 4
  // carry those names. 256 does not fit a byte and a lone "+" has no digits, so both go on to the
  // name search and find ids 5 and 7.
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"012", 12},
      {"40", -1},
      {"10", -1},
      {"256", 5},
      {"-1", 6} /* searched as _1 */,
      {"+", 7},
      {"", -1},
      {" 12", -1},
      {"++12", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto row = course_row_by_arg(exe, c.text);
    if (c.want < 0) {
      EXPECT_FALSE(row.has_value());
    } else {
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(row->id, c.want);
    }
  }
}

TEST(CourseRowByArg, NamesMatchCaseInsensitivelyWithHyphensForUnderscoresThenPaths) {
  const ExeText exe = text_of(course_exe({{2, "X\\DOCK_SIDE"}, {3, "DOCK\\SIDE"}, {4, "A\\DOCK"}}));
  EXPECT_EQ(course_row_by_arg(exe, "dock-side")->id, 2);
  // A whole path matches as well as a name.
  EXPECT_EQ(course_row_by_arg(exe, "dock/side")->id, 3);
  // Id 3 has the path DOCK/SIDE, but the first part of a path is no match, so the lower id does
  // not win here.
  EXPECT_EQ(course_row_by_arg(exe, "Dock")->id, 4);
  EXPECT_FALSE(course_row_by_arg(exe, "pier").has_value());
  EXPECT_EQ(course_row_by_arg(standard_exe(), "track05")->id, 5);
}

TEST(CourseLists, FilterTheRowsInIdOrder) {
  const ExeText& exe = standard_exe();
  // Ids 29 and 30 have rows but stand in no slot, so they are missing from the three lists.
  const std::vector<std::uint8_t> numbered = {0,  1,  3,  4,  5,  8,  9,  13, 14,
                                              17, 18, 21, 22, 25, 26, 28, 31, 32};
  const std::vector<std::uint8_t> battle = {2, 6, 11, 15, 19, 23, 27, 34, 35, 36};
  const std::vector<std::uint8_t> stunt = {7, 12, 16, 20, 24, 33};
  EXPECT_EQ(ids_of(course_list_a(exe)), numbered);
  EXPECT_EQ(ids_of(course_list_b(exe)), battle);
  EXPECT_EQ(ids_of(course_list_c(exe)), stunt);
  std::vector<std::uint8_t> all = numbered;
  all.insert(all.end(), stunt.begin(), stunt.end());
  all.insert(all.end(), battle.begin(), battle.end());
  // The collected order is list a, then c, then b, not the order of their letters.
  EXPECT_EQ(ids_of(course_lists_collect(exe)), all);
  // 37 ids are asked for and id 10 has no row, which leaves 36.
  EXPECT_EQ(course_rows(exe, 0, 37).size(), 36u);
  // The end of the range is exclusive: 12 has a row but is left out, and 10 is skipped.
  EXPECT_EQ(ids_of(course_rows(exe, 9, 12)), (std::vector<std::uint8_t>{9, 11}));
  // The predicates for a single row must agree with the lists, also for ids 29 and 30, which
  // belong to neither.
  for (const CourseRow& row : course_rows(exe, 0, 37)) {
    SCOPED_TRACE(int(row.id));
    EXPECT_EQ(course_is_numbered(row), std::ranges::count(numbered, row.id) == 1);
    EXPECT_EQ(course_is_stunt(row), std::ranges::count(stunt, row.id) == 1);
  }
}

TEST(CourseLists, StuntListDoesNotAskForTheWorldTableButTheOthersDo) {
  // Course 1 has a COURSE_ path but stands in no slot, so the numbered list leaves it out.
  const ExeText exe = text_of(
      course_exe({{1, "COURSE_1\\A"}, {2, "STUNT\\B"}, {3, "COURSE_3\\C"}}, {{3, 2}, {4, 3}}));
  EXPECT_EQ(ids_of(course_list_a(exe)), (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(ids_of(course_list_c(exe)), (std::vector<std::uint8_t>{2}));
}

}  // namespace
}  // namespace course_test
}  // namespace gw::sim
