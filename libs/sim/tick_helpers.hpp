// libs/sim/tick_helpers.hpp: the self-contained steps the session tick hands off: the collision
// pass, a computer driver's pad word, hooks, the item step with its blink toggles, spinners, kart
// voice lines, bob angles, the per-human cue step and the small list builders.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sim/ai.hpp"
#include "sim/hooks.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/items/items.hpp"
#include "sim/kart.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim {

// Layout of a 28-byte hook record of the race context.
inline constexpr std::size_t HOOK_PATH_POS = 0;      // three i32
inline constexpr std::size_t HOOK_DISPLAY_POS = 12;  // three i32
inline constexpr std::size_t HOOK_PHASE = 24;        // u16, 0..0x7FFF
inline constexpr std::size_t HOOK_WRAPPED = 26;      // u8
inline constexpr std::size_t HOOK_OWNER = 27;        // u8 kart index, 255 none

// Layout of a 28-byte spinner record (the race context's course object states).
inline constexpr std::size_t SPINNER_ANGLES = 0;   // three u16
inline constexpr std::size_t SPINNER_SPEEDS = 6;   // three i16
inline constexpr std::size_t SPINNER_STEPS = 12;   // three i16, the last steps
inline constexpr std::size_t SPINNER_RAMP = 24;    // u8, 0..64
inline constexpr std::size_t SPINNER_OBJECT = 26;  // u8, 255 free

/// The character table's six voice entries start at this address + 20 x character.
inline constexpr std::uint32_t VOICE_ENTRIES_ADDR = 0x800AC232;

/// What the item step knows of the views: the camera aim points (world units) and the number of
/// views in use (0..2).
struct ItemFrame {
  std::array<Point3, 2> aims{};
  std::uint16_t players = 0;
};

/// Resets every kart's nearest distance, rival and warp kind, then runs `collide_karts` over the
/// pairs (0,1), (0,2), (1,2), (0,3) ... with one shared rival vector; a pair that must shake the
/// player sets kart 0's `finish_fx` to 8.
void collision_pass(std::span<KartState> karts, RaceContext& race, const CourseWorld& world,
                    std::uint32_t racers, std::uint8_t player_finished);

/// The pad word of a computer-driven kart: 0 while `mood` bit 5 or 6 holds it, the stunt
/// course's own rule for `game_type` 3, else the path driver or the arena driver.
std::uint16_t ai_pad_word(KartState& kart, std::array<std::uint16_t, 2>& path_pair,
                          RaceContext& race, const DriverBlock& driver, const CourseWorld& world,
                          std::uint32_t& rand_seed);

/// Moves every hook along its key path (hook h on path h / 3) and places its display point:
/// on the path after a wrap, at the holding kart, or swinging in to the path by 7/8 per VBlank.
/// A missing path is the index fault of the tick.
void hooks_tick(RaceContext& race, const CourseWorld& world, std::span<const Point3> kart_points);

/// The item step: specials, then either the cursor advance or the records, the object effects
/// and every kart's effects (a 30 Hz step at 2 VBlanks); then the two blink toggles.
/// Whether this tick runs the 30 Hz steps: always at 30 Hz, on the first half at 60 Hz.
inline bool tick_thirty_hz_step(const RaceContext& r) { return r.hz60 == 0 || r.tick_phase == 0; }

/// Runs a 30 Hz step that covers two VBlanks even in the 60 Hz mode.
template <typename F>
void tick_at_two_vblanks(RaceContext& r, F&& f) {
  const std::uint32_t saved = r.vblanks;
  if (r.hz60 != 0) r.vblanks = 2;
  std::forward<F>(f)();
  r.vblanks = saved;
}

/// The human views of the item actors: the camera aims of the first min(players, 2) players in
/// world units / 32.
/// The players' view points (at most two), held in place.
struct ItemViews {
  std::array<Point3, 2> points{};
  std::size_t count = 0;
  operator std::span<const Point3>() const { return {points.data(), count}; }  // NOLINT
};
ItemViews item_view_points(const ItemFrame& frame);

/// The lists a tick rebuilds from the session, kept between ticks so that a running race reuses
/// their memory. Every use refills them whole first.
struct TickBuffers {
  CourseProgress course;
  std::vector<WarpRecord> warps;
  std::vector<KartState*> karts;
  std::vector<Point3> kart_points;
  std::vector<LiftLink> lift_links;
  DriverBlock driver;
};

/// The session's buffers, made on first use.
TickBuffers& tick_buffers(SimSession& s);

/// The specials' view of the race this tick: its kinds, the human views (camera aims in world
/// units / 32), the floor under a point and the kart's floor face, and the spin after a hit.
items::SpecialsEnv specials_env(RaceContext& race, const CourseWorld& world,
                                std::span<const Point3> views);

void items_step(std::span<KartState* const> karts, RaceContext& race, const SimSession& session,
                const ItemFrame& frame, std::uint8_t items_on, std::uint32_t advance_flag,
                std::uint32_t advance, std::uint32_t& rand_seed);

/// Turns the object spinners and the spinner records, ramping each record's speed up or down
/// with the object it rides on.
void spinners_tick(RaceContext& race);

/// The characters' voice lines for the voice bits of `finish_fx` of the first eight karts.
void kart_voices(std::span<KartState> karts, RaceContext& race, const CourseWorld& world);

/// The four bob angles of this tick from the frame counter and the camera yaw.
void race_bob_angles(RaceContext& race, const CourseWorld& world, std::uint16_t yaw);

/// One human kart's cues: the announcer request, the cursor skips of the start and of the
/// karts held in the announcer window, and the challenge-object cycle.
void race_cue_step(RaceContext& race, const SimSession& session, KartState& kart,
                   std::span<KartState> extras, std::size_t extra_count);

/// (x, z) of each active item slot, in slot order.
std::vector<std::array<std::int32_t, 2>> active_item_points(const items::ItemState& items);

}  // namespace gw::sim
