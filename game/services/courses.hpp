// game/services/courses.hpp: which course this run shows (the title, the ending or a race), the
// process-wide course rows and executable text they are read from, and the course label the
// crash report names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ecs/fwd.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "sim/grid.hpp"

namespace gw::game {

inline constexpr std::uint8_t COURSE_DOCK = 3;
inline constexpr std::uint8_t COURSE_ENDING = 29;
inline constexpr std::uint8_t COURSE_TITLE = 30;

/// The current course's row, resolved once per launch and kept until courses_reset_current.
const sim::CourseRow& courses_current_row();
/// Forgets the current course (a soft relaunch resolves it again from its own arguments).
void courses_reset_current();
/// Run conditions: the current course is the title course (30) / the ending course (29).
bool on_title_course(engine::World& world);
bool on_ending_course(engine::World& world);
/// The process-lifetime row of a course id; a course the table cannot give is fatal ("course row").
const sim::CourseRow& course_row_cached(std::uint8_t id);
/// "title (course 30)" or "{name} (course {id})" of the current course, built once per process.
const std::string& course_label();
/// The game's executable text, read from the disc once per process.
const sim::ExeText& courses_exe_text();
/// The race list: numbered courses, then the stunt course, then the arenas.
const std::vector<sim::CourseRow>& course_race_list();
/// The ending's credit lines and entry names from the executable's text, read once per process.
const sim::CreditsTable& exe_credit_lines_lazy_init();

/// True for a numbered course, the stunt course or an arena (never the title).
bool course_is_race_course(const sim::CourseRow& row);
bool course_is_arena(const sim::CourseRow& row);

/// The choice of the current course id from its inputs: the course text (none or empty counts
/// as none), --ending and skip-title. A text that names no race course sets `warning` to the
/// line the run prints.
std::uint8_t courses_choose_id(const sim::ExeText& exe, const std::vector<sim::CourseRow>& races,
                               const std::optional<std::string>& text, bool ending,
                               bool skip_title, std::optional<std::string>& warning);

/// One Latin-1 text per pointer slot (at most 40 bytes each); a pointer outside the text gives "".
std::vector<std::string> exe_pointer_texts(const sim::ExeText& exe,
                                           const std::vector<std::uint32_t>& slots);

}  // namespace gw::game
