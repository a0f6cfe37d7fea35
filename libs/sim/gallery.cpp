// libs/sim/gallery.cpp: the character gallery's wall, cursor, shows, poses and kart records.
#include "sim/gallery.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/race.hpp"
#include "sim/record_bytes.hpp"

namespace gw::sim {
namespace {

using I32 = std::int32_t;

// A grid byte with this bit set holds no character, so the characters a cell can give are 0 to
// 127.
constexpr std::uint8_t EMPTY_CELL_BIT = 0x80;

// Characters from 32 up have no bit in the word: they count as locked.
bool unlocked_in(std::uint32_t characters, std::uint8_t character) {
  return character < 32 && ((characters >> character) & 1u) != 0;
}

// The cursor bytes are signed: a step left from column 0 is -1, which clamps back to 0.
std::uint8_t clamp_cursor(std::uint8_t v) {
  const std::int32_t signed_v = static_cast<std::int8_t>(v);
  return static_cast<std::uint8_t>(std::clamp<std::int32_t>(signed_v, 0, GALLERY_SIZE - 1));
}

// The character of a cell, or none for an empty one.
std::optional<std::uint8_t> cell_character(const ExeText& exe, std::uint32_t cell) {
  const std::uint8_t c = exe_u8(exe, GALLERY_GRID_ADDR + cell);
  if ((c & EMPTY_CELL_BIT) != 0) return std::nullopt;
  return c;
}

// Both coordinates are checked here because gallery_input clamps only the column again. A position
// outside the wall counts as an empty cell rather than reading a neighbouring byte.
std::optional<std::uint8_t> cursor_character(const GalleryScene& scene, const ExeText& exe) {
  if (scene.row >= GALLERY_SIZE || scene.column >= GALLERY_SIZE) return std::nullopt;
  return cell_character(exe, scene.row * GALLERY_SIZE + scene.column);
}

// The difference is taken in 64 bits so that no unsigned count can wrap it: 5 less 8 gives 0.
I32 sub_not_below_zero(I32 v, std::uint32_t n) {
  const std::int64_t r = static_cast<std::int64_t>(v) - static_cast<std::int64_t>(n);
  return r < 0 ? 0 : static_cast<I32>(r);
}

I32 add_vblanks(I32 v, std::uint32_t n) { return wrap_add(v, static_cast<I32>(n)); }

// Pose 0 forward, 1 and 2 turned; column 0 never turns to 2, column 4 never to 1.
bool pose_allowed(std::uint8_t pose, std::uint32_t column) {
  if (column == 0 && pose == 2) return false;
  if (column == GALLERY_SIZE - 1 && pose == 1) return false;
  return true;
}

// Spring positions are 64 times the display angles: gallery_tick divides by 64, so 0xC000 stands
// for 768 of 4096, or 67.5 degrees. A pose other than 1 or 2 faces forward.
I32 pose_yaw_target(std::uint8_t pose) {
  if (pose == 1) return -0xC000;
  if (pose == 2) return 0xC000;
  return 0;
}

using record_bytes::put_u8, record_bytes::put_u16, record_bytes::put_i16, record_bytes::put_i32;
void put_matrix(std::vector<std::uint8_t>& r, std::size_t at, const Matrix3& m) {
  for (std::size_t k = 0; k < 9; ++k) put_i16(r, at + 2 * k, m[k]);
}

// Quarter-turn-shifted sine reads of the entry's tilt angles (12-bit, so always in the table).
I32 tilt_sin(const TrigTables& t, I32 a) { return table_at(t.sin, a & 0xFFF) >> 2; }
// The mask is applied before the quarter turn is added, so the index reaches 5119 and the sine
// table must extend a quarter turn past its full circle.
I32 tilt_cos(const TrigTables& t, I32 a) { return table_at(t.sin, (a & 0xFFF) + 1024) >> 2; }

// Builds a turn by b about the third axis followed by a turn by a about the first, each from half
// the displayed tilt. Entries are narrowed to their low 16 bits without saturation.
Matrix3 body_matrix(const TrigTables& t, const GalleryEntry& e) {
  const I32 a = e.display[0] / 2;
  const I32 b = e.display[1] / 2;
  const I32 sa = tilt_sin(t, a), ca = tilt_cos(t, a), sb = tilt_sin(t, b), cb = tilt_cos(t, b);
  const auto i16 = [](I32 v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); };
  return Matrix3{
      i16(cb),
      i16(wrap_neg(sb)),
      0,
      i16(mul_trunc12(sb, ca)),
      i16(mul_trunc12(cb, ca)),
      i16(wrap_neg(sa)),
      i16(mul_trunc12(sb, sa)),
      i16(mul_trunc12(cb, sa)),
      i16(ca),
  };
}

}  // namespace

