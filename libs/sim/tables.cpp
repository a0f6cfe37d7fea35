// libs/sim/tables.cpp: tables copied out of the executable and the routines that run on them.
#include "sim/tables.hpp"

#include <algorithm>
#include <cstring>

#include "sim/course.hpp"
#include "sim/fixed.hpp"

namespace gw::sim {

namespace {

// Turns raw bytes of the PlayStation executable into tables and runs the game's integer maths on
// them. One loader reads by file offset and the other by address, but both fill the same three
// trigonometry tables, so the angle functions run on either. The course draws and the triple
// reader take bytes straight from the text and advance a cursor the caller owns, so their results
// repeat from the same cursor and inputs.
constexpr std::uint32_t COSINE_POINTER_MIN = 0x800A88C0;
// Sine entry 1024, the cosine of 0, sits at 0x800A90C0. It is the last start from which 4096
// entries still fit in the table's 5120.
constexpr std::uint32_t COSINE_POINTER_MAX = 0x800A90C1;
constexpr std::size_t TRIG_MIN_FILE = 0x9B8C0;    // the end of the sine table
constexpr std::size_t COSINE_MIN_FILE = 0xA0724;  // the end of the cosine pointer
constexpr std::uint32_t WORLD_TABLE_ADDR = 0x800AC1E4;
constexpr std::uint32_t RECORD_TIMES_ADDR = 0x80023678;

// The caller has checked that the run lies inside the file.
std::vector<std::int16_t> file_i16s(std::span<const std::uint8_t> file, std::size_t offset,
                                    std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = offset + 2 * i;
    // Low byte first: 0x34, 0xF2 is 0xF234, which the cast turns into -3532.
    out[i] = static_cast<std::int16_t>(file[at] | (file[at + 1] << 8));
  }
  return out;
}

std::int32_t sin_at(std::span<const std::int16_t> sine, std::int32_t index) {
  return table_at(sine, index);
}

void push_recent(RecentCourses& recent, std::uint8_t v) {
  // The right side is built before the assignment, so the two newer entries move down and the
  // oldest drops out.
  recent.ids = {v, recent.ids[0], recent.ids[1]};
}

bool is_recent(const RecentCourses& recent, std::uint8_t v) {
  return std::ranges::find(recent.ids, v) != recent.ids.end();
}

}  // namespace

std::optional<TrigTables> trig_tables_from_exe(std::span<const std::uint8_t> file) {
  if (file.size() <= 7 || std::memcmp(file.data(), "PS-X EXE", 8) != 0) return std::nullopt;
  if (file.size() < TRIG_MIN_FILE) return std::nullopt;
  TrigTables t;
  t.sin = file_i16s(file, SINE_FILE_OFFSET, SINE_COUNT);
  // This size also covers the arctangent and square-root runs read below, which end before it.
  if (file.size() < COSINE_MIN_FILE) return std::nullopt;
  const std::size_t p = COSINE_POINTER_FILE_OFFSET;
  const std::uint32_t cos_ptr = static_cast<std::uint32_t>(file[p]) |
                                (static_cast<std::uint32_t>(file[p + 1]) << 8) |
                                (static_cast<std::uint32_t>(file[p + 2]) << 16) |
                                (static_cast<std::uint32_t>(file[p + 3]) << 24);
  // The pointer is only checked, not stored; cosines are read from the sine table at + 1024.
  if (cos_ptr < COSINE_POINTER_MIN || cos_ptr > COSINE_POINTER_MAX) return std::nullopt;
  t.atan = file_i16s(file, ATAN_FILE_OFFSET, ATAN_COUNT);
  t.sqrt = file_i16s(file, SQRT_FILE_OFFSET, SQRT_COUNT);
  return t;
}

std::int16_t trig_sin(const TrigTables& t, std::int32_t angle) {
  return table_at(t.sin, angle & ANGLE_MASK);
}

std::int16_t trig_cos(const TrigTables& t, std::int32_t angle) {
  // Masking comes before the offset: 4095 + 1024 = 5119 is the table's last entry.
  return table_at(t.sin, (angle & ANGLE_MASK) + 1024);
}

