// libs/sim/tables.hpp: the game tables copied out of the executable (trigonometry, square root,
// surfaces, vehicle statistics, item draws, save and title tables), the angle, direction and
// distance routines that run on them, and the executable's byte stream used as random numbers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/exe.hpp"
#include "sim/fixed.hpp"

namespace gw::sim {

// PlayStation addresses of the tables.
inline constexpr std::uint32_t SINE_ADDR = 0x800A88C0;
inline constexpr std::uint32_t SINE_COUNT = 5120;
inline constexpr std::uint32_t ATAN_ADDR = 0x800AD608;
inline constexpr std::uint32_t ATAN_COUNT = 1025;
inline constexpr std::uint32_t SQRT_ADDR = 0x800AD2E8;
inline constexpr std::uint32_t SQRT_COUNT = 192;
inline constexpr std::uint32_t SQRT_BEFORE_ADDR = 0x800AD168;
inline constexpr std::uint32_t SURFACE_TABLE_ADDR = 0x800ACCF0;
inline constexpr std::uint32_t SURFACE_COUNT = 32;
inline constexpr std::uint32_t SHORTS_A_ADDR = 0x800A88AA;
inline constexpr std::uint32_t SHORTS_A_COUNT = 16;
inline constexpr std::uint32_t VEHICLE_STATS_ADDR = 0x800ACDB0;
inline constexpr std::uint32_t VEHICLE_STATS_COUNT = 48;
inline constexpr std::uint32_t ITEM_DRAWS_ADDR = 0x800AC178;
inline constexpr std::uint32_t ITEM_DRAWS_COUNT = 32;
inline constexpr std::uint32_t CAMERA_PAIR_ADDR = 0x800B078A;
inline constexpr std::uint32_t LEAGUE_BYTES_ADDR = 0x800AD078;
inline constexpr std::uint32_t LEAGUE_BYTES_COUNT = 18;
inline constexpr std::uint32_t TITLE_CODES_ADDR = 0x800AD08C;
inline constexpr std::uint32_t CHARACTER_RECORDS_ADDR = 0x800AC22E;
inline constexpr std::uint32_t CHARACTER_RECORD_SIZE = 20;

// File offsets of the camera's copy (the game's executable as stored on the disc).
inline constexpr std::size_t SINE_FILE_OFFSET = 0x990C0;
inline constexpr std::size_t SQRT_FILE_OFFSET = 0x9DAE8;
inline constexpr std::size_t ATAN_FILE_OFFSET = 0x9DE08;
inline constexpr std::size_t COSINE_POINTER_FILE_OFFSET = 0xA0720;

/// The sine, arctangent and square-root tables. Sine entries have 16384 = 1.0 and entry i + 1024
/// is the cosine of i; arctangent entry v is the angle (4096 a turn) whose tangent is v / 1024;
/// square-root entry v - 64 belongs to the normalised value v (64..255).
struct TrigTables {
  std::vector<std::int16_t> sin;   // 5120
  std::vector<std::int16_t> atan;  // 1025
  std::vector<std::int16_t> sqrt;  // 192
  bool operator==(const TrigTables&) const = default;
};

/// The camera's table set, taken from the PS-X EXE file by fixed file offsets; none when the
/// file is not a PS-X EXE, is too short, or its cosine pointer lies outside the sine table.
std::optional<TrigTables> trig_tables_from_exe(std::span<const std::uint8_t> file);

/// Sine and cosine of a 12-bit angle (only angle & 4095 counts), 16384 = 1.0.
std::int16_t trig_sin(const TrigTables& t, std::int32_t angle);
std::int16_t trig_cos(const TrigTables& t, std::int32_t angle);

/// The game's two-argument arctangent: the direction of (x, y), -2048..2048 (4096 a turn).
/// Throws base::TickFault on the divisions by zero the game would trap on and on a table index
/// outside the arctangent table.
std::int32_t fixed_ratan2(const TrigTables& t, std::int32_t y, std::int32_t x);

/// The tables every world copies out of the executable; begins with the camera's three tables,
/// so every TrigTables routine runs on it.
struct WorldTables : TrigTables {
  std::vector<std::int16_t> sqrt_before;  // the 192 entries stored just before `sqrt`
  std::vector<std::array<std::uint8_t, 8>> surface_table;  // 32 records by surface
  std::vector<std::int16_t> shorts_a;                      // 16, kept as read
  std::vector<std::array<std::uint8_t, 8>> vehicle_stats;  // 48 records by stats index
  std::vector<std::uint8_t> item_draws;                    // 32, the item roulettes' draws
  bool operator==(const WorldTables&) const = default;
};

/// Reads every table of WorldTables through the executable text (fatal outside it).
WorldTables world_tables(const ExeText& exe);

/// A point or vector of three 32-bit values (x, y, z).
using Point3 = std::array<std::int32_t, 3>;

/// Sine and cosine with 4096 = 1.0 (the table's value / 4, toward zero).
inline std::int32_t sin4(const TrigTables& t, std::int32_t a) {
  return div_pow2(trig_sin(t, a), 2);
}
inline std::int32_t cos4(const TrigTables& t, std::int32_t a) {
  return div_pow2(trig_cos(t, a), 2);
}

/// Each coordinate times 32 (a course point in world units), wrapped.
constexpr Point3 times32(const Point3& p) { return {shl(p[0], 5), shl(p[1], 5), shl(p[2], 5)}; }

/// The game's square root of the squared distance between p and q (wrapping 32-bit sums).
std::int32_t fixed_distance(const WorldTables& t, const Point3& p, const Point3& q);

/// Yaw (low 12 bits) and pitch (bits 16..27) of the direction from q to p.
std::uint32_t trig_yaw_pitch_between(const TrigTables& t, const Point3& p, const Point3& q);

struct YawPitch {
  std::uint16_t yaw = 0;    // 12 bits
  std::uint16_t pitch = 0;  // 12 bits
  bool operator==(const YawPitch&) const = default;
};
/// Yaw and pitch of a vector.
YawPitch trig_yaw_pitch_of(const TrigTables& t, const Point3& v);

/// A unit vector scaled by 4096 from two oscillator angles; `shift` is 5 or 6.
std::array<std::int16_t, 3> trig_angles_vector(std::span<const std::int16_t> sine, std::int32_t a,
                                               std::int32_t b, unsigned shift);

/// The lean angle of a kart from its pitch, heading and roll (12-bit angles; pitch and roll
/// must lie in 0..4095, else the table read faults): the angle half of kart_lean_angle, which
/// also stores it and the slide yaw in the kart's state.
std::int32_t kart_lean_angle_of(const TrigTables& t, std::uint16_t pitch, std::uint16_t heading,
                                std::uint16_t roll);

/// Three bytes of the executable at `cursor` (the race context's random cursor), each taken as
/// signed and doubled; the cursor moves on by 3.
std::array<std::int32_t, 3> race_table_next_triple(const ExeText& exe, std::uint32_t& cursor);

/// The two camera words at 0x800B078A and 0x800B078C, sign-extended.
std::array<std::int32_t, 2> exe_camera_pair(const ExeText& exe);

/// The executable's tables that the save rules read.
struct SaveTables {
  std::array<std::uint8_t, 40> course_bytes{};        // byte 8 of course records 0..39
  std::array<std::uint8_t, 26> character_flags{};     // byte 0 of character records 0..25
  std::array<std::uint8_t, 26> character_vehicles{};  // byte 1 of the same records
  std::array<std::int32_t, 36> default_times{};       // per world slot, 1/300 s
  std::array<std::uint8_t, 36> slot_courses{};        // course id per world slot, 0xFF empty
  std::array<std::uint8_t, 18> save_bytes{};          // 0x800AD078..0x800AD089, carried
  bool operator==(const SaveTables&) const = default;
};
SaveTables save_course_tables(const ExeText& exe);

/// The title screen's code matcher (81 bytes in the game's layout).
struct TitleCodeEntry {
  std::uint8_t latch = 1;                              // 1 while a face button is held
  std::array<std::array<std::uint8_t, 10>, 7> rows{};  // button codes, first press first
  std::array<std::uint8_t, 10> history{};              // newest press first, 0xFF empty
  bool operator==(const TitleCodeEntry&) const = default;
};
TitleCodeEntry title_code_matcher_new(const ExeText& exe);

/// The last three values a course sequence returned, the most recent first.
struct RecentCourses {
  std::array<std::uint8_t, 3> ids{0xFF, 0xFF, 0xFF};
  bool operator==(const RecentCourses&) const = default;
};

/// The attract demo's next course, drawn from the executable's byte stream at `cursor`.
/// `available` tells which slots of world 6 may be drawn. Running off the text is fatal.
std::uint8_t demo_next_course(const ExeText& exe, std::uint32_t& cursor,
                              const std::array<std::uint8_t, 4>& available, RecentCourses& recent);

/// The menu music's next track, drawn from the executable's byte stream at `cursor` among the
/// cells (world 0..5, slot) that `open` accepts.
std::uint8_t course_music_next(const ExeText& exe, std::uint32_t& cursor,
                               const std::function<bool(std::uint8_t, std::uint8_t)>& open,
                               RecentCourses& recent);

}  // namespace gw::sim