// Draws one byte from the race's table per cell, in cell order, to stagger the first pose changes.
// The draws advance state held in the race, so changing their number or order changes what later
// draws return.
GalleryScene gallery_new(RaceContext& race, const SimSession& session, std::uint8_t saved_row,
                         std::uint8_t saved_column) {
  GalleryScene scene;
  for (std::uint32_t cell = 0; cell < GALLERY_CELLS; ++cell) {
    GalleryEntry& e = scene.entries[cell];
    const I32 row = static_cast<I32>(cell / GALLERY_SIZE);
    const I32 column = static_cast<I32>(cell % GALLERY_SIZE);
    // Columns are 19200 apart and rows 24000 apart. Cell 7 is row 1, column 2, which puts it at x
    // 1638400, y 0.
    e.pos = {1600000 + 19200 * column, -24000 + 24000 * row, -29376};
    e.pose_timer = static_cast<std::int16_t>(GALLERY_SHOW_WAIT +
                                             race_table_next_byte(race, session.world.exe));
  }
  scene.show_timer = GALLERY_SHOW_WAIT;
  scene.idle = 0;
  scene.row = clamp_cursor(saved_row);
  scene.column = clamp_cursor(saved_column);
  // No occupied cell can yield 255, so the first idle show is never refused as a repeat.
  scene.last_shown = 255;
  // Starting equal to the column keeps the first gallery_input from reporting a move.
  scene.last_column = scene.column;
  return scene;
}

// Leaving is decided first and returns before the cursor or timers are touched. Then come the
// cursor, a show started by selecting, a show started by idling, and last the idle count. A select
// outranks both back and the idle limit.
GalleryInput gallery_input(GalleryScene& scene, RaceContext& race, const SimSession& session,
                           bool select, bool back, bool busy, std::uint32_t characters) {
  GalleryInput out;
  const ExeText& exe = session.world.exe;
  if (!select) {
    if (back) {
      scene.idle = 0;
      out.leave = true;
      return out;
    }
    if (scene.idle > GALLERY_IDLE_LIMIT) {
      out.leave = true;
      return out;
    }
  }
  // Clamping comes before the comparison, so pushing against an edge is not reported as a column
  // change.
  scene.column = clamp_cursor(scene.column);
  out.column_changed = scene.column != scene.last_column;
  scene.last_column = scene.column;

  std::optional<std::pair<std::uint8_t, std::uint8_t>> show;  // (character, variant)
  // Each show restarts the wait and remembers its character, which the idle branch uses to avoid
  // showing the same one twice running.
  const auto start_show = [&](std::uint8_t character, std::uint8_t variant) {
    show = {character, variant};
    scene.show_timer = GALLERY_SHOW_WAIT;
    scene.last_shown = character;
  };

  if (select) {
    scene.idle = 0;
    if (const auto c = cursor_character(scene, exe)) {
      // The character is reported even when it is locked or a show is refused because of busy.
      out.selected_character = *c;
      if (unlocked_in(characters, *c)) {
        out.select_unlocked = true;
        if (!busy) {
          // Selecting starts a show for these three characters only, with the opposite variant to
          // the one idling gives them.
          if (*c == 13)
            start_show(*c, 1);
          else if (*c == 14 || *c == 23)
            start_show(*c, 0);
        }
      }
    }
  }

  // While busy the show timer stands still, though the idle count below keeps rising. A show just
  // started by selecting already loses this call's vblanks from its wait.
  if (!busy) {
    scene.show_timer = sub_not_below_zero(scene.show_timer, race.vblanks);
    if (!show && scene.show_timer == 0 && scene.idle >= 61) {
      const auto c = cursor_character(scene, exe);
      if (c && unlocked_in(characters, *c) && *c != scene.last_shown) {
        // Only characters without a fixed variant draw a table byte; 128 and above gives variant
        // 1, anything lower variant 0.
        std::uint8_t variant = 0;
        if (*c == 13)
          variant = 0;
        else if (*c == 14 || *c == 23)
          variant = 1;
        else
          variant = (race_table_next_byte(race, exe) >> 7) & 1u;
        start_show(*c, variant);
      }
    }
  }

  scene.idle = add_vblanks(scene.idle, race.vblanks);
  if (show) {
    out.show = true;
    // The character is the low byte and the variant the high byte: character 13 with variant 1
    // gives 0x010D.
    out.show_code = static_cast<std::uint16_t>(show->first | (show->second << 8));
  }
  return out;
}

