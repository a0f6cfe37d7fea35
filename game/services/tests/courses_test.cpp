/*
 * Checks how a start course is chosen from a typed name or number, how texts are read through
 * pointers in a PlayStation executable, and that the disc's tables are built once per process. The
 * first two checks work on small executables put together in memory. The last one looks at
 * process-wide lists, so it runs in a child process, which prints its findings to stderr for the
 * parent to match.
 */
#include "services/courses.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "services/tests/process_fixture.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/exe.hpp"

namespace gw::game {
namespace courses_test {
namespace {

sim::ExeText exe() {
  testkit::ExeBuilder b;
  b.standard_tables();
  return *sim::exe_text_from_psx(b.build());
}

TEST(CourseChoice, TitleEndingAndRaces) {
  const sim::ExeText text = exe();
  const auto races = sim::course_lists_collect(text);
  // The table below takes its race from front(), which is undefined on an empty list, so the test
  // has to stop here.
  ASSERT_FALSE(races.empty());
  const std::string race_name = races.front().name;
  const std::uint8_t race_id = races.front().id;
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool ending, skip;
    std::uint8_t want;
    bool warns;
  };
  // Without skip even a valid race gives the title, and ending beats both. The warning is
  // independent of the result: an unknown name sets it even when the ending is chosen.
  const Case cases[] = {
      {"nothing: the title", std::nullopt, false, false, COURSE_TITLE, false},
      {"empty text counts as none", std::string(""), false, true, COURSE_DOCK, false},
      {"race by name when skipping", race_name, false, true, race_id, false},
      {"race by number", std::to_string(race_id), false, true, race_id, false},
      {"race by +number", "+" + std::to_string(race_id), false, true, race_id, false},
      {"title course is no race", std::string("30"), false, true, COURSE_DOCK, true},
      {"unknown name", std::string("nowhere"), false, true, COURSE_DOCK, true},
      {"valid race without skipping: title", race_name, false, false, COURSE_TITLE, false},
      {"ending wins and still warns", std::string("nowhere"), true, true, COURSE_ENDING, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> warning;
    EXPECT_EQ(courses_choose_id(text, races, c.text, c.ending, c.skip, warning), c.want);
    EXPECT_EQ(warning.has_value(), c.warns);
    if (warning) {
      // rfind() with start position 0 can match only at the very beginning, so 0 means the warning
      // starts with this text. The rest of the race list is left open.
      EXPECT_EQ(warning->rfind("course " + *c.text + ": not a race course of the game's table; "
                               "DOCK instead (races: " + races.front().name + " ", 0), 0u);
    }
  }
}

TEST(PointerTexts, Latin1AndLimits) {
  testkit::ExeBuilder b;
  b.put_pointer_to_text(0x800B0590, "caf\xe9");
  b.put_pointer_to_text(0x800B0594, std::string(50, 'x'));
  b.put_u32(0x800B0598, 0x12345678);
  const sim::ExeText text = *sim::exe_text_from_psx(b.build());
  // The Latin-1 byte 0xE9 comes out as UTF-8, 50 characters are cut to 40, and a word that points
  // to no text gives an empty string.
  const auto out = exe_pointer_texts(text, {0x800B0590, 0x800B0594, 0x800B0598});
  EXPECT_EQ(out[0], "café");
  EXPECT_EQ(out[1], std::string(40, 'x'));
  EXPECT_EQ(out[2], "");
}

// The executable's text is read from the disc once per process, so this runs in a child process
// pointed at the test game's disc.
void once_built_lists_in_child() {
  testing::use_test_game_disc();
  const sim::ExeText& exe = courses_exe_text();
  // Compares addresses, not contents: equal addresses prove that the second call returned the same
  // object and built nothing new.
  const bool same = &exe_credit_lines_lazy_init() == &exe_credit_lines_lazy_init() &&
                    &course_race_list() == &course_race_list() && &courses_exe_text() == &exe;
  const bool equal = exe_credit_lines_lazy_init() == sim::exe_credit_lines(exe) &&
                     course_race_list().size() == sim::course_lists_collect(exe).size();
  std::fprintf(stderr, "same %d equal %d", same, equal);
  // Ends the child without running static destructors or exit handlers.
  std::_Exit(0);
}

TEST(CourseTables, BuiltOncePerProcessFromTheDisc) {
  (void)testing::test_game_cue();
  (void)testing::process_data_dir();
  EXPECT_EXIT(once_built_lists_in_child(), ::testing::ExitedWithCode(0), "same 1 equal 1");
}

}  // namespace
}  // namespace courses_test
}  // namespace gw::game
