// testkit/exe_tables.hpp: the values ExeBuilder::standard_tables() writes, for tests that check
// what the readers make of them: the formula tables and the standard course layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gw::testkit {

/// round(16384 sin(2 pi i / 4096)), i in 0..5119.
std::int16_t sine_entry(std::uint32_t i);
/// round(2048 / pi atan(v / 1024)), v in 0..1024.
std::int16_t atan_entry(std::uint32_t v);
/// round(512 sqrt(v)) for the normalised value v in 64..255 (stored at index v - 64).
std::int16_t sqrt_entry(std::uint32_t v);

/// The world table: course id at 4 x world + slot, 0xFF for an empty cell. Worlds 0..5 hold two
/// race courses, a battle course and a stunt course each; world 6 the bonus courses 26, 27, 28
/// and 31; world 7 more race courses; world 8 more battle courses. Course 3, the course a run
/// races on when it names none, is a world-7 race course so that rivals race it; world 0's stunt
/// cell holds course 33 instead. Ids 29 (the ending) and 30 (the title) stand in no cell; id 10
/// has no course.
inline constexpr std::array<std::uint8_t, 36> STANDARD_WORLD_TABLE = {
    0,  1,  2,  33, 4,  5,  6,  7,  8,  9,  11, 12, 13, 14,   15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 26, 27, 28, 31, 25, 32, 3,  0xFF, 34, 35, 36, 0xFF};

/// The path text of course `id` as stored (backslash-separated), e.g. "COURSE_01\TRACK01";
/// empty for id 10.
std::string standard_course_path(std::uint8_t id);
/// The music track of course `id`: 1 + id mod 12 (0xFF for id 10).
std::uint8_t standard_music_track(std::uint8_t id);
/// The courses with a music start track, course 3 and the short race course: start word 0 with
/// the record's adjust bit set, so the jingle is track word 1 (its tone differs from the title's,
/// these two courses' and the movies'). The short course's record also names the course movie
/// (STANDARD_COURSE_MOVIE), which its first load plays.
inline constexpr std::uint8_t STANDARD_JINGLE_COURSE = 3;
inline constexpr std::uint16_t STANDARD_JINGLE_START_WORD = 0;
inline constexpr std::uint16_t STANDARD_JINGLE_TRACK = 1;
/// The course record time of world table cell c (0 for an empty cell), 1/300 s.
std::uint32_t standard_record_time(std::uint32_t cell);

/// The three leagues' six course ids (0x800AD078).
inline constexpr std::array<std::uint8_t, 18> STANDARD_LEAGUES = {0,  1,  4,  5, 8, 9, 13, 14, 17,
                                                                  18, 21, 22, 0, 4, 8, 13, 17, 21};

/// The starting brightness of every course-grid cell.
inline constexpr std::uint16_t STANDARD_GRID_LEVEL = 768;
/// The camera pair at 0x800B078A.
inline constexpr std::int16_t STANDARD_CAMERA_LO = 1024;
inline constexpr std::int16_t STANDARD_CAMERA_HI = 64;

}  // namespace gw::testkit
