// testkit/exe_tables.cpp: the standard tables of the synthetic executable, one small writer per
// table group. Addresses and overlaps follow the project's executable address map: bytes that
// two tables share are written by one group only, so the builder's conflict check stays quiet.
#include "testkit/exe_tables.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "testkit/exe.hpp"
#include "testkit/exe_effects.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_menus.hpp"
#include "testkit/screen_pictures.hpp"
#include "testkit/exe_sound.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/short_course.hpp"
#include "testkit/str.hpp"

namespace gw::testkit {

std::int16_t sine_entry(std::uint32_t i) {
  return static_cast<std::int16_t>(
      std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * i / 4096.0)));
}

std::int16_t atan_entry(std::uint32_t v) {
  return static_cast<std::int16_t>(std::lround(2048.0 / std::numbers::pi * std::atan(v / 1024.0)));
}

std::int16_t sqrt_entry(std::uint32_t v) {
  return static_cast<std::int16_t>(std::lround(512.0 * std::sqrt(static_cast<double>(v))));
}

namespace {

enum class Kind { None, Race, Battle, Stunt, Ending, Title };

Kind kind_of(std::uint8_t id) {
  if (id == 10) return Kind::None;
  if (id == 29) return Kind::Ending;
  if (id == 30) return Kind::Title;
  if (id == 27) return Kind::Battle;
  for (std::uint32_t cell = 0; cell < STANDARD_WORLD_TABLE.size(); ++cell) {
    if (STANDARD_WORLD_TABLE[cell] != id) continue;
    const std::uint32_t world = cell / 4, slot = cell % 4;
    if (world == 8 || (world <= 5 && slot == 2)) return Kind::Battle;
    if (world <= 5 && slot == 3) return Kind::Stunt;
    return Kind::Race;
  }
  return Kind::Race;
}

std::string display_name(std::uint8_t id) {
  switch (kind_of(id)) {
    case Kind::None:
      return "";
    case Kind::Race:
      return fmt::format("Track {}", id);
    case Kind::Battle:
      return fmt::format("Arena {}", id);
    case Kind::Stunt:
      return fmt::format("Stunt {}", id);
    case Kind::Ending:
      return "Ending";
    case Kind::Title:
      return "Title";
  }
  return "";
}

// Sine (with its cosine pointer), arctangent and square root, by formula. The 192 entries before
// the square-root table are model-pointer space and belong to the model tables.
void put_trig_tables(ExeBuilder& b) {
  for (std::uint32_t i = 0; i < 5120; ++i) b.put_i16(0x800A88C0 + 2 * i, sine_entry(i));
  for (std::uint32_t v = 0; v <= 1024; ++v) b.put_i16(0x800AD608 + 2 * v, atan_entry(v));
  for (std::uint32_t v = 64; v < 256; ++v) b.put_i16(0x800AD2E8 + 2 * (v - 64), sqrt_entry(v));
  b.put_u32(0x800AFF20, 0x800A90C0);  // the cosine half of the sine table
}

// Path pointers, world table, record times, the 12-byte records of ids 0..36 (records 37..39
// are surface records) and the course display names by world cell.
void put_course_tables(ExeBuilder& b) {
  for (std::uint8_t id = 0; id < 37; ++id) {
    const std::uint32_t slot = 0x800ACAA0 + 4u * id;
    if (id == 10) {
      b.put_u32(slot, 0);
    } else {
      b.put_pointer_to_text(slot, standard_course_path(id));
    }
    const std::uint32_t rec = 0x800ACB34 + 12u * id;
    b.put_u16(rec + 0, 0);  // picture decode context
    b.put_u8(rec + 2, 0);
    b.put_u8(rec + 3, standard_music_track(id));
    const bool jingle = id == STANDARD_JINGLE_COURSE || id == SHORT_COURSE_ID;
    b.put_u16(rec + 4, jingle ? STANDARD_JINGLE_START_WORD : 0xFFFF);
    b.put_u16(rec + 6, standard_course_flags(id));  // minimap only on the race course
    b.put_u8(rec + 8, id == 10 ? 0xFF : id % 8);    // time-trial record character
    b.put_u8(rec + 9, id == SHORT_COURSE_ID ? STANDARD_COURSE_MOVIE : 0xFF);  // first-load movie
    b.put_u8(rec + 10, jingle ? 1 : 0);  // bit 0: start word + 1
    b.put_u8(rec + 11, 0);  // depth base
  }
  for (std::uint32_t cell = 0; cell < STANDARD_WORLD_TABLE.size(); ++cell) {
    const std::uint8_t id = STANDARD_WORLD_TABLE[cell];
    b.put_u8(0x800AC1E4 + cell, id);
    b.put_u32(0x80023678 + 4 * cell, standard_record_time(cell));
    b.put_pointer_to_text(0x800AB364 + 4 * cell, id == 0xFF ? "" : display_name(id));
  }
}

// Surface records 0..23 (records 24..31 are vehicle statistics 0..7), the vehicle statistics
// and the item draws. Surface bytes 0..3 scale the handling by n / 128: 128 leaves it alone.
void put_handling_tables(ExeBuilder& b) {
  for (std::uint32_t s = 0; s < 24; ++s) {
    const std::uint8_t rec[8] = {128, 128, 128, 128, 0, 160, 150, 130};
    b.put_bytes(0x800ACCF0 + 8 * s, rec);
  }
  for (std::uint32_t v = 0; v < 48; ++v) {
    const std::uint8_t rec[8] = {100, 100, 100, 100, 100, 0, 0, 0};
    b.put_bytes(0x800ACDB0 + 8 * v, rec);
  }
  for (std::uint32_t i = 0; i < 32; ++i)
    b.put_u8(0x800AC178 + i, static_cast<std::uint8_t>(i % 4 + 1));
}

// The bytes the game draws its random numbers from (game code in the real executable): the
// cycle 0x8001F94C..0x8001FF28 and the stretch after it that long walks run into, up to the
// next table.
void put_random_stream(ExeBuilder& b) {
  std::uint32_t seed = 0x2545F491;
  for (std::uint32_t a = 0x8001F94C; a < 0x80020F1C; ++a) {
    seed = seed * 1664525u + 1013904223u;
    b.put_u8(a, static_cast<std::uint8_t>(seed >> 24));
  }
}

// League course ids and the title screen's seven code rows (codes 0..3).
void put_save_tables(ExeBuilder& b) {
  b.put_bytes(0x800AD078, STANDARD_LEAGUES);
  for (std::uint32_t row = 0; row < 7; ++row) {
    for (std::uint32_t j = 0; j < 10; ++j) {
      b.put_u8(0x800AD08C + 10 * row + j, static_cast<std::uint8_t>((row * 3 + j * (row + 1)) % 4));
    }
  }
}

// Course-grid levels, the ending's credit lines and the camera pair.
void put_front_end_tables(ExeBuilder& b) {
  for (std::uint32_t i = 0; i < 28; ++i) b.put_u16(0x800AD0D4 + 2 * i, STANDARD_GRID_LEVEL);
  struct Line {
    const char* text;
    std::uint8_t style;
  };
  // The "?" line is the one the ending turns into a picture once everything is won.
  const Line lines[] = {{"GEARWHIRL RACING", 2}, {nullptr, 0}, {"TEST CREW", 1},
                        {"A. TESTER", 0},        {"?", 0},     {"THE END", 2}};
  std::uint32_t a = 0x800AB488;
  for (std::size_t i = 0; i < std::size(lines); ++i, a += 8) {
    if (lines[i].text) {
      b.put_pointer_to_text(a, lines[i].text);
    } else {
      b.put_u32(a, 0);
    }
    const bool last = i + 1 == std::size(lines);
    const std::uint8_t tail[4] = {lines[i].style, 0, 0, static_cast<std::uint8_t>(last ? 1 : 0)};
    b.put_bytes(a + 4, tail);
  }
  b.put_i16(0x800B078A, STANDARD_CAMERA_LO);
  b.put_i16(0x800B078C, STANDARD_CAMERA_HI);
}

}  // namespace