// Divides the smaller magnitude by the larger to get a table index in 1/1024 steps, then unfolds
// the angle by the steeper axis and the signs. For y = 1, x = -1 the index is 1024 and its entry
// 512, so r = 1024 - 512 = 512, then 2048 - 512 = 1536.
std::int32_t fixed_ratan2(const TrigTables& t, std::int32_t y, std::int32_t x) {
  // The game tests these bits to keep `<< 10` from overflowing.
  constexpr std::int32_t HIGH_BITS = 0x7FE00000;
  const std::span<const std::int16_t> atan(t.atan);
  const std::int32_t ax = wrap_abs(x);
  const std::int32_t ay = wrap_abs(y);
  if (ax == 0 && ay == 0) return 0;
  std::int32_t r;
  if (ay < ax) {
    std::int32_t v;
    if ((ay & HIGH_BITS) != 0) {
      // Shifts the divisor down instead of the dividend up. The divisor is then at least 2048, so
      // the bits it loses cannot push the quotient past entry 1024.
      v = fixed_div(ay, static_cast<std::int32_t>(lsr(ax, 10)));
    } else {
      v = fixed_div(shl(ay, 10), ax);
    }
    r = table_at(atan, v);
  } else {
    std::int32_t v;
    if ((ax & HIGH_BITS) != 0) {
      v = fixed_div(ax, asr(ay, 10));
    } else {
      v = fixed_div(shl(ax, 10), ay);
    }
    r = 1024 - table_at(atan, v);
  }
  if (x < 0) r = 2048 - r;
  if (y < 0) r = -r;
  return r;
}

WorldTables world_tables(const ExeText& exe) {
  WorldTables t;
  t.sin = exe_i16_run(exe, SINE_ADDR, SINE_COUNT);
  t.atan = exe_i16_run(exe, ATAN_ADDR, ATAN_COUNT);
  t.sqrt = exe_i16_run(exe, SQRT_ADDR, SQRT_COUNT);
  // This run ends exactly where sqrt begins; fixed_distance reads it when its index falls below
  // sqrt.
  t.sqrt_before = exe_i16_run(exe, SQRT_BEFORE_ADDR, SQRT_COUNT);
  t.surface_table = exe_record8_run(exe, SURFACE_TABLE_ADDR, SURFACE_COUNT);
  t.shorts_a = exe_i16_run(exe, SHORTS_A_ADDR, SHORTS_A_COUNT);
  t.vehicle_stats = exe_record8_run(exe, VEHICLE_STATS_ADDR, VEHICLE_STATS_COUNT);
  t.item_draws = exe_byte_run(exe, ITEM_DRAWS_ADDR, 1, 0, ITEM_DRAWS_COUNT);
  return t;
}

// Shifts the squared distance into 64..255, looks up the root and undoes half the shift. For a
// distance of 100, s = 10000, n = 18 and norm = 156, so entry 92 is shifted up by 6, then down by
// 12.
std::int32_t fixed_distance(const WorldTables& t, const Point3& p, const Point3& q) {
  std::int32_t s = 0;
  for (int i = 0; i < 3; ++i) {
    const std::int32_t d = wrap_sub(q[i], p[i]);
    s = wrap_add(s, wrap_mul(d, d));
  }
  // Both values would make u zero, which has no top bit to normalise by.
  if (s == 0 || s == -1) return 0;
  const std::uint32_t u = s >= 0 ? static_cast<std::uint32_t>(s) : ~static_cast<std::uint32_t>(s);
  // Rounded down to even, because the root halves the shift and an odd one would leave a factor of
  // root 2.
  const unsigned n = leading_zeros(u) & ~1u;
  const std::int32_t norm = u > 255 ? asr(s, 24 - n) : shl(s, n - 24);
  // A sum that wrapped negative gives a negative norm: -100 means sqrt index -164, which is entry
  // 28 of sqrt_before.
  const std::int32_t e =
      norm - 64 >= 0 ? table_at(t.sqrt, norm - 64) : table_at(t.sqrt_before, norm + 128);
  return static_cast<std::int32_t>(lsr(shl(e, (30 - n) / 2), 12));
}

