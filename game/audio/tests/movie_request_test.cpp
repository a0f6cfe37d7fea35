// Movie requests from the screens and the rule of a course's first-load movie.
#include <gtest/gtest.h>

#include <vector>

#include "audio/movie.hpp"
#include "engine/app/app.hpp"
#include "services/boot.hpp"
#include "screens/save.hpp"
#include "services/settings.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/save_store.hpp"

namespace movie_request_test {
namespace {

using namespace gw::game;
using gw::sim::CourseRow;

// Checks the queue of requested movies with its pending flag, and the decision whether a course's
// first-load movie is due. The decision tests hand movie_intro_due_in a mask of their own, in
// which it sets the bit of a course once that course is decided, so the order of calls within a
// test matters. The last test goes through movie_intro_due, which keeps its mask for the whole
// process, and therefore runs in a child process.
CourseRow row(std::uint8_t id, std::uint8_t movie, std::uint8_t world = 1, std::uint8_t slot = 2) {
  CourseRow r;
  r.id = id;
  r.world = world;
  r.slot = slot;
  r.course_byte_9 = movie;
  return r;
}

TEST(MovieRequest, QueuesInOrderAndSetsThePendingFlag) {
  // The queue and the flag outlive a test, so whatever an earlier one left is dropped first.
  movie_queue_take();
  movie_pending_store(false);
  for (const std::uint8_t n : std::initializer_list<std::uint8_t>{5, 7, 5}) movie_request(n);
  EXPECT_TRUE(movie_pending());
  EXPECT_EQ(movie_queue_take(), (std::vector<std::uint8_t>{5, 7, 5}));
  EXPECT_TRUE(movie_queue_take().empty());
  EXPECT_TRUE(movie_pending());  // only the player clears it
  movie_pending_store(false);
}

TEST(MovieIntroDue, OncePerCourseOnceTheSaveHasReachedIt) {
  std::uint64_t seen = 0;
  const IntroInputs reached{.slot_open = true};
  EXPECT_EQ(movie_intro_due_in(seen, row(3, 12), {}), (IntroDue{false, 0}));
  EXPECT_EQ(seen, 0u);  // asked again at the next load
  EXPECT_EQ(movie_intro_due_in(seen, row(3, 12), reached), (IntroDue{true, 12}));
  EXPECT_EQ(movie_intro_due_in(seen, row(3, 12), reached), (IntroDue{false, 0}));
  // Course 3 owns bit 3, so the mask is 8. Id 67 is 64 + 3 and meets the same bit, while id 4 has
  // a clear one.
  EXPECT_EQ(seen, 1u << 3);
  // Ids count modulo 64.
  EXPECT_EQ(movie_intro_due_in(seen, row(67, 12), reached), (IntroDue{false, 0}));
  EXPECT_EQ(movie_intro_due_in(seen, row(4, 13), reached), (IntroDue{true, 13}));
}

TEST(MovieIntroDue, DecidedWithoutAMovieWhenSkippedOrNoneIsNamed) {
  struct Case {
    const char* name;
    CourseRow row;
    IntroInputs in;
    IntroDue want;
    std::uint64_t seen_after;
  };
  // The first three cases decide the course: bit 5 is set and the movie byte is still reported,
  // though nothing is due. The last three decide nothing, so the mask stays 0 and the course can
  // be asked about again.
  const Case cases[] = {
      {"skipped by the setting", row(5, 9), {.slot_open = true, .skip = true}, {false, 9}, 1u << 5},
      {"movie byte 0x80", row(5, 0x80), {.slot_open = true}, {false, 0x80}, 1u << 5},
      {"movie byte 0xFF", row(5, 0xFF), {.slot_open = true}, {false, 0xFF}, 1u << 5},
      {"world 0x80", row(5, 9, 0x80), {.slot_open = true}, {}, 0},
      {"slot 0xFF", row(5, 9, 1, 0xFF), {.slot_open = true}, {}, 0},
      {"tool run", row(5, 9), {.tool_run = true, .slot_open = true}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t seen = 0;
    EXPECT_EQ(movie_intro_due_in(seen, c.row, c.in), c.want);
    EXPECT_EQ(seen, c.seen_after);
  }
  // The setting switched off later does not bring a skipped movie back.
  std::uint64_t seen = 0;
  // This call already sets bit 6, which is why the next one, without skip, reports nothing.
  movie_intro_due_in(seen, row(6, 9), {.slot_open = true, .skip = true});
  EXPECT_EQ(movie_intro_due_in(seen, row(6, 9), {.slot_open = true}), (IntroDue{false, 0}));
}

void relaunch_keeps_the_mask() {
  using namespace gw::game::testing;
  use_test_game_disc();
  args_set_process(run_args({}));
  save_install();
  gw::engine::App app;
  boot_plugin_build(app);
  const CourseRow course = row(9, 21, 0, 0);
  ASSERT_TRUE(gw::sim::save_store_set_slot_flags(true, 0, 0));
  EXPECT_EQ(movie_intro_due(course), (IntroDue{true, 21}));
  EXPECT_EQ(movie_intro_due(row(10, 22, 0x80, 0)), (IntroDue{false, 0}));
  boot_relaunch(app.world(), run_args({}));
  // Only the mask can turn this down: the same row was due before the relaunch.
  EXPECT_EQ(movie_intro_due(course), (IntroDue{false, 0}));
  // A tool run decides nothing (the relaunch's list is the one in force now).
  args_set_relaunch(run_args({"--shot", "s.png"}));
  EXPECT_EQ(movie_intro_due(row(11, 23, 0, 0)), (IntroDue{false, 0}));
  args_set_relaunch(run_args({}));
  // Due now, because the tool run left bit 11 clear.
  EXPECT_EQ(movie_intro_due(row(11, 23, 0, 0)), (IntroDue{true, 23}));
}

TEST(MovieIntroDue, TheProcessMaskOutlivesASoftRelaunch) {
  gw::game::testing::in_child(relaunch_keeps_the_mask);
}

}  // namespace
}  // namespace movie_request_test
