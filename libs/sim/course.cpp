// libs/sim/course.cpp: course rows from the executable's course tables, lookups and lists.
#include "sim/course.hpp"

#include <algorithm>
#include <iterator>
#include <ranges>

#include "base/text.hpp"

namespace gw::sim {

namespace {

// Nine worlds of four slots make the 36 cells. The path limit bounds read_path when no zero byte
// turns up.
constexpr std::size_t PATH_MAX_BYTES = 64;
constexpr std::uint32_t WORLD_CELLS = 36;

struct Kinds {
  std::int16_t slot_kind;
  std::int16_t course_kind;
  std::int16_t kart_count;
};

// Fields come back as slot_kind, course_kind, kart_count. A course in no slot has world 0xFF,
// falls past every test and gets the plain race values {0, 1, 6}.
Kinds kinds_of(std::uint8_t world, std::uint8_t slot) {
  if (world <= 5) {
    switch (slot) {
      case 0:
        return {0, 1, 6};
      case 1:
        return {1, 1, 6};
      case 2:
        return {2, 2, 6};
      default:
        return {3, 3, 1};
    }
  }
  if (world == 6) return {0, 1, 6};
  if (world == 7) return {0, 1, 5};
  if (world == 8) return {2, 2, 5};
  return {0, 1, 6};
}

// Copies bytes until a zero or until 64 are collected, so a longer text is cut rather than read
// on. The slash change matters to course_row, which splits the name off at the last '/'.
std::string read_path(const ExeText& exe, std::uint32_t addr) {
  std::string raw;
  for (std::uint32_t a = addr; raw.size() < PATH_MAX_BYTES; ++a) {
    const std::uint8_t b = exe_u8(exe, a);
    if (b == 0) break;
    raw.push_back(static_cast<char>(b));
  }
  std::string path = base::ascii_upper(base::utf8_lossy(std::string_view(raw)));
  std::ranges::replace(path, '\\', '/');
  return path;
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

// The title course gets battle kinds in course_row as well, so it has to be excluded here by id.
bool is_battle(const CourseRow& row) {
  return row.slot_kind == 2 && row.course_kind == 2 && course_in_world_table(row) &&
         row.id != COURSE_TITLE;
}

std::vector<CourseRow> all_rows(const ExeText& exe) { return course_rows(exe, 0, COURSE_ID_END); }

std::vector<CourseRow> keep(std::vector<CourseRow> rows, bool (*pred)(const CourseRow&)) {
  // Erasing in place keeps the remaining rows in id order, as the lists promise.
  std::erase_if(rows, [pred](const CourseRow& r) { return !pred(r); });
  return rows;
}

}  // namespace

std::optional<CourseRow> course_row(const ExeText& exe, std::uint8_t id) {
  if (id >= COURSE_ID_END || id == COURSE_NONE) return std::nullopt;
  const std::uint32_t pointer = exe_u32(exe, COURSE_PATH_POINTERS_ADDR + 4u * id);
  // The pointer is tested before read_path follows it, so an entry without a readable target
  // yields no row instead of a fault.
  if (!exe_readable(exe, pointer)) return std::nullopt;

  CourseRow row;
  row.id = id;
  row.path = read_path(exe, pointer);
  const auto cut = row.path.rfind('/');
  row.name = cut == std::string::npos ? row.path : row.path.substr(cut + 1);
  if (row.name.empty()) return std::nullopt;

  // The first matching cell wins. Cell 14 gives world 14 / 4 = 3 and slot 14 % 4 = 2; without a
  // match both stay NO_SLOT.
  for (std::uint32_t cell = 0; cell < WORLD_CELLS; ++cell) {
    if (exe_u8(exe, COURSE_WORLD_TABLE_ADDR + cell) == id) {
      row.world = static_cast<std::uint8_t>(cell / 4);
      row.slot = static_cast<std::uint8_t>(cell % 4);
      break;
    }
  }
  const Kinds k = kinds_of(row.world, row.slot);
  row.slot_kind = k.slot_kind;
  row.course_kind = k.course_kind;
  row.kart_count = k.kart_count;
  // Slots 1 and 3 of worlds 0..5 keep the kinds of their slot; anywhere else these two ids become
  // battle kind, while kart_count stays as kinds_of set it.
  const bool race_slot_of_world = row.world <= 5 && (row.slot == 1 || row.slot == 3);
  if ((id == 27 || id == COURSE_TITLE) && !race_slot_of_world) {
    row.slot_kind = 2;
    row.course_kind = 2;
  }

  const std::uint32_t rec = COURSE_RECORDS_ADDR + COURSE_RECORD_SIZE * id;
  row.course_byte_0 = exe_u8(exe, rec + 0);
  row.course_byte_1 = exe_u8(exe, rec + 1);
  row.course_byte_2 = exe_u8(exe, rec + 2);
  row.music_track = exe_u8(exe, rec + 3);
  row.course_word_4 = exe_i16(exe, rec + 4);
  row.record_flags = exe_u16(exe, rec + 6);
  row.course_byte_8 = exe_u8(exe, rec + 8);
  row.course_byte_9 = exe_u8(exe, rec + 9);
  row.course_byte_10 = exe_u8(exe, rec + 10);
  row.course_byte_11 = exe_u8(exe, rec + 11);

  // The times are four 32-bit values per world, so world 2, slot 3 lies at offset 32 + 12 = 44.
  // Without the test, NO_SLOT would index far past the table.
  if (course_in_world_table(row)) {
    row.record_lap = exe_u32(exe, COURSE_RECORD_TIMES_ADDR + 16u * row.world + 4u * row.slot);
  }
  return row;
}

std::optional<CourseRow> course_row_by_arg(const ExeText& exe, std::string_view text) {
  if (const auto number = base::parse_int<std::uint8_t>(text)) return course_row(exe, *number);
  std::string wanted = base::ascii_upper(text);
  std::ranges::replace(wanted, '-', '_');
  // Rows are tried in id order, so of two courses with the same name the lower id is returned.
  for (CourseRow& row : all_rows(exe)) {
    if (row.name == wanted || row.path == wanted) return std::move(row);
  }
  return std::nullopt;
}

std::vector<CourseRow> course_rows(const ExeText& exe, std::uint32_t first, std::uint32_t end) {
  std::vector<CourseRow> rows;
  for (std::uint32_t id = first; id < end; ++id) {
    // Must come before the cast: id 256 would turn into 0 and repeat the first course.
    if (id > 0xFF) break;  // ids are bytes; none above 36 exists
    if (auto row = course_row(exe, static_cast<std::uint8_t>(id))) rows.push_back(std::move(*row));
  }
  return rows;
}

bool course_is_numbered(const CourseRow& row) {
  return row.course_kind == 1 && course_in_world_table(row) && starts_with(row.path, "COURSE_");
}

bool course_is_stunt(const CourseRow& row) {
  return row.slot_kind == 3 && row.course_kind == 3 && starts_with(row.path, "STUNT");
}

std::vector<CourseRow> course_list_a(const ExeText& exe) {
  return keep(all_rows(exe), course_is_numbered);
}
std::vector<CourseRow> course_list_b(const ExeText& exe) { return keep(all_rows(exe), is_battle); }
std::vector<CourseRow> course_list_c(const ExeText& exe) {
  return keep(all_rows(exe), course_is_stunt);
}

std::vector<CourseRow> course_lists_collect(const ExeText& exe) {
  const std::vector<CourseRow> rows = all_rows(exe);
  std::vector<CourseRow> out;
  // One pass per predicate over the same rows gives the group order, with id order kept inside
  // each group.
  for (bool (*pred)(const CourseRow&) : {course_is_numbered, course_is_stunt, is_battle}) {
    std::ranges::copy_if(rows, std::back_inserter(out), pred);
  }
  return out;
}

}  // namespace gw::sim
