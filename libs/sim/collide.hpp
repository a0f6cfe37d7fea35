// libs/sim/collide.hpp: karts against each other: landings on top, side bumps that trade
// velocity, spins, bump scoring, sparks and sounds, the catch rule and each kart's nearest kart.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/kart.hpp"
#include "sim/world.hpp"

namespace gw::sim {

// Declared here only, so that the race context can hold this module's records.
struct RaceContext;

/// The race's catch record: the character of the catching kart (set-up flag 0x20, the time
/// trial's record kart) that last touched another kart during a challenge, 255 for none. Kept
/// with the race context across ticks.
struct CatchEvent {
  std::uint8_t character = 255;
  bool operator==(const CatchEvent&) const = default;
};

/// What the session hands to every pair of one pass.
struct CollidePass {
  std::uint32_t scoring_karts = 0;   // the kart count less the race's extra karts
  std::uint8_t player_finished = 0;  // the player kart's byte 1223
};

/// The relative-angle shape of a side bump's spin: 0 at 0, +-1024 and +-2048.
std::int32_t spin_rate_for_angle(std::int32_t a);

/// The catch rule for a pair that touched. It runs only during a challenge (the race's
/// challenge flag, `time_limit_on`); on the stunt course (`game_type` 3) a catch wins the
/// challenge's catch bit with its sound. Sets `out_flag` when kart 0 is not one of the two.
void kart_catch_check(KartState& a, KartState& b, RaceContext& race, CatchEvent& event,
                      std::uint8_t player_finished, bool& out_flag);

/// One pair, A before B in the state list. `rivals` holds one entry per kart (at least 8); a
/// kart number past it throws the index fault.
void collide_karts(KartState& a, KartState& b, RaceContext& race, const CourseWorld& world,
                   CatchEvent& event, const CollidePass& pass, std::span<std::int32_t> rivals,
                   bool& out_flag);

/// The session's pass over every pair (j, i), j < i, of the state list (the player first).
void collide_pass(std::span<KartState* const> karts, RaceContext& race, const CourseWorld& world,
                  CatchEvent& event, const CollidePass& pass);

}  // namespace gw::sim