std::string standard_course_path(std::uint8_t id) {
  switch (kind_of(id)) {
    case Kind::None:
      return "";
    case Kind::Race:
      return fmt::format("COURSE_{:02}\\TRACK{:02}", id, id);
    case Kind::Battle:
      return fmt::format("ARENAS\\ARENA{:02}", id);
    case Kind::Stunt:
      return fmt::format("STUNT\\STUNT{:02}", id);
    case Kind::Ending:
      return "ENDING\\ENDING";
    case Kind::Title:
      return "TITLE\\TITLE";
  }
  return "";
}

std::uint8_t standard_music_track(std::uint8_t id) {
  return id == 10 ? 0xFF : static_cast<std::uint8_t>(1 + id % 12);
}

std::uint32_t standard_record_time(std::uint32_t cell) {
  if (cell >= STANDARD_WORLD_TABLE.size() || STANDARD_WORLD_TABLE[cell] == 0xFF) return 0;
  return 27000 + 600 * cell;  // 90 s, then 2 s more per cell
}

void ExeBuilder::standard_tables() {
  put_trig_tables(*this);
  put_course_tables(*this);
  put_handling_tables(*this);
  put_random_stream(*this);
  put_save_tables(*this);
  put_front_end_tables(*this);
  put_hud_tables(*this);
  put_menu_texts(*this);
  put_title_code_names(*this);
  put_sound_tables(*this);
  put_effects_tables(*this);
  put_xa_file_list(*this, STANDARD_XA_FILES);
}

}  // namespace gw::testkit