std::uint32_t trig_yaw_pitch_between(const TrigTables& t, const Point3& p, const Point3& q) {
  const std::span<const std::int16_t> sine(t.sin);
  // The vertical difference carries a fixed bias of 32768. The shifts by 5 leave more room for the
  // products below in 32 bits.
  const std::int32_t dy = wrap_neg(asr(wrap_sub(wrap_sub(p[1], q[1]), 32768), 5));
  const std::int32_t dz = asr(wrap_sub(p[2], q[2]), 5);
  const std::int32_t yaw = fixed_ratan2(t, dz, dy);
  const std::int32_t i = wrap_neg(yaw) & ANGLE_MASK;
  // Turning (dy, dz) by the yaw leaves its length in m, about 500 for 300 and 400; the pitch is
  // then the x difference against m.
  const std::int32_t m = div_pow2(
      wrap_sub(wrap_mul(sin_at(sine, i + 1024) >> 2, dy), wrap_mul(sin_at(sine, i) >> 2, dz)), 12);
  const std::int32_t pitch = fixed_ratan2(t, asr(wrap_sub(p[0], q[0]), 5), m);
  // The mask drops the sign bits, so a pitch of -512 is stored as 3584.
  return (static_cast<std::uint32_t>(shl(pitch, 16)) & 0x0FFF0000u) | static_cast<std::uint32_t>(i);
}

// Same rotation as trig_yaw_pitch_between without the bias or the scaling down, so the y-z length
// must stay below 524288 or m wraps.
YawPitch trig_yaw_pitch_of(const TrigTables& t, const Point3& v) {
  const std::span<const std::int16_t> sine(t.sin);
  const std::int32_t neg_vy = wrap_neg(v[1]);
  const std::int32_t yaw = fixed_ratan2(t, v[2], neg_vy);
  const std::int32_t i = wrap_neg(yaw) & ANGLE_MASK;
  const std::int32_t m = div_pow2(
      wrap_sub(wrap_mul(sin_at(sine, i + 1024) >> 2, neg_vy), wrap_mul(v[2], sin_at(sine, i) >> 2)),
      12);
  const std::int32_t pitch = fixed_ratan2(t, v[0], m) & ANGLE_MASK;
  return {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(pitch)};
}

std::array<std::int16_t, 3> trig_angles_vector(std::span<const std::int16_t> sine, std::int32_t a,
                                               std::int32_t b, unsigned shift) {
  // A sine of 16384 shifted by 5 is 512, an eighth of a turn, so y swings that far either way, or
  // half as far with shift 6. With both sines 0 the result is (0, -4096, 0).
  const std::int32_t y = div_pow2(sin_at(sine, a & ANGLE_MASK), shift) & ANGLE_MASK;
  const std::int32_t p = div_pow2(sin_at(sine, b & ANGLE_MASK), 5) & ANGLE_MASK;
  const std::int32_t cos_p = sin_at(sine, p + 1024);
  return {
      static_cast<std::int16_t>(asr(wrap_neg(sin_at(sine, p)), 2)),
      static_cast<std::int16_t>(asr(wrap_neg(wrap_mul(sin_at(sine, y + 1024), cos_p)), 16)),
      static_cast<std::int16_t>(asr(wrap_mul(sin_at(sine, y), cos_p), 16)),
  };
}

// Takes the angle of the combined term y against m2. With pitch and heading 0 these are minus the
// sine and the cosine of roll, so a roll of 100 gives about -100.
std::int32_t kart_lean_angle_of(const TrigTables& t, std::uint16_t pitch, std::uint16_t heading,
                                std::uint16_t roll) {
  const std::span<const std::int16_t> sine(t.sin);
  const std::int32_t a = roll;
  const std::int32_t b = pitch;
  const std::int32_t c = wrap_neg(heading) & ANGLE_MASK;
  const std::int32_t cos_a = sin_at(sine, a + 1024) >> 2;
  const std::int32_t m1 = wrap_neg(sin_at(sine, a) >> 2);
  const std::int32_t m2 = div_pow2(wrap_mul(sin_at(sine, b + 1024) >> 2, cos_a), 12);
  const std::int32_t m3 = div_pow2(wrap_mul(sin_at(sine, b) >> 2, cos_a), 12);
  const std::int32_t y = div_pow2(
      wrap_add(wrap_mul(sin_at(sine, c) >> 2, m3), wrap_mul(m1, sin_at(sine, c + 1024) >> 2)), 12);
  return fixed_ratan2(t, y, m2);
}

std::array<std::int32_t, 3> race_table_next_triple(const ExeText& exe, std::uint32_t& cursor) {
  std::array<std::int32_t, 3> out{};
  for (auto& v : out) {
    // 0xFF is -1 and gives -2; results are even, from -256 to 254.
    v = static_cast<std::int8_t>(exe_u8(exe, cursor)) * 2;
    cursor += 1;
  }
  return out;
}

