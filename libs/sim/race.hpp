// libs/sim/race.hpp: the race's own clock (countdown beeps, the start with its boosts, the race
// clock and the once-per-tick draw), the running places of the karts, and the small services
// the race routines share: the executable's random byte stream, positional sounds, the square
// root, the spin after a hit and the re-roll of a computer kart's attitude.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/exe.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

/// One node of the course path: course units (position >> 5), a 12-bit heading and the path's
/// left and right extent.
struct PathNode {
  std::int32_t x = 0, y = 0, z = 0;
  std::int16_t heading = 0;
  std::uint8_t left = 0;
  std::uint8_t right = 0;
  bool operator==(const PathNode&) const = default;
};

/// One section of the course path: its bounding box (course units), nodes and successors.
struct PathSection {
  std::array<std::int32_t, 3> min{};
  std::array<std::int32_t, 3> max{};
  std::int16_t first_node = 0;
  std::int16_t node_count = 0;
  std::uint16_t successor_offset = 0;  // into `successors`
  std::int16_t successor_count = 0;    // below 1: none
  bool operator==(const PathSection&) const = default;
};

/// A start/finish line's four corners (x, z each, compared after >> 4).
using FinishLine = std::array<std::array<std::int32_t, 2>, 4>;

/// What the race routines read of the course.
struct CourseProgress {
  std::vector<PathSection> sections;
  std::vector<PathNode> nodes;
  std::vector<std::uint8_t> successors;
  std::vector<Point3> ring;      // progress ring, course units
  std::uint16_t lap_length = 0;  // ring points per lap
  bool has_path = false;
  std::optional<FinishLine> line;
  bool operator==(const CourseProgress&) const = default;
};

/// The course path of the terrain (segments with their box in the six words, points with the
/// heading and the two extent bytes), the progress ring (`kind5_points`), the lap length
/// (`kind5_count`) and the start/finish line.
CourseProgress course_progress_of(const CourseWorld& world);
/// The same, written over `c` (its lists keep their memory).
void course_progress_fill(CourseProgress& c, const CourseWorld& world);

/// The start/finish line: the x and z of the four points of the course's kind-3 chunk; none
/// without one.
std::optional<FinishLine> finish_line_of(const CoursePaths& paths);

// --- the random byte stream and sounds ---------------------------------------------------------

/// The executable byte at `rand_cursor`; the cursor moves on by one. Outside the text: the
/// address fault of the executable text.
std::uint8_t race_table_next_byte(RaceContext& race, const ExeText& exe);

/// Appends to the last group of the sound queue, creating a first group of 2 VBlanks.
void race_sound_push(RaceContext& race, const SoundRequest& request);

/// The game's square root of x on the square-root table (0 for 0 and -1).
std::int32_t fixed_sqrt(const WorldTables& t, std::int32_t x);

/// A sound at `point`, attenuated by the squared distance to the nearest human player's
/// listener (differences >> 10); voice -1 starts a sound, any other value asks for a voice.
void race_positional_sound(RaceContext& race, const WorldTables& t, std::uint16_t sound,
                           std::uint16_t pitch, std::uint16_t volume, const Point3& point,
                           std::int32_t voice);

// --- the clock and the start -------------------------------------------------------------------

/// The countdown beeps of this tick; true when the countdown runs out with this tick.
bool countdown_sounds(RaceContext& race);

/// One race-flow step: frame counter, countdown or race clock, the start, the once-per-tick
/// draw of the random generator and the VBlank total.
void race_flow_tick(RaceContext& race, std::span<KartState> karts, std::uint8_t& flow_flag,
                    std::uint32_t& rand_seed);

// --- places --------------------------------------------------------------------------------------

/// Ranks the karts by progress (the game's swap passes: karts of equal progress trade places on
/// every pass), runs the place flash and returns the leader's list position.
std::size_t places_by_progress(RaceContext& race, std::span<KartState> karts);

/// The ring point nearest the kart searched from `start` and its signed distance from `start`
/// in ring points; none for an empty ring.
std::optional<std::pair<std::int32_t, std::int32_t>> ring_nearest(std::span<const Point3> ring,
                                                                  const KartState& kart,
                                                                  std::int32_t start);

struct Standings {
  bool ok = false;
  std::size_t leader = 0;
  bool operator==(const Standings&) const = default;
};

/// The stunt course's gate figures the standings read (the stunt actors compute them).
struct StuntGates {
  std::uint32_t passed = 0;         // gates of the course; 0: none
  std::int32_t reverse_end = -128;  // gate count x 128 - 128 with two equal gate lists
};

/// The race-flow kart pass; `index` is the kart whose ring position is refreshed.
Standings standings_update(RaceContext& race, const CourseProgress& course,
                           std::span<KartState> karts, std::size_t index, const StuntGates& gates);

// --- per-kart services -----------------------------------------------------------------------

/// Re-rolls a computer kart's attitude bits (mood bits 1 and 2) or its attitude timer.
void race_kart_table_step(KartState& kart, RaceContext& race, const ExeText& exe,
                          std::uint16_t racers);

/// Starts the spin after a hit: `turns` whole turns, the other way round when already spinning.
void kart_spin_setup(KartState& kart, RaceContext& race, const ExeText& exe, std::int32_t turns);

/// A 12-bit angle difference folded into -2047..2048.
constexpr std::int32_t angle_wrap(std::int32_t a) {
  const std::int32_t v = a & 0xFFF;
  return v > 2048 ? v - 4096 : v;
}

}  // namespace gw::sim
