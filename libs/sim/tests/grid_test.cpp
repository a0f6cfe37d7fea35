// libs/sim/tests/grid_test.cpp: the course-select grid, the title ripple, the credit lines and
// the sRGB byte table.
#include "sim/grid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "sim/tables.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::sim {
namespace grid_test {
namespace {

using testkit::ExeBuilder;

// Parses whatever the builder holds at this moment, so a test places its bytes first and calls
// this last. A parse that fails surfaces here at value(), before any check on the tables.
ExeText text_of(const ExeBuilder& b) { return exe_text_from_psx(b.build()).value(); }

// Built on the first call and then shared by the tests. It is const, so a test that needs other
// bytes makes its own ExeBuilder instead of changing this one.
const ExeText& standard_exe() {
  static const ExeText exe = [] {
    ExeBuilder b;
    b.standard_tables();
    return text_of(b);
  }();
  return exe;
}

// Keeps its own copy of the sine table, because the tables object it is taken from is a temporary
// that is gone after this line. Tests index it to work out expected values.
const std::vector<std::int16_t>& sine() {
  static const std::vector<std::int16_t> s = world_tables(standard_exe()).sin;
  return s;
}

// A plain function rather than a lambda object, so it also fits the function pointer in the Case
// table of OutputCountsAndIds.
bool all_open(std::uint8_t, std::uint8_t) { return true; }
bool all_closed(std::uint8_t, std::uint8_t) { return false; }

TEST(CourseGridLevels, ReadsTheLevelsWorldMajorAndZeroesTheRest) {
  ExeBuilder b;
  // 7 worlds of 4 cells make 28 halfwords. Cell (world, slot) is entry 4 x world + slot, so
  // levels[1][0] is entry 4 (1004) and levels[6][3] is entry 27 (1027).
  for (std::uint32_t i = 0; i < 28; ++i)
    b.put_u16(GRID_LEVELS_ADDR + 2 * i, static_cast<std::uint16_t>(1000 + i));
  const CourseGridLevels g = course_grid_levels(text_of(b));
  EXPECT_EQ(g.levels[0][0], 1000);
  EXPECT_EQ(g.levels[0][3], 1003);
  EXPECT_EQ(g.levels[1][0], 1004);
  EXPECT_EQ(g.levels[6][3], 1027);
  EXPECT_EQ(g.scroll, 0);
  EXPECT_EQ(g.wave, 0);
  const CourseGridLevels s = course_grid_levels(standard_exe());
  for (const auto& world : s.levels)
    for (std::uint16_t level : world) EXPECT_EQ(level, testkit::STANDARD_GRID_LEVEL);
}

// A step adds a sixteenth of the remaining gap: (3584 - 768) / 16 = 176 gives 944, then (3584 -
// 944) / 16 = 165 gives 1109. A call with 0 VBlanks still takes one step, hence 944 again.
TEST(CourseGridQuads, LevelsEaseBySixteenthsOncePerVBlankAndAtLeastOnce) {
  struct Case {
    std::int32_t vblanks;
    std::uint16_t after_one_call;
  };
  // 768 toward 3584: +176 in the first step, +165 in the second.
  const Case cases[] = {{1, 944}, {2, 1109}, {0, 944}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vblanks);
    CourseGridLevels g = course_grid_levels(standard_exe());
    // World 2, slot 1 is the selected cell and heads for 3584; its neighbour in slot 0 is not
    // selected and rests at 768.
    course_grid_quads(g, sine(), 2, 1, c.vblanks, 0, 0, all_open);
    EXPECT_EQ(g.levels[2][1], c.after_one_call);
    EXPECT_EQ(g.levels[2][0], 768);  // already at its target
  }
  CourseGridLevels g;
  // 15 / 16 is 0 in integer division, so a level can come to rest up to 15 short of its target.
  g.levels[0][0] = 3584 - 15;  // a gap below 16 no longer moves
  course_grid_quads(g, sine(), 0, 0, 1, 0, 0, all_open);
  EXPECT_EQ(g.levels[0][0], 3584 - 15);
}

TEST(CourseGridQuads, AdvancesScrollAndAngles) {
  CourseGridLevels g;
  // Chosen to force the wrap: two VBlanks add 35, and 4095 + 35 - 4096 = 34.
  g.angle_a = 4095;
  course_grid_quads(g, sine(), 0, 1, 2, 0, 0, all_open);
  // The scroll closes an eighth of the gap to its target in this call, here from 0 towards 65536.
  EXPECT_EQ(g.scroll, 65536 / 8);
  EXPECT_EQ(g.wave, 90);
  EXPECT_EQ(g.angle_a, 34);  // wraps at 4096
  EXPECT_EQ(g.angle_b, 42);
  EXPECT_EQ(g.angle_c, 70);
  EXPECT_EQ(g.angle_d, 50);
  course_grid_quads(g, sine(), 0, -1, 2, 0, 0, all_open);
  // Slot -1 puts the target at -65536. The gap from 8192 is -73728, an eighth of it is -9216, and
  // the scroll ends at -1024.
  EXPECT_EQ(g.scroll, 8192 + (-65536 - 8192) / 8);
}

TEST(CourseGridQuads, OutputCountsAndIds) {
  struct Case {
    const char* name;
    bool (*open)(std::uint8_t, std::uint8_t);
    std::size_t count;
  };
  // 14 row quads (ids 160 to 173) and 78 others make 92. Cells use ids 1 to 56, two each, and
  // closed cells take one more from 57 up. With all 28 closed that is 6 more than the 22 ids 57 to
  // 78, giving 98.
  const Case cases[] = {{"all open", all_open, 92}, {"all closed", all_closed, 98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CourseGridLevels g;
    const auto quads = course_grid_quads(g, sine(), 0, 0, 1, 0, 0, c.open);
    ASSERT_EQ(quads.size(), c.count);
    // A multiset keeps repeats, so an id that was output twice fails the count of 1; a plain set
    // would hide it.
    std::multiset<std::uint16_t> ids;
    for (const GridQuad& q : quads) ids.insert(q.id);
    for (std::uint16_t id = 1; id <= 78; ++id) EXPECT_EQ(ids.count(id), 1u) << id;
    for (std::uint16_t id = 160; id < 174; ++id) EXPECT_EQ(ids.count(id), 1u) << id;
    EXPECT_EQ(quads[0].id, 160);
    EXPECT_EQ(quads[1].id, 161);
  }
}

TEST(CourseGridQuads, RowsNearTheViewAreLitAndCellsCarryTheirAnimation) {
  CourseGridLevels g = course_grid_levels(standard_exe());
  // The view sits on world 0 (x = -25000): worlds 0 and 1 are near, world 2 is 20000 away.
  const auto quads =
      course_grid_quads(g, sine(), 0, 0, 1, -25000 * 32, 5,
                        [](std::uint8_t w, std::uint8_t s) { return !(w == 0 && s == 1); });
  const GridQuad& row0 = quads[0];
  EXPECT_EQ(row0, (GridQuad{0, 0, 0, 0, 4096, 0, 20, 0, 160}));
  const GridQuad& cell00 = quads[2];
  // One VBlank moves the wave from 0 to 45, half of the 90 that two VBlanks give in
  // AdvancesScrollAndAngles.
  const std::int32_t w = sine()[45] / 128;
  const std::int32_t y0 = (40960 - 0) >> 5;
  // The level 944 is the selected cell after one easing step from 768. The closed cell further
  // down is not selected and keeps 768.
  EXPECT_EQ(cell00, (GridQuad{1, y0, -25000, -1988, 944, 256, 25, w, 1}));
  EXPECT_EQ(quads[3].id, 2);
  // Cell (0, 1) is closed: two placeholders, then the spare quad 57 with the spun angle.
  EXPECT_EQ(quads[4], (GridQuad{0, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(quads[5].id, 4);
  EXPECT_EQ(quads[6], (GridQuad{1, y0 + 2048, -25000, -1988, 768, 256, sine()[25] / 64, w, 57}));
  // World 2's row and cells are dark.
  const std::size_t world2 = 2 + 4 * 2 + 1 + 2 + 4 * 2 + 2;  // rows 0, 1 (with one closed cell)
  // world2 works out as 23, the first cell quad of world 2. Its two row quads sit just before it,
  // at 21 and 22, and the first has id 160 + 2 x 2 = 164.
  EXPECT_EQ(quads[world2 - 2].id, 164);
  EXPECT_EQ(quads[world2 - 2].level, 0);
  EXPECT_EQ(quads[world2].level, 0);
  EXPECT_EQ(quads[world2].x, -5000);
}

TEST(TitleRippleGrid, TenByTenCellsFromTwoSines) {
  CourseGridLevels g;
  // With both angles 0 the sines vanish, which leaves the base depth 1000 and shade 160. The grid
  // is centred: x runs from -1080 to 1080 and y from -864 to 864.
  const auto flat = title_ripple_grid(g, sine());
  ASSERT_EQ(flat.size(), 100u);
  EXPECT_EQ(flat[0], (RippleCell{-1080, -864, 1000, 160}));
  EXPECT_EQ(flat[99].x, 240 * 9 - 1080);
  EXPECT_EQ(flat[99].y, 192 * 9 - 864);
  g.angle_a = 1024;
  g.angle_b = 1024;
  // 16384 x 16384 x 4 / 65536 = 16384: z 1000 - 64, shade 160 - 128.
  EXPECT_EQ(title_ripple_grid(g, sine())[0], (RippleCell{-1080, -864, 936, 32}));
  g.angle_b = 3072;  // a negative product: both quotients truncate toward zero
  // The sign of the product moves z the other way, to 1000 + 64, while the shade drops by 128 in
  // both cases.
  EXPECT_EQ(title_ripple_grid(g, sine())[0], (RippleCell{-1080, -864, 1064, 32}));
}

TEST(ExeCreditLines, ReadsLinesUntilTheLastFlagAndTheSixEntryNames) {
  const CreditsTable t = exe_credit_lines(standard_exe());
  const std::vector<CreditLine> want = {{"GEARWHIRL RACING", 2},
                                        {std::nullopt, 0},
                                        {"TEST CREW", 1},
                                        {"A. TESTER", 0},
                                        {"?", 0},
                                        {"THE END", 2}};
  EXPECT_EQ(t.lines, want);
  EXPECT_EQ(t.entry_names, (std::array<std::string, 6>{"Track 25", "Track 32", "Track 3",
                                                       "Arena 34", "Arena 35", "Arena 36"}));
}

TEST(ExeCreditLines, StopsAtAFirstEntryFlaggedLastOrAfter1001Entries) {
  ExeBuilder first_last;
  first_last.put_pointer_to_text(CREDIT_LINES_ADDR, "ONLY");
  // The four bytes after the text pointer hold the line's flags. The entry that ends the list is
  // itself kept, so the result has one line, not zero.
  first_last.put_bytes(CREDIT_LINES_ADDR + 4, testkit::Bytes{1, 0, 0, 1});
  EXPECT_EQ(exe_credit_lines(text_of(first_last)).lines, (std::vector<CreditLine>{{"ONLY", 1}}));
  // A bare builder has no last flag in the table, so the reader has to stop by its own limit.
  const CreditsTable endless = exe_credit_lines(text_of(ExeBuilder{}));
  EXPECT_EQ(endless.lines.size(), 1001u);
  EXPECT_EQ(endless.lines.back(), (CreditLine{std::nullopt, 0}));
}

TEST(SrgbByteTable, EncodesLinearIntensities) {
  const SrgbTable t = srgb_byte_table();
  EXPECT_EQ(t[0], 0);
  // Intensity 4096 stands for 1.0, so the top index must reach the full byte 255.
  EXPECT_EQ(t[4096], 255);
  EXPECT_EQ(t[2048], 188);  // sRGB(0.5) = 0.7354
  EXPECT_EQ(t[8], 6);       // linear part: 12.92 x 8 / 4096 x 255 + 0.5 = 6.93, truncated
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i], t[i - 1]) << i;
  // Compares addresses: the lazy form has to hand out one and the same table on both calls, not a
  // fresh copy.
  EXPECT_EQ(&srgb_byte_table_lazy_init(), &srgb_byte_table_lazy_init());
  EXPECT_EQ(srgb_byte_table_lazy_init(), t);
}

}  // namespace
}  // namespace grid_test
}  // namespace gw::sim
