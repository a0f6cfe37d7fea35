// libs/sim/course.hpp: the game's course table: one row per course id (0..36) built from four
// tables of the executable, the lookup of a course from the user's text, and the course lists
// the front end offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/exe.hpp"

namespace gw::sim {

inline constexpr std::uint32_t COURSE_PATH_POINTERS_ADDR = 0x800ACAA0;
inline constexpr std::uint32_t COURSE_WORLD_TABLE_ADDR = 0x800AC1E4;
inline constexpr std::uint32_t COURSE_RECORD_TIMES_ADDR = 0x80023678;
inline constexpr std::uint32_t COURSE_RECORDS_ADDR = 0x800ACB34;
inline constexpr std::uint32_t COURSE_RECORD_SIZE = 12;
/// Ids run 0..36; id 10 has no course.
inline constexpr std::uint32_t COURSE_ID_END = 37;
inline constexpr std::uint8_t COURSE_NONE = 10;
inline constexpr std::uint8_t COURSE_ENDING = 29;
inline constexpr std::uint8_t COURSE_TITLE = 30;
/// `world` and `slot` of a course in no slot.
inline constexpr std::uint8_t NO_SLOT = 0xFF;

/// One course as the executable describes it.
struct CourseRow {
  std::string path;              // disc path without extension, upper case, '/' separated
  std::string name;              // the last component of `path`; never empty
  std::uint32_t record_lap = 0;  // course record time of the world slot, 1/300 s
  std::int16_t slot_kind = 0;    // 0..3
  std::int16_t course_kind = 0;  // 1 race, 2 battle, 3 stunt
  std::int16_t kart_count = 0;   // 6, 5 or 1
  std::int16_t course_word_4 = 0;
  std::uint16_t record_flags = 0;
  std::uint8_t id = 0;
  std::uint8_t world = NO_SLOT;  // 0..8
  std::uint8_t slot = NO_SLOT;   // 0..3
  std::uint8_t course_byte_0 = 0;
  std::uint8_t course_byte_1 = 0;
  std::uint8_t course_byte_2 = 0;
  std::uint8_t music_track = 0;
  std::uint8_t course_byte_8 = 0;
  std::uint8_t course_byte_9 = 0;
  std::uint8_t course_byte_10 = 0;
  std::uint8_t course_byte_11 = 0;
  bool operator==(const CourseRow&) const = default;
};

/// True when the row's course stands in the world table.
constexpr bool course_in_world_table(const CourseRow& row) { return row.world < 0x80; }

/// The row of a course id; none for ids 10 and 37 up, a path pointer outside the text, or an
/// empty name. A path text running off the text is a fatal error (base::TickFault).
std::optional<CourseRow> course_row(const ExeText& exe, std::uint8_t id);

/// A course given by number ("12", "+12", "012": 0..255, no name search) or by name or path
/// (case-insensitive for ASCII, '-' standing for '_').
std::optional<CourseRow> course_row_by_arg(const ExeText& exe, std::string_view text);

/// The rows of ids first..end-1 that exist, in id order.
std::vector<CourseRow> course_rows(const ExeText& exe, std::uint32_t first, std::uint32_t end);

/// Numbered race courses, battle courses and stunt courses, each in id order.
std::vector<CourseRow> course_list_a(const ExeText& exe);
std::vector<CourseRow> course_list_b(const ExeText& exe);
std::vector<CourseRow> course_list_c(const ExeText& exe);
/// The front end's course list: numbered, then stunt, then battle courses.
std::vector<CourseRow> course_lists_collect(const ExeText& exe);

/// The rows that course_list_a keeps.
bool course_is_numbered(const CourseRow& row);
/// The rows that course_list_c keeps.
bool course_is_stunt(const CourseRow& row);

}  // namespace gw::sim