// For each cell the pose is settled first, then the springs are driven toward it, then the
// displayed angles follow the springs, so a new pose acts within the same tick. Cells draw from
// the shared race table in order.
void gallery_tick(GalleryScene& scene, RaceContext& race, const SimSession& session) {
  const ExeText& exe = session.world.exe;
  const MotionWorld world{session.world.tables, exe};
  // The displayed angles ease at least once even when no vblank has passed, while the pose timers
  // then stay put.
  const std::uint32_t steps = std::max(race.vblanks, 1u);
  for (std::uint32_t cell = 0; cell < GALLERY_CELLS; ++cell) {
    GalleryEntry& e = scene.entries[cell];
    const std::uint32_t column = cell % GALLERY_SIZE;
    // A timer of exactly zero holds the pose indefinitely. One that runs out is rearmed in the
    // same pass, so it does not come to rest there.
    if (e.pose_timer != 0) {
      const std::int64_t left =
          static_cast<std::int64_t>(e.pose_timer) - static_cast<std::int64_t>(race.vblanks);
      e.pose_timer = static_cast<std::int16_t>(std::max<std::int64_t>(left, -32768));
      if (left <= 0) {
        // Each pose has a third of the byte range; at most two of three are refused, and a
        // table that never offers a new one ends in the read past the text.
        std::uint8_t pose = e.pose;
        // Bytes 0 to 85 give pose 0, 86 to 171 pose 1 and the rest pose 2. Each refusal uses up
        // another byte. In column 0 the pose can therefore only alternate between 0 and 1.
        while (pose == e.pose || !pose_allowed(pose, column))
          pose = static_cast<std::uint8_t>(race_table_next_byte(race, exe) / 86);
        e.pose = pose;
        e.pose_timer =
            static_cast<std::int16_t>(GALLERY_SHOW_WAIT + race_table_next_byte(race, exe));
      }
    }
    kart_body_springs(e.springs, race, world, pose_yaw_target(e.pose), 0, 255);
    const SpringBlock& b = e.springs;
    // This order fixes what the display slots mean: body_matrix uses 0 and 1, and
    // gallery_entry_model turns the model by 2, 3 (yaw) and 4.
    const std::array<I32, 5> src = {b.tilt_a_pos[1], b.tilt_b_pos[1], b.tilt_a_pos[2], b.yaw_pos,
                                    b.tilt_b_pos[2]};
    for (std::size_t k = 0; k < 5; ++k) {
      const I32 target = src[k] / 64;
      I32 v = e.display[k];
      // Each step covers a quarter of the remaining distance, truncated: from 0 toward 100 it goes
      // 25, 43, 57. It stops once within 3 of the target, where the quarter becomes zero.
      for (std::uint32_t i = 0; i < steps; ++i)
        v = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<std::uint32_t>(wrap_add(v, wrap_sub(target, v) / 4))));
      e.display[k] = static_cast<std::int16_t>(v);
    }
  }
}

// Builds models only for the cursor's cell and its direct neighbours, at most nine and four in a
// corner, in cell order. Locked characters are included, but their records carry zero scales.
std::vector<GalleryModel> gallery_select(const GalleryScene& scene, const SimSession& session,
                                         std::uint32_t characters) {
  std::vector<GalleryModel> out;
  const I32 row = scene.row, column = scene.column;
  for (std::uint32_t cell = 0; cell < GALLERY_CELLS; ++cell) {
    const I32 r = static_cast<I32>(cell / GALLERY_SIZE), c = static_cast<I32>(cell % GALLERY_SIZE);
    if (std::abs(r - row) > 1 || std::abs(c - column) > 1) continue;
    const auto character = cell_character(session.world.exe, cell);
    if (!character) continue;
    out.push_back(GalleryModel{cell, *character,
                               gallery_entry_model(session, scene.entries[cell], *character,
                                                   unlocked_in(characters, *character))});
  }
  return out;
}

