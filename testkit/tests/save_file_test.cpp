// The save gw-mkdisc writes beside the test disc: a new game with one course's slot open and a
// world beyond the seventh listed when the course lies there; and the short course's record,
// which names the course movie and a start jingle and a track that sounds like nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "sim/save.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/game.hpp"
#include "testkit/save_file.hpp"
#include "testkit/short_course.hpp"
#include "testkit/str.hpp"

namespace gw::testkit {
namespace {

sim::SaveBlock block_of(std::uint8_t id) {
  const auto block = sim::save_file_read(save_with_course_open(id));
  EXPECT_TRUE(block.has_value()) << block.error();
  return block.value_or(sim::SaveBlock{});
}

TEST(SaveWithCourseOpen, OpensTheSlotAndListsWorldsSevenAndEight) {
  // Course 10 stands in no cell: the plain new game the others are compared with.
  const sim::SaveBlock plain = block_of(10);
  EXPECT_EQ(plain.bytes[sim::SAVE_ENDINGS], 0);
  EXPECT_EQ(sim::save_u32(plain, sim::SAVE_CHARACTERS), 0xFFu) << "a new game's characters";
  struct Case {
    std::uint8_t id;
    std::uint32_t world, slot;
    std::uint8_t endings;
  };
  const Case cases[] = {{SHORT_COURSE_ID, 1, 1, 0}, {3, 7, 2, 1}, {34, 8, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.id});
    const sim::SaveBlock save = block_of(c.id);
    EXPECT_TRUE(sim::save_check_slot_open(save, c.world, c.slot));
    EXPECT_EQ(save.bytes[sim::SAVE_ENDINGS], c.endings);
    const std::size_t flags = 32 * c.world + 8 * c.slot + 6;
    for (std::size_t i = 0; i < sim::SAVE_BLOCK_SIZE; ++i) {
      if (i != sim::SAVE_ENDINGS && i != flags) {
        ASSERT_EQ(save.bytes[i], plain.bytes[i]) << "byte " << i;
      }
    }
  }
}

TEST(ShortCourseRecord, NamesTheCourseMovieAJingleAndATrackOfItsOwnTone) {
  Bytes exe_file;
  for (GameFile& f : test_game_files())
    if (f.path == "ZQVX_518.26") exe_file = std::move(f.bytes);
  const auto exe = sim::exe_text_from_psx(exe_file);
  ASSERT_TRUE(exe.has_value());
  const auto row = sim::course_row(*exe, SHORT_COURSE_ID);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->course_byte_9, STANDARD_COURSE_MOVIE);
  EXPECT_EQ(row->course_word_4, STANDARD_JINGLE_START_WORD);
  EXPECT_EQ(row->course_byte_10 & 1, 1);
  EXPECT_EQ(row->music_track, standard_music_track(SHORT_COURSE_ID));
  // Unlike the title's track, the jingle and the three movies' tones.
  const double tone = standard_track_tone(row->music_track);
  for (const double other : {standard_track_tone(standard_music_track(30)),
                             standard_track_tone(STANDARD_JINGLE_TRACK), 330.0, 495.0, 660.0})
    EXPECT_GE(std::abs(tone - other), 40.0) << other;
}

}  // namespace
}  // namespace gw::testkit
