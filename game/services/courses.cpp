// game/services/courses.cpp: the current course and the process-wide course tables.
#include "services/courses.hpp"

#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "base/fault.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "services/settings.hpp"

namespace gw::game {
namespace {

// Rows live as long as the process: references handed out never move.
struct RowCache {
  // Held through both the search and the append in course_row_cached, so two threads asking for
  // the same new id cannot add it twice.
  std::mutex mutex;
  // A deque, because appending to it leaves references to its existing elements valid; a growing
  // vector would move the rows.
  std::deque<std::pair<std::uint8_t, sim::CourseRow>> rows;
};

RowCache& row_cache() {
  static RowCache c;
  return c;
}

struct Current {
  std::mutex mutex;
  // Null until a course is chosen. Otherwise it points into the row cache, so clearing it frees
  // nothing.
  const sim::CourseRow* row = nullptr;
};

Current& current() {
  static Current c;
  return c;
}

}  // namespace

// The initializer runs on the first call, and concurrent first callers wait for it. A disc, file
// or parse failure is fatal, so callers need no error path.
const sim::ExeText& courses_exe_text() {
  static const sim::ExeText exe = [] {
    auto disc = disc::disc_open_default();
    if (!disc) base::fatal(fmt::format("open the disc: {}", disc.error()));
    auto bytes = disc::disc_read_file(*disc, "ZQVX_518.26");
    if (!bytes) base::fatal(fmt::format("read the executable: {}", bytes.error()));
    auto text = sim::exe_text_from_psx(*bytes);
    if (!text) base::fatal(fmt::format("exe: {}", text.error().text));
    // The move is needed because *text is not a plain local name: returning it directly would copy
    // the whole text.
    return std::move(*text);
  }();
  return exe;
}

const std::vector<sim::CourseRow>& course_race_list() {
  static const std::vector<sim::CourseRow> list = sim::course_lists_collect(courses_exe_text());
  return list;
}

const sim::CreditsTable& exe_credit_lines_lazy_init() {
  static const sim::CreditsTable table = sim::exe_credit_lines(courses_exe_text());
  return table;
}

// The title is excluded by its id, so a title row that passes the other tests still does not count
// as an arena.
bool course_is_arena(const sim::CourseRow& row) {
  return row.slot_kind == 2 && row.course_kind == 2 && row.world < 0x80 &&
         row.id != COURSE_TITLE;
}

bool course_is_race_course(const sim::CourseRow& row) {
  return sim::course_is_numbered(row) || sim::course_is_stunt(row) || course_is_arena(row);
}

// The ending wins over skip_title, and without either the title is shown even when the text names
// a valid race. The text is checked first in every case, so a bad one sets the warning even if the
// title is returned.
std::uint8_t courses_choose_id(const sim::ExeText& exe, const std::vector<sim::CourseRow>& races,
                               const std::optional<std::string>& text, bool ending,
                               bool skip_title, std::optional<std::string>& warning) {
  std::optional<std::uint8_t> race;
  if (text && !text->empty()) {
    const auto row = sim::course_row_by_arg(exe, *text);
    if (row && course_is_race_course(*row)) {
      race = row->id;
    } else {
      std::string names;
      for (const sim::CourseRow& r : races) names += (names.empty() ? "" : " ") + r.name;
      warning = fmt::format(
          "course {}: not a race course of the game's table; DOCK instead (races: {})", *text,
          names);
    }
  }
  if (ending) return COURSE_ENDING;
  if (skip_title) return race.value_or(COURSE_DOCK);
  return COURSE_TITLE;
}

// The cache lock stays held while a missing row is read. courses_current_row calls this with its
// own lock held, so the order is current course first, then cache.
const sim::CourseRow& course_row_cached(std::uint8_t id) {
  RowCache& cache = row_cache();
  std::lock_guard lock(cache.mutex);
  for (const auto& [cached_id, row] : cache.rows)
    if (cached_id == id) return row;
  auto row = sim::course_row(courses_exe_text(), id);
  if (!row) base::fatal("course row");
  cache.rows.emplace_back(id, std::move(*row));
  return cache.rows.back().second;
}

// Resolves under the lock, so simultaneous first callers get one choice and one warning. The mutex
// is not recursive: nothing called from here may ask for the current course.
const sim::CourseRow& courses_current_row() {
  Current& c = current();
  std::lock_guard lock(c.mutex);
  if (c.row != nullptr) return *c.row;
  const sim::ExeText& exe = courses_exe_text();
  const auto& races = course_race_list();
  std::optional<std::string> text;
  // After a relaunch only the argument counts. The saved setting is not consulted, even when
  // --course is absent.
  if (args_relaunched()) {
    text = args_value("--course");
  } else {
    text = settings_str(settings_get(), "course");
  }
  std::optional<std::string> warning;
  const std::uint8_t id =
      courses_choose_id(exe, races, text, args_ending_mode(), settings_skip_title(), warning);
  if (warning) fmt::print(stderr, "{}\n", *warning);
  c.row = &course_row_cached(id);
  return *c.row;
}

bool on_title_course(engine::World&) { return courses_current_row().id == COURSE_TITLE; }

bool on_ending_course(engine::World&) { return courses_current_row().id == COURSE_ENDING; }

// References handed out earlier stay usable, since the row itself remains in the cache.
void courses_reset_current() {
  Current& c = current();
  std::lock_guard lock(c.mutex);
  c.row = nullptr;
}

// The label keeps the course of the first call; courses_reset_current does not change it.
const std::string& course_label() {
  static const std::string label = [] {
    const sim::CourseRow& row = courses_current_row();
    if (row.id == COURSE_TITLE) return fmt::format("title (course {})", row.id);
    return fmt::format("{} (course {})", row.name, row.id);
  }();
  return label;
}

// Gives one entry per slot, in slot order, with an empty text where nothing can be read, so
// indexes match those of slots.
std::vector<std::string> exe_pointer_texts(const sim::ExeText& exe,
                                           const std::vector<std::uint32_t>& slots) {
  std::vector<std::string> out;
  for (const std::uint32_t slot : slots) {
    std::string text;
    std::uint32_t at = sim::exe_u32(exe, slot);
    // Readability is tested for each byte, so a text without a terminator stops at the end of the
    // readable range. The length counts UTF-8 output, where a byte from 0x80 up takes two.
    while (sim::exe_readable(exe, at) && text.size() < 40) {
      const std::uint8_t b = sim::exe_u8(exe, at);
      if (b == 0) break;
      base::append_utf8(text, b);
      ++at;
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace gw::game