GalleryCell gallery_cell(const GalleryScene& scene, const SimSession& session, bool flag,
                         const std::function<std::int32_t(std::uint8_t)>& measure) {
  // The cursor position is filled in even for an empty cell, where the value stays 0 and shown
  // stays false.
  GalleryCell out{0, scene.row, scene.column, false};
  const auto character = cursor_character(scene, session.world.exe);
  if (!character) return out;
  const I32 word = exe_i16(session.world.exe, GALLERY_CELL_WORD_ADDR + 4u * *character);
  const I32 sum = wrap_add(word, wrap_abs(measure(*character)));
  // The halving is signed and truncates toward zero before the conversion: a word of 10 and a
  // measure of -7 give 17 / 2 = 8.
  out.value = static_cast<std::uint32_t>(sum / 2);
  out.shown = flag && *character == scene.last_shown;
  return out;
}

// The character's own vehicle always comes first and is not put to accept, so the list is never
// empty. The table is then read in order, skipping 0xFF entries and the own vehicle.
std::vector<std::uint8_t> gallery_character_vehicles(
    const SimSession& session, std::uint8_t character,
    const std::function<bool(std::uint8_t)>& accept) {
  const ExeText& exe = session.world.exe;
  const std::uint8_t own = exe_u8(exe, GALLERY_OWN_VEHICLE_ADDR + 20u * character);
  std::vector<std::uint8_t> out{own};
  for (std::uint32_t k = 0; k < GALLERY_CELLS; ++k) {
    const std::uint8_t v = exe_u8(exe, GALLERY_VEHICLES_ADDR + k);
    if (v == 0xFF || v == own) continue;
    if (accept(v)) out.push_back(v);
  }
  return out;
}

// Starts from a zeroed record, so any field not written below reads as 0. Offsets are byte
// positions within that record.
std::vector<std::uint8_t> gallery_entry_model(const SimSession& session, const GalleryEntry& entry,
                                              std::uint8_t character, bool unlocked) {
  const TrigTables& trig = session.world.tables;
  std::vector<std::uint8_t> r(RECORD_SIZE, 0);
  // The position is stored twice: packed at 0, 4 and 8, and again at 816, 824 and 832 with a gap
  // after each value.
  for (std::size_t k = 0; k < 3; ++k) {
    put_i32(r, 4 * k, entry.pos[k]);
    put_i32(r, 816 + 8 * k, entry.pos[k]);
  }
  put_u16(r, 18, 0x4000);
  constexpr Matrix3 IDENTITY{4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  put_matrix(r, 460, fixed_matrix_mul(IDENTITY, body_matrix(trig, entry)));
  I32 yaw = entry.display[3];
  // Halving must come before the mask: -768 becomes -384 and then 3712, whereas masking first
  // would halve 3328 to 1664, a different direction.
  if (character == 14 || character == 32) yaw /= 2;
  put_matrix(
      r, 668,
      trig_rotation_matrix(trig, entry.display[2] & 0xFFF, yaw & 0xFFF, entry.display[4] & 0xFFF));
  const std::vector<std::uint8_t> carried =
      exe_byte_run(session.world.exe, GALLERY_RECORD_BYTES_ADDR, 1, 0, 18);
  // These 18 bytes start right where the nine 16-bit entries of the matrix at 668 end.
  std::copy(carried.begin(), carried.end(), r.begin() + 686);
  // 4096 is full scale. A locked character keeps its position and pose but gets zero in all six
  // scale fields.
  const std::uint16_t scale = unlocked ? 4096 : 0;
  for (std::size_t k = 0; k < 4; ++k) put_u16(r, 1044 + 2 * k, scale);
  put_u16(r, 1052, scale);
  put_u16(r, 1054, scale);
  for (std::size_t k = 0; k < 4; ++k) put_i16(r, 1108 + 2 * k, entry.display[k]);
  put_i16(r, 1116, entry.display[4]);
  put_u8(r, 1188, 255);
  put_u8(r, 1201, 255);
  put_u8(r, 1189, character);
  put_u8(r, 1202, character);
  return r;
}

Matrix3 fixed_matrix_mul(const Matrix3& a, const Matrix3& b) { return matrix_product_sat(a, b); }

}  // namespace gw::sim
