// libs/sim/start.hpp: turning a set-up into a running session the way the game's race start
// does: the world, every kart on its grid slot, the race context's start values and the random
// generator aligned so that the session begins on the seed the set-up names.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "disc/lib.hpp"
#include "sim/session.hpp"
#include "sim/step.hpp"
#include "sim/world.hpp"

namespace gw::sim {

/// Executable addresses session start reads besides the racer tables of the kart set-up.
inline constexpr std::uint32_t KIND_WORD_ADDR = 0x800ACF30;            // u32 per game type & 3
inline constexpr std::uint32_t COURSE_RECORD_FLAGS_ADDR = 0x800ACB3A;  // u16, 12 bytes a course
inline constexpr std::uint32_t COURSE_RECORD_KART_ADDR = 0x800ACB3C;   // u8, 12 bytes a course
inline constexpr std::uint32_t ROTATION_VEHICLES_ADDR = 0x800B0A14;    // three vehicle ids
/// The default models of kart 0 (character 0 with vehicle 0).
inline constexpr const char* DEFAULT_VEHICLE_MODEL = "VEHIC_A/RACER.MDL";
inline constexpr const char* DEFAULT_CHARACTER_MODEL = "CHARS_A/ZEBLOT.MDL";
/// The character of the bonus karts (race flag bit 8) and of the time-trial rival.
inline constexpr std::uint8_t BONUS_CHARACTER = 24;
/// Moods of the time-trial karts.
inline constexpr std::uint16_t MOOD_RIVAL = 65;
inline constexpr std::uint16_t MOOD_RECORD_KART = 33;

/// Builds a session from the set-up and the user's disc. Failures: `World` with the world
/// loader's text; `Disc` for the executable, the camera tables, a model, a model path, a
/// vehicle template, the template routine and the title scene; `OutOfScope` "course {} is not a
/// race course (mode {})". Broken invariants met on the way (an address outside the executable
/// text, an index past a table, a spawn that finds no floor) are reported as `Disc` with their
/// text. Nothing is kept on failure.
std::expected<SimSession, SessionError> session_start(const disc::DiscImage& disc,
                                                      const SessionSetup& setup);

/// The race values a set-up gives on a course (the kart counts, the race kind and the start
/// timers), with the conditions they come from.
struct RaceValues {
  bool title = false;        // the title course
  bool tt = false;           // a time trial (not on the title course)
  bool arena = false;        // the arena rules on a battle-slot course
  bool one_view = true;      // one human view
  bool chicken = false;      // the two-player chicken game
  bool flag0 = false;        // race flag bit 0 outside the title and time trials
  bool stunt = false;        // a stunt session
  bool short_start = false;  // the short-start modes
  bool quiet = false;        // ten quiet laps
  std::uint16_t racers = 1;  // before the time-trial karts
  std::uint16_t extra_karts = 0;
  std::uint16_t kart_total = 1;  // racers + extra karts
  std::int16_t grid_slots = 1;
  std::uint16_t race_kind = 0;
  std::int32_t countdown = 0;  // VBlanks
  std::int32_t start_window = 300;
  std::int16_t director_window = 300;
  std::uint16_t laps = 3;
  std::uint16_t players = 1;
  std::uint8_t next_place = 1;
  bool operator==(const RaceValues&) const = default;
};

/// The race values of `setup` on the course of `row`, with `base_karts` the karts before the
/// opponents rule (the title scene's one or three, else opponents + 1) and `arena_extras` the
/// course's arena extra count. A session the race code does not run on the course is
/// `OutOfScope` "course {name} is not a race course (mode {course_kind})".
std::expected<RaceValues, SessionError> session_race_values(const SessionSetup& setup,
                                                            const CourseRow& row,
                                                            std::uint32_t base_karts,
                                                            std::uint32_t arena_extras);

// --- the small pieces of the start -----------------------------------------------------------

/// A (character, vehicle) pair of the course pair table.
using RacerPair = std::array<std::uint8_t, 2>;

/// The course's three pairs; absent entries (two 255 bytes) are none. Courses not listed have
/// none.
std::array<std::optional<RacerPair>, 3> course_pairs(std::uint8_t course);

/// Values the course's object states draw from the value source at start.
std::uint32_t course_draw_count(std::uint8_t course);

/// The extra karts of the arena rules: the set bits among bits 7..9 of the course record's
/// flags word.
std::uint32_t arena_extra_count(const ExeText& exe, std::uint8_t course);

/// Entry i mod 3 of the three-entry vehicle table.
std::uint8_t rotation_vehicle(const ExeText& exe, std::uint32_t i);

/// The title course's accept tests.
bool id_below_25(std::uint8_t id);
bool id_below_19_or_25_to_30(std::uint8_t id);

/// The executable byte at `addr`; the byte at `cursor`, moving the cursor on by one.
std::uint8_t exe_byte_at(const ExeText& exe, std::uint32_t addr);
std::uint8_t exe_byte_next(const ExeText& exe, std::uint32_t& cursor);

/// The race context's item block as a race starts.
items::ItemState item_block_new();

/// Three hook records per key path: 24 zero bytes, the phase 10923 x (k mod 3), 0x00, 0xFF.
std::vector<std::array<std::uint8_t, 28>> hooks_new(std::size_t key_paths);

/// Spinner angles and speeds: per turntable a draw / 8 as the angle, then a draw whose sign
/// gives +speed (below 0x4000) or -speed; speed 15 on courses 26 and 27, else 5.
struct Spinners {
  std::vector<std::int16_t> angles;
  std::vector<std::int16_t> speeds;
};
Spinners spinners_new(std::uint8_t course, std::size_t turntables, std::uint32_t& seed);

/// The effects block: the 41 particle kind words from the executable file and every spark
/// record free (life byte -1). A file too short for the words is the index fault.
EffectsBlock fx_slots_init(std::span<const std::uint8_t> exe_file);

/// One span record of a pulse object: the four distances and the two radii (both 0 unless the
/// last two spans measure at least 25).
SpanRecord span_record(const WorldTables& tables, const PulseObject& p);

/// The event slots: sixteen slots (i16 -1 at byte 20) in mode 1 (flags bit 5) or 0 (bit 6
/// only), else mode 2 with no slots.
EventState event_state_new(std::uint16_t record_flags);

/// The race context's copy of the world's lift records.
std::vector<LiftRecord> lifts_copy(const CourseWorld& world);

/// Brings the world's lift and breakable state lists (and the terrain) in line with the race
/// context's object state.
void objects_sync(CourseWorld& world, const RaceContext& race);

/// Kart 0, then each entry, in kart order.
std::vector<Point3> kart_positions_collect(std::span<const KartState> karts);
std::vector<std::uint8_t> kart_characters_collect(const KartState& player,
                                                  std::span<const KartEntry> entries);
std::vector<KartState*> kart_states_collect(std::span<KartState> karts);

}  // namespace gw::sim