std::array<std::int32_t, 2> exe_camera_pair(const ExeText& exe) {
  return {exe_i16(exe, CAMERA_PAIR_ADDR), exe_i16(exe, CAMERA_PAIR_ADDR + 2)};
}

SaveTables save_course_tables(const ExeText& exe) {
  SaveTables t;
  for (std::uint32_t i = 0; i < 36; ++i) {
    // Laid out as 4 * world + slot, the indexing both draws below use: entry 25 is world 6, slot
    // 1.
    t.slot_courses[i] = exe_u8(exe, WORLD_TABLE_ADDR + i);
    t.default_times[i] = static_cast<std::int32_t>(exe_u32(exe, RECORD_TIMES_ADDR + 4 * i));
  }
  for (std::uint32_t id = 0; id < t.course_bytes.size(); ++id) {
    t.course_bytes[id] = exe_u8(exe, COURSE_RECORDS_ADDR + COURSE_RECORD_SIZE * id + 8);
  }
  for (std::uint32_t c = 0; c < t.character_flags.size(); ++c) {
    t.character_flags[c] = exe_u8(exe, CHARACTER_RECORDS_ADDR + CHARACTER_RECORD_SIZE * c);
  }
  for (std::uint32_t c = 0; c < t.character_vehicles.size(); ++c) {
    t.character_vehicles[c] = exe_u8(exe, CHARACTER_RECORDS_ADDR + CHARACTER_RECORD_SIZE * c + 1);
  }
  for (std::uint32_t i = 0; i < LEAGUE_BYTES_COUNT; ++i) {
    t.save_bytes[i] = exe_u8(exe, LEAGUE_BYTES_ADDR + i);
  }
  return t;
}

TitleCodeEntry title_code_matcher_new(const ExeText& exe) {
  TitleCodeEntry e;
  e.latch = 1;
  std::uint32_t addr = TITLE_CODES_ADDR;
  for (auto& row : e.rows) {
    // addr runs on from row to row, so the codes are 70 consecutive bytes.
    for (auto& b : row) b = exe_u8(exe, addr++);
  }
  e.history.fill(0xFF);
  return e;
}

std::uint8_t demo_next_course(const ExeText& exe, std::uint32_t& cursor,
                              const std::array<std::uint8_t, 4>& available, RecentCourses& recent) {
  // Each try uses up two bytes even when refused, and only an accepted id or a fault at the end of
  // the text leaves the loop. Bytes 20 and 6 give world 6, slot 2, table entry 26, which needs
  // available[2] set.
  for (;;) {
    const std::uint8_t b1 = exe_u8(exe, cursor);
    const std::uint8_t b2 = exe_u8(exe, cursor + 1);
    cursor += 2;
    const std::uint32_t world = b1 % 7u;
    const std::uint32_t slot = b2 & 3u;
    if (world <= 5 && slot == 3) continue;
    if (world == 6 && available[slot] == 0) continue;
    const std::uint8_t id = exe_u8(exe, WORLD_TABLE_ADDR + 4 * world + slot);
    if (id == 0xFF || is_recent(recent, id)) continue;
    push_recent(recent, id);
    return id;
  }
}

std::uint8_t course_music_next(const ExeText& exe, std::uint32_t& cursor,
                               const std::function<bool(std::uint8_t, std::uint8_t)>& open,
                               RecentCourses& recent) {
  for (;;) {
    const std::uint8_t b1 = exe_u8(exe, cursor);
    const std::uint8_t b2 = exe_u8(exe, cursor + 1);
    cursor += 2;
    const auto world = static_cast<std::uint8_t>(b1 % 6u);
    const auto slot = static_cast<std::uint8_t>(b2 & 3u);
    if (!open(world, slot)) continue;
    const auto id = static_cast<std::int8_t>(exe_u8(exe, WORLD_TABLE_ADDR + 4u * world + slot));
    if (id == -1) continue;
    const std::uint32_t record =
        COURSE_RECORDS_ADDR +
        static_cast<std::uint32_t>(wrap_mul(static_cast<std::int32_t>(COURSE_RECORD_SIZE), id));
    const std::uint8_t track = exe_u8(exe, record + 3);
    // The history holds track numbers here but course ids in demo_next_course, so the two need
    // separate records. Courses sharing a track count as repeats.
    if (track == 0xFF || is_recent(recent, track)) continue;
    push_recent(recent, track);
    return track;
  }
}

}  // namespace gw::sim
